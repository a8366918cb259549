/*
 * Passes both leaf and subleaf to the instruction, as some leaves have several subleaves.
 */
#include "platform/cpu.h"

#include <cpuid.h>

namespace platform {

CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf)
{
    CpuidRegisters registers{};
    __cpuid_count(leaf, subleaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return registers;
}

} // namespace platform
