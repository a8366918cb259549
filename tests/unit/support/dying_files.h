#ifndef QUORVANE_UNIT_SUPPORT_DYING_FILES_H
#define QUORVANE_UNIT_SUPPORT_DYING_FILES_H

/// A file system under SQLite on which the process dies, as a kill would end it, when it comes to write once more
/// than it is allowed: what it wrote before is on the disk, nothing after. It serves the databases that open while
/// it is SQLite's default, which it stays until the library shuts down.
namespace dying {

/// The writes still allowed, to any file that SQLite opens; the next one after them kills the process.
extern int g_writes_left;

/// Makes the file system SQLite's default, allowing `writes` writes; the library must be running.
void Install(int writes);

} // namespace dying

#endif // QUORVANE_UNIT_SUPPORT_DYING_FILES_H
