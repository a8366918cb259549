#pragma once

#include "apps/tool.h"

#include <span>
#include <string>

/// Searches, on every hardware thread, a nonce with which the given hex header meets its own target.
tool::Outcome Grind(std::span<const std::string> arguments);

/// The built-in parameters of the selected network, as JSON.
tool::Outcome GetChainParamsCommand(std::span<const std::string> arguments);
