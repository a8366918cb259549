#pragma once

#include <ios>
#include <string>

/// Collects what the process logs from now on, without timestamps. The first capture starts the global logger.
class LogCapture
{
public:
    LogCapture();

    std::string Text() const;

private:
    std::streampos m_start;
};
