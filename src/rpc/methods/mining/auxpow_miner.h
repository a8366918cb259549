#pragma once

#include "keys/destination.h"
#include "primitives/block.h"
#include "util/sync.h"
#include "util/uint256.h"
#include "json/json_value.h"

#include <cstdint>
#include <map>
#include <string_view>

class CBlockIndex;
class CScript;
class CTxMemPool;
struct JSONRPCRequest;

namespace interfaces {
class Mining;
} // namespace interfaces

/// Prepares blocks for merged mining and keeps them until their proofs arrive. The miner sees only a block's hash.
///
/// Every block stays submittable until one is built on another tip. Failures are thrown, as from a command.
/// Any thread may call any member, but not with `cs_main` held: the miner's own lock comes first.
class AuxpowMiner
{
public:
    /// The one that the node's commands and the wallets' share.
    static AuxpowMiner& get();

    /// Describes the current block that pays to `payout_script`. It is built anew when the script has none, when the
    /// tip has moved, or when the mempool has changed since the last build and that build is more than a minute old.
    /// The last build is that of any script, so a build for another one takes up the change.
    JsonValue createAuxBlock(const JSONRPCRequest& request, const CScript& payout_script)
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// Attaches the proof to the block of this hash, and returns whether validation accepted the two. A text that is
    /// not hexadecimal, or holds bytes after the proof, is refused with `RPC_UNDECODABLE`; one that ends early throws
    /// the stream's failure.
    bool submitAuxBlock(const JSONRPCRequest& request, std::string_view hash_hex, std::string_view auxpow_hex) const
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    /// `tip` must stay the tip meanwhile.
    const CBlock& getCurrentBlock(const CBlockIndex& tip, interfaces::Mining& miner, const CTxMemPool& mempool,
                                  const CScript& payout_script) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    bool IsRebuildDue(const CTxMemPool& mempool) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    CBlock lookupSavedBlock(std::string_view hash_hex) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    mutable Mutex m_mutex;
    /// Every block built on `m_prev_tip`.
    std::map<uint256, CBlock> m_blocks_by_hash GUARDED_BY(m_mutex);
    /// The latest of them for each payout script.
    std::map<CScriptID, const CBlock*> m_current_by_script GUARDED_BY(m_mutex);

    /// The tip, the mempool's counter and the time when the last block was built.
    const CBlockIndex* m_prev_tip GUARDED_BY(m_mutex){nullptr};
    uint32_t m_tx_updated_last GUARDED_BY(m_mutex){0};
    int64_t m_built_at GUARDED_BY(m_mutex){0};
};
