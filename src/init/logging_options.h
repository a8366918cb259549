#pragma once

#include "util/result.h"

class ArgsManager;

/// The logging options and the opening of the debug log, in the order in which start-up calls them.
namespace init {

/// Registers the logging options. -logratelimit is only registered here: it needs the scheduler to be applied.
void AddLoggingArgs(ArgsManager& args);

/// Tells the logger where to write and what each line shows. The network must have been selected.
void SetLoggingOptions(const ArgsManager& args);

void LogPackageVersion();

/// Applies -debug, then -debugexclude. Stops at the first unknown category.
[[nodiscard]] util::Result<void> SetLoggingCategories(const ArgsManager& args);

/// Applies -loglevel. Stops at the first bad value.
[[nodiscard]] util::Result<void> SetLoggingLevel(const ArgsManager& args);

/// Opens the debug log and records the directories, the configuration file and the options in effect. Call it once,
/// after the configuration has been read. A failure has been reported through `InitError`.
[[nodiscard]] bool StartLogging(const ArgsManager& args);

} // namespace init
