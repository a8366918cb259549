#pragma once

// Hash functions for tables keyed by identifiers. The salted ones draw a key of their own, so that nobody can craft
// identifiers that crowd one bucket; copies share the key, and threads may share a hasher.

#include "crypto/siphash.h"
#include "primitives/transaction.h"
#include "primitives/txid.h"
#include "util/salted_hasher.h"
#include "util/uint256.h"

#include <cstddef>

class SaltedUint256Hasher
{
public:
    size_t operator()(const uint256& hash) const noexcept { return m_hasher(hash); }

private:
    PresaltedSipHasher m_hasher{DrawHasherSalt(), DrawHasherSalt()};
};

template <typename Identifier>
class SaltedIdentifierHasher
{
public:
    size_t operator()(const Identifier& id) const noexcept { return m_hasher(id.ToUint256()); }

private:
    SaltedUint256Hasher m_hasher;
};

using SaltedTxidHasher = SaltedIdentifierHasher<Txid>;

class SaltedOutpointHasher
{
public:
    size_t operator()(const COutPoint& outpoint) const noexcept
    {
        return m_hasher.HashWithExtra(outpoint.hash.ToUint256(), outpoint.n);
    }

private:
    PresaltedSipHasher m_hasher{DrawHasherSalt(), DrawHasherSalt()};
};

/// Block hashes need no salt: they are uniform already, and each costs a proof of work.
struct BlockHasher {
    size_t operator()(const uint256& hash) const noexcept { return hash.GetUint64(0); }
};
