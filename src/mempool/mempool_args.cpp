/*
 * Turns the user's arguments into the pool's options and tells whether and where the pool is kept
 * on disk. `ApplyArgsManOptions` passes a single `options` object through the readers above it,
 * which write into separate fields. The object arrives already filled, and for many settings its
 * present value is the fallback when the argument is absent, while the standardness settings fall
 * back on constants. A reader that meets a bad value returns an error, which ends the run at once.
 */
#include "mempool/mempool_args.h"

#include "common/args.h"
#include "common/messages.h"
#include "consensus/chain_params.h"
#include "logging/log.h"
#include "mempool/graph/tx_graph.h"
#include "mempool/saturation.h"
#include "util/format.h"
#include "util/money_text.h"
#include "util/translation.h"

#include <string>

namespace {

constexpr int64_t SECONDS_PER_HOUR{3600};

/// Reads an option that counts multiples of `unit`, if it is given.
void ReadScaled(const ArgsManager& args, const std::string& name, int64_t unit, int64_t& value)
{
    // The product is formed in the wide type and narrowed afterwards, so a huge count cannot
    // overflow the multiplication. For example, -mempoolexpiry=336 gives 336 * 3600 = 1209600
    // seconds.
    if (const auto count{args.GetIntegerArg(name)}) value = Saturate<int64_t>(WideInt{*count} * unit);
}

/// Reads an option in coins per 1000 virtual bytes, if it is given. `name` has no dash.
util::Result<void> ReadFeeRate(const ArgsManager& args, const std::string& name, CFeeRate& rate)
{
    // The dash is added just for the lookup, because the error message below takes the bare name.
    const std::optional<std::string> text{args.GetArg("-" + name)};
    // An absent option counts as success and leaves `rate` as it was. Text that does not parse is
    // an error.
    if (!text) return {};
    const std::optional<CAmount> amount{ParseAmount(*text)};
    if (!amount) return util::Error{AmountErrMsg(name, *text)};
    rate = CFeeRate{*amount};
    return {};
}

util::Result<void> ReadFeeRates(const ArgsManager& args, kernel::MemPoolOptions& options)
{
    if (auto result{ReadFeeRate(args, "incrementalrelayfee", options.incremental_fee_rate)}; !result) return result;
    if (auto result{ReadFeeRate(args, "minrelaytxfee", options.min_relay_fee_rate)}; !result) return result;
    // Both rates must have been read by now, as this compares their final values. A minimum that
    // the user gave stands even if it is the lower one; otherwise it is lifted. With an
    // incremental rate of 500 and a default minimum of 100, the minimum becomes 500.
    if (!args.GetArg("-minrelaytxfee") && options.incremental_fee_rate > options.min_relay_fee_rate) {
        options.min_relay_fee_rate = options.incremental_fee_rate;
        LogInfo("Increasing minrelaytxfee to %s to match incrementalrelayfee", options.min_relay_fee_rate.ToString());
    }
    return ReadFeeRate(args, "dustrelayfee", options.dust_fee_rate);
}

util::Result<void> ReadStandardness(const ArgsManager& args, const CChainParams& params,
                                    kernel::MemPoolOptions& options)
{
    options.allow_bare_multisig = args.GetBoolArg("-permitbaremultisig", DEFAULT_PERMIT_BARE_MULTISIG);
    // An empty limit is what -datacarrier=0 must leave behind, so a limit that came in with
    // `options` is cleared first.
    options.datacarrier_limit_bytes.reset();
    if (args.GetBoolArg("-datacarrier", DEFAULT_ACCEPT_DATACARRIER)) {
        options.datacarrier_limit_bytes =
            static_cast<uint32_t>(args.GetIntegerArg("-datacarriersize", DEFAULT_DATACARRIER_LIMIT));
    }
    options.standard_only = !args.GetBoolArg("-acceptnonstdtxn", DEFAULT_ACCEPT_NON_STANDARD);
    // This tests the resulting setting and not the presence of the argument, and it runs after the
    // field has been written.
    if (!options.standard_only && !params.IsTestChain()) {
        return util::Error{Untranslated(
            strprintf("acceptnonstdtxn is not currently supported for %s chain", params.GetChainTypeString()))};
    }
    return {};
}

util::Result<void> ReadTopologyLimits(const ArgsManager& args, kernel::MemPoolOptions& options)
{
    ReadScaled(args, "-limitclustersize", CFeeRate::VBYTES_PER_KVB, options.cluster_vsize_limit);
    options.ancestor_count_limit = args.GetIntegerArg("-limitancestorcount", options.ancestor_count_limit);
    options.descendant_count_limit = args.GetIntegerArg("-limitdescendantcount", options.descendant_count_limit);

    // Held in a signed 64-bit value until the range is checked. Narrowed first, 4294967297 would
    // turn into 1 and pass. Zero and the maximum itself are accepted.
    const int64_t cluster_count{args.GetIntegerArg("-limitclustercount", options.cluster_count_limit)};
    if (cluster_count < 0 || cluster_count > MAX_CLUSTER_COUNT_LIMIT) {
        return util::Error{
            Untranslated(strprintf("limitclustercount must be less than or equal to %d", MAX_CLUSTER_COUNT_LIMIT))};
    }
    options.cluster_count_limit = static_cast<uint32_t>(cluster_count);
    return {};
}

} // namespace

namespace node {

// After an error `options` is partly filled: fields written before the bad value keep their new
// contents.
util::Result<void> ApplyArgsManOptions(const ArgsManager& args, const CChainParams& params,
                                       kernel::MemPoolOptions& options)
{
    options.sanity_check_ratio = args.GetIntegerArg<int32_t>("-checkmempool", options.sanity_check_ratio);
    ReadScaled(args, "-maxmempool", BYTES_PER_MEMPOOL_MB, options.size_limit_bytes);
    ReadScaled(args, "-mempoolexpiry", SECONDS_PER_HOUR, options.expiry_seconds);
    if (auto result{ReadFeeRates(args, options)}; !result) return result;
    if (auto result{ReadStandardness(args, params, options)}; !result) return result;
    options.write_v1_file = args.GetBoolArg("-persistmempoolv1", options.write_v1_file);
    return ReadTopologyLimits(args, options);
}

bool ShouldPersistMempool(const ArgsManager& args)
{
    return args.GetBoolArg("-persistmempool", DEFAULT_PERSIST_MEMPOOL);
}

fs::path MempoolPath(const ArgsManager& args)
{
    return args.GetDataDirNet() / "mempool.dat";
}

} // namespace node
