#include "util/check.h"
#include "util/sync.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/wallet.h"

#include <stdexcept>
#include <string>

namespace wallet {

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

void CWallet::InitWalletFlags(uint64_t flags)
{
    LOCK(cs_wallet);
    Assert(!HasIntolerableWalletFlags(flags));
    Assert(m_wallet_flags == 0);
    if (!WalletBatch{GetDatabase()}.WriteWalletFlags(flags)) {
        throw std::runtime_error{std::string{__func__} + ": writing wallet flags failed"};
    }
    Assert(LoadWalletFlags(flags));
}

void CWallet::SetWalletFlagWithDB(WalletBatch& batch, uint64_t flag)
{
    LOCK(cs_wallet);
    m_wallet_flags |= flag;
    if (!batch.WriteWalletFlags(m_wallet_flags)) {
        throw std::runtime_error{std::string{__func__} + ": writing wallet flags failed"};
    }
}

void CWallet::SetWalletFlag(uint64_t flag)
{
    WalletBatch batch{GetDatabase()};
    SetWalletFlagWithDB(batch, flag);
}

void CWallet::UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flag)
{
    LOCK(cs_wallet);
    m_wallet_flags &= ~flag;
    if (!batch.WriteWalletFlags(m_wallet_flags)) {
        throw std::runtime_error{std::string{__func__} + ": writing wallet flags failed"};
    }
}

void CWallet::UnsetWalletFlag(uint64_t flag)
{
    WalletBatch batch{GetDatabase()};
    UnsetWalletFlagWithDB(batch, flag);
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
    m_wallet_flags |= WALLET_FLAG_LAST_HARDENED_XPUB_CACHED;
    return batch.WriteWalletFlags(m_wallet_flags);
}

} // namespace wallet
