#pragma once

#include "support/secure_allocator.h"
#include "wallet/keys/crypter.h"

#include <chrono>

namespace wallet {

/// How long one derivation of a pass-phrase key should take on the machine that encrypts.
inline constexpr auto MASTER_KEY_DERIVATION_TARGET{std::chrono::milliseconds{100}};

/// Encrypts `plain_master_key` under `passphrase` into `master_key`, keeping its salt and method and calibrating its
/// iteration count to take about `MASTER_KEY_DERIVATION_TARGET`, never fewer than `MIN_DERIVE_ITERATIONS`. The
/// calibration starts from the record's current count. On failure `master_key` is unchanged.
[[nodiscard]] bool EncryptMasterKey(const SecureString& passphrase, const CKeyingMaterial& plain_master_key,
                                    CMasterKey& master_key);

/// Whether a master-key record could ever open: only the one derivation method, at least one round, a salt of
/// `WALLET_CRYPTO_SALT_SIZE` bytes and room for exactly one encrypted key. No writer makes any other.
bool MasterKeyRecordCanBeValid(const CMasterKey& master_key);

/// Decrypts the master key of a record. False for a wrong pass phrase (detected by the padding) or a record whose
/// derivation parameters are unusable, or one whose key does not come out at `WALLET_CRYPTO_KEY_SIZE` bytes, which a
/// wrong pass phrase would almost always give where the padding happens to pass; `plain_master_key` is then of no
/// use.
[[nodiscard]] bool DecryptMasterKey(const SecureString& passphrase, const CMasterKey& master_key,
                                    CKeyingMaterial& plain_master_key);

} // namespace wallet
