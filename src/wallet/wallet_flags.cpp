#include "util/check.h"
#include "util/sync.h"
#include "wallet/db/database.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/wallet.h"

#include <stdexcept>
#include <string>

namespace wallet {
namespace {

/// What a failed transaction of the flags names.
const std::string FLAGS_SUBJECT{"the wallet's flags"};

} // namespace

bool CWallet::IsWalletFlagSet(uint64_t flag) const
{
    return (m_wallet_flags & flag) != 0;
}

bool CWallet::LoadWalletFlags(uint64_t flags)
{
    LOCK(cs_wallet);
    if (HasIntolerableWalletFlags(flags)) return false;
    m_wallet_flags = flags;
    return true;
}

bool CWallet::StoreWalletFlags(WalletBatch& batch, uint64_t flags)
{
    AssertLockHeld(cs_wallet);
    const uint64_t changed{m_wallet_flags ^ flags};
    const uint64_t before{m_wallet_flags & changed};
    // Within a transaction the file takes the flags only with its commit, which may yet fail, also as a part of
    // another: its abort puts back what the flags were, leaving the bits that nothing here changed as later work left
    // them, and a failed write aborts it too.
    batch.ChangeMemory([&] { m_wallet_flags = flags; },
                       [this, changed, before] {
                           LOCK(cs_wallet);
                           m_wallet_flags = (m_wallet_flags & ~changed) | before;
                       });
    return batch.WriteWalletFlags(flags);
}

void CWallet::InitWalletFlags(uint64_t flags)
{
    LOCK(cs_wallet);
    Assert(!HasIntolerableWalletFlags(flags));
    Assert(m_wallet_flags == 0);
    if (!RunWithinTxn(GetDatabase(), "the wallet's flags",
                      [&](WalletBatch& batch) { return batch.WriteWalletFlags(flags); })) {
        throw std::runtime_error{std::string{__func__} + ": writing wallet flags failed"};
    }
    Assert(LoadWalletFlags(flags));
}

void CWallet::SetWalletFlagWithDB(WalletBatch& batch, uint64_t flag)
{
    LOCK(cs_wallet);
    if (!StoreWalletFlags(batch, m_wallet_flags | flag)) {
        throw std::runtime_error{std::string{__func__} + ": writing wallet flags failed"};
    }
}

void CWallet::SetWalletFlag(uint64_t flag)
{
    // The wallet's lock comes before the database's transaction, which the write takes.
    LOCK(cs_wallet);
    WalletBatch batch{GetDatabase()};
    WriteWithinTxn(batch, FLAGS_SUBJECT, [&] { SetWalletFlagWithDB(batch, flag); });
}

void CWallet::UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flag)
{
    LOCK(cs_wallet);
    if (!StoreWalletFlags(batch, m_wallet_flags & ~flag)) {
        throw std::runtime_error{std::string{__func__} + ": writing wallet flags failed"};
    }
}

void CWallet::UnsetWalletFlag(uint64_t flag)
{
    LOCK(cs_wallet);
    WalletBatch batch{GetDatabase()};
    WriteWithinTxn(batch, FLAGS_SUBJECT, [&] { UnsetWalletFlagWithDB(batch, flag); });
}

void CWallet::UnsetBlankWalletFlag(WalletBatch& batch)
{
    UnsetWalletFlagWithDB(batch, WALLET_FLAG_BLANK);
}

bool CWallet::UpgradeDescriptorCache(WalletBatch& batch)
{
    AssertLockHeld(cs_wallet);
    if (!IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS) || IsLocked() ||
        IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED)) {
        return true;
    }
    for (ScriptPubKeyMan* manager : GetAllScriptPubKeyMans()) {
        if (!Assert(dynamic_cast<DescriptorScriptPubKeyMan*>(manager))->UpgradeDescriptorCache(batch)) return false;
    }
    return StoreWalletFlags(batch, m_wallet_flags | WALLET_FLAG_LAST_HARDENED_XPUB_CACHED);
}

} // namespace wallet
