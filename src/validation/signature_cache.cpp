/*
 * Turns a signature check into a salted SHA-256 entry and looks that up in a shared set before it
 * does any curve operation. The checker builds the entry from the sighash, the key and the
 * signature; on a miss it verifies, and may store the entry. Hits that must not be used up yet
 * collect in a list with its own lock, until their owner spends them.
 */
#include "validation/signature_cache.h"

#include "keys/pubkey.h"
#include "logging/log.h"
#include "util/random.h"

#include <array>
#include <mutex>

namespace {

/// The salt and the padding fill one block, so an entry costs only the hashing of its own bytes.
CSHA256 SaltedHasher(const uint256& salt, unsigned char tag)
{
    // With 64-byte blocks and a 32-byte salt, this is the tag followed by 31 zeros. The tag keeps
    // ECDSA and Schnorr entries apart.
    const std::array<unsigned char, CSHA256::BLOCK_SIZE - uint256::size()> padding{tag};
    return CSHA256{}.Write(salt.data(), salt.size()).Write(padding.data(), padding.size());
}

// `hasher` is a copy, so the salted state in the cache stays ready for the next entry.
uint256 HashEntry(CSHA256 hasher, const auto&... pieces)
{
    (hasher.Write(pieces.data(), pieces.size()), ...);
    uint256 entry;
    hasher.Finalize(entry.data());
    return entry;
}

} // namespace

SignatureCache::SignatureCache(size_t max_bytes)
{
    uint256 salt;
    GetRandomBytes(salt);
    m_ecdsa_hasher = SaltedHasher(salt, 'E');
    m_schnorr_hasher = SaltedHasher(salt, 'S');

    const auto capacity{m_entries.SetupBytes(max_bytes)};
    LogInfo("Using %zu MiB out of %zu MiB requested for signature cache, able to store %zu elements",
            capacity.bytes >> 20, max_bytes >> 20, capacity.slots);
}

uint256 SignatureCache::ECDSAEntry(const uint256& sighash, std::span<const uint8_t> sig, const CPubKey& pubkey) const
{
    return HashEntry(m_ecdsa_hasher, sighash, pubkey, sig);
}

uint256 SignatureCache::SchnorrEntry(const uint256& sighash, std::span<const uint8_t> sig,
                                     const XOnlyPubKey& pubkey) const
{
    return HashEntry(m_schnorr_hasher, sighash, pubkey, sig);
}

bool SignatureCache::Lookup(const uint256& entry, bool erase)
{
    // Erasing lookups share the lock too, so `Contains` must tolerate concurrent calls with
    // `erase` set.
    const std::shared_lock lock{m_entries_mutex};
    return m_entries.Contains(entry, erase);
}

void SignatureCache::Store(const uint256& entry)
{
    const std::unique_lock lock{m_entries_mutex};
    m_entries.Insert(entry);
}

void SignatureCacheHits::Add(const uint256& entry)
{
    LOCK(m_mutex);
    m_entries.push_back(entry);
}

void SignatureCacheHits::UseUp(SignatureCache& cache)
{
    LOCK(m_mutex);
    // An entry that has gone since, or was added twice, does no harm: the result is ignored.
    for (const uint256& entry : m_entries)
        cache.Lookup(entry, /*erase=*/true);
    m_entries.clear();
}

bool CachingTransactionSignatureChecker::VerifyThroughCache(const uint256& entry, auto verify) const
{
    // A hit is used up only with neither `store` nor deferred hits.
    if (m_cache.Lookup(entry, /*erase=*/!m_store && !m_deferred_hits)) {
        if (m_deferred_hits) m_deferred_hits->Add(entry);
        return true;
    }
    // Failures are not remembered, so a bad signature is verified again each time.
    if (!verify()) return false;
    if (m_store) m_cache.Store(entry);
    return true;
}

bool CachingTransactionSignatureChecker::VerifyECDSASignature(std::span<const uint8_t> sig, const CPubKey& pubkey,
                                                              const uint256& sighash) const
{
    // The qualified call bypasses the override, which would otherwise call itself without end.
    return VerifyThroughCache(m_cache.ECDSAEntry(sighash, sig, pubkey),
                              [&] { return TransactionSignatureChecker::VerifyECDSASignature(sig, pubkey, sighash); });
}

bool CachingTransactionSignatureChecker::VerifySchnorrSignature(std::span<const uint8_t> sig, const XOnlyPubKey& pubkey,
                                                                const uint256& sighash) const
{
    return VerifyThroughCache(m_cache.SchnorrEntry(sighash, sig, pubkey), [&] {
        return TransactionSignatureChecker::VerifySchnorrSignature(sig, pubkey, sighash);
    });
}
