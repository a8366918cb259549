/*
 * Keys the ChaCha20 stream behind `FastRandomContext` and shapes its uniform output into
 * exponential delays. `SetSeed` takes the caller's key, for repeatable output, whereas `Reseed`
 * draws one from `GetRandomBytes`; both clear `m_needs_seed`.
 */
#include "support/cleanse.h"
#include "util/random.h"

#include <cmath>

namespace {

using Key = std::array<unsigned char, ChaCha20::KEYLEN>;

std::span<const std::byte> KeyBytes(const uint256& seed)
{
    return std::as_bytes(std::span{seed.data(), seed.size()});
}

} // namespace

double RandomExponentialFactor(uint64_t uniform) noexcept
{
    // The top 53 bits make a double in [0, 1) without rounding.
    const double fraction{static_cast<double>(uniform >> 11) * 0x1.0p-53};
    // The fraction stays below 1, so the logarithm is finite; the largest result is 53 ln 2, about
    // 36.7.
    return -std::log1p(-fraction);
}

FastRandomContext::FastRandomContext(bool deterministic) noexcept
    : m_needs_seed{!deterministic}, m_stream{KeyBytes(uint256{})}
{}

FastRandomContext::FastRandomContext(const uint256& seed) noexcept : m_needs_seed{false}, m_stream{KeyBytes(seed)} {}

void FastRandomContext::SetSeed(const uint256& seed) noexcept
{
    // Bits buffered under the old key would otherwise precede output of the new one.
    m_bit_buffer = 0;
    m_bits_in_buffer = 0;
    m_needs_seed = false;
    m_stream.SetKey(KeyBytes(seed));
}

void FastRandomContext::Reseed()
{
    Key key;
    GetRandomBytes(key);
    m_stream.SetKey(std::as_bytes(std::span{key}));
    memory_cleanse(key.data(), key.size());
    m_needs_seed = false;
}

uint256 FastRandomContext::NextUInt256()
{
    uint256 value;
    FillBytes(std::span{value.data(), value.size()});
    return value;
}

std::chrono::microseconds FastRandomContext::DrawExponentialDuration(std::chrono::microseconds mean)
{
    const long double exact{static_cast<long double>(mean.count()) * RandomExponentialFactor(NextUInt64())};
    // The cast truncates, so adding a half rounds a non-negative duration to the nearest
    // microsecond.
    return std::chrono::microseconds{static_cast<std::chrono::microseconds::rep>(exact + 0.5L)};
}
