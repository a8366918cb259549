#pragma once

#include "keys/ext_key.h"
#include "keys/pubkey.h"
#include "script/descriptor/cache.h"
#include "script/key_origin.h"
#include "script/signing_provider.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace descriptor {

using KeyPath = std::vector<uint32_t>;

/// Whether, and how, the position is appended to a path as its last step.
enum class DeriveType { NON_RANGED, UNHARDENED_RANGED, HARDENED_RANGED };

/// How hardened steps are marked in text.
enum class KeyTextStyle { AS_WRITTEN, H_MARKER, APOSTROPHE_MARKER };

/// What deriving a public key may draw on. At most one of the caches is given.
struct KeySources {
    /// Has the private keys that hardened steps need.
    const SigningProvider& secrets{EMPTY_SIGNING_PROVIDER};
    /// If given, extended keys come from here alone.
    const DescriptorCache* read_cache{nullptr};
    DescriptorCache* write_cache{nullptr};
};

/// One key expression of a descriptor: a public key for every position.
class PubkeyProvider
{
public:
    explicit PubkeyProvider(uint32_t expr_pos) : m_expr_pos{expr_pos} {}
    virtual ~PubkeyProvider() = default;

    /// Counts the descriptor's key expressions in the order they were parsed. Caches file their entries under it.
    const uint32_t m_expr_pos;

    /// The key at `pos`, which is also added to `out` with its origin; nothing if `sources` do not lead to it.
    virtual std::optional<CPubKey> GetPubKey(int pos, const KeySources& sources, FlatSigningProvider& out) const = 0;
    /// Adds to `out` the private key at `pos`, if it follows from `secrets`. The public keys that the derivation needs
    /// are taken from `read_cache` where it holds them.
    virtual void DerivePrivKey(int pos, const SigningProvider& secrets, FlatSigningProvider& out,
                               const DescriptorCache* read_cache = nullptr) const = 0;
    virtual bool HasPrivateKey(const SigningProvider& secrets) const;

    virtual std::string ToString(KeyTextStyle style) const = 0;
    /// The public text where `secrets` lacks the key. Sets `has_private_key`, and never clears it, where it does not.
    virtual std::string ToPrivateString(const SigningProvider& secrets, bool& has_private_key) const = 0;
    /// See `Descriptor::ToNormalizedString`. `cache` may be null.
    virtual std::optional<std::string> ToNormalizedString(const SigningProvider& secrets,
                                                          const DescriptorCache* cache) const = 0;

    virtual bool IsRange() const = 0;
    virtual bool IsExtendedKey() const = 0;
    virtual bool CanSelfExpand() const = 0;
    /// In bytes.
    virtual size_t GetKeySize() const = 0;
    virtual size_t GetKeyCount() const { return 1; }
    virtual std::optional<CPubKey> GetFixedPubKey() const { return std::nullopt; }
    virtual std::optional<CExtPubKey> GetRootXpub() const { return std::nullopt; }

    virtual std::unique_ptr<PubkeyProvider> Clone() const = 0;
};

using KeyPtr = std::unique_ptr<PubkeyProvider>;
using KeyList = std::vector<KeyPtr>;

/// A deep copy of a list of key expressions or descriptors.
template <typename T>
std::vector<std::unique_ptr<T>> CloneAll(const std::vector<std::unique_ptr<T>>& items)
{
    std::vector<std::unique_ptr<T>> copies;
    copies.reserve(items.size());
    for (const auto& item : items)
        copies.push_back(item->Clone());
    return copies;
}

/// One key, whatever the position. An `is_xonly` key prints without its first byte.
KeyPtr MakeConstPubkeyProvider(uint32_t expr_pos, const CPubKey& key, bool is_xonly);

/// The descendants of `root` along `steps`, which do not include the range.
KeyPtr MakeZQP32PubkeyProvider(uint32_t expr_pos, const CExtPubKey& root, KeyPath steps, DeriveType derive,
                               bool use_apostrophe);

/// `inner`, known to descend from a master key that the descriptor does not hold.
KeyPtr MakeOriginPubkeyProvider(KeyOriginInfo origin, KeyPtr inner, bool use_apostrophe);

/// The MuSig2 aggregate of the sorted participants, or its descendants along `steps`.
/// Throws `std::runtime_error` for a hardened range, and for a range on top of ranged participants.
KeyPtr MakeMuSigPubkeyProvider(uint32_t expr_pos, KeyList participants, KeyPath steps, DeriveType derive);

/// The key of each expression at `pos`; nothing if one of them has none.
std::optional<std::vector<CPubKey>> GetPubKeysAt(const KeyList& expressions, int pos, const KeySources& sources,
                                                 FlatSigningProvider& out);

/// The text of `steps` and of the range that follows them.
std::string FormatDerivation(const KeyPath& steps, DeriveType derive, bool apostrophe);

} // namespace descriptor
