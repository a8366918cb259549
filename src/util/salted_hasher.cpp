#include "util/salted_hasher.h"

#include "crypto/siphash.h"
#include "util/random.h"

uint64_t DrawHasherSalt()
{
    // Keying a generator costs microseconds, and accepting one transaction builds several tables.
    thread_local FastRandomContext rng;
    return rng.NextUInt64();
}

uint64_t SaltedSpanSipHasher::Hash(std::span<const unsigned char> bytes) const noexcept
{
    return CSipHasher{m_k0, m_k1}.Write(bytes).Finalize();
}
