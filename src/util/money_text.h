#pragma once

#include "util/amount.h"

#include <optional>
#include <string>
#include <string_view>

/// The amount in coins, with between two and eight decimals.
std::string FormatAmount(CAmount amount);

/// Reads coins as unsigned digits with at most eight decimals, ignoring white space around them.
/// Gives nothing for any other text and for an amount outside the money range.
std::optional<CAmount> ParseAmount(std::string_view text);
