#pragma once

#include "util/uint256.h"

#include <cstdint>
#include <optional>
#include <vector>

using StackElement = std::vector<uint8_t>;
/// A script's stack; the last element is the top.
using ScriptStack = std::vector<StackElement>;

/// The setting in which a signature is checked. It selects the script rules and the signature hash.
enum class SigVersion {
    BASE = 0,       ///< Bare scripts and P2SH redeem scripts.
    WITNESS_V0 = 1, ///< Version 0 witness programs.
    TAPROOT = 2,    ///< A taproot key path, where no script runs.
    TAPSCRIPT = 3,  ///< A taproot leaf of version 0xc0.
};

/// The code separator position of a script that has executed none.
inline constexpr uint32_t NO_CODESEPARATOR_POS{0xFFFFFFFF};

/// What verification learns about one input on its way, and taproot signatures commit to.
/// A field may be read only once its `_init` companion is set.
struct ScriptExecutionData {
    bool m_tapleaf_hash_init{false};
    uint256 m_tapleaf_hash;

    bool m_codeseparator_pos_init{false};
    /// Counts operations, not bytes, up to the last executed OP_CODESEPARATOR.
    uint32_t m_codeseparator_pos{0};

    bool m_annex_init{false};
    bool m_annex_present{false};
    /// SHA-256 of the annex with its length prefix.
    uint256 m_annex_hash;

    bool m_validation_weight_left_init{false};
    /// What a tapscript may still spend on signature checks.
    int64_t m_validation_weight_left{0};

    /// SHA-256 of the output at the input's index, kept from the first SIGHASH_SINGLE signature.
    std::optional<uint256> m_output_hash;
};
