/*
 * Supplies the answers of a key manager that supports nothing: false, zero, null, empty or an
 * error value, without throwing. A concrete manager overrides the operations it has, and its
 * wallet can call the rest without knowing the kind of manager. The one method with real work is
 * the `MarkUnusedAddresses` overload without a batch, which wraps the virtual one in a transaction
 * of its own.
 */
#include "wallet/keys/scriptpubkeyman.h"

#include "common/sign_message.h"
#include "script/signing_provider.h"
#include "wallet/db/records.h"
#include "wallet/db/walletdb.h"

#include <stdexcept>
#include <string>
#include <tuple>

namespace wallet {

util::Result<CTxDestination> ScriptPubKeyMan::GetNewDestination(OutputType)
{
    return util::Error{Untranslated("Not supported")};
}

bool ScriptPubKeyMan::IsMine(const CScript&) const
{
    return false;
}

bool ScriptPubKeyMan::CheckDecryptionKey(const CKeyingMaterial&)
{
    return false;
}

bool ScriptPubKeyMan::Encrypt(const CKeyingMaterial&, WalletBatch*)
{
    return false;
}

void ScriptPubKeyMan::EndEncryption(bool) {}

util::Result<CTxDestination> ScriptPubKeyMan::GetReservedDestination(OutputType, bool, int64_t&)
{
    return util::Error{Untranslated("Not supported")};
}

void ScriptPubKeyMan::KeepDestination(int64_t, OutputType) {}

void ScriptPubKeyMan::ReturnDestination(int64_t, bool, const CTxDestination&) {}

bool ScriptPubKeyMan::TopUp(unsigned int)
{
    return false;
}

std::vector<MarkedDestination> ScriptPubKeyMan::MarkUnusedAddresses(WalletBatch&, const CScript&)
{
    // An empty list says that no address was newly marked, so the overload below also works for a
    // manager that does not track use.
    return {};
}

std::vector<MarkedDestination> ScriptPubKeyMan::MarkUnusedAddresses(const CScript& script)
{
    WalletBatch batch{m_storage.GetDatabase()};
    std::vector<MarkedDestination> marked;
    // Calls the virtual overload, so the override of the concrete manager does the marking,
    // through the batch whose transaction is open. The result is kept outside the lambda and
    // returned only once the transaction has gone through.
    const auto mark{[&] { marked = MarkUnusedAddresses(batch, script); }};
    try {
        WriteWithinTxn(batch, "the addresses marked used", mark);
    } catch (const TxnStepFailed& e) {
        // A transaction that cannot begin writes nothing, and says so as it stands.
        if (e.step() != TxnStepFailed::Step::COMMIT) throw;
        // Replaces the commit failure with an error that names this method; the list gathered so
        // far is discarded.
        throw std::runtime_error(std::string{__func__} + ": cannot commit the addresses marked used");
    }
    return marked;
}

bool ScriptPubKeyMan::IsHDEnabled() const
{
    return false;
}

bool ScriptPubKeyMan::CanGetAddresses(bool) const
{
    return false;
}

bool ScriptPubKeyMan::HavePrivateKeys() const
{
    return false;
}

bool ScriptPubKeyMan::HaveCryptedKeys() const
{
    return false;
}

unsigned int ScriptPubKeyMan::GetKeyPoolSize() const
{
    return 0;
}

int64_t ScriptPubKeyMan::GetTimeFirstKey() const
{
    return 0;
}

std::unique_ptr<KeyMetadata> ScriptPubKeyMan::GetMetadata(const CTxDestination&) const
{
    return nullptr;
}

std::unique_ptr<SigningProvider> ScriptPubKeyMan::GetSolvingProvider(const CScript&) const
{
    return nullptr;
}

bool ScriptPubKeyMan::CanProvide(const CScript&, SignatureData&)
{
    return false;
}

bool ScriptPubKeyMan::SignTransaction(CMutableTransaction&, const std::map<COutPoint, Coin>&, int,
                                      std::map<int, bilingual_str>&) const
{
    return false;
}

SigningResult ScriptPubKeyMan::SignMessage(const std::string&, const PKHash&, std::string&) const
{
    return SigningResult::SIGNING_FAILED;
}

std::optional<common::PSBTError> ScriptPubKeyMan::FillPSBT(PartiallySignedTransaction&,
                                                           const PrecomputedTransactionData&, const PSBTFillOptions&,
                                                           int*) const
{
    return common::PSBTError::UNSUPPORTED;
}

uint256 ScriptPubKeyMan::GetID() const
{
    // The zero id is shared by all managers that do not override this, so it cannot tell them
    // apart.
    return uint256{};
}

ScriptPubKeySet ScriptPubKeyMan::GetScriptPubKeys() const
{
    return {};
}

} // namespace wallet
