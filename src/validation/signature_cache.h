#pragma once

#include "crypto/sha256.h"
#include "script/signature_checker.h"
#include "support/cuckoo_cache.h"
#include "util/sync.h"
#include "util/uint256.h"

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <vector>

/// Remembers valid signatures, so that one verified for the mempool costs no curve operation in its block.
/// The entries are salted, so that nobody can aim at a slot. Any number of threads may use it at once.
class SignatureCache
{
public:
    explicit SignatureCache(size_t max_bytes);

    uint256 ECDSAEntry(const uint256& sighash, std::span<const uint8_t> sig, const CPubKey& pubkey) const;
    uint256 SchnorrEntry(const uint256& sighash, std::span<const uint8_t> sig, const XOnlyPubKey& pubkey) const;

    /// With `erase`, a later `Store` may reuse the slot of an entry that is found.
    bool Lookup(const uint256& entry, bool erase);
    void Store(const uint256& entry);

private:
    CSHA256 m_ecdsa_hasher;
    CSHA256 m_schnorr_hasher;
    CuckooSet<uint256> m_entries;
    std::shared_mutex m_entries_mutex;
};

/// Entries that checks found in a signature cache and left there, for their owner to use up once it knows that it may.
/// Any number of threads may add to it at once.
class SignatureCacheHits
{
public:
    void Add(const uint256& entry) LOCKS_EXCLUDED(m_mutex);
    /// Uses up, and forgets, every entry added so far.
    void UseUp(SignatureCache& cache) LOCKS_EXCLUDED(m_mutex);

private:
    Mutex m_mutex;
    std::vector<uint256> m_entries GUARDED_BY(m_mutex);
};

/// Asks the cache before the curve. With `store` it adds what it verifies; without, it uses up the entries it finds,
/// or, given `deferred_hits`, leaves them in the cache and adds them there.
class CachingTransactionSignatureChecker final : public TransactionSignatureChecker
{
public:
    CachingTransactionSignatureChecker(const CTransaction* tx, uint32_t in_index, CAmount amount, bool store,
                                       SignatureCache& cache, const PrecomputedTransactionData& txdata,
                                       SignatureCacheHits* deferred_hits = nullptr)
        : TransactionSignatureChecker{tx, in_index, amount, txdata, MissingDataBehavior::ASSERT_FAIL},
          m_store{store},
          m_cache{cache},
          m_deferred_hits{store ? nullptr : deferred_hits}
    {}

    bool VerifyECDSASignature(std::span<const uint8_t> sig, const CPubKey& pubkey,
                              const uint256& sighash) const override;
    bool VerifySchnorrSignature(std::span<const uint8_t> sig, const XOnlyPubKey& pubkey,
                                const uint256& sighash) const override;

private:
    bool VerifyThroughCache(const uint256& entry, auto verify) const;

    const bool m_store;
    SignatureCache& m_cache;
    SignatureCacheHits* const m_deferred_hits;
};
