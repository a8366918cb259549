/*
 * Runs the file helpers against the real file system, mostly on names inside a TempDirectory:
 * directory locks, reads and writes, preallocation, temporary files, disk space, the descriptor
 * limit and path texts. Excluding another process from a lock can only be shown with a real one,
 * which OtherProcess forks and later kills. Some tests use a path with a NUL inside, where a
 * helper that passed it on as a C string would touch a different file.
 */
#include "util/fs_helpers.h"

#include "unit/support/log_capture.h"
#include "unit/support/temp_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <system_error>

namespace {

using util::LockDirectory;
using util::LockResult;

/// A second process that tries to lock a directory and then stays until it is killed.
class OtherProcess
{
public:
    // Returns once the child has reported through the pipe, because the read blocks until then, so
    // result is settled before a test looks at it.
    explicit OtherProcess(const fs::path& directory)
    {
        int channel[2];
        EXPECT_EQ(pipe(channel), 0);
        m_id = fork();
        if (m_id == 0) {
            // The fork copies the parent's record of held locks. Since a process may lock the same
            // directory twice, the child could otherwise report success for a lock that the parent
            // holds.
            ReleaseAllDirectoryLocks();
            result = LockDirectory(directory, ".lock");
            // After reporting, the child sleeps with its lock held until the destructor kills it.
            // If it does get past this line, _exit ends it without running the parent's exit
            // handlers or the remaining tests.
            if (write(channel[1], &result, sizeof(result)) > 0) pause();
            _exit(1);
        }
        // With the parent's write end closed, the read returns 0 if the child dies early, instead
        // of waiting forever.
        close(channel[1]);
        EXPECT_GT(read(channel[0], &result, sizeof(result)), 0);
        close(channel[0]);
    }
    ~OtherProcess()
    {
        // A failed fork leaves -1 here, and kill would take that as every process it may signal.
        if (m_id <= 0) return;
        kill(m_id, SIGKILL);
        // Reaping the child makes sure that it has ended, and its lock with it, before the next
        // attempt to lock.
        waitpid(m_id, nullptr, 0);
    }

    // The tests expect Success or LockFailed from the child, so a child that reports nothing
    // cannot pass for either.
    LockResult result{LockResult::WriteFailed};

private:
    pid_t m_id;
};

TEST(DirectoryLock, ExcludesASecondProcessUntilTheFirstIsKilled)
{
    const TempDirectory directory;
    const LogCapture log;
    {
        const OtherProcess holder{directory.Path()};
        ASSERT_EQ(holder.result, LockResult::Success);
        EXPECT_EQ(LockDirectory(directory.Path(), ".lock"), LockResult::LockFailed);
        EXPECT_THAT(log.Text(),
                    testing::HasSubstr("Error while attempting to lock directory " + directory.Path().string()));
    }
    // The holder was killed without releasing anything, yet the lock is free again; the second
    // call shows that a process may repeat its own lock.
    EXPECT_EQ(LockDirectory(directory.Path(), ".lock"), LockResult::Success);
    EXPECT_EQ(LockDirectory(directory.Path(), ".lock"), LockResult::Success);
    EXPECT_EQ(OtherProcess{directory.Path()}.result, LockResult::LockFailed);

    ReleaseDirectoryLock(directory.Path(), ".lock");
    // A probe must not keep the lock, which the other process proves by taking it next.
    EXPECT_EQ(LockDirectory(directory.Path(), ".lock", /*probe_only=*/true), LockResult::Success);
    EXPECT_EQ(OtherProcess{directory.Path()}.result, LockResult::Success);
    EXPECT_EQ(LockDirectory(directory / "missing", ".lock"), LockResult::WriteFailed);
}

TEST(Files, PreallocationOnlyGrowsAndTruncationShrinks)
{
    const TempDirectory directory;
    const fs::path path{directory / "data"};
    ASSERT_TRUE(WriteBinaryFileContents(path, "hello, world"));
    FILE* const file{OpenFile(path, "rb+")};
    ASSERT_NE(file, nullptr);
    // Close-on-exec keeps the descriptor from leaking into programs that this process starts.
    EXPECT_TRUE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC);

    // Bytes 2 to 4 lie within the existing twelve, so neither the size nor the contents may
    // change.
    PreallocateFileRange(file, 2, 3);
    EXPECT_EQ(ReadBinaryFileContents(path).second, "hello, world");
    // The range ends at 10 + 10,000 = 10,010, which is 9,998 zero bytes beyond the twelve of text.
    PreallocateFileRange(file, 10, 10'000);
    EXPECT_EQ(ReadBinaryFileContents(path).second, "hello, world" + std::string(9998, '\0'));
    EXPECT_TRUE(TruncateOpenFile(file, 5));
    EXPECT_TRUE(FileCommit(file));
    EXPECT_EQ(ReadBinaryFileContents(path).second, "hello");
    std::fclose(file);
}

TEST(Files, ReadsStopAtTheMaximumAndFailuresAreReported)
{
    const TempDirectory directory;
    const fs::path path{directory / "data"};
    ASSERT_TRUE(WriteBinaryFileContents(path, "hello, world"));
    // Stopping at the limit counts as success, so a caller cannot tell from the flag that the file
    // goes on.
    EXPECT_EQ(ReadBinaryFileContents(path, 5), std::pair(true, std::string{"hello"}));
    EXPECT_EQ(FileSizeUpTo(path, 5), 5);
    EXPECT_EQ(FileSizeUpTo(path, 100), 12);

    EXPECT_FALSE(ReadBinaryFileContents(directory / "missing").first);
    EXPECT_FALSE(ReadBinaryFileContents(directory.Path()).first);
    // This device opens normally but refuses data as a full disk would, so the error appears only
    // once bytes are really written out.
    EXPECT_FALSE(WriteBinaryFileContents("/dev/full", "x"));
    EXPECT_FALSE(ReplaceFileByRename(directory / "missing", path));

    // The system would read the name only up to the NUL, and so reach the file above.
    const fs::path cut{path.native() + std::string{'\0'} + "other"};
    EXPECT_FALSE(ReadBinaryFileContents(cut).first);
    EXPECT_FALSE(WriteBinaryFileContents(cut, "overwritten"));
    // Cleared so that the EINVAL checked below must come from this call and not from an earlier
    // one.
    errno = 0;
    EXPECT_EQ(OpenFile(cut, "rb"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ReadBinaryFileContents(path), std::pair(true, std::string{"hello, world"}));
}

TEST(TemporaryFiles, ReplaceTheirDestinationOrLeaveNothingOfTheirOwn)
{
    const TempDirectory directory;
    const fs::path destination{directory / "file"};
    const fs::path temporary{directory / "file.tmp"};
    ASSERT_TRUE(WriteBinaryFileContents(destination, "old"));
    const auto Written{[&] { return WriteBinaryFileContents(temporary, "new"); }};
    const auto Link{[&] { fs::create_symlink(destination, temporary); }};
    const auto Directory{[&] { fs::create_directory(temporary); }};
    const auto Pipe{[&] { ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0); }};
    // What stands at the temporary's path when the write gives up, and whether it is still there afterwards.
    const struct {
        const char* what;
        std::function<void()> make;
        bool stays;
    } cases[]{
        {"the write's own file", [&] { ASSERT_TRUE(Written()); }, false},
        {"nothing", [] {}, false},
        {"a link", Link, true},
        {"a directory", Directory, true},
        {"a pipe", Pipe, true},
    };
    for (const auto& left : cases) {
        SCOPED_TRACE(left.what);
        {
            // Replace is not called in this block, so what happens to the temporary is up to the
            // destructor.
            TemporaryFile file{temporary, destination};
            left.make();
        }
        // symlink_status looks at the link itself and not at the file it points to.
        EXPECT_EQ(fs::exists(fs::symlink_status(temporary)), left.stays);
        EXPECT_EQ(ReadBinaryFileContents(destination).second, "old");
        // Clears the path for the next case; removing a name that is already gone is no error.
        fs::remove(temporary);
    }

    // A rename that fails leaves the temporary no more than a write that fails.
    {
        // A file cannot be renamed over a directory, which gives Replace a failure to report.
        const fs::path occupied{directory / "occupied"};
        fs::create_directory(occupied);
        ASSERT_TRUE(WriteBinaryFileContents(occupied / "kept", ""));
        TemporaryFile file{temporary, occupied};
        ASSERT_TRUE(Written());
        std::error_code error;
        EXPECT_FALSE(file.Replace(error));
        EXPECT_TRUE(error);
    }
    EXPECT_FALSE(fs::exists(temporary));
    {
        TemporaryFile file{temporary, destination};
        ASSERT_TRUE(Written());
        EXPECT_TRUE(file.Replace());
    }
    EXPECT_EQ(ReadBinaryFileContents(destination).second, "new");
    EXPECT_FALSE(fs::exists(temporary));

    // The system would read the name only up to the NUL, and so remove or rename the file above.
    const fs::path cut{destination.native() + std::string{'\0'} + ".tmp"};
    {
        TemporaryFile file{cut, directory / "other"};
        EXPECT_FALSE(file.Replace());
    }
    EXPECT_FALSE(fs::exists(directory / "other"));
    EXPECT_EQ(ReadBinaryFileContents(destination).second, "new");
}

TEST(Directories, AreCreatedProbedAndMeasured)
{
    const TempDirectory directory;
    const fs::path nested{directory / "a/b"};
    EXPECT_THROW(std::ignore = CheckDirectoryWritable(nested), std::runtime_error);
    EXPECT_TRUE(CreateDirectoriesIfMissing(nested));
    // False means that there was nothing to create; a plain file in the way throws instead, as
    // checked below.
    EXPECT_FALSE(CreateDirectoriesIfMissing(nested));
    EXPECT_TRUE(CheckDirectoryWritable(nested));
    EXPECT_TRUE(fs::is_empty(nested));

    ASSERT_TRUE(WriteBinaryFileContents(directory / "file", ""));
    EXPECT_THROW(CreateDirectoriesIfMissing(directory / "file"), fs::filesystem_error);
    // Adding any margin to this demand would wrap round to a small number, which must not turn the
    // answer into true.
    EXPECT_FALSE(HasEnoughDiskSpace(nested, UINT64_MAX));
}

TEST(Files, DescriptorLimitIsReallyRaised)
{
    rlimit original;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
    // again, neither for the call under test nor to restore the original.
    rlimit limit{100, original.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    EXPECT_EQ(RaiseFileDescriptorLimit(50), 100);
    EXPECT_EQ(RaiseFileDescriptorLimit(200), 200);
    // Asks the system itself, so that the returned number alone is not enough to pass.
    getrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(limit.rlim_cur, 200U);
    setrlimit(RLIMIT_NOFILE, &original);
}

TEST(Paths, HaveTheirTextForms)
{
    // An ampersand escapes a quote and another ampersand, while the backslash stays as it is, even
    // before the closing quote.
    EXPECT_EQ(QuotePath(R"(a"b&c\)"), R"("a&"b&&c\")");
    EXPECT_EQ(AbsolutePathJoin("/base", "").native(), "/base");
    EXPECT_EQ(AbsolutePathJoin("/base", "/other").native(), "/other");
    EXPECT_EQ(FormatPermissions(fs::perms{0751}), "rwxr-x--x");
    EXPECT_EQ(ParsePermissionSetting("group"), fs::perms{0640});
    EXPECT_EQ(ParsePermissionSetting("Owner"), std::nullopt);
}

} // namespace
