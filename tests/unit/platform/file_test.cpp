/*
 * Tries the platform's file functions on real FIFOs, links, directories and locks. Each test makes
 * its own temporary directory and builds up its state in order, so later checks often rest on
 * files that earlier lines left behind. Most refusals are checked by their cause as well, through
 * errno, the reported type or the lock result, because a bare failure could come from something as
 * simple as a wrong path. An open that waited would hang the test instead of failing it.
 */
#include "platform/file.h"

#include "platform/file_lock.h"
#include "unit/support/temp_directory.h"
#include "util/fs_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

using platform::FileType;
using platform::Links;

/// The whole of a file, read back.
std::string Contents(const fs::path& path)
{
    const auto [read, text]{ReadBinaryFileContents(path)};
    EXPECT_TRUE(read);
    return text;
}

struct NotAFile {
    const char* name;
    FileType type;
    Links links;
};

/// Every kind of thing that is no regular file, made in `directory` under `name`. A FIFO that nobody writes to would
/// hold up an open for reading, and one that nobody reads an open for writing, for as long as the test runs.
void Make(const TempDirectory& directory, const NotAFile& thing)
{
    const fs::path path{directory / thing.name};
    switch (thing.type) {
    // ASSERT_EQ returns from the function it stands in, which therefore has to be void; the
    // calling test goes on.
    case FileType::FIFO: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case FileType::DIRECTORY: fs::create_directory(path); break;
    // The link leads to a regular file, so an open that followed it by mistake would succeed, and
    // with "wb" would empty that file.
    case FileType::SYMLINK: fs::create_symlink(directory / "regular", path); break;
    default: FAIL();
    }
}

TEST(OpenRegularStream, NothingButARegularFileIsOpenedAndNoOpenWaits)
{
    const TempDirectory directory;
    ASSERT_TRUE(WriteBinaryFileContents(directory / "regular", "kept"));
    // The FIFO is listed under both ways of treating links, as it must be refused in either. The
    // link is listed only under KEEP, since FOLLOW would reach a regular file.
    const NotAFile things[]{
        {"fifo", FileType::FIFO, Links::FOLLOW},
        {"fifo", FileType::FIFO, Links::KEEP},
        {"directory", FileType::DIRECTORY, Links::FOLLOW},
        {"link", FileType::SYMLINK, Links::KEEP},
    };
    for (const NotAFile& thing : things) {
        // symlink_status looks at the name itself and not through a link. The second FIFO row
        // finds the file of the first and uses it again.
        if (!fs::exists(fs::symlink_status(directory / thing.name))) Make(directory, thing);
        for (const char* mode : {"rb", "r+b", "wb", "ab", "wbx"}) {
            SCOPED_TRACE(std::string{thing.name} + " " + mode);
            // Starts as the one type that must not come back, so a call that leaves it untouched
            // fails the check below.
            FileType found{FileType::REGULAR};
            errno = 0;
            FILE* const file{platform::OpenRegularStream((directory / thing.name).c_str(), mode, thing.links, found)};
            if (file != nullptr) std::fclose(file);
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(found, thing.type);
        }
    }
    // Nothing was written through the link, and the FIFO is still one.
    EXPECT_EQ(Contents(directory / "regular"), "kept");
    EXPECT_TRUE(fs::is_fifo(directory / "fifo"));
}

// The file goes from missing to made, appended to, read through the link and emptied; the steps
// depend on this order.
TEST(OpenRegularStream, ARegularFileOpensAsFopenWouldOpenIt)
{
    const TempDirectory directory;
    const fs::path path{directory / "file"};
    fs::create_symlink(path, directory / "link");
    FileType found{FileType::OTHER};
    FILE* missing{platform::OpenRegularStream(path.c_str(), "rb", Links::KEEP, found)};
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(found, FileType::MISSING);

    FILE* made{platform::OpenRegularStream(path.c_str(), "wb", Links::KEEP, found)};
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(found, FileType::REGULAR);
    EXPECT_EQ(std::fputs("first", made), 1);
    EXPECT_EQ(std::fclose(made), 0);

    FILE* appended{platform::OpenRegularStream(path.c_str(), "ab", Links::KEEP, found)};
    ASSERT_NE(appended, nullptr);
    EXPECT_GE(std::fputs(" and second", appended), 0);
    EXPECT_EQ(std::fclose(appended), 0);
    EXPECT_EQ(Contents(path), "first and second");

    // Reading leaves the file as it is; writing empties it first, and a link is followed only when asked.
    FILE* read{platform::OpenRegularStream((directory / "link").c_str(), "rb", Links::FOLLOW, found)};
    ASSERT_NE(read, nullptr);
    char first{0};
    EXPECT_EQ(std::fread(&first, 1, 1, read), 1U);
    EXPECT_EQ(first, 'f');
    EXPECT_EQ(std::fclose(read), 0);
    FILE* emptied{platform::OpenRegularStream(path.c_str(), "wb", Links::KEEP, found)};
    ASSERT_NE(emptied, nullptr);
    EXPECT_EQ(std::fclose(emptied), 0);
    EXPECT_EQ(Contents(path), "");
}

TEST(TypeOfFile, TellsALinkFromWhatItLeadsTo)
{
    const TempDirectory directory;
    ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
    fs::create_symlink(directory / "fifo", directory / "link");
    // The link leads to a FIFO, so KEEP and FOLLOW must give two different types for one path.
    EXPECT_EQ(platform::TypeOfFile((directory / "link").c_str(), Links::KEEP), FileType::SYMLINK);
    EXPECT_EQ(platform::TypeOfFile((directory / "link").c_str(), Links::FOLLOW), FileType::FIFO);
    EXPECT_EQ(platform::TypeOfFile((directory / "none").c_str(), Links::FOLLOW), FileType::MISSING);
    EXPECT_EQ(platform::TypeOfFile(directory.Path().c_str(), Links::KEEP), FileType::DIRECTORY);
    EXPECT_EQ(platform::TypeOfFile("/dev/null", Links::KEEP), FileType::CHARACTER_DEVICE);
}

TEST(CreateAndLockFile, RefusesAFifoAtOnceAndLocksARegularFile)
{
    const TempDirectory directory;
    ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
    fs::create_symlink(directory / "fifo", directory / "link");
    for (const char* name : {"fifo", "link"}) {
        // Cleared so that an EINVAL left from the round before cannot satisfy the check. The link
        // is refused with the same error as the FIFO it leads to.
        errno = 0;
        EXPECT_FALSE(platform::CreateAndLockFile((directory / name).c_str()).IsOpen());
        EXPECT_EQ(errno, EINVAL);
    }
    // This descriptor holds the lock and must live until the second attempt. That attempt is
    // refused within the same process, so the lock goes with the open file and not with the
    // process.
    const platform::Descriptor held{platform::CreateAndLockFile((directory / "made").c_str())};
    EXPECT_TRUE(held.IsOpen());
    EXPECT_TRUE(fs::is_regular_file(directory / "made"));
    EXPECT_FALSE(platform::CreateAndLockFile((directory / "made").c_str()).IsOpen());
    EXPECT_EQ(errno, EWOULDBLOCK);
}

TEST(TryLockForReading, TriesAReadOnlyFileAndTellsAHeldLockFromAFileThatCannotBeOpened)
{
    const TempDirectory directory;
    const fs::path held{directory / "held"};
    const fs::path read_only{directory / "read-only"};
    const fs::path linked{directory / "linked"};
    const platform::Descriptor holder{platform::CreateLockedFile(held.c_str())};
    ASSERT_TRUE(holder.IsOpen());
    ASSERT_TRUE(WriteBinaryFileContents(read_only, "bytes"));
    // Mode 0444 grants no writing, so a lock that needed a descriptor for writing would fail for
    // an ordinary user.
    ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
    fs::create_symlink(read_only, linked);

    struct Case {
        const fs::path& path;
        platform::LockTry expected;
    };
    // The link leads to a file whose lock can be taken, yet the result is UNOPENED: a link is not
    // followed here.
    for (const auto& [path, expected] :
         {Case{held, platform::LockTry::HELD}, Case{read_only, platform::LockTry::TAKEN},
          Case{linked, platform::LockTry::UNOPENED}, Case{directory / "missing", platform::LockTry::UNOPENED}}) {
        // Declared inside the loop so that the lock on the read-only file is let go before it is
        // taken again below.
        platform::Descriptor lock;
        EXPECT_EQ(platform::TryLockForReading(path.c_str(), lock), expected) << path;
        EXPECT_EQ(lock.IsOpen(), expected == platform::LockTry::TAKEN) << path;
    }
    // A lock taken through a descriptor for reading holds as any other.
    platform::Descriptor first;
    ASSERT_EQ(platform::TryLockForReading(read_only.c_str(), first), platform::LockTry::TAKEN);
    platform::Descriptor second;
    EXPECT_EQ(platform::TryLockForReading(read_only.c_str(), second), platform::LockTry::HELD);
}

TEST(StampFile, TellsALinkAndANewFileAtTheSameNameFromTheFileStampedAndSeesAWrite)
{
    const TempDirectory directory;
    const fs::path file{directory / "file"};
    ASSERT_TRUE(WriteBinaryFileContents(file, "first"));
    const auto first{platform::StampFile(file.c_str())};
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, FileType::REGULAR);
    EXPECT_EQ(first->size, 5U);
    EXPECT_EQ(first->identity, platform::IdentifyFile(file.c_str()));

    fs::create_symlink(file, directory / "link");
    // A link is stamped as itself, and a missing name gives an empty result.
    EXPECT_EQ(platform::StampFile((directory / "link").c_str())->type, FileType::SYMLINK);
    EXPECT_FALSE(platform::StampFile((directory / "missing").c_str()));

    // The skip stands after the checks that need no time of making, so those run on every file
    // system.
    if (first->born == 0) GTEST_SKIP() << "this file system keeps no time of making";
    // Made again at the name, the file may take the number of the one removed, but not its time of making.
    fs::remove(file);
    ASSERT_TRUE(WriteBinaryFileContents(file, "first"));
    const auto again{platform::StampFile(file.c_str())};
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->identity != first->identity || again->born != first->born);
}

} // namespace
