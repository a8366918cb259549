/*
 * Hashes the coins database of a chain state, and turns an interrupt, a missing result and a
 * database error into error values. The hashing calls `stop_if_interrupted`, whose private
 * exception unwinds it and is caught here.
 */
#include "validation/snapshot_hash.h"

#include "storage/db_wrapper.h"
#include "validation/chainstate_manager.h"
#include "validation/coin_stats.h"

#include <exception>

namespace {
struct StopHashingException : std::exception {
    const char* what() const noexcept override { return "ComputeUTXOStats interrupted."; }
};
} // namespace

util::Expected<uint256, SnapshotHashError> ComputeSnapshotHash(Chainstate& chainstate)
{
    // The lock taken here covers only the lookup, so the caller has to keep this database open
    // until the hash is done.
    const CCoinsViewDB& coins{WITH_LOCK(cs_main, return chainstate.CoinsDB())};
    const auto stop_if_interrupted = [&interrupt = chainstate.m_chainman.m_interrupt] {
        if (interrupt.IsSet()) throw StopHashingException{};
    };
    try {
        const auto stats{kernel::ComputeUTXOStats(kernel::CoinStatsHashType::HASH_SERIALIZED, coins,
                                                  chainstate.m_blockman, stop_if_interrupted)};
        if (!stats) return util::Unexpected{SnapshotHashError::UNREADABLE_COIN};
        return stats->serialized_hash;
    } catch (const StopHashingException&) {
        return util::Unexpected{SnapshotHashError::INTERRUPTED};
    } catch (const dbwrapper_error&) {
        return util::Unexpected{SnapshotHashError::UNREADABLE_COIN};
    }
}
