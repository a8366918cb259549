#include "util/exception_report.h"

#include "logging/log.h"
#include "platform/executable.h"
#include "util/format.h"
#include "util/text.h"

#include <iostream>
#include <typeinfo>

std::string FormatExceptionMessage(const std::exception* exception, std::string_view thread_name)
{
    const std::string program{platform::ExecutablePath()};
    if (!exception) return strprintf("UNKNOWN EXCEPTION       \n%s in %s       \n", program, thread_name);
    return strprintf("EXCEPTION: %s       \n%s       \n%s in %s       \n",
                     WithoutPrefix(typeid(*exception).name(), "*"), exception->what(), program, thread_name);
}

void PrintExceptionContinue(const std::exception* exception, std::string_view thread_name)
{
    const std::string report{FormatExceptionMessage(exception, thread_name)};
    LogWarning("\n\n************************\n%s", report);
    std::cerr << strprintf("\n\n************************\n%s\n", report);
}
