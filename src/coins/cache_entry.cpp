/*
 * Picks the hasher's key: a fixed one if deterministic, otherwise two salts drawn at construction.
 */
#include "coins/cache_entry.h"

#include "util/salted_hasher.h"

namespace {

constexpr SipState FIXED_KEY{0x0706050403020100, 0x0f0e0d0c0b0a0908};

} // namespace

SaltedCoinsCacheHasher::SaltedCoinsCacheHasher(bool deterministic)
    : m_keyed{deterministic ? FIXED_KEY : SipState{DrawHasherSalt(), DrawHasherSalt()}}
{}
