#pragma once

#include <algorithm>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

/// A stack element that cannot be read as a number.
class scriptnum_error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A number on the script stack: little-endian, with the sign in the top bit of the last byte and zero as no bytes.
/// Operands are limited in length and results are not, so the value is held in 64 bits. Overflowing those is a bug.
class CScriptNum
{
public:
    static constexpr size_t DEFAULT_MAX_SIZE{4};

    explicit CScriptNum(int64_t value) : m_value{value} {}
    /// Throws `scriptnum_error` for more than `max_size` (at most 8) bytes, or for padding if `require_minimal`.
    CScriptNum(std::span<const unsigned char> bytes, bool require_minimal, size_t max_size = DEFAULT_MAX_SIZE);

    /// The shortest byte form of `value`.
    static std::vector<unsigned char> Encode(int64_t value);
    std::vector<unsigned char> serialize() const { return Encode(m_value); }

    int64_t GetInt64() const { return m_value; }
    /// The value, clamped to 32 bits.
    int32_t getint() const
    {
        using Limits = std::numeric_limits<int32_t>;
        return static_cast<int32_t>(std::clamp<int64_t>(m_value, Limits::min(), Limits::max()));
    }

    auto operator<=>(const CScriptNum&) const = default;
    auto operator<=>(int64_t other) const { return m_value <=> other; }
    bool operator==(const CScriptNum&) const = default;
    bool operator==(int64_t other) const { return m_value == other; }

    CScriptNum& operator+=(int64_t other)
    {
        const bool overflow{__builtin_add_overflow(m_value, other, &m_value)};
        assert(!overflow);
        return *this;
    }

    CScriptNum& operator-=(int64_t other)
    {
        const bool overflow{__builtin_sub_overflow(m_value, other, &m_value)};
        assert(!overflow);
        return *this;
    }

    CScriptNum& operator+=(const CScriptNum& other) { return *this += other.m_value; }
    CScriptNum& operator-=(const CScriptNum& other) { return *this -= other.m_value; }
    CScriptNum operator+(int64_t other) const { return CScriptNum{*this} += other; }
    CScriptNum operator-(int64_t other) const { return CScriptNum{*this} -= other; }
    CScriptNum operator+(const CScriptNum& other) const { return *this + other.m_value; }
    CScriptNum operator-(const CScriptNum& other) const { return *this - other.m_value; }
    CScriptNum operator-() const { return CScriptNum{0} - m_value; }
    CScriptNum operator&(int64_t mask) const { return CScriptNum{m_value & mask}; }

private:
    int64_t m_value;
};
