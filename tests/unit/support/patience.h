#pragma once

#include <chrono>
#include <thread>

/// How long a test waits for something that should happen at once, before it gives up. The thread sanitizer slows
/// every memory access, so its build waits longer.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds TEST_PATIENCE{120};
#else
inline constexpr std::chrono::seconds TEST_PATIENCE{20};
#endif
/// `TEST_PATIENCE` in the milliseconds that the waits of Qt Test count in.
inline constexpr int TEST_PATIENCE_MS{static_cast<int>(std::chrono::milliseconds{TEST_PATIENCE}.count())};

/// Polls `condition` until it holds, for as long as `TEST_PATIENCE`; gives its last value.
template <typename Condition>
bool Eventually(Condition condition)
{
    const auto deadline{std::chrono::steady_clock::now() + TEST_PATIENCE};
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return true;
}
