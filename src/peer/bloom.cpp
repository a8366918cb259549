/*
 * Matches transactions against a light client's Bloom filter, a bit array in which a key sets or
 * tests one bit per hash function. Insertion and lookup share `BitIndex`, so they agree only while
 * the array size, hash count and tweak stay the same. `IsRelevantAndUpdate` looks up the parts of
 * a transaction and may insert outpoints of matching outputs, so a parent has to be tested before
 * its spender for the spender to match through them.
 */
#include "peer/bloom.h"

#include "crypto/endian.h"
#include "net/bloom_hash.h"
#include "script/script.h"
#include "script/solver.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <numbers>

namespace {

/// The best filter has -ln(rate) / ln(2)^2 bits for each element.
constexpr double BITS_PER_LOG_RATE{-2.0813689810056077};

size_t OptimalBytes(uint32_t element_count, double false_positive_rate)
{
    // 1000 elements at a rate of 0.01 give about 9585 bits, hence 1198 bytes; `OptimalHashCount`
    // then finds 9 whole bits per element and 6 hash functions. Clamping comes before the
    // conversion, as a double out of range must not be cast to an integer.
    const double bits{element_count * BITS_PER_LOG_RATE * std::log(false_positive_rate)};
    return static_cast<size_t>(std::clamp<double>(bits, 0, BLOOM_FILTER_MAX_BYTES * CHAR_BIT)) / CHAR_BIT;
}

uint32_t OptimalHashCount(size_t bytes, uint32_t element_count)
{
    if (bytes == 0) return 0;
    const size_t bits_per_element{bytes * CHAR_BIT / element_count};
    return std::min(static_cast<uint32_t>(bits_per_element * std::numbers::ln2), BLOOM_FILTER_MAX_HASH_FUNCS);
}

/// The outpoint as it is serialized.
auto KeyOf(const COutPoint& outpoint)
{
    std::array<unsigned char, Txid::size() + sizeof(outpoint.n)> key;
    std::ranges::copy(outpoint.hash, key.begin());
    // The fixed byte order gives the same key on every platform.
    WriteLE32(key.data() + Txid::size(), outpoint.n);
    return key;
}

} // namespace

// The hash count is computed from the size of `m_data`, so `m_data` must stay declared before
// `m_hash_funcs`.
CBloomFilter::CBloomFilter(uint32_t element_count, double false_positive_rate, uint32_t tweak, uint8_t flags)
    : m_data(OptimalBytes(element_count, false_positive_rate)),
      m_hash_funcs{OptimalHashCount(m_data.size(), element_count)},
      m_tweak{tweak},
      m_flags{flags}
{}

size_t CBloomFilter::BitIndex(uint32_t hash_number, std::span<const unsigned char> key) const
{
    // The callers return early on an empty array, which would make this a division by zero.
    return BloomFilterHash(hash_number, m_tweak, key) % (m_data.size() * CHAR_BIT);
}

void CBloomFilter::insert(std::span<const unsigned char> key)
{
    if (m_data.empty()) return;
    for (uint32_t n{0}; n < m_hash_funcs; ++n) {
        const size_t bit{BitIndex(n, key)};
        // Bit 19 is in byte 2, under the mask 1 << 3.
        m_data[bit / CHAR_BIT] |= 1 << bit % CHAR_BIT;
    }
}

void CBloomFilter::insert(const COutPoint& outpoint)
{
    insert(KeyOf(outpoint));
}

bool CBloomFilter::contains(std::span<const unsigned char> key) const
{
    if (m_data.empty()) return true;
    for (uint32_t n{0}; n < m_hash_funcs; ++n) {
        const size_t bit{BitIndex(n, key)};
        if ((m_data[bit / CHAR_BIT] & 1 << bit % CHAR_BIT) == 0) return false;
    }
    // Also reached when there are no hash functions, so such a filter matches every key.
    return true;
}

bool CBloomFilter::contains(const COutPoint& outpoint) const
{
    return contains(KeyOf(outpoint));
}

bool CBloomFilter::IsWithinSizeConstraints() const
{
    // A deserialized filter has not been through the constructor, which is where the limits are
    // otherwise applied.
    return m_data.size() <= BLOOM_FILTER_MAX_BYTES && m_hash_funcs <= BLOOM_FILTER_MAX_HASH_FUNCS;
}

bool CBloomFilter::ContainsPushOf(const CScript& script) const
{
    OpcodeType opcode;
    std::vector<unsigned char> data;
    for (auto position{script.begin()}; script.GetOp(position, opcode, data);) {
        if (!data.empty() && contains(data)) return true;
    }
    return false;
}

bool CBloomFilter::FollowsSpendsOf(const CScript& script) const
{
    const int mode{m_flags & FILTER_UPDATE_MASK};
    // Only the two low flag bits count: flags of 5 mean mode 1, and the unnamed mode 3 follows
    // nothing, like mode 0.
    if (mode != FILTER_UPDATE_PUBKEY_ONLY) return mode == FILTER_UPDATE_ALL;

    std::vector<std::vector<uint8_t>> solutions;
    const TxoutType type{Solver(script, solutions)};
    return type == TxoutType::PUBKEY || type == TxoutType::MULTISIG;
}

bool CBloomFilter::IsRelevantAndUpdate(const CTransaction& tx)
{
    if (m_data.empty()) return true;

    // Every output is looked at, since each that matches may have to be followed.
    bool found{contains(tx.GetHash().ToUint256())};
    for (uint32_t index{0}; index < tx.vout.size(); ++index) {
        const CScript& script{tx.vout[index].scriptPubKey};
        if (!ContainsPushOf(script)) continue;
        found = true;
        if (FollowsSpendsOf(script)) insert(COutPoint{tx.GetHash(), index});
    }
    // Inputs never add to the filter, so they can be skipped once something has matched.
    return found || std::ranges::any_of(tx.vin, [this](const CTxIn& input) {
               return contains(input.prevout) || ContainsPushOf(input.scriptSig);
           });
}
