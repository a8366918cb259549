#pragma once

#include <cstdint>

namespace platform {

struct CpuidRegisters {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

/// Asks the processor about itself. The answer means nothing for a leaf above the highest that leaf 0 reports.
CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf = 0);

} // namespace platform
