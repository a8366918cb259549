/*
 * Computes SHA-256 with the x86 SHA instructions, either over a run of blocks for one state or as
 * the double hash of two 64-byte inputs at once. `Registers` keeps the working variables in the
 * order the instructions need, and `RunGroup` advances them by four rounds along with the message
 * schedule. `Pair` interleaves two such computations; the double hash compresses the input, then
 * its padding, then the padded digest from a fresh state.
 */
#include "crypto/sha256_backends.h"
#include "crypto/sha256_vectors.h"

#include <immintrin.h>

namespace sha256 {
namespace {

/// Sixteen consecutive schedule words.
using Window = std::array<Vector4, 4>;

[[gnu::always_inline]] inline __m128i Raw(Vector4 words)
{
    return reinterpret_cast<__m128i>(words);
}

[[gnu::always_inline]] inline Vector4 Words(__m128i raw)
{
    return reinterpret_cast<Vector4>(raw);
}

/// The working variables as the round instruction wants them, named from the most significant lane down.
struct Registers {
    Vector4 abef;
    Vector4 cdgh;

    [[gnu::always_inline]] static Registers Load(const uint32_t* state)
    {
        const Vector4 low{LoadVector(state)};
        const Vector4 high{LoadVector(state + 4)};
        // With a to d in `low` and e to h in `high`, indices 5, 4, 1, 0 pick f, e, b, a from the
        // lowest lane up, which reads a, b, e, f from the top.
        return {__builtin_shufflevector(low, high, 5, 4, 1, 0), __builtin_shufflevector(low, high, 7, 6, 3, 2)};
    }

    /// State words 0 to 3, and 4 to 7.
    [[gnu::always_inline]] Vector4 Low() const { return __builtin_shufflevector(abef, cdgh, 3, 2, 7, 6); }
    [[gnu::always_inline]] Vector4 High() const { return __builtin_shufflevector(abef, cdgh, 1, 0, 5, 4); }

    [[gnu::always_inline]] void FourRounds(Vector4 addends)
    {
        // Moves lanes 2 and 3 to lanes 0 and 1, the only ones that the instruction reads its
        // addends from.
        constexpr int UPPER_HALF_DOWN{0x0e};
        // Two rounds yield a new ABEF, while the old ABEF becomes the new CDGH. After this line
        // the two members have therefore swapped roles, and the next line swaps them back, so the
        // order of the two matters.
        cdgh = Words(_mm_sha256rnds2_epu32(Raw(cdgh), Raw(abef), Raw(addends)));
        abef = Words(_mm_sha256rnds2_epu32(Raw(abef), Raw(cdgh), _mm_shuffle_epi32(Raw(addends), UPPER_HALF_DOWN)));
    }

    [[gnu::always_inline]] void Add(const Registers& other)
    {
        abef += other.abef;
        cdgh += other.cdgh;
    }
};

/// Runs rounds 4 * `group` to 4 * `group` + 3, and slides the window on to the next group's words.
[[gnu::always_inline]] inline void RunGroup(Registers& registers, Window& window, size_t group)
{
    const auto [w0, w4, w8, w12] = window;
    registers.FourRounds(w0 + LoadVector(&ROUND_CONSTANTS[4 * group]));
    Vector4 next{};
    // Group 11 prepares words 60 to 63, the last of the schedule. Later groups only use up the
    // window, so zeros may slide in.
    if (group < 12) {
        // The sum must be complete before the second instruction, which derives the upper two new
        // words from the lower two.
        next = Words(_mm_sha256msg1_epu32(Raw(w0), Raw(w4))) + ShiftByOneWord(w8, w12);
        next = Words(_mm_sha256msg2_epu32(Raw(next), Raw(w12)));
    }
    window = {w4, w8, w12, next};
}

/// Two hashes whose rounds alternate, so that each runs in the latency of the other.
struct Pair {
    Registers first{Registers::Load(INITIAL_STATE.data())};
    // Copies `first`, which must therefore stay declared before it.
    Registers second{first};

    [[gnu::always_inline]] void Compress(Window first_block, Window second_block)
    {
        const Pair before{*this};
#pragma GCC unroll 16
        for (size_t group = 0; group < 16; ++group) {
            RunGroup(first, first_block, group);
            RunGroup(second, second_block, group);
        }
        Add(before);
    }

    // The padding block is the same for every 64-byte message, so its addends are constants and no
    // schedule has to run.
    [[gnu::always_inline]] void CompressPadding()
    {
        const Pair before{*this};
#pragma GCC unroll 16
        for (size_t group = 0; group < 16; ++group) {
            const Vector4 addends{LoadVector(&PADDING_ADDENDS[4 * group])};
            first.FourRounds(addends);
            second.FourRounds(addends);
        }
        Add(before);
    }

    [[gnu::always_inline]] void Add(const Pair& other)
    {
        first.Add(other.first);
        second.Add(other.second);
    }
};

[[gnu::always_inline]] inline Window PaddedDigest(const Registers& digest)
{
    // The digest lanes already hold native words, so they enter the next block without a byte
    // swap.
    return {digest.Low(), digest.High(), Vector4{PADDING_MARK, 0, 0, 0}, Vector4{0, 0, 0, DIGEST_BITS}};
}

[[gnu::always_inline]] inline void StoreDigest(unsigned char* output, const Registers& digest)
{
    StoreVector(output, SwapLaneBytes<Bytes16>(digest.Low()));
    StoreVector(output + 16, SwapLaneBytes<Bytes16>(digest.High()));
}

} // namespace

void SHA256TransformSHANI(uint32_t* state, const unsigned char* blocks, size_t count)
{
    // The state stays in instruction order across all blocks and is shuffled back once at the end;
    // a `count` of zero stores it unchanged.
    Registers registers{Registers::Load(state)};
    for (; count > 0; --count, blocks += 64) {
        const Registers before{registers};
        Window window{LoadBlock(blocks)};
#pragma GCC unroll 16
        for (size_t group = 0; group < 16; ++group)
            RunGroup(registers, window, group);
        registers.Add(before);
    }
    StoreVector(state, registers.Low());
    StoreVector(state + 4, registers.High());
}

void SHA256D64SHANIx2(unsigned char* output, const unsigned char* input)
{
    Pair inner;
    inner.Compress(LoadBlock(input), LoadBlock(input + 64));
    inner.CompressPadding();

    Pair outer;
    outer.Compress(PaddedDigest(inner.first), PaddedDigest(inner.second));
    StoreDigest(output, outer.first);
    StoreDigest(output + 32, outer.second);
}

} // namespace sha256
