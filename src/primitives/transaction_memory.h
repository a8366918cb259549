#pragma once

#include <cstddef>

class CTransaction;

/// The estimated heap use of a shared transaction, in bytes.
size_t TransactionMemoryUsage(const CTransaction& tx);
