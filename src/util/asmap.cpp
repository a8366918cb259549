/*
 * Looks up the AS number of an address by running a bit-packed program, the map, against the
 * address bits. `DecodeAsmapInteger` reads the variable-length integers from which
 * `DecodeInstruction` builds instructions; `InterpretAsmap` follows the single path that one
 * address selects, while `MapChecker` covers all paths. The check has to come first, because the
 * interpreter asserts on a malformed map. `DecodeAsmap` loads a map from a file and returns it
 * only if it passes, otherwise an empty one.
 */
#include "util/asmap.h"

#include "crypto/sha256.h"
#include "logging/log.h"
#include "serialize/file_streams.h"

#include <array>
#include <bit>
#include <cassert>
#include <numeric>

namespace {

constexpr int BYTE_BITS{8};
constexpr int STANDARD_ADDRESS_BITS{128};
constexpr int FULL_MATCH_BITS{8};

// The values are those stored in the map and also index `OPERAND_CODES`, so the order is fixed.
enum class AsmapInstruction : uint32_t {
    RETURN,
    JUMP,
    MATCH,
    DEFAULT,
    INVALID = ASMAP_INVALID,
};

/// The class widths `FIRST`, `FIRST + 1` ... `LAST`.
template <uint8_t FIRST, uint8_t LAST>
constexpr auto WIDTHS{[] {
    std::array<uint8_t, LAST - FIRST + 1> widths{};
    std::iota(widths.begin(), widths.end(), FIRST);
    return widths;
}()};

// Integers are grouped into classes, each holding 2^width consecutive values, with the first class
// starting at `minimum`.
struct IntegerCode {
    uint8_t minimum;
    std::span<const uint8_t> class_widths;
};

// Gives the bits 0 for `RETURN`, 10 for `JUMP`, 110 for `MATCH` and 111 for `DEFAULT`.
constexpr std::array<uint8_t, 3> KIND_WIDTHS{0, 0, 1};
constexpr IntegerCode KIND_CODE{0, KIND_WIDTHS};
constexpr IntegerCode AS_NUMBER_CODE{1, WIDTHS<15, 24>};
// Ranges from 2 to 511, which makes a pattern 1 to 8 bits long.
constexpr IntegerCode PATTERN_CODE{2, WIDTHS<1, 8>};
constexpr IntegerCode OFFSET_CODE{17, WIDTHS<5, 30>};

/// The code of each instruction's operand, by kind.
constexpr std::array OPERAND_CODES{AS_NUMBER_CODE, OFFSET_CODE, PATTERN_CODE, AS_NUMBER_CODE};

uint64_t BitCount(std::span<const std::byte> bytes)
{
    return uint64_t{bytes.size()} * BYTE_BITS;
}

// Counts from the least significant bit of each byte. The position must lie inside the map;
// callers check it.
bool MapBit(std::span<const std::byte> map, uint64_t position)
{
    return (std::to_integer<unsigned>(map[position / BYTE_BITS]) >> (position % BYTE_BITS)) & 1;
}

/// Addresses, unlike the map, start at the most significant bit.
bool AddressBit(std::span<const std::byte> address, uint64_t index)
{
    // Holds for a checked map if the address has at least as many bits as the check was given.
    assert(index < BitCount(address));
    return (std::to_integer<unsigned>(address[index / BYTE_BITS]) >> (BYTE_BITS - 1 - index % BYTE_BITS)) & 1;
}

// The highest set bit only marks where the pattern starts: 0b1101 stands for the three bits 101.
int PatternLength(uint32_t pattern)
{
    return static_cast<int>(std::bit_width(pattern)) - 1;
}

struct Instruction {
    AsmapInstruction kind{AsmapInstruction::INVALID};
    uint32_t operand{0};
};

/// The kind is `INVALID` when the map ends inside the instruction.
Instruction DecodeInstruction(uint64_t& position, std::span<const std::byte> map)
{
    const uint32_t kind{DecodeAsmapInteger(position, map, KIND_CODE.minimum, KIND_CODE.class_widths)};
    if (kind == ASMAP_INVALID) return {};
    // In range, since `KIND_CODE` yields 0 to 3.
    const IntegerCode& code{OPERAND_CODES[kind]};
    const uint32_t operand{DecodeAsmapInteger(position, map, code.minimum, code.class_widths)};
    if (operand == ASMAP_INVALID) return {};
    return {static_cast<AsmapInstruction>(kind), operand};
}

/// Walks a map from front to back, which visits every path once because jumps must nest.
class MapChecker
{
public:
    MapChecker(std::span<const std::byte> map, int address_bits) : m_map{map}, m_address_bits_left{address_bits}
    {
        // Each open jump has used up an address bit, so no more than this many can be open at
        // once.
        m_open_jumps.reserve(address_bits);
    }

    bool Check()
    {
        // Code before a jump's target must end in a `RETURN` exactly at that target. Running up to
        // or past it otherwise ends the loop and fails the check.
        while (m_open_jumps.empty() || m_position < m_open_jumps.back().target) {
            const auto [kind, operand]{DecodeInstruction(m_position, m_map)};
            switch (kind) {
            case AsmapInstruction::RETURN:
                // The default that was just set could never be used.
                if (m_previous == AsmapInstruction::DEFAULT) return false;
                // With no jump open, all paths have been walked and the program is over.
                if (m_open_jumps.empty()) return OnlyPaddingRemains();
                if (!EnterJumpTarget()) return false;
                break;
            case AsmapInstruction::JUMP:
                if (!OpenJump(operand)) return false;
                break;
            case AsmapInstruction::MATCH:
                if (!TakeMatch(PatternLength(operand))) return false;
                break;
            case AsmapInstruction::DEFAULT:
                // The second default would replace the first before any use.
                if (m_previous == AsmapInstruction::DEFAULT) return false;
                break;
            case AsmapInstruction::INVALID: return false;
            }
            m_previous = kind;
        }
        return false;
    }

private:
    struct OpenedJump {
        uint64_t target;
        int address_bits_left;
    };

    bool OnlyPaddingRemains() const
    {
        // Fewer than eight bits may be left, all zero, as needed to fill the last byte.
        if (BitCount(m_map) - m_position >= BYTE_BITS) return false;
        for (uint64_t position{m_position}; position < BitCount(m_map); ++position) {
            if (MapBit(m_map, position)) return false;
        }
        return true;
    }

    /// What follows a result is reachable only as the target of the innermost jump.
    bool EnterJumpTarget()
    {
        const OpenedJump jump{m_open_jumps.back()};
        m_open_jumps.pop_back();
        // The jumped-to branch has used only the address bits read up to the jump, not those of
        // the branch just finished.
        m_address_bits_left = jump.address_bits_left;
        return m_position == jump.target;
    }

    bool OpenJump(uint32_t offset)
    {
        // Offsets count from the end of the jump instruction, where the position already stands.
        const uint64_t target{m_position + offset};
        if (target > BitCount(m_map) || m_address_bits_left == 0) return false;
        // An inner target must come before the outer one, which is what lets a stack follow the
        // nesting.
        if (!m_open_jumps.empty() && target >= m_open_jumps.back().target) return false;
        // The jump itself tests one address bit, so both branches continue with one fewer.
        m_open_jumps.push_back({target, --m_address_bits_left});
        return true;
    }

    /// Two short matches may not stand next to each other.
    bool TakeMatch(int length)
    {
        const bool is_short{length < FULL_MATCH_BITS};
        // Matches of 3 and 4 bits in a row fail, while 3 and then 8 pass. The flag is read only
        // right after a match, so an older value does no harm.
        if (m_previous == AsmapInstruction::MATCH && m_last_match_was_short && is_short) return false;
        m_last_match_was_short = is_short;
        m_address_bits_left -= length;
        return m_address_bits_left >= 0;
    }

    const std::span<const std::byte> m_map;
    uint64_t m_position{0};
    int m_address_bits_left;
    std::vector<OpenedJump> m_open_jumps;
    // No rule restricts what follows a jump, so the first instruction may be of any kind.
    AsmapInstruction m_previous{AsmapInstruction::JUMP};
    bool m_last_match_was_short{false};
};

} // namespace

// Each one bit skips a class and adds its size; a zero bit stops, and the offset within the class
// follows, highest bit first. With minimum 2 and widths 1 to 8, the bits 1011 skip to 4, stop, and
// add 3, giving 7. On failure the position may already have moved.
uint32_t DecodeAsmapInteger(uint64_t& position, std::span<const std::byte> map, uint8_t minimum,
                            std::span<const uint8_t> class_widths)
{
    if (class_widths.empty()) return ASMAP_INVALID;

    uint32_t value{minimum};
    // The last class needs no bit to end the run.
    while (class_widths.size() > 1) {
        if (position >= BitCount(map)) return ASMAP_INVALID;
        if (!MapBit(map, position++)) break;
        value += uint32_t{1} << class_widths.front();
        class_widths = class_widths.subspan(1);
    }
    for (int shift{class_widths.front() - 1}; shift >= 0; --shift) {
        if (position >= BitCount(map)) return ASMAP_INVALID;
        value += uint32_t{MapBit(map, position++)} << shift;
    }
    return value;
}

uint32_t InterpretAsmap(std::span<const std::byte> map, std::span<const std::byte> address)
{
    uint64_t position{0};
    uint64_t next_address_bit{0};
    // The result when a match fails before any default was set.
    uint32_t default_as{0};
    while (true) {
        const auto [kind, operand]{DecodeInstruction(position, map)};
        switch (kind) {
        case AsmapInstruction::RETURN: return operand;
        case AsmapInstruction::JUMP:
            // A zero bit goes on with the next instruction, a one bit skips ahead. The position
            // never moves back, so the walk ends.
            if (AddressBit(address, next_address_bit++)) position += operand;
            break;
        case AsmapInstruction::MATCH:
            // Compares from the bit below the marker downwards: 0b101 wants a 0 and then a 1. The
            // first difference ends the whole lookup with the latest default.
            for (int shift{PatternLength(operand) - 1}; shift >= 0; --shift) {
                if (AddressBit(address, next_address_bit++) != ((operand >> shift) & 1)) return default_as;
            }
            break;
        case AsmapInstruction::DEFAULT: default_as = operand; break;
        case AsmapInstruction::INVALID: assert(false);
        }
    }
}

bool SanityCheckAsmap(std::span<const std::byte> map, int bits)
{
    return MapChecker{map, bits}.Check();
}

bool CheckStandardAsmap(std::span<const std::byte> map)
{
    if (SanityCheckAsmap(map, STANDARD_ADDRESS_BITS)) return true;
    LogWarning("Sanity check of asmap data failed\n");
    return false;
}

std::vector<std::byte> DecodeAsmap(const fs::path& path)
{
    // A directory opens for reading too, and then claims an absurd size.
    std::error_code ignored;
    // A directory becomes a null file and so takes the same failure path as one that cannot be
    // opened.
    AutoFile file{fs::is_directory(path, ignored) ? nullptr : OpenFile(path, "rb")};
    if (file.IsNull()) {
        LogWarning("Failed to open asmap file from disk");
        return {};
    }
    const std::string quoted_path{QuotePath(PathToUtf8String(path))};
    const int64_t size{file.size()};
    LogInfo("Opened asmap file %s (%d bytes) from disk", quoted_path, size);

    std::vector<std::byte> map(size);
    file.read(map);
    if (!CheckStandardAsmap(map)) {
        LogWarning("Sanity check of asmap file %s failed", quoted_path);
        return {};
    }
    return map;
}

uint256 AsmapVersionHash(std::span<const std::byte> map)
{
    uint256 hash;
    // An empty map keeps the default-constructed value instead of the SHA-256 of no bytes.
    if (!map.empty())
        CSHA256{}.Write(reinterpret_cast<const unsigned char*>(map.data()), map.size()).Finalize(hash.data());
    return hash;
}
