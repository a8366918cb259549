/*
 * Hashes a service by feeding its network, port and address bytes, in that order, to keyed
 * SipHash.
 */
#include "netbase/address_hashers.h"

#include "crypto/siphash.h"

size_t SaltedServiceHasher::operator()(const CService& service) const noexcept
{
    return CSipHasher{m_k0, m_k1}
        .Write(static_cast<uint64_t>(service.m_net))
        .Write(uint64_t{service.GetPort()})
        .Write(service.Bytes())
        .Finalize();
}
