#pragma once

#include <exception>
#include <string>
#include <string_view>

/// Describes an exception that escaped `thread_name`. Pass null for one that is not a `std::exception`.
std::string FormatExceptionMessage(const std::exception* exception, std::string_view thread_name);

/// Writes that description to the debug log and to standard error, then returns.
void PrintExceptionContinue(const std::exception* exception, std::string_view thread_name);
