// How a change of state travels from a wallet transaction to the ones that spend it: conflicts, abandonment,
// version-3 siblings, malleated variants and replacement.

#include "interfaces/chain.h"
#include "util/check.h"
#include "wallet/db/walletdb.h"
#include "wallet/wallet.h"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace wallet {

bool CWallet::UpdateTxStateWithDescendants(WalletBatch* batch, const Txid& txid,
                                           const TryUpdatingStateFn& try_updating_state)
{
    bool written{true};
    std::set<Txid> pending{txid};
    std::set<Txid> visited;
    while (!pending.empty()) {
        const Txid current{*pending.begin()};
        pending.erase(pending.begin());
        visited.insert(current);
        const auto it{mapWallet.find(current)};
        Assert(it != mapWallet.end());
        CWalletTx& wtx{it->second};

        const uint256 stored_block_hash{TxStateSerializedBlockHash(wtx.m_state)};
        const int stored_index{TxStateSerializedIndex(wtx.m_state)};
        const std::optional<uint256> stored_conflict{TxStateStoredConflict(wtx.m_state)};
        const TxUpdate update{try_updating_state(wtx)};
        if (update == TxUpdate::UNCHANGED) continue;

        wtx.MarkDirty();
        // A change that the stored forms do not hold, as the height of a conflicting block, is not written.
        const bool stored_form_changed{TxStateSerializedBlockHash(wtx.m_state) != stored_block_hash ||
                                       TxStateSerializedIndex(wtx.m_state) != stored_index ||
                                       TxStateStoredConflict(wtx.m_state) != stored_conflict};
        if (batch && stored_form_changed && !batch->WriteTx(wtx)) written = false;
        for (uint32_t i{0}; i < wtx.GetCanonicalTx()->vout.size(); ++i) {
            auto [begin, end]{m_tx_spends.equal_range(COutPoint{current, i})};
            for (auto spend{begin}; spend != end; ++spend) {
                if (!visited.contains(spend->second)) pending.insert(spend->second);
            }
        }
        if (update == TxUpdate::NOTIFY_CHANGED) NotifyTransactionChanged(current, CT_UPDATED);
        MarkInputsDirty(wtx.GetCanonicalTx());
    }
    return written;
}

bool CWallet::UpdateTxStateWithDescendants(const Txid& txid, const TryUpdatingStateFn& try_updating_state)
{
    struct WriteFailed {
    };
    // The states that the walk changed, with what they were, and whether the walk told of the change.
    const auto previous{std::make_shared<std::vector<std::tuple<Txid, TxState, bool>>>()};
    const auto put_back{[this, previous] {
        LOCK(cs_wallet);
        for (auto it{previous->rbegin()}; it != previous->rend(); ++it) {
            const auto& [changed, state, told]{*it};
            const auto record{mapWallet.find(changed)};
            if (record == mapWallet.end()) continue;
            record->second.m_state = state;
            record->second.MarkDirty();
            MarkInputsDirty(record->second.GetCanonicalTx());
            if (told) NotifyTransactionChanged(changed, CT_UPDATED);
        }
    }};
    // The walk's states are written in a transaction of this batch, which is a part of the one that this thread holds
    // where there is one, as a block's scan or event holds one: the writes of a batch that began none would join that
    // transaction with nothing to put memory back when it fails. A failure puts the states back, also where the part
    // has committed and the transaction that it joined fails after it; a commit that may have reached the file keeps
    // them.
    WalletBatch batch{GetDatabase()};
    const auto walk{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        return UpdateTxStateWithDescendants(&batch, txid, [&](CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            const TxState before{wtx.m_state};
            const TxUpdate update{try_updating_state(wtx)};
            if (update != TxUpdate::UNCHANGED) {
                previous->emplace_back(wtx.GetHash(), before, update == TxUpdate::NOTIFY_CHANGED);
            }
            return update;
        });
    }};
    try {
        WriteWithinTxn(batch, "the states of " + txid.GetHex() + " and its descendants",
                       [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                           // The walk changes each state and writes its record in turn, after the put-back.
                           batch.ChangeMemory([] {}, put_back);
                           if (!walk()) throw WriteFailed{};
                       });
    } catch (const WriteFailed&) {
        return false;
    } catch (const TxnStepFailed&) {
        // A transaction that could not begin leaves the states as they are, in the file and in memory.
        return false;
    }
    return true;
}

bool CWallet::MarkConflicted(const uint256& block_hash, int conflicting_height, const Txid& txid)
{
    LOCK(cs_wallet);
    // Until the wallet has placed itself on the chain, the depth of the conflicting block cannot be known.
    if (m_last_block_processed_height < 0 || conflicting_height < 0) return true;
    const int conflict_depth{-(m_last_block_processed_height - conflicting_height + 1)};
    if (conflict_depth >= 0) return true;

    return UpdateTxStateWithDescendants(txid, [&](CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        if (conflict_depth >= GetTxDepthInMainChain(wtx)) return TxUpdate::UNCHANGED;
        const TxStateBlockConflicted conflict{block_hash, conflicting_height};
        // What the user or the wallet gave up stays given up, whatever the conflict's block does later: were it to
        // become a conflicted one, the block's leaving the chain would bring it back as one to offer again, and pay
        // twice what the user meant to pay once. It counts its depth from the block all the same.
        if (auto* inactive{wtx.state<TxStateInactive>()}; inactive && inactive->abandoned) {
            inactive->conflict = conflict;
        } else {
            wtx.m_state = conflict;
        }
        return TxUpdate::CHANGED;
    });
}

void CWallet::MarkConflictedByProcessedChain(const Txid& txid)
{
    const CWalletTx* const wtx{GetWalletTx(txid)};
    if (!wtx || !wtx->state<TxStateInactive>() || wtx->IsCoinBase() || m_last_block_processed_height < 0) return;
    std::optional<std::pair<uint256, int>> deepest;
    const auto consider{[&](const uint256& block_hash, int height) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        // A height not yet known, or above the last processed block, is no block of the processed chain.
        if (height < 0 || height > m_last_block_processed_height) return;
        if (!deepest || height < deepest->second) deepest.emplace(block_hash, height);
    }};
    for (const CTxIn& txin : wtx->GetCanonicalTx()->vin) {
        auto [begin, end]{m_tx_spends.equal_range(txin.prevout)};
        for (auto spend{begin}; spend != end; ++spend) {
            if (spend->second == txid) continue;
            const CWalletTx* const other{GetWalletTx(spend->second)};
            if (const auto* confirmed{other ? other->state<TxStateConfirmed>() : nullptr}) {
                consider(confirmed->confirmed_block_hash, confirmed->confirmed_block_height);
            }
        }
        const CWalletTx* const parent{GetWalletTx(txin.prevout.hash)};
        if (const auto* conflicted{parent ? parent->ConflictingBlock() : nullptr}) {
            consider(conflicted->conflicting_block_hash, conflicted->conflicting_block_height);
        }
    }
    // Its callers have stored the record already; a conflict that fails to reach the file is found again by the
    // next event that touches the record, or by a scan.
    if (deepest) std::ignore = MarkConflicted(deepest->first, deepest->second, txid);
}

void CWallet::TakeBackStoredAbandonedConflicts()
{
    // The block that spends the coin of a payment given up may hold a transaction that is none of the wallet's, which
    // no record of the wallet tells of: its stored hash is all there is, short of a scan over that block.
    for (const auto& [txid, block_hash] : std::exchange(m_stored_abandoned_conflicts, {})) {
        const auto record{mapWallet.find(txid)};
        auto* inactive{record == mapWallet.end() ? nullptr : record->second.state<TxStateInactive>()};
        if (!inactive || !inactive->abandoned) continue;
        int height{-1};
        if (!chain().findBlock(block_hash, interfaces::FoundBlock{}.height(height)) ||
            !IsOnProcessedChain(block_hash, height)) {
            continue;
        }
        inactive->conflict = TxStateBlockConflicted{block_hash, height};
        record->second.MarkDirty();
        MarkInputsDirty(record->second.GetCanonicalTx());
    }
}

void CWallet::MarkAbandonedConflictedByProcessedChain()
{
    std::vector<Txid> abandoned;
    for (const auto& [txid, wtx] : mapWallet) {
        if (wtx.isAbandoned()) abandoned.push_back(txid);
    }
    for (const Txid& txid : abandoned)
        MarkConflictedByProcessedChain(txid);
}

void CWallet::SettleCoinbasesAwaitingBlocks()
{
    AssertLockHeld(cs_wallet);
    for (auto awaited{m_coinbases_awaiting_blocks.begin()}; awaited != m_coinbases_awaiting_blocks.end();) {
        const auto& [txid, block]{*awaited};
        const auto& [hash, height]{block};
        bool invalid{false};
        chain().findBlock(hash, interfaces::FoundBlock{}.invalid(invalid));
        if (!invalid && height > m_last_block_processed_height) {
            ++awaited;
            continue;
        }
        // Its block's connection has confirmed it; otherwise that block can no longer be the chain's.
        if (!IsOnProcessedChain(hash, height) && AbandonTransaction(txid) == false) {
            throw std::runtime_error{
                strprintf("could not write coinbase transaction %s, whose block %s the chain has left", txid.ToString(),
                          hash.ToString())};
        }
        awaited = m_coinbases_awaiting_blocks.erase(awaited);
    }
}

bool CWallet::CanBeAbandoned(const CWalletTx& origin) const
{
    // Giving up again what was given up has no effect, also where a block has spent one of its coins since.
    if (!origin.isAbandoned() && GetTxDepthInMainChain(origin) != 0) return false;
    // The records that abandoning would visit: those it changes, and the ones that spend them. The chain's events
    // reach the wallet one at a time, so a descendant may still be marked in the mempool or in a block while its
    // parent is no longer; the parent then comes back too, and is not given up.
    std::set<Txid> pending{origin.GetHash()};
    std::set<Txid> visited;
    while (!pending.empty()) {
        const Txid current{*pending.begin()};
        pending.erase(pending.begin());
        visited.insert(current);
        const CWalletTx* const wtx{GetWalletTx(current)};
        if (!wtx) continue;
        if (wtx->isConfirmed() || wtx->InMempool()) return false;
        if (wtx->isBlockConflicted() || wtx->isAbandoned()) continue;
        for (uint32_t i{0}; i < wtx->GetCanonicalTx()->vout.size(); ++i) {
            auto [begin, end]{m_tx_spends.equal_range(COutPoint{current, i})};
            for (auto spend{begin}; spend != end; ++spend) {
                if (!visited.contains(spend->second)) pending.insert(spend->second);
            }
        }
    }
    return true;
}

std::optional<bool> CWallet::AbandonTransaction(WalletBatch& batch, CWalletTx& origin,
                                                std::map<Txid, TxState>* previous)
{
    if (!CanBeAbandoned(origin)) return std::nullopt;
    return UpdateTxStateWithDescendants(&batch, origin.GetHash(), [&](CWalletTx& wtx) {
        // `CanBeAbandoned` has looked at each record that this walk visits, under the same hold of the lock.
        Assert(!wtx.isConfirmed());
        Assert(!wtx.InMempool());
        if (wtx.isBlockConflicted() || wtx.isAbandoned()) return TxUpdate::UNCHANGED;
        if (previous) previous->emplace(wtx.GetHash(), wtx.m_state);
        wtx.m_state = TxStateInactive{.abandoned = true};
        return TxUpdate::NOTIFY_CHANGED;
    });
}

std::optional<bool> CWallet::AbandonTransaction(const Txid& txid)
{
    LOCK(cs_wallet);
    // The user interface asks with a txid of its list, whose record another caller may have removed meanwhile.
    const auto it{mapWallet.find(txid)};
    if (it == mapWallet.end() || !CanBeAbandoned(it->second)) return std::nullopt;

    // Every record is stored or none is, and when none is the states in memory go back to what the file holds, also
    // where the transaction is a part of another that fails after it.
    return RunWithinTxn(GetDatabase(), "abandoning a transaction",
                        [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                            const auto previous{std::make_shared<std::map<Txid, TxState>>()};
                            // The walk that follows changes each state and writes its record in turn.
                            batch.ChangeMemory([] {},
                                               [this, txid, previous] {
                                                   LOCK(cs_wallet);
                                                   if (!mapWallet.contains(txid)) return;
                                                   // The walk meets again the records that it changed, and stops where
                                                   // it stopped before.
                                                   UpdateTxStateWithDescendants(nullptr, txid, [&](CWalletTx& wtx) {
                                                       const auto state{previous->find(wtx.GetHash())};
                                                       if (state == previous->end()) return TxUpdate::UNCHANGED;
                                                       wtx.m_state = state->second;
                                                       return TxUpdate::NOTIFY_CHANGED;
                                                   });
                                               });
                            return AbandonTransaction(batch, it->second, previous.get()).value();
                        });
}

bool CWallet::TransactionCanBeAbandoned(const Txid& txid) const
{
    LOCK(cs_wallet);
    const CWalletTx* const wtx{GetWalletTx(txid)};
    return wtx && !wtx->isAbandoned() && CanBeAbandoned(*wtx);
}

void CWallet::UpdateTrucSiblingConflicts(const CWalletTx& parent_wtx, const Txid& child_txid, bool add_conflict)
{
    const Txid parent_txid{parent_wtx.GetHash()};
    std::vector<Txid> siblings;
    for (uint32_t i{0}; i < parent_wtx.GetCanonicalTx()->vout.size(); ++i) {
        auto [begin, end]{m_tx_spends.equal_range(COutPoint{parent_txid, i})};
        for (auto spend{begin}; spend != end; ++spend) {
            if (spend->second != child_txid) siblings.push_back(spend->second);
        }
    }
    for (const Txid& sibling : siblings) {
        UpdateTxStateWithDescendants(nullptr, sibling, [&](CWalletTx& wtx) {
            const bool changed{add_conflict ? wtx.m_mempool_conflicts.insert(child_txid).second
                                            : wtx.m_mempool_conflicts.erase(child_txid) > 0};
            return changed ? TxUpdate::CHANGED : TxUpdate::UNCHANGED;
        });
    }
}

std::set<CWalletTx*, WalletTxOrderComparator> CWallet::GetMalleatedVariants(const CWalletTx& wtx)
{
    std::set<CWalletTx*, WalletTxOrderComparator> result;
    const CTransaction& tx{*wtx.GetCanonicalTx()};
    if (tx.IsCoinBase()) return result;
    // With every input's signature in its witness, the txid cannot be malleated.
    if (std::ranges::all_of(tx.vin, [](const CTxIn& txin) { return !txin.scriptWitness.IsNull(); })) return result;

    bool found_self{false};
    auto [begin, end]{m_tx_spends.equal_range(tx.vin.front().prevout)};
    for (auto spend{begin}; spend != end; ++spend) {
        CWalletTx* const other{GetWalletTx(spend->second)};
        if (!other) continue;
        if (other == &wtx) {
            found_self = true;
            result.insert(other);
        } else if (wtx.IsMalleatedVariantOf(*other)) {
            result.insert(other);
        }
    }
    Assert(found_self);
    return result;
}

void CWallet::SyncMalleatedVariantMetadata(WalletBatch& batch, const CWalletTx& wtx)
{
    const auto variants{GetMalleatedVariants(wtx)};
    if (variants.size() < 2) return;
    const CWalletTx& first{**variants.begin()};
    for (auto it{std::next(variants.begin())}; it != variants.end(); ++it) {
        CWalletTx& variant{**it};
        variant.m_from = first.m_from;
        variant.m_message = first.m_message;
        variant.m_comment = first.m_comment;
        variant.m_comment_to = first.m_comment_to;
        variant.m_replaces_txid = first.m_replaces_txid;
        variant.m_replaced_by_txid = first.m_replaced_by_txid;
        variant.m_messages = first.m_messages;
        variant.m_payment_requests = first.m_payment_requests;
        variant.m_time_smart = first.m_time_smart;
        std::ignore = batch.WriteTx(variant);
    }
}

bool CWallet::MarkReplaced(const Txid& original, const Txid& replacing)
{
    LOCK(cs_wallet);
    const auto it{mapWallet.find(original)};
    Assert(it != mapWallet.end());
    CWalletTx& wtx{it->second};
    Assert(!wtx.m_replaced_by_txid);

    std::vector<CWalletTx*> marked{&wtx};
    for (CWalletTx* const variant : GetMalleatedVariants(wtx)) {
        if (variant != &wtx) marked.push_back(variant);
    }
    // The record and its variants are marked together in the file or not at all, and memory follows the file: a
    // failed write leaves every one of them unmarked, as the file holds them, also where the transaction is a part of
    // another that fails after it.
    struct WriteFailed {
    };
    bool success{true};
    try {
        WalletBatch batch{GetDatabase()};
        WriteWithinTxn(batch, "the replacement of " + original.GetHex(), [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            std::vector<Txid> txids;
            for (CWalletTx* const record : marked)
                txids.push_back(record->GetHash());
            batch.ChangeMemory(
                [&] {
                    for (CWalletTx* const record : marked)
                        record->m_replaced_by_txid = replacing;
                },
                [this, txids] {
                    LOCK(cs_wallet);
                    for (const Txid& txid : txids) {
                        if (const auto record{mapWallet.find(txid)}; record != mapWallet.end()) {
                            record->second.m_replaced_by_txid.reset();
                        }
                    }
                });
            for (CWalletTx* const record : marked) {
                if (!batch.WriteTx(*record)) {
                    if (record == &wtx) {
                        WalletLogPrintf("%s: Updating batch tx %s failed\n", "MarkReplaced",
                                        record->GetHash().GetHex());
                    } else {
                        WalletLogPrintf("%s: Updating variant tx %s failed\n", "MarkReplaced",
                                        record->GetHash().GetHex());
                    }
                    throw WriteFailed{};
                }
            }
        });
    } catch (const TxnStepFailed& e) {
        if (e.step() == TxnStepFailed::Step::COMMIT) {
            WalletLogPrintf("%s: Committing the replacement of tx %s failed\n", "MarkReplaced", original.GetHex());
        }
        success = false;
    } catch (const WriteFailed&) {
        success = false;
    }
    RefreshMempoolState(wtx);
    NotifyTransactionChanged(original, CT_UPDATED);
    return success;
}

} // namespace wallet
