#include "util/sync.h"
#include "wallet/db/walletdb.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wallet {
namespace {

/// Applies `change` to each of `outputs` within one transaction, and stops at the first that fails: then no output
/// changes, in the file or in memory, its memory-only mark among them. The abort of a caller's transaction that this
/// one is a part of puts them all back as well.
bool ChangeLocksTogether(CWallet& wallet, std::span<const COutPoint> outputs, std::string_view process,
                         const std::function<bool(const COutPoint&)>& change) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    return RunWithinTxn(
        wallet.GetDatabase(), process, [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet) {
            std::map<COutPoint, std::optional<bool>> before;
            for (const COutPoint& output : outputs) {
                const auto lock{wallet.m_locked_coins.find(output)};
                before.emplace(output,
                               lock == wallet.m_locked_coins.end() ? std::nullopt : std::optional{lock->second});
            }
            // Registered before the changes, so that it runs after what their own put-backs put back; each change
            // then writes its record after changing memory.
            batch.ChangeMemory([] {},
                               [&wallet, before] {
                                   LOCK(wallet.cs_wallet);
                                   for (const auto& [output, persistent] : before) {
                                       if (persistent) {
                                           wallet.m_locked_coins.insert_or_assign(output, *persistent);
                                       } else {
                                           wallet.m_locked_coins.erase(output);
                                       }
                                   }
                               });
            return std::ranges::all_of(outputs, change);
        });
}

} // namespace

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
            // A lock made in memory only becomes persistent, so that unlocking later also erases the
            // record written here.
            const auto before{m_locked_coins.find(output)};
            const bool inserted{before == m_locked_coins.end()};
            const bool was_persistent{!inserted && before->second};
            batch.ChangeMemory(
                [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) { m_locked_coins.insert_or_assign(output, true); },
                [this, output, inserted, was_persistent] {
                    LOCK(cs_wallet);
                    if (inserted) {
                        m_locked_coins.erase(output);
                    } else if (const auto lock{m_locked_coins.find(output)}; lock != m_locked_coins.end()) {
                        lock->second = was_persistent;
                    }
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
    return RunWithinTxn(
        GetDatabase(), "the unlock of a coin", [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            batch.ChangeMemory([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) { m_locked_coins.erase(output); },
                               [this, output] {
                                   LOCK(cs_wallet);
                                   m_locked_coins.emplace(output, true);
                               });
            return batch.EraseLockedUTXO(output);
        });
}

bool CWallet::LockCoins(std::span<const COutPoint> outputs, bool persist)
{
    AssertLockHeld(cs_wallet);
    if (!persist) {
        for (const COutPoint& output : outputs)
            m_locked_coins.emplace(output, false);
        return true;
    }
    return ChangeLocksTogether(*this, outputs, "the lock of coins",
                               [&](const COutPoint& output)
                                   EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) { return LockCoin(output, /*persist=*/true); });
}

bool CWallet::UnlockCoins(std::span<const COutPoint> outputs)
{
    AssertLockHeld(cs_wallet);
    const bool stored{std::ranges::any_of(outputs, [&](const COutPoint& output) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        const auto lock{m_locked_coins.find(output)};
        return lock != m_locked_coins.end() && lock->second;
    })};
    if (!stored) {
        for (const COutPoint& output : outputs)
            m_locked_coins.erase(output);
        return true;
    }
    return ChangeLocksTogether(*this, outputs, "the unlock of coins",
                               [&](const COutPoint& output)
                                   EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) { return UnlockCoin(output); });
}

bool CWallet::UnlockAllCoins()
{
    AssertLockHeld(cs_wallet);
    std::vector<COutPoint> outputs;
    ListLockedCoins(outputs);
    return UnlockCoins(outputs);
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

PaymentCoinLocks::PaymentCoinLocks(CWallet& wallet) : m_wallet{wallet}
{
    AssertLockHeld(m_wallet.cs_wallet);
    for (const auto& [output, persistent] : m_wallet.m_locked_coins)
        m_before.insert(output);
}

void PaymentCoinLocks::Took(const CTransaction& tx)
{
    AssertLockHeld(m_wallet.cs_wallet);
    for (const CTxIn& input : tx.vin) {
        if (!m_before.contains(input.prevout) && m_wallet.IsLockedCoin(input.prevout)) {
            m_taken.push_back(input.prevout);
        }
    }
}

PaymentCoinLocks::~PaymentCoinLocks()
{
    if (m_taken.empty()) return;
    LOCK(m_wallet.cs_wallet);
    for (const COutPoint& output : m_taken) {
        // A stored lock is the user's, made since by a call of its own.
        if (const auto lock{m_wallet.m_locked_coins.find(output)};
            lock != m_wallet.m_locked_coins.end() && !lock->second) {
            m_wallet.m_locked_coins.erase(lock);
        }
    }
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
