#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace wallet {

/// The named bits of a wallet's 64-bit flag set, stored in its "flags" record. Bits 0 to 31 that this software does
/// not know are kept and otherwise ignored; a wallet with an unknown bit from 32 up cannot be loaded.
enum WalletFlag : uint64_t {
    /// Outputs paid to an address that was already used may be left out of spending and balances.
    WALLET_FLAG_AVOID_REUSE = uint64_t{1} << 0,
    WALLET_FLAG_KEY_ORIGIN_METADATA = uint64_t{1} << 1,
    /// Every descriptor's cache holds its last hardened extended public keys.
    WALLET_FLAG_LAST_HARDENED_XPUB_CACHED = uint64_t{1} << 2,
    /// The wallet holds no private keys.
    WALLET_FLAG_DISABLE_PRIVATE_KEYS = uint64_t{1} << 32,
    /// The wallet was created without keys and has been given none yet.
    WALLET_FLAG_BLANK = uint64_t{1} << 33,
    /// The keys are kept by descriptor key managers.
    WALLET_FLAG_DESCRIPTORS = uint64_t{1} << 34,
    /// An external device signs.
    WALLET_FLAG_EXTERNAL_SIGNER = uint64_t{1} << 35,
};

inline constexpr uint64_t KNOWN_WALLET_FLAGS{WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_KEY_ORIGIN_METADATA |
                                             WALLET_FLAG_LAST_HARDENED_XPUB_CACHED | WALLET_FLAG_DISABLE_PRIVATE_KEYS |
                                             WALLET_FLAG_BLANK | WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_EXTERNAL_SIGNER};

/// The flags that a user may switch on an existing wallet.
inline constexpr uint64_t MUTABLE_WALLET_FLAGS{WALLET_FLAG_AVOID_REUSE};

/// The first bit that a stored flag set may not carry.
inline constexpr int FIRST_INTOLERABLE_FLAG_BIT{36};

/// Whether a stored flag set carries a required bit that this software does not know, so the wallet cannot be loaded.
constexpr bool HasIntolerableWalletFlags(uint64_t flags)
{
    return (flags >> FIRST_INTOLERABLE_FLAG_BIT) != 0;
}

constexpr bool IsKnownWalletFlag(uint64_t flag)
{
    return (flag & KNOWN_WALLET_FLAGS) != 0;
}

constexpr bool IsMutableWalletFlag(uint64_t flag)
{
    return (flag & MUTABLE_WALLET_FLAGS) != 0;
}

/// The name of each named flag, in ascending bit order. `at` throws `std::out_of_range` for any other value.
extern const std::map<uint64_t, std::string> WALLET_FLAG_NAMES;

/// The flag of each name, built from `WALLET_FLAG_NAMES`, in byte order of the names.
extern const std::map<std::string, uint64_t> WALLET_FLAGS_BY_NAME;

/// The warning shown when a flag is switched on; flags without a caveat have no entry.
extern const std::map<uint64_t, std::string> WALLET_FLAG_CAVEAT_TEXTS;

} // namespace wallet
