/*
 * Hands signing and address display of a descriptor wallet to an external device and leaves the
 * rest to the base descriptor manager. To show an address, DescriptorToDisplay produces the text
 * that the device understands, GetExternalSigner finds the device, and DisplayAddress compares the
 * device's reply with the expected address. FillPSBT looks the device up anew for each signing
 * that needs it, so no device handle is kept between calls.
 */
#include "wallet/keys/external_signer_spkm.h"

#include "common/args.h"
#include "common/external_signer.h"
#include "consensus/chain_params.h"
#include "keys/key_io.h"
#include "logging/log.h"
#include "psbt/psbt.h"
#include "script/descriptor/descriptor.h"
#include "util/check.h"
#include "util/time.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "json/json_value.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace wallet {

std::unique_ptr<ExternalSignerScriptPubKeyMan>
ExternalSignerScriptPubKeyMan::LoadStored(WalletStorage& storage, const uint256& id, const WalletDescriptor& descriptor,
                                          int64_t keypool_size, const KeyMap& keys, const CryptedKeyMap& ckeys)
{
    return std::make_unique<ExternalSignerScriptPubKeyMan>(storage, id, descriptor, keypool_size, keys, ckeys);
}

std::unique_ptr<ExternalSignerScriptPubKeyMan>
ExternalSignerScriptPubKeyMan::CreateNew(WalletStorage& storage, WalletBatch& batch, int64_t keypool_size,
                                         std::unique_ptr<Descriptor> descriptor)
{
    const int64_t creation_time{GetTimeSeconds()};
    // Must be read before the next statement moves the descriptor away and leaves the pointer
    // null.
    const bool ranged{descriptor->IsRange()};
    // The range end is exclusive. A descriptor that is not ranged has one script, at index 0,
    // hence 0 to 1; a ranged one starts empty, 0 to 0, and is left to the top-up below to extend.
    const WalletDescriptor wallet_descriptor{std::move(descriptor), creation_time, /*range_start=*/0,
                                             /*range_end=*/ranged ? 0 : 1, /*next_index=*/0};
    auto spkm{std::make_unique<ExternalSignerScriptPubKeyMan>(storage, wallet_descriptor, keypool_size)};
    LOCK(spkm->cs_descriptor_manager);
    Assert(storage.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    Assert(storage.IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER));
    // The descriptor is written before the top-up, and a failure throws here, before the blank
    // flag is touched.
    if (!batch.WriteDescriptor(spkm->GetID(), spkm->m_wallet_descriptor)) {
        throw std::runtime_error(std::string{__func__} + ": writing descriptor failed");
    }
    (void)spkm->TopUpWithDB(batch);
    storage.UnsetBlankWalletFlag(batch);
    return spkm;
}

util::Result<ExternalSigner> ExternalSignerScriptPubKeyMan::GetExternalSigner()
{
    const std::string command{gArgs.GetArg("-signer", "")};
    if (command.empty()) return util::Error{Untranslated("restart quorvaned with -signer=<cmd>")};
    std::vector<ExternalSigner> signers;
    ExternalSigner::Enumerate(command, signers, Params().GetChainTypeString());
    if (signers.empty()) return util::Error{Untranslated("No external signers found")};
    // Picking one of several devices could send a transaction to one that lacks the keys, so the
    // choice is left to the user.
    if (signers.size() > 1) {
        return util::Error{Untranslated("More than one external signer found. Please connect only one at a time.")};
    }
    return std::move(signers.front());
}

std::string ExternalSignerScriptPubKeyMan::DescriptorToDisplay(const CTxDestination& dest) const
{
    const CScript script{GetScriptForDestination(dest)};
    // With no provider for the script, inference still runs on an empty one, so the pointer is
    // never dereferenced when null.
    const auto provider{GetSolvingProvider(script)};
    return InferDescriptor(script, provider ? *provider : EMPTY_SIGNING_PROVIDER)->ToString();
}

util::Result<void> ExternalSignerScriptPubKeyMan::DisplayAddress(const ExternalSigner& signer,
                                                                 const std::string& descriptor,
                                                                 const CTxDestination& dest)
{
    const JsonValue reply{signer.DisplayAddress(descriptor)};

    // The error is looked at first, so a reply that carries both an error and an address counts as
    // a failure. An error member that is not a string is passed over.
    if (const JsonValue & error{FindMemberValue(reply, "error")}; error.IsString()) {
        return util::Error{strprintf(Translate("Signer returned error: %s"), error.Text())};
    }
    if (const JsonValue & address{FindMemberValue(reply, "address")}; address.IsString()) {
        // The comparison is of text, so the device must encode the address exactly as this node
        // does for the selected network.
        if (address.Text() != EncodeDestination(dest)) {
            return util::Error{strprintf(Translate("Signer echoed unexpected address %s"), address.Text())};
        }
        return {};
    }
    return util::Error{Translate("Signer did not echo address")};
}

// A result of nullopt means that no step failed, not that the transaction is complete: inputs may
// still wait for signatures from elsewhere.
std::optional<common::PSBTError> ExternalSignerScriptPubKeyMan::FillPSBT(PartiallySignedTransaction& psbt,
                                                                         const PrecomputedTransactionData& txdata,
                                                                         const PSBTFillOptions& options,
                                                                         int* n_signed) const
{
    if (!options.sign) return DescriptorScriptPubKeyMan::FillPSBT(psbt, txdata, options, n_signed);

    // Starts as true, so a transaction without inputs, or with every input signed, returns before
    // any device is looked up and succeeds even when none is connected.
    bool complete{true};
    for (const PSBTInput& input : psbt.inputs) {
        complete &= PSBTInputSigned(input);
    }
    if (complete) return std::nullopt;

    auto signer{GetExternalSigner()};
    if (!signer) {
        LogWarning("%s", signer.error().untranslated);
        // The caller may pass no place for the message; the log gets it in either case.
        if (options.signer_failure) *options.signer_failure = signer.error().untranslated;
        return common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND;
    }
    std::string failure;
    if (!signer->SignTransaction(psbt, failure)) {
        LogWarning("Failed to sign: %s\n", failure);
        return common::PSBTError::EXTERNAL_SIGNER_FAILED;
    }
    // The outcome is dropped on purpose: a transaction that still lacks other parties' signatures
    // cannot be finalized, and that is no error here.
    if (options.finalize) (void)FinalizePSBT(psbt);
    return std::nullopt;
}

} // namespace wallet
