#pragma once

#include "keys/pubkey.h"
#include "policy/fee_rate.h"
#include "psbt/psbt.h"
#include "util/amount.h"
#include "util/uint256.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct PSBTInputAnalysis {
    /// The spent output is known.
    bool has_utxo{false};
    /// The input has final scripts, and they verify.
    bool is_final{false};
    PSBTRole next{PSBTRole::UPDATER};

    std::vector<CKeyID> pubkeys_missing;
    std::vector<CKeyID> signatures_missing;
    /// The hashes of the scripts that are missing; all zero where none is.
    uint160 redeemscript_missing;
    uint256 witnessscript_missing;
};

/// How far a partially signed transaction has come, and who must take it from here.
struct PSBTAnalysis {
    /// Known once nothing but signatures is missing.
    std::optional<size_t> estimated_vsize;
    std::optional<CFeeRate> estimated_feerate;
    /// Known once every spent output is. Negative if more is paid than spent.
    std::optional<CAmount> fee;
    std::vector<PSBTInputAnalysis> inputs;
    /// The earliest role that any input needs.
    PSBTRole next{PSBTRole::EXTRACTOR};
    /// Why no valid transaction can come of it; empty if one can.
    std::string error;

    /// Forgets everything else, and sends the transaction back to its creator.
    void SetInvalid(std::string message);
};

/// Adds `amount` to `total`, unless it or the sum is outside the money range.
[[nodiscard]] bool AddMoney(CAmount& total, CAmount amount);

/// Needs no keys. It finds out what is missing by trying to sign, hence the copy.
PSBTAnalysis AnalyzePSBT(PartiallySignedTransaction psbt);
