#pragma once

#include "util/fs.h"

namespace wallet {

/// The environment variable that names a directory in which the tests number the wallet's writes and choose one to
/// stop the process at. Unset, as it always is outside the tests, nothing of this file does anything.
inline constexpr char WRITE_STOPS_VARIABLE[]{"QUORVANE_TEST_WALLET_WRITES"};

/// The status with which the process ends when it reaches the chosen write.
inline constexpr int WRITE_STOP_STATUS{75};

/// When the variable is set, makes SQLite's default file system one that counts every change that reaches a database
/// file or its journal: each write, truncation and sync of either, and each file the library deletes. Each is
/// numbered from 1 in the order the process makes them, one at a time, together with the changes that
/// `CountFileChange` numbers, and logged as a line of the file `writes` in that directory ("<number> <kind> <path>
/// <offset> <length>", the kind being write, truncate, sync or delete) before it is made. When the
/// number is the one that the file `stop` in that directory holds, the process ends at once with
/// `WRITE_STOP_STATUS`, as a power cut or a kill would end it: the change is not made, nor any that another thread
/// would make after it, and nothing is flushed or closed. `stop` is read again before each change, so that a test
/// may choose the point while the process runs. Must be called after each initialisation of the library, which
/// makes its own file system the default again; calls after the first only do that.
void UseWriteStopsIfAsked();

/// Numbers a change that the wallet makes to its files outside SQLite, in the same count and log as SQLite's own, with
/// `kind` naming it ("remove", "copy", "rename", "link", "mkdir", "create", "write" or "sync") and offset and length 0;
/// ends the process there, before the change, when it is the chosen one. Does nothing when the variable is unset.
/// Called only by the file operations of `wallet/db/file_changes.h`.
void CountFileChange(const char* kind, const fs::path& path);

} // namespace wallet
