#include "common/external_signer.h"
#include "keys/output_type.h"
#include "script/sign.h"
#include "script/signing_provider.h"
#include "util/check.h"
#include "util/sync.h"
#include "util/translation.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/external_signer_spkm.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace wallet {
namespace {

bilingual_str NoAddressesError(OutputType type)
{
    return strprintf(Translate("Error: No %s addresses available."), FormatOutputType(type));
}

} // namespace

util::Result<CTxDestination> CWallet::GetNewDestination(const OutputType type, const std::string& label)
{
    LOCK(cs_wallet);
    ScriptPubKeyMan* manager{GetScriptPubKeyMan(type, /*internal=*/false)};
    if (!manager) return util::Error{NoAddressesError(type)};

    // A hand-out whose writes fail leaves the wallet as it was; the user is told when the disk is full. An address
    // that the book does not know would be handed out without its label, so the hand-out and the book's entry are
    // written in one transaction, and a failed entry gives the address's index back with it.
    const bilingual_str unchanged = Translate("no address was handed out, and the wallet is as it was.");
    std::optional<util::Result<CTxDestination>> answer;
    const bool written{
        RunWithinTxn(GetDatabase(), "the new address", [&](WalletBatch&) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            try {
                answer = manager->GetNewDestination(type);
            } catch (const TxnStepFailed&) {
                answer.reset();
                return false;
            }
            if (*answer && !SetAddressBook(**answer, label, AddressPurpose::RECEIVE)) {
                answer = util::Error{Translate("Error: the new address could not be written to the address book")};
            }
            return static_cast<bool>(*answer);
        })};
    // A transaction, this one or the key manager's part of it, could not begin, or this one's commit failed.
    if (!written && (!answer || *answer)) {
        answer = util::Error{Translate("Error: the new address could not be written to the wallet file")};
    }
    if (!*answer) return util::Error{WithFullDiskCause(GetDatabase(), ResultErrorText(*answer), unchanged)};
    return std::move(*answer);
}

util::Result<CTxDestination> CWallet::GetNewChangeDestination(const OutputType type)
{
    LOCK(cs_wallet);
    // A kind that the wallet has no change descriptor for is refused before any write, whatever the disk.
    if (!GetScriptPubKeyMan(type, /*internal=*/true)) return util::Error{NoAddressesError(type)};
    ReservedDestination reserved{this, type};
    auto dest{reserved.HandOutReservedDestination(/*internal=*/true)};
    if (!dest) return dest;
    reserved.KeepDestination();
    return dest;
}

bool CWallet::IsPaidByStoredTransaction(const CScript& script) const
{
    AssertLockHeld(cs_wallet);
    // Every output of a stored record is filed by its script, as the wallet's or not; a hash that two scripts share
    // is told apart by the output itself.
    const size_t hash{m_foreign_script_hasher(script)};
    for (auto [entry, end]{m_own_txos_by_script.equal_range(hash)}; entry != end; ++entry) {
        if (m_own_txos.at(entry->second).GetTxOut().scriptPubKey == script) return true;
    }
    for (auto [entry, end]{m_foreign_txos.equal_range(hash)}; entry != end; ++entry) {
        const COutPoint& outpoint{entry->second};
        if (mapWallet.at(outpoint.hash).GetCanonicalTx()->vout.at(outpoint.n).scriptPubKey == script) return true;
    }
    return false;
}

void CWallet::TakeBackChangeOfUnmadePayment(const CScript& change)
{
    LOCK(cs_wallet);
    for (ScriptPubKeyMan* const manager : GetScriptPubKeyMans(change)) {
        auto* const descriptor_manager{dynamic_cast<DescriptorScriptPubKeyMan*>(manager)};
        if (!descriptor_manager) continue;
        if (RunWithinTxn(GetDatabase(), "the take-back of a change address",
                         [&](WalletBatch& batch) { return descriptor_manager->GiveBackHandOut(change, &batch); })) {
            WalletLogPrintf("The change address of a payment that was not made was taken back\n");
        }
    }
}

util::Result<CTxDestination> ReservedDestination::HandOutReservedDestination(bool internal)
{
    AssertLockHeld(m_wallet->cs_wallet);
    WalletDatabase& database{m_wallet->GetDatabase()};
    const bilingual_str unchanged = Translate("no address was handed out, and the wallet is as it was.");
    auto dest{SayingWhenTheDiskIsFull(database, unchanged, [&] { return GetReservedDestination(internal); })};
    if (!dest) return util::Error{WithFullDiskCause(database, dest.error(), unchanged)};
    return dest;
}

util::Result<CTxDestination> ReservedDestination::GetReservedDestination(bool internal)
{
    AssertLockHeld(m_wallet->cs_wallet);
    m_spk_man = m_wallet->GetScriptPubKeyMan(m_type, internal);
    if (!m_spk_man) return util::Error{NoAddressesError(m_type)};
    if (m_index == -1) {
        int64_t index{-1};
        auto* const descriptor_manager{dynamic_cast<DescriptorScriptPubKeyMan*>(m_spk_man)};
        if (internal && m_wallet->m_change_with_commit && descriptor_manager) {
            if (auto dest{descriptor_manager->ReserveExpandedDestination(m_type, index)}) {
                m_wallet->m_unwritten_hand_outs[descriptor_manager].push_back(GetScriptForDestination(*dest));
                m_unwritten = true;
                m_index = index;
                m_address = *dest;
                return m_address;
            }
        }
        auto dest{m_spk_man->GetReservedDestination(m_type, internal, index)};
        if (!dest) return dest;
        m_index = index;
        m_address = *dest;
    }
    return m_address;
}

bool CWallet::WriteUnwrittenHandOuts(WalletBatch& batch)
{
    AssertLockHeld(cs_wallet);
    return std::ranges::all_of(std::views::keys(m_unwritten_hand_outs),
                               [&](DescriptorScriptPubKeyMan* manager) { return manager->WriteHandOutWithDB(batch); });
}

ChangeWrittenWithCommit::ChangeWrittenWithCommit(CWallet& wallet)
    : m_wallet{wallet}, m_outer{!wallet.m_change_with_commit}
{
    AssertLockHeld(m_wallet.cs_wallet);
    m_wallet.m_change_with_commit = true;
}

ChangeWrittenWithCommit::~ChangeWrittenWithCommit()
{
    AssertLockHeld(m_wallet.cs_wallet);
    if (!m_outer) return;
    m_wallet.m_change_with_commit = false;
    if (m_wallet.m_unwritten_hand_outs.empty()) return;
    TakeBackUnwrittenHandOuts();
    m_wallet.m_unwritten_hand_outs.clear();
}

void ChangeWrittenWithCommit::TakeBackUnwrittenHandOuts()
{
    AssertLockHeld(m_wallet.cs_wallet);
    // The payment that was to pay them was neither stored nor given to the node, so that memory goes back to the next
    // index that the file holds, and a refused payment leaves the wallet as it was. The latest comes back first, as
    // only the last hand-out can.
    bool all_back{true};
    for (const auto& [manager, scripts] : m_wallet.m_unwritten_hand_outs) {
        for (const CScript& script : std::views::reverse(scripts)) {
            all_back = manager->GiveBackHandOut(script, /*batch=*/nullptr) && all_back;
        }
    }
    if (all_back) {
        m_wallet.WalletLogPrintf("The reserved change address of a payment that was not made was taken back\n");
        return;
    }
    // One that stays is kept in memory so that none is handed out again. Only where a failed commit may have taken
    // it to the file, which then takes no more writes, was there a write that could not record it; one that stays
    // behind a later hand-out or under a stored payment is no failure.
    if (m_wallet.GetDatabase().WritesStoppedAtCommit()) {
        m_wallet.WalletLogPrintf("Error: a reserved change address could not be recorded in the wallet file\n");
    }
}

void ReservedDestination::KeepDestination()
{
    if (m_index != -1) m_spk_man->KeepDestination(m_index, m_type);
    m_index = -1;
    m_unwritten = false;
    m_address = CNoDestination{};
}

void ReservedDestination::ReturnDestination()
{
    if (m_index != -1) m_spk_man->ReturnDestination(m_index, m_internal, m_address);
    if (std::exchange(m_unwritten, false)) {
        AssertLockHeld(m_wallet->cs_wallet);
        const CScript script{GetScriptForDestination(m_address)};
        // The commit may already have written and forgotten the manager.
        const auto unwritten{m_wallet->m_unwritten_hand_outs.find(static_cast<DescriptorScriptPubKeyMan*>(m_spk_man))};
        if (unwritten != m_wallet->m_unwritten_hand_outs.end()) {
            std::vector<CScript>& scripts{unwritten->second};
            if (const auto found{std::ranges::find(scripts, script)}; found != scripts.end()) scripts.erase(found);
            if (scripts.empty()) m_wallet->m_unwritten_hand_outs.erase(unwritten);
        }
    }
    m_index = -1;
    m_address = CNoDestination{};
}

bool CWallet::CanGetAddresses(bool internal) const
{
    LOCK(cs_wallet);
    if (m_spk_managers.empty()) return false;
    for (OutputType type : ALL_OUTPUT_TYPES) {
        const ScriptPubKeyMan* manager{GetScriptPubKeyMan(type, internal)};
        if (manager && manager->CanGetAddresses(internal)) return true;
    }
    return false;
}

std::unique_ptr<SigningProvider> CWallet::GetSolvingProvider(const CScript& script) const
{
    SignatureData sigdata;
    return GetSolvingProvider(script, sigdata);
}

std::unique_ptr<SigningProvider> CWallet::GetSolvingProvider(const CScript& script, SignatureData& /*sigdata*/) const
{
    const auto it{m_spk_cache.find(script)};
    // Every manager that reported the script can solve it, so the first serves.
    if (it == m_spk_cache.end() || it->second.empty()) return nullptr;
    return it->second.front()->GetSolvingProvider(script);
}

std::set<ScriptPubKeyMan*> CWallet::GetScriptPubKeyMans(const CScript& script) const
{
    const auto it{m_spk_cache.find(script)};
    if (it == m_spk_cache.end()) return {};
    return {it->second.begin(), it->second.end()};
}

std::vector<WalletDescriptor> CWallet::GetParentDescriptors(const CScript& script) const
{
    std::vector<WalletDescriptor> descriptors;
    for (ScriptPubKeyMan* manager : GetScriptPubKeyMans(script)) {
        if (const auto* descriptor_manager{dynamic_cast<DescriptorScriptPubKeyMan*>(manager)}) {
            LOCK(descriptor_manager->cs_descriptor_manager);
            descriptors.push_back(descriptor_manager->GetWalletDescriptor());
        }
    }
    return descriptors;
}

util::Result<void> CWallet::DisplayAddress(const CTxDestination& dest)
{
    // The device shows the address only once its user looks and confirms, so it is found and asked with the wallet
    // lock released: all that it needs of the wallet is the address's descriptor.
    std::optional<std::string> descriptor;
    {
        LOCK(cs_wallet);
        for (ScriptPubKeyMan* manager : GetScriptPubKeyMans(GetScriptForDestination(dest))) {
            if (const auto* signer_manager{dynamic_cast<ExternalSignerScriptPubKeyMan*>(manager)}) {
                descriptor = signer_manager->DescriptorToDisplay(dest);
                break;
            }
        }
    }
    if (!descriptor) return util::Error{Translate("There is no ScriptPubKeyManager for this address")};
    const util::Result<ExternalSigner> signer{ExternalSignerScriptPubKeyMan::GetExternalSigner()};
    if (!signer) throw std::runtime_error{signer.error().untranslated};
    return ExternalSignerScriptPubKeyMan::DisplayAddress(*signer, *descriptor, dest);
}

} // namespace wallet
