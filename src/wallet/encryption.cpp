#include "support/cleanse.h"
#include "support/thread_annotations.h"
#include "util/check.h"
#include "util/format.h"
#include "util/random.h"
#include "util/sync.h"
#include "util/text.h"
#include "util/translation.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/master_key.h"
#include "wallet/wallet.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace wallet {
namespace {

/// Stops the node in order after an encryption's transaction failed and could not be told to have left the file as
/// it was, and tells the caller why in `warnings` when given: with `kept_encrypted`, a commit that the file most likely
/// holds, which the wallet keeps in memory too. Called without the wallet's locks, since the report may wait for the
/// user.
void StopAfterUncertainEncryption(const CWallet& wallet, const std::string& reason, bool kept_encrypted,
                                  std::vector<bilingual_str>* warnings)
{
    const std::string message{
        kept_encrypted
            ? strprintf("Error: During wallet encryption, %s. Wallet %s is kept encrypted and locked, as its file most "
                        "likely holds it, and only the new passphrase unlocks it",
                        reason, wallet.GetDisplayName())
            : strprintf("Error: During wallet encryption, %s, and the transaction could not be rolled back, so the "
                        "file of wallet %s may not hold what its keys in memory are",
                        reason, wallet.GetDisplayName())};
    wallet.WalletLogPrintf("%s\n", message);
    if (warnings) {
        // The answer says that the node stops, and that its next start reads the wallet from its file, once: a stop
        // at the commit may have said so already.
        const bool stops{wallet.HaveChain() && message.find(NODE_STOPS) == std::string::npos};
        warnings->push_back(Untranslated(message + (stops ? std::string{"; "} + NODE_STOPS : std::string{}) + "."));
    }
    if (wallet.HaveChain()) wallet.chain().fatalError(Untranslated(message));
}

/// Bytes as a message gives them, in megabytes of a million bytes.
std::string InMegabytes(uint64_t bytes)
{
    return strprintf("%.1f MB", static_cast<double>(bytes) / 1e6);
}

/// How much free room the encryption of the wallet of `database` takes, for a message; empty when that cannot be told.
std::string RoomNeeded(const WalletDatabase& database)
{
    const std::optional<uint64_t> needed{database.RoomToRewriteAll()};
    if (!needed) return {};
    const std::optional<uint64_t> free{database.FreeRoom()};
    return strprintf("The encryption needs about %s free on the disk of the wallet file, where %s %s free",
                     InMegabytes(*needed), free ? InMegabytes(*free) : std::string{"an unknown amount"},
                     free ? "are" : "is");
}

/// What an encryption whose transaction ended without its commit tells its caller: why, and that the wallet is as it
/// was, unencrypted, which a full disk says as the other refused changes do, with the room that the encryption needs.
bilingual_str NotEncrypted(const CWallet& wallet, const std::string& reason, const std::string& room_needed = {})
{
    std::string sentence{reason + "."};
    sentence[0] = AsciiToUpper(sentence[0]);
    bilingual_str message{Untranslated(sentence)};
    if (wallet.GetDatabase().FailedForLackOfRoom()) {
        if (!room_needed.empty()) message = WithSentence(message, Untranslated(room_needed + "."));
        return WithFullDiskCause(wallet.GetDatabase(), message,
                                 Translate("the wallet was not encrypted, and is as it was."));
    }
    const bilingual_str unchanged = Translate("The wallet was not encrypted, and is as it was.");
    return message + Untranslated(" ") + unchanged;
}

/// The refusal of an encryption that the free room on the disk of the wallet file cannot hold, given before anything
/// is written: the transaction keeps a copy of every page of the file in its journal. None where the room suffices or
/// cannot be told, and the transaction itself then finds out.
std::optional<bilingual_str> LacksRoomToEncrypt(WalletDatabase& database)
{
    if (database.HasRoomToRewriteAll()) return std::nullopt;
    return WithFullDiskCause(database, Untranslated(RoomNeeded(database) + "."),
                             Translate("the wallet was not encrypted, and is as it was."));
}

/// What an unlock whose writes failed tells its caller: why, and that the wallet stayed locked, which a full disk says
/// as the other refused changes do.
bilingual_str StayedLocked(const WalletDatabase& database, const std::string& reason)
{
    const bilingual_str message{Untranslated(reason)};
    if (database.FailedForLackOfRoom() && !database.WritesStoppedAtCommit()) {
        return WithFullDiskCause(database, message, Translate("the wallet stayed locked, and is as it was."));
    }
    return WithStoppedWritesCause(database.WritesStoppedAtCommit(),
                                  WithSentence(message, Translate("The wallet stayed locked.")));
}

/// Writes an encryption into the transaction that `batch` has begun: the master-key record, every key encrypted under
/// `plain_master_key`, and, with `new_own_keys`, a fresh set of keys in place of those that stood in the clear. Why it
/// failed when it did.
std::optional<std::string> WriteEncryption(CWallet& wallet, WalletBatch& batch, unsigned int id,
                                           const CMasterKey& master_key, const CKeyingMaterial& plain_master_key,
                                           bool new_own_keys) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    if (!batch.WriteMasterKey(id, master_key)) return "the master key could not be written";
    for (const auto& [manager_id, manager] : wallet.m_spk_managers) {
        if (!manager->Encrypt(plain_master_key, &batch)) return "a key manager could not encrypt its keys";
    }
    if (new_own_keys) {
        if (!wallet.Unlock(plain_master_key)) return "the encrypted keys do not open with the new master key";
        try {
            wallet.SetupOwnDescriptorScriptPubKeyMans(batch);
        } catch (const std::exception& e) {
            wallet.WalletLogPrintf("%s\n", e.what());
            return "the new keys could not be written";
        }
    }
    // Erasing a plain key zeroes its record, but not the copies that SQLite left in the unused space of other pages
    // as it moved records between them, which a kill before the compaction would leave in the encrypted file.
    if (!batch.RewriteAllRecords()) return "the wallet's records could not be written again";
    return std::nullopt;
}

/// Whether the file is known to hold what it held before the transaction of `batch` began, once that has ended without
/// its commit: false when its rollback failed, which leaves it open, or when the commit failed after the file may have
/// taken it.
bool EndedWithoutCommit(WalletBatch& batch)
{
    return !batch.WritesStoppedAtCommit() && !batch.HasActiveTxn();
}

/// Puts the wallet back in memory as its file holds it unless the encryption's transaction committed, or its commit
/// failed after the file may have taken it: the master-key record goes, every key manager takes its plain keys back,
/// the managers that the encryption added go, and the journal is no longer cleared at commit. Made, with the locks
/// held, when the record enters memory.
class UncommittedEncryption
{
public:
    UncommittedEncryption(CWallet& wallet, const CMasterKey& master_key) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
        : m_wallet{wallet}, m_put_back_registry{KeyManagerRegistryPutBack(wallet)}, m_id{++wallet.m_master_key_max_id}
    {
        wallet.m_master_keys[m_id] = master_key;
        wallet.m_has_master_keys = true;
    }
    UncommittedEncryption(const UncommittedEncryption&) = delete;
    UncommittedEncryption& operator=(const UncommittedEncryption&) = delete;
    ~UncommittedEncryption()
    {
        for (const auto& [id, manager] : m_wallet.m_spk_managers)
            manager->EndEncryption(m_committed);
        if (m_committed) return;
        m_wallet.m_master_keys.erase(m_id);
        m_wallet.m_has_master_keys = false;
        --m_wallet.m_master_key_max_id;
        std::ignore = m_wallet.GetDatabase().ClearJournalOnCommit(false);
        // Watchers saw the wallet encrypted meanwhile.
        m_wallet.NotifyStatusChanged(&m_wallet);
        m_put_back_registry();
    }

    unsigned int Id() const { return m_id; }
    void Committed() { m_committed = true; }

private:
    CWallet& m_wallet;
    /// Made before the record enters memory, and so run after it has left again.
    const std::function<void()> m_put_back_registry;
    const unsigned int m_id;
    bool m_committed{false};
};

/// Unlocks `wallet` with the first master-key record that `passphrase` opens and whose master key the keys accept;
/// the id of that record, or none when the pass phrase opens none. The caller holds `cs_wallet`.
std::optional<unsigned int> UnlockWithPassphrase(CWallet& wallet, const SecureString& passphrase)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    bool any_valid{false};
    bool opened{false};
    for (const auto& [id, master_key] : wallet.m_master_keys) {
        if (!MasterKeyRecordCanBeValid(master_key)) continue;
        any_valid = true;
        CKeyingMaterial plain_master_key;
        if (!DecryptMasterKey(passphrase, master_key, plain_master_key)) continue;
        // The pass phrase is right, so keys that refuse its master key are damaged.
        opened = true;
        try {
            if (wallet.Unlock(plain_master_key)) return id;
        } catch (const std::runtime_error& e) {
            wallet.WalletLogPrintf("%s\n", e.what());
        }
    }
    if (!any_valid && !wallet.m_master_keys.empty()) {
        wallet.WalletLogPrintf("Error: no master key record of the wallet can be valid\n");
        throw WalletCorruptedError{"Error unlocking wallet: Wallet corrupted. Its master key record cannot be valid."};
    }
    if (opened) {
        wallet.WalletLogPrintf("Error: the wallet's keys do not agree with the master key that the passphrase opens\n");
        throw WalletCorruptedError{"Error unlocking wallet: Wallet corrupted. The passphrase opens the master key, but "
                                   "the wallet's keys do not agree with it."};
    }
    return std::nullopt;
}

/// Whether there was a key to wipe.
bool Wipe(CKeyingMaterial& key)
{
    if (key.empty()) return false;
    memory_cleanse(key.data(), key.size());
    key.clear();
    return true;
}

/// Whether there was a master key to forget; if so, its unlock has ended.
bool ForgetPlainMasterKey(CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_key_mutex)
{
    if (!Wipe(wallet.m_plain_master_key)) return false;
    ++wallet.m_unlocks_ended;
    return true;
}

/// Wipes the plain master key, and tells of the change when there was one. For a path that unlocked the wallet
/// itself and must not leave it unlocked: `CWallet::Lock` waits for `m_relock_mutex`, which such a path may hold
/// `cs_wallet` without.
void ForgetMasterKey(CWallet& wallet)
{
    if (WITH_LOCK(wallet.m_key_mutex, return ForgetPlainMasterKey(wallet))) wallet.NotifyStatusChanged(&wallet);
}

/// Forgets the master key when it goes, unless told to keep it, if the wallet was locked when it came: whatever a
/// path that decrypts throws, it leaves the wallet as locked as it found it.
class RelockUnlessKept
{
public:
    explicit RelockUnlessKept(CWallet& wallet) : m_wallet{wallet}, m_was_locked{wallet.IsLocked()} {}
    RelockUnlessKept(const RelockUnlessKept&) = delete;
    RelockUnlessKept& operator=(const RelockUnlessKept&) = delete;
    ~RelockUnlessKept()
    {
        if (m_was_locked && !m_kept) ForgetMasterKey(m_wallet);
    }

    void Keep() { m_kept = true; }

private:
    CWallet& m_wallet;
    const bool m_was_locked;
    bool m_kept{false};
};

} // namespace

bool CWallet::HasEncryptionKeys() const
{
    return m_has_master_keys;
}

bool CWallet::IsLocked() const
{
    if (!HasEncryptionKeys()) return false;
    LOCK(m_key_mutex);
    return m_plain_master_key.empty();
}

std::optional<uint64_t> CWallet::CurrentUnlock() const
{
    LOCK(m_key_mutex);
    if (HasEncryptionKeys() && m_plain_master_key.empty()) return std::nullopt;
    return m_unlocks_ended;
}

bool CWallet::WithEncryptionKey(const std::function<bool(const CKeyingMaterial&)>& callback) const
{
    LOCK(m_key_mutex);
    return callback(m_plain_master_key);
}

bool CWallet::EncryptWallet(const SecureString& passphrase, std::vector<bilingual_str>* warnings,
                            OnFailedWrite on_failed_write)
{
    Assert(IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    // A caller that tells the user must not say that the wallet stayed unencrypted: another encryption, perhaps
    // asked for at the same time, has set its own pass phrase.
    const auto already_encrypted{[&] {
        if (warnings)
            warnings->push_back(Translate("The wallet was already encrypted, so this passphrase was not set."));
        return false;
    }};
    if (HasEncryptionKeys()) return already_encrypted();

    CKeyingMaterial plain_master_key(WALLET_CRYPTO_KEY_SIZE);
    GetStrongRandomBytes(plain_master_key);

    CMasterKey master_key;
    master_key.vchSalt.resize(WALLET_CRYPTO_SALT_SIZE);
    GetStrongRandomBytes(master_key.vchSalt);
    master_key.nDerivationMethod = 0;
    master_key.nDeriveIterations = MIN_DERIVE_ITERATIONS;
    if (!EncryptMasterKey(passphrase, plain_master_key, master_key)) return false;
    WalletLogPrintf("Encrypting Wallet with an nDeriveIterations of %i\n", master_key.nDeriveIterations);

    // Set when the encryption's transaction failed: why, and whether the rollback that followed failed too.
    std::optional<std::string> failed_write;
    bool rolled_back{true};
    // Set when the commit failed after the file may have taken it, whose encryption memory then keeps.
    bool kept_encrypted{false};
    bilingual_str not_encrypted;
    try {
        LOCK2(m_relock_mutex, cs_wallet);
        // Another caller may have encrypted the wallet since the check above, which ran without the lock.
        if (!m_master_keys.empty()) return already_encrypted();
        WalletDatabase& database{GetDatabase()};
        if (const std::optional<bilingual_str> refusal{LacksRoomToEncrypt(database)}) {
            WalletLogPrintf("Error: %s\n", refusal->untranslated);
            if (warnings) warnings->push_back(*refusal);
            return false;
        }
        // Told with a failure for lack of room, as the file stood before the encryption.
        const std::string room_needed{RoomNeeded(database)};
        // The journal keeps the pages that the commit replaces, plain keys among them, unless told to drop them.
        if (!database.ClearJournalOnCommit(true)) {
            WalletLogPrintf("Error: the journal of the wallet file cannot be set to be cleared at commit\n");
            return false;
        }
        // The keys that were in the clear get replaced by a fresh set made under the new master key, in the same
        // transaction: a wallet encrypted in the file must never hand out addresses of the seed that stood in the
        // clear there and in older backups. A signer's wallet has no keys to replace and asks its device afterwards.
        const bool new_own_keys{!IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER) &&
                                !IsWalletFlagSet(WALLET_FLAG_BLANK | WALLET_FLAG_DISABLE_PRIVATE_KEYS)};
        {
            UncommittedEncryption pending{*this, master_key};
            // However the rest ends, the master key does not stay in memory: the wallet ends encrypted and locked, or
            // as it was, with no key to hold.
            const RelockUnlessKept relock{*this};
            struct Refused {
            };
            WalletBatch batch{database};
            // A stop of the node while the new keys were derived, or keys that refuse the new master key: the
            // encryption does not reach the file, and is undone in memory as well.
            const auto cut_short{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                if (EndedWithoutCommit(batch)) return;
                failed_write = "the encryption was cut short";
                rolled_back = false;
                GetDatabase().RefuseWrites();
                m_chain_events_failed = true;
            }};
            // Whether the encryption's own writes run, so that a failed step of a transaction within them is not
            // taken for one of the encryption's own.
            bool writing{false};
            try {
                WriteWithinTxn(batch, "the encryption", [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                    writing = true;
                    failed_write =
                        WriteEncryption(*this, batch, pending.Id(), master_key, plain_master_key, new_own_keys);
                    writing = false;
                    // Read before the rollback, which may clear what the failed change left.
                    if (failed_write) not_encrypted = NotEncrypted(*this, *failed_write, room_needed);
                    if (failed_write) throw Refused{};
                });
            } catch (const Refused&) {
            } catch (const TxnStepFailed& step) {
                if (writing) {
                    cut_short();
                    throw;
                }
                if (step.step() == TxnStepFailed::Step::BEGIN) {
                    // Nothing reached the file, so the wallet stays as it was, in memory too.
                    if (warnings) {
                        warnings->push_back(NotEncrypted(*this, "the transaction could not begin", room_needed));
                    }
                    return false;
                }
                const std::optional<std::string> stopped{batch.WritesStoppedAtCommit()};
                failed_write = "the encrypted keys could not be committed" + (stopped ? ": " + *stopped : "");
                if (stopped) {
                    // Every write of the encryption had succeeded, and the file took its commit or could not be
                    // read to tell: it most likely holds the encryption, so memory keeps it, locked, with the new
                    // keys, and the keys that stood in the clear are not taken back into use.
                    pending.Committed();
                    kept_encrypted = true;
                } else {
                    not_encrypted = NotEncrypted(*this, *failed_write, room_needed);
                }
            } catch (...) {
                cut_short();
                throw;
            }
            if (failed_write) {
                rolled_back = EndedWithoutCommit(batch);
                if (!rolled_back || on_failed_write == OnFailedWrite::THROW) {
                    if (!rolled_back && on_failed_write == OnFailedWrite::STOP) {
                        // The file may hold the encryption or not, so it keeps what it holds until the node has
                        // stopped.
                        GetDatabase().RefuseWrites();
                        m_chain_events_failed = true;
                    }
                    throw std::runtime_error{strprintf("Error: During wallet encryption, %s", *failed_write)};
                }
            } else {
                pending.Committed();
            }
        }
        if (failed_write) {
            WalletLogPrintf("Error: %s during wallet encryption; the wallet stays unencrypted\n", *failed_write);
            if (warnings) warnings->push_back(std::move(not_encrypted));
            return false;
        }
        // Left on, the journal would only cost a sync at each later commit.
        if (!database.ClearJournalOnCommit(false)) {
            WalletLogPrintf("Warning: the journal of the wallet file stays set to be cleared at commit\n");
        }

        // From here on the wallet is encrypted, with its new keys, whatever fails.
        const auto compact{[&] {
            if (GetDatabase().Rewrite()) return;
            WalletLogPrintf("Warning: the wallet file could not be compacted after encryption\n");
            if (warnings) {
                warnings->push_back(Untranslated("The wallet is encrypted, but its file could not be compacted "
                                                 "afterwards, so it stays larger than it needs to be."));
            }
        }};

        Lock();
        if (!Unlock(passphrase)) {
            compact();
            return false;
        }
        if (IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) {
            try {
                SetupDescriptorScriptPubKeyMans();
            } catch (...) {
                // The wallet is encrypted all the same; it must not stay unlocked.
                Lock();
                compact();
                throw;
            }
        }
        Lock();
        compact();
    } catch (const std::runtime_error&) {
        if (!failed_write || rolled_back || on_failed_write == OnFailedWrite::THROW) throw;
        StopAfterUncertainEncryption(*this, *failed_write, kept_encrypted, warnings);
        if (kept_encrypted) NotifyStatusChanged(this);
        return false;
    }
    NotifyStatusChanged(this);
    return true;
}

void CWallet::CheckCachesBeforeUnlock(const SecureString& passphrase)
{
    std::vector<DescriptorScriptPubKeyMan*> waiting;
    std::map<unsigned int, CMasterKey> records;
    {
        LOCK(cs_wallet);
        // Descriptor managers stay as long as the wallet does.
        for (const auto& [id, manager] : m_spk_managers) {
            auto* const descriptor_manager{dynamic_cast<DescriptorScriptPubKeyMan*>(manager.get())};
            if (descriptor_manager && descriptor_manager->NeedsCacheCheck()) waiting.push_back(descriptor_manager);
        }
        if (waiting.empty()) return;
        records = m_master_keys;
    }
    for (const auto& [id, record] : records) {
        if (!MasterKeyRecordCanBeValid(record)) continue;
        CKeyingMaterial plain_master_key;
        if (!DecryptMasterKey(passphrase, record, plain_master_key)) continue;
        for (DescriptorScriptPubKeyMan* const manager : waiting) {
            manager->CheckCacheWithKeys(plain_master_key);
        }
    }
}

bool CWallet::Unlock(const SecureString& passphrase)
{
    CheckCachesBeforeUnlock(passphrase);
    LOCK(cs_wallet);
    // An unlock that fails is told as a failure, so it must not leave the key behind.
    RelockUnlessKept relock{*this};
    if (!UnlockWithPassphrase(*this, passphrase)) return false;
    // Only a wallet whose caches lack the last hardened keys, or whose ranges lack keys, writes. Both go in one
    // transaction, so that a refused unlock leaves the file as it found it, and a transaction that cannot begin
    // refuses the unlock as any failed write does: unlocked without its keys, the wallet would miss payments to them.
    const bool upgrades{IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS) &&
                        !IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED)};
    try {
        if (upgrades || LacksStoredKeys()) {
            WalletBatch batch{GetDatabase()};
            WriteWithinTxn(batch, "the descriptor caches and the keys that they lacked",
                           [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                               if (upgrades && !UpgradeDescriptorCache(batch)) {
                                   throw std::runtime_error{"UpgradeDescriptorCache: writing cache items failed"};
                               }
                               // What the caches lacked at the load and only the private keys derive.
                               std::ignore = DeriveStoredKeys(&batch);
                           });
        }
    } catch (const WalletCorruptedError&) {
        throw;
    } catch (const TxnStepFailed& e) {
        throw std::runtime_error{StayedLocked(GetDatabase(), std::string{"Unlock: "} + e.what()).untranslated};
    } catch (const std::runtime_error& e) {
        throw std::runtime_error{StayedLocked(GetDatabase(), e.what()).untranslated};
    }
    // Payments to them in the blocks taken meanwhile went unseen.
    ScanForKeysDerivedAgain();
    relock.Keep();
    return true;
}

bool CWallet::Unlock(const CKeyingMaterial& plain_master_key)
{
    {
        LOCK(cs_wallet);
        for (const auto& [id, manager] : m_spk_managers) {
            if (!manager->CheckDecryptionKey(plain_master_key)) return false;
        }
        LOCK(m_key_mutex);
        m_plain_master_key = plain_master_key;
    }
    NotifyStatusChanged(this);
    return true;
}

bool CWallet::Lock()
{
    if (!HasEncryptionKeys()) return false;
    {
        LOCK2(m_relock_mutex, cs_wallet);
        LOCK(m_key_mutex);
        ForgetPlainMasterKey(*this);
    }
    NotifyStatusChanged(this);
    return true;
}

bool CWallet::ChangeWalletPassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase)
{
    const bool was_locked{IsLocked()};
    CheckCachesBeforeUnlock(old_passphrase);
    LOCK2(m_relock_mutex, cs_wallet);
    Lock();
    // Whatever throws, the change leaves the wallet locked, as a refused one does.
    RelockUnlessKept relock{*this};

    if (const auto id{UnlockWithPassphrase(*this, old_passphrase)}) {
        CMasterKey& master_key{m_master_keys.at(*id)};
        const CKeyingMaterial plain_master_key{WITH_LOCK(m_key_mutex, return m_plain_master_key)};

        // The record changes in memory only once its replacement is in the file, and any failure leaves the
        // wallet locked, as a wrong old pass phrase does.
        CMasterKey renewed{master_key};
        if (!EncryptMasterKey(new_passphrase, plain_master_key, renewed)) {
            Lock();
            return false;
        }
        WalletLogPrintf("Wallet passphrase changed to an nDeriveIterations of %i\n", renewed.nDeriveIterations);
        // The old record opens with the old pass phrase, which may be why it is being changed, so the journal must
        // not keep it either.
        WalletDatabase& database{GetDatabase()};
        if (!database.ClearJournalOnCommit(true)) {
            WalletLogPrintf("Warning: the journal of the wallet file cannot be set to be cleared at commit\n");
        }
        const bool written{RunWithinTxn(database, "the renewed master key",
                                        [&](WalletBatch& batch) { return batch.WriteMasterKey(*id, renewed); })};
        std::ignore = database.ClearJournalOnCommit(false);
        if (const std::optional<std::string> stopped{database.WritesStoppedAtCommit()}; !written && stopped) {
            // The commit failed after the file may have taken the new record: the file's copy reads as the new one,
            // or could not be read. Memory keeps the new one too, and the user must not be told that the old pass
            // phrase opens the wallet, which the next start may refuse it.
            WalletLogPrintf("Error: the new master key record may be in the wallet file, whose commit failed\n");
            master_key = std::move(renewed);
            Lock();
            throw std::runtime_error{strprintf(
                "Error: The new passphrase may have been written: %s. Keep both passphrases until the wallet has "
                "been unlocked after its next start, since its file may hold either. The wallet is now locked.",
                *stopped)};
        }
        if (!written) {
            WalletLogPrintf("Error: the new master key record could not be written\n");
            Lock();
            // The old pass phrase was right: told that it was wrong, the user would doubt the one that still opens
            // the wallet.
            throw std::runtime_error{
                WithFullDiskCause(database,
                                  Untranslated("Error: The new passphrase could not be written. The old passphrase "
                                               "still unlocks the wallet, which is now locked."),
                                  Translate("the passphrase was not changed."))
                    .untranslated};
        }
        master_key = std::move(renewed);
        if (was_locked) {
            Lock();
        } else {
            relock.Keep();
        }
        return true;
    }
    return false;
}

} // namespace wallet
