/*
 * Reduces error codes and SQLite results to a system error number that the integer overload looks
 * up, and searches messages for the words of the same errors.
 */
#include "wallet/db/lack_of_room.h"

#include "util/translation.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace wallet {

bool IsLackOfRoom(int error)
{
    return std::ranges::find(LACK_OF_ROOM_ERRORS, error) != LACK_OF_ROOM_ERRORS.end();
}

bool IsLackOfRoom(const std::error_code& error)
{
    return (error.category() == std::generic_category() || error.category() == std::system_category()) &&
           IsLackOfRoom(error.value());
}

bool IsLackOfRoom(const SqliteFailure& failure)
{
    // An extended code keeps its primary code in the low byte: SQLITE_IOERR_WRITE, 778, gives 10,
    // which is SQLITE_IOERR.
    const int primary{failure.result & 0xff};
    return primary == SQLITE_FULL || (primary == SQLITE_IOERR && IsLackOfRoom(failure.system_error));
}

bool IsLackOfRoom(const bilingual_str& told)
{
    const std::string& text{told.untranslated};
    const auto names{[&](const char* words) { return text.find(words) != std::string::npos; }};
    // The words may stand anywhere in the text, so a message with a path or prefix around them
    // still matches.
    return names(sqlite3_errstr(SQLITE_FULL)) ||
           std::ranges::any_of(LACK_OF_ROOM_ERRORS, [&](int error) { return names(std::strerror(error)); });
}

} // namespace wallet
