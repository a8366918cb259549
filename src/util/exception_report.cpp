/*
 * Describes an escaped exception and reports it to both the log and standard error. The two
 * outputs share one formatted text, which is split into lines for the log alone.
 */
#include "util/exception_report.h"

#include "logging/log.h"
#include "platform/executable.h"
#include "util/format.h"
#include "util/text.h"

#include <algorithm>
#include <iostream>
#include <string_view>
#include <typeinfo>

std::string FormatExceptionMessage(const std::exception* exception, std::string_view thread_name)
{
    const std::string program{platform::ExecutablePath()};
    if (!exception) return strprintf("UNKNOWN EXCEPTION       \n%s in %s       \n", program, thread_name);
    // Dereferencing makes `typeid` give the dynamic type, not `std::exception`.
    return strprintf("EXCEPTION: %s       \n%s       \n%s in %s       \n",
                     WithoutPrefix(typeid(*exception).name(), "*"), exception->what(), program, thread_name);
}

void PrintExceptionContinue(const std::exception* exception, std::string_view thread_name)
{
    const std::string report{FormatExceptionMessage(exception, thread_name)};
    // The log keeps one line to a message, so the report goes there a line at a time.
    LogWarning("************************");
    for (std::string_view rest{report}; !rest.empty();) {
        // Without a further newline `find` gives `npos`, which is capped to the remaining length.
        // The second cap, below, keeps `end + 1` from passing the end on an unterminated last
        // line.
        const size_t end{std::min(rest.find('\n'), rest.size())};
        LogWarning("%s", rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    std::cerr << strprintf("\n\n************************\n%s\n", report);
}
