#include "util/error_text.h"

#include "util/format.h"

#include <system_error>

std::string SystemErrorString(int error_number)
{
    // Unlike strerror, this is safe from any thread. For a number without a message it makes one up.
    const std::string message{std::generic_category().message(error_number)};
    if (message.starts_with("Unknown error")) return strprintf("Unknown error (%d)", error_number);
    return strprintf("%s (%d)", message, error_number);
}
