// What the wallet does with the chain's events, and the last block it has seen.

#include "interfaces/chain.h"
#include "primitives/block.h"
#include "util/check.h"
#include "util/sync.h"
#include "util/time.h"
#include "util/translation.h"
#include "wallet/db/database.h"
#include "wallet/db/walletdb.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace wallet {
namespace {

/// Why a wallet whose chain event failed refuses what would write, after "The wallet stopped writing: ".
constexpr const char* CHAIN_EVENT_NOT_RECORDED{
    "it could not record an event of the chain, and stays behind the chain until the node starts again"};

/// The same for a wallet whose scan of a block that paid it could not record the block.
constexpr const char* SCAN_BLOCK_NOT_RECORDED{
    "a scan could not record a block that paid the wallet, which it lacks until it is loaded again and scans the "
    "block again"};

/// Gives a chain event its ticket, and holds it from before the event asks for `cs_wallet` until it has given it
/// back, so that the payments that come after it let it go first.
class ChainEventTurn
{
public:
    explicit ChainEventTurn(CWallet& wallet) : m_wallet{wallet}
    {
        LOCK(m_wallet.m_chain_event_mutex);
        m_ticket = m_wallet.m_chain_event_tickets++;
        m_wallet.m_chain_events_in_flight.insert(m_ticket);
    }
    ChainEventTurn(const ChainEventTurn&) = delete;
    ChainEventTurn& operator=(const ChainEventTurn&) = delete;
    ~ChainEventTurn()
    {
        LOCK(m_wallet.m_chain_event_mutex);
        m_wallet.m_chain_events_in_flight.erase(m_ticket);
        m_wallet.m_chain_event_cv.notify_all();
    }

private:
    CWallet& m_wallet;
    uint64_t m_ticket;
    /// The event is a call of its own: only its writes make its failure the disk's.
    const WalletCallMark m_call;
};

} // namespace

PaymentLock::PaymentLock(CWallet& wallet)
{
    // The events of earlier payments reach the wallet first: payments that follow one another faster than the events
    // are delivered would otherwise fill the wallet's queue of them, and keep the node's validation waiting for it.
    wallet.chain().waitForNotificationsIfQueued(wallet);
    {
        // The events waited for take the wallet lock and those after it.
        lock_order::Waiting(LockRank::WALLET);
        WAIT_LOCK(wallet.m_chain_event_mutex, waiting);
        const uint64_t arrived{wallet.m_chain_event_tickets};
        wallet.m_chain_event_cv.wait(waiting, [&]() EXCLUSIVE_LOCKS_REQUIRED(wallet.m_chain_event_mutex) {
            return wallet.m_chain_events_in_flight.empty() || *wallet.m_chain_events_in_flight.begin() >= arrived;
        });
    }
    m_lock.emplace(wallet.cs_wallet, std::source_location::current());
}

PaymentLock::~PaymentLock() = default;

void PaymentLock::Release()
{
    m_lock.reset();
}

void CWallet::transactionAddedToMempool(const CTransactionRef& tx)
{
    const ChainEventTurn turn{*this};
    LOCK(cs_wallet);
    if (m_chain_events_failed) return;
    try {
        SyncAddedToMempool(tx);
    } catch (const std::exception& e) {
        StopOnFailedChainEvent(e);
    } catch (const StopRequested&) {
        StopChainEventsForStop();
    }
}

void CWallet::SyncAddedToMempool(const CTransactionRef& tx)
{
    AssertLockHeld(cs_wallet);
    SyncTransaction(tx, TxStateInMempool{});

    const Txid& txid{tx->GetHash()};
    if (auto it{mapWallet.find(txid)}; it != mapWallet.end()) RefreshMempoolState(it->second);

    for (const CTxIn& txin : tx->vin) {
        std::vector<Txid> spenders;
        auto [begin, end]{m_tx_spends.equal_range(txin.prevout)};
        for (auto spend{begin}; spend != end; ++spend) {
            if (spend->second != txid) spenders.push_back(spend->second);
        }
        for (const Txid& spender : spenders) {
            UpdateTxStateWithDescendants(nullptr, spender, [&](CWalletTx& wtx) {
                return wtx.m_mempool_conflicts.insert(txid).second ? TxUpdate::CHANGED : TxUpdate::UNCHANGED;
            });
        }
    }

    if (tx->version == 3) {
        for (const CTxIn& txin : tx->vin) {
            CWalletTx* const parent{GetWalletTx(txin.prevout.hash)};
            if (!parent || !parent->isUnconfirmed()) continue;
            parent->m_truc_child_in_mempool = txid;
            UpdateTrucSiblingConflicts(*parent, txid, /*add_conflict=*/true);
        }
    }
}

void CWallet::SyncMempoolTransactions()
{
    AssertLockHeld(cs_wallet);
    class Listing final : public interfaces::Chain::Notifications
    {
    public:
        void transactionAddedToMempool(const CTransactionRef& tx) override { m_txs.push_back(tx); }
        std::vector<CTransactionRef> m_txs;
    };
    Listing listing;
    chain().requestMempoolTransactions(listing);
    // The work that asked for the mempool's transactions, a load or a scan, fails with the first that cannot be
    // written, as memory then still holds what the file holds: no event of the chain failed.
    for (const CTransactionRef& tx : listing.m_txs) {
        SyncAddedToMempool(tx);
    }
}

void CWallet::transactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason)
{
    const ChainEventTurn turn{*this};
    LOCK(cs_wallet);
    if (m_chain_events_failed) return;
    try {
        SyncRemovedFromMempool(tx, reason);
    } catch (const std::exception& e) {
        StopOnFailedChainEvent(e);
    } catch (const StopRequested&) {
        StopChainEventsForStop();
    }
}

void CWallet::SyncRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason)
{
    AssertLockHeld(cs_wallet);
    const Txid& txid{tx->GetHash()};
    if (auto it{mapWallet.find(txid)}; it != mapWallet.end()) {
        RefreshMempoolState(it->second);
        // A reorganisation (a lower tip can make its lock time non-final), a block's conflict that may be undone, or a
        // replacement that may leave the mempool in its turn: nothing else would offer it again before the periodic
        // resubmission, half a day or more later. Expiry and eviction are the mempool's own choice, and left to that.
        const bool removal_may_be_undone{reason == MemPoolRemovalReason::REORG ||
                                         reason == MemPoolRemovalReason::CONFLICT ||
                                         reason == MemPoolRemovalReason::REPLACED};
        if (removal_may_be_undone && !it->second.isConfirmed() && !it->second.isAbandoned()) {
            OfferAgainAtTipUpdates(it->second, node::BroadcastMethod::MEMPOOL_AND_RELAY);
        }
    }

    // A block confirmed a transaction that conflicts with this one: the record is neither in the mempool nor yet
    // conflicted, until the block's own transactions are synced.
    if (reason == MemPoolRemovalReason::CONFLICT) SyncTransaction(tx, TxStateInactive{});

    for (const CTxIn& txin : tx->vin) {
        std::vector<Txid> spenders;
        auto [begin, end]{m_tx_spends.equal_range(txin.prevout)};
        for (auto spend{begin}; spend != end; ++spend)
            spenders.push_back(spend->second);
        for (const Txid& spender : spenders) {
            UpdateTxStateWithDescendants(nullptr, spender, [&](CWalletTx& wtx) {
                return wtx.m_mempool_conflicts.erase(txid) > 0 ? TxUpdate::CHANGED : TxUpdate::UNCHANGED;
            });
        }
    }

    if (tx->version == 3) {
        for (const CTxIn& txin : tx->vin) {
            CWalletTx* const parent{GetWalletTx(txin.prevout.hash)};
            if (!parent || parent->m_truc_child_in_mempool != txid) continue;
            parent->m_truc_child_in_mempool.reset();
            UpdateTrucSiblingConflicts(*parent, txid, /*add_conflict=*/false);
        }
    }
}

void CWallet::blockConnected(const kernel::ChainstateRole& role, const interfaces::BlockInfo& block)
{
    // The background chain state validates old blocks that the wallet has seen already, but for those that a snapshot
    // load passed over.
    if (role.historical && !m_awaits_blocks_under_snapshot) return;
    Assert(block.data);
    const ChainEventTurn turn{*this};
    if (role.historical) {
        LOCK(cs_wallet);
        if (m_chain_events_failed || !m_blocks_under_snapshot) return;
        try {
            ScanBlockUnderSnapshot(block);
        } catch (const std::exception& e) {
            StopOnFailedChainEvent(e);
        } catch (const StopRequested&) {
            StopChainEventsForStop();
        }
        return;
    }
    LOCK(cs_wallet);
    if (m_chain_events_failed) return;
    // The events reach the wallet in the chain's order, so a block no higher than the last one was queued before the
    // wallet attached, and the catch-up has covered it. Taking it would move the best block back. A higher one is
    // taken whatever it builds on, so that a wallet never stops following the chain.
    if (m_last_block_processed_height >= 0 && block.height <= m_last_block_processed_height) return;
    const uint256 previous_block{m_last_block_processed};
    const int previous_height{m_last_block_processed_height};

    // Conflict marking while the block's transactions are synced reads the new height.
    m_last_block_processed_height = block.height;
    m_last_block_processed = block.hash;

    if (static_cast<int64_t>(block.chain_time_max) < m_birth_time - 2 * TIMESTAMP_WINDOW) return;

    try {
        // The block's records and the best block that names it reach the disk in one transaction, which the batches
        // of the records join: a kill leaves both or neither, never records of a block above the stored best block,
        // which a node that lost the block with the kill would take for damage. A failure aborts the transaction,
        // which puts back in memory what the records' batches noted for an abort, keys that a top-up derived and
        // addresses marked used among them, and stops the wallet's chain events; the next start finds the block again.
        WalletBatch batch{GetDatabase()};
        WriteWithinTxn(batch, "block " + block.hash.ToString(), [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            bool changed{false};
            for (size_t index{0}; index < block.data->vtx.size(); ++index) {
                const CTransactionRef& tx{block.data->vtx[index]};
                changed |= SyncTransaction(tx, TxStateConfirmed{block.hash, block.height, static_cast<int>(index)});
                SyncRemovedFromMempool(tx, MemPoolRemovalReason::BLOCK);
            }
            SettleCoinbasesAwaitingBlocks();
            if ((changed || block.height % BEST_BLOCK_WRITE_INTERVAL == 0) && !WriteBestBlock(batch)) {
                throw std::runtime_error{
                    strprintf("could not write block %s as the best block", block.hash.ToString())};
            }
        });
    } catch (const std::exception& e) {
        // The block is not whole in the wallet, so the best block written at the unload must be the one before it.
        m_last_block_processed = previous_block;
        m_last_block_processed_height = previous_height;
        StopOnFailedChainEvent(e);
    } catch (const StopRequested&) {
        // As above: the restart finds the block's payments by scanning it again.
        m_last_block_processed = previous_block;
        m_last_block_processed_height = previous_height;
        StopChainEventsForStop();
    }
}

void CWallet::blockDisconnected(const interfaces::BlockInfo& block)
{
    Assert(block.data);
    const ChainEventTurn turn{*this};
    LOCK(cs_wallet);
    if (m_chain_events_failed) return;
    // As for a connected block: only the wallet's last block can leave it, any other was queued before the attach.
    if (m_last_block_processed_height < 0 || block.hash != m_last_block_processed) return;
    try {
        const int disconnected_height{block.height};
        std::vector<Txid> revived;
        // What the block held, and what it conflicted, is offered again when the mempool does not take it back.
        const auto offer_again{[&](const Txid& txid) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            const CWalletTx* const wtx{GetWalletTx(txid)};
            if (wtx && wtx->isUnconfirmed()) OfferAgainAtTipUpdates(*wtx, node::BroadcastMethod::MEMPOOL_AND_RELAY);
        }};
        // The best block below the disconnected one and the records that leave it reach the disk in one transaction,
        // which the batches of the records join, as a connected block's do. A kill leaves both or neither: the best
        // block still naming the block beside its records, which a start whose node kept the block finds in the
        // chain, and one whose node lost it places again; or the block below beside records out of the block, which
        // the scan of a node that kept it confirms again. Never records of the block under a best block below it,
        // which a node that lost the block would take for damage.
        WalletBatch batch{GetDatabase()};
        WriteWithinTxn(
            batch, "the disconnection of " + block.hash.ToString(), [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                WriteBestBlockBefore(block);
                for (size_t index{0}; index < block.data->vtx.size(); ++index) {
                    const CTransactionRef& tx{block.data->vtx[index]};
                    SyncTransaction(tx, TxStateInactive{.abandoned = index == 0});
                    offer_again(tx->GetHash());
                    for (const CTxIn& txin : tx->vin) {
                        std::vector<Txid> conflicted;
                        auto [begin, end]{m_tx_spends.equal_range(txin.prevout)};
                        for (auto spend{begin}; spend != end; ++spend) {
                            const CWalletTx* const spender{GetWalletTx(spend->second)};
                            if (spender && spender->ConflictingBlock()) conflicted.push_back(spend->second);
                        }
                        for (const Txid& spender : conflicted) {
                            const bool written{UpdateTxStateWithDescendants(spender, [&](CWalletTx& wtx) {
                                const auto* conflict{wtx.ConflictingBlock()};
                                if (!conflict || conflict->conflicting_block_height < disconnected_height) {
                                    return TxUpdate::UNCHANGED;
                                }
                                // One given up stays so, and is not offered again.
                                if (auto* inactive{wtx.state<TxStateInactive>()}) {
                                    inactive->conflict.reset();
                                } else {
                                    wtx.m_state = TxStateInactive{};
                                    revived.push_back(wtx.GetHash());
                                }
                                return TxUpdate::CHANGED;
                            })};
                            // The file would keep the conflict of a block that has left, and the next load count the
                            // coin as the conflict's, and not as spent by the payment.
                            if (!written) {
                                throw std::runtime_error{strprintf(
                                    "could not write transaction %s, which the disconnection of %s no longer conflicts",
                                    spender.ToString(), block.hash.ToString())};
                            }
                        }
                    }
                }
            });

        for (const Txid& txid : revived)
            offer_again(txid);
        OfferAgainAfterReorganisation();

        m_last_block_processed = *Assert(block.prev_hash);
        m_last_block_processed_height = block.height - 1;
    } catch (const std::exception& e) {
        StopOnFailedChainEvent(e);
    } catch (const StopRequested&) {
        StopChainEventsForStop();
    }
}

void CWallet::snapshotActivated(const interfaces::BlockInfo& base)
{
    const ChainEventTurn turn{*this};
    LOCK(cs_wallet);
    if (m_chain_events_failed) return;
    // A wallet attached after the load stands at the base or above it already.
    if (m_last_block_processed_height >= base.height) return;
    int from{0};
    if (m_last_block_processed_height >= 0) {
        uint256 ancestor;
        if (!chain().findAncestorByHeight(base.hash, m_last_block_processed_height,
                                          interfaces::FoundBlock{}.hash(ancestor)) ||
            ancestor != m_last_block_processed) {
            WalletLogPrintf("The snapshot's base %s does not build on the wallet's last block %s: the wallet stays "
                            "there until the chain's blocks move it\n",
                            base.hash.ToString(), m_last_block_processed.ToString());
            return;
        }
        from = m_last_block_processed_height + 1;
    }
    // The stored best block is below `from` already, so this writes nothing. The hold may come out higher on a pruned
    // node, or be a lower one of a rescan that has not finished.
    if (!HoldBestBlockAt(from)) return;
    const int held_from{std::max(from, *m_best_block_hold)};
    m_blocks_under_snapshot = BlocksUnderSnapshot{.held_from = held_from, .next = from, .last = base.height};
    m_awaits_blocks_under_snapshot = true;
    SetLastBlockProcessed(base.height, base.hash);
    WalletLogPrintf("A snapshot has made block %d the tip: blocks %d to %d are scanned as the node validates them\n",
                    base.height, from, base.height);
}

void CWallet::ScanBlockUnderSnapshot(const interfaces::BlockInfo& block)
{
    AssertLockHeld(cs_wallet);
    BlocksUnderSnapshot& blocks{*m_blocks_under_snapshot};
    // The background chain state connects the blocks in their order, though it may first connect some of a branch
    // that it then leaves for the base's.
    if (block.height != blocks.next || !IsOnProcessedChain(block.hash, block.height)) return;
    // As for a connected block, the records and the best block that names the block are written in one transaction.
    WalletBatch batch{GetDatabase()};
    bool moved{false};
    WriteWithinTxn(batch, "block " + block.hash.ToString(), [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        bool changed{false};
        if (static_cast<int64_t>(block.chain_time_max) >= m_birth_time - 2 * TIMESTAMP_WINDOW) {
            for (size_t index{0}; index < block.data->vtx.size(); ++index) {
                changed |= SyncTransaction(block.data->vtx[index],
                                           TxStateConfirmed{block.hash, block.height, static_cast<int>(index)},
                                           /*rescanning_old_block=*/true);
            }
        }
        if (block.height < blocks.last) {
            // The stored best block follows the scan as it follows connected blocks, so that a start after a kill
            // scans no more than it must, and never blocks that a pruned node has let go since it connected them. A
            // lower hold is a rescan's that has not finished, and keeps it lower.
            CBlockLocator locator;
            if ((changed || block.height % BEST_BLOCK_WRITE_INTERVAL == 0) && m_best_block_hold == blocks.held_from &&
                chain().findBlock(block.hash, interfaces::FoundBlock{}.locator(locator)) && !locator.IsNull()) {
                if (!batch.WriteBestBlock(locator)) {
                    throw std::runtime_error{
                        strprintf("could not write block %s as the best block", block.hash.ToString())};
                }
                moved = true;
            }
        } else {
            WalletLogPrintf("The blocks that the snapshot passed over are scanned, up to its base at %d\n",
                            blocks.last);
            const int held_from{blocks.held_from};
            ForgetBlocksUnderSnapshot();
            ReleaseBestBlock(held_from);
        }
    });
    // The last block has let the blocks go.
    if (!m_blocks_under_snapshot) return;
    ++blocks.next;
    if (moved) {
        blocks.held_from = blocks.next;
        m_best_block_hold = blocks.next;
    }
}

void CWallet::ForgetBlocksUnderSnapshot()
{
    AssertLockHeld(cs_wallet);
    m_blocks_under_snapshot.reset();
    m_awaits_blocks_under_snapshot = false;
}

void CWallet::updatedBlockTip()
{
    m_last_tip_update_time = GetTimeSeconds();
    if (!m_any_offer_again) return;
    const ChainEventTurn turn{*this};
    OfferAgain();
}

void CWallet::StopOnFailedChainEvent(const std::exception& failure)
{
    AssertLockHeld(cs_wallet);
    m_chain_events_failed = true;
    bilingual_str message{Untranslated(
        strprintf("Wallet %s could not record an event of the chain: %s", GetDisplayName(), failure.what()))};
    // A full disk is one cause that the user can mend, and the catching up at the next start finds the event again.
    if (!IsToldAsFullDisk(message.untranslated)) {
        message = WithFullDiskCause(GetDatabase(), std::move(message),
                                    Untranslated("the wallet did not record the event, and catches up from its last "
                                                 "block recorded whole when the node starts again with room on the "
                                                 "disk."));
    }
    WalletLogPrintf("%s\n", message.untranslated);
    // Read once: `SetInUse` puts the wallet in use without this lock, and then looks under it for what came before.
    const bool in_use{m_in_use};
    // A wallet still being loaded is not yet in use: its load fails in its own words, and the node goes on. Where
    // the load has already looked, the node stops as soon as the wallet is in use.
    if (!in_use && !m_load_failure) {
        m_load_failure =
            LoadRefusal(Untranslated(strprintf("An event of the chain could not be recorded: %s", failure.what())));
        m_failure_before_use = message;
    }
    // The wallet stands behind the chain from here on: a payment could spend coins that the event spent or received,
    // and an address could be one that the event marked used. So it takes no command that writes, from the commands
    // that wait for this lock on, until a start reads it again and catches up.
    GetDatabase().StopWrites(CHAIN_EVENT_NOT_RECORDED);
    // A commit that may have reached the file has stopped the node with its own message already.
    if (in_use && !GetDatabase().WritesStoppedAtCommit()) chain().fatalError(message);
}

void CWallet::StopChainEventsForStop()
{
    AssertLockHeld(cs_wallet);
    m_chain_events_failed = true;
    WalletLogPrintf("The node stops before an event of the chain was recorded: the wallet takes no further event, "
                    "and the next start catches up from the last block recorded whole\n");
}

void CWallet::StopWritesAheadOfFile(const std::string& failure)
{
    AssertLockHeld(cs_wallet);
    // The abort of the block's transaction has put memory back as the file holds it: neither has the block's records.
    GetDatabase().StopWrites(SCAN_BLOCK_NOT_RECORDED);
    m_chain_events_failed = true;
    WalletLogPrintf("Wallet %s stopped writing: %s\n", GetDisplayName(), failure);
}

void CWallet::WatchStopsAtCommit()
{
    m_database->OnWritesStoppedAtCommit([this](const std::string& failure) { StopAfterUncertainCommit(failure); });
    m_database->OnWritesStoppedAtCommitLeadTo([this]() -> std::optional<std::string> {
        if (m_in_use && m_chain) return NODE_STOPS;
        return std::nullopt;
    });
}

void CWallet::StopAfterUncertainCommit(const std::string& failure) const
{
    // A stop that the wallet in use met says so already. One that a wallet being loaded met stops the node once the
    // wallet is in use, which the load has not let it be since.
    const bool told{failure.ends_with(NODE_STOPS)};
    const bool stops{told || (m_in_use && m_chain)};
    const bilingual_str message{Untranslated(strprintf("Wallet %s stopped writing: %s%s", GetDisplayName(), failure,
                                                       stops && !told ? std::string{"; "} + NODE_STOPS : ""))};
    WalletLogPrintf("%s\n", message.untranslated);
    if (stops && m_chain) m_chain->fatalError(message);
}

std::optional<std::string> CWallet::NodeStopsAfterCommit() const
{
    const std::optional<std::string> stopped{GetDatabase().WritesStoppedAtCommit()};
    if (!stopped) return std::nullopt;
    const bool told{stopped->ends_with(NODE_STOPS)};
    if (!told && !(m_in_use && m_chain)) return std::nullopt;
    return strprintf("Wallet %s stopped writing: %s%s.", GetDisplayName(), *stopped,
                     told ? "" : std::string{"; "} + NODE_STOPS);
}

void CWallet::SetInUse(bool in_use)
{
    m_in_use = in_use;
    if (!in_use) return;
    if (const std::optional<std::string> stopped{GetDatabase().WritesStoppedAtCommit()}) {
        StopAfterUncertainCommit(*stopped);
        return;
    }
    // An event that failed after the load had looked for its failures has refused nothing: the wallet that is now in
    // use stands behind the chain, which stops the node as for any wallet in use.
    LOCK(cs_wallet);
    if (const std::optional<bilingual_str> failure{std::exchange(m_failure_before_use, std::nullopt)};
        failure && m_chain) {
        chain().fatalError(*failure);
    }
}

void CWallet::BlockUntilSyncedToCurrentChain() const
{
    const uint256 last_block{WITH_LOCK(cs_wallet, return m_last_block_processed)};
    chain().waitForNotificationsIfTipChanged(last_block, *this);
}

bool CWallet::WriteBestBlock() const
{
    // The stored best block stays where it was, at or below the records that the file holds, so the next load scans
    // again from there and finds what it lacks; the failure is only told.
    if (RunWithinTxn(GetDatabase(), "the best block",
                     [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) { return WriteBestBlock(batch); })) {
        return true;
    }
    WalletLogPrintf("Warning: the best block could not be written; the next load scans again from the one stored "
                    "before\n");
    return false;
}

bool CWallet::WriteBestBlock(WalletBatch& batch) const
{
    if (m_best_block_hold || m_last_block_processed.IsNull()) return true;
    CBlockLocator locator;
    if (!chain().findBlock(m_last_block_processed, interfaces::FoundBlock{}.locator(locator))) return true;
    if (locator.IsNull()) return true;
    return batch.WriteBestBlock(locator);
}

void CWallet::WriteBestBlockBefore(const interfaces::BlockInfo& block) const
{
    AssertLockHeld(cs_wallet);
    // A hold keeps the stored best block lower still, unless it holds it at the disconnected block or above.
    if (m_best_block_hold && *m_best_block_hold < block.height) return;
    CBlockLocator locator;
    if (!chain().findBlock(*Assert(block.prev_hash), interfaces::FoundBlock{}.locator(locator)) || locator.IsNull() ||
        !RunWithinTxn(GetDatabase(), "the best block before a disconnection",
                      [&](WalletBatch& batch) { return batch.WriteBestBlock(locator); })) {
        throw std::runtime_error{strprintf("could not write block %s as the best block before the disconnection of %s",
                                           block.prev_hash->ToString(), block.hash.ToString())};
    }
}

bool CWallet::WriteBestBlockAtParting(WalletBatch& batch, const uint256& tip) const
{
    AssertLockHeld(cs_wallet);
    CBlockLocator stored;
    if (tip.IsNull() || !batch.ReadBestBlock(stored) || stored.IsNull()) return true;
    // A best block that the node does not know is left to the load, which finds the parting by other means.
    int parting{-1};
    uint256 parting_hash;
    if (!chain().findCommonAncestor(stored.vHave.front(), tip,
                                    interfaces::FoundBlock{}.height(parting).hash(parting_hash)) ||
        parting_hash == stored.vHave.front()) {
        return true;
    }
    // Left on the branch, the best block would be found in the chain again should the node return to that branch,
    // and the next load would scan none of the blocks whose records were taken out of them.
    int height{parting};
    if (const std::optional<int> pruned{chain().getPruneHeight()}) height = std::max(height, *pruned + 1);
    if (m_best_block_hold) height = std::min(height, *m_best_block_hold);
    CBlockLocator locator;
    if (!chain().findAncestorByHeight(tip, height, interfaces::FoundBlock{}.locator(locator)) || locator.IsNull()) {
        return true;
    }
    return batch.WriteBestBlock(locator);
}

bool CWallet::HoldBestBlockAt(int height)
{
    AssertLockHeld(cs_wallet);
    // A rescan finds nothing in pruned blocks, and a stored best block below them would keep the wallet from loading.
    if (const std::optional<int> pruned{chain().getPruneHeight()}) height = std::max(height, *pruned + 1);
    if (m_best_block_hold && *m_best_block_hold <= height) return true;
    CBlockLocator stored;
    const bool has_stored{WalletBatch{GetDatabase()}.ReadBestBlock(stored) && !stored.IsNull()};
    const std::optional<int> stored_height{has_stored ? chain().findLocatorFork(stored) : std::nullopt};
    if (stored_height && *stored_height > height) {
        CBlockLocator locator;
        if (!chain().findAncestorByHeight(m_last_block_processed, height, interfaces::FoundBlock{}.locator(locator)) ||
            locator.IsNull() || !RunWithinTxn(GetDatabase(), "the held best block", [&](WalletBatch& batch) {
                return batch.WriteBestBlock(locator);
            })) {
            return false;
        }
    }
    m_best_block_hold = height;
    return true;
}

void CWallet::ReleaseBestBlock(int start_height)
{
    AssertLockHeld(cs_wallet);
    // A hold below the start is that of an earlier rescan, which this one has not done again.
    if (!m_best_block_hold || *m_best_block_hold < start_height) return;
    m_best_block_hold.reset();
    // Blocks that a snapshot load passed over are still to be scanned, and those that a locked wallet took without
    // keys that it derives once unlocked.
    if (m_blocks_under_snapshot) m_best_block_hold = m_blocks_under_snapshot->held_from;
    if (m_keys_lacking_from) {
        m_best_block_hold = std::min(m_best_block_hold.value_or(*m_keys_lacking_from - 1), *m_keys_lacking_from - 1);
    }
    if (m_best_block_hold) return;
    WriteBestBlock();
}

void CWallet::SetLastBlockProcessedAndWrite(int block_height, uint256 block_hash)
{
    m_last_block_processed = block_hash;
    m_last_block_processed_height = block_height;
    WriteBestBlock();
}

uint256 CWallet::GetLastBlockHash() const
{
    Assert(m_last_block_processed_height >= 0);
    return m_last_block_processed;
}

int CWallet::GetLastBlockHeight() const
{
    Assert(m_last_block_processed_height >= 0);
    return m_last_block_processed_height;
}

} // namespace wallet
