/*
 * Bytes and Base58 text are each treated as one long number, which is rewritten digit by digit in
 * the other base. Leading zeros would vanish in such a number, so both directions count them first
 * and put them back separately. The checked forms wrap the plain ones: they append the first four
 * bytes of a hash, and on reading compare and then strip them.
 */
#include "keys/base58.h"

#include "crypto/hash.h"
#include "support/cleanse.h"
#include "support/wiping_allocator.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <limits>

namespace {

constexpr std::string_view ALPHABET{"123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"};
constexpr int BASE{ALPHABET.size()};
constexpr int CHECKSUM_SIZE{4};

/// The digit that each character stands for, or -1.
constexpr auto DIGIT_VALUES{[] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int8_t digit = 0; digit < BASE; ++digit)
        values[ALPHABET[digit]] = digit;
    return values;
}()};

/// Private keys pass through here, so scratch space is wiped.
using Scratch = std::vector<unsigned char, wiping_allocator<unsigned char>>;

/// Rewrites a number, given digit by digit from the top in base `FROM`, in base `TO`.
template <int FROM, int TO>
class BaseConverter
{
public:
    explicit BaseConverter(size_t capacity) : m_digits(capacity) {}

    // Multiplies the number by `FROM` and adds `digit`, working from the lowest place up. From
    // base 256 to 58, appending 1 and then 0 makes 256, kept as the digits 4 and 24.
    void Append(int digit)
    {
        int carry{digit};
        size_t used{0};
        // Every digit in use must be multiplied even when the carry is zero, and a carry left
        // beyond them lengthens the number.
        for (auto it = m_digits.rbegin(); (carry != 0 || used < m_length) && it != m_digits.rend(); ++it, ++used) {
            carry += FROM * *it;
            *it = carry % TO;
            carry /= TO;
        }
        // A carry left here means that the capacity was too small, so the callers' estimates must
        // round up.
        assert(carry == 0);
        m_length = used;
    }

    /// Most significant first, without leading zeros.
    std::span<const unsigned char> Digits() const { return std::span{m_digits}.last(m_length); }

private:
    Scratch m_digits;
    size_t m_length{0};
};

std::string_view WithoutLeadingSpace(std::string_view text)
{
    return {std::ranges::find_if_not(text, IsSpace), text.end()};
}

bool HasValidChecksum(std::span<const unsigned char> bytes)
{
    // Without this, the subtraction below would wrap for short input.
    if (bytes.size() < CHECKSUM_SIZE) return false;
    const uint256 hash{Hash(bytes.first(bytes.size() - CHECKSUM_SIZE))};
    return std::ranges::equal(bytes.last(CHECKSUM_SIZE), std::span{hash.data(), CHECKSUM_SIZE});
}

} // namespace

std::string EncodeBase58(std::span<const unsigned char> input)
{
    size_t zeroes{0};
    while (zeroes < input.size() && input[zeroes] == 0)
        ++zeroes;
    input = input.subspan(zeroes);

    // A byte is worth just under 1.38 digits.
    BaseConverter<256, BASE> number{input.size() * 138 / 100 + 1};
    for (const unsigned char byte : input)
        number.Append(byte);

    std::string text;
    text.reserve(zeroes + number.Digits().size());
    text.assign(zeroes, ALPHABET[0]);
    for (const unsigned char digit : number.Digits())
        text += ALPHABET[digit];
    return text;
}

bool DecodeBase58(std::string_view text, std::vector<unsigned char>& out, int limit)
{
    const size_t max_size{static_cast<size_t>(std::max(limit, 0))};
    text = WithoutLeadingSpace(text);
    // Text that is empty or all '1's gives `npos`, which the minimum turns into the whole length:
    // "111" counts three zeros.
    const size_t zeroes{std::min(text.find_first_not_of(ALPHABET[0]), text.size())};
    if (zeroes > max_size) return false;
    text.remove_prefix(zeroes);

    // A digit is worth just under 0.733 bytes.
    BaseConverter<BASE, 256> number{text.size() * 733 / 1000 + 1};
    for (; !text.empty() && !IsSpace(text.front()); text.remove_prefix(1)) {
        // The cast matters where `char` is signed, since a byte above 0x7f would otherwise be a
        // negative index.
        const int digit{DIGIT_VALUES[static_cast<unsigned char>(text.front())]};
        if (digit < 0) return false;
        number.Append(digit);
        // The conversion is quadratic, so an overlong text must be refused early.
        if (zeroes + number.Digits().size() > max_size) return false;
    }
    if (!WithoutLeadingSpace(text).empty()) return false;

    out.assign(zeroes + number.Digits().size(), 0);
    // Filling from the back leaves the zero bytes for the leading '1's in front.
    std::ranges::copy_backward(number.Digits(), out.end());
    return true;
}

std::string EncodeBase58Check(std::span<const unsigned char> input)
{
    Scratch bytes(input.size() + CHECKSUM_SIZE);
    std::ranges::copy(input, bytes.begin());
    std::copy_n(Hash(input).begin(), CHECKSUM_SIZE, bytes.end() - CHECKSUM_SIZE);
    return EncodeBase58(bytes);
}

bool DecodeBase58Check(std::string_view text, std::vector<unsigned char>& out, int limit)
{
    if (ContainsNul(text)) return false;
    // Clamping comes before adding, so that a limit near the largest `int` cannot overflow; a
    // limit of 20 becomes 24.
    const int limit_with_checksum{std::min(limit, std::numeric_limits<int>::max() - CHECKSUM_SIZE) + CHECKSUM_SIZE};
    if (!DecodeBase58(text, out, limit_with_checksum) || !HasValidChecksum(out)) {
        // A mistyped private key is still most of a private key.
        memory_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    // `HasValidChecksum` has established that there are at least four bytes to drop.
    out.resize(out.size() - CHECKSUM_SIZE);
    return true;
}
