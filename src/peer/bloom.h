#pragma once

#include "primitives/partial_merkle_tree.h"
#include "serialize/serialize.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr size_t BLOOM_FILTER_MAX_BYTES{36'000};
inline constexpr uint32_t BLOOM_FILTER_MAX_HASH_FUNCS{50};

/// For which matching outputs a filter takes in the outpoint, so that the transaction that spends it matches too.
enum BloomUpdateMode : uint8_t {
    FILTER_UPDATE_NONE = 0,
    FILTER_UPDATE_ALL = 1,
    /// Bare keys and bare multisig, whose spends show nothing else that the filter could know.
    FILTER_UPDATE_PUBKEY_ONLY = 2,
    FILTER_UPDATE_MASK = 3,
};

/// The filter by which a light client says which transactions it wants. One without data matches everything.
/// Not thread-safe.
class CBloomFilter final : public TransactionFilter
{
public:
    CBloomFilter() = default;
    /// Sized for `element_count` keys at the given rate, as far as the limits allow.
    CBloomFilter(uint32_t element_count, double false_positive_rate, uint32_t tweak, uint8_t flags);

    void insert(std::span<const unsigned char> key);
    void insert(const COutPoint& outpoint);
    bool contains(std::span<const unsigned char> key) const;
    bool contains(const COutPoint& outpoint) const;

    /// Check this before using a filter that came from a peer.
    bool IsWithinSizeConstraints() const;

    /// Looks for the txid, the outpoints spent, and the data pushed by the output scripts and signature scripts.
    bool IsRelevantAndUpdate(const CTransaction& tx) override;

    SERIALIZE_FIELDS(m_data, m_hash_funcs, m_tweak, m_flags)

private:
    size_t BitIndex(uint32_t hash_number, std::span<const unsigned char> key) const;
    bool ContainsPushOf(const CScript& script) const;
    bool FollowsSpendsOf(const CScript& script) const;

    std::vector<unsigned char> m_data;
    uint32_t m_hash_funcs{0};
    uint32_t m_tweak{0};
    uint8_t m_flags{0};
};
