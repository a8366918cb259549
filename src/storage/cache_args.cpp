/*
 * Turns -dbcache and the index options into byte budgets. The total is settled first, each enabled
 * kind of index then takes a capped fraction of it, and the remainder is handed to
 * `kernel::CacheSizes`. The warning works from the same total and compares it with the memory of
 * the machine.
 */
#include "storage/cache_args.h"

#include "common/args.h"
#include "common/system.h"
#include "kernel/index_defaults.h"
#include "util/format.h"
#include "util/overflow.h"
#include "util/translation.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr unsigned MIB_SHIFT{20};
constexpr size_t MIB{size_t{1} << MIB_SHIFT};

constexpr size_t SMALL_DEFAULT_DB_CACHE{450 * MIB};
constexpr size_t LARGE_DEFAULT_DB_CACHE{1024 * MIB};
constexpr size_t RAM_FOR_LARGE_DEFAULT{4096 * MIB};
constexpr size_t RAM_LEFT_TO_SYSTEM{2048 * MIB};

constexpr size_t MAX_INDEX_CACHE{1024 * MIB};
/// The transaction index gets a tenth of the budget, each other kind a twentieth.
constexpr size_t TX_INDEX_DIVISOR{10};
constexpr size_t OTHER_INDEX_DIVISOR{20};

size_t IndexShare(size_t total, size_t divisor)
{
    return std::min(total / divisor, MAX_INDEX_CACHE);
}

} // namespace

size_t GetDbCache(const ArgsManager& args)
{
    const auto mebibytes{args.GetIntegerArg("-dbcache")};
    if (!mebibytes) return node::DefaultDbCacheSize();
    // A negative value counts as zero and is then lifted to the minimum, so -dbcache=-5 gives 4
    // MiB.
    const auto requested{static_cast<size_t>(std::max<int64_t>(*mebibytes, 0))};
    return std::max(SaturatingLeftShift(requested, MIB_SHIFT), MIN_DB_CACHE);
}

namespace node {

size_t DefaultDbCacheSize()
{
    // An unknown memory size counts as zero, which selects the 450 MiB default.
    return GetTotalRAM().value_or(0) >= RAM_FOR_LARGE_DEFAULT ? LARGE_DEFAULT_DB_CACHE : SMALL_DEFAULT_DB_CACHE;
}

CacheSizes CalculateCacheSizes(const ArgsManager& args, size_t filter_index_count)
{
    const size_t total{GetDbCache(args)};
    IndexCacheSizes index;
    if (args.GetBoolArg("-txindex", DEFAULT_TXINDEX)) index.tx_index = IndexShare(total, TX_INDEX_DIVISOR);
    if (args.GetBoolArg("-txospenderindex", DEFAULT_TXOSPENDERINDEX))
        index.txospender_index = IndexShare(total, OTHER_INDEX_DIVISOR);
    // All filter indexes share one twentieth: of 1000 MiB, two of them get 25 MiB each.
    if (filter_index_count > 0) index.filter_index = IndexShare(total, OTHER_INDEX_DIVISOR) / filter_index_count;

    // At most a tenth and two twentieths are taken, so the subtraction below cannot wrap.
    const size_t for_indexes{index.tx_index + index.txospender_index + index.filter_index * filter_index_count};
    return {index, kernel::CacheSizes{total - for_indexes}};
}

void LogOversizedDbCache(const ArgsManager& args, const std::function<void(const bilingual_str&)>& warn) noexcept
{
    const auto memory{GetTotalRAM()};
    if (!memory) return;
    const size_t spare{*memory - std::min(*memory, RAM_LEFT_TO_SYSTEM)};
    const size_t cache{GetDbCache(args)};
    // With 8192 MiB of memory, `spare` is 6144 MiB and the warning starts above 4608 MiB.
    if (cache <= std::max(SMALL_DEFAULT_DB_CACHE, spare / 4 * 3)) return;
    warn(strprintf(Translate("A %zu MiB dbcache may be too large for a system memory of only %zu MiB."), cache / MIB,
                   *memory / MIB));
}

} // namespace node
