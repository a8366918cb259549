#pragma once

#include <cstddef>
#include <functional>

/// How many threads a daemon verifies scripts on by default, the validating one included.
int VerifyingThreads();

/// Calls `work` for every index below `count`, on that many threads, of which the caller's is one.
void ForEachInParallel(size_t count, const std::function<void(size_t)>& work);
