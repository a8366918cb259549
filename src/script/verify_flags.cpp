/*
 * Turns a set of script flags into readable names by walking a fixed table and striking out each
 * named bit.
 */
#include "script/verify_flags.h"

#include "util/format.h"

#include <algorithm>
#include <string_view>

namespace {

struct NamedFlag {
    std::string_view name;
    ScriptVerifyFlags flag;
};

constexpr NamedFlag FLAG_NAMES[]{
    {"CHECKLOCKTIMEVERIFY", SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY},
    {"CHECKSEQUENCEVERIFY", SCRIPT_VERIFY_CHECKSEQUENCEVERIFY},
    {"CLEANSTACK", SCRIPT_VERIFY_CLEANSTACK},
    {"CONST_SCRIPTCODE", SCRIPT_VERIFY_CONST_SCRIPTCODE},
    {"DERSIG", SCRIPT_VERIFY_DERSIG},
    {"DISCOURAGE_OP_SUCCESS", SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS},
    {"DISCOURAGE_UPGRADABLE_NOPS", SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS},
    {"DISCOURAGE_UPGRADABLE_PUBKEYTYPE", SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE},
    {"DISCOURAGE_UPGRADABLE_TAPROOT_VERSION", SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION},
    {"DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM", SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM},
    {"LOW_S", SCRIPT_VERIFY_LOW_S},
    {"MINIMALDATA", SCRIPT_VERIFY_MINIMALDATA},
    {"MINIMALIF", SCRIPT_VERIFY_MINIMALIF},
    {"NULLDUMMY", SCRIPT_VERIFY_NULLDUMMY},
    {"NULLFAIL", SCRIPT_VERIFY_NULLFAIL},
    {"P2SH", SCRIPT_VERIFY_P2SH},
    {"SIGPUSHONLY", SCRIPT_VERIFY_SIGPUSHONLY},
    {"STRICTENC", SCRIPT_VERIFY_STRICTENC},
    {"TAPROOT", SCRIPT_VERIFY_TAPROOT},
    {"WITNESS", SCRIPT_VERIFY_WITNESS},
    {"WITNESS_PUBKEYTYPE", SCRIPT_VERIFY_WITNESS_PUBKEYTYPE},
};
// The result takes its order from the table, so an entry out of alphabetical order stops the
// build.
static_assert(std::ranges::is_sorted(FLAG_NAMES, {}, &NamedFlag::name));

} // namespace

std::vector<std::string> GetScriptFlagNames(ScriptVerifyFlags flags)
{
    std::vector<std::string> names;
    for (const auto& [name, flag] : FLAG_NAMES) {
        if (flags & flag) names.emplace_back(name);
        // Whatever is left after the loop has no name. For 0x200005 the names are DERSIG and P2SH,
        // and the remaining bit is added as 0x00200000. An empty set gives an empty list.
        flags &= ~flag;
    }
    if (flags != 0) names.push_back(strprintf("0x%08x", flags));
    return names;
}
