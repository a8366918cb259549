#include "crypto/sha256_backends.h"
#include "crypto/sha256_vectors.h"

// The rounds run in general-purpose registers while the vector unit prepares the schedule, four words at a time.

namespace sha256 {
namespace {

/// The four schedule words that follow the sixteen given ones.
[[gnu::always_inline]] inline Vector4 NextWords(Vector4 w0, Vector4 w4, Vector4 w8, Vector4 w12)
{
    constexpr Vector4 ZERO{};
    Vector4 next{w0 + SmallSigma0(ShiftByOneWord(w0, w4)) + ShiftByOneWord(w8, w12)};
    // The upper two words depend on the lower two, so the last term is added in halves.
    next += __builtin_shufflevector(SmallSigma1(w12), ZERO, 2, 3, 4, 5);
    next += __builtin_shufflevector(ZERO, SmallSigma1(next), 2, 3, 4, 5);
    return next;
}

} // namespace

void SHA256TransformSSE4(uint32_t* state, const unsigned char* blocks, size_t count)
{
    State<uint32_t> words;
    std::memcpy(words.data(), state, sizeof(words));
    for (; count > 0; --count, blocks += 64) {
        auto window{LoadBlock(blocks)};
        State<uint32_t> variables{words};
#pragma GCC unroll 16
        for (size_t group = 0; group < 16; ++group) {
            const auto [w0, w4, w8, w12] = window;
            const Vector4 addends{w0 + LoadVector(&ROUND_CONSTANTS[4 * group])};
            window = {w4, w8, w12, group < 12 ? NextWords(w0, w4, w8, w12) : Vector4{}};
#pragma GCC unroll 4
            for (size_t i = 0; i < 4; ++i)
                Round<uint32_t>(variables, addends[i]);
        }
        FeedForward(words, variables);
    }
    std::memcpy(state, words.data(), sizeof(words));
}

} // namespace sha256
