#pragma once

// Reading the whole set of unspent outputs on behalf of a client. Failures are thrown as JSON-RPC error objects.

#include "coins/coins_view.h"
#include "kernel/cs_main.h"

#include <memory>

class Chainstate;

/// Brings the coins database up to the tip.
void FlushCoinsOrThrow(Chainstate& chainstate);

/// Writes the coins cache out, leaving it filled, and opens a cursor over the coins at the tip. Blocks that are
/// connected later do not change what it shows.
std::unique_ptr<CCoinsViewCursor> OpenCursorAtTip(Chainstate& chainstate) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/// The coin that a valid cursor stands on.
void ReadCoinOrThrow(const CCoinsViewCursor& cursor, COutPoint& outpoint, Coin& coin);

[[noreturn]] void ThrowUnreadableUtxoSet();
