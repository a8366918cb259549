#pragma once

#include "util/fs.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wallet {

/// A wallet file that this program writes counts its commits in its first page, in the number that SQLite keeps there
/// of the changes of the schema (which SQLite moves on by one itself when it changes the schema or compacts the file).
/// Every transaction that changes a record moves the count on by one as it commits, and the library writes none of a
/// transaction's pages before its commit, the first page first; so the copy of the first page that its journal saves
/// names the file and the moment at which the transaction began, and a file that does not hold the count that the
/// transaction gave it holds nothing else of it either. The count starts at a point
/// drawn at random when the file is made, restored from a backup, or first opened by this program, which tells the
/// file from its copies and from other wallets' files. Every such count lies in [`COUNTED_COMMITS_FROM`, 2^31); the
/// number in a file that an earlier version wrote only counts the changes of its schema, which never come near it.
inline constexpr uint32_t COUNTED_COMMITS_FROM{uint32_t{1} << 30};
/// Starting points lie below this, which leaves a count room for half a billion commits.
inline constexpr uint32_t COUNTED_COMMITS_START_BELOW{COUNTED_COMMITS_FROM + (uint32_t{1} << 29)};

/// Whether `number`, the first page's count of schema changes, counts the file's commits.
constexpr bool CountsCommits(uint32_t number)
{
    return number >= COUNTED_COMMITS_FROM && number < uint32_t{1} << 31;
}

/// The count that the commit after one that left the file at `count` gives it: the next number, and after the top of
/// the range its bottom again, since SQLite keeps the number as a signed 32-bit one and would take the one past the
/// top for 0, which counts nothing.
constexpr uint32_t NextCommitCount(uint32_t count)
{
    return count + 1 < uint32_t{1} << 31 ? count + 1 : COUNTED_COMMITS_FROM;
}

/// The view that carries a wallet file's stamp in its text: random bytes, drawn anew each time the file's count of
/// commits starts from a point of its own. Two files restored from one backup bear different stamps whatever their
/// counts, and the view lies in the first page, which the journal of every commit saves with the count.
inline constexpr std::string_view FILE_STAMP_VIEW{"wallet_file_stamp"};
/// The number of random bytes of a stamp.
inline constexpr size_t FILE_STAMP_SIZE{16};

/// Makes sure that a rollback journal beside the wallet file `file` (a path as SQLite is given it), which SQLite would
/// play into the file when it next opens it, is the file's own: the one that a write on this file, stopped part-way,
/// left. The journal is rolled back first into a copy of the file kept in memory. Where the journal's copy of the first
/// page holds a stamp, it must be this file's stamp; where it holds none and the file bears one, the journal is that of
/// the commit that stamped the file, which changes nothing but the first page's counts and the stamp. Where the copy
/// holds a count of commits, it decides next: it must be that of this file, at the count that the file holds or one
/// before it. Where it cannot, as for the journals of earlier versions, which move no count, the journal is the file's
/// own when it leaves a sound wallet file holding the records of the file as it stands; a file that is itself torn, as
/// a write stopped part-way leaves it, needs only the sound result. A journal cut short, or whose copies of pages or
/// their count are damaged, is refused as damaged, so that nobody plays it in part or removes it. A file beside which
/// no journal waits to be played is not read.
/// The caller holds the file for exclusive use, so that nobody writes either file meanwhile. Writes neither file.
/// Returns whether a journal waits to be played, which the library will do as it opens the file.
/// Throws `std::runtime_error` naming the journal when it is not the file's own, when it is damaged, or when it cannot
/// be checked.
bool CheckJournalBeside(const std::string& file);

/// Whether `journal` is one that SQLite would play into a file beside it that is not empty: a journal that is not
/// empty and whose header no finished transaction has cleared. One that is there and cannot be read counts as one.
bool JournalWaitsToBePlayed(const fs::path& journal);

} // namespace wallet
