#pragma once

#include "util/salted_hasher.h"

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

/// A Golomb-coded set: a compact, immutable set of byte strings that wrongly claims one stranger in M.
///
/// Each element is hashed to a number below N * M. The encoding is N, followed by the gaps between the sorted numbers
/// in a Golomb-Rice code. A malformed encoding throws `std::ios_base::failure` when it is decoded.
class GCSFilter
{
public:
    using Element = std::vector<unsigned char>;
    using ElementSet = std::unordered_set<Element, SaltedSipHasher>;

    struct Params {
        uint64_t m_siphash_k0{0};
        uint64_t m_siphash_k1{0};
        /// How many low bits of each gap are written as they are.
        uint8_t m_P{0};
        uint32_t m_M{1};
    };

    /// These two are empty.
    GCSFilter() = default;
    explicit GCSFilter(const Params& params) : m_params{params} {}
    GCSFilter(const Params& params, const ElementSet& elements);
    /// Skip the check only for bytes that are known to be sound: damage would then throw from a match.
    GCSFilter(const Params& params, std::vector<unsigned char> encoded, bool skip_decode_check);

    uint32_t GetN() const { return m_N; }
    const Params& GetParams() const { return m_params; }
    const std::vector<unsigned char>& GetEncoded() const { return m_encoded; }

    /// False only if the element is certainly not in the set.
    bool Match(std::span<const unsigned char> element) const;
    /// The same for any of several, in a single pass over the encoding.
    bool MatchAny(const ElementSet& elements) const;

private:
    uint64_t HashToRange(std::span<const unsigned char> element) const;
    /// In ascending order.
    std::vector<uint64_t> BuildHashedSet(const ElementSet& elements) const;
    bool MatchInternal(std::span<const uint64_t> sorted_queries) const;

    Params m_params;
    uint32_t m_N{0};
    std::vector<unsigned char> m_encoded{0};
};
