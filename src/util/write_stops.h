#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace util {

/// The status with which the process ends when it reaches the chosen change.
inline constexpr int WRITE_STOP_STATUS{75};

/// The environment variable that names a directory in which the crash tests number the node's changes to its own
/// files (its key-value databases, block and undo files, the snapshot's base block file and the settings) and choose
/// one to stop the process at. Unset, as it always is outside the tests, it changes nothing.
inline constexpr char NODE_WRITE_STOPS_VARIABLE[]{"QUORVANE_TEST_NODE_WRITES"};

/// A counter of changes to files for the crash tests. It numbers changes one at a time, in the order the process makes
/// them, and logs each as a line of the file `writes` in its directory ("<number> <kind> <path> <offset> <length>")
/// before it is made. When the number is the one that the file `stop` there holds, the process ends at once with
/// `WRITE_STOP_STATUS`, as a power cut or a kill would end it: the change is not made, nor any that another thread
/// would make after it, and nothing is flushed or closed. When it is one of those that the file `fail` there holds,
/// one a line, the change fails instead, as a full or failing disk would fail it: it is not made, its caller finds the
/// failure that the file system would give, and the process goes on. `stop` and `fail` are read again before each
/// change, so that a test may choose the point while the process runs. A test may also hold the changes to some files
/// for as long as it likes: while the first line of the file `hold` there begins the path of a change, the change waits
/// before it is numbered, keeping back no change to any other file, and as it begins to wait it writes "<kind> <path>"
/// to the file `held` there; it goes on once `hold` is gone or names another path. A first line of digits alone holds
/// the change of that number instead, once numbered and before it is made, and every change after it with it, as the
/// order of the count requires; it tells `held` in the same way.
class WriteStops;

/// The counter whose directory the environment variable `variable` names, made at the first call with that variable
/// and kept for as long as the process lives; null when the variable is unset or empty.
WriteStops* WriteStopsAskedBy(const char* variable);

/// Numbers and logs a change, ends the process if it is the chosen one, returns `failed` without making it if it is
/// the one to fail, and otherwise makes it with `change` and returns what that returns. No change numbered later
/// reaches a file before `change` has returned.
int CountedChange(WriteStops& stops, const char* kind, const std::string& path, int64_t offset, int64_t length,
                  const std::function<int()>& change, int failed);

/// Numbers `change`, a change to the node's own files, for the crash tests when `NODE_WRITE_STOPS_VARIABLE` asks for
/// it, and then makes it; otherwise only makes it. `kind` names it in the log ("create", "write", "truncate",
/// "sync", "rename", "remove", "mkdir"), `path` the file or directory that it changes, `offset` and `length` the
/// bytes, 0 when it changes a whole file. A change that the test fails is not made at all, so the caller must set
/// beforehand the result that `change` would give had it failed (a null file, false, an error code); it then finds
/// that result, as it would after a real failure.
void CountedNodeChange(const char* kind, const std::string& path, int64_t offset, int64_t length,
                       const std::function<void()>& change);

/// Whether the node's changes are being numbered; a caller that must route its changes through another layer first,
/// as the key-value databases must, asks this once.
bool NodeWriteStopsAsked();

} // namespace util
