/*
 * Looks a coin up among the added package outputs, then in the pool, then in the base view, noting
 * the outpoints that did not come from the base.
 */
#include "mempool/coins_view.h"

#include "consensus/tx_verify.h"
#include "mempool/mempool.h"

namespace {

Coin UnconfirmedCoin(const CTxOut& output)
{
    return Coin{output, MEMPOOL_HEIGHT, /*is_coinbase=*/false};
}

} // namespace

std::optional<Coin> CCoinsViewMemPool::GetCoin(const COutPoint& outpoint) const
{
    if (const auto added{m_temp_added.find(outpoint)}; added != m_temp_added.end()) return added->second;

    const CTransactionRef tx{m_pool.get(outpoint.hash)};
    if (!tx) return base->GetCoin(outpoint);
    // Once the pool has the transaction, an index past its last output means no coin; the base is
    // not asked.
    if (outpoint.n >= tx->vout.size()) return std::nullopt;
    m_non_base_coins.insert(outpoint);
    return UnconfirmedCoin(tx->vout[outpoint.n]);
}

void CCoinsViewMemPool::AddPackageOutputs(const CTransactionRef& tx)
{
    for (uint32_t n{0}; n < tx->vout.size(); ++n) {
        m_temp_added.try_emplace({tx->GetHash(), n}, UnconfirmedCoin(tx->vout[n]));
        m_non_base_coins.emplace(tx->GetHash(), n);
    }
}

void CCoinsViewMemPool::ClearTemporaryCoins()
{
    m_temp_added.clear();
    m_non_base_coins.clear();
}
