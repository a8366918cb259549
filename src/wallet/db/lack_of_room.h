#pragma once

#include <array>
#include <cerrno>
#include <system_error>

struct bilingual_str;

/// The one test of whether a failure was for lack of room on the disk, which every part of the wallet asks before it
/// tells the user that the disk is full.
///
/// What counts is the system refusing a write, or the close or sync after it, with one of
/// `LACK_OF_ROOM_ERRORS`: no space left on the device, or the user's disk quota used up, which the user frees room
/// for in the same way. Every other failure, an input-output error among them, is told as what it is, since freeing
/// room would not mend it.
///
/// A failure reaches its caller in one of four forms, and each has an overload here: the system's error number, a
/// `std::error_code` of the file system library, an SQLite result with the system's error number that the
/// connection kept beside it, or only words. Ask with the code or a flag that carries it wherever the failure's
/// code reaches the caller; the words are read only where nothing else does, as with a message that another layer
/// put together.
namespace wallet {

/// The system's error numbers that say the disk had no room for a write.
inline constexpr std::array LACK_OF_ROOM_ERRORS{ENOSPC, EDQUOT};

/// A failed SQLite call: its result code, primary or extended, and `sqlite3_system_errno` of its connection just after
/// it (0 where it had none).
struct SqliteFailure {
    int result;
    int system_error;
};

/// Whether the system's error number `error` is one of `LACK_OF_ROOM_ERRORS`.
bool IsLackOfRoom(int error);
/// Whether `error` is of the system's numbering (the generic or the system category) and one of them; a code of
/// another library's own numbering says nothing of the system's, whatever its value.
bool IsLackOfRoom(const std::error_code& error);
/// Whether SQLite found no room itself (`SQLITE_FULL`), or the file system refused its input or output with one of
/// them.
bool IsLackOfRoom(const SqliteFailure& failure);
/// Whether the words of `told` (its untranslated text) hold SQLite's words for a full database or the system's words
/// for one of `LACK_OF_ROOM_ERRORS`. This reads words, for a failure whose code no longer reaches the caller.
bool IsLackOfRoom(const bilingual_str& told);

} // namespace wallet
