#pragma once

#include "wallet/keys/descriptor_spkm.h"

#include <cstdint>
#include <memory>

class ExternalSigner;

namespace wallet {

/// The descriptor manager of a wallet whose private keys live on an external device, named by -signer. It derives
/// and recognises addresses from public keys alone, like its base, and has the device sign and show addresses.
/// The device command runs on the caller's thread and blocks it until the device answers.
class ExternalSignerScriptPubKeyMan : public DescriptorScriptPubKeyMan
{
public:
    using DescriptorScriptPubKeyMan::DescriptorScriptPubKeyMan;

    /// The manager of a stored descriptor, built as the base's constructor builds it.
    static std::unique_ptr<ExternalSignerScriptPubKeyMan> LoadStored(WalletStorage& storage, const uint256& id,
                                                                     const WalletDescriptor& descriptor,
                                                                     int64_t keypool_size, const KeyMap& keys,
                                                                     const CryptedKeyMap& ckeys);

    /// A manager for a descriptor that the device reported, written and topped up through `batch`. The wallet must
    /// be a descriptor wallet with an external signer; clears its blank flag. Throws when the write fails.
    static std::unique_ptr<ExternalSignerScriptPubKeyMan>
    CreateNew(WalletStorage& storage, WalletBatch& batch, int64_t keypool_size, std::unique_ptr<Descriptor> descriptor);

    /// The one device that the -signer command reports for the selected network. Errors when the option is not
    /// set, or there is no device or more than one; throws when the command fails or answers nonsense.
    static util::Result<ExternalSigner> GetExternalSigner();

    /// The descriptor text by which a device is asked to show `dest`, from this manager's keys. Takes the manager's
    /// lock. An address that is not this manager's is described as a bare address, which the device will refuse.
    std::string DescriptorToDisplay(const CTxDestination& dest) const;

    /// Has `signer` show the address that `descriptor` describes and checks that it shows `dest`. Reads nothing of a
    /// wallet and takes no lock, so the caller should hold none: the device waits for its user as long as it likes.
    static util::Result<void> DisplayAddress(const ExternalSigner& signer, const std::string& descriptor,
                                             const CTxDestination& dest);

    /// Without signing, as the base; with signing, the device signs every input that is not signed yet.
    std::optional<common::PSBTError> FillPSBT(PartiallySignedTransaction& psbt,
                                              const PrecomputedTransactionData& txdata, const PSBTFillOptions& options,
                                              int* n_signed = nullptr) const override;
};

} // namespace wallet
