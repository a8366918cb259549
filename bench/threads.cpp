/*
 * Shares out numbered work among threads that each take the next index from one atomic counter
 * until none is left.
 */
#include "bench/threads.h"

#include "common/system.h"
#include "kernel/chainstate_manager_options.h"
#include "storage/storage_args.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

int VerifyingThreads()
{
    return std::clamp(
        VerifyingThreadsFor(DEFAULT_SCRIPT_CHECK_THREADS, GetNumCores(), DefaultPrevoutFetchThreads(GetNumCores())), 1,
        MAX_SCRIPT_CHECK_THREADS + 1);
}

void ForEachInParallel(size_t count, const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next{0};
    const auto drain{[&] {
        for (size_t index{next++}; index < count; index = next++)
            work(index);
    }};
    // The clamp above keeps this count from going below zero. Declared last, the helpers are
    // joined before `next` goes away.
    std::vector<std::jthread> helpers(VerifyingThreads() - 1);
    for (std::jthread& helper : helpers)
        helper = std::jthread{drain};
    drain();
}
