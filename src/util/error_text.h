#pragma once

#include <string>

/// The C library's message for an `errno` value, followed by the number. Socket errors are `errno` values too.
std::string SystemErrorString(int error_number);
