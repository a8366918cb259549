#include "unit/support/log_capture.h"

#include "logging/logger.h"
#include "unit/support/temp_directory.h"
#include "util/check.h"

#include <fstream>
#include <iterator>

namespace {

/// The file loses its name at once, but lives on for the logger and this reader.
std::ifstream StartLoggingToUnnamedFile()
{
    const TempDirectory directory;
    QZLog::Logger& logger{GlobalLogger()};
    logger.m_to_console = false;
    logger.m_to_file = true;
    logger.m_show_timestamps = false;
    logger.m_file_path = directory / "debug.log";
    Assert(logger.StartLogging());
    return std::ifstream{logger.m_file_path};
}

std::ifstream& LogFile()
{
    static std::ifstream file{StartLoggingToUnnamedFile()};
    return file;
}

} // namespace

LogCapture::LogCapture() : m_start{LogFile().seekg(0, std::ios::end).tellg()} {}

std::string LogCapture::Text() const
{
    return {std::istreambuf_iterator<char>{LogFile().seekg(m_start)}, {}};
}
