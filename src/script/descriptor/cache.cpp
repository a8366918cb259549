/*
 * Keeps extended public keys in three maps by expression position, the derived ones with a second
 * level by index, and merges one cache into another. The store methods overwrite without
 * comparing, whereas `MergeAndDiff` runs every map through `AddMissing`, which refuses a key that
 * differs from the one held. The outcome of a merge is a cache of its own with just the new
 * entries.
 */
#include "script/descriptor/cache.h"

#include "util/format.h"

#include <stdexcept>

namespace {

bool Lookup(const ExtPubKeyMap& map, uint32_t index, CExtPubKey& xpub)
{
    const auto it{map.find(index)};
    if (it == map.end()) return false;
    xpub = it->second;
    return true;
}

/// Copies into `held` the entries of `offered` that it lacks, and returns them.
ExtPubKeyMap AddMissing(ExtPubKeyMap& held, const ExtPubKeyMap& offered, const char* kind)
{
    ExtPubKeyMap added;
    for (const auto& [index, xpub] : offered) {
        // With 0:A held and 0:A, 1:B offered, only 1:B is inserted and returned. `try_emplace`
        // leaves a held entry as it is, so `it` then points to the old key for the comparison
        // below.
        const auto [it, is_new]{held.try_emplace(index, xpub)};
        if (is_new) {
            added.emplace(index, xpub);
        } else if (it->second != xpub) {
            throw std::runtime_error{
                strprintf("MergeAndDiff: New cached %s xpub does not match already cached %s xpub", kind, kind)};
        }
    }
    return added;
}

} // namespace

void DescriptorCache::CacheParentExtPubKey(uint32_t expr_pos, const CExtPubKey& xpub)
{
    m_parent_xpubs[expr_pos] = xpub;
}

bool DescriptorCache::GetCachedParentExtPubKey(uint32_t expr_pos, CExtPubKey& xpub) const
{
    return Lookup(m_parent_xpubs, expr_pos, xpub);
}

void DescriptorCache::CacheDerivedExtPubKey(uint32_t expr_pos, uint32_t index, const CExtPubKey& xpub)
{
    m_derived_xpubs[expr_pos][index] = xpub;
}

bool DescriptorCache::GetCachedDerivedExtPubKey(uint32_t expr_pos, uint32_t index, CExtPubKey& xpub) const
{
    // `find` keeps a miss from creating an empty inner map, which `[]` would do and a const method
    // could not.
    const auto it{m_derived_xpubs.find(expr_pos)};
    return it != m_derived_xpubs.end() && Lookup(it->second, index, xpub);
}

void DescriptorCache::CacheLastHardenedExtPubKey(uint32_t expr_pos, const CExtPubKey& xpub)
{
    m_last_hardened_xpubs[expr_pos] = xpub;
}

bool DescriptorCache::GetCachedLastHardenedExtPubKey(uint32_t expr_pos, CExtPubKey& xpub) const
{
    return Lookup(m_last_hardened_xpubs, expr_pos, xpub);
}

DescriptorCache DescriptorCache::MergeAndDiff(const DescriptorCache& other)
{
    // The maps are merged in turn, so a conflict among the derived keys leaves the parent keys
    // already merged, and the difference gathered so far is lost with the exception.
    DescriptorCache diff;
    diff.m_parent_xpubs = AddMissing(m_parent_xpubs, other.m_parent_xpubs, "parent");
    for (const auto& [expr_pos, offered] : other.m_derived_xpubs) {
        ExtPubKeyMap added{AddMissing(m_derived_xpubs[expr_pos], offered, "derived")};
        if (!added.empty()) diff.m_derived_xpubs.emplace(expr_pos, std::move(added));
    }
    diff.m_last_hardened_xpubs = AddMissing(m_last_hardened_xpubs, other.m_last_hardened_xpubs, "last hardened");
    return diff;
}
