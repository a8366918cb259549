/*
 * Looks for a nonce that brings a block header's hash down to its own target, and returns the
 * header with that nonce in hex. Grind splits the 32-bit nonces among one worker per core, and the
 * workers share one GrindResult. The first to succeed sets the flag that stops the rest.
 */
#include "apps/quorvane-util/commands.h"

#include "common/hex_forms.h"
#include "common/system.h"
#include "consensus/pow.h"
#include "primitives/block.h"
#include "serialize/streams.h"
#include "util/arith_uint256.h"
#include "util/encodings.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace {

/// Tries between two looks at the shared flag.
constexpr int BATCH_SIZE{5000};

struct GrindResult {
    std::atomic<bool> found{false};
    /// Written by the worker that sets `found`; read once all have ended.
    uint32_t nonce{0};
};

/// Tries the nonces that are congruent to `offset` modulo `step`.
void GrindWorker(CPureBlockHeader header, const arith_uint256& target, uint32_t offset, uint32_t step,
                 GrindResult& result)
{
    // Counting in 64 bits lets the sum pass the last nonce and end the loop; 32 bits would wrap
    // round and never finish. With offset 1 and step 4 the worker tries 1, 5, 9 and so on.
    constexpr uint64_t LAST_NONCE{std::numeric_limits<uint32_t>::max()};
    for (uint64_t nonce{offset}; nonce <= LAST_NONCE && !result.found;) {
        for (int tries{0}; tries < BATCH_SIZE && nonce <= LAST_NONCE; ++tries, nonce += step) {
            header.nNonce = nonce;
            if (UintToArith256(header.GetHash()) > target) continue;
            // The exchange returns the old value, so just one worker sees false and writes the
            // nonce, even if two succeed together.
            if (!result.found.exchange(true)) result.nonce = header.nNonce;
            return;
        }
    }
}

} // namespace

tool::Outcome Grind(std::span<const std::string> arguments)
{
    if (arguments.size() != 1) return {"Must specify block header to grind", EXIT_FAILURE};
    CBlockHeader header;
    if (!DecodeHexBlockHeader(header, arguments[0])) return {"Could not decode block header", EXIT_FAILURE};

    GrindResult result;
    // With all bits set as the limit, the header's own difficulty counts, however easy it is.
    const uint256 no_limit{ArithToUint256(~arith_uint256{})};
    if (const auto target{DeriveTarget(header.nBits, no_limit)}) {
        // At least one, since a step of zero would retry the same nonce forever.
        const uint32_t count = std::max(GetNumCores(), 1);
        // The threads join when this block ends, so the result is read after the last worker has
        // stopped.
        std::vector<std::jthread> workers;
        for (uint32_t offset{0}; offset < count; ++offset) {
            // `offset` is captured by value because the loop changes it while the thread starts.
            workers.emplace_back([&, offset] { GrindWorker(header, *target, offset, count, result); });
        }
    }
    if (!result.found) return {"Could not satisfy difficulty target", EXIT_FAILURE};

    header.nNonce = result.nonce;
    DataStream stream;
    stream << header;
    return {HexStr(stream)};
}
