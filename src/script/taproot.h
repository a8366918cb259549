#pragma once

#include "util/uint256.h"

#include <cstddef>
#include <cstdint>
#include <span>

/// The bits of a control block's first byte that hold the leaf version. The remaining bit is the output key's parity.
inline constexpr uint8_t TAPROOT_LEAF_MASK{0xfe};
inline constexpr uint8_t TAPROOT_LEAF_TAPSCRIPT{0xc0};

/// A control block is that first byte, the internal key, and the leaf's merkle path with the leaf's sibling first.
inline constexpr size_t TAPROOT_CONTROL_BASE_SIZE{33};
inline constexpr size_t TAPROOT_CONTROL_NODE_SIZE{32};
inline constexpr size_t TAPROOT_CONTROL_MAX_NODE_COUNT{128};
inline constexpr size_t TAPROOT_CONTROL_MAX_SIZE{TAPROOT_CONTROL_BASE_SIZE +
                                                 TAPROOT_CONTROL_NODE_SIZE * TAPROOT_CONTROL_MAX_NODE_COUNT};

constexpr bool IsValidControlBlockSize(size_t size)
{
    return size >= TAPROOT_CONTROL_BASE_SIZE && size <= TAPROOT_CONTROL_MAX_SIZE &&
           (size - TAPROOT_CONTROL_BASE_SIZE) % TAPROOT_CONTROL_NODE_SIZE == 0;
}

uint256 ComputeTapleafHash(uint8_t leaf_version, std::span<const uint8_t> script);

/// The parent of two 32-byte nodes, whose order does not matter.
uint256 ComputeTapbranchHash(std::span<const uint8_t> a, std::span<const uint8_t> b);

/// The root that the path in `control` leads to from a leaf. `control` must have a valid size.
uint256 ComputeTaprootMerkleRoot(std::span<const uint8_t> control, const uint256& tapleaf_hash);
