#pragma once

#include "common/args.h"

#include <string>

/// The value of an option that holds a command, an address or a secret; empty if it is absent or negated. `GetArg`
/// reads a negated option as "0", which would be run, dialled or accepted as the password.
inline std::string GetTextArg(const ArgsManager& args, const std::string& option)
{
    return args.IsArgNegated(option) ? std::string{} : args.GetArg(option, "");
}
