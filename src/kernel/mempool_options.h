#pragma once

#include "policy/fee_rate.h"
#include "policy/policy.h"

#include <chrono>
#include <cstdint>
#include <optional>

class ValidationSignals;

inline constexpr int64_t BYTES_PER_MEMPOOL_MB{1'000'000};
inline constexpr int64_t DEFAULT_MAX_MEMPOOL_SIZE_MB{300};
inline constexpr std::chrono::hours DEFAULT_MEMPOOL_EXPIRY{336};
inline constexpr bool DEFAULT_ACCEPT_DATACARRIER{true};
inline constexpr uint32_t DEFAULT_DATACARRIER_LIMIT{100'000};
inline constexpr bool DEFAULT_PERMIT_BARE_MULTISIG{true};
inline constexpr bool DEFAULT_ACCEPT_NON_STANDARD{false};
inline constexpr bool DEFAULT_PERSIST_V1_FILE{false};
inline constexpr uint32_t DEFAULT_CLUSTER_COUNT_LIMIT{64};
inline constexpr int64_t DEFAULT_CLUSTER_SIZE_LIMIT_KVB{101};
inline constexpr int64_t DEFAULT_ANCESTOR_LIMIT{25};
inline constexpr int64_t DEFAULT_DESCENDANT_LIMIT{25};

namespace kernel {

/// The limits of a mempool, and the policy by which it admits transactions.
struct MemPoolOptions {
    /// One in this many calls of `check` does the work; 0 is never.
    int32_t sanity_check_ratio{0};
    int64_t size_limit_bytes{DEFAULT_MAX_MEMPOOL_SIZE_MB * BYTES_PER_MEMPOOL_MB};
    int64_t expiry_seconds{std::chrono::seconds{DEFAULT_MEMPOOL_EXPIRY}.count()};
    /// What a newcomer must pay on top of the transactions that it replaces or pushes out.
    CFeeRate incremental_fee_rate{DEFAULT_INCREMENTAL_RELAY_FEE};
    CFeeRate min_relay_fee_rate{DEFAULT_MIN_RELAY_FEE};
    CFeeRate dust_fee_rate{DEFAULT_DUST_RELAY_FEE};
    /// Without a value, no data-carrying output is relayed.
    std::optional<uint32_t> datacarrier_limit_bytes{DEFAULT_DATACARRIER_LIMIT};
    bool allow_bare_multisig{DEFAULT_PERMIT_BARE_MULTISIG};
    bool standard_only{!DEFAULT_ACCEPT_NON_STANDARD};
    /// Whether the pool's file is written in the older form, which has no obfuscation.
    bool write_v1_file{DEFAULT_PERSIST_V1_FILE};
    uint32_t cluster_count_limit{DEFAULT_CLUSTER_COUNT_LIMIT};
    int64_t cluster_vsize_limit{DEFAULT_CLUSTER_SIZE_LIMIT_KVB * CFeeRate::VBYTES_PER_KVB};
    /// These two guide the wallet's choice of coins. Acceptance does not enforce them.
    int64_t ancestor_count_limit{DEFAULT_ANCESTOR_LIMIT};
    int64_t descendant_count_limit{DEFAULT_DESCENDANT_LIMIT};
    /// May be null; otherwise it must outlive the pool.
    ValidationSignals* signals{nullptr};
};

} // namespace kernel
