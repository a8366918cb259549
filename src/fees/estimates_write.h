#pragma once

// How the fee estimators replace their files.

#include "serialize/file_streams.h"
#include "util/fs.h"
#include "util/fs_helpers.h"

#include <optional>
#include <string>

/// One write of an estimator's file, made into a temporary file beside it and moved over it only once the temporary
/// is whole on the disk: a write that fails, or that a kill cuts off, leaves the file that was there. A write that is
/// not finished removes its temporary when this goes. The file's directory must exist.
class EstimatesFileWrite
{
public:
    explicit EstimatesFileWrite(const fs::path& path);

    /// The temporary file to write; null when it could not be created.
    [[nodiscard]] AutoFile& file() { return m_file; }

    /// Flushes the temporary to the disk, closes it and renames it over the file. Nothing when the file is in place,
    /// and otherwise what went wrong, the temporary then removed.
    [[nodiscard]] std::optional<std::string> Finish();

private:
    // Declared first, so that the file is closed before an unfinished write removes it.
    TemporaryFile m_temporary;
    AutoFile m_file;
};
