#pragma once

#include "platform/cpu.h"

#include <cstdint>
#include <optional>
#include <span>

namespace platform {

/// Fills `bytes` from the kernel's cryptographic generator, waiting for it to be seeded if need be.
[[nodiscard]] bool ReadSystemEntropy(std::span<unsigned char> bytes);

/// The processor's cycle counter.
uint64_t ReadTimestampCounter();

/// Which of the processor's random-number instructions exist.
struct HardwareGenerators {
    bool rdrand;
    bool rdseed;
};
/// `cpuid` answers for the processor; a test passes its own.
HardwareGenerators DetectHardwareGenerators(CpuidRegisters (*cpuid)(uint32_t leaf, uint32_t subleaf) = Cpuid);

/// One attempt at RDRAND, which must exist.
std::optional<uint64_t> TryRdRand();

/// A value of RDSEED, which must exist. Spins until the processor has one.
uint64_t WaitForRdSeed();

} // namespace platform
