#pragma once

#include <string_view>
#include <vector>

/// The non-empty lines of a record that the program wrote itself, such as a transaction's description or a list of
/// start-up errors, to be logged one statement a line: inside one message a line feed is written escaped, as text
/// from outside could use it to pose as a line of its own.
std::vector<std::string_view> LogLinesOf(std::string_view record);
