#pragma once

// Reading a block that a stranger sent, whose payload may be far larger than any block that the rules allow.

#include "consensus/validation_state.h"
#include "primitives/block.h"

#include <cstddef>
#include <span>

/// Reads a block with its witnesses from the front of `bytes` into `block`, as `SpanReader{bytes} >>
/// WITH_WITNESS(block)` would, but stops as soon as what it has read shows that the block breaks the size or weight
/// limits: it then returns false with `state` invalid for that limit, as `CheckBlock` or `ContextualCheckBlock` would
/// find it, and `block` holds no transactions, and of its header only the hashed fields are sure to be whole. So it
/// never reads more than `MAX_BLOCK_SERIALIZED_SIZE` bytes, nor holds more than the transactions of a block within the
/// limits. Throws `std::ios_base::failure` where the whole read would, when the bytes are malformed or end first.
[[nodiscard]] bool ReadBlockWithinLimits(std::span<const std::byte> bytes, CBlock& block, BlockValidationState& state);
