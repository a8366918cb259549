/*
 * Turns a passphrase into the key that encrypts or decrypts a wallet's master key, and picks how
 * many derivation rounds that takes. Encryption first times derivations on the running machine to
 * choose a count, then stores that count in the record beside the ciphertext. Decryption repeats
 * the derivation from the record's salt, count and method, so these must stay as they were when
 * the key was encrypted.
 */
#include "wallet/master_key.h"

#include "util/time.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace wallet {
namespace {

/// What one timed derivation says about the iteration count that would take the target time.
struct Timing {
    /// The derivation itself failed, or the estimate lies outside what a count can hold.
    bool failed{false};
    /// No value when the clock did not move, as under a mocked time.
    std::optional<uint32_t> rounds;
};

// Scales the count linearly by time: 100,000 rounds that take half the target time give an
// estimate of 200,000.
Timing TimeDerivation(WalletCrypter& crypter, const SecureString& passphrase, const CMasterKey& master_key,
                      uint32_t rounds)
{
    const auto start{NodeClock::now()};
    if (!crypter.SetKeyFromPassphrase(passphrase, master_key.vchSalt, rounds, master_key.nDerivationMethod)) {
        return {.failed = true, .rounds = std::nullopt};
    }
    const auto elapsed{NodeClock::now() - start};
    if (elapsed <= NodeClock::duration::zero()) return {};
    const double target_ns{std::chrono::duration<double, std::nano>{MASTER_KEY_DERIVATION_TARGET}.count()};
    const double estimate{rounds * target_ns / std::chrono::duration<double, std::nano>{elapsed}.count()};
    // An estimate below 1 would truncate to zero rounds, and converting one above the 32-bit
    // maximum is undefined behaviour.
    if (estimate < 1.0 || estimate > std::numeric_limits<uint32_t>::max())
        return {.failed = true, .rounds = std::nullopt};
    return {.failed = false, .rounds = static_cast<uint32_t>(estimate)};
}

/// The calibrated count: two timed derivations, the second with the first's estimate, averaged. No value on failure.
std::optional<uint32_t> CalibrateRounds(WalletCrypter& crypter, const SecureString& passphrase,
                                        const CMasterKey& master_key)
{
    const Timing first{TimeDerivation(crypter, passphrase, master_key, master_key.nDeriveIterations)};
    if (first.failed) return std::nullopt;
    if (!first.rounds) return MIN_DERIVE_ITERATIONS;
    const Timing second{TimeDerivation(crypter, passphrase, master_key, *first.rounds)};
    if (second.failed) return std::nullopt;
    if (!second.rounds) return MIN_DERIVE_ITERATIONS;
    // The sum is taken in 64 bits: 4,000,000,000 and 4,200,000,000 would overflow 32 bits, while
    // their average fits.
    const auto average{static_cast<uint32_t>((uint64_t{*first.rounds} + *second.rounds) / 2)};
    return std::max(average, MIN_DERIVE_ITERATIONS);
}

} // namespace

bool EncryptMasterKey(const SecureString& passphrase, const CKeyingMaterial& plain_master_key, CMasterKey& master_key)
{
    // Work goes on in a copy, so a failure at any step leaves the caller's record unchanged.
    CMasterKey candidate{master_key};
    WalletCrypter crypter;

    const auto rounds{CalibrateRounds(crypter, passphrase, candidate)};
    if (!rounds) return false;
    candidate.nDeriveIterations = *rounds;

    // The crypter still holds the key of a timing run, so it is derived again with the count that
    // the record will carry.
    if (!crypter.SetKeyFromPassphrase(passphrase, candidate.vchSalt, candidate.nDeriveIterations,
                                      candidate.nDerivationMethod)) {
        return false;
    }
    if (!crypter.Encrypt(plain_master_key, candidate.vchEncryptedKey)) return false;
    master_key = std::move(candidate);
    return true;
}

bool MasterKeyRecordCanBeValid(const CMasterKey& master_key)
{
    // Checks only the record's form; whether a passphrase fits it shows only on decryption.
    return master_key.nDerivationMethod == 0 && master_key.nDeriveIterations > 0 &&
           master_key.vchSalt.size() == WALLET_CRYPTO_SALT_SIZE &&
           master_key.vchEncryptedKey.size() == WALLET_CRYPTO_KEY_SIZE + WALLET_CRYPTO_IV_SIZE;
}

bool DecryptMasterKey(const SecureString& passphrase, const CMasterKey& master_key, CKeyingMaterial& plain_master_key)
{
    WalletCrypter crypter;
    if (!crypter.SetKeyFromPassphrase(passphrase, master_key.vchSalt, master_key.nDeriveIterations,
                                      master_key.nDerivationMethod)) {
        return false;
    }
    // The size is checked after the output is written, so the output counts only when this returns
    // true.
    return crypter.Decrypt(master_key.vchEncryptedKey, plain_master_key) &&
           plain_master_key.size() == WALLET_CRYPTO_KEY_SIZE;
}

} // namespace wallet
