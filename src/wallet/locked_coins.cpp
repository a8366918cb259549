#include "util/sync.h"
#include "wallet/db/walletdb.h"
#include "wallet/wallet.h"

namespace wallet {

bool CWallet::LockCoin(const COutPoint& output, bool persist)
{
    AssertLockHeld(cs_wallet);
    if (!persist) {
        m_locked_coins.emplace(output, false);
        return true;
    }
    // The caller is told the lock failed, so the coin is left as it was: unlocked, or locked in memory only; also
    // when the write is a part of a transaction of the caller's that fails after it.
    return RunWithinTxn(
        GetDatabase(), "the lock of a coin", [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            const auto [it, inserted]{m_locked_coins.emplace(output, true)};
            // A lock made in memory only becomes persistent, so that unlocking later also erases the record written
            // here.
            const bool was_persistent{!inserted && it->second};
            it->second = true;
            batch.RegisterTxnListener(TxnListener{
                .on_commit = [] {},
                .on_abort =
                    [this, output, inserted, was_persistent] {
                        LOCK(cs_wallet);
                        if (inserted) {
                            m_locked_coins.erase(output);
                        } else if (const auto lock{m_locked_coins.find(output)}; lock != m_locked_coins.end()) {
                            lock->second = was_persistent;
                        }
                    },
            });
            return batch.WriteLockedUTXO(output);
        });
}

void CWallet::LoadLockedCoin(const COutPoint& output, bool persistent)
{
    AssertLockHeld(cs_wallet);
    m_locked_coins.emplace(output, persistent);
}

bool CWallet::UnlockCoin(const COutPoint& output)
{
    AssertLockHeld(cs_wallet);
    const auto it{m_locked_coins.find(output)};
    if (it == m_locked_coins.end()) return true;
    if (!it->second) {
        m_locked_coins.erase(it);
        return true;
    }
    // A stored lock whose record cannot be erased stays locked here too, as it will be after the next load; also when
    // the erasure is a part of a transaction of the caller's that fails after it.
    return RunWithinTxn(GetDatabase(), "the unlock of a coin", [&](WalletBatch& batch) {
        if (!batch.EraseLockedUTXO(output)) return false;
        batch.RegisterTxnListener(TxnListener{
            .on_commit = [] {},
            .on_abort =
                [this, output] {
                    LOCK(cs_wallet);
                    m_locked_coins.emplace(output, true);
                },
        });
        m_locked_coins.erase(output);
        return true;
    });
}

bool CWallet::UnlockAllCoins()
{
    AssertLockHeld(cs_wallet);
    WalletBatch batch{GetDatabase()};
    bool all_erased{true};
    for (const auto& [output, persistent] : m_locked_coins) {
        if (persistent && all_erased) all_erased = batch.EraseLockedUTXO(output);
    }
    m_locked_coins.clear();
    return all_erased;
}

bool CWallet::IsLockedCoin(const COutPoint& output) const
{
    AssertLockHeld(cs_wallet);
    return m_locked_coins.contains(output);
}

void CWallet::ListLockedCoins(std::vector<COutPoint>& outputs) const
{
    AssertLockHeld(cs_wallet);
    for (const auto& [output, persistent] : m_locked_coins)
        outputs.push_back(output);
}

bool CWallet::IsReservedCoin(const COutPoint& output) const
{
    AssertLockHeld(cs_wallet);
    return m_reserved_coins.contains(output);
}

CoinsReservation::CoinsReservation(CWallet& wallet, const CTransaction& tx) : m_wallet{wallet}
{
    AssertLockHeld(m_wallet.cs_wallet);
    for (const CTxIn& input : tx.vin) {
        if (!m_wallet.GetTXO(input.prevout)) continue;
        if (m_wallet.m_reserved_coins.insert(input.prevout).second) m_coins.push_back(input.prevout);
    }
}

CoinsReservation::~CoinsReservation()
{
    LOCK(m_wallet.cs_wallet);
    for (const COutPoint& coin : m_coins)
        m_wallet.m_reserved_coins.erase(coin);
}

} // namespace wallet
