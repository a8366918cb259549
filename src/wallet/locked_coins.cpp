#include "util/sync.h"
#include "wallet/db/walletdb.h"
#include "wallet/wallet.h"

namespace wallet {

bool CWallet::LockCoin(const COutPoint& output, bool persist)
{
    AssertLockHeld(cs_wallet);
    const auto [it, inserted]{m_locked_coins.emplace(output, persist)};
    if (!persist) return true;
    // A lock made in memory only becomes persistent, so that unlocking later also erases the record written here.
    const bool was_persistent{!inserted && it->second};
    it->second = true;
    if (WalletBatch{GetDatabase()}.WriteLockedUTXO(output)) return true;
    // The caller is told the lock failed, so the coin is left as it was: unlocked, or locked in memory only.
    if (inserted) {
        m_locked_coins.erase(it);
    } else {
        it->second = was_persistent;
    }
    return false;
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
    // A stored lock whose record cannot be erased stays locked here too, as it will be after the next load.
    if (it->second && !WalletBatch{GetDatabase()}.EraseLockedUTXO(output)) return false;
    m_locked_coins.erase(it);
    return true;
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
