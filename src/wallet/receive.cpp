/*
 * Works out what part of a transaction's money belongs to the wallet, and builds balances and
 * address groups from that. Outpoints, outputs and destinations are reduced to a script, which is
 * looked up in `m_spk_cache`; debits instead come from the outputs recorded in `m_own_txos`. Sums
 * over a transaction are range checked and, through the `Cached...` functions, kept in the
 * `CWalletTx` record. Trust is decided by walking an unconfirmed transaction's parents, and the
 * balances build on it. Several functions take `cs_wallet` although callers may already hold it,
 * so the mutex has to be recursive.
 */
#include "wallet/receive.h"

#include "util/check.h"
#include "wallet/keys/scriptpubkeyman.h"
#include "wallet/spend/spend.h"

#include <stdexcept>
#include <string>

namespace wallet {

namespace {

/// The money range check of the wallet's sums, which also refuses negative amounts.
void CheckMoneyRange(CAmount amount, const char* operation)
{
    // One comparison covers both ends: a negative amount becomes a huge unsigned number, so -1
    // turns into 2^64-1 and is refused. `MAX_MONEY` itself passes.
    if (static_cast<uint64_t>(amount) > static_cast<uint64_t>(MAX_MONEY)) {
        throw std::runtime_error{std::string{operation} + ": value out of range"};
    }
}

} // namespace

bool CWallet::IsMine(const CScript& script) const
{
    // A script missing from the cache is not the wallet's, so the cache must hold every script
    // that the managers own. A hit only names candidates, and one of them still has to confirm the
    // script.
    const auto it{m_spk_cache.find(script)};
    if (it == m_spk_cache.end()) return false;
    for (const ScriptPubKeyMan* spkm : it->second) {
        if (spkm->IsMine(script)) return true;
    }
    return false;
}

bool CWallet::IsMine(const CTxOut& txout) const
{
    return IsMine(txout.scriptPubKey);
}

bool CWallet::IsMine(const CTxDestination& dest) const
{
    return IsMine(GetScriptForDestination(dest));
}

bool CWallet::IsMine(const COutPoint& outpoint) const
{
    const CWalletTx* const wtx{GetWalletTx(outpoint.hash)};
    if (!wtx) return false;
    const auto& outputs{wtx->GetCanonicalTx()->vout};
    // The index comes from the spending input and may not exist in the recorded transaction: with
    // two outputs, `n` = 2 gives false. The bound has to be tested before the access.
    return outpoint.n < outputs.size() && IsMine(outputs[outpoint.n]);
}

bool CWallet::IsMineTx(const CTransaction& tx) const
{
    for (const CTxOut& txout : tx.vout) {
        if (IsMine(txout)) return true;
    }
    return false;
}

CAmount CWallet::GetInputDebit(const CTxIn& txin) const
{
    LOCK(cs_wallet);
    // An input whose coin is not among the wallet's recorded outputs adds nothing, so a foreign
    // input and an unknown one look the same here.
    const auto txo{m_own_txos.find(txin.prevout)};
    return txo == m_own_txos.end() ? 0 : txo->second.GetTxOut().nValue;
}

CAmount CWallet::GetDebit(const CTransaction& tx) const
{
    CAmount debit{0};
    for (const CTxIn& txin : tx.vin) {
        // The running sum is checked before each addition and once more after the loop, so that
        // the last input is covered too.
        CheckMoneyRange(debit, "GetDebit");
        debit += GetInputDebit(txin);
    }
    CheckMoneyRange(debit, "GetDebit");
    return debit;
}

std::optional<WalletTXO> CWallet::GetTXO(const COutPoint& outpoint) const
{
    const auto txo{m_own_txos.find(outpoint)};
    if (txo == m_own_txos.end()) return std::nullopt;
    return txo->second;
}

// Picks in order: the caller's choice, legacy for a legacy wallet whatever it pays, a type that
// matches a recipient, then a general preference. Paying a taproot and a key hash address gives
// BECH32M if that manager exists; with only a LEGACY manager, the key hash match gives LEGACY.
OutputType CWallet::TransactionChangeType(const std::optional<OutputType>& change_type,
                                          const std::vector<CRecipient>& recipients) const
{
    if (change_type) return *change_type;
    if (m_address_type == OutputType::LEGACY) return OutputType::LEGACY;

    bool any_taproot{false};
    bool any_witness_keyhash{false};
    bool any_scripthash{false};
    bool any_keyhash{false};
    for (const CRecipient& recipient : recipients) {
        any_taproot |= std::holds_alternative<WitnessV1Taproot>(recipient.dest);
        any_witness_keyhash |= std::holds_alternative<WitnessV0KeyHash>(recipient.dest);
        any_scripthash |= std::holds_alternative<ScriptHash>(recipient.dest);
        any_keyhash |= std::holds_alternative<PKHash>(recipient.dest);
    }
    // The map may hold a null manager for a type, which counts as having none.
    const auto has_change_manager{[&](OutputType type) {
        const auto it{m_internal_spk_managers.find(type)};
        return it != m_internal_spk_managers.end() && it->second != nullptr;
    }};
    // Change that looks like the payment hides which output is which.
    if (has_change_manager(OutputType::BECH32M) && any_taproot) return OutputType::BECH32M;
    if (has_change_manager(OutputType::BECH32) && any_witness_keyhash) return OutputType::BECH32;
    if (has_change_manager(OutputType::P2SH_SEGWIT) && any_scripthash) return OutputType::P2SH_SEGWIT;
    if (has_change_manager(OutputType::LEGACY) && any_keyhash) return OutputType::LEGACY;
    // No recipient type could be matched. A payment to a script hash alone, without a P2SH_SEGWIT
    // manager, gets BECH32M change if that manager exists, then BECH32, then the wallet's own
    // address type.
    if (has_change_manager(OutputType::BECH32M)) return OutputType::BECH32M;
    if (has_change_manager(OutputType::BECH32)) return OutputType::BECH32;
    return m_address_type;
}

bool InputIsMine(const CWallet& wallet, const CTxIn& txin)
{
    return wallet.IsMine(txin.prevout);
}

bool AllInputsMine(const CWallet& wallet, const CTransaction& tx)
{
    LOCK(wallet.cs_wallet);
    for (const CTxIn& txin : tx.vin) {
        if (!InputIsMine(wallet, txin)) return false;
    }
    return true;
}

// The answer follows the address book as it is at the call: an owned address that was handed out
// but never entered there counts as change, and entering it later alters the answer for old
// transactions.
bool ScriptIsChange(const CWallet& wallet, const CScript& script)
{
    if (!wallet.IsMine(script)) return false;
    CTxDestination address;
    if (!ExtractDestination(script, address)) return true;
    return wallet.FindAddressBookEntry(address) == nullptr;
}

bool OutputIsChange(const CWallet& wallet, const CTxOut& txout)
{
    return ScriptIsChange(wallet, txout.scriptPubKey);
}

CAmount OutputGetCredit(const CWallet& wallet, const CTxOut& txout)
{
    // Checked before ownership, so an out-of-range value throws even when the output pays someone
    // else.
    CheckMoneyRange(txout.nValue, "OutputGetCredit");
    LOCK(wallet.cs_wallet);
    return wallet.IsMine(txout) ? txout.nValue : 0;
}

CAmount TxGetCredit(const CWallet& wallet, const CTransaction& tx)
{
    CAmount credit{0};
    for (const CTxOut& txout : tx.vout) {
        credit += OutputGetCredit(wallet, txout);
        // Each addend has passed the same check, so the sum is at most twice `MAX_MONEY` when it
        // is tested.
        CheckMoneyRange(credit, "TxGetCredit");
    }
    return credit;
}

CAmount OutputGetChange(const CWallet& wallet, const CTxOut& txout)
{
    CheckMoneyRange(txout.nValue, "OutputGetChange");
    return OutputIsChange(wallet, txout) ? txout.nValue : 0;
}

CAmount TxGetChange(const CWallet& wallet, const CTransaction& tx)
{
    LOCK(wallet.cs_wallet);
    CAmount change{0};
    for (const CTxOut& txout : tx.vout) {
        change += OutputGetChange(wallet, txout);
        CheckMoneyRange(change, "TxGetChange");
    }
    return change;
}

// `avoid_reuse` chooses the cache slot only; the sum does not depend on it. Any type other than
// `DEBIT` is computed as a credit, which counts the owned outputs whether or not they are spent.
CAmount GetCachableAmount(const CWallet& wallet, const CWalletTx& wtx, CWalletTx::AmountType type, bool avoid_reuse)
{
    CachableAmount& cache{wtx.m_cached_amounts[type]};
    if (!cache.Has(avoid_reuse)) {
        const CTransaction& tx{*wtx.GetCanonicalTx()};
        cache.Set(avoid_reuse, type == CWalletTx::DEBIT ? wallet.GetDebit(tx) : TxGetCredit(wallet, tx));
        wtx.m_cache_empty = false;
    }
    return cache.Get(avoid_reuse);
}

CAmount CachedTxGetCredit(const CWallet& wallet, const CWalletTx& wtx, bool avoid_reuse)
{
    // Returning ahead of the cache keeps this 0 from being stored, so the real credit appears once
    // the coinbase matures without anything having to be cleared.
    if (wallet.IsTxImmatureCoinBase(wtx)) return 0;
    return GetCachableAmount(wallet, wtx, CWalletTx::CREDIT, avoid_reuse);
}

CAmount CachedTxGetDebit(const CWallet& wallet, const CWalletTx& wtx, bool avoid_reuse)
{
    if (wtx.GetCanonicalTx()->vin.empty()) return 0;
    return GetCachableAmount(wallet, wtx, CWalletTx::DEBIT, avoid_reuse);
}

CAmount CachedTxGetChange(const CWallet& wallet, const CWalletTx& wtx)
{
    // A separate flag is needed because 0 is a valid amount of change.
    if (!wtx.m_is_cache_change) {
        wtx.m_cached_change = TxGetChange(wallet, *wtx.GetCanonicalTx());
        wtx.m_is_cache_change = true;
    }
    return wtx.m_cached_change;
}

bool CachedTxIsFromMe(const CWallet& wallet, const CWalletTx& wtx)
{
    // The optional tells "not computed" from a computed false, which is kept just like true.
    if (!wtx.m_cached_from_me) wtx.m_cached_from_me = wallet.IsFromMe(*wtx.GetCanonicalTx());
    return *wtx.m_cached_from_me;
}

bool CachedTxIsTrusted(const CWallet& wallet, const CWalletTx& wtx, std::set<Txid>& trusted_parents)
{
    // The set receives parents found trusted, not the transaction asked about nor any that failed.
    // An untrusted parent is therefore examined again when another child leads to it.
    if (trusted_parents.contains(wtx.GetHash())) return true;
    if (wtx.isConfirmed()) return true;
    if (wtx.isBlockConflicted()) return false;
    // From here on the transaction is unconfirmed, and can be trusted only as the wallet's own
    // spend.
    if (!wallet.m_spend_zero_conf_change || !CachedTxIsFromMe(wallet, wtx)) return false;
    if (!wtx.InMempool()) return false;

    for (const CTxIn& txin : wtx.GetCanonicalTx()->vin) {
        const CWalletTx* const parent{wallet.GetWalletTx(txin.prevout.hash)};
        if (!parent) return false;
        const auto& outputs{parent->GetCanonicalTx()->vout};
        // Every input must spend an owned output, so a single foreign input makes the whole
        // transaction untrusted. If B in the mempool spends only output 0 of a confirmed A, and
        // that output is the wallet's, the recursion accepts A at its confirmation and B is
        // trusted.
        if (txin.prevout.n >= outputs.size() || !wallet.IsMine(outputs[txin.prevout.n])) return false;
        if (trusted_parents.contains(parent->GetHash())) continue;
        if (!CachedTxIsTrusted(wallet, *parent, trusted_parents)) return false;
        trusted_parents.insert(parent->GetHash());
    }
    return true;
}

bool CachedTxIsTrusted(const CWallet& wallet, const CWalletTx& wtx)
{
    LOCK(wallet.cs_wallet);
    // The set starts empty for each call, since trust changes with the chain and the mempool and a
    // remembered parent holds only while the lock is kept.
    std::set<Txid> trusted_parents;
    return CachedTxIsTrusted(wallet, wtx, trusted_parents);
}

void CWalletTx::GetAmounts(const CWallet& wallet, std::list<COutputEntry>& received, std::list<COutputEntry>& sent,
                           CAmount& fee, bool include_change) const
{
    received.clear();
    sent.clear();
    fee = 0;

    const CAmount debit{WITH_LOCK(wallet.cs_wallet, return CachedTxGetDebit(wallet, *this, /*avoid_reuse=*/false))};
    const CTransaction& tx{*GetCanonicalTx()};
    // The debit counts owned inputs only, so the difference is the transaction's fee when the
    // wallet owns them all: a debit of 10 and outputs of 9 give 1.
    if (debit > 0) fee = debit - tx.GetValueOut();

    LOCK(wallet.cs_wallet);
    // When the wallet spends 10, pays 6 to another party and takes 3 back as change, `sent` gets
    // the 6 and the change is skipped. With `include_change` the 3 goes into both lists, as does
    // any payment to an owned address. Without a debit, only owned outputs are listed, as
    // received.
    for (uint32_t i{0}; i < tx.vout.size(); ++i) {
        const CTxOut& txout{tx.vout[i]};
        const bool mine{wallet.IsMine(txout)};
        if (debit > 0) {
            if (!include_change && ScriptIsChange(wallet, txout.scriptPubKey)) continue;
        } else if (!mine) {
            continue;
        }

        CTxDestination address;
        // An unspendable output, such as a data carrier, has no destination by nature and is not
        // logged. Either way the output is still listed with its value.
        if (!ExtractDestination(txout.scriptPubKey, address) && !txout.scriptPubKey.IsUnspendable()) {
            wallet.WalletLogPrintf("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n",
                                   GetHash().GetHex());
            address = CNoDestination{};
        }

        const COutputEntry entry{address, txout.nValue, static_cast<int>(i)};
        if (debit > 0) sent.push_back(entry);
        if (mine) received.push_back(entry);
    }
}

Balance GetBalance(const CWallet& wallet, int min_depth, bool avoid_reuse, bool include_nonmempool)
{
    Balance balance;
    // Used destinations are set apart only if the caller asks for it and the wallet has the flag;
    // otherwise their coins stay in the ordinary parts.
    const bool allow_used{!avoid_reuse || !wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)};
    LOCK(wallet.cs_wallet);
    // A spend that is out of the mempool only because the wallet has not yet given it back is counted as what it
    // will be, so that the balance agrees with the coins listed meanwhile.
    const bool count_nonmempool{include_nonmempool && !wallet.m_returning_to_mempool};
    std::set<Txid> trusted_parents;
    for (const auto& [outpoint, txo] : wallet.GetUnspentTXOs()) {
        const CWalletTx& wtx{txo.GetWalletTx()};
        const bool trusted{CachedTxIsTrusted(wallet, wtx, trusted_parents)};
        const int depth{wallet.GetTxDepthInMainChain(wtx)};

        const SpendState spend{wallet.GetSpendState(outpoint)};
        const bool nonmempool_spend{spend == SpendState::SPENT_INACTIVE};
        if (spend != SpendState::NOT_SPENT && !(nonmempool_spend && count_nonmempool)) continue;

        CAmount* part{nullptr};
        // Tested first, because a confirmed coinbase is also trusted and would otherwise be
        // counted as spendable.
        if (wallet.IsTxImmatureCoinBase(wtx) && wtx.isConfirmed()) {
            part = &balance.immature;
        } else if (depth >= min_depth && trusted) {
            part = &balance.trusted;
        } else if (!trusted && wtx.InMempool()) {
            part = &balance.untrusted_pending;
        } else {
            // A trusted output that is not deep enough falls through to here: with `min_depth` 1,
            // the wallet's unconfirmed change is in no part, not even the pending one.
            continue;
        }
        // Replaces the part chosen above, so the value is moved to `used` and not counted twice.
        if (!allow_used && wallet.IsUsedDestinationScript(txo.GetTxOut().scriptPubKey)) part = &balance.used;

        const CAmount value{txo.GetTxOut().nValue};
        *part += value;
        // The value was added in full above and is taken off here: a coin of 5 gives +5 in its
        // part and -5 here, so the parts together net to 0.
        if (nonmempool_spend) balance.nonmempool -= value;
    }
    return balance;
}

std::map<CTxDestination, CAmount> GetAddressBalances(const CWallet& wallet)
{
    std::map<CTxDestination, CAmount> balances;
    LOCK(wallet.cs_wallet);
    std::set<Txid> trusted_parents;
    for (const auto& [outpoint, txo] : wallet.GetTXOs()) {
        const CWalletTx& wtx{txo.GetWalletTx()};
        if (!CachedTxIsTrusted(wallet, wtx, trusted_parents)) continue;
        if (wallet.IsTxImmatureCoinBase(wtx)) continue;
        const int depth{wallet.GetTxDepthInMainChain(wtx)};
        if (depth < (CachedTxIsFromMe(wallet, wtx) ? 0 : 1)) continue;

        CTxDestination address;
        if (!ExtractDestination(txo.GetTxOut().scriptPubKey, address)) continue;
        // A spent output adds 0 but still creates the entry, so an address whose coins are all
        // gone is listed with a zero balance.
        balances[address] += wallet.IsSpent(outpoint) ? 0 : txo.GetTxOut().nValue;
    }
    return balances;
}

// Collects candidate groups from each transaction, then merges those that overlap until no
// destination is in two groups.
std::set<std::set<CTxDestination>> GetAddressGroupings(const CWallet& wallet)
{
    std::set<std::set<CTxDestination>> candidates;
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        const CTransaction& tx{*wtx.GetCanonicalTx()};
        if (!tx.vin.empty()) {
            std::set<CTxDestination> grouping;
            bool any_mine{false};
            for (const CTxIn& txin : tx.vin) {
                if (!InputIsMine(wallet, txin)) continue;
                // `InputIsMine` has already found the parent's record and checked the index, so
                // neither the lookup nor the access to `vout` can miss.
                const CTransaction& prev{*wallet.mapWallet.at(txin.prevout.hash).GetCanonicalTx()};
                CTxDestination address;
                if (!ExtractDestination(prev.vout[txin.prevout.n].scriptPubKey, address)) continue;
                grouping.insert(address);
                any_mine = true;
            }
            // Change is linked to the input addresses only when one of them is the wallet's;
            // without such an input, nothing ties the output to a spend.
            if (any_mine) {
                for (const CTxOut& txout : tx.vout) {
                    if (!OutputIsChange(wallet, txout)) continue;
                    CTxDestination address;
                    if (!ExtractDestination(txout.scriptPubKey, address)) continue;
                    grouping.insert(address);
                }
            }
            if (!grouping.empty()) candidates.insert(std::move(grouping));
        }
        for (const CTxOut& txout : tx.vout) {
            if (!wallet.IsMine(txout)) continue;
            CTxDestination address;
            if (!ExtractDestination(txout.scriptPubKey, address)) continue;
            // A group of one makes an owned address appear even if it was never spent from; the
            // merge absorbs it where a larger group has it.
            candidates.insert({address});
        }
    }

    // Union the candidates that share a destination, keeping for each destination the group it is in now.
    std::vector<std::unique_ptr<std::set<CTxDestination>>> groups;
    std::map<CTxDestination, std::set<CTxDestination>*> group_of;
    for (const auto& candidate : candidates) {
        // A set, so that a group reached through two addresses is merged once. With {A,D} and
        // {B,C} in place, the candidate {C,D} hits both and yields {A,B,C,D}.
        std::set<std::set<CTxDestination>*> hits;
        for (const CTxDestination& address : candidate) {
            if (const auto it{group_of.find(address)}; it != group_of.end()) hits.insert(it->second);
        }
        auto merged{std::make_unique<std::set<CTxDestination>>(candidate)};
        for (std::set<CTxDestination>* hit : hits) {
            merged->insert(hit->begin(), hit->end());
            // Erasing frees the set that `hit` points to, so its members have to be copied first.
            std::erase_if(groups, [&](const auto& group) { return group.get() == hit; });
        }
        // Covers every member of the erased groups as well, whose entries would otherwise still
        // point to freed sets.
        for (const CTxDestination& address : *merged)
            group_of[address] = merged.get();
        // Moving the pointer leaves the set at its address, so the entries just written stay
        // valid.
        groups.push_back(std::move(merged));
    }

    std::set<std::set<CTxDestination>> result;
    for (const auto& group : groups)
        result.insert(*group);
    return result;
}

} // namespace wallet
