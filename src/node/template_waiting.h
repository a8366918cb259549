#pragma once

#include "interfaces/block_ref.h"
#include "kernel/cs_main.h"
#include "mining/block_template.h"
#include "mining/mining_options.h"
#include "node/kernel_notifications.h"
#include "util/time.h"
#include "util/uint256.h"

#include <memory>
#include <optional>

class ChainstateManager;
class CTxMemPool;

// The waits of a miner. Each sleeps on the tip condition of `notifications` and ends early once a shutdown is requested
// or `interrupt` is set. That flag belongs to the caller but is guarded by the tip mutex; the wait that sees it clears
// it.

namespace node {

/// Nothing while the chain is empty. Takes `cs_main`.
std::optional<interfaces::BlockRef> GetTip(const ChainstateManager& chainman);

/// Ends the wait that was given this flag, or else the next one.
void InterruptWait(KernelNotifications& notifications, bool& interrupt);

/// Waits without limit for there to be a tip, and then until it is not `current_tip` or `timeout` has passed since the
/// call. Returns the tip, changed or not; nothing if the wait was ended early.
std::optional<interfaces::BlockRef> WaitTipChanged(const ChainstateManager& chainman,
                                                   KernelNotifications& notifications, const uint256& current_tip,
                                                   MillisecondsDouble timeout, bool& interrupt);

/// Holds back a miner for as long as we know of further headers and their blocks keep arriving. It gives up on blocks
/// that do not come, so that withholding one cannot stop us from mining. False if the wait was ended early.
bool CooldownWhileHeadersAhead(const ChainstateManager& chainman, KernelNotifications& notifications,
                               const interfaces::BlockRef& last_tip, bool& interrupt) LOCKS_EXCLUDED(cs_main);

/// Waits out the initial download, and then cools down in that way.
bool WaitUntilCaughtUp(const ChainstateManager& chainman, KernelNotifications& notifications, interfaces::BlockRef tip,
                       bool& interrupt) LOCKS_EXCLUDED(cs_main);

/// Waits until a template would be better than `current`, and builds it: when the tip has moved, when the difficulty
/// may drop to its minimum, or when the fees, which are tried once a second, have risen by the threshold. Null after
/// the timeout or if the wait was ended early. Throws what the block assembler throws.
std::unique_ptr<CBlockTemplate> WaitAndCreateNewBlock(ChainstateManager& chainman, KernelNotifications& notifications,
                                                      const CTxMemPool* mempool, const CBlockTemplate& current,
                                                      const TemplateWaitOptions& options,
                                                      const MiningOptions& assemble_options, bool& interrupt)
    LOCKS_EXCLUDED(cs_main);

} // namespace node
