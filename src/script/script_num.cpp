/*
 * Converts script numbers between their byte form and a 64-bit integer. Reading checks the length
 * first, then the padding, and only then decodes; writing works on the magnitude and sets the sign
 * last.
 */
#include "script/script_num.h"

namespace {
constexpr unsigned char SIGN_BIT{0x80};

/// A last byte with no magnitude is needed only when the byte before it leaves no room for the sign.
bool IsMinimal(std::span<const unsigned char> bytes)
{
    if (bytes.empty() || (bytes.back() & ~SIGN_BIT) != 0) return true;
    return bytes.size() >= 2 && (bytes[bytes.size() - 2] & SIGN_BIT) != 0;
}

int64_t Decode(std::span<const unsigned char> bytes)
{
    if (bytes.empty()) return 0;
    int64_t magnitude{bytes.back() & ~SIGN_BIT};
    for (size_t i{bytes.size() - 1}; i-- > 0;)
        magnitude = (magnitude << 8) | bytes[i];
    return (bytes.back() & SIGN_BIT) ? -magnitude : magnitude;
}
} // namespace

CScriptNum::CScriptNum(std::span<const unsigned char> bytes, bool require_minimal, size_t max_size)
{
    if (bytes.size() > max_size) throw scriptnum_error{"script number overflow"};
    if (require_minimal && !IsMinimal(bytes)) throw scriptnum_error{"non-minimally encoded script number"};
    m_value = Decode(bytes);
}

std::vector<unsigned char> CScriptNum::Encode(int64_t value)
{
    std::vector<unsigned char> bytes;
    if (value == 0) return bytes;

    bytes.reserve(sizeof(value) + 1);
    const auto bits{static_cast<uint64_t>(value)};
    // Negating as unsigned also works for the lowest 64-bit value, whose magnitude of 2^63 does
    // not fit in an `int64_t`.
    for (uint64_t magnitude{value < 0 ? 0 - bits : bits}; magnitude != 0; magnitude >>= 8) {
        bytes.push_back(static_cast<unsigned char>(magnitude));
    }
    // The magnitude 255 is ff, whose top bit is taken, so 255 becomes ff 00 and -255 becomes ff
    // 80.
    if (bytes.back() & SIGN_BIT) bytes.push_back(0);
    if (value < 0) bytes.back() |= SIGN_BIT;
    return bytes;
}
