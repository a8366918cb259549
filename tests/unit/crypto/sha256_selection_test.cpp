/*
 * Checks that the SHA-256 implementations agree on their digests, and that the choice among them
 * obeys both the caller's mask and the processor. SHA256AutoDetect switches the code behind Hash
 * and SHA256D64 for the whole process, so the fixture puts the default choice back after each
 * test. The feature test leaves that state alone: it feeds DetectFeatures with registers from
 * g_processor through FAKE_QUERIES.
 */
#include "crypto/hash.h"
#include "crypto/sha256.h"
#include "crypto/sha256_backends.h"

#include <gtest/gtest.h>

#include <cpuid.h>
#include <map>
#include <random>
#include <vector>

namespace {

using namespace sha256_implementation;
using Bytes = std::vector<unsigned char>;

class Sha256Selection : public testing::Test
{
    void TearDown() override { SHA256AutoDetect(); }
};

TEST_F(Sha256Selection, EveryChoiceAgreesWithThePortableCode)
{
    std::mt19937 random;
    // Up to 17 blocks, so that the wide routines also meet remainders: 15 splits into 8 + 4 + 3,
    // and 17 into 8 + 8 + 1. With 0 blocks nothing may be written.
    for (size_t count = 0; count <= 17; ++count) {
        // The inputs start at an odd address.
        Bytes buffer(1 + 64 * count);
        for (unsigned char& byte : buffer)
            byte = random();
        const auto input{std::span{buffer}.subspan(1)};

        SHA256AutoDetect(STANDARD);
        const uint256 expected_whole{Hash(input)};
        // Starts as a copy of the input, so comparing whole buffers also catches a write past the
        // digests. With 2 blocks, bytes 1 to 64 hold digests and bytes 65 to 128 must stay as they
        // were.
        Bytes expected{buffer};
        for (size_t i = 0; i < count; ++i)
            std::ranges::copy(Hash(input.subspan(64 * i, 64)), &expected[1 + 32 * i]);

        for (const auto allowed : {STANDARD, USE_SSE4, USE_SSE4_AND_AVX2, USE_SSE4_AND_SHANI}) {
            // The call inside the trace message is what installs the implementation under test;
            // without it the loop would test the portable code four times.
            SCOPED_TRACE(SHA256AutoDetect(allowed) + ", blocks: " + std::to_string(count));
            EXPECT_EQ(Hash(input), expected_whole);

            Bytes apart{buffer};
            SHA256D64(apart.data() + 1, input.data(), count);
            EXPECT_EQ(apart, expected);

            // Output overlaps input here, so a routine working on several blocks at once must load
            // them before it stores digests over them.
            Bytes in_place{buffer};
            SHA256D64(in_place.data() + 1, in_place.data() + 1, count);
            EXPECT_EQ(in_place, expected);
        }
    }
}

TEST_F(Sha256Selection, InstallsOnlyWhatIsAllowed)
{
    // Without the SSE4 bit the other two bits select nothing, whatever the processor offers, so
    // this check can precede the skip.
    EXPECT_EQ(SHA256AutoDetect(static_cast<UseImplementation>(USE_AVX2 | USE_SHANI)), "standard");
    if (!__builtin_cpu_supports("sse4.1")) GTEST_SKIP() << "the processor lacks SSE4.1";

    const std::string sse4{"sse4(1way);sse41(4way)"};
    EXPECT_EQ(SHA256AutoDetect(USE_SSE4), sse4);
    EXPECT_EQ(SHA256AutoDetect(USE_SSE4_AND_AVX2), __builtin_cpu_supports("avx2") ? sse4 + ";avx2(8way)" : sse4);
}

/// A processor that, like real ones, answers a leaf above its highest with the registers of its highest.
struct FakeProcessor {
    std::map<uint32_t, sha256::CpuidRegisters> leaves;
    uint64_t xcr0{0};
    // Recorded because the instruction faults on a processor that doesn't report OSXSAVE.
    bool xgetbv_asked{false};
};
// At namespace scope because the lambdas below capture nothing. Its `leaves` must not be empty
// when they run.
FakeProcessor g_processor;

const sha256::ProcessorQueries FAKE_QUERIES{
    [](uint32_t leaf, uint32_t) {
        const uint32_t highest{g_processor.leaves.rbegin()->first};
        if (leaf == 0) return sha256::CpuidRegisters{.eax = highest};
        return g_processor.leaves.at(std::min(leaf, highest));
    },
    [] {
        g_processor.xgetbv_asked = true;
        return g_processor.xcr0;
    },
};

TEST(Sha256Features, AreReadOnlyFromLeavesAndRegistersThatExist)
{
    using Leaves = std::map<uint32_t, sha256::CpuidRegisters>;
    constexpr uint32_t AVX_READY{bit_SSE4_1 | bit_OSXSAVE | bit_AVX};
    constexpr uint32_t AVX2_AND_SHA{bit_AVX2 | bit_SHA};
    // Bit 2 stands for the AVX state; the second case clears it and loses AVX2 but keeps SHA.
    constexpr uint64_t AVX_STATE{0b111};
    const auto up_to_leaf_7{[](uint32_t leaf_1_ecx) {
        return Leaves{{1, {.ecx = leaf_1_ecx}}, {7, {.ebx = AVX2_AND_SHA}}};
    }};
    struct Case {
        std::string_view processor;
        Leaves leaves;
        uint64_t xcr0;
        bool sse41, avx2, sha, xgetbv_asked;
    };
    const std::vector<Case> cases{
        {"everything", up_to_leaf_7(AVX_READY), AVX_STATE, true, true, true, true},
        {"AVX state not saved", up_to_leaf_7(AVX_READY), 0b011, true, false, true, true},
        {"no OSXSAVE", up_to_leaf_7(bit_SSE4_1 | bit_AVX), AVX_STATE, true, false, true, false},
        {"no SSE4.1", up_to_leaf_7(bit_OSXSAVE | bit_AVX), AVX_STATE, false, false, false, true},
        // Leaf 1 has the bits of AVX2 and SHA in the register where leaf 7 keeps them.
        {"highest leaf 1", {{1, {.ebx = AVX2_AND_SHA, .ecx = AVX_READY}}}, AVX_STATE, true, false, false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.processor);
        // Assigning the whole struct also sets `xgetbv_asked` back to false.
        g_processor = {test.leaves, test.xcr0};
        const sha256::ProcessorFeatures features{sha256::DetectFeatures(FAKE_QUERIES)};
        EXPECT_EQ(features.sse41, test.sse41);
        EXPECT_EQ(features.avx2, test.avx2);
        EXPECT_EQ(features.sha, test.sha);
        EXPECT_EQ(g_processor.xgetbv_asked, test.xgetbv_asked);
    }
}

} // namespace
