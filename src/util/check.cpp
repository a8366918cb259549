/*
 * Turns a failed check into a report and then ends either the process or just the current
 * operation. The fatal path formats its own line, while the throwing helpers leave the wording to
 * the constructor of `NonFatalCheckError`. That constructor adds the location, version and report
 * address.
 */
#include "util/check.h"

#include "util/client_version.h"
#include "util/format.h"

#include <cstdio>
#include <cstdlib>

std::string FormatInternalBugMessage(std::string_view message, const std::source_location& location)
{
    return strprintf("Internal bug detected: %s\n%s:%d (%s)\n%s %s\nPlease report this issue here: %s\n", message,
                     location.file_name(), location.line(), location.function_name(), build::PRODUCT_NAME,
                     FullVersionString(), build::BUG_REPORT_URL);
}

NonFatalCheckError::NonFatalCheckError(std::string_view message, const std::source_location& location)
    : std::runtime_error{FormatInternalBugMessage(message, location)}
{}

void AssertionFailure(const std::source_location& location, std::string_view expression)
{
    const std::string line{strprintf("%s:%s %s: Assertion `%s' failed.\n", location.file_name(), location.line(),
                                     location.function_name(), expression)};
    // The expression may hold a `%`, as in `size % 2 == 0`, so the finished line is not formatted
    // again.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::abort();
}

void ThrowNonFatalCheckError(const std::source_location& location, std::string_view expression)
{
    throw NonFatalCheckError{expression, location};
}

void ThrowUnreachable(const std::source_location& location)
{
    throw NonFatalCheckError{"Unreachable code reached (non-fatal)", location};
}
