#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "util/format.h"
#include "wallet/db/load.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <set>
#include <string>

namespace wallet {
namespace {

/// Remembers every private key that a descriptor asks for, and has none.
class KeyRequests final : public SigningProvider
{
public:
    bool GetKey(const CKeyID& id, CKey&) const override
    {
        m_asked.insert(id);
        return false;
    }
    const std::set<CKeyID>& Asked() const { return m_asked; }

private:
    mutable std::set<CKeyID> m_asked;
};

} // namespace

bool CheckDescriptorRecords(const CWallet& wallet, const uint256& id, const WalletDescriptor& descriptor,
                            const KeyMap& keys, const CryptedKeyMap& crypted_keys, std::string& error)
{
    std::set<CKeyID> key_ids;
    for (const auto& entry : keys)
        key_ids.insert(entry.first);
    for (const auto& entry : crypted_keys)
        key_ids.insert(entry.first);

    // Replacements of earlier versions kept the id of the descriptor they replaced, and stored the text with the
    // hardened markers of the new one.
    if (!MatchesDescriptorID(*descriptor.descriptor, id)) {
        error = strprintf("Error reading wallet database: descriptor %s is stored under the id of another one",
                          id.ToString());
        return false;
    }
    KeyRequests requests;
    std::string discarded;
    (void)descriptor.descriptor->ToPrivateString(requests, discarded);
    const auto foreign{
        std::ranges::find_if(key_ids, [&](const CKeyID& key) { return !requests.Asked().contains(key); })};
    if (foreign != key_ids.end()) {
        error = strprintf("Error reading wallet database: a private key stored with descriptor %s is none of its keys",
                          id.ToString());
        return false;
    }
    // A wallet with private keys takes no descriptor without them, so one whose keys are all missing lost them.
    if (key_ids.empty() && !wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        error = strprintf("Error reading wallet database: descriptor %s of a wallet with private keys has none",
                          id.ToString());
        return false;
    }
    // Under the flag every descriptor keeps the public keys of its last hardened steps, which a text of its public
    // keys alone is written from; the upgrade that makes them runs only while the flag is unset.
    std::string normalized;
    if (wallet.IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED) &&
        !descriptor.descriptor->ToNormalizedString(FlatSigningProvider{}, normalized, &descriptor.cache)) {
        error = strprintf("Error reading wallet database: the 'walletdescriptorlhcache' records of descriptor %s are "
                          "missing",
                          id.ToString());
        return false;
    }
    return true;
}

bool CheckActiveDescriptor(const CWallet& wallet, const uint256& id, OutputType type, bool internal, std::string& error)
{
    const std::string pointer{strprintf("the '%s' record for %s addresses",
                                        internal ? DBKeys::ACTIVEINTERNALSPK : DBKeys::ACTIVEEXTERNALSPK,
                                        FormatOutputType(type))};
    const auto* manager{dynamic_cast<const DescriptorScriptPubKeyMan*>(wallet.GetScriptPubKeyMan(id))};
    if (!manager) {
        error = strprintf("Error reading wallet database: %s names %s, which is no descriptor of the wallet", pointer,
                          id.ToString());
        return false;
    }
    LOCK(manager->cs_descriptor_manager);
    const WalletDescriptor stored{manager->GetWalletDescriptor()};
    const Descriptor& descriptor{*stored.descriptor};
    // The writer makes active only a descriptor of one type, under that type; combo() has several.
    if (!descriptor.IsSingleType() || descriptor.GetOutputType() != type) {
        error = strprintf("Error reading wallet database: %s names descriptor %s, which has another type", pointer,
                          id.ToString());
        return false;
    }
    // A device's descriptors are made active as it gives them.
    if (!descriptor.IsRange() && !wallet.IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) {
        error = strprintf("Error reading wallet database: %s names descriptor %s, which has no range", pointer,
                          id.ToString());
        return false;
    }
    return true;
}

bool CheckPrivateKeyRecords(const CWallet& wallet, DatabaseBatch& batch, std::string& error)
{
    if (!wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return true;
    for (const std::string& type : {DBKeys::WALLETDESCRIPTORKEY, DBKeys::WALLETDESCRIPTORCKEY}) {
        if (HasRecordOfType(batch, type)) {
            error =
                strprintf("Error reading wallet database: '%s' records in a wallet with private keys disabled", type);
            return false;
        }
    }
    return true;
}

bool CheckEncryptionRecords(const CWallet& wallet, std::string& error)
{
    // Keys encrypted under no master key can never be opened, and the wallet would pass for one never encrypted.
    if (!wallet.HasEncryptionKeys() && wallet.HaveCryptedKeys()) {
        error = "Error reading wallet database: encrypted keys without a master key";
        return false;
    }
    return true;
}

} // namespace wallet
