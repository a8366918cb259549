/*
 * Runs real child processes, mostly through `/bin/sh`, and checks what becomes of their output,
 * exit status and error text.
 */
#include "common/run_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

JsonValue RunScript(const std::string& script, const std::string& input = {})
{
    return RunCommandParseJSON({"/bin/sh", "-c", script}, input);
}

TEST(RunCommand, ParsesTheFirstLineOfOutput)
{
    EXPECT_TRUE(RunCommandParseJSON({}).IsNull());
    EXPECT_EQ(RunScript("cat; echo; echo junk", R"({"a": 1})").Write(), R"({"a":1})");
}

TEST(RunCommand, ReportsFailures)
{
    // The last case prints valid JSON first, yet its exit status of 3 decides, and only the first
    // line of the error output is quoted.
    const std::pair<const char*, const char*> cases[]{
        {"echo {; echo }", "Unable to parse JSON: {"},
        {"true", "Unable to parse JSON: "},
        {"echo 1; echo a >&2; echo b >&2; exit 3",
         "RunCommandParseJSON error: process(/bin/sh -c echo 1; echo a >&2; echo b >&2; exit 3) returned 3: a\n"},
    };
    for (const auto& test : cases) {
        EXPECT_THAT([&] { RunScript(test.first); },
                    testing::ThrowsMessage<std::runtime_error>(testing::StrEq(test.second)));
    }
    EXPECT_THROW(RunCommandParseJSON({"/no/such/program"}), std::runtime_error);
}

TEST(RunCommand, DoesNotDeadlockOnAChildThatWritesWhileItReads)
{
    // One MiB is more than a pipe usually holds. `tee` fills both outputs while its input is still
    // arriving, so a parent that wrote everything before reading would block together with it.
    const std::string text(1 << 20, 'a');
    EXPECT_EQ(RunScript("tee /dev/stderr", '"' + text + '"').GetString(), text);
}

} // namespace
