#pragma once

#include "rpc/result.h"

#include <optional>
#include <string>

/// How much of a transaction's members a help text shows.
enum class ElisionMode {
    None,
    WithSummary,    ///< One line of summary, and the fee.
    WithoutSummary, ///< Nothing.
};

struct TxDocOptions {
    std::string txid_field_doc{"The transaction id"};
    /// Outputs may have the member "ischange".
    bool ischange{false};
    ElisionMode elision_mode{ElisionMode::None};
    /// Needed by `ElisionMode::WithSummary`.
    std::optional<std::string> elision_summary{};
    /// Inputs have the member "prevout".
    bool prevout{false};
    bool prevout_optional{false};
    bool fee{false};
    bool hex{false};
    /// These replace the usual descriptions, and need `vin_inner_elision`, `prevout` and `fee` in turn.
    std::optional<std::string> vin_item_doc{};
    std::optional<std::string> prevout_doc{};
    std::optional<std::string> fee_doc{};
    /// Stands for all members of an input but "prevout". With it the inputs are shown in every `elision_mode`.
    std::optional<std::string> vin_inner_elision{};
};

/// The members of a decoded transaction. Throws `NonFatalCheckError` if the options contradict each other.
RPCResults TxDoc(const TxDocOptions& opts = {});
