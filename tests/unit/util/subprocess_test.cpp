/*
 * Runs small system programs through Popen and checks their output, exit codes and start failures.
 */
#include "util/subprocess.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using childproc::Popen;

const std::string ONE_MEBIBYTE(1024 * 1024, 'q');

TEST(Subprocess, ChildThatEchoesAMebibyteDoesNotHang)
{
    // The child copies its input to both outputs. A mebibyte exceeds what a pipe usually holds, so
    // writing everything before reading would block both processes.
    Popen child{{"tee", "/dev/stderr"}};
    const auto [output, error]{child.Communicate(ONE_MEBIBYTE)};
    EXPECT_TRUE(output == ONE_MEBIBYTE);
    EXPECT_TRUE(error == ONE_MEBIBYTE);
    EXPECT_EQ(child.wait(), 0);
}

TEST(Subprocess, ArgumentsArriveUntouchedByAShell)
{
    Popen child{{"printf", "[%s]", "y z", "", "$HOME;\"*\\"}};
    EXPECT_EQ(child.Communicate().output, "[y z][][$HOME;\"*\\]");
}

TEST(Subprocess, UnreadInputIsNoErrorAndTheExitCodeIsKept)
{
    // The script exits without reading, so the parent writes into a pipe that nobody reads.
    Popen child{{"sh", "-c", "echo out; echo err >&2; exit 3"}};
    const auto [output, error]{child.Communicate(ONE_MEBIBYTE)};
    EXPECT_EQ(output, "out\n");
    EXPECT_EQ(error, "err\n");
    EXPECT_EQ(child.wait(), 3);
}

TEST(Subprocess, DeathByASignalIsAFailure)
{
    // The child does not inherit that we ignore SIGPIPE.
    Popen child{{"sh", "-c", "kill -PIPE $$"}};
    child.Communicate();
    // Follows the shell's convention of 128 plus the signal number; a child that ignored SIGPIPE
    // would exit with 0 instead.
    EXPECT_EQ(child.wait(), 128 + 13);
}

TEST(Subprocess, MissingProgramIsReported)
{
    try {
        const Popen child{{"/no/such/program"}};
        FAIL();
    } catch (const childproc::CalledProcessError& error) {
        EXPECT_STREQ(error.what(), "CreateProcess failed: No such file or directory");
        EXPECT_EQ(error.return_code, ENOENT);
    }
}

} // namespace
