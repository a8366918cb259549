/*
 * Feeds the caller's SHA-512 hasher with facts about the moment, the build, the processor and the
 * process. Both entry points only write into that hasher: they keep no state and do not finalize
 * it. The static one walks two ranges of CPUID leaves, where the processor's own answers decide
 * how far the walk goes, and then adds addresses, the host name, the environment and the ids.
 */
#include "util/random_environment.h"

#include "platform/cpu.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "util/client_version.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>

namespace {

using platform::CpuidRegisters;

constexpr uint32_t FIRST_STANDARD_LEAF{0};
constexpr uint32_t FIRST_EXTENDED_LEAF{0x80000000};
/// The most leaves of a range, and sub-leaves of a leaf, that are read after the first.
constexpr uint32_t CPUID_SCAN_LIMIT{0xff};

// The leaves that have sub-leaves.
constexpr uint32_t CACHES_LEAF{4};
constexpr uint32_t EXTENDED_FEATURES_LEAF{7};
constexpr uint32_t TOPOLOGY_LEAF{11};
constexpr uint32_t SAVED_STATE_LEAF{13};

void MixText(CSHA512& hasher, std::string_view text)
{
    hasher.Write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

CpuidRegisters MixCpuid(CSHA512& hasher, uint32_t leaf, uint32_t subleaf)
{
    const CpuidRegisters registers{platform::Cpuid(leaf, subleaf)};
    // The leaf numbers go in with the answer, so that equal registers from different leaves still
    // give different input.
    MixValue(hasher, leaf);
    MixValue(hasher, subleaf);
    MixValue(hasher, registers);
    return registers;
}

/// Whether another sub-leaf follows `subleaf`, which answered `last`; sub-leaf 0 answered `first`.
bool HasNextSubleaf(uint32_t leaf, uint32_t subleaf, const CpuidRegisters& first, const CpuidRegisters& last)
{
    constexpr uint32_t CACHE_TYPE{0x1f};
    constexpr uint32_t LEVEL_TYPE{0xff00};
    switch (leaf) {
    // A cache type of 0 marks the end of the list. That last answer has been hashed by then.
    case CACHES_LEAF: return (last.eax & CACHE_TYPE) != 0;
    // Here sub-leaf 0 names the highest one: if its eax is 2, sub-leaves 1 and 2 follow, and 2 < 2
    // ends the scan.
    case EXTENDED_FEATURES_LEAF: return subleaf < first.eax;
    case TOPOLOGY_LEAF: return (last.ecx & LEVEL_TYPE) != 0;
    case SAVED_STATE_LEAF: return (last.eax | last.ebx | last.ecx | last.edx) != 0;
    default: return false;
    }
}

void MixCpuidLeaf(CSHA512& hasher, uint32_t leaf)
{
    const CpuidRegisters first{MixCpuid(hasher, leaf, 0)};
    CpuidRegisters last{first};
    // The limit ends the scan even if the answers never signal an end.
    for (uint32_t subleaf{0}; subleaf < CPUID_SCAN_LIMIT && HasNextSubleaf(leaf, subleaf, first, last); ++subleaf) {
        last = MixCpuid(hasher, leaf, subleaf + 1);
    }
}

/// The first leaf of a range tells which is its last.
void MixCpuidRange(CSHA512& hasher, uint32_t first_leaf)
{
    // If eax is 0x80000008 for the extended range, leaves 0x80000001 to 0x80000008 follow. An
    // answer below `first_leaf` makes the loop run zero times, and a huge one is cut to 255 more
    // leaves.
    const uint32_t last_leaf{std::min(MixCpuid(hasher, first_leaf, 0).eax, first_leaf + CPUID_SCAN_LIMIT)};
    for (uint32_t leaf{first_leaf + 1}; leaf <= last_leaf; ++leaf)
        MixCpuidLeaf(hasher, leaf);
}

void MixBuildFacts(CSHA512& hasher)
{
    MixValue(hasher, std::numeric_limits<char>::is_signed);
    for (const std::size_t size : {sizeof(void*), sizeof(long), sizeof(int)})
        MixValue(hasher, size);
    // Braces reject narrowing, but `__cplusplus` is a constant that fits into 32 bits, so it is
    // accepted.
    for (const int32_t version : {__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__, int32_t{__cplusplus}}) {
        MixValue(hasher, version);
    }
    // The size counts the terminating zero, so that is hashed too.
    MixText(hasher, {__VERSION__, sizeof(__VERSION__)});
    MixValue(hasher, CLIENT_VERSION);
}

/// Each of these lies in a region that the loader places at random.
void MixAddresses(CSHA512& hasher)
{
    MixValue(hasher, &hasher);
    MixValue(hasher, &AddStaticEnvironmentEntropy);
    MixValue(hasher, &std::malloc);
    // `errno` is local to the thread, so its address differs between threads.
    MixValue(hasher, &errno);
    MixValue(hasher, platform::Environment().data());
}

} // namespace

void AddDynamicEnvironmentEntropy(CSHA512& hasher)
{
    MixValue(hasher, std::chrono::file_clock::now());
    MixValue(hasher, std::chrono::system_clock::now());
    MixValue(hasher, std::chrono::steady_clock::now());
    MixValue(hasher, std::chrono::high_resolution_clock::now());

    constexpr std::size_t MORE_THAN_A_PAGE{4097};
    const auto heap_block{std::make_unique<std::byte[]>(MORE_THAN_A_PAGE)};
    // First the address of the pointer itself, on the stack, then that of the block on the heap.
    // The block's contents are not read.
    MixValue(hasher, &heap_block);
    MixValue(hasher, heap_block.get());
}

void AddStaticEnvironmentEntropy(CSHA512& hasher)
{
    MixBuildFacts(hasher);
    MixCpuidRange(hasher, FIRST_STANDARD_LEAF);
    MixCpuidRange(hasher, FIRST_EXTENDED_LEAF);
    MixAddresses(hasher);
    if (const auto host_name{platform::HostName()}) MixText(hasher, *host_name);
    for (const char* variable : platform::Environment())
        MixText(hasher, variable);
    MixValue(hasher, platform::ProcessId());
    MixValue(hasher, platform::ThreadId());
    MixValue(hasher, std::this_thread::get_id());
}
