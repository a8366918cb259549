#include "bench/funded_node.h"
#include "bench/ratio.h"
#include "bench/wallet_node.h"
#include "consensus/limits.h"
#include "consensus/weight.h"
#include "crypto/sha256.h"
#include "mining/mining_options.h"
#include "script/script.h"
#include "util/check.h"
#include "wallet/wallet.h"

#include <deque>
#include <utility>
#include <vector>

using namespace wallet;

namespace {

constexpr int FULL_BLOCK_COUNT{1000};
constexpr size_t COINS_IN_FLIGHT{9000};
constexpr size_t SIGNATURE_SIZE{72};
constexpr size_t PUBKEY_SIZE{33};

/// Fills blocks with two-input payments of two outputs each, as large as payments to version-0 key hashes are, that
/// need no signatures: every output pays a witness script of its own that drops the two witness items that stand in
/// for a signature and a key.
class ChainFiller
{
public:
    /// Splits the first output of `coinbase`, which anyone can spend, into the coins that the blocks pass on.
    CTransactionRef Fund(const CTransaction& coinbase)
    {
        CMutableTransaction tx{SpendAnyone({{coinbase.GetHash(), 0}}, {})};
        const CAmount value{coinbase.vout.front().nValue / static_cast<CAmount>(COINS_IN_FLIGHT)};
        for (size_t count{0}; count < COINS_IN_FLIGHT; ++count)
            tx.vout.push_back(NewOutput(value));
        const CTransactionRef funding{MakeTransactionRef(std::move(tx))};
        AddCoins(*funding);
        return funding;
    }

    /// Payments that fill a block, which spend the oldest coins.
    std::vector<CTransactionRef> FillBlock()
    {
        std::vector<CTransactionRef> txs;
        for (int64_t weight{0};
             weight < int64_t{MAX_BLOCK_WEIGHT - DEFAULT_BLOCK_RESERVED_WEIGHT} - 2 * PAYMENT_WEIGHT;) {
            // Everything is made in place at its final size: these payments are made by the million, and a
            // witness given as a list of items would copy each of them.
            CMutableTransaction tx;
            tx.vin.reserve(2);
            tx.vout.reserve(2);
            CAmount total{0};
            for (int input{0}; input < 2; ++input) {
                const Coin coin{m_coins.front()};
                m_coins.pop_front();
                std::vector<std::vector<unsigned char>>& witness{
                    tx.vin.emplace_back(coin.outpoint).scriptWitness.stack};
                witness.reserve(3);
                witness.emplace_back(SIGNATURE_SIZE, 0x30);
                witness.emplace_back(PUBKEY_SIZE, 0x02);
                witness.emplace_back(coin.witness_script.begin(), coin.witness_script.end());
                total += coin.value;
            }
            tx.vout.push_back(NewOutput(total / 2));
            tx.vout.push_back(NewOutput(total - total / 2));
            txs.push_back(MakeTransactionRef(std::move(tx)));
            weight += GetTransactionWeight(*txs.back());
        }
        for (const CTransactionRef& tx : txs)
            AddCoins(*tx);
        return txs;
    }

private:
    /// About what one payment weighs.
    static constexpr int64_t PAYMENT_WEIGHT{950};

    struct Coin {
        COutPoint outpoint;
        CAmount value;
        CScript witness_script;
    };

    CTxOut NewOutput(CAmount value)
    {
        const CScript witness_script{CScript{} << OP_2DROP << static_cast<int64_t>(m_scripts_made++) << OP_DROP
                                               << OP_1};
        uint256 program;
        CSHA256{}.Write(witness_script.data(), witness_script.size()).Finalize(program.data());
        m_pending_scripts.push_back(witness_script);
        return CTxOut{value, CScript{} << OP_0 << std::vector<unsigned char>{program.begin(), program.end()}};
    }

    void AddCoins(const CTransaction& tx)
    {
        for (uint32_t index{0}; index < tx.vout.size(); ++index) {
            m_coins.push_back({{tx.GetHash(), index}, tx.vout[index].nValue, m_pending_scripts.front()});
            m_pending_scripts.pop_front();
        }
    }

    int64_t m_scripts_made{0};
    std::deque<CScript> m_pending_scripts;
    std::deque<Coin> m_coins;
};

Elapsed TimeReading(const ChainFixture& node, int first_height)
{
    return Time([&] {
        for (int height{first_height}; height <= node.Tip().nHeight; ++height) {
            CBlock block;
            Assert(node.Chainman().m_blockman.ReadBlock(block, *node.Tip().GetAncestor(height)));
        }
    });
}

Elapsed TimeRescan(CWallet& wallet, const ChainFixture& node, int first_height)
{
    WalletRescanReserver reserver{wallet};
    Assert(reserver.reserve());
    const CBlockIndex& start{*node.Tip().GetAncestor(first_height)};
    CWallet::ScanResult result;
    const Elapsed elapsed{Time([&] {
        result = wallet.ScanForWalletTransactions(start.GetBlockHash(), first_height, std::nullopt, reserver,
                                                  /*save_progress=*/false);
    })};
    Assert(result.status == CWallet::ScanResult::SUCCESS && result.last_scanned_height == node.Tip().nHeight);
    return elapsed;
}

void RescanVsRead(benchmark::State& state)
{
    // The scripts of these blocks need no signature, so checking them on this thread is quicker than handing each to a
    // verifying thread; only the chain's building is the faster for it.
    ChainOptions options{DaemonOptions()};
    options.script_check_threads = 0;
    WalletNode node{std::move(options)};
    ChainFiller filler;
    node.Mine({filler.Fund(*node.MatureCoinbases(1).front())});
    const int first_height{node.Tip().nHeight + 1};
    // The node has no peers to announce these blocks to. Its peer manager would still make a compact block of each
    // and keep the latest block, which costs the building a fifth of its time. With it listening, the reading and the
    // rescan after it also page-faulted for every block, as the heap was given back and taken again, and took half as
    // long again.
    node.WithoutPeerManager([&] {
        for (int count{0}; count < Sized(FULL_BLOCK_COUNT, 2); ++count) {
            BlockRef block{std::make_shared<const CBlock>(node.BuildBlock(node.Tip(), filler.FillBlock()))};
            Assert(IsFull(*block) && node.Submit(block));
            // The queued events hold the block too. Freed by the scheduler's thread it would slow down this thread's
            // allocations for the next one.
            node.Signals().SyncWithValidationInterfaceQueue();
            block.reset();
        }
    });
    const auto wallet{node.CreateDiskWallet("rescanning")};
    // The blocks were written just now, so they are in the file cache already, and a pair to warm up would only add
    // its time.
    MeasureRatio(
        state,
        [&] {
            return Sides{TimeReading(node, first_height), TimeRescan(*wallet, node, first_height)};
        },
        /*warm_up=*/false);
}

} // namespace

MEASUREMENT(RescanVsRead, "rescan_vs_read", 3);
