/*
 * Copies command-line settings into the peer manager's options, leaving a field as the caller set
 * it when its argument is absent.
 */
#include "peer/options.h"

#include "common/args.h"

#include <algorithm>
#include <limits>

namespace node {

void ApplyArgsManOptions(const ArgsManager& args, PeerManagerOptions& options)
{
    options.tx_reconciliation = args.GetBoolArg("-txreconciliation", options.tx_reconciliation);
    // Clamped in 64 bits before the cast, which alone would turn -1 into 4294967295.
    if (const auto count{args.GetIntegerArg<int64_t>("-blockreconstructionextratxn")}) {
        options.extra_txs_kept =
            static_cast<uint32_t>(std::clamp<int64_t>(*count, 0, std::numeric_limits<uint32_t>::max()));
    }
    options.capture_all_messages = args.GetBoolArg("-capturemessages", options.capture_all_messages);
    options.blocks_only = args.GetBoolArg("-blocksonly", options.blocks_only);
    if (const auto rate{args.GetIntegerArg<int64_t>("-txsendrate")}) {
        // A rate of 0 becomes 1, and 5000 becomes 1000.
        options.tx_send_rate = static_cast<int32_t>(std::clamp<int64_t>(*rate, 1, MAX_TX_SEND_RATE));
    }
    options.use_private_broadcast = args.GetBoolArg("-privatebroadcast", options.use_private_broadcast);
}

} // namespace node
