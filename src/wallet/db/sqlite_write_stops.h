#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace wallet {

/// The environment variable that names a directory in which the tests number the wallet's writes and choose one to
/// stop the process at. Unset, as it always is outside the tests, nothing of this file does anything.
inline constexpr char WRITE_STOPS_VARIABLE[]{"QUORVANE_TEST_WALLET_WRITES"};

/// When the variable is set, makes SQLite's default file system one that counts every change that reaches a database
/// file or its journal: each write, truncation and sync of either, and each file the library deletes. Each is
/// numbered from 1 in the order the process makes them, one at a time, together with the changes that
/// `CountedFileChange` numbers, and logged as a line of the file `writes` in that directory ("<number> <kind> <path>
/// <offset> <length>", the kind being write, truncate, sync or delete) before it is made. When the
/// number is the one that the file `stop` in that directory holds, the process ends at once with
/// `util::WRITE_STOP_STATUS`, as a power cut or a kill would end it: the change is not made, nor any that another
/// thread would make after it, and nothing is flushed or closed. When it is the one that the file `fail` there holds,
/// the change is not made and SQLite finds the input-output error of its kind, as on a failing disk; the process goes
/// on. `stop` and `fail` are read again before each change, so that a test may choose the point while the process
/// runs. A test may also hold the changes to some files for as long as it
/// likes, whatever the speed of the machine: while the first line of the file `hold` in that directory begins the
/// path of a change, the change waits before it is numbered, keeping back no change to any other file, and as it
/// begins to wait it writes "<kind> <path>" to the file `held` there; it goes on once `hold` is gone or names another
/// path; a first line of digits alone holds the change of that number, as `util::WriteStops` says. Must be called
/// after each initialisation of the library, which makes its own file system the default again;
/// calls after the first only do that.
void UseWriteStopsIfAsked();

/// Numbers `change`, a change that the wallet makes to its files outside SQLite, in the same count and log as those
/// that SQLite makes, and then makes it; without the variable it only makes it. `kind` names it in the log as those
/// are named ("create", "write", "sync", "copy", "rename", "remove", "mkdir"), `path` the file or directory that it
/// changes, `offset` and `length` the bytes, 0 when it changes a whole file. As with SQLite's, the process ends instead
/// when its number is the chosen one, and no change numbered later is made before it; when its number is the one to
/// fail, `failed` runs in place of `change`, leaving the caller the result that the failure of the file system would
/// give it. The file operations of `wallet/db/file_changes.h` call it; other callers use those where they can.
void CountedFileChange(const char* kind, const std::string& path, int64_t offset, int64_t length,
                       const std::function<void()>& change, const std::function<void()>& failed);

/// For the unit tests, which fail the wallet's changes without a directory of stops: asked before each change that
/// `CountedFileChange` numbers, with its kind and path, and a true answer fails the change as a stop's `fail` would.
/// An empty function ends this. Set it only while no other thread changes a wallet's files.
using FileChangeHookForTests = std::function<bool(const char* kind, const std::string& path)>;
void SetFileChangeHookForTests(FileChangeHookForTests hook);

} // namespace wallet
