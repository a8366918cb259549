#include "util/translation.h"
#include "wallet/db/lack_of_room.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <ios>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace wallet {
namespace {

/// One failure in one of the forms that reach the wallet's callers.
using Failure = std::variant<int, std::error_code, SqliteFailure, bilingual_str>;

std::string Describe(const Failure& failure)
{
    struct {
        std::string operator()(int error) const { return "errno " + std::to_string(error); }
        std::string operator()(const std::error_code& error) const
        {
            return std::string{error.category().name()} + " code " + std::to_string(error.value());
        }
        std::string operator()(const SqliteFailure& failure) const
        {
            return "SQLite result " + std::to_string(failure.result) + " with errno " +
                   std::to_string(failure.system_error);
        }
        std::string operator()(const bilingual_str& told) const { return "words \"" + told.untranslated + "\""; }
    } describe;
    return std::visit(describe, failure);
}

TEST(LackOfRoomTest, EachFormOfAFailureIsTakenForLackOfRoomOnlyWhenTheSystemOrTheDatabaseFoundNoRoom)
{
    const std::error_category& generic{std::generic_category()};
    const std::error_category& system{std::system_category()};
    const std::error_category& other{std::iostream_category()};
    const std::vector<std::pair<Failure, bool>> cases{
        // The system's numbers: no space, and a used-up quota, which the user frees room for alike.
        {ENOSPC, true},
        {EDQUOT, true},
        {EIO, false},
        {EACCES, false},
        {EROFS, false},
        {0, false},
        {std::error_code{ENOSPC, generic}, true},
        {std::error_code{EDQUOT, generic}, true},
        {std::error_code{EIO, generic}, false},
        {std::error_code{0, generic}, false},
        {std::error_code{ENOSPC, system}, true},
        {std::error_code{EDQUOT, system}, true},
        {std::error_code{EIO, system}, false},
        {std::error_code{0, system}, false},
        {std::make_error_code(std::errc::no_space_on_device), true},
        // Another library's numbering says nothing of the system's, whatever the value.
        {std::error_code{ENOSPC, other}, false},
        {std::error_code{EDQUOT, other}, false},
        {std::error_code{EIO, other}, false},
        {std::error_code{0, other}, false},
        // SQLite finds no room itself, or passes on the file system's refusal as an input-output error.
        {SqliteFailure{SQLITE_FULL, 0}, true},
        {SqliteFailure{SQLITE_FULL, EIO}, true},
        {SqliteFailure{SQLITE_IOERR, ENOSPC}, true},
        {SqliteFailure{SQLITE_IOERR, EDQUOT}, true},
        {SqliteFailure{SQLITE_IOERR_WRITE, ENOSPC}, true},
        {SqliteFailure{SQLITE_IOERR_FSYNC, EDQUOT}, true},
        {SqliteFailure{SQLITE_IOERR, EIO}, false},
        {SqliteFailure{SQLITE_IOERR_WRITE, EIO}, false},
        {SqliteFailure{SQLITE_IOERR, 0}, false},
        // A system number left from an earlier call beside a result of another kind is no cause of it.
        {SqliteFailure{SQLITE_CORRUPT, ENOSPC}, false},
        {SqliteFailure{SQLITE_CANTOPEN, ENOSPC}, false},
        {SqliteFailure{SQLITE_ERROR, EDQUOT}, false},
        // Words that the callers receive from an open, a copy or a backup of a database.
        {Untranslated("SQLiteDatabase: Failed to open database: database or disk is full\n"), true},
        {Untranslated("filesystem error: cannot create directories: No space left on device [/d/w]"), true},
        {Untranslated("No space left on device"), true},
        {Untranslated("/d/backup.dat.1f.partial: Disk quota exceeded"), true},
        {Untranslated("SQLiteDatabase: Failed to count the commits of the wallet file: disk I/O error\n"), false},
        {Untranslated("/d: Input/output error"), false},
        {Untranslated("the destination is empty: name the file to write it to"), false},
        {Untranslated(""), false},
        // The wallet's own sentence is what a message says, not what a failure was.
        {Untranslated("Copy failed. The disk is full: nothing was changed."), false},
        // The untranslated words are the system's and the library's, which a translation may not keep.
        {bilingual_str{"cannot copy file: No space left on device", "Kopieren: kein Platz"}, true},
        {bilingual_str{"cannot copy file", "No space left on device"}, false},
    };
    for (const auto& [failure, full] : cases) {
        EXPECT_EQ(std::visit([](const auto& form) { return IsLackOfRoom(form); }, failure), full) << Describe(failure);
    }
}

} // namespace
} // namespace wallet
