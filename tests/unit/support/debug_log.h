#pragma once

#include "logging/logger.h"
#include "unit/support/log_capture.h"
#include "unit/support/loopback.h"

#include <chrono>
#include <string_view>
#include <thread>

/// A `LogCapture` that also sees the debug lines of one category, and can wait for what another thread will log.
class DebugLog : public LogCapture
{
public:
    explicit DebugLog(QZLog::LogFlags category) : m_category{category} { GlobalLogger().TurnOnCategory(category); }
    ~DebugLog() { GlobalLogger().TurnOffCategory(m_category); }

    /// Whether `text` is logged in good time.
    [[nodiscard]] bool Await(std::string_view text) const
    {
        const auto deadline{std::chrono::steady_clock::now() + TEST_PATIENCE};
        while (Text().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds{2});
        }
        return true;
    }

private:
    const QZLog::LogFlags m_category;
};
