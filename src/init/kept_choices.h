#pragma once

#include "util/translation.h"

#include <initializer_list>
#include <string>
#include <string_view>

class ArgsManager;

namespace init {

/// The second lines of a refusal of the start that values kept in the settings file take part in: one for each of
/// `names` whose value comes from that file, which the graphical program's options dialog writes, naming the file, the
/// dialog's option and how to take it back, or the box of the first start's dialog when that choice is the one forced
/// on this start. Nothing for a name whose value comes from elsewhere, since the user then wrote it himself. Takes the
/// settings' lock.
bilingual_str KeptChoicesHint(const ArgsManager& args, std::initializer_list<std::string_view> names);

/// The same for the values kept there that leave the node without a way to the Tor network: a proxy switched off,
/// or incoming connections, beside which onion listening is switched off unless the user gave it.
bilingual_str KeptTorRouteHint(const ArgsManager& args);

/// Whether the user gave `name` himself, on the command line or in the settings or configuration file, rather than
/// the start deriving it from other options.
bool IsGivenByUser(const ArgsManager& args, const std::string& name);

} // namespace init
