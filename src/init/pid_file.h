#pragma once

class ArgsManager;

inline constexpr const char* QUORVANE_PID_FILENAME{"quorvaned.pid"};

/// Writes the process identifier to the file of -pid, unless that is negated. A failure has been reported to the user.
[[nodiscard]] bool WritePidFile(const ArgsManager& args);

/// Removes the file only if this process wrote it: otherwise it may be that of a node which is still running.
void RemovePidFile(const ArgsManager& args);
