#pragma once

#include "keys/ext_key.h"

#include <cstdint>
#include <unordered_map>

using ExtPubKeyMap = std::unordered_map<uint32_t, CExtPubKey>;

/// Extended public keys met while a descriptor was expanded. With them it expands again, and prints its normalised
/// text, without private keys. Entries are filed under the position of their key expression in the descriptor.
/// Storing replaces an entry; a lookup writes `xpub` only when it answers true. There is no lock.
class DescriptorCache
{
public:
    /// The key at the end of an expression's fixed steps.
    void CacheParentExtPubKey(uint32_t expr_pos, const CExtPubKey& xpub);
    bool GetCachedParentExtPubKey(uint32_t expr_pos, CExtPubKey& xpub) const;
    const ExtPubKeyMap& GetCachedParentExtPubKeys() const { return m_parent_xpubs; }

    /// The key at one index of a hardened range.
    void CacheDerivedExtPubKey(uint32_t expr_pos, uint32_t index, const CExtPubKey& xpub);
    bool GetCachedDerivedExtPubKey(uint32_t expr_pos, uint32_t index, CExtPubKey& xpub) const;
    const std::unordered_map<uint32_t, ExtPubKeyMap>& GetCachedDerivedExtPubKeys() const { return m_derived_xpubs; }

    /// The key after the last hardened one of the fixed steps.
    void CacheLastHardenedExtPubKey(uint32_t expr_pos, const CExtPubKey& xpub);
    bool GetCachedLastHardenedExtPubKey(uint32_t expr_pos, CExtPubKey& xpub) const;
    const ExtPubKeyMap& GetCachedLastHardenedExtPubKeys() const { return m_last_hardened_xpubs; }

    /// Adds the entries of `other` that are missing here, and returns just those.
    /// Throws `std::runtime_error` at the first entry that contradicts one held; what was added before it stays.
    DescriptorCache MergeAndDiff(const DescriptorCache& other);

private:
    std::unordered_map<uint32_t, ExtPubKeyMap> m_derived_xpubs;
    ExtPubKeyMap m_parent_xpubs;
    ExtPubKeyMap m_last_hardened_xpubs;
};
