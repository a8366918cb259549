#pragma once

#include "netbase/protocol.h"

#include <cstdint>
#include <span>
#include <vector>

/// What is assumed of the addresses that come from a seed.
inline constexpr auto SEED_SERVICES{static_cast<ServiceFlags>(NODE_NETWORK | NODE_WITNESS | NODE_P2P_V2)};

/// Decodes `CChainParams::FixedSeeds`, or throws the stream's failure. The addresses are dated one to two weeks back,
/// so that those learned from them soon take precedence.
std::vector<CAddress> ConvertSeeds(std::span<const uint8_t> encoded);
