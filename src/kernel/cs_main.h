#pragma once

#include "util/sync.h"

/// The main lock: it guards the block index, the block files' bookkeeping and every chain state with its coins.
extern RecursiveMutex cs_main;
