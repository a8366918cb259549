#pragma once

#include "netbase/net_address.h"
#include "util/salted_hasher.h"

#include <cstddef>
#include <cstdint>

/// Hashes services for hash tables. Every hasher draws its own random key, so peers cannot aim at one bucket.
class SaltedServiceHasher
{
public:
    SaltedServiceHasher() = default;
    /// With a key of the caller's choice, for hashes that must be repeatable.
    SaltedServiceHasher(uint64_t k0, uint64_t k1) : m_k0{k0}, m_k1{k1} {}

    size_t operator()(const CService& service) const noexcept;

private:
    uint64_t m_k0{DrawHasherSalt()};
    uint64_t m_k1{DrawHasherSalt()};
};

/// The same for addresses without a port.
class SaltedNetAddrHasher
{
public:
    size_t operator()(const CNetAddr& address) const noexcept { return m_hasher(CService{address, 0}); }

private:
    SaltedServiceHasher m_hasher;
};
