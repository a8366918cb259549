#pragma once

#include "util/fs.h"

#include <string>

namespace wallet {

/// Makes sure that a rollback journal beside the wallet file `file` (a path as SQLite is given it), which SQLite would
/// play into the file when it next opens it, is the file's own: the one that a write on this file, stopped part-way,
/// left. The journal is rolled back first into a copy of the file kept in memory, and is the file's own only when
/// that leaves a sound wallet file holding the records of the file as it stands; a file that is itself torn, as a
/// write stopped part-way leaves it, needs only the sound result. A file beside which no journal waits to be played
/// is not read.
/// The caller holds the file for exclusive use, so that nobody writes either file meanwhile. Writes neither file.
/// Throws `std::runtime_error` naming the journal when it is not the file's own, or when it cannot be checked.
void CheckJournalBeside(const std::string& file);

/// Whether `journal` is one that SQLite would play into a file beside it that is not empty: a journal that is not
/// empty and whose header no finished transaction has cleared. One that is there and cannot be read counts as one.
bool JournalWaitsToBePlayed(const fs::path& journal);

} // namespace wallet
