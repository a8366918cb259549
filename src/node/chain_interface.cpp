/*
 * Answers a client's questions about the chain, the mempool, fees and settings out of the node's
 * context, and hands its requests on to the node. Block queries look up an index entry under
 * `cs_main`; those that take a `FoundBlock` end in `FillBlock`, which may let go of that lock
 * while it reads from disk. The mempool and the fee estimator may be absent, and their methods
 * then give a neutral answer. Attached clients are remembered by address with a weak reference to
 * their listener, so that a wait can be for one client's events alone.
 */
#include "common/args.h"
#include "consensus/block_index.h"
#include "fees/estimator_manager.h"
#include "index/block_filter_index.h"
#include "interfaces/chain.h"
#include "interfaces/ui_signals.h"
#include "mempool/mempool.h"
#include "mempool/replacement.h"
#include "mining/mini_miner.h"
#include "node/abort.h"
#include "node/client_handlers.h"
#include "node/context.h"
#include "node/transaction.h"
#include "rpc/method.h"
#include "rpc/methods/mining/auxpow_miner.h"
#include "storage/prune_height.h"
#include "util/sync.h"
#include "util/time.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

using interfaces::FoundBlock;
using interfaces::SettingsAction;

namespace node {
namespace {

// The pause between two looks at the mempool's state, so a finished restore is noticed about 10 ms
// late at worst, scheduling aside.
constexpr std::chrono::milliseconds MEMPOOL_RESTORE_POLL{10};

/// The locator of `entry`, naming among its entries the last block that `entry` shares with the chain whose coins
/// were last written, `flushed`. A node that is killed starts again from that chain with no block index entry that it
/// wrote after it: a client that stored this locator then still finds where its chain and the node's part, instead of
/// a block far below that, which a pruned node may no longer have.
CBlockLocator LocatorThroughFlushed(const CBlockIndex& entry, const CBlockIndex* flushed, const BlockManager& blockman)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // The search below relies on these hashes running from `entry` down to lower heights.
    std::vector<uint256> hashes{LocatorEntries(&entry)};
    const CBlockIndex* const shared{flushed ? LastCommonAncestor(&entry, flushed) : nullptr};
    if (shared) {
        // Finds the place for the shared block. With entries at heights 100, 99, 98, 96 and 92 and
        // the shared block at 95, the search stops at 92, and 95 goes in before it, which keeps
        // the heights descending. If the shared block is at 96, the search stops on that very
        // block and nothing is inserted. The hashes were taken from index entries, so each lookup
        // has to succeed.
        const auto at_or_below{std::ranges::find_if(hashes, [&](const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
            return Assert(blockman.LookupBlockIndex(hash))->nHeight <= shared->nHeight;
        })};
        // The end is tested first, since it must not be dereferenced; inserting there appends the
        // hash as the lowest entry.
        if (at_or_below == hashes.end() || *at_or_below != shared->GetBlockHash()) {
            hashes.insert(at_or_below, shared->GetBlockHash());
        }
    }
    return CBlockLocator{std::move(hashes)};
}

/// Answers `request` from `entry`, and returns whether there is one. Reading the block releases `lock` meanwhile.
bool FillBlock(const CBlockIndex* entry, const FoundBlock& request, UniqueLock<RecursiveMutex>& lock,
               const Chainstate& chainstate, const BlockManager& blockman) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const CChain& chain{chainstate.m_chain};
    // Without an entry nothing is written, not even `m_found`, so the request keeps what it held
    // before.
    if (!entry) return false;
    if (request.m_hash) *request.m_hash = entry->GetBlockHash();
    if (request.m_height) *request.m_height = entry->nHeight;
    if (request.m_time) *request.m_time = entry->GetBlockTime();
    if (request.m_max_time) *request.m_max_time = entry->GetBlockTimeMax();
    if (request.m_median_time_past) *request.m_median_time_past = entry->GetMedianTimePast();
    if (request.m_in_active_chain) *request.m_in_active_chain = chain.Contains(entry);
    if (request.m_invalid) *request.m_invalid = (entry->nStatus & BLOCK_FAILED_VALID) != 0;
    if (request.m_locator)
        *request.m_locator = LocatorThroughFlushed(*entry, chainstate.m_last_flushed_block, blockman);
    // The result is dropped on purpose of the contract: a block with no successor on this chain is
    // still found itself, and the nested request's own `m_found` tells whether there was a next
    // one.
    if (request.m_next_block) FillBlock(chain.Next(entry), *request.m_next_block, lock, chainstate, blockman);
    if (request.m_block_data) {
        // The chain may change while the lock is released, so what depends on it has been filled
        // in above. Moving one of those fields below this block could mix answers from two states
        // of the chain.
        REVERSE_LOCK(lock, cs_main);
        // A failed read leaves a null block and still counts as found, so a caller that asked for
        // the data has to test the block as well as the result.
        if (!blockman.ReadBlock(*request.m_block_data, *entry)) request.m_block_data->SetNull();
    }
    request.m_found = true;
    return true;
}

// Tests the flag recorded in the index entry and does not touch the disk.
bool HasData(const CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return (entry.nStatus & BLOCK_HAVE_DATA) != 0;
}

// Keeps the context instead of its parts, so that each call sees the mempool or the estimator that
// the node has at that moment.
class ChainImpl final : public interfaces::Chain
{
public:
    explicit ChainImpl(NodeContext& node) : m_node{node} {}

    /// The request as a command of the node sees it: a wallet's request carries the wallet's context instead.
    JSONRPCRequest NodeRequest(const JSONRPCRequest& request)
    {
        JSONRPCRequest copy{request};
        // The value has to be exactly a `NodeContext*`, the type that `FindNodeContext` casts to.
        // `std::any` matches types strictly, so even a pointer to const would come back as null.
        copy.context = &m_node;
        return copy;
    }

    std::optional<int> getHeight() override { return HeightOf(chainman().ActiveTip()); }

    uint256 getBlockHash(int height) override
    {
        LOCK(cs_main);
        const CBlockIndex* const entry{chainman().ActiveChain()[height]};
        // The null hash stands for a height at which the active chain has no block.
        return entry ? entry->GetBlockHash() : uint256{};
    }

    bool haveBlockOnDisk(int height) override
    {
        LOCK(cs_main);
        const CBlockIndex* const entry{chainman().ActiveChain()[height]};
        // An entry can exist for a block whose data is not stored, so being on the active chain is
        // not enough: the data flag and a transaction count above zero are needed too.
        return entry && HasData(*entry) && entry->nTx > 0;
    }

    std::optional<int> findLocatorFork(const CBlockLocator& locator) override
    {
        LOCK(cs_main);
        return HeightOf(chainman().CurrentChainstate().FindForkInGlobalIndex(locator));
    }

    bool hasBlockFilterIndex(BlockFilterType type) override { return GetBlockFilterIndex(type) != nullptr; }

    // An empty result means that the question could not be answered, because there is no such
    // index, the block is unknown or its filter is not stored; it must not be read as "no match".
    // The filter is probabilistic: true means that the block may hold one of the elements, while
    // false rules them out.
    std::optional<bool> blockFilterMatchesAny(BlockFilterType type, const uint256& block_hash,
                                              const GCSFilter::ElementSet& elements) override
    {
        const BlockFilterIndex* const index{GetBlockFilterIndex(type)};
        if (!index) return std::nullopt;
        // `cs_main` is held for the lookup alone, so reading the filter and matching it do not
        // hold up validation.
        const CBlockIndex* const entry{WITH_LOCK(cs_main, return Lookup(block_hash))};
        BlockFilter filter;
        if (!entry || !index->LookupFilter(*entry, filter)) return std::nullopt;
        return filter.GetFilter().MatchAny(elements);
    }

    bool findBlock(const uint256& hash, const FoundBlock& block) override
    {
        // `Fill` needs the lock as an object that it can release and take again, hence `WAIT_LOCK`
        // here and in the queries below where others use `LOCK`.
        WAIT_LOCK(cs_main, lock);
        return Fill(Lookup(hash), block, lock);
    }

    bool findFirstBlockWithTimeAndHeight(int64_t min_time, int min_height, const FoundBlock& block) override
    {
        WAIT_LOCK(cs_main, lock);
        return Fill(chainman().ActiveChain().FindEarliestAtLeast(min_time, min_height), block, lock);
    }

    bool findAncestorByHeight(const uint256& block_hash, int ancestor_height, const FoundBlock& ancestor) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* const block{Lookup(block_hash)};
        return block && Fill(block->GetAncestor(ancestor_height), ancestor, lock);
    }

    bool findAncestorByHash(const uint256& block_hash, const uint256& ancestor_hash,
                            const FoundBlock& ancestor) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* const block{Lookup(block_hash)};
        const CBlockIndex* const candidate{Lookup(ancestor_hash)};
        // The candidate is an ancestor only if the block's own ancestor at that height is the same
        // entry. For a block at height 100 and a candidate at 90 on another branch, the block's
        // ancestor at 90 is a different entry, and the answer is false. The active chain plays no
        // part, and a block counts as its own ancestor.
        if (!block || !candidate || block->GetAncestor(candidate->nHeight) != candidate) return false;
        return Fill(candidate, ancestor, lock);
    }

    bool findCommonAncestor(const uint256& block_hash1, const uint256& block_hash2, const FoundBlock& ancestor,
                            const FoundBlock& block1, const FoundBlock& block2) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* const first{Lookup(block_hash1)};
        const CBlockIndex* const second{Lookup(block_hash2)};
        // The three requests are filled one by one before their results are combined. If the
        // second hash is unknown, `block1` is still filled although the method returns false;
        // joining the calls with `&&` would skip the later ones after the first failure.
        const bool found_ancestor{first && second && Fill(LastCommonAncestor(first, second), ancestor, lock)};
        const bool found_first{Fill(first, block1, lock)};
        const bool found_second{Fill(second, block2, lock)};
        return found_ancestor && found_first && found_second;
    }

    void findCoins(std::map<COutPoint, Coin>& coins) override { FindCoins(m_node, coins); }

    double guessVerificationProgress(const uint256& block_hash) override
    {
        LOCK(cs_main);
        return chainman().GuessVerificationProgress(Lookup(block_hash));
    }

    // Walks from the block down towards `min_height` and fails at the first block without data.
    // For a block at height 100 with a minimum of 50 and a maximum of 80, the walk starts at the
    // ancestor at 80 and succeeds once 50 has been checked; if the data of block 60 is gone, it
    // ends there with false. An unknown hash gives false too.
    bool hasBlocks(const uint256& block_hash, int min_height, std::optional<int> max_height) override
    {
        LOCK(cs_main);
        const CBlockIndex* entry{Lookup(block_hash)};
        if (entry && max_height && entry->nHeight >= *max_height) entry = entry->GetAncestor(*max_height);
        for (; entry && HasData(*entry); entry = entry->pprev) {
            // This test comes after the data check of the same block, so the lowest block counts.
            // A block already at or below `min_height` is the only one checked, and the first
            // block of the chain ends the walk even for a negative minimum.
            if (entry->nHeight <= min_height || !entry->pprev) return true;
        }
        return false;
    }

    RBFTransactionState isRBFOptIn(const CTransaction& tx) override
    {
        // Without a mempool the answer has to come from the transaction alone.
        if (!m_node.mempool) return IsRBFOptInWithoutMempool(tx);
        const CTxMemPool& pool{*m_node.mempool};
        // One hold of the lock covers the whole check, so the pool cannot change in the middle of
        // it.
        LOCK(pool.cs);
        return IsRBFOptIn(tx, pool);
    }

    bool isInMempool(const Txid& txid) override { return m_node.mempool && m_node.mempool->exists(txid); }

    bool hasDescendantsInMempool(const Txid& txid) override
    {
        return m_node.mempool && m_node.mempool->HasDescendants(txid);
    }

    bool broadcastTransaction(const CTransactionRef& tx, CAmount max_fee, BroadcastMethod method, std::string& error,
                              bool announce_pooled) override
    {
        // Only a transaction that the mempool holds is marked here; a new one is marked as the mempool takes it.
        if (announce_pooled && method == BroadcastMethod::MEMPOOL_AND_RELAY && m_node.mempool)
            m_node.mempool->AddUnbroadcastTx(tx->GetHash());
        // The particular failure code is reduced to false here, which leaves `error` as the
        // caller's means of telling failures apart. The call does not wait for listeners, so they
        // may hear of the transaction after it has returned.
        return BroadcastTransaction(m_node, tx, error, max_fee, method, /*wait_for_listeners=*/false) ==
               TransactionError::OK;
    }

    void getTransactionAncestry(const Txid& txid, size_t& ancestors, size_t& cluster_count, size_t* ancestor_vsize,
                                CAmount* ancestor_fees) override
    {
        // Both counts are cleared first, so they read 0 when there is no mempool. The two optional
        // outputs are not written in that case and keep the caller's values.
        ancestors = cluster_count = 0;
        if (m_node.mempool)
            m_node.mempool->GetTransactionAncestry(txid, ancestors, cluster_count, ancestor_vsize, ancestor_fees);
    }

    std::map<COutPoint, CAmount> calculateIndividualBumpFees(const std::vector<COutPoint>& outpoints,
                                                             const CFeeRate& target) override
    {
        std::map<COutPoint, CAmount> fees;
        // With no mempool there is no unconfirmed ancestry to pay for, so each outpoint is given a
        // fee of 0. That differs from leaving it out, and an outpoint listed twice still makes one
        // entry.
        if (!m_node.mempool) {
            for (const COutPoint& outpoint : outpoints) {
                fees.emplace(outpoint, 0);
            }
            return fees;
        }
        CTxMemPool& mempool{*m_node.mempool};
        LOCK(mempool.cs);
        fees = MiniMiner{mempool, outpoints}.CalculateBumpFees(target);
        // An empty map for a list that is not empty is the sign that the calculation was given up,
        // while an empty list rightly gives an empty map.
        if (!fees.empty() || outpoints.empty()) return fees;
        // Their clusters together are too large to copy at once. An outpoint's bump fee depends on its own cluster
        // alone, so they are worked out a cluster at a time, all under one hold of the lock.
        std::map<Txid, std::vector<COutPoint>> by_cluster;
        for (const COutPoint& outpoint : outpoints) {
            // Outpoints are grouped by the first entry of their cluster, which the members of a
            // cluster have in common. If A and B form a cluster whose first entry is A, then A:0
            // and B:1 are both filed under A. A transaction that is not in the mempool has an
            // empty cluster and is filed under its own id; testing for that also keeps `front()`
            // from being called on an empty vector.
            const std::vector<CTxMemPool::txiter> cluster{mempool.GetClusterEntries(outpoint.hash)};
            by_cluster[cluster.empty() ? outpoint.hash : cluster.front()->GetTxid()].push_back(outpoint);
        }
        for (const auto& [first, members] : by_cluster) {
            // The groups share no outpoint, so `merge` finds no duplicates. A group that yields
            // nothing adds no entries, and its outpoints are then absent from the result instead
            // of present with a fee of 0.
            fees.merge(MiniMiner{mempool, members}.CalculateBumpFees(target));
        }
        return fees;
    }

    std::optional<CAmount> calculateCombinedBumpFee(const std::vector<COutPoint>& outpoints,
                                                    const CFeeRate& target) override
    {
        // A plain 0 says that nothing needs bumping, which is not the same as an empty result.
        if (!m_node.mempool) return 0;
        // The outpoints are valued together, so ancestors that they share are paid for once. If
        // two outputs spend from one parent that lacks 300 satoshis, the individual fees can add
        // up to 600 where the combined fee is 300.
        return MiniMiner{*m_node.mempool, outpoints}.CalculateTotalBumpFees(target);
    }

    void getPackageLimits(uint32_t& ancestor_limit, uint32_t& descendant_limit) override
    {
        const kernel::MemPoolOptions options{PoolOptions()};
        ancestor_limit = static_cast<uint32_t>(options.ancestor_count_limit);
        descendant_limit = static_cast<uint32_t>(options.descendant_count_limit);
    }

    util::Result<void> checkChainLimits(const CTransactionRef& tx) override
    {
        // A node without a mempool sets no limits, so the transaction passes.
        if (!m_node.mempool || m_node.mempool->CheckPolicyLimits(tx)) return {};
        return util::Error{Untranslated("too many unconfirmed transactions in cluster")};
    }

    FeeRateEstimate estimateSmartFee(int target, bool conservative) override
    {
        if (!m_node.fee_estimator_man) return FeeRateEstimation{};
        return m_node.fee_estimator_man->GetFeeRateEstimate(target, conservative);
    }

    uint32_t estimateMaxBlocks() override
    {
        // 0 is below any usable target and tells the client that there is no estimator to ask.
        return m_node.fee_estimator_man ? m_node.fee_estimator_man->MaxConfirmTarget() : 0;
    }

    CFeeRate mempoolMinFee() override { return m_node.mempool ? m_node.mempool->GetMinFee() : CFeeRate{}; }
    CFeeRate relayMinFee() override { return PoolOptions().min_relay_fee_rate; }
    CFeeRate relayIncrementalFee() override { return PoolOptions().incremental_fee_rate; }
    CFeeRate relayDustFee() override { return PoolOptions().dust_fee_rate; }

    bool havePruned() override { return WITH_LOCK(cs_main, return chainman().m_blockman.m_have_pruned); }

    // Both heights are included in the range, and one pruned block in it is enough for true.
    bool havePrunedBlocks(int min_height, int max_height) override
    {
        LOCK(cs_main);
        const CChain& active{chainman().ActiveChain()};
        // The upper end is cut to the tip: a maximum of 1000 on a chain of height 800 starts at
        // 800. On an empty chain the height is -1, the entry is null and the answer is false.
        const CBlockIndex* entry{active[std::min(max_height, active.Height())]};
        for (; entry && entry->nHeight >= min_height; entry = entry->pprev) {
            if (chainman().m_blockman.IsBlockPruned(*entry)) return true;
        }
        return false;
    }

    std::optional<int> getPruneHeight() override
    {
        LOCK(cs_main);
        return GetPruneHeight(chainman().m_blockman, chainman().ActiveChain());
    }

    bool isReadyToBroadcast() override { return !chainman().m_blockman.IsLoadingBlocks() && !isInitialBlockDownload(); }
    // Stricter than `isReadyToBroadcast`: headers that run ahead of the tip make this false while
    // that one may be true.
    bool isCaughtUp() override { return isReadyToBroadcast() && !chainman().HeadersAheadOfTip(); }
    bool isInitialBlockDownload() override { return chainman().IsInitialBlockDownload(); }
    bool shutdownRequested() override { return Assert(m_node.shutdown_signal)->IsSet(); }
    // Holds the calling thread until the restore has been tried, which does not mean that it
    // succeeded. A shutdown request ends the wait as well, since otherwise a restore that is never
    // reached would keep the thread here. Where the restore has to wait for long work, the method
    // returns at once and the caller goes on without it.
    void waitForMempoolRestore() override
    {
        const ArgsManager& args{*Assert(m_node.args)};
        const node::BlockManager& blockman{chainman().m_blockman};
        // A reindex is read from the block index too: one that an earlier start left unfinished, one chosen at the
        // start's question, and the reading again of files that a kill left unrecorded are named by no option.
        if (!m_node.mempool || !blockman.m_blockfiles_indexed || args.GetBoolArg("-reindex", false) ||
            args.GetBoolArg("-reindex-chainstate", false) || !args.GetArgs("-loadblock").empty()) {
            return;
        }
        // The import connects the blocks that an earlier run stored beyond its tip before the restore: those of an
        // interrupted rebuild of the coins, or of a download that a kill cut short, as many as the whole chain. Once
        // the import has ended, a block that a peer brings meanwhile is short work.
        if (blockman.m_importing && chainman().HasStoredBlocksBeyondTheTips()) return;
        // The restore follows a short check of the block files, and takes as long as the file is large.
        while (!m_node.mempool->GetLoadTried() && !shutdownRequested()) {
            SleepUninterruptible(MEMPOOL_RESTORE_POLL);
        }
    }

    void initMessage(const std::string& message) override { g_ui_signals.InitMessage(message); }
    void initWarning(const bilingual_str& message) override { InitWarning(message); }
    void initWarningLines(const std::vector<bilingual_str>& lines) override { InitWarningLines(lines); }
    void initError(const bilingual_str& message) override { InitError(message); }
    void fatalError(const bilingual_str& message) override
    {
        node::AbortNode(m_node.shutdown_request, m_node.exit_status, message, m_node.warnings.get());
    }

    void showProgress(const std::string& title, int percent, bool resume_possible) override
    {
        g_ui_signals.ShowProgress(title, percent, resume_possible);
    }

    std::unique_ptr<interfaces::Handler> handleNotifications(std::shared_ptr<Notifications> client) override
    {
        // Taken before `client` is moved away below, after which `get()` would return null.
        const Notifications* const key{client.get()};
        std::weak_ptr<CValidationInterface> proxy;
        std::unique_ptr<interfaces::Handler> handler{
            MakeNotificationsHandler(validation_signals(), std::move(client), proxy)};
        LOCK(m_proxies_mutex);
        // Entries whose listener has gone are dropped whenever a client is attached, so the map
        // does not grow with clients that came and went.
        std::erase_if(m_proxies, [](const auto& entry) { return entry.second.expired(); });
        // Assignment replaces an entry already there, so a client attached again under the same
        // address is waited for through its latest listener.
        m_proxies[key] = std::move(proxy);
        return handler;
    }

    void waitForNotificationsIfTipChanged(const uint256& old_tip, const Notifications& client) override
    {
        // If the tip is still the one that the client names, there is no newer tip to wait for. A
        // null hash names no tip, so it skips this shortcut and leads to the wait.
        if (!old_tip.IsNull() && Assert(chainman().ActiveTip())->GetBlockHash() == old_tip) return;
        waitForClientNotifications(client);
    }

    // Waits for the events queued for all listeners. The caller must hold no lock that a callback
    // takes, `cs_main` among them, or both would wait forever.
    void waitForNotifications() override { validation_signals().SyncWithValidationInterfaceQueue(); }

    void waitForClientNotifications(const Notifications& client) override
    {
        const auto [attached, proxy]{FindProxy(client)};
        if (proxy) {
            // The shared pointer held here keeps the listener alive until the wait is over, even
            // if its handler is destroyed meanwhile.
            validation_signals().SyncWithValidationInterfaceQueue(*proxy);
        } else if (!attached) {
            // Nothing here tells which listener serves a client that was not attached through this
            // object, so only a wait for everyone covers it.
            waitForNotifications();
        }
        // A client whose listener has gone has nothing on its way to it, since every event that reaches a listener
        // holds it: the other clients' events are theirs to wait for.
    }

    void waitForNotificationsIfQueued(const Notifications& client) override
    {
        ValidationSignals& signals{validation_signals()};
        const std::shared_ptr<CValidationInterface> proxy{FindProxy(client).proxy};
        // The shortcut needs both counts at zero. A client without a live listener has no count of
        // its own, and the general one decides alone.
        if (signals.PendingCallbackCount() == 0 && (!proxy || signals.PendingCallbackCount(*proxy) == 0)) return;
        waitForClientNotifications(client);
    }

    std::unique_ptr<interfaces::Handler> handleRpc(const CRPCCommand& command) override
    {
        return MakeRpcHandler(command);
    }
    bool rpcEnableDeprecated(const std::string& method) override { return IsDeprecatedRpcAllowed(method); }

    JsonValue createAuxBlock(const JSONRPCRequest& request, const CScript& payout_script) override
    {
        return AuxpowMiner::get().createAuxBlock(NodeRequest(request), payout_script);
    }
    bool submitAuxBlock(const JSONRPCRequest& request, std::string_view hash_hex, std::string_view auxpow_hex) override
    {
        return AuxpowMiner::get().submitAuxBlock(NodeRequest(request), hash_hex, auxpow_hex);
    }

    JsonValue getSetting(const std::string& name) override { return args().GetSetting(name); }
    std::vector<JsonValue> getSettingsList(const std::string& name) override { return args().GetSettingsList(name); }

    // Looks in the read-write settings alone and returns a copy, since the map may change as soon
    // as the settings are unlocked. A missing name gives a default `JsonValue`.
    JsonValue getRwSetting(const std::string& name) override
    {
        return args().LockSettings([&](const common::Settings& settings) {
            const auto found{settings.rw_settings.find(name)};
            return found == settings.rw_settings.end() ? JsonValue{} : found->second;
        });
    }

    bool updateRwSetting(const std::string& name, const interfaces::SettingsUpdate& update) override
    {
        std::optional<SettingsAction> action;
        // `UpdateRwSetting` is told only whether to write, so the action is kept outside the
        // callback. An update that returns no action makes the final result false, whatever
        // `saved` says.
        const bool saved{args().UpdateRwSetting(name, [&](JsonValue& value) {
            action = update(value);
            return action == SettingsAction::WRITE;
        })};
        return action && saved;
    }

    bool overwriteRwSetting(const std::string& name, JsonValue value, SettingsAction action) override
    {
        return updateRwSetting(name, [&](JsonValue& setting) {
            // The value is moved out, so the callback is good for a single run.
            setting = std::move(value);
            return action;
        });
    }

    bool deleteRwSettings(const std::string& name, SettingsAction action) override
    {
        // Deleting is overwriting with a default value, and `action` decides as usual whether the
        // change is written.
        return overwriteRwSetting(name, {}, action);
    }

    void requestMempoolTransactions(Notifications& client) override
    {
        if (!m_node.mempool) return;
        const CTxMemPool& pool{*m_node.mempool};
        // Both locks are held throughout, `cs_main` first, so no transaction enters or leaves
        // between two calls. The client is called directly on this thread, not through the event
        // queue, and must not wait there for a thread that needs either lock.
        LOCK2(cs_main, pool.cs);
        for (const CTxMemPoolEntry* const entry : pool.EntriesInMiningOrder()) {
            client.transactionAddedToMempool(entry->GetSharedTx());
        }
    }

    bool hasAssumedValidChain() override { return chainman().ActiveChainstate().m_from_snapshot_blockhash.has_value(); }

    NodeContext* context() override { return &m_node; }

private:
    // This accessor and the two below stop the process if their part is missing, so the methods
    // that use them may be called only while those parts exist.
    ChainstateManager& chainman() const { return *Assert(m_node.chainman); }
    ValidationSignals& validation_signals() const { return *Assert(m_node.validation_signals); }
    ArgsManager& args() const { return *Assert(m_node.args); }

    // Default options stand in for a missing mempool, so the relay fees and package limits still
    // have values.
    kernel::MemPoolOptions PoolOptions() const
    {
        return m_node.mempool ? m_node.mempool->m_opts : kernel::MemPoolOptions{};
    }

    // Keeps "no block" apart from height 0, which is a real block.
    static std::optional<int> HeightOf(const CBlockIndex* entry)
    {
        return entry ? std::optional{entry->nHeight} : std::nullopt;
    }

    const CBlockIndex* Lookup(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        return chainman().m_blockman.LookupBlockIndex(hash);
    }

    bool Fill(const CBlockIndex* entry, const FoundBlock& request, UniqueLock<RecursiveMutex>& lock) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        // Membership, the next block and the flushed block of the locator are all judged by the
        // current chainstate, the one that `findLocatorFork` uses too.
        return FillBlock(entry, request, lock, chainman().CurrentChainstate(), chainman().m_blockman);
    }

    // A null pointer alone could not tell a client that was never attached from one whose listener
    // has gone, and `waitForClientNotifications` treats the two differently.
    struct FoundProxy {
        /// Whether this chain has attached `client`.
        bool attached;
        /// Null when it has not, or once the listener has gone.
        std::shared_ptr<CValidationInterface> proxy;
    };

    FoundProxy FindProxy(const Notifications& client) LOCKS_EXCLUDED(m_proxies_mutex)
    {
        LOCK(m_proxies_mutex);
        const auto found{m_proxies.find(&client)};
        if (found == m_proxies.end()) return {false, nullptr};
        // Turned into a strong reference under the mutex, which is free again on return, so a long
        // wait does not block other clients from attaching.
        return {true, found->second.lock()};
    }

    NodeContext& m_node;
    /// The listener that carries the events to each client attached here, for the waits of that client alone. A
    /// client keeps the same address while its listener lives, since the listener holds it.
    Mutex m_proxies_mutex;
    // The references are weak because a strong one would keep the listener, and through it the
    // client, alive after the handler is gone.
    std::unordered_map<const Notifications*, std::weak_ptr<CValidationInterface>> m_proxies GUARDED_BY(m_proxies_mutex);
};

} // namespace
} // namespace node

std::unique_ptr<interfaces::Chain> interfaces::MakeChain(node::NodeContext& node)
{
    // The context is held by reference and must outlive the returned object.
    return std::make_unique<node::ChainImpl>(node);
}
