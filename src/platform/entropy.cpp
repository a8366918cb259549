/*
 * Draws random bytes from the kernel and from the processor's own generators, and reads its cycle
 * counter. `DetectHardwareGenerators` has to be consulted before `TryRdRand` or `WaitForRdSeed`,
 * as a processor without the instruction faults on it.
 */
#include "platform/entropy.h"

#include "platform/descriptor.h"

#include <immintrin.h>
#include <sys/random.h>
#include <x86intrin.h>

namespace platform {

bool ReadSystemEntropy(std::span<unsigned char> bytes)
{
    while (!bytes.empty()) {
        // The kernel may deliver fewer bytes than asked for, so the loop goes on with the rest.
        const ssize_t count{RetryIfInterrupted([&] { return getrandom(bytes.data(), bytes.size(), 0); })};
        if (count <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return true;
}

uint64_t ReadTimestampCounter()
{
    return __rdtsc();
}

HardwareGenerators DetectHardwareGenerators(CpuidRegisters (*cpuid)(uint32_t leaf, uint32_t subleaf))
{
    constexpr uint32_t FEATURES_LEAF{1};
    constexpr uint32_t EXTENDED_FEATURES_LEAF{7};
    constexpr uint32_t ECX_RDRAND{1U << 30};
    constexpr uint32_t EBX_RDSEED{1U << 18};

    // Asked for a leaf that it does not have, a processor answers with the data of another.
    const bool has_extended_features{cpuid(0, 0).eax >= EXTENDED_FEATURES_LEAF};
    return {
        .rdrand = (cpuid(FEATURES_LEAF, 0).ecx & ECX_RDRAND) != 0,
        .rdseed = has_extended_features && (cpuid(EXTENDED_FEATURES_LEAF, 0).ebx & EBX_RDSEED) != 0,
    };
}

// The attribute lets this one function use the instruction in a program built for processors
// without it.
[[gnu::target("rdrnd")]] std::optional<uint64_t> TryRdRand()
{
    unsigned long long value{0};
    // A zero means that the generator had no value ready.
    if (_rdrand64_step(&value) == 0) return std::nullopt;
    return value;
}

[[gnu::target("rdseed")]] uint64_t WaitForRdSeed()
{
    unsigned long long value{0};
    while (_rdseed64_step(&value) == 0)
        _mm_pause();
    return value;
}

} // namespace platform
