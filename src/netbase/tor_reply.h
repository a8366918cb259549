#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr int TOR_REPLY_OK{250};
inline constexpr int TOR_REPLY_UNRECOGNIZED{510};
inline constexpr int TOR_REPLY_SYNTAX_ERROR{512};

/// One reply of Tor's control port.
struct TorControlReply {
    /// The status of the latest line; 0 if there is none or it is not a number.
    int code{0};
    /// Each without its status and separator.
    std::vector<std::string> lines;

    void Clear() { *this = {}; }
};

/// Splits a reply line at its first space.
std::pair<std::string, std::string> SplitTorReplyLine(std::string_view line);

/// Parses `KEY=VALUE` items separated by spaces; a value may be quoted, with C escapes. Malformed text gives an empty
/// map. A word without a value ends the items, and what follows it is ignored.
std::map<std::string, std::string> ParseTorReplyMapping(std::string_view text);

/// Whether `text` would end a command early and have its remainder run as another one.
constexpr bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}
