/*
 * Defines the lookup tables between wallet flag bits, their names and the warnings tied to them.
 */
#include "wallet/keys/flags.h"

namespace wallet {

const std::map<uint64_t, std::string> WALLET_FLAG_NAMES{
    {WALLET_FLAG_AVOID_REUSE, "avoid_reuse"},
    {WALLET_FLAG_KEY_ORIGIN_METADATA, "key_origin_metadata"},
    {WALLET_FLAG_LAST_HARDENED_XPUB_CACHED, "last_hardened_xpub_cached"},
    {WALLET_FLAG_DISABLE_PRIVATE_KEYS, "disable_private_keys"},
    {WALLET_FLAG_BLANK, "blank"},
    {WALLET_FLAG_DESCRIPTORS, "descriptor_wallet"},
    {WALLET_FLAG_EXTERNAL_SIGNER, "external_signer"},
};

// Built from the names above, which this unit defines first, so that the two tables cannot disagree.
const std::map<std::string, uint64_t> WALLET_FLAGS_BY_NAME{[] {
    std::map<std::string, uint64_t> by_name;
    // A new flag must be added to this list as well as to the names: left out here, it cannot be
    // found by name.
    for (const uint64_t flag :
         {WALLET_FLAG_AVOID_REUSE, WALLET_FLAG_KEY_ORIGIN_METADATA, WALLET_FLAG_LAST_HARDENED_XPUB_CACHED,
          WALLET_FLAG_DISABLE_PRIVATE_KEYS, WALLET_FLAG_BLANK, WALLET_FLAG_DESCRIPTORS, WALLET_FLAG_EXTERNAL_SIGNER}) {
        // A flag listed here without a name makes `at` throw during static initialisation, which
        // ends the program at startup.
        by_name.emplace(WALLET_FLAG_NAMES.at(flag), flag);
    }
    return by_name;
}()};

// Look entries up with `find`, since a flag may have none.
const std::map<uint64_t, std::string> WALLET_FLAG_CAVEAT_TEXTS{
    {WALLET_FLAG_AVOID_REUSE,
     "You need to rescan the blockchain in order to correctly mark used destinations in the past. Until this is done, "
     "some destinations may be considered unused, even if the opposite is the case."},
};

} // namespace wallet
