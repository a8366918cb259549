/*
 * Provides the plain layers of a stack of coin views: a bottom that discards batches, a layer that
 * hands them down, and one that ends the process when a read from below throws a runtime error.
 */
#include "coins/coins_view.h"

#include "coins/cache_entry.h"
#include "logging/log.h"
#include "util/check.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace {

// Other exceptions, such as the `std::logic_error` of a misused cache, pass through to the caller.
template <typename Read>
auto ExecuteBackedWrapper(const Read& read, const std::vector<std::function<void()>>& error_callbacks)
{
    try {
        return read();
    } catch (const std::runtime_error& error) {
        for (const auto& callback : error_callbacks) {
            callback();
        }
        LogError("Error reading from database: %s\n", error.what());
        // Returning no coin instead would make a failed read look like a missing or spent coin.
        std::abort();
    }
}

} // namespace

CoinsViewEmpty& CoinsViewEmpty::Get()
{
    static CoinsViewEmpty instance;
    return instance;
}

void CoinsViewEmpty::BatchWrite(CoinsViewCacheCursor& cursor, const uint256&)
{
    // Nothing is stored, but the cursor must still pass every entry: `Sync` throws if flagged ones
    // remain afterwards.
    for (auto* item{cursor.Begin()}; item != cursor.End();) {
        item = cursor.Advance(*item);
    }
}

CCoinsViewBacked::CCoinsViewBacked(CCoinsView* in_view) : base{Assert(in_view)} {}

void CCoinsViewBacked::BatchWrite(CoinsViewCacheCursor& cursor, const uint256& block_hash)
{
    base->BatchWrite(cursor, block_hash);
}

void CCoinsViewErrorCatcher::AddReadErrorCallback(std::function<void()> callback)
{
    m_error_callbacks.push_back(std::move(callback));
}

std::optional<Coin> CCoinsViewErrorCatcher::GetCoin(const COutPoint& outpoint) const
{
    return ExecuteBackedWrapper([&] { return base->GetCoin(outpoint); }, m_error_callbacks);
}

std::optional<Coin> CCoinsViewErrorCatcher::PeekCoin(const COutPoint& outpoint) const
{
    return ExecuteBackedWrapper([&] { return base->PeekCoin(outpoint); }, m_error_callbacks);
}

bool CCoinsViewErrorCatcher::HaveCoin(const COutPoint& outpoint) const
{
    return ExecuteBackedWrapper([&] { return base->HaveCoin(outpoint); }, m_error_callbacks);
}
