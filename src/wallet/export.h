#pragma once

#include "script/descriptor/cache.h"
#include "util/expected.h"
#include "util/fs.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

class CWallet;
struct WalletContext;

/// One descriptor of a wallet as it is listed and exported.
struct WalletDescInfo {
    /// With its checksum; public unless private keys were asked for.
    std::string descriptor;
    uint64_t creation_time;
    bool active;
    /// For an active descriptor, whether it gives change addresses.
    std::optional<bool> internal;
    /// First and end index, for a ranged descriptor.
    std::optional<std::pair<int64_t, int64_t>> range;
    int64_t next_index;
    DescriptorCache cache;
};

/// Every descriptor of the wallet, in no particular order, with the private keys it holds when `priv`. Fails for a
/// wallet with a key manager that holds no descriptor.
util::Expected<std::vector<WalletDescInfo>, std::string> GetActiveDescriptorStrings(const CWallet& wallet, bool priv);

/// Writes to `destination` a copy of `wallet` without private keys: its descriptors, transactions, address book,
/// persistent coin locks and best block. The caller holds the wallet's `cs_wallet`, and the wallet is only read.
/// Returns the path written. A destination that exists or holds a NUL character is refused; on any later failure,
/// and on an exception, nothing is left at `destination`.
util::Result<std::string> ExportWatchOnlyWallet(const CWallet& wallet, const fs::path& destination,
                                                WalletContext& context);

} // namespace wallet
