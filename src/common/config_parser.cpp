/*
 * Reads a configuration file line by line into options and section mentions. A section header sets
 * a prefix that is put before the names that follow, up to the next header. Entries appended
 * before a malformed line stay in the caller's lists, so a caller should ignore them on failure.
 */
#include "common/config_parser.h"

#include "util/format.h"
#include "util/text.h"

#include <istream>
#include <string_view>
#include <utility>

namespace {

std::string_view Trim(std::string_view text)
{
    return TrimStringView(text, " \t\r\n");
}

// Adds a hint for two likely slips: a leading dash, and a bare negation such as "nolisten", for
// which it suggests "nolisten=1".
std::string MalformedLineError(int line_number, std::string_view line)
{
    if (line.starts_with('-')) {
        return strprintf(
            "parse error on line %i: %s, options in configuration file must be specified without leading -",
            line_number, line);
    }
    std::string error{strprintf("parse error on line %i: %s", line_number, line)};
    if (line.starts_with("no")) {
        error += strprintf(", if you intended to specify a negated option, use %s=1 instead", line);
    }
    return error;
}

} // namespace

bool GetConfigOptions(std::istream& stream, const std::string& file_name, std::string& error,
                      std::vector<ConfigOption>& options, std::list<SectionInfo>& sections)
{
    std::string prefix;
    std::string raw_line;
    for (int line_number{1}; std::getline(stream, raw_line); ++line_number) {
        // Without a '#', find returns npos and substr keeps the whole line.
        const size_t comment{raw_line.find('#')};
        const std::string_view line{Trim(std::string_view{raw_line}.substr(0, comment))};
        if (line.empty()) continue;

        if (line.starts_with('[') && line.ends_with(']')) {
            const std::string section{line.substr(1, line.size() - 2)};
            sections.push_back({section, file_name, line_number});
            prefix = section + '.';
            continue;
        }

        const size_t equals{line.find('=')};
        if (line.starts_with('-') || equals == std::string_view::npos) {
            error = MalformedLineError(line_number, line);
            return false;
        }
        std::string name{prefix + std::string{Trim(line.substr(0, equals))}};
        // The '#' may have been meant as part of the password, which would then be silently cut short.
        if (comment != std::string::npos && name.find("rpcpassword") != std::string::npos) {
            // The message leaves out the line's text, unlike the other parse errors, so the
            // password is not repeated in it.
            error = strprintf("parse error on line %i, using # in rpcpassword can be ambiguous and should be avoided",
                              line_number);
            return false;
        }
        // Looks for a dot in the name as written, beyond the section's prefix. Under [regtest],
        // "port" becomes "regtest.port" with its last dot at 7, below the prefix size of 8, and
        // adds nothing. At the top of the file the prefix is empty, so "regtest.port" records a
        // mention of "regtest".
        if (const size_t dot{name.rfind('.')}; dot != std::string::npos && dot >= prefix.size()) {
            sections.push_back({name.substr(0, dot), file_name, line_number});
        }
        // The split is at the first '=', so "a=b=c" gives the value "b=c".
        options.push_back({std::move(name), std::string{Trim(line.substr(equals + 1))}});
    }
    return true;
}
