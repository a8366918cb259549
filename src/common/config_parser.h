#pragma once

#include "common/args.h"

#include <iosfwd>
#include <list>
#include <string>
#include <vector>

/// One `name=value` line of a configuration file.
struct ConfigOption {
    /// With the prefix of the section it stands in ("regtest.port").
    std::string name;
    std::string value;
};

/// Parses the lines of a configuration file, appending its options and every mention of a section. Knows nothing of
/// what the names mean. Stops with `error` set at the first malformed line.
[[nodiscard]] bool GetConfigOptions(std::istream& stream, const std::string& file_name, std::string& error,
                                    std::vector<ConfigOption>& options, std::list<SectionInfo>& sections);
