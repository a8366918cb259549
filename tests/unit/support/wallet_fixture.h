#pragma once

#include "interfaces/chain.h"
#include "keys/destination.h"
#include "keys/output_type.h"
#include "net/addrman/addrman.h"
#include "net/connman/connman.h"
#include "net/net_group.h"
#include "peer/peer_manager.h"
#include "unit/support/node_fixture.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/keys/flags.h"
#include "wallet/wallet.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

/// A regtest node in a temporary directory with wallets on its chain. Its peer manager has no peers, so what the
/// wallets broadcast goes into the mempool and no further. Blocks are built here and paid to wallet scripts.
class WalletFixture : public NodeFixture
{
public:
    explicit WalletFixture(ChainOptions options = {});
    ~WalletFixture();

    /// A new wallet with its default descriptors, in memory or in `database`, attached to the chain.
    std::shared_ptr<wallet::CWallet> CreateWallet(const std::string& name = "",
                                                  uint64_t flags = wallet::WALLET_FLAG_DESCRIPTORS,
                                                  std::unique_ptr<wallet::WalletDatabase> database = nullptr);
    /// A wallet that owns one mature coinbase output.
    struct FundedWallet {
        std::shared_ptr<wallet::CWallet> wallet;
        COutPoint coin;
        CAmount value;
    };
    /// A new wallet, as `CreateWallet` makes one, that is paid a coinbase and waits until it matures.
    FundedWallet CreateFundedWallet(std::unique_ptr<wallet::WalletDatabase> database = nullptr);
    /// Ends a wallet's notifications and lets it go; the fixture does this for every wallet it made.
    void Unload(std::shared_ptr<wallet::CWallet>& wallet);

    /// Lets `wallet` hand its transactions to the mempool itself, as a node's wallet does, and pay 2,000 per kvB where
    /// the node has no estimate of the fee.
    static void BroadcastWithFallbackFee(wallet::CWallet& wallet);
    /// A destination whose key nobody here holds.
    static CTxDestination Stranger();
    /// A fresh receiving script of the wallet.
    CScript NewScript(wallet::CWallet& wallet, OutputType type = OutputType::BECH32);
    /// Builds a block on `prev`, or on the tip, whose coinbase pays `script`, submits it and waits until the wallets
    /// have seen it.
    BlockRef MineTo(const CScript& script, const std::vector<CTransactionRef>& txs = {},
                    const CBlockIndex* prev = nullptr);
    /// Mines `count` blocks that pay nobody in particular, and waits for the wallets.
    void MineEmpty(int count);
    /// A transaction of the wallet's own coins at `inputs`, paying all but `fee` to `script`, signed by the wallet.
    CTransactionRef Spend(wallet::CWallet& wallet, const std::vector<COutPoint>& inputs, const CScript& script,
                          CAmount fee);
    /// The same with the outputs given.
    CTransactionRef Spend(wallet::CWallet& wallet, const std::vector<COutPoint>& inputs,
                          const std::vector<CTxOut>& outputs);
    /// Hands a transaction to the mempool as a peer would, and waits until the wallets have heard of it.
    void Relay(const CTransactionRef& tx);
    /// Waits until every queued event has reached the wallets.
    void Sync();
    /// Runs `work` while the peer manager hears nothing of the chain, so that connecting blocks skips what it would do
    /// for peers, of which there are none. Made for building long chains.
    void WithoutPeerManager(const std::function<void()>& work);

    std::unique_ptr<interfaces::Chain> chain;
    wallet::WalletContext wallet_context;

private:
    const NetGroupManager m_groups{};
    AddrMan m_addrman{m_groups, /*deterministic=*/true, /*check_ratio=*/0};
    CConnman m_connman{0, 0, m_addrman, m_groups, GetParams()};
    std::unique_ptr<PeerManager> m_peerman;
    std::vector<std::shared_ptr<wallet::CWallet>> m_wallets;
};

/// A wallet database that passes everything on to another one, but can be told to refuse writes, and counts the
/// writes of each record type. Its batches share the switches, so a test may flip them while the wallet runs.
class FaultyDatabase final : public wallet::WalletDatabase
{
public:
    struct Switches {
        std::atomic<bool> fail_writes{false};
        /// The writes that `fail_writes` or `FailRecords` refuse are told as refused for want of room on the disk.
        std::atomic<bool> no_room{false};
        /// Cursors asked for over every record, which loading a wallet never needs.
        std::atomic<int> whole_cursors{0};
        std::atomic<bool> fail_txn_begin{false};
        std::atomic<bool> fail_rewrite{false};
        std::atomic<bool> fail_backup{false};
        /// Counts every change (write, erasure, transaction begin and commit) made through any database that shares
        /// these switches; the change whose count equals `fail_change` fails, once, and sets `failed_change`.
        std::atomic<int> changes{0};
        std::atomic<int> fail_change{-1};
        std::atomic<bool> failed_change{false};
        /// Transactions committed through any database that shares these switches.
        std::atomic<int> commits{0};
        std::atomic<bool> noting_points{false};
        /// Counts as a change, as `FailsFileChange` does, the removal of the journal that the close of a database
        /// makes; the removal made to fail leaves the journal as it stood, as a failing disk does.
        std::atomic<bool> count_closes{false};
        /// Runs on the thread of each transaction that has begun, the write gate held; set while no batch is open.
        std::function<void()> on_txn_begun;
        Mutex mutex;
        std::map<std::string, int> writes GUARDED_BY(mutex);
        /// What the change that `fail_change` failed was: a write or erasure of a record type, a begin or a commit,
        /// or the kind and file name of a change outside a database.
        std::string failed_what GUARDED_BY(mutex);
        /// Whether that change was one outside a database.
        bool failed_file GUARDED_BY(mutex){false};
        /// The counts of the changes noted since `NotePoints`, each with whether it reaches a file: a write or
        /// erasure does, and so do the begin and commit of a transaction (or of a batch's part within one) that
        /// holds one; those of a transaction that holds none leave the file as it was, and are no point at which a
        /// fault could tell.
        std::map<int, bool> points GUARDED_BY(mutex);
        /// Record types whose writes and erasures fail even while `fail_writes` is not set.
        std::set<std::string> failing_records GUARDED_BY(mutex);
        /// A further file that the database of that main file claims as its own, which may be one that cannot be
        /// removed.
        std::map<std::string, fs::path> extra_files GUARDED_BY(mutex);

        void FailRecords(std::set<std::string> types)
        {
            LOCK(mutex);
            failing_records = std::move(types);
        }

        bool FailsRecords()
        {
            LOCK(mutex);
            return !failing_records.empty();
        }

        int Writes(const std::string& type)
        {
            LOCK(mutex);
            return writes[type];
        }

        void NotePoints()
        {
            LOCK(mutex);
            points.clear();
            noting_points = true;
        }

        /// Counts a change that the wallet makes to its files outside a database, a copy, rename or removal, which
        /// reaches the file as a write does; true when it is the one to fail.
        bool FailsFileChange(const std::string& what)
        {
            const int change{changes++};
            if (noting_points) {
                LOCK(mutex);
                points[change] = true;
            }
            if (change != fail_change) return false;
            failed_change = true;
            LOCK(mutex);
            failed_what = what;
            failed_file = true;
            return true;
        }

        /// The counts of the changes noted since `NotePoints` that reach a file, in order; the noting stops.
        std::vector<int> Points()
        {
            LOCK(mutex);
            noting_points = false;
            std::vector<int> reaching;
            for (const auto& [change, reaches] : points) {
                if (reaches) reaching.push_back(change);
            }
            return reaching;
        }
    };

    /// The transaction open on a database, with the parts that its thread's other batches join to it, as far as the
    /// counted changes go: those made in it, and whether any of them wrote.
    struct OpenTxn {
        Mutex mutex;
        std::thread::id thread GUARDED_BY(mutex);
        int depth GUARDED_BY(mutex){0};
        bool wrote GUARDED_BY(mutex){false};
        std::vector<int> changes GUARDED_BY(mutex);
    };

    explicit FaultyDatabase(std::unique_ptr<wallet::WalletDatabase> inner,
                            std::shared_ptr<Switches> shared_switches = std::make_shared<Switches>());
    ~FaultyDatabase() override;

    void Open() override { m_inner->Open(); }
    bool Rewrite() override { return !switches->fail_rewrite && m_inner->Rewrite(); }
    bool ClearJournalOnCommit(bool clear) override { return m_inner->ClearJournalOnCommit(clear); }
    util::Result<void> Backup(const std::string& destination) const override
    {
        if (switches->fail_backup) return util::Error{Untranslated("the copy was made to fail")};
        return m_inner->Backup(destination);
    }
    void Close() override
    {
        KeepJournalIfFailing([&] { m_inner->Close(); });
    }
    void RefuseWrites() override { m_inner->RefuseWrites(); }
    uint64_t ChangesWritten() const override { return m_inner->ChangesWritten(); }
    std::optional<std::string> WritesStoppedAtCommit() const override { return m_inner->WritesStoppedAtCommit(); }
    void OnWritesStoppedAtCommit(std::function<void(const std::string&)> handler) override
    {
        m_inner->OnWritesStoppedAtCommit(std::move(handler));
    }
    void OnWritesStoppedAtCommitLeadTo(std::function<std::optional<std::string>()> consequence) override
    {
        m_inner->OnWritesStoppedAtCommitLeadTo(std::move(consequence));
    }
    bool FailedForLackOfRoom() const override
    {
        return (switches->no_room && (switches->fail_writes || switches->FailsRecords())) ||
               m_inner->FailedForLackOfRoom();
    }
    std::string Filename() const override { return m_inner->Filename(); }
    std::vector<fs::path> Files() const override;
    std::string Format() const override { return m_inner->Format(); }
    bool TakesWrites() const override { return m_inner->TakesWrites(); }
    std::unique_ptr<wallet::DatabaseBatch> MakeBatch() override;

    const std::shared_ptr<Switches> switches;

private:
    /// Runs `close`, which closes the inner database and so removes its journal, counted as `count_closes` asks.
    void KeepJournalIfFailing(const std::function<void()>& close);

    std::unique_ptr<wallet::WalletDatabase> m_inner;
    const std::shared_ptr<OpenTxn> m_open_txn{std::make_shared<OpenTxn>()};
};
