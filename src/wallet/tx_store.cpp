// The wallet's transaction store: adding, loading, ordering and removing records, and the questions that the
// spends index answers.

#include "common/system.h"
#include "consensus/limits.h"
#include "util/check.h"
#include "util/format.h"
#include "util/text.h"
#include "util/time.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/scriptpubkeyman.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <ios>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <unordered_set>

namespace wallet {

namespace {

/// The -walletnotify command with the transaction's facts in place of its markers, and the wallet's name, quoted for
/// the shell that runs the command, in place of %w. The name goes in last, so that a marker in it stays as it is.
std::string WalletNotifyCommand(std::string command, const CWalletTx& wtx, const std::string& wallet_name)
{
    ReplaceAllOccurrences(command, "%s", wtx.GetHash().GetHex());
    if (const auto* confirmed{wtx.state<TxStateConfirmed>()}) {
        ReplaceAllOccurrences(command, "%b", confirmed->confirmed_block_hash.GetHex());
        ReplaceAllOccurrences(command, "%h", strprintf("%d", confirmed->confirmed_block_height));
    } else {
        ReplaceAllOccurrences(command, "%b", "unconfirmed");
        ReplaceAllOccurrences(command, "%h", "-1");
    }
    ReplaceAllOccurrences(command, "%w", ShellQuoted(wallet_name));
    return command;
}

/// Takes the entries of `txid`'s inputs out of the spends index, leaving the other spenders of each outpoint.
void EraseSpends(std::unordered_multimap<COutPoint, Txid, SaltedOutpointHasher>& spends, const CTransaction& tx,
                 const Txid& txid)
{
    for (const CTxIn& txin : tx.vin) {
        auto [begin, end]{spends.equal_range(txin.prevout)};
        for (auto spend{begin}; spend != end; ++spend) {
            if (spend->second == txid) {
                spends.erase(spend);
                break;
            }
        }
    }
}

/// Takes the record of `txid` out of memory with what points at it: its place in the listing, its spends and its
/// outputs. The outputs that it spent are counted as unspent again.
void ForgetRecord(CWallet& wallet, const Txid& txid) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    const auto it{wallet.mapWallet.find(txid)};
    if (it == wallet.mapWallet.end()) return;
    const CWalletTx& wtx{it->second};
    // A record may go before it was given a place.
    auto [begin, end]{wallet.m_ordered_txs.equal_range(wtx.m_order_pos)};
    for (auto entry{begin}; entry != end; ++entry) {
        if (entry->second == &wtx) {
            wallet.m_ordered_txs.erase(entry);
            break;
        }
    }
    const CTransaction& tx{*wtx.GetCanonicalTx()};
    EraseSpends(wallet.m_tx_spends, tx, txid);
    wallet.RefreshUnspentTxos(tx);
    for (uint32_t i{0}; i < tx.vout.size(); ++i) {
        if (const auto own{wallet.m_own_txos.find(COutPoint{txid, i})}; own != wallet.m_own_txos.end()) {
            wallet.ForgetOwnTxo(own);
        }
        wallet.m_unspent_txos.erase(COutPoint{txid, i});
    }
    wallet.ForgetForeignTxos(tx);
    wallet.mapWallet.erase(it);
}

const char* StatusWord(bool inserted_new, bool updated)
{
    if (inserted_new) return updated ? "new, update" : "new";
    return updated ? "update" : "no-change";
}

/// Files as not the wallet's each of its owned outputs that `lost` picks, which no manager holds any more, and tells
/// the listeners that the transactions holding them changed.
template <typename Lost>
void DisownTxos(CWallet& wallet, const Lost& lost) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    for (auto own{wallet.m_own_txos.begin()}; own != wallet.m_own_txos.end();) {
        const CTxOut& output{own->second.GetTxOut()};
        if (!lost(output)) {
            ++own;
            continue;
        }
        const COutPoint outpoint{own->first};
        wallet.m_unspent_txos.erase(outpoint);
        wallet.m_foreign_txos.emplace(wallet.m_foreign_script_hasher(output.scriptPubKey), outpoint);
        wallet.mapWallet.at(outpoint.hash).MarkDirty();
        own = wallet.ForgetOwnTxo(own);
        wallet.NotifyTransactionChanged(outpoint.hash, CT_UPDATED);
    }
}

/// A stored record as memory held it before an update changed it, put back whole when the update's transaction fails.
/// What memory alone follows of the record, its place in the listing and what the mempool says of it, stays as it is
/// then: the file holds none of it, and the events that change it are no part of the update.
struct RecordMemo {
    explicit RecordMemo(const CWalletTx& wtx) : record{std::make_shared<const CWalletTx>(wtx.Copy())} {}
    void PutBack(CWalletTx& wtx) const
    {
        CWalletTx restored{record->Copy()};
        restored.m_order_it = wtx.m_order_it;
        restored.m_mempool_conflicts = std::move(wtx.m_mempool_conflicts);
        restored.m_truc_child_in_mempool = wtx.m_truc_child_in_mempool;
        wtx = std::move(restored);
        wtx.MarkDirty();
    }

    std::shared_ptr<const CWalletTx> record;
};

/// What the writes of a record of `AddToWallet` changed in memory beside the record, noted as they go for the listener
/// of their transaction: it may run after the call has returned, at the abort of a transaction that this one is a part
/// of.
struct RecordWrites {
    /// The addresses that the transaction marked as spent from.
    std::set<CTxDestination> spent_from;
    /// The records given up with a coinbase, and the states they had.
    std::vector<std::pair<Txid, TxState>> given_up;
    /// The listing position handed out to a new record.
    std::optional<int64_t> position;
    /// Whether the record's transaction committed, or failed at its commit after the file may have taken it.
    bool kept{false};
    /// Whether the wallet's listeners were told of a new record.
    bool announced{false};
};

/// How the writes of a record of `AddToWallet` ended.
enum class Stored {
    /// A write failed, or the transaction could not begin or commit: memory is as the file holds it.
    NO,
    YES,
    /// The commit failed after the file may have taken the record: memory keeps it, and the wallet writes no more.
    MAYBE,
};

/// A failure inside the transaction of `AddToWallet` that its caller hears of as an answer, with what the log says.
struct RecordRefused {
    std::string log;
};

/// Has the records that pay the addresses marked as spent from count their coins again, once the abort of their
/// transaction has put the marks' entries back as they were (`CWallet::SetAddressPreviouslySpent`).
void RecountSpentFrom(CWallet& wallet, const RecordWrites& writes) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    if (!writes.spent_from.empty()) wallet.MarkDestinationsDirty(writes.spent_from);
}

/// Gives the records given up with a coinbase their states back, the last given up first, telling the wallet's
/// listeners of each where `notify`.
void PutBackGivenUp(CWallet& wallet, const RecordWrites& writes, bool notify) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    for (auto record{writes.given_up.rbegin()}; record != writes.given_up.rend(); ++record) {
        if (const auto held{wallet.mapWallet.find(record->first)}; held != wallet.mapWallet.end()) {
            held->second.m_state = record->second;
            held->second.MarkDirty();
            wallet.MarkInputsDirty(held->second.GetCanonicalTx());
            if (notify) wallet.NotifyTransactionChanged(record->first, CT_UPDATED);
        }
    }
}

/// Takes a new record that the file does not hold out of memory, with what its writes changed there. A record that is
/// not on disk must not stay behind in memory, where the resubmission would broadcast a transaction whose commit has
/// been reported as failed.
void TakeBackNewRecord(CWallet& wallet, const Txid& txid, const std::vector<std::pair<COutPoint, bool>>& locked_inputs,
                       const RecordWrites& writes)
{
    LOCK(wallet.cs_wallet);
    PutBackGivenUp(wallet, writes, /*notify=*/false);
    if (!wallet.mapWallet.contains(txid)) return;
    // The file's counter goes back with the transaction that advanced it, unless a later record took the next position
    // since.
    if (writes.position && wallet.m_order_pos_next == *writes.position + 1) wallet.m_order_pos_next = *writes.position;
    ForgetRecord(wallet, txid);
    // A stored lock's erasure went back with the record's transaction, so that the file holds it again; memory takes
    // back each lock, the ones held in memory only among them.
    for (const auto& [outpoint, persistent] : locked_inputs)
        wallet.LoadLockedCoin(outpoint, persistent);
    RecountSpentFrom(wallet, writes);
    if (writes.announced) wallet.NotifyTransactionChanged(txid, CT_DELETED);
}

/// Puts a stored record whose update the file does not hold back as the file holds it, with the records given up with
/// it.
void PutBackUpdate(CWallet& wallet, const Txid& txid, const RecordMemo& before, const RecordWrites& writes)
{
    LOCK(wallet.cs_wallet);
    RecountSpentFrom(wallet, writes);
    PutBackGivenUp(wallet, writes, /*notify=*/true);
    const auto held{wallet.mapWallet.find(txid)};
    if (held == wallet.mapWallet.end()) return;
    before.PutBack(held->second);
    wallet.RefreshUnspentTxos(*held->second.GetCanonicalTx());
    wallet.RefreshOwnTxos(held->second);
    wallet.NotifyTransactionChanged(txid, CT_UPDATED);
}

/// The writes of one record of `AddToWallet`, new or updated, and what comes with them, in one database transaction of
/// the call's batch, so that storing a transaction waits for the disk once. The transaction's listener puts memory
/// back at its abort, also at that of a transaction that it is a part of and that fails after the call, and keeps
/// what a failed commit may have left in the file. Runs with the wallet's lock held, as `AddToWallet` holds it.
class RecordWriter
{
public:
    RecordWriter(CWallet& wallet, WalletBatch& batch, const CTransactionRef& tx, CWalletTx& wtx,
                 const std::function<bool(WalletBatch&)>& write_with_record)
        : m_wallet{wallet}, m_batch{batch}, m_tx{tx}, m_wtx{wtx}, m_write_with_record{write_with_record}
    {}

    /// Gives the record just placed in memory its times, its place in the listing and its spends, and writes it.
    Stored StoreNew(bool rescanning_old_block);
    /// Merges the sighting into the stored record, whatever the update callback answered, so that a new witness form
    /// or state is never lost, and writes what changed; `updated` turns true when the merge wrote the record. Logs a
    /// failure.
    Stored StoreUpdate(const TxState& state, const RecordMemo& before, bool& updated);
    /// What memory derives from a record that the file holds, or may hold, and the word to the wallet's listeners.
    void Show(bool inserted_new);

private:
    /// Runs `write` within the record's transaction, whose listener runs `put_back` at an abort. A transaction that
    /// cannot begin has no listener to run it, and runs it here.
    void WriteWithin(const std::string& subject, const std::function<void()>& put_back,
                     const std::function<void()>& write);
    /// Marks each address that the transaction spends from as spent from, where the wallet avoids their reuse. The
    /// marks are written with the record, in its transaction.
    bool MarkSpentFrom() EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet);
    bool WriteWithRecord() { return !m_write_with_record || m_write_with_record(m_batch); }
    /// Gives up a coinbase in no block, and every record that spends from it: none of them can ever be confirmed
    /// again. They are given up in the transaction of the record, so that a failure or a kill leaves all of them
    /// given up in the file or none.
    bool GiveUpDescendants() EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet);

    CWallet& m_wallet;
    WalletBatch& m_batch;
    const CTransactionRef& m_tx;
    CWalletTx& m_wtx;
    const std::function<bool(WalletBatch&)>& m_write_with_record;
    const std::shared_ptr<RecordWrites> m_writes{std::make_shared<RecordWrites>()};
};

Stored RecordWriter::StoreNew(bool rescanning_old_block)
{
    AssertLockHeld(m_wallet.cs_wallet);
    const Txid txid{m_wtx.GetHash()};
    m_wtx.m_time_received = static_cast<uint32_t>(GetTimeSeconds());
    // Spending a coin unlocks it; a record that cannot be stored must give the locks back.
    std::vector<std::pair<COutPoint, bool>> locked_inputs;
    for (const CTxIn& txin : m_tx->vin) {
        if (const auto lock{m_wallet.m_locked_coins.find(txin.prevout)}; lock != m_wallet.m_locked_coins.end()) {
            locked_inputs.emplace_back(*lock);
        }
    }
    const auto take_back{[wallet{&m_wallet}, txid, locked_inputs, writes{m_writes}] {
        TakeBackNewRecord(*wallet, txid, locked_inputs, *writes);
    }};
    Stored stored{Stored::YES};
    try {
        WriteWithin("the transaction " + txid.GetHex(), take_back, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet) {
            // The erasures of the spent coins' stored locks belong to the record: a payment stored beside a lock
            // that the file still holds would keep its spent coin locked after every load.
            if (!m_wallet.AddToSpends(m_wtx)) throw RecordRefused{};
            if (!MarkSpentFrom()) throw RecordRefused{};
            // A counter that the file lacks would hand this position out again after a restart.
            m_writes->position = m_wallet.IncOrderPosNext(&m_batch);
            if (!m_writes->position) throw RecordRefused{};
            m_wtx.m_order_pos = *m_writes->position;
            m_wtx.m_order_it = m_wallet.m_ordered_txs.emplace(m_wtx.m_order_pos, &m_wtx);
            m_wtx.m_time_smart = m_wallet.ComputeTimeSmart(m_wtx, rescanning_old_block);
            m_wallet.SyncMalleatedVariantMetadata(m_batch, m_wtx);
            m_wallet.LowerBirthTime(m_wtx.GetTxTime());
            // A send's change address, reserved without a write of its own, reaches the disk with the transaction: a
            // stored transaction must never pay an address that a restart would hand out again.
            if (!WriteWithRecord() || !m_wallet.WriteUnwrittenHandOuts(m_batch) ||
                !m_batch.WriteTxWithVariants(m_wtx) || !GiveUpDescendants()) {
                throw RecordRefused{};
            }
        });
    } catch (const RecordRefused&) {
        return Stored::NO;
    } catch (const TxnStepFailed&) {
        if (!m_writes->kept) return Stored::NO;
        stored = Stored::MAYBE;
    }
    // The hand-outs went out with the record, or may have.
    m_wallet.m_unwritten_hand_outs.clear();
    return stored;
}

Stored RecordWriter::StoreUpdate(const TxState& state, const RecordMemo& before, bool& updated)
{
    AssertLockHeld(m_wallet.cs_wallet);
    const Txid txid{m_wtx.GetHash()};
    // When the update does not reach the file, memory goes back to the record as the file holds it; also when this
    // transaction is a part of another that fails after it.
    const auto put_back{
        [wallet{&m_wallet}, txid, before, writes{m_writes}] { PutBackUpdate(*wallet, txid, before, *writes); }};
    try {
        WriteWithin("the update of transaction " + txid.GetHex(), put_back,
                    [&]() EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet) {
                        if (!MarkSpentFrom()) {
                            throw RecordRefused{
                                "Error: Unable to write the mark of an address that the transaction spends from"};
                        }
                        if (!WriteWithRecord()) {
                            throw RecordRefused{
                                "Error: Unable to write what the transaction implies for the wallet's addresses"};
                        }
                        updated = m_wtx.Update(m_tx, state, m_batch, updated) || updated;
                        if (!GiveUpDescendants()) {
                            throw RecordRefused{"Error: Unable to write tx update, a transaction given up with the "
                                                "coinbase could not be written"};
                        }
                    });
    } catch (const RecordRefused& refused) {
        m_wallet.WalletLogPrintf("%s", refused.log);
        return Stored::NO;
    } catch (const std::ios_base::failure& failure) {
        m_wallet.WalletLogPrintf("Error: Unable to write tx update, %s", failure.what());
        return Stored::NO;
    } catch (const TxnStepFailed& failure) {
        m_wallet.WalletLogPrintf("Error: Unable to write tx update, %s",
                                 failure.step() == TxnStepFailed::Step::COMMIT ? "the commit failed" : failure.what());
        return m_writes->kept ? Stored::MAYBE : Stored::NO;
    }
    return Stored::YES;
}

void RecordWriter::Show(bool inserted_new)
{
    AssertLockHeld(m_wallet.cs_wallet);
    m_wtx.MarkDirty();
    m_wallet.RefreshUnspentTxos(*m_wtx.GetCanonicalTx());
    m_wallet.RefreshOwnTxos(m_wtx);
    m_wallet.NotifyTransactionChanged(m_wtx.GetHash(), inserted_new ? CT_NEW : CT_UPDATED);
    if (inserted_new) m_writes->announced = true;
}

void RecordWriter::WriteWithin(const std::string& subject, const std::function<void()>& put_back,
                               const std::function<void()>& write)
{
    // The record itself is in memory before the transaction begins, as its merge and its spends are: a transaction
    // that cannot begin puts those back here, since no abort follows to run the put-back.
    bool listening{false};
    try {
        WriteWithinTxn(m_batch, subject, [&] {
            listening = true;
            m_batch.ChangeMemory([] {}, put_back, [writes{m_writes}] { writes->kept = true; });
            write();
        });
    } catch (...) {
        if (!listening) put_back();
        throw;
    }
}

bool RecordWriter::MarkSpentFrom()
{
    if (!m_wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) return true;
    bool written{true};
    for (const CTxIn& txin : m_tx->vin) {
        written =
            m_wallet.SetSpentDestinationState(m_batch, txin.prevout.hash, txin.prevout.n, true, m_writes->spent_from) &&
            written;
    }
    m_wallet.MarkDestinationsDirty(m_writes->spent_from);
    return written;
}

bool RecordWriter::GiveUpDescendants()
{
    if (!m_wtx.IsCoinBase() || !m_wtx.state<TxStateInactive>()) return true;
    std::vector<CWalletTx*> work{&m_wtx};
    std::unordered_set<Txid, SaltedTxidHasher> visited;
    while (!work.empty()) {
        CWalletTx* const descendant{work.back()};
        work.pop_back();
        if (!visited.insert(descendant->GetHash()).second) continue;
        m_writes->given_up.emplace_back(descendant->GetHash(), descendant->m_state);
        descendant->m_state = TxStateInactive{.abandoned = true};
        descendant->MarkDirty();
        if (!m_batch.WriteTx(*descendant)) return false;
        m_wallet.MarkInputsDirty(descendant->GetCanonicalTx());
        const Txid& descendant_txid{descendant->GetHash()};
        for (uint32_t i{0}; i < descendant->GetCanonicalTx()->vout.size(); ++i) {
            auto [begin, end]{m_wallet.m_tx_spends.equal_range(COutPoint{descendant_txid, i})};
            for (auto spend{begin}; spend != end; ++spend) {
                if (auto spender{m_wallet.mapWallet.find(spend->second)}; spender != m_wallet.mapWallet.end()) {
                    work.push_back(&spender->second);
                }
            }
        }
    }
    return true;
}

} // namespace

CWalletTx* CWallet::AddToWallet(CTransactionRef tx, const TxState& state, const UpdateWalletTxFn& update_wtx,
                                bool rescanning_old_block, const std::function<bool(WalletBatch&)>& write_with_record)
{
    LOCK(cs_wallet);
    WalletBatch batch{GetDatabase()};
    const Txid txid{tx->GetHash()};

    auto [it, inserted_new]{mapWallet.try_emplace(txid, tx, state)};
    CWalletTx& wtx{it->second};
    // A stored record as memory held it before the callback and the update changed it.
    std::optional<RecordMemo> before;
    if (!inserted_new) before.emplace(wtx);
    bool updated{update_wtx ? update_wtx(wtx, inserted_new) : false};

    RecordWriter writer{*this, batch, tx, wtx, write_with_record};
    const Stored stored{inserted_new ? writer.StoreNew(rescanning_old_block)
                                     : writer.StoreUpdate(state, *before, updated)};
    if (stored == Stored::NO) return nullptr;
    if (stored == Stored::MAYBE) {
        // A commit that failed after the file may have taken the record leaves it in memory too; the caller hears of
        // the failure.
        writer.Show(inserted_new);
        return nullptr;
    }

    // A removal from the mempool, or a commit, that comes after the block which conflicts the transaction.
    MarkConflictedByProcessedChain(txid);

    WalletLogPrintf("AddToWallet %s %s %s", txid.GetHex(), StatusWord(inserted_new, updated), TxStateString(state));
    writer.Show(inserted_new);

    if (!m_walletnotify_command.empty()) {
        std::thread{runCommand, WalletNotifyCommand(m_walletnotify_command, wtx, GetName())}.detach();
    }
    return &wtx;
}

bool CWallet::AddToWalletIfInvolvingMe(const CTransactionRef& ptx, const SyncTxState& state, bool rescanning_old_block)
{
    const CTransaction& tx{*ptx};
    const Txid& txid{tx.GetHash()};
    if (const auto* confirmed{std::get_if<TxStateConfirmed>(&state)}) {
        for (const CTxIn& txin : tx.vin) {
            auto [begin, end]{m_tx_spends.equal_range(txin.prevout)};
            // Conflict marking may touch the index, so collect the spenders first.
            std::vector<Txid> spenders;
            for (auto spend{begin}; spend != end; ++spend) {
                if (spend->second != txid) spenders.push_back(spend->second);
            }
            for (const Txid& spender : spenders) {
                WalletLogPrintf(
                    "Transaction %s (in block %s) conflicts with wallet transaction %s (both spend %s:%i)\n",
                    txid.GetHex(), confirmed->confirmed_block_hash.GetHex(), spender.GetHex(),
                    txin.prevout.hash.GetHex(), txin.prevout.n);
                // A conflict lost to a failed write would leave the coin spent, in the file, by a payment that can
                // never confirm.
                if (!MarkConflicted(confirmed->confirmed_block_hash, confirmed->confirmed_block_height, spender)) {
                    throw std::runtime_error{"DB error marking a transaction conflicted, write failed"};
                }
            }
        }
    }

    if (!mapWallet.contains(txid) && !IsMineTx(tx) && !IsFromMe(tx)) return false;

    // The addresses that the transaction shows used, the key pool topped up behind them and the label that a receive
    // address gets are written in the database transaction of the record: a crash between them would leave a used
    // address without its label, and its payments taken for change, until a scan found the transaction again.
    const auto mark_used{[&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        bool labelled{true};
        for (const CTxOut& txout : tx.vout) {
            for (ScriptPubKeyMan* spkm : GetScriptPubKeyMans(txout.scriptPubKey)) {
                std::vector<MarkedDestination> used{spkm->MarkUnusedAddresses(batch, txout.scriptPubKey)};
                // A manager names only the addresses that it had not handed out yet. A copy made from its original's
                // descriptors starts past every address that the original handed out, with an empty address book:
                // the address paid is named too, lest a payment to one of them be taken for change.
                if (CTxDestination paid; ExtractDestination(txout.scriptPubKey, paid))
                    used.push_back({paid, std::nullopt});
                for (const MarkedDestination& marked : used) {
                    std::optional<bool> internal{marked.internal};
                    if (!internal) internal = IsInternalScriptPubKeyMan(spkm);
                    if (!internal || *internal) continue;
                    const auto entry{m_address_book.find(marked.dest)};
                    if (entry != m_address_book.end() && !entry->second.IsChange()) continue;
                    labelled = SetAddressBookWithDB(batch, marked.dest, "", AddressPurpose::RECEIVE,
                                                    EntryPutBack(marked.dest, /*announce=*/true)) &&
                               labelled;
                }
            }
        }
        return labelled;
    }};

    if (!AddToWallet(MakeTransactionRef(tx), ToTxState(state), nullptr, rescanning_old_block, mark_used)) {
        throw std::runtime_error{"DB error adding transaction to wallet, write failed"};
    }
    return true;
}

bool CWallet::SyncTransaction(const CTransactionRef& ptx, const SyncTxState& state, bool rescanning_old_block)
{
    if (!AddToWalletIfInvolvingMe(ptx, state, rescanning_old_block)) return false;
    MarkInputsDirty(ptx);
    return true;
}

bool CWallet::LoadToWallet(CWalletTx&& loaded)
{
    const Txid txid{loaded.GetHash()};
    auto [it, inserted]{mapWallet.try_emplace(txid, std::move(loaded))};
    if (!inserted) return false;
    CWalletTx& wtx{it->second};
    if (m_chain) {
        const TxState stored{wtx.m_state};
        const std::optional<uint256> unknown{wtx.RefreshBlockState(*m_chain)};
        if (unknown) m_txs_in_unknown_blocks.emplace(txid, *unknown);
        if (wtx.m_state.index() != stored.index()) m_txs_out_of_stored_blocks.emplace(txid, stored);
        // A payment whose block the node knows off its chain; the repairs give up such a coinbase, and store it so.
        if (!unknown && !wtx.isConfirmed() && std::holds_alternative<TxStateConfirmed>(stored) && !wtx.IsCoinBase()) {
            m_txs_left_by_chain.insert(txid);
        }
    }
    wtx.m_order_it = m_ordered_txs.emplace(wtx.m_order_pos, &wtx);
    // A stored lock of a spent coin that cannot be erased here stays in memory as in the file, where the next load
    // tries again; it holds back a coin that is spent already.
    std::ignore = AddToSpends(wtx);
    for (const CTxIn& txin : wtx.GetCanonicalTx()->vin) {
        const auto parent{mapWallet.find(txin.prevout.hash)};
        if (parent == mapWallet.end()) continue;
        if (const auto* conflicted{parent->second.state<TxStateBlockConflicted>()}) {
            // A conflict that cannot be written leaves the record as its file holds it, in memory too.
            std::ignore =
                MarkConflicted(conflicted->conflicting_block_hash, conflicted->conflicting_block_height, txid);
        }
    }
    LowerBirthTime(wtx.GetTxTime());
    RefreshUnspentTxos(*wtx.GetCanonicalTx());
    RefreshOwnTxos(wtx);
    return true;
}

DBErrors CWallet::RenumberTransactionOrder(WalletBatch& batch)
{
    AssertLockHeld(cs_wallet);

    std::multimap<unsigned int, CWalletTx*> by_time;
    for (auto& [txid, wtx] : mapWallet)
        by_time.emplace(wtx.m_time_received, &wtx);

    // Only the positions change. The block stored beside a record given up waits for the attach, and the state in
    // memory does not hold it yet: the rewrite of the record stores it again, lest it erase it.
    const auto rewrite{[&](const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        if (!batch.WriteTx(wtx)) return false;
        const auto stored{m_stored_abandoned_conflicts.find(wtx.GetHash())};
        return !wtx.isAbandoned() || stored == m_stored_abandoned_conflicts.end() ||
               batch.WriteAbandonedConflict(stored->first, stored->second);
    }};
    m_order_pos_next = 0;
    std::vector<int64_t> offsets;
    for (auto& [time, wtx] : by_time) {
        int64_t& position{wtx->m_order_pos};
        if (position == -1) {
            position = m_order_pos_next++;
            offsets.push_back(position);
            if (!rewrite(*wtx)) return DBErrors::LOAD_FAILED;
            continue;
        }
        int64_t shift{0};
        for (const int64_t offset : offsets) {
            if (offset <= position) ++shift;
        }
        position += shift;
        m_order_pos_next = std::max(m_order_pos_next, position + 1);
        if (shift != 0 && !rewrite(*wtx)) return DBErrors::LOAD_FAILED;
    }

    // The order index still holds the old positions: build it again from the new ones.
    m_ordered_txs.clear();
    for (auto& [txid, wtx] : mapWallet)
        wtx.m_order_it = m_ordered_txs.emplace(wtx.m_order_pos, &wtx);

    return batch.WriteOrderPosNext(m_order_pos_next) ? DBErrors::LOADED : DBErrors::LOAD_FAILED;
}

unsigned int CWallet::ComputeTimeSmart(const CWalletTx& wtx, bool rescanning_old_block) const
{
    const uint256* block_hash{nullptr};
    if (const auto* confirmed{wtx.state<TxStateConfirmed>()}) {
        block_hash = &confirmed->confirmed_block_hash;
    } else if (const auto* conflicted{wtx.state<TxStateBlockConflicted>()}) {
        block_hash = &conflicted->conflicting_block_hash;
    }
    if (!block_hash) return wtx.m_time_received;

    int64_t block_time{0};
    int64_t block_max_time{0};
    if (!chain().findBlock(*block_hash, interfaces::FoundBlock{}.time(block_time).maxTime(block_max_time))) {
        WalletLogPrintf("%s: found %s in block %s not in index\n", "ComputeTimeSmart", wtx.GetHash().GetHex(),
                        block_hash->GetHex());
        return wtx.m_time_received;
    }
    if (rescanning_old_block) return static_cast<unsigned int>(block_max_time);

    int64_t latest_now{wtx.m_time_received};
    int64_t latest_entry{0};
    const int64_t latest_tolerated{latest_now + 300};
    for (auto it{m_ordered_txs.rbegin()}; it != m_ordered_txs.rend(); ++it) {
        const CWalletTx* const other{it->second};
        if (other == &wtx) continue;
        const int64_t other_time{other->m_time_smart ? other->m_time_smart : other->m_time_received};
        if (other_time <= latest_tolerated) {
            latest_entry = other_time;
            latest_now = std::max(latest_now, other_time);
            break;
        }
    }
    return static_cast<unsigned int>(std::max(latest_entry, std::min(block_time, latest_now)));
}

std::optional<int64_t> CWallet::IncOrderPosNext(WalletBatch* batch)
{
    const int64_t position{m_order_pos_next};
    const bool written{batch ? batch->WriteOrderPosNext(position + 1)
                             : RunWithinTxn(GetDatabase(), "the next listing position",
                                            [&](WalletBatch& own) { return own.WriteOrderPosNext(position + 1); })};
    if (!written) return std::nullopt;
    m_order_pos_next = position + 1;
    return position;
}

bool CWallet::AddToSpends(const COutPoint& outpoint, const Txid& txid)
{
    m_tx_spends.emplace(outpoint, txid);
    return UnlockCoin(outpoint);
}

bool CWallet::AddToSpends(const CWalletTx& wtx)
{
    if (wtx.IsCoinBase()) return true;
    bool unlocked{true};
    for (const CTxIn& txin : wtx.GetCanonicalTx()->vin)
        unlocked = AddToSpends(txin.prevout, wtx.GetHash()) && unlocked;
    return unlocked;
}

void CWallet::RefreshOwnTxos(CWalletTx& wtx)
{
    const CTransaction& tx{*wtx.GetCanonicalTx()};
    for (uint32_t i{0}; i < tx.vout.size(); ++i) {
        const COutPoint outpoint{wtx.GetHash(), i};
        auto [begin, end]{m_foreign_txos.equal_range(m_foreign_script_hasher(tx.vout[i].scriptPubKey))};
        const auto filed{std::find_if(begin, end, [&](const auto& entry) { return entry.second == outpoint; })};
        if (!IsMine(tx.vout[i])) {
            if (filed == end) m_foreign_txos.emplace(m_foreign_script_hasher(tx.vout[i].scriptPubKey), outpoint);
            continue;
        }
        if (filed != end) m_foreign_txos.erase(filed);
        FileOwnTxo(outpoint, wtx, tx.vout[i]);
    }
}

bool CWallet::FileOwnTxo(const COutPoint& outpoint, CWalletTx& wtx, const CTxOut& output)
{
    if (!m_own_txos.try_emplace(outpoint, wtx, output).second) return false;
    m_own_txos_by_script.emplace(m_foreign_script_hasher(output.scriptPubKey), outpoint);
    RefreshUnspentTxo(outpoint);
    return true;
}

std::unordered_map<COutPoint, WalletTXO, SaltedOutpointHasher>::iterator
CWallet::ForgetOwnTxo(std::unordered_map<COutPoint, WalletTXO, SaltedOutpointHasher>::iterator own)
{
    auto [begin, end]{m_own_txos_by_script.equal_range(m_foreign_script_hasher(own->second.GetTxOut().scriptPubKey))};
    const auto filed{std::find_if(begin, end, [&](const auto& entry) { return entry.second == own->first; })};
    if (filed != end) m_own_txos_by_script.erase(filed);
    return m_own_txos.erase(own);
}

void CWallet::AdoptForeignTxos(const std::set<CScript>& scripts)
{
    if (m_foreign_txos.empty()) return;
    for (const CScript& script : scripts) {
        auto [entry, end]{m_foreign_txos.equal_range(m_foreign_script_hasher(script))};
        while (entry != end) {
            const COutPoint outpoint{entry->second};
            CWalletTx& wtx{mapWallet.at(outpoint.hash)};
            const CTxOut& output{wtx.GetCanonicalTx()->vout.at(outpoint.n)};
            // The manager that reported the script owns it; only another script of the same hash is passed over.
            if (output.scriptPubKey != script) {
                ++entry;
                continue;
            }
            entry = m_foreign_txos.erase(entry);
            FileOwnTxo(outpoint, wtx, output);
            wtx.MarkDirty();
            NotifyTransactionChanged(outpoint.hash, CT_UPDATED);
        }
    }
}

void CWallet::DisownLostTxos()
{
    DisownTxos(*this, [this](const CTxOut& output) {
        AssertLockHeld(cs_wallet);
        return !IsMine(output);
    });
}

void CWallet::DisownTxosPaying(const std::set<CScript>& scripts)
{
    if (scripts.empty()) return;
    DisownTxos(*this, [&](const CTxOut& output) { return scripts.contains(output.scriptPubKey); });
}

void CWallet::ForgetForeignTxos(const CTransaction& tx)
{
    const Txid& txid{tx.GetHash()};
    for (uint32_t i{0}; i < tx.vout.size(); ++i) {
        auto [begin, end]{m_foreign_txos.equal_range(m_foreign_script_hasher(tx.vout[i].scriptPubKey))};
        const auto filed{std::find_if(begin, end, [&](const auto& entry) {
            return entry.second == COutPoint{txid, i};
        })};
        if (filed != end) m_foreign_txos.erase(filed);
    }
}

void CWallet::RefreshUnspentTxo(const COutPoint& outpoint)
{
    const auto own{m_own_txos.find(outpoint)};
    if (own == m_own_txos.end()) return;
    // Neither the coin listing nor the balance counts an output that a live spender in a block or in the mempool
    // spends; any other spend may yet fall away, or counts in the balance.
    const SpendState spend{GetSpendState(outpoint)};
    if ((spend == SpendState::SPENT_CONFIRMED || spend == SpendState::SPENT_IN_MEMPOOL) && IsSpent(outpoint)) {
        m_unspent_txos.erase(outpoint);
    } else {
        m_unspent_txos.insert_or_assign(outpoint, own->second);
    }
}

void CWallet::RefreshUnspentTxos(const CTransaction& tx)
{
    if (tx.IsCoinBase()) return;
    for (const CTxIn& txin : tx.vin)
        RefreshUnspentTxo(txin.prevout);
}

void CWallet::RefreshMempoolState(CWalletTx& wtx)
{
    wtx.RefreshMempoolState(chain());
    // The mempool's word on a transaction that it no longer holds comes after the block that conflicts it.
    MarkConflictedByProcessedChain(wtx.GetHash());
    RefreshUnspentTxos(*wtx.GetCanonicalTx());
}

void CWallet::RefreshAllOwnTxos()
{
    for (auto& [txid, wtx] : mapWallet)
        RefreshOwnTxos(wtx);
}

void CWallet::MarkDirty()
{
    LOCK(cs_wallet);
    for (auto& [txid, wtx] : mapWallet)
        wtx.MarkDirty();
}

void CWallet::MarkInputsDirty(const CTransactionRef& tx)
{
    for (const CTxIn& txin : tx->vin) {
        if (auto it{mapWallet.find(txin.prevout.hash)}; it != mapWallet.end()) it->second.MarkDirty();
    }
    RefreshUnspentTxos(*tx);
}

void CWallet::MarkDestinationsDirty(const std::set<CTxDestination>& destinations)
{
    if (destinations.empty()) return;
    for (auto& [txid, wtx] : mapWallet) {
        if (wtx.m_cache_empty) continue;
        for (const CTxOut& txout : wtx.GetCanonicalTx()->vout) {
            CTxDestination dest;
            if (ExtractDestination(txout.scriptPubKey, dest) && destinations.contains(dest)) {
                wtx.MarkDirty();
                break;
            }
        }
    }
}

bool CWallet::SetSpentDestinationState(WalletBatch& batch, const Txid& txid, unsigned int n, bool used,
                                       std::set<CTxDestination>& destinations)
{
    const CWalletTx* const funding{GetWalletTx(txid)};
    if (!funding) return true;
    const auto& outputs{funding->GetCanonicalTx()->vout};
    if (n >= outputs.size()) return true;
    CTxDestination dest;
    if (!ExtractDestination(outputs[n].scriptPubKey, dest) || !IsMine(dest)) return true;
    if (IsAddressPreviouslySpent(dest) == used) return true;
    // Noted before the write, so that a failed one is taken back in memory too.
    if (used) destinations.insert(dest);
    return SetAddressPreviouslySpent(batch, dest, used);
}

bool CWallet::SetAddressPreviouslySpent(WalletBatch& batch, const CTxDestination& dest, bool used)
{
    if (std::holds_alternative<CNoDestination>(dest)) return false;
    // A mark that the file does not take goes from memory with the entry that it may have made, of which nobody was
    // told.
    batch.ChangeMemory(
        [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            if (used) {
                m_address_book[dest].previously_spent = true;
            } else if (auto entry{m_address_book.find(dest)}; entry != m_address_book.end()) {
                entry->second.previously_spent = false;
            }
        },
        EntryPutBack(dest, /*announce=*/false));
    return batch.WriteAddressPreviouslySpent(dest, used);
}

const CWalletTx* CWallet::GetWalletTx(const Txid& txid) const
{
    const auto it{mapWallet.find(txid)};
    return it == mapWallet.end() ? nullptr : &it->second;
}

CWalletTx* CWallet::GetWalletTx(const Txid& txid)
{
    const auto it{mapWallet.find(txid)};
    return it == mapWallet.end() ? nullptr : &it->second;
}

int CWallet::GetTxDepthInMainChain(const CWalletTx& wtx) const
{
    if (const auto* confirmed{wtx.state<TxStateConfirmed>()}) {
        Assert(confirmed->confirmed_block_height >= 0);
        Assert(m_last_block_processed_height >= 0);
        return m_last_block_processed_height - confirmed->confirmed_block_height + 1;
    }
    if (const auto* conflicted{wtx.ConflictingBlock()}) {
        Assert(conflicted->conflicting_block_height >= 0);
        Assert(m_last_block_processed_height >= 0);
        return -(m_last_block_processed_height - conflicted->conflicting_block_height + 1);
    }
    return 0;
}

int CWallet::BlocksToMaturity(const CWalletTx& wtx) const
{
    if (!wtx.IsCoinBase()) return 0;
    // A coinbase recorded in a block above the last processed one, as a wallet loaded while the chain fell back may
    // hold until it catches up, is as far from maturity as one in no block.
    const int chain_depth{std::max(0, GetTxDepthInMainChain(wtx))};
    return std::max(0, COINBASE_MATURITY + 1 - chain_depth);
}

bool CWallet::IsTxImmatureCoinBase(const CWalletTx& wtx) const
{
    return BlocksToMaturity(wtx) > 0;
}

bool CWallet::IsSpent(const COutPoint& outpoint) const
{
    auto [begin, end]{m_tx_spends.equal_range(outpoint)};
    for (auto spend{begin}; spend != end; ++spend) {
        const CWalletTx* const spender{GetWalletTx(spend->second)};
        if (!spender) continue;
        if (!spender->isAbandoned() && !spender->isBlockConflicted() && !spender->isMempoolConflicted()) return true;
    }
    return false;
}

bool CWallet::HasWalletSpend(const CTransactionRef& tx) const
{
    for (uint32_t i{0}; i < tx->vout.size(); ++i) {
        const COutPoint output{tx->GetHash(), i};
        if (IsSpent(output) || IsReservedCoin(output)) return true;
    }
    return false;
}

bool CWallet::IsTxReplaced(const CWalletTx& wtx) const
{
    if (wtx.isConfirmed()) return false;
    if (wtx.isMempoolConflicted()) return true;
    for (const Txid& txid : GetConflictingTxids(wtx)) {
        const CWalletTx* const other{GetWalletTx(txid)};
        if (!other) continue;
        if (other->isConfirmed() || other->InMempool()) return true;
        if (wtx.m_replaced_by_txid == txid && other->isUnconfirmed()) return true;
    }
    return false;
}

SpendState CWallet::GetSpendState(const COutPoint& outpoint) const
{
    SpendState result{SpendState::NOT_SPENT};
    auto [begin, end]{m_tx_spends.equal_range(outpoint)};
    for (auto spend{begin}; spend != end; ++spend) {
        const CWalletTx* const spender{GetWalletTx(spend->second)};
        if (!spender) continue;
        if (spender->isConfirmed()) return SpendState::SPENT_CONFIRMED;
        if (spender->InMempool()) {
            result = SpendState::SPENT_IN_MEMPOOL;
        } else if (!spender->isAbandoned() && !spender->isBlockConflicted() && !spender->isMempoolConflicted() &&
                   result == SpendState::NOT_SPENT) {
            result = SpendState::SPENT_INACTIVE;
        }
    }
    return result;
}

std::set<Txid> CWallet::GetSpendConflicts(const Txid& txid) const
{
    std::set<Txid> result;
    const CWalletTx* const wtx{GetWalletTx(txid)};
    if (!wtx) return result;
    for (const CTxIn& txin : wtx->GetCanonicalTx()->vin) {
        if (m_tx_spends.count(txin.prevout) <= 1) continue;
        auto [begin, end]{m_tx_spends.equal_range(txin.prevout)};
        for (auto spend{begin}; spend != end; ++spend)
            result.insert(spend->second);
    }
    return result;
}

std::set<Txid> CWallet::GetConflictingTxids(const CWalletTx& wtx) const
{
    std::set<Txid> result{GetSpendConflicts(wtx.GetHash())};
    result.erase(wtx.GetHash());
    return result;
}

util::Result<void> CWallet::RemoveTxs(std::vector<Txid> txs_to_remove)
{
    LOCK(cs_wallet);
    bilingual_str error;
    const bool done{
        RunWithinTxn(GetDatabase(), "remove transactions", [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            if (auto result{RemoveTxs(batch, txs_to_remove)}; !result) {
                error = ResultErrorText(result);
                return false;
            }
            return true;
        })};
    if (!error.empty()) return util::Error{error};
    if (!done) {
        return util::Error{Translate("Error starting/committing db txn for wallet transactions removal process")};
    }
    return {};
}

util::Result<void> CWallet::RemoveTxs(WalletBatch& batch, std::vector<Txid> txs_to_remove)
{
    if (!batch.HasActiveTxn()) {
        return util::Error{Translate("The transactions removal process can only be executed within a db txn")};
    }
    for (const Txid& txid : txs_to_remove) {
        if (!mapWallet.contains(txid)) {
            return util::Error{strprintf(Translate("Transaction %s does not belong to this wallet"), txid.GetHex())};
        }
        if (!batch.EraseTx(txid)) {
            return util::Error{strprintf(Translate("Failure removing transaction: %s"), txid.GetHex())};
        }
    }

    // The records leave memory only once the file has lost them.
    batch.ChangeMemoryAtCommit([this, txs = std::move(txs_to_remove)]() {
        LOCK(cs_wallet);
        for (const Txid& txid : txs) {
            if (!mapWallet.contains(txid)) continue;
            ForgetRecord(*this, txid);
            NotifyTransactionChanged(txid, CT_DELETED);
        }
        MarkDirty();
    });
    return {};
}

} // namespace wallet
