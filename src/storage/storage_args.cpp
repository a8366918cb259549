/*
 * Turns the user's options into fields of the option records for the block manager and the
 * chainstate manager. The two ApplyArgsManOptions overloads hand parts of the work to the smaller
 * readers and pass the first error up, while fields written before it keep their new values. The
 * thread counts are set even when no option is given, from the number of cores. Sizes in MiB
 * become bytes through one saturating conversion.
 */
#include "storage/storage_args.h"

#include "common/args.h"
#include "common/system.h"
#include "util/format.h"
#include "util/overflow.h"
#include "util/translation.h"

#include <algorithm>

namespace {

constexpr unsigned MIB_SHIFT{20};
/// The value of -prune that allows pruning on request only.
constexpr int64_t PRUNE_ARG_MANUAL{1};
// Two hex digits per byte, so 64 for the 32 bytes of a uint256.
constexpr size_t HASH_HEX_DIGITS{2 * uint256::size()};

// A negative count becomes 0 before the cast, which would otherwise turn -1 into a huge unsigned
// number. The shift saturates, so an oversized count does not wrap to a small one; 3 gives
// 3145728.
uint64_t MebibytesToBytes(int64_t mebibytes)
{
    return SaturatingLeftShift(static_cast<uint64_t>(std::max<int64_t>(mebibytes, 0)), MIB_SHIFT);
}

util::Result<uint64_t> PruneTargetFromArg(int64_t value)
{
    if (value < 0) return util::Error{Translate("Prune cannot be configured with a negative value.")};
    // Tested before the conversion, as 1 selects a mode here and not a size of 1 MiB.
    if (value == PRUNE_ARG_MANUAL) return PRUNE_TARGET_MANUAL;
    const uint64_t target{MebibytesToBytes(value)};
    // Zero is passed on without being held to the minimum.
    if (target != 0 && target < MIN_PRUNE_TARGET) {
        return util::Error{
            strprintf(Translate("Prune configured below the minimum of %d MiB.  Please use a higher number."),
                      MIN_PRUNE_TARGET >> MIB_SHIFT)};
    }
    return target;
}

util::Result<void> ReadChainTrustArgs(const ArgsManager& args, kernel::ChainstateManagerOptions& options)
{
    if (const auto text{args.GetArg("-minimumchainwork")}) {
        const auto work{uint256::FromUserHex(*text)};
        if (!work) {
            return util::Error{Untranslated(
                strprintf("Invalid minimum work specified (%s), must be up to %d hex digits", *text, HASH_HEX_DIGITS))};
        }
        options.minimum_chain_work = UintToArith256(*work);
    }
    if (const auto text{args.GetArg("-assumevalid")}) {
        const auto hash{uint256::FromUserHex(*text)};
        if (!hash) {
            return util::Error{Untranslated(strprintf(
                "Invalid assumevalid block hash specified (%s), must be up to %d hex digits (or 0 to disable)", *text,
                HASH_HEX_DIGITS))};
        }
        options.assumed_valid_block = *hash;
    }
    return {};
}

util::Result<void> ReadThreadArgs(const ArgsManager& args, kernel::ChainstateManagerOptions& options)
{
    const int cores{GetNumCores()};
    if (const auto fetchers{args.GetIntegerArg<int32_t>("-prevoutfetchthreads")}) {
        if (*fetchers < 0) {
            return util::Error{Untranslated(strprintf(
                "-prevoutfetchthreads must be non-negative (got %d). Use 0 to disable parallel input fetching.",
                *fetchers))};
        }
        // A count above the limit is lowered to it without an error, unlike a negative one.
        options.prevout_fetch_threads = std::min(*fetchers, MAX_PREVOUT_FETCH_THREADS);
    } else {
        options.prevout_fetch_threads = DefaultPrevoutFetchThreads(cores);
    }

    // By default no more threads want a core while a block connects than there are cores.
    const auto requested{args.GetIntegerArg<int32_t>("-par", DEFAULT_SCRIPT_CHECK_THREADS)};
    // Depends on the fetch thread count, which therefore has to be settled first. The stored
    // number is one below the result, so 4 becomes 3, and the saturating addition keeps the lowest
    // int32_t from wrapping.
    options.script_check_threads =
        SaturatingAdd(VerifyingThreadsFor(requested, cores, options.prevout_fetch_threads), -1);
    return {};
}

} // namespace

void ReadCoinsViewArgs(const ArgsManager& args, CoinsViewOptions& options)
{
    if (const auto bytes{args.GetIntegerArg("-dbbatchsize")}) options.batch_write_bytes = static_cast<uint64_t>(*bytes);
    if (const auto ratio{args.GetIntegerArg<int32_t>("-dbcrashratio")}) options.simulate_crash_ratio = *ratio;
}

namespace node {

void ReadDatabaseArgs(const ArgsManager& args, DBUserOptions& options)
{
    options.compact_on_open = args.GetBoolArg("-forcecompactdb", options.compact_on_open);
}

util::Result<void> ApplyArgsManOptions(const ArgsManager& args, kernel::BlockManagerOptions& options)
{
    options.use_xor = args.GetBoolArg("-blocksxor", options.use_xor);
    if (const auto value{args.GetIntegerArg("-prune")}) {
        const auto target{PruneTargetFromArg(*value)};
        if (!target) return util::Error{target.error()};
        options.prune_target = *target;
    }
    options.fast_prune = args.GetBoolArg("-fastprune", options.fast_prune);
    ReadDatabaseArgs(args, options.block_tree_db_params.user_options);
    return {};
}

util::Result<void> ApplyArgsManOptions(const ArgsManager& args, kernel::ChainstateManagerOptions& options)
{
    if (const auto interval{args.GetIntegerArg<int32_t>("-checkblockindex")}) {
        // The text is looked at besides the number, so that the option given without a value
        // counts as 1.
        options.check_block_index = args.GetArg("-checkblockindex") == "" ? 1 : *interval;
    }
    if (auto result{ReadChainTrustArgs(args, options)}; !result) return result;
    if (const auto seconds{args.GetIntegerArg("-maxtipage")}) options.max_tip_age = std::chrono::seconds{*seconds};
    // The path is built from options.datadir, so the caller has to set that first.
    if (HasTestOption(args, "import_hold")) options.import_hold = options.datadir / "import_hold";
    ReadDatabaseArgs(args, options.coins_db);
    ReadCoinsViewArgs(args, options.coins_view);
    if (auto result{ReadThreadArgs(args, options)}; !result) return result;
    if (const auto mebibytes{args.GetIntegerArg("-maxsigcachesize")}) {
        // One budget is split evenly between two caches: 32 MiB gives each 16777216 bytes, and a
        // negative number gives both 0.
        options.script_execution_cache_bytes = MebibytesToBytes(*mebibytes) / 2;
        options.signature_cache_bytes = options.script_execution_cache_bytes;
    }
    return {};
}

} // namespace node
