#pragma once

#include "common/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/// Parses `arguments` as a program's command line. Returns the error, which is empty on success.
inline std::string ParseCommandLine(ArgsManager& args, const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv{"program"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    std::string error;
    const bool parsed{args.ParseParameters(static_cast<int>(argv.size()), argv.data(), error)};
    EXPECT_EQ(parsed, error.empty());
    return error;
}

/// Registers the options that the configuration code itself reads, and a few for the tests to set.
inline void RegisterTestOptions(ArgsManager& args)
{
    args.AddHiddenArgs({"-allowignoredconf", "-blocksdir", "-chain", "-conf", "-datadir", "-includeconf", "-regtest",
                        "-reindex", "-settings", "-signet", "-testnet", "-testnet4", "-x", "-y"});
    args.AddArg("-port=<n>", "", ArgsManager::NETWORK_ONLY, OptionsCategory::OPTIONS);
    args.AddArg("-rpcpassword=<pw>", "", ArgsManager::SENSITIVE, OptionsCategory::OPTIONS);
    args.AddArg("-strict=<v>", "", ArgsManager::DISALLOW_NEGATION | ArgsManager::DISALLOW_ELISION,
                OptionsCategory::OPTIONS);
}
