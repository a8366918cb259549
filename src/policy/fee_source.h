#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The estimator that a fee estimate comes from, or is asked of.
enum class FeeSource {
    AUTO,
    BLOCK_POLICY,
    MEMPOOL_POLICY,
};

std::string StringForFeeSource(FeeSource source);

/// The inverse of `StringForFeeSource`, ignoring case.
std::optional<FeeSource> FeeSourceFromString(std::string_view text);
