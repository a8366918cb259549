#include "coins/coin.h"
#include "common/args.h"
#include "consensus/tx_verify.h"
#include "interfaces/chain.h"
#include "interfaces/handler.h"
#include "logging/log.h"
#include "primitives/block.h"
#include "primitives/block_filter_type.h"
#include "util/check.h"
#include "util/sync.h"
#include "util/text.h"
#include "util/translation.h"
#include "wallet/db/walletdb.h"
#include "wallet/init.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace wallet {
namespace {

/// What a scan that a full disk ended at `block` leaves, for the message that names the disk: the failed write's own
/// words need not name the block. Where the block's transactions are written one by one, those before the failed one
/// are in the file, `partial`.
bilingual_str ScanEndedOnFullDisk(const uint256& block, bool partial)
{
    if (partial) {
        return Untranslated(strprintf("the scan ended part way through block %s: the wallet recorded some of its "
                                      "transactions, not all.",
                                      block.ToString()));
    }
    return Untranslated(
        strprintf("the scan ended before block %s, of which the wallet recorded nothing.", block.ToString()));
}
/// A failed block transaction of a scan, of a block that changed records of the wallet. The abort has put the records
/// back in memory as the file holds them, as it does for a failed block of the chain's events, and as there the wallet
/// goes no further with the block: a wallet being loaded is refused; a loaded one stops its writes.
class RecordsAheadOfFile : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// What a scan that a full disk ended among the mempool's payments leaves: those before the failed one are in the
/// file. The payments come after the blocks also where the blocks did not all go through, as when one could not be
/// scanned or the scan was aborted, and the words say which did. `not_reached` is the first block that an abort, as
/// `aborted` says, or else the node's stop left unscanned.
bilingual_str MempoolScanEndedOnFullDisk(const CWallet::ScanResult& result, std::optional<int> not_reached,
                                         bool aborted)
{
    std::vector<std::string> blocks;
    if (result.left_chain) {
        blocks.push_back(strprintf("stopped at block %s, which left the chain while it was scanned",
                                   result.last_failed_block.ToString()));
    } else if (!result.last_failed_block.IsNull()) {
        blocks.push_back(strprintf("could not scan every block, the last that it could not scan being block %s",
                                   result.last_failed_block.ToString()));
    }
    if (not_reached) {
        blocks.push_back(strprintf(
            aborted ? "was aborted before block %d" : "was ended by the node's stop before block %d", *not_reached));
    }
    if (blocks.empty()) blocks.emplace_back("read every block");
    return Untranslated(strprintf("the scan %s, and ended among the payments of the mempool: the wallet recorded those "
                                  "before the one whose write failed, not the rest.",
                                  Join(blocks, ", ")));
}

constexpr char WRITES_STOPPED[]{"The scan stopped at that block: the wallet takes no more writes until it is loaded "
                                "again, which scans the block again."};

/// Tells blocks that may pay the wallet from those that cannot, by their compact filters, so that a rescan reads
/// only the former. It holds every output script of every descriptor manager, and adds those of the ranges that grow
/// while the scan runs.
class FastWalletRescanFilter
{
public:
    explicit FastWalletRescanFilter(const CWallet& wallet) : m_wallet{wallet}
    {
        LOCK(m_wallet.cs_wallet);
        for (ScriptPubKeyMan* manager : m_wallet.GetAllScriptPubKeyMans()) {
            auto* descriptor_manager{Assert(dynamic_cast<DescriptorScriptPubKeyMan*>(manager))};
            AddScriptPubKeys(*descriptor_manager, 0);
            if (descriptor_manager->IsHDEnabled()) {
                m_last_range_ends.emplace(descriptor_manager->GetID(), descriptor_manager->GetCachedRangeEnd());
            }
        }
    }

    /// Takes in the scripts of ranges that have grown since the last look, for instance by a top-up during the scan.
    void UpdateIfNeeded()
    {
        LOCK(m_wallet.cs_wallet);
        for (auto& [id, last_end] : m_last_range_ends) {
            auto* manager{Assert(dynamic_cast<DescriptorScriptPubKeyMan*>(m_wallet.GetScriptPubKeyMan(id)))};
            const int32_t current_end{manager->GetCachedRangeEnd()};
            if (current_end > last_end) {
                AddScriptPubKeys(*manager, last_end);
                last_end = current_end;
            }
        }
    }

    /// No value when the block's filter is not available.
    std::optional<bool> MatchesBlock(const uint256& block_hash) const
    {
        return m_wallet.chain().blockFilterMatchesAny(BlockFilterType::BASIC, block_hash, m_filter_set);
    }

private:
    void AddScriptPubKeys(const DescriptorScriptPubKeyMan& manager, int32_t from_index)
    {
        for (const CScript& script : manager.GetScriptPubKeysFrom(from_index)) {
            m_filter_set.emplace(script.begin(), script.end());
        }
    }

    const CWallet& m_wallet;
    std::map<uint256, int32_t> m_last_range_ends;
    GCSFilter::ElementSet m_filter_set;
};

std::string RescanProgressTitle(const CWallet& wallet)
{
    const std::string name{wallet.GetName().empty() ? Translate("default wallet").Translation() : wallet.GetName()};
    return strprintf("[%s] %s", name, Translate("Rescanning…").Translation());
}

/// The wallet's stored best block, where the catching up starts from its locator and `chain` has no entry for that
/// block: a node killed before it wrote its block index forgets the blocks that it took in last, and its peers give
/// them back. A wallet that must be rescanned whole, as one whose records name such blocks while the node has its
/// best block, may have damaged records, and is left to the rescan.
std::optional<uint256> UnknownBestBlock(const CWallet& wallet, interfaces::Chain& chain, bool rescan_required)
{
    if (rescan_required) return std::nullopt;
    CBlockLocator locator;
    if (!WalletBatch{wallet.GetDatabase()}.ReadBestBlock(locator) || locator.IsNull() ||
        chain.findBlock(locator.vHave.front())) {
        return std::nullopt;
    }
    return locator.vHave.front();
}

int64_t ElapsedMilliseconds(WalletRescanReserver::Clock::time_point start, WalletRescanReserver::Clock::time_point end)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

} // namespace

bool WalletRescanReserver::reserve(bool with_passphrase)
{
    if (m_wallet.m_scanning.exchange(true)) return false;
    m_wallet.m_abort_rescan = false;
    m_wallet.m_scanning_with_passphrase = with_passphrase;
    m_wallet.m_scan_start_time = now();
    m_wallet.m_scan_progress = 0.0;
    m_could_reserve = true;
    return true;
}

WalletRescanReserver::~WalletRescanReserver()
{
    if (!m_could_reserve) return;
    m_wallet.m_scanning = false;
    m_wallet.m_scanning_with_passphrase = false;
}

CWallet::ScanResult CWallet::ScanForWalletTransactions(const uint256& start_block, int start_height,
                                                       std::optional<int> max_height,
                                                       const WalletRescanReserver& reserver, bool save_progress)
{
    constexpr auto LOG_INTERVAL{std::chrono::seconds{60}};
    auto current_time{reserver.now()};
    const auto start_time{reserver.now()};
    Assert(reserver.isReserved());

    uint256 block_hash{start_block};
    ScanResult result;

    if (save_progress) {
        LOCK(cs_wallet);
        if (!HoldBestBlockAt(start_height)) {
            WalletLogPrintf("Unable to store the best block before the rescan: a restart may not scan again what "
                            "this rescan misses\n");
        }
    }

    std::unique_ptr<FastWalletRescanFilter> fast_rescan_filter;
    if (chain().hasBlockFilterIndex(BlockFilterType::BASIC)) {
        fast_rescan_filter = std::make_unique<FastWalletRescanFilter>(*this);
    }

    WalletLogPrintf("Rescan started from block %s... (%s)\n", start_block.ToString(),
                    fast_rescan_filter ? "fast variant using block filters" : "slow variant inspecting all blocks");

    const std::string title{RescanProgressTitle(*this)};
    NotifyProgress(title, 0);
    uint256 tip_hash{WITH_LOCK(cs_wallet, return GetLastBlockHash())};
    uint256 end_hash{tip_hash};
    if (max_height) chain().findAncestorByHeight(tip_hash, *max_height, interfaces::FoundBlock{}.hash(end_hash));
    const double progress_begin{chain().guessVerificationProgress(block_hash)};
    double progress_end{chain().guessVerificationProgress(end_hash)};
    double progress_current{progress_begin};
    int block_height{start_height};
    // Progress is saved only up to the first block that could not be read, so that a restart rescans from there.
    bool failed{false};
    // The first block that an abort or the node's stop left unscanned.
    std::optional<int> not_reached;

    while (true) {
        if (m_abort_rescan || chain().shutdownRequested()) {
            not_reached = block_height;
            break;
        }
        if (progress_end - progress_begin > 0.0) {
            m_scan_progress = (progress_current - progress_begin) / (progress_end - progress_begin);
            if (block_height % 100 == 0) NotifyProgress(title, std::clamp(int(m_scan_progress * 100), 1, 99));
        } else {
            m_scan_progress = 0.0;
        }
        const bool next_interval{reserver.now() >= current_time + LOG_INTERVAL};
        if (next_interval) {
            current_time = reserver.now();
            WalletLogPrintf("Still rescanning. At block %d. Progress=%f\n", block_height, progress_current);
        }

        bool fetch_block{true};
        if (fast_rescan_filter) {
            fast_rescan_filter->UpdateIfNeeded();
            const std::optional<bool> matches{fast_rescan_filter->MatchesBlock(block_hash)};
            if (!matches) {
                LogDebug(QZLog::SCAN, "Fast rescan: inspect block %d [%s] (WARNING: block filter not found!)\n",
                         block_height, block_hash.ToString());
            } else if (*matches) {
                LogDebug(QZLog::SCAN, "Fast rescan: inspect block %d [%s] (filter matched)\n", block_height,
                         block_hash.ToString());
            } else {
                result.last_scanned_block = block_hash;
                result.last_scanned_height = block_height;
                fetch_block = false;
            }
        }

        if (fetch_block) {
            CBlock block;
            CBlockLocator locator;
            interfaces::FoundBlock request;
            request.data(block);
            if (save_progress && next_interval) request.locator(locator);
            chain().findBlock(block_hash, request);

            if (block.IsNull()) {
                result.last_failed_block = block_hash;
                result.status = ScanResult::FAILURE;
                failed = true;
            } else {
                LOCK(cs_wallet);
                // Where the block stands is decided here, under the lock, against the chain that the wallet has
                // processed: the chain may have moved since the block was read, and so may the wallet, with its events.
                if (!IsOnProcessedChain(block_hash, block_height)) {
                    // A block of the active chain above the wallet's last one reaches the wallet through its events.
                    bool active{false};
                    chain().findBlock(block_hash, interfaces::FoundBlock{}.inActiveChain(active));
                    if (block_height <= m_last_block_processed_height || !active) {
                        result.last_failed_block = block_hash;
                        result.status = ScanResult::FAILURE;
                        result.left_chain = !failed;
                    }
                    break;
                }
                // A hold below this scan's start is an earlier scan's that did not finish, and is kept.
                const bool own_hold{!m_best_block_hold || *m_best_block_hold >= start_height};
                // While this scan holds the stored best block below the block, the block's records and the best block
                // moved up to it are written in one transaction, which the records' batches join: a kill must not
                // leave records of a block above the stored best block, which a node that lost the block with the
                // kill would take for damage.
                WalletBatch batch{GetDatabase()};
                const bool together{save_progress && !failed && m_best_block_hold && own_hold};
                bool saved{false};
                // Whether a transaction of the block involves the wallet, whose record may then stand in memory as
                // the block left it.
                bool changed{false};
                const auto write{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                    for (size_t position{0}; position < block.vtx.size(); ++position) {
                        changed |= SyncTransaction(
                            block.vtx[position], TxStateConfirmed{block_hash, block_height, static_cast<int>(position)},
                            /*rescanning_old_block=*/true);
                    }
                    if (together && changed && locator.IsNull()) {
                        chain().findBlock(block_hash, interfaces::FoundBlock{}.locator(locator));
                    }
                    if (!failed && !locator.IsNull() && own_hold) {
                        WalletLogPrintf("Saving scan progress %d.\n", block_height);
                        saved = batch.WriteBestBlock(locator);
                    }
                }};
                // A change that reached the file before the failure, as each transaction's record does where the
                // block's records are not written together, leaves a part of the block recorded.
                const uint64_t written_before{GetDatabase().ChangesWritten()};
                const auto ended{
                    [&] { return ScanEndedOnFullDisk(block_hash, GetDatabase().ChangesWritten() != written_before); }};
                try {
                    // A failure puts back in memory what the block's transaction noted for its abort, keys that a
                    // top-up derived and labels among them, so that the wallet goes on as its file holds it.
                    SayingWhenTheDiskIsFull(GetDatabase(), ended, [&] {
                        AssertLockHeld(cs_wallet);
                        if (together) {
                            WriteWithinTxn(batch, "block " + block_hash.ToString(), write);
                        } else {
                            write();
                        }
                    });
                } catch (const StopRequested&) {
                    // A long top-up that the stop cut short: the block counts as not scanned, and the end below says
                    // why the scan ended.
                    not_reached = block_height;
                    break;
                } catch (const std::runtime_error& e) {
                    // The abort has put back in memory the records that the block's transactions changed, and the
                    // wallet stops as it does for a failed block of the chain's events; a failed commit that may have
                    // left them in the file has stopped its writes already, and told why.
                    if (together && changed && !GetDatabase().WritesStoppedAtCommit()) {
                        throw RecordsAheadOfFile{e.what()};
                    }
                    throw;
                }
                if (saved && m_best_block_hold) m_best_block_hold = block_height;
                result.last_scanned_block = block_hash;
                result.last_scanned_height = block_height;
            }
        }

        if (max_height && block_height >= *max_height) break;
        const uint256 prev_tip_hash{tip_hash};
        {
            LOCK(cs_wallet);
            // Blocks above the last processed one are left to the chain's events. The next block is the wallet's
            // own, so that the scan never reads a block of a branch that the wallet has not reached; when this block
            // has left the wallet's chain, the events carry the wallet on from where the branches part.
            if (block_height >= GetLastBlockHeight() || !IsOnProcessedChain(block_hash, block_height)) break;
            chain().findAncestorByHeight(m_last_block_processed, block_height + 1,
                                         interfaces::FoundBlock{}.hash(block_hash));
            tip_hash = m_last_block_processed;
        }
        ++block_height;
        progress_current = chain().guessVerificationProgress(block_hash);
        if (!max_height && prev_tip_hash != tip_hash) progress_end = chain().guessVerificationProgress(tip_hash);
    }

    if (!max_height) {
        WalletLogPrintf("Scanning current mempool transactions.\n");
        // The mempool's payments are no block's, and each is written on its own: the scan says where it ended.
        const auto ended{[&] { return MempoolScanEndedOnFullDisk(result, not_reached, m_abort_rescan); }};
        SayingWhenTheDiskIsFull(GetDatabase(), ended, [&] { WITH_LOCK(cs_wallet, SyncMempoolTransactions()); });
    }
    NotifyProgress(title, 100);
    if (m_abort_rescan) {
        WalletLogPrintf("Rescan aborted at block %d. Progress=%f\n", block_height, progress_current);
        result.status = ScanResult::USER_ABORT;
    } else if (chain().shutdownRequested()) {
        WalletLogPrintf("Rescan interrupted by shutdown request at block %d. Progress=%f\n", block_height,
                        progress_current);
        // What was scanned stays; a scan that saves its progress has left its hold for the restart to go on from.
        throw StopRequested{};
    } else {
        WalletLogPrintf("Rescan completed in %15dms\n", ElapsedMilliseconds(start_time, reserver.now()));
    }
    if (result.status == ScanResult::SUCCESS && !max_height) {
        // The scan has reached the wallet's last processed block, so every block from the hold up is whole, those
        // that a snapshot load passed over among them.
        LOCK(cs_wallet);
        if (m_blocks_under_snapshot && start_height <= m_blocks_under_snapshot->next) ForgetBlocksUnderSnapshot();
        ReleaseBestBlock(start_height);
    }
    return result;
}

int64_t CWallet::RescanFromTime(int64_t start_time, const WalletRescanReserver& reserver, bool* left_chain)
{
    if (left_chain) *left_chain = false;
    int start_height{0};
    uint256 start_block;
    const bool start{chain().findFirstBlockWithTimeAndHeight(
        start_time - TIMESTAMP_WINDOW, 0, interfaces::FoundBlock{}.hash(start_block).height(start_height))};
    const int count{start ? WITH_LOCK(cs_wallet, return GetLastBlockHeight()) - start_height + 1 : 0};
    WalletLogPrintf("%s: Rescanning last %i blocks\n", __func__, count);

    if (start) {
        // Progress is saved, so that a restart after a kill goes on from where this scan was.
        ScanResult result;
        try {
            result = ScanForWalletTransactions(start_block, start_height, /*max_height=*/{}, reserver,
                                               /*save_progress=*/true);
        } catch (const RecordsAheadOfFile& e) {
            // The wallet stops writing until a load reads the file again. The scan is the work of the command that
            // asked for it, which fails, and the node and its other wallets go on.
            const std::string failure{WithSentence(Untranslated(e.what()), Untranslated(WRITES_STOPPED)).untranslated};
            WITH_LOCK(cs_wallet, StopWritesAheadOfFile(failure));
            throw std::runtime_error{failure};
        }
        if (result.status == ScanResult::FAILURE) {
            if (left_chain) *left_chain = result.left_chain;
            int64_t time_max;
            CheckNonFatal(chain().findBlock(result.last_failed_block, interfaces::FoundBlock{}.maxTime(time_max)));
            return time_max + TIMESTAMP_WINDOW + 1;
        }
    }
    return start_time;
}

bool CWallet::IsOnProcessedChain(const uint256& block_hash, int height) const
{
    AssertLockHeld(cs_wallet);
    if (height < 0 || height > m_last_block_processed_height) return false;
    uint256 ancestor;
    return chain().findAncestorByHeight(m_last_block_processed, height, interfaces::FoundBlock{}.hash(ancestor)) &&
           ancestor == block_hash;
}

bool CWallet::SawThisChain(interfaces::Chain& chain, bilingual_str& error) const
{
    if (gArgs.GetBoolArg("-walletcrosschain", DEFAULT_WALLETCROSSCHAIN)) return true;
    CBlockLocator locator;
    if (!WalletBatch{GetDatabase()}.ReadBestBlock(locator) || locator.IsNull() || !chain.getHeight()) return true;
    // The last hash of a locator is the genesis block of the chain the wallet last saw.
    if (chain.getBlockHash(0) == locator.vHave.back()) return true;
    error = Untranslated("Wallet files should not be reused across chains. Restart quorvaned with -walletcrosschain to "
                         "override.");
    return false;
}

int CWallet::HighestRecordInActiveChain(interfaces::Chain& chain, bool payments) const
{
    LOCK(cs_wallet);
    std::vector<std::pair<int, uint256>> placed;
    for (const auto& [txid, wtx] : mapWallet) {
        if (!payments && !wtx.IsCoinBase()) continue;
        if (const auto* const confirmed{wtx.state<TxStateConfirmed>()}) {
            placed.emplace_back(confirmed->confirmed_block_height, confirmed->confirmed_block_hash);
        }
    }
    // The load placed each record as the chain stood then, and the chain may have left a block since, before the
    // wallet hears of it: the chain tells whether the block is in it now.
    std::ranges::sort(placed, std::greater{});
    for (const auto& [placed_height, hash] : placed) {
        int height{-1};
        bool active{false};
        if (chain.findBlock(hash, interfaces::FoundBlock{}.height(height).inActiveChain(active)) && active) {
            return height;
        }
    }
    return 0;
}

std::optional<int> CWallet::LowestCoinOfRecordsInNoBlock(interfaces::Chain& chain) const
{
    std::map<COutPoint, Coin> coins;
    {
        LOCK(cs_wallet);
        for (const auto& [txid, wtx] : mapWallet) {
            if (wtx.isConfirmed()) continue;
            for (uint32_t i{0}; i < wtx.GetCanonicalTx()->vout.size(); ++i) {
                coins[COutPoint{txid, i}];
            }
        }
    }
    if (coins.empty()) return std::nullopt;
    chain.findCoins(coins);
    std::optional<int> lowest;
    for (const auto& [outpoint, coin] : coins) {
        // A coin of the mempool is no block's.
        if (coin.IsSpent() || coin.nHeight == MEMPOOL_HEIGHT) continue;
        lowest = std::min(lowest.value_or(coin.nHeight), static_cast<int>(coin.nHeight));
    }
    return lowest;
}

std::set<Txid> CWallet::RecordsInNoBlockMayBeInChain(interfaces::Chain& chain, int scanned_from) const
{
    std::vector<CTransactionRef> candidates;
    std::set<Txid> confirmed;
    std::map<COutPoint, Coin> coins;
    {
        LOCK(cs_wallet);
        for (const auto& [txid, wtx] : mapWallet) {
            if (wtx.isConfirmed()) {
                confirmed.insert(txid);
                continue;
            }
            // One whose conflict is in the chain is not there itself.
            if (wtx.isBlockConflicted()) continue;
            candidates.push_back(wtx.GetCanonicalTx());
        }
        for (const CTransactionRef& tx : candidates) {
            for (uint32_t i{0}; i < tx->vout.size(); ++i) {
                coins[COutPoint{tx->GetHash(), i}];
            }
            if (tx->IsCoinBase()) continue;
            for (const CTxIn& input : tx->vin) {
                coins[input.prevout];
            }
        }
    }
    std::set<Txid> in_chain;
    if (candidates.empty()) return in_chain;
    chain.findCoins(coins);
    const auto unspent{[&](const COutPoint& outpoint) { return !coins.at(outpoint).IsSpent(); }};
    std::set<Txid> in_no_block;
    std::vector<CTransactionRef> open;
    {
        LOCK(cs_wallet);
        const auto spent_in_chain{[&](const COutPoint& outpoint, const Txid& other_than)
                                      EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                                          const auto spenders{m_tx_spends.equal_range(outpoint)};
                                          return std::any_of(spenders.first, spenders.second, [&](const auto& spender) {
                                              return spender.second != other_than && confirmed.contains(spender.second);
                                          });
                                      }};
        for (const CTransactionRef& tx : candidates) {
            const Txid& txid{tx->GetHash()};
            bool placed{false};
            bool spent_by_chain{false};
            for (uint32_t i{0}; i < tx->vout.size(); ++i) {
                // A coin unspent in the chain tells its block, which the scan reads; one of the mempool, that the
                // transaction is in none.
                placed = placed || unspent(COutPoint{txid, i});
                spent_by_chain = spent_by_chain || spent_in_chain(COutPoint{txid, i}, txid);
            }
            if (placed) continue;
            if (spent_by_chain) {
                // A record of the chain spends it.
                in_chain.insert(txid);
                continue;
            }
            // A coinbase is in its own block alone: with no coin of it unspent and none spent in the chain, it is of a
            // block that the wallet's chain left, and the repairs of every version gave it up.
            bool out{tx->IsCoinBase() || chain.isInMempool(txid)};
            for (const CTxIn& input : tx->vin) {
                if (out) break;
                out = unspent(input.prevout) || spent_in_chain(input.prevout, txid);
            }
            if (out) {
                in_no_block.insert(txid);
            } else {
                open.push_back(tx);
            }
        }
    }
    // A child of a transaction in no block is in none either.
    for (bool moved{true}; moved;) {
        moved = false;
        std::erase_if(open, [&](const CTransactionRef& tx) {
            const bool out{std::ranges::any_of(
                tx->vin, [&](const CTxIn& input) { return in_no_block.contains(input.prevout.hash); })};
            if (out) {
                in_no_block.insert(tx->GetHash());
                moved = true;
            }
            return out;
        });
    }
    for (const CTransactionRef& tx : open) {
        in_chain.insert(tx->GetHash());
    }
    if (in_chain.empty()) return in_chain;
    std::multimap<COutPoint, Txid> spent_by;
    for (const CTransactionRef& tx : candidates) {
        if (tx->IsCoinBase() || !in_chain.contains(tx->GetHash())) continue;
        for (const CTxIn& input : tx->vin) {
            spent_by.emplace(input.prevout, tx->GetHash());
        }
    }
    // The scan reads the node's chain from `scanned_from` up, and places a record that one of those blocks holds. One
    // whose coin a transaction there spends in its stead is in no block of the chain: that spend is no sign that the
    // chain holds the record. A child of either is in those blocks or in none.
    std::set<Txid> within_scan;
    if (const std::optional<int> tip_height{chain.getHeight()}) {
        const uint256 tip{chain.getBlockHash(*tip_height)};
        for (int height{std::max(scanned_from, 0)}; height <= *tip_height; ++height) {
            CBlock block;
            if (!chain.findAncestorByHeight(tip, height, interfaces::FoundBlock{}.data(block)) || block.IsNull()) {
                continue;
            }
            for (const CTransactionRef& tx : block.vtx) {
                if (in_chain.contains(tx->GetHash())) within_scan.insert(tx->GetHash());
                for (const CTxIn& input : tx->vin) {
                    const auto [first, last]{spent_by.equal_range(input.prevout)};
                    for (auto spender{first}; spender != last; ++spender) {
                        if (spender->second != tx->GetHash()) within_scan.insert(spender->second);
                    }
                }
            }
        }
    }
    for (bool moved{!within_scan.empty()}; moved;) {
        moved = false;
        for (const CTransactionRef& tx : candidates) {
            if (!in_chain.contains(tx->GetHash()) || within_scan.contains(tx->GetHash())) continue;
            if (std::ranges::any_of(tx->vin,
                                    [&](const CTxIn& input) { return within_scan.contains(input.prevout.hash); })) {
                within_scan.insert(tx->GetHash());
                moved = true;
            }
        }
    }
    for (const Txid& txid : within_scan) {
        in_chain.erase(txid);
    }
    return in_chain;
}

bool CWallet::FindAttachScan(interfaces::Chain& chain, bool rescan_required, int tip_height,
                             std::optional<int>& scan_from, bilingual_str& error, bool* awaits_blocks) const
{
    scan_from.reset();
    int rescan_height{0};
    // Records that the load kept in no block because the blocks from the parting up hold them or their conflicts are
    // placed by the scan of those blocks, the tip's too where the parting is the tip.
    bool scan_parting{false};
    if (!rescan_required) {
        CBlockLocator locator;
        if (WalletBatch{GetDatabase()}.ReadBestBlock(locator)) {
            if (const std::optional<int> fork_height{chain.findLocatorFork(locator)}) {
                // The node may have connected blocks since the tip was read, which the wallet hears of after its
                // attach: its own chain ends at `tip_height`, and a fork above is the wallet's tip.
                rescan_height = std::min(*fork_height, tip_height);
                // A locator's entries thin out below its first few, so the entry that the node's chain holds may lie
                // far below where the two chains part. The highest entry that the node knows, on or off its chain,
                // leads to the parting itself, which the wallet has seen as it saw every block under its best one.
                const uint256 tip_hash{chain.getBlockHash(tip_height)};
                for (const uint256& entry : locator.vHave) {
                    int parting_height{-1};
                    if (!chain.findCommonAncestor(entry, tip_hash, interfaces::FoundBlock{}.height(parting_height))) {
                        continue;
                    }
                    rescan_height = std::max(rescan_height, parting_height);
                    break;
                }
                // Where the node does not know the wallet's best block, as after a pruned reindex, which takes from
                // the peers only the chain that the node follows, the locator may meet that chain far below the
                // parting. A record whose block leaves the wallet's chain is stored as in no block, a coinbase given
                // up, by the disconnection or by the attach of the load that finds the block out of the chain; one
                // that is still in a block of the node's chain is in one that the wallet saw on its own chain, after
                // every block below it, and the parting is no lower. Earlier versions left a payment naming such a
                // block, and its record may tell a parting too high: a record that the wallet holds in no block, and
                // which the scan would not find below it, may be in the node's chain there. The scan finds one that
                // has an unspent coin in the chain at that coin's block; where one has none, only the coinbases tell.
                // One that the blocks from that parting up hold, or that a transaction there conflicts, as a rival's
                // payment of a coin that a payment of the branch left spends too, tells nothing of the parting.
                const bool best_block_unknown{!locator.IsNull() && !chain.findBlock(locator.vHave.front())};
                if (best_block_unknown) {
                    int told{HighestRecordInActiveChain(chain, /*payments=*/true)};
                    if (told > rescan_height &&
                        !RecordsInNoBlockMayBeInChain(chain, std::min(told, tip_height)).empty()) {
                        told = HighestRecordInActiveChain(chain, /*payments=*/false);
                    }
                    rescan_height = std::max(rescan_height, std::min(told, tip_height));
                }
                // Below its first entry, a locator names blocks under the one that the wallet stored, which it has
                // seen: a node that no longer has such a block's data still has all that the wallet missed where the
                // blocks above it are there. The first entry may be a scan's start, which is read again.
                if (tip_height > rescan_height && !locator.IsNull() &&
                    chain.getBlockHash(rescan_height) != locator.vHave.front() &&
                    !chain.haveBlockOnDisk(rescan_height)) {
                    ++rescan_height;
                }
                // A transaction that the wallet does not hold as confirmed, while the chain holds a coin that it made,
                // is in the block of that coin, which the scan reads: one whose record names a block that the node
                // forgot with a branch that it left, or that the wallet missed below a parting that a file of an
                // earlier version, whose record named a block off the wallet's chain, told too high.
                const bool records_unknown{WITH_LOCK(cs_wallet, return m_records_of_branches_left)};
                scan_parting = best_block_unknown || records_unknown;
                if (scan_parting) {
                    if (const std::optional<int> coin_height{LowestCoinOfRecordsInNoBlock(chain)}) {
                        rescan_height = std::min(rescan_height, *coin_height);
                    }
                }
            }
        }
    }
    if (tip_height == rescan_height && !scan_parting) return true;

    // Blocks from before the wallet's first key cannot pay it. The search runs on the node's chain, which may have
    // gone on past `tip_height` since: a block found above it is none of the wallet's chain.
    int first_height{-1};
    if (chain.findFirstBlockWithTimeAndHeight(m_birth_time - TIMESTAMP_WINDOW, rescan_height,
                                              interfaces::FoundBlock{}.height(first_height)) &&
        first_height <= tip_height) {
        rescan_height = first_height;
    } else {
        // Not even the tip can, which is scanned all the same where its block is there to read. A node that has
        // just loaded a snapshot has none for its tip, the base.
        if (!chain.haveBlockOnDisk(tip_height)) return true;
        rescan_height = tip_height;
    }

    if (chain.havePruned() || chain.hasAssumedValidChain()) {
        // The scan reads every block from the rescan height up to the tip, the tip's too.
        const bool have_tip{chain.haveBlockOnDisk(tip_height)};
        int block_height{tip_height};
        while (have_tip && block_height > 0 && chain.haveBlockOnDisk(block_height - 1) &&
               rescan_height != block_height) {
            --block_height;
        }
        if (!have_tip || rescan_height != block_height) {
            // Pruned blocks are gone for good; the blocks under a snapshot that the node never had are still to come,
            // also on a node that has pruned others. Where the wallet's best block is one that the node does not know,
            // the node cannot tell where the wallet's chain leaves its own, nor what the wallet truly needs, until its
            // peers have given that block back.
            const bool awaits_snapshot{chain.hasAssumedValidChain() &&
                                       !chain.havePrunedBlocks(rescan_height, tip_height)};
            const std::optional<uint256> unknown{awaits_snapshot ? std::nullopt
                                                                 : UnknownBestBlock(*this, chain, rescan_required)};
            if (awaits_blocks) *awaits_blocks = awaits_snapshot || unknown;
            if (unknown) {
                error = strprintf(Translate("The wallet last synchronised with block %s, which this node does not "
                                            "know: a node that was not shut down cleanly forgets the blocks that it "
                                            "received last, and its peers give them back. Load the wallet again once "
                                            "the node has caught up with them. Where it has caught up and still does "
                                            "not know that block, the block is on a branch that the node left, as a "
                                            "-reindex of a pruned node, which takes from the peers only the chain "
                                            "that the node follows, forgets the branches left before: blocks that the "
                                            "wallet may need are then pruned, and you need to -reindex with the "
                                            "wallet loaded."),
                                  unknown->ToString());
            } else if (!awaits_snapshot) {
                error = Translate("Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex "
                                  "(download the whole blockchain again in case of a pruned node)");
            } else {
                error = strprintf(Translate("Error loading wallet. Wallet requires blocks to be downloaded, and "
                                            "software does not currently support loading wallets while blocks are "
                                            "being downloaded out of order when using assumeutxo snapshots. Wallet "
                                            "should be able to load successfully after node sync reaches height %s"),
                                  block_height);
            }
            return false;
        }
    }
    scan_from = rescan_height;
    return true;
}

bool CWallet::CanAttach(interfaces::Chain& chain, bool rescan_required, bilingual_str& error, bool* awaits_blocks) const
{
    if (!SawThisChain(chain, error)) return false;
    const std::optional<int> tip_height{chain.getHeight()};
    std::optional<int> scan_from;
    return !tip_height || FindAttachScan(chain, rescan_required, *tip_height, scan_from, error, awaits_blocks);
}

void CWallet::HoldBestBlockForLackingKeys(int height)
{
    AssertLockHeld(cs_wallet);
    if (!LacksStoredKeys()) return;
    m_keys_lacking_from = std::min(m_keys_lacking_from.value_or(height), height);
    // The block below is stored, so that a load scans again from the first block taken without the keys, and a scan
    // that starts there moves the stored best block no further.
    if (!HoldBestBlockAt(*m_keys_lacking_from - 1)) {
        WalletLogPrintf("Warning: the best block could not be held below block %d, which the wallet takes without the "
                        "keys that it derives once unlocked; a restart may not scan those blocks again\n",
                        *m_keys_lacking_from);
    }
}

void CWallet::ScanForKeysDerivedAgain()
{
    AssertLockHeld(cs_wallet);
    if (!m_keys_lacking_from || LacksStoredKeys()) return;
    int from{std::max(*m_keys_lacking_from, 0)};
    if (const std::optional<int> pruned{chain().getPruneHeight()}; pruned && *pruned >= from) {
        WalletLogPrintf("Warning: blocks %d to %d are pruned, and a payment in them to the keys derived again is not "
                        "found\n",
                        from, *pruned);
        from = *pruned + 1;
    }
    if (!m_last_block_processed.IsNull() && from <= m_last_block_processed_height) {
        uint256 start_block;
        if (!chain().findAncestorByHeight(m_last_block_processed, from, interfaces::FoundBlock{}.hash(start_block))) {
            throw std::runtime_error{strprintf("Unlock: block %d, from which the keys derived again are scanned for, "
                                               "is not in the wallet's chain",
                                               from)};
        }
        WalletRescanReserver reserver{*this};
        if (!reserver.reserve()) {
            throw std::runtime_error{"Unlock: the wallet is scanning; unlock it again once the scan has ended, so that "
                                     "it scans for the keys that it derived again"};
        }
        WalletLogPrintf("Scanning from block %d for the keys that the cache lacked and the unlock derived\n", from);
        const ScanResult result{
            ScanForWalletTransactions(start_block, from, /*max_height=*/{}, reserver, /*save_progress=*/false)};
        if (result.status != ScanResult::SUCCESS) {
            throw std::runtime_error{
                strprintf("Unlock: the scan from block %d for the keys derived again failed", from)};
        }
    }
    const int held{*m_keys_lacking_from - 1};
    m_keys_lacking_from.reset();
    ReleaseBestBlock(held);
}

void CWallet::PlaceLoadedRecordsOnProcessedChain()
{
    AssertLockHeld(cs_wallet);
    std::vector<CTransactionRef> left;
    std::vector<Txid> unconflicted;
    for (const auto& [txid, wtx] : mapWallet) {
        if (const auto* confirmed{wtx.state<TxStateConfirmed>()}) {
            if (!IsOnProcessedChain(confirmed->confirmed_block_hash, confirmed->confirmed_block_height)) {
                left.push_back(wtx.GetCanonicalTx());
            }
        } else if (const auto* conflicted{wtx.state<TxStateBlockConflicted>()}) {
            if (!IsOnProcessedChain(conflicted->conflicting_block_hash, conflicted->conflicting_block_height)) {
                unconflicted.push_back(txid);
            }
        }
    }
    // Those whose blocks have come back, or reached the node, each with the block's height.
    std::vector<std::pair<Txid, std::pair<TxState, int>>> returned;
    for (const auto& [txid, stored] : std::exchange(m_txs_out_of_stored_blocks, {})) {
        const auto* confirmed{std::get_if<TxStateConfirmed>(&stored)};
        const auto* conflicted{std::get_if<TxStateBlockConflicted>(&stored)};
        if (!confirmed && !conflicted) continue;
        const uint256& block{confirmed ? confirmed->confirmed_block_hash : conflicted->conflicting_block_hash};
        int height{-1};
        if (mapWallet.contains(txid) && chain().findBlock(block, interfaces::FoundBlock{}.height(height)) &&
            IsOnProcessedChain(block, height)) {
            returned.emplace_back(txid, std::pair{stored, height});
            // Its block is known now, and the record placed in it below: no longer one to store as in none, nor to
            // name as damage.
            m_txs_in_unknown_blocks.erase(txid);
        }
    }
    if (left.empty() && unconflicted.empty() && returned.empty()) return;
    WalletLogPrintf("The chain moved after the load had placed the records, before the wallet heard of its events: "
                    "%u transactions are in no block, as the disconnections leave them, and %u in the blocks that "
                    "came back\n",
                    left.size() + unconflicted.size(), returned.size());
    WalletBatch batch{GetDatabase()};
    WriteWithinTxn(
        batch, "the blocks that left or joined the chain during the load", [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            // Those that leave their blocks go below the best block, as at a disconnection.
            if ((!left.empty() || !unconflicted.empty()) && !WriteBestBlockAtParting(batch, m_last_block_processed)) {
                throw std::runtime_error{"could not write the best block below the blocks that left the chain"};
            }
            for (const auto& [txid, block] : returned) {
                const auto& [stored, height]{block};
                if (const auto* confirmed{std::get_if<TxStateConfirmed>(&stored)}) {
                    SyncTransaction(
                        mapWallet.at(txid).GetCanonicalTx(),
                        TxStateConfirmed{confirmed->confirmed_block_hash, height, confirmed->confirmed_block_index},
                        /*rescanning_old_block=*/true);
                    continue;
                }
                const auto& conflicted{std::get<TxStateBlockConflicted>(stored)};
                if (!MarkConflicted(conflicted.conflicting_block_hash, height, txid)) {
                    throw std::runtime_error{
                        strprintf("could not write transaction %s, whose conflicting block came back to the chain",
                                  txid.ToString())};
                }
            }
            for (const CTransactionRef& tx : left)
                SyncTransaction(tx, TxStateInactive{.abandoned = tx->IsCoinBase()});
            for (const Txid& txid : unconflicted) {
                const bool written{
                    UpdateTxStateWithDescendants(txid, [&](CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                        const auto* conflicted{wtx.state<TxStateBlockConflicted>()};
                        if (!conflicted || IsOnProcessedChain(conflicted->conflicting_block_hash,
                                                              conflicted->conflicting_block_height)) {
                            return TxUpdate::UNCHANGED;
                        }
                        wtx.m_state = TxStateInactive{};
                        return TxUpdate::CHANGED;
                    })};
                if (!written) {
                    throw std::runtime_error{strprintf(
                        "could not write transaction %s, whose conflicting block left the chain", txid.ToString())};
                }
            }
        });
}

bool CWallet::AttachChain(const std::shared_ptr<CWallet>& walletInstance, interfaces::Chain& chain,
                          const bool rescan_required, bilingual_str& error)
{
    LOCK(walletInstance->cs_wallet);
    Assert(!walletInstance->m_chain || walletInstance->m_chain == &chain);
    walletInstance->m_chain = &chain;

    if (!walletInstance->SawThisChain(chain, error)) return false;

    // Notifications of blocks connected during the rescan below queue behind the lock and are handled afterwards.
    walletInstance->m_notifications_handler = chain.handleNotifications(
        std::shared_ptr<interfaces::Chain::Notifications>{walletInstance, walletInstance.get()});

    // Read before the scan, which stores its progress.
    CBlockLocator stored;
    bool stored_block_in_chain{false};
    if (WalletBatch{walletInstance->GetDatabase()}.ReadBestBlock(stored) && !stored.IsNull()) {
        chain.findBlock(stored.vHave.front(), interfaces::FoundBlock{}.inActiveChain(stored_block_in_chain));
    }
    const bool from_fork{!rescan_required && !stored.IsNull() && !stored_block_in_chain};
    if (!walletInstance->SetLastBlockProcessedToTip(chain)) {
        // A node that reindexes holds no block yet, and then takes its chain again from its files or, once pruned,
        // from its peers, which need not give back the blocks of a branch that it had left: no record of the
        // wallet's is in a block of this chain, and each is stored so, to be placed again as its block comes.
        // Otherwise the blocks that come are stored as the wallet's best ones while the records still name those
        // that never do, and a later load would take them for damaged.
        walletInstance->m_caught_up_from_fork = from_fork;
        walletInstance->m_stored_abandoned_conflicts.clear();
        walletInstance->HoldBestBlockForLackingKeys(0);
        return true;
    }
    // Before the placing, whose conflicts reach the records given up: one of them that came back shallower than the
    // block that the file holds for such a record would be written over it.
    walletInstance->TakeBackStoredAbandonedConflicts();
    walletInstance->PlaceLoadedRecordsOnProcessedChain();
    walletInstance->MarkAbandonedConflictedByProcessedChain();
    const int tip_height{walletInstance->m_last_block_processed_height};
    std::optional<int> scan_from;
    if (!walletInstance->FindAttachScan(chain, rescan_required, tip_height, scan_from, error)) return false;
    if (!scan_from) {
        // Nothing to scan: the node's tip is where its chain and the wallet's part, or none of its blocks can pay the
        // wallet.
        walletInstance->m_caught_up_from_fork = from_fork;
        walletInstance->HoldBestBlockForLackingKeys(tip_height + 1);
        return true;
    }
    const int rescan_height{*scan_from};
    // A locked wallet that lacks keys of its ranges scans without them.
    walletInstance->HoldBestBlockForLackingKeys(rescan_height);

    chain.initMessage(Translate("Rescanning…").Translation());
    walletInstance->WalletLogPrintf("Rescanning last %i blocks (from block %i)...\n", tip_height - rescan_height,
                                    rescan_height);

    WalletRescanReserver reserver{*walletInstance};
    if (!reserver.reserve()) {
        error = Translate("Failed to acquire rescan reserver during wallet initialization");
        return false;
    }
    // The scan starts on the chain that the wallet now stands on, which the node may have left meanwhile.
    uint256 start_block;
    chain.findAncestorByHeight(walletInstance->m_last_block_processed, rescan_height,
                               interfaces::FoundBlock{}.hash(start_block));
    const ScanResult result{walletInstance->ScanForWalletTransactions(start_block, rescan_height, /*max_height=*/{},
                                                                      reserver, /*save_progress=*/true)};
    if (result.status != ScanResult::SUCCESS) {
        error = Translate("Failed to rescan the wallet during initialization");
        return false;
    }
    walletInstance->SetLastBlockProcessedAndWrite(*result.last_scanned_height, result.last_scanned_block);
    walletInstance->m_caught_up_from_fork = from_fork;
    return true;
}

} // namespace wallet
