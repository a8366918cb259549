/*
 * Builds, reads and queries Golomb-coded sets. Building hashes the elements into a range, sorts
 * the numbers and writes the gaps between them; a query hashes its own elements with the same
 * parameters and walks them beside the decoded numbers. The encoded bytes are the stored form, and
 * each query decodes them from the start with its own reader. The count N scales the hash range,
 * so it must be set before anything is hashed.
 */
#include "primitives/gcs_filter.h"

#include "crypto/siphash.h"
#include "serialize/bit_streams.h"
#include "serialize/serialize.h"
#include "serialize/streams.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

/// The quotient by 2^p in unary, then the remainder in p bits.
void GolombRiceEncode(BitStreamWriter<VectorWriter>& bits, int p, uint64_t value)
{
    // With p = 2, the value 13 has quotient 3 and remainder 1: three one bits, a zero bit, then 1
    // in two bits. Long runs of ones are split, since one write takes a limited number of bits.
    for (uint64_t ones{p < MAX_BITS_AT_ONCE ? value >> p : 0}; ones > 0;) {
        const auto run{static_cast<int>(std::min<uint64_t>(ones, MAX_BITS_AT_ONCE))};
        bits.Write(~uint64_t{0}, run);
        ones -= run;
    }
    bits.Write(0, 1);
    bits.Write(value, p);
}

uint64_t GolombRiceDecode(BitStreamReader<SpanReader>& bits, int p)
{
    uint64_t quotient{0};
    while (bits.Read(1) == 1)
        ++quotient;
    return (p < MAX_BITS_AT_ONCE ? quotient << p : 0) + bits.Read(p);
}

} // namespace

GCSFilter::GCSFilter(const Params& params, const ElementSet& elements) : m_params{params}
{
    if (elements.size() > std::numeric_limits<uint32_t>::max()) throw std::invalid_argument{"N must be <2^32"};
    m_N = static_cast<uint32_t>(elements.size());

    VectorWriter stream{m_encoded, 0};
    WriteCompactSize(stream, m_N);
    BitStreamWriter bits{stream};
    uint64_t previous{0};
    // Sorted values 5, 9, 9 are written as gaps 5, 4, 0. Elements whose hashes collide keep their
    // zero gap, so the number of gaps always equals N.
    for (const uint64_t value : BuildHashedSet(elements))
        GolombRiceEncode(bits, m_params.m_P, value - std::exchange(previous, value));
    bits.Flush();
}

GCSFilter::GCSFilter(const Params& params, std::vector<unsigned char> encoded, bool skip_decode_check)
    : m_params{params}, m_encoded{std::move(encoded)}
{
    SpanReader stream{m_encoded};
    m_N = static_cast<uint32_t>(ReadCompactSize(stream));
    if (skip_decode_check) return;

    BitStreamReader bits{stream};
    // The values are discarded; this pass only proves that N codes can be read and finds where
    // they end.
    for (uint32_t decoded{0}; decoded < m_N; ++decoded)
        GolombRiceDecode(bits, m_params.m_P);
    if (!stream.empty()) ThrowStreamFailure("encoded_filter contains excess data");
}

uint64_t GCSFilter::HashToRange(std::span<const unsigned char> element) const
{
    const uint64_t hash{CSipHasher{m_params.m_siphash_k0, m_params.m_siphash_k1}.Write(element).Finalize()};
    const uint64_t range{uint64_t{m_N} * m_params.m_M};
    // Takes the high half of the 128-bit product, which scales the hash evenly into [0, range)
    // without a division: a hash of 2^63 with range 1000 gives 500.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(hash) * range >> 64);
}

std::vector<uint64_t> GCSFilter::BuildHashedSet(const ElementSet& elements) const
{
    std::vector<uint64_t> values;
    values.reserve(elements.size());
    for (const Element& element : elements)
        values.push_back(HashToRange(element));
    std::ranges::sort(values);
    return values;
}

bool GCSFilter::MatchInternal(std::span<const uint64_t> sorted_queries) const
{
    SpanReader stream{m_encoded};
    const uint64_t count{ReadCompactSize(stream)};
    assert(count == m_N);

    BitStreamReader bits{stream};
    auto query{sorted_queries.begin()};
    uint64_t value{0};
    for (uint32_t decoded{0}; decoded < m_N; ++decoded) {
        value += GolombRiceDecode(bits, m_params.m_P);
        // Both sequences ascend, so neither ever steps back. For the set 5, 9 and queries 7, 9,
        // the 7 survives value 5, is dropped at value 9, and then 9 matches.
        while (query != sorted_queries.end() && *query < value)
            ++query;
        if (query == sorted_queries.end()) return false;
        if (*query == value) return true;
    }
    return false;
}

bool GCSFilter::Match(std::span<const unsigned char> element) const
{
    const uint64_t query{HashToRange(element)};
    return MatchInternal({&query, 1});
}

bool GCSFilter::MatchAny(const ElementSet& elements) const
{
    return MatchInternal(BuildHashedSet(elements));
}
