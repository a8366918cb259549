#pragma once

#include "kernel/db_options.h"
#include "kernel/notifications.h"
#include "util/arith_uint256.h"
#include "util/fs.h"
#include "util/overflow.h"
#include "util/uint256.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

class CChainParams;
class ValidationSignals;

inline constexpr std::chrono::seconds DEFAULT_MAX_TIP_AGE{std::chrono::days{30}};
inline constexpr int32_t DEFAULT_PREVOUT_FETCH_THREADS{8};
inline constexpr int32_t MAX_PREVOUT_FETCH_THREADS{16};
/// Unless told otherwise, a node runs one prefetching thread for every this many cores, at least one and at most
/// `DEFAULT_PREVOUT_FETCH_THREADS`.
inline constexpr int CORES_PER_PREVOUT_FETCH_THREAD{8};

/// The prefetching threads of a node on `cores` cores that was not told how many to run. They run beside the
/// verifying threads while a block connects, so each of them takes a core from those.
constexpr int32_t DefaultPrevoutFetchThreads(int cores)
{
    const int32_t share{cores / CORES_PER_PREVOUT_FETCH_THREAD};
    return share < 1 ? 1 : (share > DEFAULT_PREVOUT_FETCH_THREADS ? DEFAULT_PREVOUT_FETCH_THREADS : share);
}

/// The verifying threads, the validating one included, that a -par of `requested` asks for on `cores` cores beside
/// `fetchers` prefetching threads: a positive number as it stands, zero or less counted from the cores that the
/// prefetching threads leave.
constexpr int32_t VerifyingThreadsFor(int32_t requested, int cores, int32_t fetchers)
{
    return requested > 0 ? requested : SaturatingAdd(requested, SaturatingAdd(cores, -fetchers));
}
/// Shared equally by the signature cache and the script execution cache.
inline constexpr size_t DEFAULT_VALIDATION_CACHE_BYTES{32 << 20};

namespace kernel {

/// What a `ChainstateManager` is built from. An empty optional takes the network's default.
struct ChainstateManagerOptions {
    const CChainParams& chainparams;
    fs::path datadir{};
    /// The block index is checked for consistency on one occasion in this many; 0 never checks.
    std::optional<int32_t> check_block_index{};
    /// The work that a chain needs before the node leaves initial download.
    std::optional<arith_uint256> minimum_chain_work{};
    /// The block whose ancestors may skip script checks; the null hash checks everything.
    std::optional<uint256> assumed_valid_block{};
    /// An older tip means that the node is still in initial download.
    std::chrono::seconds max_tip_age{DEFAULT_MAX_TIP_AGE};
    DBUserOptions coins_db{};
    CoinsViewOptions coins_view{};
    Notifications& notifications;
    /// May be null.
    ValidationSignals* signals{nullptr};
    /// Workers besides the validating thread, as requested; the manager clamps the number.
    int32_t script_check_threads{0};
    int32_t prevout_fetch_threads{DEFAULT_PREVOUT_FETCH_THREADS};
    size_t script_execution_cache_bytes{DEFAULT_VALIDATION_CACHE_BYTES / 2};
    size_t signature_cache_bytes{DEFAULT_VALIDATION_CACHE_BYTES / 2};
    /// For tests: while this file exists, the import waits after each block that it connects. None where empty.
    fs::path import_hold{};
};

} // namespace kernel
