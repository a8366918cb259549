/*
 * Fills the workspace's named JSON registers, from the command line or from a file, for later
 * commands such as sign. Both ways cut the name off first and end in RegisterSetJson, so they
 * parse and fail alike.
 */
#include "apps/quorvane-tx/commands.h"

#include "util/c_file.h"
#include "util/fs.h"

namespace txedit {
namespace {

/// Cuts `name:rest` at its first colon; neither side may be empty.
std::pair<std::string, std::string> SplitName(std::string_view value, const char* message)
{
    // Cutting at the first colon leaves those in the JSON alone: `a:{"b":1}` gives `a` and
    // `{"b":1}`.
    const size_t colon{value.find(':')};
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == value.size()) throw std::runtime_error{message};
    return {std::string{value.substr(0, colon)}, std::string{value.substr(colon + 1)}};
}

void RegisterSetJson(Workspace& workspace, const std::string& name, std::string_view json)
{
    // Indexing creates the register if the name is new, so setting a name twice is no error.
    if (!workspace.registers[name].Read(json)) throw std::runtime_error{"Cannot parse JSON for key " + name};
}

} // namespace

void RegisterSet(Workspace& workspace, std::string_view value)
{
    const auto [name, json]{SplitName(value, "Register input requires NAME:VALUE")};
    RegisterSetJson(workspace, name, json);
}

void RegisterLoad(Workspace& workspace, std::string_view value)
{
    const auto [name, file_name]{SplitName(value, "Register load requires NAME:FILENAME")};
    // The owner closes the file on each way out, the throws below included.
    const OwnedFile file{OpenFile(file_name, "r")};
    if (!file) throw std::runtime_error{"Cannot open file " + file_name};
    const auto json{ReadToEnd(file.get())};
    if (!json) throw std::runtime_error{"Error reading file " + file_name};
    RegisterSetJson(workspace, name, *json);
}

} // namespace txedit
