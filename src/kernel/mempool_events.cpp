/*
 * Gives each removal reason a fixed lower-case word.
 */
#include "kernel/mempool_events.h"

#include "util/check.h"

std::string RemovalReasonToString(MemPoolRemovalReason reason)
{
    // Without a `default`, compilers can warn of a reason that lacks a case; a value outside the
    // enumeration falls through to the assertion.
    switch (reason) {
    case MemPoolRemovalReason::EXPIRY: return "expiry";
    case MemPoolRemovalReason::SIZELIMIT: return "sizelimit";
    case MemPoolRemovalReason::REORG: return "reorg";
    case MemPoolRemovalReason::BLOCK: return "block";
    case MemPoolRemovalReason::CONFLICT: return "conflict";
    case MemPoolRemovalReason::REPLACED: return "replaced";
    }
    AssertionFailure(std::source_location::current(), "false");
}
