/*
 * Computes and verifies the eight-character checksum of descriptor text.
 * `DescriptorChecksumWriter` turns each character into a symbol of five bits and a group number,
 * and feeds both into a polynomial remainder held in 40 bits. The free functions build on it:
 * `GetDescriptorChecksum` runs one writer over a whole payload, and `CheckDescriptorChecksum`
 * compares its result with the text after the `#`. An empty checksum is the sign of a character
 * outside the charset.
 */
#include "script/descriptor/checksum.h"

#include "util/format.h"
#include "util/text.h"

#include <array>
#include <cstdint>

namespace {

/// Three groups of 32. Characters that are easily mistaken for each other share a group, so that such a mistake
/// changes one symbol only.
constexpr std::string_view INPUT_CHARSET{"0123456789()[],'/*abcdefgh@:$%{}"
                                         "IJKLMNOPQRSTUVWXYZ&+-.;<=>?!^_|~"
                                         "ijklmnopqrstuvwxyzABCDEFGH`#\"\\ "};
constexpr std::string_view CHECKSUM_CHARSET{"qpzry9x8gf2tvdw0s3jn54khce6mua7l"};
constexpr size_t CHECKSUM_LENGTH{8};
constexpr int SYMBOL_BITS{5};
constexpr unsigned SYMBOL_MASK{(1U << SYMBOL_BITS) - 1};
constexpr unsigned GROUP_COUNT{3};
/// The group numbers of this many characters fit into one symbol.
constexpr unsigned GROUPS_PER_SYMBOL{3};

/// The position of each byte in `INPUT_CHARSET`, or `NOT_IN_CHARSET`.
constexpr uint8_t NOT_IN_CHARSET{0xff};
// Built at compile time, so that `Write` finds a character with one array access instead of a
// search.
constexpr std::array<uint8_t, 256> CHARSET_POSITIONS{[] {
    std::array<uint8_t, 256> positions{};
    positions.fill(NOT_IN_CHARSET);
    for (size_t i{0}; i < INPUT_CHARSET.size(); ++i)
        positions[static_cast<unsigned char>(INPUT_CHARSET[i])] = static_cast<uint8_t>(i);
    return positions;
}()};

/// What the generator adds for each symbol that leaves the kept bits.
constexpr std::array<uint64_t, 1U << SYMBOL_BITS> GENERATOR_SUMS{[] {
    constexpr std::array<uint64_t, SYMBOL_BITS> GENERATOR{0xf5dee51989, 0xa9fdca3312, 0x1bab10e32d, 0x3706b1677a,
                                                          0x644d626ffd};
    std::array<uint64_t, 1U << SYMBOL_BITS> sums{};
    for (unsigned overflow{0}; overflow < sums.size(); ++overflow) {
        for (int bit{0}; bit < SYMBOL_BITS; ++bit) {
            // An overflow of 5 has bits 0 and 2 set, so its entry is `GENERATOR[0] ^
            // GENERATOR[2]`.
            if (overflow >> bit & 1) sums[overflow] ^= GENERATOR[bit];
        }
    }
    return sums;
}()};

/// Appends one symbol to a polynomial over GF(32) and reduces it by the code's generator.
uint64_t DescriptorPolyMod(uint64_t state, unsigned symbol)
{
    constexpr int KEPT_BITS{SYMBOL_BITS * (CHECKSUM_LENGTH - 1)};
    const uint64_t overflow{state >> KEPT_BITS};
    return (((state & ((uint64_t{1} << KEPT_BITS) - 1)) << SYMBOL_BITS) ^ symbol) ^ GENERATOR_SUMS[overflow];
}

} // namespace

bool DescriptorChecksumWriter::Write(std::string_view piece)
{
    for (const char c : piece) {
        // A plain `char` may be signed, and a byte above 127 would then become a negative index
        // without the cast.
        const unsigned position{CHARSET_POSITIONS[static_cast<unsigned char>(c)]};
        if (position == NOT_IN_CHARSET) return false;
        m_state = DescriptorPolyMod(m_state, position & SYMBOL_MASK);
        // "pkh" has positions 71, 66 and 25, so symbols 7, 2 and 25 and groups 2, 2 and 0. The
        // groups combine to (2 * 3 + 2) * 3 + 0 = 24; the largest possible value is 26, which fits
        // into five bits. An unfinished triple waits in the members, so it does not matter where
        // the text is cut into pieces.
        m_groups = m_groups * GROUP_COUNT + (position >> SYMBOL_BITS);
        if (++m_pending == GROUPS_PER_SYMBOL) {
            m_state = DescriptorPolyMod(m_state, m_groups);
            m_groups = m_pending = 0;
        }
    }
    return true;
}

std::string DescriptorChecksumWriter::Finish() const
{
    // Works on a copy, so more can be written after a call.
    uint64_t state{m_state};
    // One or two group numbers may be left over when the length is not a multiple of three.
    if (m_pending > 0) state = DescriptorPolyMod(state, m_groups);
    // Eight zero symbols make room for the checksum, so that the last characters of the payload
    // are mixed as thoroughly as the first.
    for (size_t i{0}; i < CHECKSUM_LENGTH; ++i)
        state = DescriptorPolyMod(state, 0);
    state ^= 1;

    std::string checksum(CHECKSUM_LENGTH, ' ');
    // The lowest five bits are the last character, hence the walk from the back.
    for (auto it{checksum.rbegin()}; it != checksum.rend(); ++it, state >>= SYMBOL_BITS)
        *it = CHECKSUM_CHARSET[state & SYMBOL_MASK];
    return checksum;
}

std::string GetDescriptorChecksum(std::string_view payload)
{
    DescriptorChecksumWriter writer;
    if (!writer.Write(payload)) return {};
    return writer.Finish();
}

std::string AddDescriptorChecksum(std::string_view payload)
{
    return std::string{payload} + '#' + GetDescriptorChecksum(payload);
}

bool CheckDescriptorChecksum(std::string_view& text, bool require_checksum, std::string& error,
                             std::string* out_checksum)
{
    const auto fail = [&](std::string message) {
        error = std::move(message);
        return false;
    };
    // The parts are views into the caller's text, so narrowing `text` at the end copies nothing.
    const auto parts{SplitAtSeparators<std::string_view>(text, "#")};
    if (parts.size() > 2) return fail("Multiple '#' symbols");
    const bool has_checksum{parts.size() == 2};
    if (!has_checksum && require_checksum) return fail("Missing checksum");
    if (has_checksum && parts[1].size() != CHECKSUM_LENGTH) {
        return fail(strprintf("Expected 8 character checksum, not %u characters", parts[1].size()));
    }

    // Computed even when no checksum was given, since this is also what rejects invalid
    // characters.
    std::string checksum{GetDescriptorChecksum(parts[0])};
    if (checksum.empty()) return fail("Invalid characters in payload");
    if (has_checksum && parts[1] != checksum) {
        return fail(strprintf("Provided checksum '%s' does not match computed checksum '%s'", parts[1], checksum));
    }
    if (out_checksum) *out_checksum = std::move(checksum);
    text = parts[0];
    return true;
}

std::string GetDescriptorTextChecksum(std::string_view descriptor)
{
    std::string error;
    std::string checksum;
    // The result can be ignored because `checksum` stays empty on failure. `descriptor` is this
    // function's own view, so narrowing it does not reach the caller.
    CheckDescriptorChecksum(descriptor, /*require_checksum=*/false, error, &checksum);
    return checksum;
}
