/*
 * Opens a temporary file next to the target, which `Finish` commits, closes and renames in that
 * order, giving up at the first failure.
 */
#include "fees/estimates_write.h"

#include "util/error_text.h"

#include <cerrno>
#include <system_error>

EstimatesFileWrite::EstimatesFileWrite(const fs::path& path)
    : m_temporary{fs::path{path} += ".new", path}, m_file{OpenFile(m_temporary.path(), "wb")}
{}

std::optional<std::string> EstimatesFileWrite::Finish()
{
    if (!m_file.Commit()) return SystemErrorString(errno);
    // Closing can still report a failed write, so it comes before the rename.
    if (m_file.close() != 0) return SystemErrorString(errno);
    std::error_code error;
    if (!m_temporary.Replace(error)) return error.message();
    return std::nullopt;
}
