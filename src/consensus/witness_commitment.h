#pragma once

#include "script/opcodes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

class CBlock;

/// How the coinbase output that commits to the block's witnesses begins. The 32-byte commitment follows.
inline constexpr std::array<uint8_t, 6> WITNESS_COMMITMENT_HEADER{OP_RETURN, 0x24, 0xaa, 0x21, 0xa9, 0xed};
inline constexpr size_t MIN_WITNESS_COMMITMENT_SIZE{WITNESS_COMMITMENT_HEADER.size() + 32};

/// The index of the coinbase output that holds the commitment: the last one of that form.
std::optional<size_t> FindWitnessCommitment(const CBlock& block);
