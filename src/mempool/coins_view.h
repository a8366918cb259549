#pragma once

#include "coins/coins_view.h"
#include "primitives/hashers.h"
#include "primitives/transaction.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

class CTxMemPool;

/// Shows the outputs of a package under validation and those of the mempool, at `MEMPOOL_HEIGHT`, over a base view.
///
/// Outputs that the pool spends are still shown. Only `GetCoin` sees more than the base, so put a cache on top to ask
/// anything else. The base and the pool must outlive it.
class CCoinsViewMemPool final : public CCoinsViewBacked
{
public:
    using OutPointSet = std::unordered_set<COutPoint, SaltedOutpointHasher>;

    CCoinsViewMemPool(CCoinsView* base_view, const CTxMemPool& pool) : CCoinsViewBacked{base_view}, m_pool{pool} {}

    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override;

    /// Shows the outputs of `tx` until the temporary coins are cleared.
    void AddPackageOutputs(const CTransactionRef& tx);
    /// The coins added, or served from the pool, since then. A cache on top must drop them when the pool changes.
    const OutPointSet& GetNonBaseCoins() const { return m_non_base_coins; }
    void ClearTemporaryCoins();

private:
    std::unordered_map<COutPoint, Coin, SaltedOutpointHasher> m_temp_added;
    mutable OutPointSet m_non_base_coins;
    const CTxMemPool& m_pool;
};
