/*
 * Tests the messages of failed checks and exception reports, matching paths, line numbers and type
 * names loosely because they vary between builds.
 */
#include "util/check.h"
#include "util/exception_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using testing::MatchesRegex;

namespace {

TEST(CheckDeathTest, AFailedAssertionNamesItsPlaceAndAborts)
{
    const int min_fd{-1};
    // The assertion aborts a child process, whose error output is matched, so the test program
    // itself lives on.
    EXPECT_DEATH(Assert(min_fd >= 0), "check_test.cpp:[0-9]+ .*TestBody.*: Assertion `min_fd >= 0' failed.\n");
}

TEST(Check, ANonFatalCheckYieldsItsValueOrThrowsABugReport)
{
    auto pointer{std::make_unique<int>(1)};
    // Equal addresses show that the argument itself comes back, neither copied nor moved from.
    EXPECT_EQ(&CheckNonFatal(pointer), &pointer);
    pointer.reset();
    EXPECT_THAT([&] { CheckNonFatal(pointer); },
                testing::ThrowsMessage<NonFatalCheckError>(
                    MatchesRegex("Internal bug detected: pointer\n.*check_test.cpp:[0-9]+ \\(.*\\)\n"
                                 "Quorvane Core v[0-9.]+\nPlease report this issue here: http.*\n")));
}

TEST(Check, ExceptionReportsNameTheProgramAndThread)
{
    const std::runtime_error error{"boom"};
    EXPECT_THAT(FormatExceptionMessage(&error, "net"),
                MatchesRegex("EXCEPTION: .*runtime_error {7}\nboom {7}\n/.*test_util in net {7}\n"));
    // A null exception pointer is allowed and drops the type and message lines.
    EXPECT_THAT(FormatExceptionMessage(nullptr, "net"), MatchesRegex("UNKNOWN EXCEPTION {7}\n/.* in net {7}\n"));
}

} // namespace
