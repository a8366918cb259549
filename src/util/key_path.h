#pragma once

#include "util/expected.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The bit that marks a step of a derivation path as hardened.
inline constexpr uint32_t KEY_PATH_HARDENED{0x80000000};

/// One parsed step of a derivation path.
struct KeyPathElement {
    uint32_t index; ///< Below `KEY_PATH_HARDENED`.
    bool hardened;

    /// The step as a path stores it.
    constexpr uint32_t Step() const { return hardened ? index | KEY_PATH_HARDENED : index; }
};

/// Reads one step, such as `7`, `7'` or `7h`. The error is a message for the user.
util::Expected<KeyPathElement, std::string> ParseKeyPathElement(std::span<const char> element);

/// Appends the steps of a text such as `m/0'/1h/2` to `path`, which the caller discards on failure.
[[nodiscard]] bool ParseKeyPath(std::string_view text, std::vector<uint32_t>& path);

/// Each step behind a slash; hardened steps end in `h`, or in `'` if `apostrophe` is set.
std::string FormatKeyPath(std::span<const uint32_t> path, bool apostrophe = false);

/// `FormatKeyPath` behind an `m`.
std::string FormatKeyPathWithRoot(std::span<const uint32_t> path, bool apostrophe = false);

bool KeyPathHasHardenedStep(std::span<const uint32_t> path);
