#pragma once

#include <string>

namespace kernel {

/// What a chain state is for, as listeners to its events need to know.
struct ChainstateRole {
    /// False while its coins come from a snapshot that has not been confirmed.
    bool validated{true};
    /// It validates old blocks up to a snapshot's base, and does not follow the network's tip.
    bool historical{false};
};

} // namespace kernel

inline std::string ChainstateRoleName(const kernel::ChainstateRole& role)
{
    if (!role.validated) return "assumedvalid";
    return role.historical ? "background" : "normal";
}
