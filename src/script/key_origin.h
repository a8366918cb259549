#pragma once

#include "keys/pubkey.h"

#include <compare>
#include <cstdint>
#include <vector>

/// Where a key comes from: a master key and the derivation steps that lead from it.
struct KeyOriginInfo {
    /// The first four bytes of the master key's id.
    KeyFingerprint fingerprint{};
    std::vector<uint32_t> path;

    friend bool operator==(const KeyOriginInfo&, const KeyOriginInfo&) = default;

    /// By fingerprint, then shorter paths first, then step by step.
    friend std::strong_ordering operator<=>(const KeyOriginInfo& a, const KeyOriginInfo& b)
    {
        if (const auto order{a.fingerprint <=> b.fingerprint}; order != 0) return order;
        if (const auto order{a.path.size() <=> b.path.size()}; order != 0) return order;
        return a.path <=> b.path;
    }
};
