/*
 * Converts hashes to and from hexadecimal text, reversing the bytes so that the last stored one is
 * written first.
 */
#include "util/uint256.h"

#include "util/encodings.h"
#include "util/text.h"

#include <algorithm>

namespace {

template <typename Blob>
std::optional<Blob> BlobFromHex(std::string_view hex)
{
    // The exact length keeps the copy below from running past the end of the blob.
    if (hex.size() != 2 * Blob::size() || !IsHex(hex)) return std::nullopt;
    Blob blob;
    std::ranges::reverse_copy(ParseHex(hex), blob.begin());
    return blob;
}

} // namespace

template <unsigned BITS>
std::string base_blob<BITS>::GetHex() const
{
    std::array<unsigned char, WIDTH> reversed;
    std::ranges::reverse_copy(m_data, reversed.begin());
    return HexStr(reversed);
}

// Other files see only the declaration, so each width they use must be instantiated here.
template std::string base_blob<160>::GetHex() const;
template std::string base_blob<256>::GetHex() const;

std::optional<uint256> uint256::FromHex(std::string_view hex)
{
    return BlobFromHex<uint256>(hex);
}

std::optional<uint256> uint256::FromUserHex(std::string_view hex)
{
    std::string digits{WithoutPrefix(hex, "0x")};
    // `0x1` becomes 63 zeros and a 1, which sets byte 0; longer input is left for `FromHex` to
    // refuse.
    if (digits.size() < 2 * WIDTH) digits.insert(0, 2 * WIDTH - digits.size(), '0');
    return FromHex(digits);
}

std::string Blob256ToHex(const uint256& value)
{
    return value.GetHex();
}

std::string Blob160ToHex(const uint160& value)
{
    return value.GetHex();
}
