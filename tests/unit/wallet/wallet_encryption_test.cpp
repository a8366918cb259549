#include "unit/support/dying_files.h"
#include "unit/support/temp_directory.h"
#include "unit/wallet/wallet_test_wallets.h"

#include "util/random.h"
#include "util/time.h"
#include "util/translation.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace wallet {
namespace {

const SecureString PASSPHRASE{"first pass phrase"};
const SecureString OTHER_PASSPHRASE{"second pass phrase"};

/// Encryption under a stopped clock, so that every derivation takes the floor of rounds and the tests stay quick.
class WalletEncryption : public testing::Test
{
protected:
    WalletEncryption() { SetMockTime(1700000000); }
    ~WalletEncryption() override { SetMockTime(0); }

    /// Counts the emissions of `NotifyStatusChanged`.
    void Watch(CWallet& wallet)
    {
        m_connection = wallet.NotifyStatusChanged.connect([this](CWallet*) { ++status_changes; });
    }

    WalletTestContext test;
    int status_changes{0};

private:
    qznsignals::connection m_connection;
};

TEST_F(WalletEncryption, EncryptingLocksAndTheStatesFollowThePassPhrase)
{
    const auto wallet{test.Create()};
    Watch(*wallet);
    EXPECT_FALSE(wallet->HasEncryptionKeys());
    EXPECT_FALSE(wallet->IsLocked());
    EXPECT_FALSE(wallet->Lock());
    EXPECT_EQ(status_changes, 0);

    const auto old_managers{WITH_LOCK(wallet->cs_wallet, return wallet->GetActiveScriptPubKeyMans())};
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_TRUE(wallet->HasEncryptionKeys());
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_GT(status_changes, 0);
    {
        LOCK(wallet->cs_wallet);
        ASSERT_EQ(wallet->m_master_keys.size(), 1u);
        const CMasterKey& record{wallet->m_master_keys.begin()->second};
        EXPECT_EQ(record.vchEncryptedKey.size(), 48u);
        EXPECT_EQ(record.vchSalt.size(), 8u);
        EXPECT_EQ(record.nDerivationMethod, 0u);
        EXPECT_EQ(record.nDeriveIterations, 25000u);
        // The keys that were in the clear are replaced by a fresh set made under the master key.
        EXPECT_EQ(wallet->GetAllScriptPubKeyMans().size(), 16u);
        const auto new_managers{wallet->GetActiveScriptPubKeyMans()};
        EXPECT_EQ(new_managers.size(), 8u);
        for (ScriptPubKeyMan* manager : new_managers)
            EXPECT_FALSE(old_managers.contains(manager));
    }
    EXPECT_FALSE(wallet->EncryptWallet(OTHER_PASSPHRASE));

    EXPECT_TRUE(wallet->WithEncryptionKey([](const CKeyingMaterial& key) { return key.empty(); }));
    EXPECT_FALSE(wallet->Unlock(OTHER_PASSPHRASE));
    EXPECT_TRUE(wallet->IsLocked());
    ASSERT_TRUE(wallet->Unlock(PASSPHRASE));
    EXPECT_FALSE(wallet->IsLocked());
    EXPECT_TRUE(wallet->WithEncryptionKey([](const CKeyingMaterial& key) { return key.size() == 32; }));

    EXPECT_TRUE(wallet->Lock());
    EXPECT_TRUE(wallet->IsLocked());
    const int before{status_changes};
    EXPECT_TRUE(wallet->Lock());
    EXPECT_EQ(status_changes, before + 1);
}

TEST_F(WalletEncryption, OfTwoEncryptionsAtOnceOnlyOneHappens)
{
    const auto wallet{test.Create()};
    // Both pass the first check before either takes the lock, since making the master key takes a while.
    bool first{false};
    bool second{false};
    std::vector<bilingual_str> first_told;
    std::vector<bilingual_str> second_told;
    std::thread other{[&] { first = wallet->EncryptWallet(PASSPHRASE, &first_told); }};
    second = wallet->EncryptWallet(OTHER_PASSPHRASE, &second_told);
    other.join();

    EXPECT_NE(first, second);
    // The one that came second says why it set nothing, for a caller such as the GUI that tells the user: the wallet
    // is encrypted, under the other pass phrase.
    const std::vector<bilingual_str>& told{first ? second_told : first_told};
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].untranslated, "The wallet was already encrypted, so this passphrase was not set.");
    EXPECT_TRUE((first ? first_told : second_told).empty());
    std::vector<bilingual_str> later;
    EXPECT_FALSE(wallet->EncryptWallet(PASSPHRASE, &later));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].untranslated, told[0].untranslated);
    EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->m_master_keys.size()), 1u);
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_TRUE(wallet->Unlock(first ? PASSPHRASE : OTHER_PASSPHRASE));
    EXPECT_FALSE(wallet->IsLocked());
}

TEST_F(WalletEncryption, APassPhraseChangeKeepsTheLockState)
{
    const auto wallet{test.Create()};
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));

    EXPECT_FALSE(wallet->ChangeWalletPassphrase(OTHER_PASSPHRASE, PASSPHRASE));
    ASSERT_TRUE(wallet->ChangeWalletPassphrase(PASSPHRASE, OTHER_PASSPHRASE));
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_FALSE(wallet->Unlock(PASSPHRASE));
    ASSERT_TRUE(wallet->Unlock(OTHER_PASSPHRASE));

    ASSERT_TRUE(wallet->ChangeWalletPassphrase(OTHER_PASSPHRASE, PASSPHRASE));
    EXPECT_FALSE(wallet->IsLocked());
}

TEST_F(WalletEncryption, AFailedPassPhraseWriteKeepsTheOldOneAndLocks)
{
    const auto wallet{test.Create()};
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    ASSERT_TRUE(wallet->Unlock(PASSPHRASE));

    test.faults->FailRecords({"mkey"});
    // The old pass phrase was right, so the caller must not be told otherwise: it is told what failed.
    try {
        (void)wallet->ChangeWalletPassphrase(PASSPHRASE, OTHER_PASSPHRASE);
        ADD_FAILURE() << "a change that could not be written was not told as such";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string{error.what()}.find("could not be written"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(wallet->IsLocked());
    test.faults->FailRecords({});
    EXPECT_FALSE(wallet->Unlock(OTHER_PASSPHRASE));
    EXPECT_TRUE(wallet->Unlock(PASSPHRASE));
}

TEST_F(WalletEncryption, ATransactionThatCannotBeginLeavesTheWalletPlain)
{
    const auto wallet{test.Create()};
    test.faults->fail_txn_begin = true;
    EXPECT_FALSE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_FALSE(wallet->HasEncryptionKeys());
    EXPECT_FALSE(wallet->IsLocked());

    test.faults->fail_txn_begin = false;
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->m_master_keys.size()), 1u);
}

TEST_F(WalletEncryption, AFailedCompactionIsAWarningBesideSuccess)
{
    const auto wallet{test.Create()};
    const auto old_managers{WITH_LOCK(wallet->cs_wallet, return wallet->GetActiveScriptPubKeyMans())};
    test.faults->fail_rewrite = true;
    std::vector<bilingual_str> warnings;
    // The encryption and the new keys have committed before the compaction, so the user must still be told to back
    // the new seed up.
    EXPECT_TRUE(wallet->EncryptWallet(PASSPHRASE, &warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].untranslated.find("could not be compacted"), std::string::npos);
    EXPECT_TRUE(wallet->IsLocked());
    for (ScriptPubKeyMan* manager : WITH_LOCK(wallet->cs_wallet, return wallet->GetActiveScriptPubKeyMans()))
        EXPECT_FALSE(old_managers.contains(manager));
    EXPECT_TRUE(wallet->Unlock(PASSPHRASE));
}

TEST_F(WalletEncryption, AFailedCalibrationOfAPassPhraseChangeKeepsTheOldOneAndLocks)
{
    // A real clock calibrates the wallet's record to about a tenth of a second, so the change's own timing runs that
    // long, while a second thread moves the mocked clock on by far more than any count of rounds could take.
    SetMockTime(0);
    const auto wallet{test.Create()};
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    ASSERT_TRUE(wallet->Unlock(PASSPHRASE));
    std::atomic<bool> changing{true};
    SetMockTime(GetTimeSeconds());
    std::thread clock{[&] {
        while (changing) {
            SetMockTime(GetMockedTime() + std::chrono::hours{1000});
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    }};
    const bool changed{wallet->ChangeWalletPassphrase(PASSPHRASE, OTHER_PASSPHRASE)};
    changing = false;
    clock.join();
    SetMockTime(1700000000);

    EXPECT_FALSE(changed);
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_FALSE(wallet->Unlock(OTHER_PASSPHRASE));
    EXPECT_TRUE(wallet->Unlock(PASSPHRASE));
}

/// The secrets of every private key that the wallet holds in the clear.
std::vector<std::vector<unsigned char>> PlainSecrets(CWallet& wallet)
{
    std::vector<std::vector<unsigned char>> secrets;
    LOCK(wallet.cs_wallet);
    for (ScriptPubKeyMan* manager : wallet.GetAllScriptPubKeyMans()) {
        auto& descriptor_manager{dynamic_cast<DescriptorScriptPubKeyMan&>(*manager)};
        LOCK(descriptor_manager.cs_descriptor_manager);
        for (const auto& [id, key] : descriptor_manager.GetKeys())
            secrets.emplace_back(key.begin(), key.end());
    }
    return secrets;
}

/// Every byte of every file below `dir`.
std::string FileBytes(const fs::path& dir)
{
    std::string bytes;
    for (const auto& entry : fs::recursive_directory_iterator{dir}) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file{entry.path(), std::ios::binary};
        bytes.append(std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{});
    }
    return bytes;
}

/// The secrets of `secrets` that some file below `dir` holds.
size_t SecretsIn(const fs::path& dir, const std::vector<std::vector<unsigned char>>& secrets)
{
    const std::string bytes{FileBytes(dir)};
    return std::ranges::count_if(secrets, [&](const auto& secret) {
        return bytes.find(std::string(secret.begin(), secret.end())) != std::string::npos;
    });
}

TEST(WalletEncryptionOnDisk, NoPlainKeyStaysInTheWalletsFiles)
{
    // Without the compaction too: the commit itself must leave the former pages neither in the journal nor in the
    // free space, while the wallet is still open as well as after.
    for (const bool rewrite : {true, false}) {
        SCOPED_TRACE(rewrite ? "rewritten" : "not rewritten");
        WalletFile file;
        WalletTestContext test;
        test.faults->fail_rewrite = !rewrite;
        std::vector<std::vector<unsigned char>> secrets;
        {
            const auto wallet{test.CreateInFile(file)};
            ASSERT_TRUE(wallet);
            secrets = PlainSecrets(*wallet);
            ASSERT_EQ(secrets.size(), 8u);
            ASSERT_EQ(SecretsIn(file.dir.Path(), secrets), secrets.size());
            EXPECT_TRUE(wallet->EncryptWallet(PASSPHRASE));
            EXPECT_EQ(SecretsIn(file.dir.Path(), secrets), 0u);
        }
        EXPECT_EQ(SecretsIn(file.dir.Path(), secrets), 0u);
    }
}

TEST(WalletEncryptionOnDisk, AChangedPassPhraseLeavesNoTraceOfTheOldRecord)
{
    // The old record opens with the old pass phrase, which the user may be changing because it became known.
    SetMockTime(1700000000);
    WalletFile file;
    WalletTestContext test;
    const auto wallet{test.CreateInFile(file)};
    ASSERT_TRUE(wallet);
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    const std::vector<unsigned char> old_record{
        WITH_LOCK(wallet->cs_wallet, return wallet->m_master_keys.begin()->second.vchEncryptedKey)};
    ASSERT_EQ(SecretsIn(file.dir.Path(), {old_record}), 1u);
    ASSERT_TRUE(wallet->ChangeWalletPassphrase(PASSPHRASE, OTHER_PASSPHRASE));
    EXPECT_EQ(SecretsIn(file.dir.Path(), {old_record}), 0u);
    SetMockTime(0);
}

/// What a wallet's keys are in memory: its plain secrets, its managers, the active ones, and whether it is encrypted.
struct KeysInMemory {
    std::vector<std::vector<unsigned char>> secrets;
    std::set<ScriptPubKeyMan*> managers;
    std::set<ScriptPubKeyMan*> active;
    bool encrypted;
    bool locked;

    explicit KeysInMemory(CWallet& wallet)
        : secrets{PlainSecrets(wallet)},
          managers{WITH_LOCK(wallet.cs_wallet, return wallet.GetAllScriptPubKeyMans())},
          active{WITH_LOCK(wallet.cs_wallet, return wallet.GetActiveScriptPubKeyMans())},
          encrypted{wallet.HasEncryptionKeys()},
          locked{wallet.IsLocked()}
    {}
    bool operator==(const KeysInMemory&) const = default;
};

TEST(WalletEncryptionOnDisk, AnEncryptionWhoseWriteFailsLeavesTheWalletAsItWasInMemoryAndInTheFile)
{
    // Each change of the encryption in turn fails, until the first that is not reached: the transaction is rolled
    // back, so the wallet goes on unencrypted with the keys that its file holds, takes writes, and encrypts once asked
    // again.
    SetMockTime(1700000000);
    int failing{0};
    for (bool encrypted{false}; !encrypted; ++failing) {
        SCOPED_TRACE(failing);
        WalletFile file;
        WalletTestContext test;
        std::vector<std::vector<unsigned char>> secrets;
        {
            const auto wallet{test.CreateInFile(file)};
            ASSERT_TRUE(wallet);
            const KeysInMemory before{*wallet};
            ASSERT_FALSE(before.secrets.empty());
            test.faults->fail_change = test.faults->changes + failing;
            test.faults->failed_change = false;
            std::vector<bilingual_str> warnings;
            encrypted = wallet->EncryptWallet(PASSPHRASE, &warnings);
            test.faults->fail_change = -1;
            if (encrypted) {
                EXPECT_FALSE(test.faults->failed_change);
                break;
            }
            ASSERT_TRUE(test.faults->failed_change);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(warnings[0].untranslated.ends_with(". The wallet was not encrypted, and is as it was."))
                << warnings[0].untranslated;
            EXPECT_TRUE(KeysInMemory{*wallet} == before);
            EXPECT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->m_master_keys.empty()));
            EXPECT_TRUE(wallet->WithEncryptionKey([](const CKeyingMaterial& key) { return key.empty(); }));
            // The keys that it handed out before are those that it hands out now, and the file takes them.
            ASSERT_TRUE(wallet->GetNewDestination(OutputType::BECH32, ""));
            secrets = before.secrets;
        }
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        auto wallet{CWallet::LoadExisting(test.context, "w", file.Open(false), error, warnings)};
        ASSERT_TRUE(wallet) << error.untranslated;
        EXPECT_FALSE(wallet->HasEncryptionKeys());
        EXPECT_EQ(PlainSecrets(*wallet), secrets);
        ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
        EXPECT_TRUE(wallet->Unlock(PASSPHRASE));
    }
    // The master key, the eight keys, and the new managers' records came before the commit.
    EXPECT_GT(failing, 10);
    SetMockTime(0);
}

TEST_F(WalletEncryption, AnEncryptionOntoAFullDiskSaysSoAndThatTheWalletIsAsItWas)
{
    const auto wallet{test.Create()};
    const KeysInMemory before{*wallet};
    test.faults->no_room = true;
    test.faults->fail_writes = true;
    std::vector<bilingual_str> warnings;
    EXPECT_FALSE(wallet->EncryptWallet(PASSPHRASE, &warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].untranslated,
              "The master key could not be written. The disk is full: the wallet was not encrypted, and is as it was.");
    EXPECT_TRUE(KeysInMemory{*wallet} == before);

    test.faults->fail_writes = false;
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_TRUE(wallet->Unlock(PASSPHRASE));
}

/// Names the wallet directory that the child process of the crash test encrypts.
constexpr const char* CRASH_WALLET{"QUORVANE_TEST_CRASH_WALLET"};
/// The descriptor to which that child writes one byte when it begins the encryption.
constexpr const char* CRASH_READY{"QUORVANE_TEST_CRASH_READY"};
/// When set, the number of writes to the wallet's files that the child makes once it begins, before it is killed.
constexpr const char* CRASH_WRITES{"QUORVANE_TEST_CRASH_WRITES"};

std::shared_ptr<CWallet> LoadFile(WalletTestContext& test, WalletFile& file)
{
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    auto wallet{CWallet::LoadExisting(test.context, "w", file.Open(false), error, warnings)};
    EXPECT_TRUE(wallet) << error.untranslated;
    return wallet;
}

/// Runs this program again as a process that encrypts the wallet, and kills it `delay` after the encryption began,
/// unless that is none, or before its write after `writes` ones. Returns how long the encryption ran, and zero when
/// the process ended by itself before its writes ran out.
std::chrono::steady_clock::duration EncryptInChild(const fs::path& dir, std::optional<std::chrono::microseconds> delay,
                                                   std::optional<int> writes = std::nullopt)
{
    // A killed child removes nothing of its own, so the temporary directories that it makes lie in this one.
    const TempDirectory scratch;
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child{fork()};
    if (child == 0) {
        close(ready[0]);
        const int quiet{open("/dev/null", O_WRONLY)};
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        setenv("TMPDIR", scratch.Path().c_str(), 1);
        setenv(CRASH_WALLET, dir.c_str(), 1);
        setenv(CRASH_READY, std::to_string(ready[1]).c_str(), 1);
        if (writes) setenv(CRASH_WRITES, std::to_string(*writes).c_str(), 1);
        execl("/proc/self/exe", "test_wallet", "--gtest_filter=WalletEncryptionChild.EncryptsTheNamedWallet", nullptr);
        _exit(127);
    }
    close(ready[1]);
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const auto start{std::chrono::steady_clock::now()};
    if (delay) {
        std::this_thread::sleep_for(*delay);
        kill(child, SIGKILL);
    }
    int status{-1};
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (!delay && !writes) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    if (writes && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return {};
    }
    return std::chrono::steady_clock::now() - start;
}

TEST(WalletEncryptionChild, EncryptsTheNamedWallet)
{
    const char* dir{std::getenv(CRASH_WALLET)};
    if (dir == nullptr) GTEST_SKIP() << "runs only as the other process of a test";
    SetMockTime(1700000000);
    WalletFile file{fs::path{dir}};
    WalletTestContext test;
    const char* writes{std::getenv(CRASH_WRITES)};
    // The library takes its settings with the first database that it opens, before any file system is put in.
    WalletFile first;
    const auto held_open{writes != nullptr ? first.Open(true) : nullptr};
    if (writes != nullptr) dying::Install(1 << 30);
    const auto wallet{LoadFile(test, file)};
    ASSERT_TRUE(wallet);
    const int ready{std::atoi(std::getenv(CRASH_READY))};
    ASSERT_EQ(write(ready, "x", 1), 1);
    if (writes != nullptr) dying::g_writes_left = std::atoi(writes);
    EXPECT_TRUE(wallet->EncryptWallet(PASSPHRASE));
}

TEST(WalletEncryptionCrash, AKillAtAnyMomentLeavesTheOldWalletOrTheEncryptedOne)
{
    // The first child runs to the end, which tells how long an encryption takes; the others are killed at a random
    // moment of it.
    std::chrono::steady_clock::duration full{};
    int encrypted{0};
    int plain{0};
    for (int round{0}; round < 25; ++round) {
        SCOPED_TRACE(round);
        WalletFile file;
        WalletTestContext test;
        std::vector<std::vector<unsigned char>> secrets;
        std::set<uint256> old_ids;
        {
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            const auto wallet{
                CWallet::Create(test.context, "w", file.Open(true), WALLET_FLAG_DESCRIPTORS, false, error, warnings)};
            ASSERT_TRUE(wallet) << error.untranslated;
            secrets = PlainSecrets(*wallet);
            LOCK(wallet->cs_wallet);
            for (ScriptPubKeyMan* manager : wallet->GetActiveScriptPubKeyMans())
                old_ids.insert(manager->GetID());
        }
        std::optional<std::chrono::microseconds> delay;
        if (round > 0) {
            delay = FastRandomContext{}.UniformBelow(std::chrono::duration_cast<std::chrono::microseconds>(full));
        }
        const auto took{EncryptInChild(file.dir.Path() / "w", delay)};
        if (round == 0) full = took;

        const auto wallet{LoadFile(test, file)};
        ASSERT_TRUE(wallet);
        if (wallet->HasEncryptionKeys()) {
            ++encrypted;
            EXPECT_EQ(SecretsIn(file.dir.Path(), secrets), 0u);
            // Encrypted means encrypted with the new seed's keys active, never with those that stood in the clear.
            for (ScriptPubKeyMan* manager : WITH_LOCK(wallet->cs_wallet, return wallet->GetActiveScriptPubKeyMans()))
                EXPECT_FALSE(old_ids.contains(manager->GetID()));
            EXPECT_TRUE(wallet->Unlock(PASSPHRASE));
            EXPECT_TRUE(wallet->Lock());
        } else {
            ++plain;
            EXPECT_EQ(PlainSecrets(*wallet).size(), secrets.size());
            continue;
        }
        wallet->Close();
        EXPECT_EQ(SecretsIn(file.dir.Path(), secrets), 0u);
    }
    RecordProperty("encrypted", encrypted);
    RecordProperty("plain", plain);
}

TEST(WalletEncryptionCrash, AKillBeforeEachWriteLeavesTheOldWalletOrTheEncryptedOneWithNoPlainKey)
{
    // The writes that the change of a record does not divide: those of the library's commits, of the compaction
    // after them, and of closing the file. Each run starts again from the same plain wallet.
    WalletFile file;
    WalletTestContext test;
    std::vector<std::vector<unsigned char>> secrets;
    {
        const auto wallet{test.CreateInFile(file)};
        ASSERT_TRUE(wallet);
        secrets = PlainSecrets(*wallet);
    }
    const TempDirectory pristine;
    fs::copy(file.path, pristine.Path() / "w", fs::copy_options::recursive);
    int encrypted{0};
    int plain{0};
    for (int writes{0};; ++writes) {
        SCOPED_TRACE(writes);
        ASSERT_LT(writes, 10000);
        fs::remove_all(file.path);
        fs::copy(pristine.Path() / "w", file.path, fs::copy_options::recursive);
        const bool finished{EncryptInChild(file.path, std::nullopt, writes) == std::chrono::steady_clock::duration{}};
        const auto wallet{LoadFile(test, file)};
        ASSERT_TRUE(wallet);
        const bool is_encrypted{wallet->HasEncryptionKeys()};
        if (is_encrypted) {
            ++encrypted;
            EXPECT_EQ(SecretsIn(file.dir.Path(), secrets), 0u);
            EXPECT_TRUE(wallet->Unlock(PASSPHRASE));
            EXPECT_TRUE(wallet->Lock());
        } else {
            ++plain;
            EXPECT_EQ(PlainSecrets(*wallet).size(), secrets.size());
        }
        wallet->Close();
        if (is_encrypted) {
            EXPECT_EQ(SecretsIn(file.dir.Path(), secrets), 0u);
        }
        if (finished) {
            EXPECT_TRUE(is_encrypted);
            break;
        }
    }
    EXPECT_GT(plain, 0);
    RecordProperty("encrypted", encrypted);
    RecordProperty("plain", plain);
}

} // namespace
} // namespace wallet
