/*
 * Surrounds a regtest chain with a peer manager and wallets, and wraps wallet databases so that a
 * chosen write, transaction step or file change fails. The helpers that mine or relay drain the
 * validation queue before they return. Batches of one faulty database share its switches and the
 * record of its open transaction. Each change takes a number from a common counter, which decides
 * whether it fails and under which its effect on the file is noted; begins and commits are noted
 * once the outermost transaction ends.
 */
#include "unit/support/wallet_fixture.h"

#include "consensus/limits.h"
#include "keys/key.h"
#include "primitives/block.h"
#include "serialize/streams.h"
#include "util/fs_helpers.h"
#include "util/translation.h"
#include "wallet/db/sqlite.h"

#include <ios>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

using namespace wallet;

WalletFixture::WalletFixture(ChainOptions options) : NodeFixture{std::move(options)}
{
    m_peerman = PeerManager::Create(m_connman, m_addrman, nullptr, Chainman(), Mempool(), *context.warnings, {});
    Signals().RegisterValidationInterface(m_peerman.get());
    // A second pointer to the manager that `m_peerman` holds; the destructor releases it, or the
    // manager would be deleted twice.
    context.peerman = std::unique_ptr<PeerManager>{m_peerman.get()};
    chain = MakeChain();
    wallet_context.chain = chain.get();
    wallet_context.args = &gArgs;
}

WalletFixture::~WalletFixture()
{
    while (!m_wallets.empty()) {
        // `Unload` erases the wallet from this vector while it still uses its argument, so it gets
        // a copy and not a reference to the element.
        std::shared_ptr<CWallet> wallet{m_wallets.back()};
        Unload(wallet);
    }
    // Events still in the queue are delivered while the peer manager is registered and alive.
    Signals().SyncWithValidationInterfaceQueue();
    Signals().UnregisterValidationInterface(m_peerman.get());
    std::ignore = context.peerman.release();
}

std::shared_ptr<CWallet> WalletFixture::CreateWallet(const std::string& name, uint64_t flags,
                                                     std::unique_ptr<WalletDatabase> database)
{
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    if (!database) database = MakeInMemoryDatabase();
    auto wallet{
        CWallet::Create(wallet_context, name, std::move(database), flags, /*deferred_setup=*/false, error, warnings)};
    if (!wallet) throw std::runtime_error{"the wallet could not be created: " + error.untranslated};
    // The fixture keeps its own reference, so a wallet stays loaded when the caller drops the
    // pointer, until `Unload` or the destructor.
    m_wallets.push_back(wallet);
    return wallet;
}

WalletFixture::FundedWallet WalletFixture::CreateFundedWallet(std::unique_ptr<WalletDatabase> database)
{
    auto wallet{CreateWallet("", WALLET_FLAG_DESCRIPTORS, std::move(database))};
    const BlockRef funding{MineTo(NewScript(*wallet))};
    // A coinbase output cannot be spent before this many blocks.
    MineEmpty(COINBASE_MATURITY);
    const CTxOut& paid{funding->vtx.front()->vout.front()};
    return {std::move(wallet), {funding->vtx.front()->GetHash(), 0}, paid.nValue};
}

void WalletFixture::WithoutPeerManager(const std::function<void()>& work)
{
    // The manager still gets what happened before `work`. When `work` returns normally, its own
    // events are drained before the manager is registered again, so it does not see them.
    Signals().SyncWithValidationInterfaceQueue();
    Signals().UnregisterValidationInterface(m_peerman.get());
    try {
        work();
    } catch (...) {
        Signals().RegisterValidationInterface(m_peerman.get());
        throw;
    }
    Signals().SyncWithValidationInterfaceQueue();
    Signals().RegisterValidationInterface(m_peerman.get());
}

void WalletFixture::Unload(std::shared_ptr<CWallet>& wallet)
{
    if (!wallet) return;
    wallet->DisconnectChainNotifications();
    // Must come before the reset, as it finds the entry by comparing with `wallet`. Copies of the
    // pointer held elsewhere still keep the object alive.
    std::erase(m_wallets, wallet);
    wallet.reset();
}

void WalletFixture::BroadcastWithFallbackFee(wallet::CWallet& wallet)
{
    wallet.m_broadcast_transactions = true;
    wallet.m_fallback_fee = CFeeRate{2000};
    wallet.m_allow_fallback_fee = true;
}

CTxDestination WalletFixture::Stranger()
{
    // The private key is dropped at once, so no wallet can spend what is paid here.
    return WitnessV0KeyHash{GenerateRandomKey().GetPubKey()};
}

CScript WalletFixture::NewScript(CWallet& wallet, OutputType type)
{
    const auto dest{wallet.GetNewDestination(type, "")};
    if (!dest) throw std::runtime_error{"no address: " + dest.error().untranslated};
    return GetScriptForDestination(*dest);
}

BlockRef WalletFixture::MineTo(const CScript& script, const std::vector<CTransactionRef>& txs, const CBlockIndex* prev)
{
    CBlock block{BuildBlock(prev ? *prev : Tip(), txs)};
    // Transactions in a block are immutable, so the coinbase is copied, changed and put back. That
    // changes its hash and with it the block's merkle root, which is why sealing comes afterwards.
    CMutableTransaction coinbase{*block.vtx.front()};
    coinbase.vout.front().scriptPubKey = script;
    block.vtx.front() = MakeTransactionRef(std::move(coinbase));
    Seal(block);
    const BlockRef result{std::make_shared<const CBlock>(std::move(block))};
    if (!Submit(result)) throw std::runtime_error{"the block was refused"};
    Sync();
    return result;
}

void WalletFixture::MineEmpty(int count)
{
    MineBlocks(count);
    Sync();
}

CTransactionRef WalletFixture::Spend(CWallet& wallet, const std::vector<COutPoint>& inputs, const CScript& script,
                                     CAmount fee)
{
    CAmount total{0};
    for (const COutPoint& input : inputs) {
        const auto txo{WITH_LOCK(wallet.cs_wallet, return wallet.GetTXO(input))};
        if (!txo) throw std::runtime_error{"not an output of the wallet: " + input.ToString()};
        total += txo->GetTxOut().nValue;
    }
    // The fee is what the single output leaves over: inputs of 30000 and 20000 with a fee of 1000
    // pay 49000 to `script`.
    return Spend(wallet, inputs, {CTxOut{total - fee, script}});
}

CTransactionRef WalletFixture::Spend(CWallet& wallet, const std::vector<COutPoint>& inputs,
                                     const std::vector<CTxOut>& outputs)
{
    CMutableTransaction tx;
    for (const COutPoint& input : inputs)
        tx.vin.emplace_back(input);
    tx.vout = outputs;
    LOCK(wallet.cs_wallet);
    if (!wallet.SignTransaction(tx)) throw std::runtime_error{"the wallet could not sign"};
    // The transaction is only signed here; the caller relays or mines it.
    return MakeTransactionRef(std::move(tx));
}

void WalletFixture::Relay(const CTransactionRef& tx)
{
    std::string error;
    if (!chain->broadcastTransaction(tx, 0, node::BroadcastMethod::MEMPOOL_ONLY, error, /*announce_pooled=*/false)) {
        throw std::runtime_error{"the mempool refused the transaction: " + error};
    }
    Sync();
}

void WalletFixture::Sync()
{
    Signals().SyncWithValidationInterfaceQueue();
}

namespace {

/// The type of a record: the string that its key begins with.
std::string RecordType(const DataStream& key)
{
    // Reading consumes the stream, and callers still pass the whole key on, so a copy is read.
    DataStream copy{key};
    std::string type;
    // A prefix may be too short to hold a whole string, which is no error here.
    try {
        copy >> type;
    } catch (const std::ios_base::failure&) {
    }
    return type;
}

// Passes calls on to the inner batch unless a switch makes them fail. Reads take no change number;
// writes, erasures, begins and commits do.
class FaultyBatch final : public DatabaseBatch
{
public:
    FaultyBatch(std::unique_ptr<DatabaseBatch> inner, std::shared_ptr<FaultyDatabase::Switches> switches,
                std::shared_ptr<FaultyDatabase::OpenTxn> open_txn)
        : m_inner{std::move(inner)}, m_switches{std::move(switches)}, m_open_txn{std::move(open_txn)}
    {}

    ~FaultyBatch() override
    {
        // The batch rolls back what it left open.
        if (m_in_txn) TxnEnded(std::nullopt);
    }

    bool ReadKey(DataStream&& key, DataStream& value) override { return m_inner->ReadKey(std::move(key), value); }
    bool WriteKey(DataStream&& key, DataStream&& value, bool overwrite) override
    {
        // A record refused by its type takes no change number, because the second test is then
        // skipped. Both need the key before it is moved into the inner batch.
        if (Fails(key) || FailsWrite("write " + RecordType(key))) return false;
        {
            // Counts the attempt, before the inner batch has said whether it succeeded.
            LOCK(m_switches->mutex);
            ++m_switches->writes[RecordType(key)];
        }
        return m_inner->WriteKey(std::move(key), std::move(value), overwrite);
    }
    bool EraseKey(DataStream&& key) override
    {
        return !Fails(key) && !FailsWrite("erase " + RecordType(key)) && m_inner->EraseKey(std::move(key));
    }
    bool HasKey(DataStream&& key) override { return m_inner->HasKey(std::move(key)); }
    void Close() override
    {
        m_inner->Close();
        if (m_in_txn) TxnEnded(std::nullopt);
    }
    bool ErasePrefix(std::span<const std::byte> prefix) override
    {
        // The asterisk tells a failed prefix erasure from that of a single record.
        return !Fails(DataStream{prefix}) && !FailsWrite("erase " + RecordType(DataStream{prefix}) + "*") &&
               m_inner->ErasePrefix(prefix);
    }
    // One change, however many records are rewritten.
    bool RewriteAll() override { return !FailsWrite("rewrite *") && m_inner->RewriteAll(); }
    std::unique_ptr<DatabaseCursor> GetNewCursor() override
    {
        ++m_switches->whole_cursors;
        return m_inner->GetNewCursor();
    }
    std::unique_ptr<DatabaseCursor> GetNewPrefixCursor(std::span<const std::byte> prefix) override
    {
        return m_inner->GetNewPrefixCursor(prefix);
    }
    bool TxnBegin() override
    {
        // Refused before the count, so this switch does not shift the numbers of later changes.
        if (m_switches->fail_txn_begin) return false;
        const int change{CountChange()};
        if (FailsChange(change, "begin") || !m_inner->TxnBegin()) {
            // No transaction was opened whose end could settle this point, so it is noted at once.
            NotePoint(change, /*reaches=*/true);
            return false;
        }
        TxnBegun(change);
        if (m_switches->on_txn_begun) m_switches->on_txn_begun();
        return true;
    }
    bool TxnCommit() override
    {
        const int change{CountChange()};
        // A commit that fails leaves nothing of the transaction written.
        if (FailsChange(change, "commit")) {
            m_inner->TxnAbort();
            NotePoint(change, /*reaches=*/true);
            if (m_in_txn) TxnEnded(std::nullopt);
            return false;
        }
        // Noted before the inner commit, which lets another thread's transaction begin.
        if (m_in_txn) TxnEnded(change);
        if (!m_inner->TxnCommit()) return false;
        // Counts only commits that the inner batch carried out, inner parts of a transaction
        // included.
        ++m_switches->commits;
        return true;
    }
    bool TxnAbort() override
    {
        if (m_in_txn) TxnEnded(std::nullopt);
        return m_inner->TxnAbort();
    }
    bool HasActiveTxn() override { return m_inner->HasActiveTxn(); }
    int TxnDepth() override { return m_inner->TxnDepth(); }
    bool WritesWithinTxn() override { return m_inner->WritesWithinTxn(); }

private:
    // Gives the number before the increment, so with a counter at 0 the first change is 0.
    int CountChange() const { return m_switches->changes++; }

    bool FailsChange(int change, const std::string& what) const
    {
        // Only the change with exactly this number fails; those after it go through again.
        if (change != m_switches->fail_change) return false;
        m_switches->failed_change = true;
        LOCK(m_switches->mutex);
        m_switches->failed_what = what;
        m_switches->failed_file = false;
        return true;
    }

    /// Counts a write or erasure, which reaches the file, and with it the transaction that this thread holds.
    bool FailsWrite(const std::string& what) const
    {
        const int change{CountChange()};
        NotePoint(change, /*reaches=*/true);
        if (m_switches->noting_points) {
            LOCK(m_open_txn->mutex);
            // A write from another thread is not part of the open transaction and must not mark it
            // as having written.
            if (m_open_txn->depth > 0 && m_open_txn->thread == std::this_thread::get_id()) m_open_txn->wrote = true;
        }
        return FailsChange(change, what);
    }

    void NotePoint(int change, bool reaches) const
    {
        if (!m_switches->noting_points) return;
        LOCK(m_switches->mutex);
        m_switches->points[change] = reaches;
    }

    /// A transaction begun on this batch: the database's own, or a part of the one that this thread holds.
    void TxnBegun(int change)
    {
        m_in_txn = true;
        LOCK(m_open_txn->mutex);
        // A transaction whose batch went without a word is over once another thread could begin one.
        if (m_open_txn->depth > 0 && m_open_txn->thread != std::this_thread::get_id()) EndOpenTxn(/*reached=*/true);
        // Only the outermost begin sets the owner; parts begun inside it just add to the depth.
        if (m_open_txn->depth++ == 0) m_open_txn->thread = std::this_thread::get_id();
        m_open_txn->changes.push_back(change);
    }

    /// The transaction of this batch ended: committed at that change, or else rolled back. Once the database's own
    /// transaction ends, each of its changes reaches the file when one of them wrote; an abort is taken to reach it.
    void TxnEnded(std::optional<int> commit)
    {
        m_in_txn = false;
        LOCK(m_open_txn->mutex);
        // Another thread's begin may have closed the record already, which leaves nothing to
        // settle.
        if (m_open_txn->depth == 0) return;
        if (commit) m_open_txn->changes.push_back(*commit);
        // Take begin 0, inner begin 1, write 2, inner commit 3 and commit 4: the depth goes 1, 2,
        // 1, 0, and then 0, 1, 3 and 4 are noted as reaching the file. Without the write, they are
        // noted as not reaching it.
        if (--m_open_txn->depth == 0) EndOpenTxn(/*reached=*/!commit || m_open_txn->wrote);
    }

    // `NotePoint` locks the switches' mutex while the transaction's is held. Code that holds the
    // switches' mutex must therefore not take this one, or two threads could deadlock.
    void EndOpenTxn(bool reached) EXCLUSIVE_LOCKS_REQUIRED(m_open_txn->mutex)
    {
        for (const int change : m_open_txn->changes)
            NotePoint(change, reached);
        m_open_txn->changes.clear();
        m_open_txn->depth = 0;
        m_open_txn->wrote = false;
        // The default id belongs to no running thread.
        m_open_txn->thread = {};
    }

    bool Fails(const DataStream& key) const
    {
        if (m_switches->fail_writes) return true;
        LOCK(m_switches->mutex);
        return !m_switches->failing_records.empty() && m_switches->failing_records.contains(RecordType(key));
    }

    const std::unique_ptr<DatabaseBatch> m_inner;
    const std::shared_ptr<FaultyDatabase::Switches> m_switches;
    // Shared by the batches of one database, since parts of a transaction may be begun on
    // different batches.
    const std::shared_ptr<FaultyDatabase::OpenTxn> m_open_txn;
    /// Whether a transaction, or a part of one, that this batch began is open.
    bool m_in_txn{false};
};

} // namespace

FaultyDatabase::FaultyDatabase(std::unique_ptr<WalletDatabase> inner, std::shared_ptr<Switches> shared_switches)
    : switches{std::move(shared_switches)}, m_inner{std::move(inner)}
{}

FaultyDatabase::~FaultyDatabase()
{
    // The inner database is closed here, not by member destruction, so that the journal can be
    // looked at before and after.
    KeepJournalIfFailing([&] { m_inner.reset(); });
}

// Acts as if the journal's deletion on closing had failed: its contents are read first and written
// back if closing removed the file. `close` runs once on either path.
void FaultyDatabase::KeepJournalIfFailing(const std::function<void()>& close)
{
    std::error_code ignored;
    const bool counted{switches->count_closes && m_inner && m_inner->Format() == "sqlite"};
    const fs::path journal{counted ? PathFromUtf8(m_inner->Filename() + "-journal") : fs::path{}};
    // The switches are asked last, so a deletion is put to them only when there is a journal to
    // delete.
    if (!counted || !fs::exists(journal, ignored) ||
        !switches->FailsFileChange("delete " + PathToUtf8String(journal.filename()))) {
        return close();
    }
    const auto [read, kept]{ReadBinaryFileContents(journal)};
    close();
    // A journal that survived the closing is left as it is.
    if (read && !fs::exists(journal, ignored)) Assert(WriteBinaryFileContents(journal, kept));
}

std::vector<fs::path> FaultyDatabase::Files() const
{
    std::vector<fs::path> files{m_inner->Files()};
    LOCK(switches->mutex);
    // Extra files are looked up by the database's file name, and at most one is added.
    if (const auto extra{switches->extra_files.find(Filename())}; extra != switches->extra_files.end()) {
        files.push_back(extra->second);
    }
    return files;
}

std::unique_ptr<DatabaseBatch> FaultyDatabase::MakeBatch()
{
    return std::make_unique<FaultyBatch>(m_inner->MakeBatch(), switches, m_open_txn);
}
