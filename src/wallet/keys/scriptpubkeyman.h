#pragma once

#include "keys/destination.h"
#include "keys/output_type.h"
#include "logging/log.h"
#include "psbt/psbt_error.h"
#include "script/script.h"
#include "util/format.h"
#include "util/result.h"
#include "util/salted_hasher.h"
#include "util/signals.h"
#include "util/stop_requested.h"
#include "util/uint256.h"
#include "wallet/keys/crypter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

class Coin;
class COutPoint;
class PartiallySignedTransaction;
class SigningProvider;
enum class SigningResult;
struct CMutableTransaction;
struct PSBTFillOptions;
struct PrecomputedTransactionData;
struct SignatureData;

namespace wallet {

class WalletBatch;
class WalletDatabase;
class KeyMetadata;

/// Hashes output scripts for hash tables, under a key of its own.
struct SaltedScriptHasher {
    SaltedSipHasher hasher;
    std::size_t operator()(const CScript& script) const noexcept
    {
        return hasher(std::span{script.data(), script.size()});
    }
};

using ScriptPubKeySet = std::unordered_set<CScript, SaltedScriptHasher>;

/// The most indexes that one top-up keeps derived past the next index, whatever `-keypool` or `keypoolrefill` ask, and
/// so the furthest past its next index that a stored range may end. A key of a range costs about 600 bytes of memory
/// and 80 microseconds while it is derived, and 420 bytes and 80 microseconds at every load after: a range this long
/// takes some 630 GB and a day to fill, and again a day to load. One that ends further (up to the last index, 2^31-1,
/// from index 0 needs 1.3 TB to fill and two days at each load) was written by no top-up on any machine; earlier
/// versions filled any size asked of them, so anything shorter may well have been.
inline constexpr int64_t MAX_KEYPOOL_SIZE{int64_t{1} << 30};

/// What a key manager needs of its wallet; the wallet implements it and outlives its managers.
class WalletStorage
{
public:
    virtual ~WalletStorage() = default;

    /// The wallet's name as log prefixes and error texts show it.
    virtual std::string GetDisplayName() const = 0;
    /// Every write of a manager goes through a `WalletBatch` opened on this database.
    virtual WalletDatabase& GetDatabase() const = 0;
    virtual bool IsWalletFlagSet(uint64_t flag) const = 0;
    /// Clears `WALLET_FLAG_BLANK` inside the caller's batch.
    virtual void UnsetBlankWalletFlag(WalletBatch& batch) = 0;
    /// Runs `callback` with the master key under the wallet's key lock and returns its result. While the wallet is
    /// locked the key is empty, so every decryption inside fails.
    virtual bool WithEncryptionKey(const std::function<bool(const CKeyingMaterial&)>& callback) const = 0;
    /// Whether the wallet has a master key, that is, is encrypted.
    virtual bool HasEncryptionKeys() const = 0;
    /// Encrypted, and the master key is not in memory. False for a wallet that is not encrypted.
    virtual bool IsLocked() const = 0;
    /// Tells the wallet which scripts `spkm` has just added.
    virtual void TopUpCallback(const std::set<CScript>& scripts, class ScriptPubKeyMan* spkm) = 0;
    /// Tells the wallet that `spkm` no longer has `scripts`, which a top-up or a replacement had added before its
    /// transaction failed to reach the file. Called with the same locks held as `TopUpCallback`.
    virtual void TopUpUndone(const std::set<CScript>& /*scripts*/, class ScriptPubKeyMan* /*spkm*/) {}
    /// Whether the program is stopping, so that a long derivation should give up. Takes no lock.
    virtual bool IsStopping() const { return false; }
    /// Whether a transaction that the wallet stored, given up or not, pays `script`. Called with the wallet's lock
    /// held.
    virtual bool IsPaidByStoredTransaction(const CScript& /*script*/) const { return false; }
};

/// What a long derivation throws when it gives up because `WalletStorage::IsStopping` said so. Nothing that it
/// derived is kept, and a load that it ends is no fault of the wallet's file.
using util::StopRequested;

/// An address that a manager found in use, with whether it is change when the manager knows.
struct MarkedDestination {
    CTxDestination dest;
    std::optional<bool> internal;
};

/// A key manager: one way of holding keys, asked by its wallet whether a script is the wallet's, for addresses,
/// signatures and metadata. It reaches its wallet only through `WalletStorage`. Each manager guards its fields with
/// a recursive mutex of its own and calls the wallet (`WithEncryptionKey`, `IsLocked`, `TopUpCallback`) and emits
/// its signals with that lock held; the wallet takes its own lock before entering a manager, never after.
/// The defaults below suit a manager that does not support the operation; none of them throws.
class ScriptPubKeyMan
{
public:
    explicit ScriptPubKeyMan(WalletStorage& storage) : m_storage{storage} {}
    virtual ~ScriptPubKeyMan() = default;
    ScriptPubKeyMan(const ScriptPubKeyMan&) = delete;
    ScriptPubKeyMan& operator=(const ScriptPubKeyMan&) = delete;

    /// The next unused address, or why there is none.
    virtual util::Result<CTxDestination> GetNewDestination(OutputType type);
    virtual bool IsMine(const CScript& script) const;

    /// Whether `master_key` decrypts this manager's keys. Throws `std::runtime_error` when only some of them decrypt.
    virtual bool CheckDecryptionKey(const CKeyingMaterial& master_key);
    /// Encrypts every private key under `master_key` and writes it through `batch`, whose transaction the wallet
    /// commits or abandons afterwards; false at the first failure, with the keys in memory unchanged. Once it has
    /// succeeded, the manager holds the encrypted keys and keeps the plain ones until `EndEncryption`.
    virtual bool Encrypt(const CKeyingMaterial& master_key, WalletBatch* batch);
    /// Ends an encryption that `Encrypt` began, once the wallet knows how its transaction ended: committed, the plain
    /// keys that were kept are wiped; otherwise they replace the encrypted ones again, as the file still holds them.
    /// Nothing when no encryption is pending.
    virtual void EndEncryption(bool committed);

    /// An address for a transaction being built, with the index it was taken from in `index`. On error `index` may
    /// be set all the same, but names no reservation: giving it back would hand out an earlier address again.
    virtual util::Result<CTxDestination> GetReservedDestination(OutputType type, bool internal, int64_t& index);
    /// The reserved address was used.
    virtual void KeepDestination(int64_t index, OutputType type);
    /// The reserved address `dest`, taken from `index`, was not used: the manager may hand it out again. Nothing
    /// happens here; a manager that hands out addresses decides whether it comes back.
    virtual void ReturnDestination(int64_t index, bool internal, const CTxDestination& dest);

    /// Derives addresses until `size` (0: the manager's own pool size) lie ahead of the next index.
    virtual bool TopUp(unsigned int size = 0);
    /// Marks as used every address up to the one of `script`, and tops the pool up behind them; returns those that
    /// were unused until now. The writes go through `batch`, inside its transaction when one is open: memory then
    /// follows how that transaction ends, and an aborted one puts the marks and the top-up back as the file holds
    /// them, so that no later write records a range whose keys the file lacks, and finding the payment again marks
    /// its addresses again.
    virtual std::vector<MarkedDestination> MarkUnusedAddresses(WalletBatch& batch, const CScript& script);
    /// The same in a database transaction of its own; throws `std::runtime_error` when it cannot commit.
    std::vector<MarkedDestination> MarkUnusedAddresses(const CScript& script);

    virtual bool IsHDEnabled() const;
    virtual bool CanGetAddresses(bool internal = false) const;
    virtual bool HavePrivateKeys() const;
    virtual bool HaveCryptedKeys() const;
    /// The number of derived addresses that have not been handed out.
    virtual unsigned int GetKeyPoolSize() const;
    /// Seconds since the epoch.
    virtual int64_t GetTimeFirstKey() const;
    virtual std::unique_ptr<KeyMetadata> GetMetadata(const CTxDestination& dest) const;

    /// What it takes to solve `script`, without private keys; null when this manager knows nothing of it.
    virtual std::unique_ptr<SigningProvider> GetSolvingProvider(const CScript& script) const;
    /// Whether this manager can help sign for `script`; may fill `sigdata` on the way.
    virtual bool CanProvide(const CScript& script, SignatureData& sigdata);

    /// Signs what it can of `tx` in place; true when every input is complete.
    virtual bool SignTransaction(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                                 std::map<int, bilingual_str>& input_errors) const;
    virtual SigningResult SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const;
    /// Adds to `psbt` what this manager knows and, if `options.sign`, its signatures. `n_signed`, when given, counts
    /// the inputs that ended up signed (or, without signing, that could be).
    virtual std::optional<common::PSBTError> FillPSBT(PartiallySignedTransaction& psbt,
                                                      const PrecomputedTransactionData& txdata,
                                                      const PSBTFillOptions& options, int* n_signed = nullptr) const;

    virtual uint256 GetID() const;
    virtual ScriptPubKeySet GetScriptPubKeys() const;

    /// Writes one information line prefixed with the wallet's display name in square brackets.
    template <typename... Args>
    void WalletLogPrintf(util::ConstevalFormatString<sizeof...(Args)> format, const Args&... args) const
    {
        LogInfo("[%s] %s", m_storage.GetDisplayName(), textformat::format(format, args...));
    }

    /// Raised when the answer of `CanGetAddresses` for receiving addresses has changed.
    qznsignals::signal<void()> NotifyCanGetAddressesChanged;
    /// Raised when the time of the first key may have changed, with the new time.
    qznsignals::signal<void(const ScriptPubKeyMan* spkm, int64_t new_birth_time)> NotifyFirstKeyTimeChanged;

protected:
    WalletStorage& m_storage;
};

} // namespace wallet
