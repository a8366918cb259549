#pragma once

#include "interfaces/block_ref.h"
#include "mining/block_template.h"
#include "mining/mining_options.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "util/amount.h"
#include "util/time.h"
#include "util/uint256.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace node {
struct NodeContext;
} // namespace node

namespace interfaces {

/// One block template in the hands of a miner. It must not be used after the node that made it has gone.
class BlockTemplate
{
public:
    virtual ~BlockTemplate() = default;

    virtual CBlockHeader getBlockHeader() = 0;
    virtual CBlock getBlock() = 0;
    /// These two leave out the coinbase: entry `i` belongs to transaction `i + 1`.
    virtual std::vector<CAmount> getTxFees() = 0;
    virtual std::vector<int64_t> getTxSigops() = 0;
    virtual node::CoinbaseTemplate getCoinbaseTx() = 0;
    /// The siblings on the way from the coinbase up to the merkle root.
    virtual std::vector<uint256> getCoinbaseMerklePath() = 0;

    /// Completes the block with these fields and submits it as `Mining::submitBlock` does. The template keeps the
    /// completed block, so no other call may run beside this one. Without a coinbase it only returns false.
    virtual bool submitSolution(uint32_t version, uint32_t time, uint32_t nonce, CTransactionRef coinbase,
                                std::string& reason, std::string& debug) = 0;
    /// Tells a client that uses the former argument list that it must be updated.
    virtual void submitSolutionOld7(uint32_t /*version*/, uint32_t /*time*/, uint32_t /*nonce*/,
                                    CTransactionRef /*coinbase*/)
    {
        throw std::runtime_error{"Old submitSolution (@7) not supported. Please update your client!"};
    }

    /// Waits until the tip moves or the fees have risen enough, and returns a new template built with the same options.
    /// Null after the timeout, an interrupt or a shutdown request.
    virtual std::unique_ptr<BlockTemplate> waitNext(node::TemplateWaitOptions options = {}) = 0;
    /// Ends the current `waitNext`, or else the next one. Any thread may call it.
    virtual void interruptWait() = 0;
};

/// What a producer of blocks needs of the node. Any thread may call any member.
class Mining
{
public:
    virtual ~Mining() = default;

    virtual bool isTestChain() = 0;
    virtual bool isInitialBlockDownload() = 0;
    /// Nothing while the chain is empty.
    virtual std::optional<BlockRef> getTip() = 0;

    /// Waits for the node to have a tip, then until that is not `current_tip` or the timeout has passed, and returns
    /// it. Nothing after an interrupt or a shutdown request.
    virtual std::optional<BlockRef> waitTipChanged(const uint256& current_tip,
                                                   MillisecondsDouble timeout = MillisecondsDouble::max()) = 0;

    /// Builds a template on the tip. With `cooldown` it first waits for the node to catch up with the network, and the
    /// caller must not hold `cs_main`. Null after an interrupt or a shutdown request. Throws `std::runtime_error` if
    /// the options are unusable or the template fails its check.
    virtual std::unique_ptr<BlockTemplate> createNewBlock(const node::MiningOptions& options, bool cooldown) = 0;

    /// Ends the current wait of this object, or else its next one.
    virtual void interrupt() = 0;

    /// Whether `block` would be valid on the tip; nothing is stored. The texts say why not.
    virtual bool checkBlock(const CBlock& block, const node::BlockCheckOptions& options, std::string& reason,
                            std::string& debug) = 0;
    /// Whether `block` was new and has been found valid. If not, `reason` is "duplicate", "inconclusive" or the rule
    /// that it breaks.
    virtual bool submitBlock(const CBlock& block, std::string& reason, std::string& debug) = 0;

    /// One entry for each identifier, null where the mempool lacks the transaction. Empty if there is no mempool.
    virtual std::vector<CTransactionRef> getTransactionsByTxid(const std::vector<Txid>& txids) = 0;
    virtual std::vector<CTransactionRef> getTransactionsByWtxid(const std::vector<Wtxid>& wtxids) = 0;

    virtual node::NodeContext* context() = 0;
};

/// `node` must outlive the result. With `wait_loaded` it first waits for the chain state to be loaded, and returns null
/// if a shutdown is requested instead.
std::unique_ptr<Mining> MakeMining(node::NodeContext& node, bool wait_loaded);

} // namespace interfaces
