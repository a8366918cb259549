// Creating, loading, restoring and unloading wallets by name in a node's wallet registry.

#include "interfaces/chain.h"
#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "unit/support/temp_directory.h"
#include "unit/wallet/registry_fixture.h"
#include "util/time.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/made_files.h"
#include "wallet/db/records.h"
#include "wallet/db/sqlite_write_stops.h"
#include "wallet/keys/flags.h"
#include "wallet/lifecycle.h"
#include "wallet/lifecycle/internal.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace wallet {
namespace {

class WalletLifecycle : public RegistryFixture
{
protected:
    std::shared_ptr<CWallet> Load(const std::string& name, DatabaseStatus& status, bilingual_str& error)
    {
        DatabaseOptions options;
        ReadWalletDatabaseArgs(gArgs, options);
        options.require_existing = true;
        return LoadWallet(context, name, /*load_on_start=*/true, options, status, error, m_warnings);
    }

    void Unload(std::shared_ptr<CWallet> wallet, std::optional<bool> load_on_start = std::nullopt)
    {
        EXPECT_TRUE(RemoveWallet(context, wallet, load_on_start));
        WaitForWalletRelease(std::move(wallet));
    }

    std::string Listed() { return m_chain->getRwSetting("wallet").Write(); }

    static std::string ReadFile(const fs::path& path)
    {
        std::ifstream stream{path, std::ios::binary};
        return {std::istreambuf_iterator<char>{stream}, {}};
    }
};

TEST_F(WalletLifecycle, ACreatedWalletIsRegisteredListedAndLoadsAgainAfterUnloading)
{
    DatabaseStatus status;
    bilingual_str error;
    std::vector<std::string> announced;
    const std::unique_ptr<interfaces::Handler> handler{HandleLoadWallet(
        context, [&](std::unique_ptr<interfaces::Wallet> wallet) { announced.push_back(wallet->getWalletName()); })};

    std::shared_ptr<CWallet> wallet{Create("w", status, error)};
    ASSERT_TRUE(wallet) << error.untranslated;
    EXPECT_EQ(status, DatabaseStatus::SUCCESS);
    EXPECT_TRUE(fs::exists(m_wallet_dir / "w" / "wallet.dat"));
    EXPECT_EQ(GetWallet(context, "w"), wallet);
    EXPECT_EQ(Listed(), R"(["w"])");
    EXPECT_FALSE(AddWallet(context, wallet));

    size_t count{0};
    EXPECT_EQ(GetDefaultWallet(context, count), wallet);
    EXPECT_EQ(count, 1U);

    bool unloaded{false};
    auto on_unload{wallet->NotifyUnload.connect([&] { unloaded = true; })};
    EXPECT_TRUE(RemoveWallet(context, wallet, /*load_on_start=*/false));
    EXPECT_TRUE(unloaded);
    on_unload.disconnect();
    WaitForWalletRelease(std::move(wallet));
    EXPECT_EQ(GetWallet(context, "w"), nullptr);
    EXPECT_EQ(Listed(), "[]");

    wallet = Load("w", status, error);
    ASSERT_TRUE(wallet) << error.untranslated;
    EXPECT_EQ(Listed(), R"(["w"])");
    EXPECT_EQ((std::vector<std::string>{"w", "w"}), announced);
}

TEST_F(WalletLifecycle, CreationFailuresSayWhyAndLeaveNoFiles)
{
    DatabaseStatus status;
    bilingual_str error;
    EXPECT_EQ(Create("", status, error), nullptr);
    EXPECT_EQ(status, DatabaseStatus::FAILED_NEW_UNNAMED);
    EXPECT_EQ(error.untranslated, "Wallet name cannot be empty");

    // A rejected option fails the creation after the file was made; the file must go with it, or it would load as a
    // wallet of another kind next time.
    gArgs.ForceSetArg("-addresstype", "nonsense");
    EXPECT_EQ(Create("bad", status, error), nullptr);
    EXPECT_EQ(status, DatabaseStatus::FAILED_CREATE) << error.untranslated;
    EXPECT_TRUE(error.untranslated.starts_with("Wallet creation failed. ")) << error.untranslated;
    EXPECT_FALSE(fs::exists(m_wallet_dir / "bad"));
    gArgs.ForceSetArg("-addresstype", "bech32");

    std::shared_ptr<CWallet> first{Create("twice", status, error)};
    ASSERT_TRUE(first) << error.untranslated;
    EXPECT_EQ(Create("twice", status, error), nullptr);
    EXPECT_EQ(status, DatabaseStatus::FAILED_VERIFY);
    EXPECT_TRUE(fs::exists(m_wallet_dir / "twice" / "wallet.dat"));
}

TEST_F(WalletLifecycle, WhileOneCallerHoldsAWalletEverySpellingOfItFailsAtOnceAndRemovesNothing)
{
    DatabaseStatus status;
    bilingual_str error;
    std::shared_ptr<CWallet> wallet{Create("w", status, error)};
    ASSERT_TRUE(wallet);
    const TempDirectory backups;
    const fs::path backup{backups / "backup.dat"};
    ASSERT_TRUE(wallet->BackupWallet(backup.string()));
    Unload(std::move(wallet));
    fs::create_directory_symlink(m_wallet_dir / "w", m_wallet_dir / "link");
    const std::string before{ReadFile(m_wallet_dir / "w" / "wallet.dat")};

    const std::vector<std::string> spellings{
        "w", "w/", (m_wallet_dir / "w").string(), (m_wallet_dir / "w/").string(), "link", "link/"};
    for (const std::string& held : spellings) {
        const WalletClaim claim{held, WalletWork::LOADING};
        ASSERT_TRUE(claim.Held()) << held;
        for (const std::string& other : spellings) {
            SCOPED_TRACE(held + " held, then " + other);
            EXPECT_FALSE((WalletClaim{other, WalletWork::LOADING}.Held()));
            EXPECT_EQ(Load(other, status, error), nullptr);
            EXPECT_EQ(status, DatabaseStatus::FAILED_LOAD);
            EXPECT_EQ(error.untranslated, "Wallet already loading.");
            EXPECT_EQ(Create(other, status, error), nullptr);
            EXPECT_EQ(error.untranslated, "Wallet already loading.");
            EXPECT_EQ(RestoreWallet(context, backup, other, std::nullopt, status, error, m_warnings,
                                    /*load_after_restore=*/true, /*allow_unnamed=*/false),
                      nullptr);
            EXPECT_EQ(error.untranslated, "Wallet already loading.");
        }
        EXPECT_TRUE((WalletClaim{"other", WalletWork::LOADING}.Held()));
    }
    EXPECT_EQ(ReadFile(m_wallet_dir / "w" / "wallet.dat"), before);
    EXPECT_TRUE(WITH_LOCK(g_loading_wallets_mutex, return g_loading_wallets.empty()));

    wallet = Load("link/", status, error);
    ASSERT_TRUE(wallet) << error.untranslated;
    Unload(std::move(wallet));
    EXPECT_EQ(Load("absent", status, error), nullptr);
    EXPECT_EQ(status, DatabaseStatus::FAILED_NOT_FOUND);
    EXPECT_TRUE(error.untranslated.starts_with("Wallet file verification failed. ")) << error.untranslated;
    EXPECT_TRUE(WITH_LOCK(g_loading_wallets_mutex, return g_loading_wallets.empty()));
}

TEST_F(WalletLifecycle, ACreationThatFailsRemovesNothingThatStoodBeforeIt)
{
    DatabaseStatus status;
    bilingual_str error;
    // A file that is no wallet stands where the creation would put its database: the opening refuses it, and it stays.
    fs::create_directories(m_wallet_dir / "taken");
    std::ofstream{m_wallet_dir / "taken" / "wallet.dat"} << "someone's file";
    EXPECT_EQ(Create("taken/", status, error), nullptr);
    EXPECT_EQ(ReadFile(m_wallet_dir / "taken" / "wallet.dat"), "someone's file");

    // What the failed creation made itself goes, up to the first directory that stood before it.
    gArgs.ForceSetArg("-addresstype", "nonsense");
    EXPECT_EQ(Create("new/inner", status, error), nullptr);
    gArgs.ForceSetArg("-addresstype", "bech32");
    EXPECT_FALSE(fs::exists(m_wallet_dir / "new"));
    EXPECT_TRUE(fs::exists(m_wallet_dir));
}

TEST_F(WalletLifecycle, AnUnfinishedCreationIsRefusedInOneWayWhateverTheCreationHadReached)
{
    const auto make{[&](const std::string& name, bool creating, std::optional<uint64_t> flags = std::nullopt) {
        DatabaseOptions options{.require_create = true};
        DatabaseStatus status;
        bilingual_str error;
        const auto database{MakeDatabase(m_wallet_dir / name, options, status, error)};
        ASSERT_TRUE(database) << error.untranslated;
        if (creating) {
            ASSERT_TRUE(database->MakeBatch()->Write(DBKeys::CREATING, uint8_t{1}));
        }
        if (flags) {
            ASSERT_TRUE(database->MakeBatch()->Write(DBKeys::FLAGS, *flags));
        }
    }};
    // No database in the file yet; a database without a record; one whose creation record is still there; the flags
    // alone, which a creation from before the mark wrote first, and the version beside them.
    fs::create_directories(m_wallet_dir / "empty");
    std::ofstream{m_wallet_dir / "empty" / "wallet.dat"};
    make("blank", false);
    make("creating", true);
    make("flags", false, WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_LAST_HARDENED_XPUB_CACHED);
    make("versioned", false, WALLET_FLAG_DESCRIPTORS);
    {
        DatabaseOptions options{.require_existing = true};
        DatabaseStatus status;
        bilingual_str error;
        const auto database{MakeDatabase(m_wallet_dir / "versioned", options, status, error)};
        ASSERT_TRUE(database) << error.untranslated;
        ASSERT_TRUE(database->MakeBatch()->Write(DBKeys::VERSION, int32_t{1}));
    }
    for (const char* name : {"empty", "blank", "creating", "flags", "versioned"}) {
        DatabaseStatus status;
        bilingual_str error;
        EXPECT_EQ(Load(name, status, error), nullptr) << name;
        EXPECT_EQ(status, DatabaseStatus::FAILED_LOAD) << name;
        EXPECT_EQ(error.untranslated,
                  "Wallet file verification failed. Error loading " +
                      PathToUtf8String(m_wallet_dir / name / "wallet.dat") +
                      ": the creation of this wallet did not finish, so it holds no wallet. Create the wallet again "
                      "under the same name, which removes what is left.")
            << name;
    }

    // A blank or watch-only wallet makes no keys of its own, so its flags alone are a finished wallet.
    for (const uint64_t kind : {WALLET_FLAG_BLANK, WALLET_FLAG_DISABLE_PRIVATE_KEYS}) {
        const std::string name{kind == WALLET_FLAG_BLANK ? "made-blank" : "watch-only"};
        make(name, false, WALLET_FLAG_DESCRIPTORS | kind);
        DatabaseStatus status;
        bilingual_str error;
        std::shared_ptr<CWallet> wallet{Load(name, status, error)};
        ASSERT_TRUE(wallet) << name << ": " << error.untranslated;
        Unload(std::move(wallet));
    }
}

TEST_F(WalletLifecycle, UnloadingWaitsUntilTheLastHolderLetsGo)
{
    DatabaseStatus status;
    bilingual_str error;
    std::shared_ptr<CWallet> wallet{Create("w", status, error)};
    ASSERT_TRUE(wallet);
    std::shared_ptr<CWallet> holder{wallet};

    std::atomic<bool> released{false};
    std::thread unloader{[&] {
        Unload(std::move(wallet));
        released = true;
    }};
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    EXPECT_FALSE(released);
    holder.reset();
    unloader.join();
    EXPECT_TRUE(released);
}

TEST_F(WalletLifecycle, ARestoreRefusesBadNamesAndTargetsAndLeavesNothingOnFailure)
{
    DatabaseStatus status;
    bilingual_str error;
    std::shared_ptr<CWallet> wallet{Create("source", status, error)};
    ASSERT_TRUE(wallet);
    const TempDirectory backups;
    const fs::path backup{backups / "backup.dat"};
    ASSERT_TRUE(wallet->BackupWallet(backup.string()));

    const auto restore{[&](const std::string& name, const fs::path& file, bool load) {
        error.clear();
        return RestoreWallet(context, file, name, /*load_on_start=*/std::nullopt, status, error, m_warnings, load,
                             /*allow_unnamed=*/false);
    }};

    // A name that leaves the wallets directory makes nothing, not even the directories on the way.
    EXPECT_EQ(restore("../outside", backup, false), nullptr);
    EXPECT_EQ(status, DatabaseStatus::FAILED_BAD_PATH);
    EXPECT_FALSE(fs::exists(m_wallet_dir.parent_path() / "outside"));

    EXPECT_EQ(restore("", backup, true), nullptr);
    EXPECT_EQ(status, DatabaseStatus::FAILED_NEW_UNNAMED);
    EXPECT_EQ(restore("copy", backups / "missing.dat", true), nullptr);
    EXPECT_EQ(status, DatabaseStatus::FAILED_INVALID_BACKUP_FILE);
    EXPECT_EQ(restore("source", backup, true), nullptr);
    EXPECT_EQ(status, DatabaseStatus::FAILED_ALREADY_EXISTS);

    // Restored but not loaded: success without a wallet.
    EXPECT_EQ(restore("copy", backup, false), nullptr);
    EXPECT_TRUE(error.empty()) << error.untranslated;
    EXPECT_TRUE(fs::exists(m_wallet_dir / "copy" / "wallet.dat"));

    // A backup that is no readable file is refused with the reason, before anything is made.
    for (const auto& [file, reason] : std::vector<std::pair<fs::path, std::string>>{
             {backups.Path(), "it is not a regular file"},
             {backups / std::string(5000, 'a'), "File name too long"},
         }) {
        EXPECT_EQ(restore("unreadable", file, true), nullptr);
        EXPECT_EQ(status, DatabaseStatus::FAILED_INVALID_BACKUP_FILE);
        EXPECT_EQ(error.untranslated, strprintf("Backup file '%s' cannot be read: %s", PathToUtf8String(file), reason));
        EXPECT_FALSE(fs::exists(m_wallet_dir / "unreadable"));
    }

    // A load that fails takes the copy and the directory it made away again.
    std::ofstream{backups / "garbage.dat"} << "not a wallet";
    EXPECT_EQ(restore("broken", backups / "garbage.dat", true), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(m_wallet_dir / "broken"));

    // A copy that fails, in its writes or as it takes the wallet file's name, is a failure in its status as in its
    // words, whether the restore was to load the copy or not: a caller that reads the status never takes it for a
    // wallet restored and left unloaded.
    for (const std::string failing : {"write", "rename"}) {
        for (const bool load : {false, true}) {
            // The copy's own writes, not those of the records of what the restore made.
            SetFileChangeHookForTests([&](const char* kind, const std::string& path) {
                return kind == failing && path.find(".made") == std::string::npos &&
                       !path.ends_with("wallet.dat.creating");
            });
            EXPECT_EQ(restore("uncopied", backup, load), nullptr);
            SetFileChangeHookForTests({});
            EXPECT_NE(status, DatabaseStatus::SUCCESS) << failing << (load ? ", loaded" : ", not loaded");
            EXPECT_TRUE(error.untranslated.starts_with("Failed to restore wallet. The backup file"))
                << error.untranslated;
            EXPECT_FALSE(fs::exists(m_wallet_dir / "uncopied" / "wallet.dat"));
        }
    }
}

TEST_F(WalletLifecycle, ARestoreWhoseBackupCannotBeReadRecordsItsCopyInAMarkThatTheNextRestoreReadsAndClears)
{
    // A kill after the restore noted its copy, a backup that it could not read whole: the copy holds part of it.
    const fs::path path{m_wallet_dir / "w"};
    NewWalletFiles files;
    ASSERT_TRUE(files.Begin(path));
    util::Result<PartialCopy> copy{CreateFileBeside(SqliteWalletFilePath(path))};
    ASSERT_TRUE(copy) << copy.error().untranslated;
    ASSERT_TRUE(files.NoteCopy(copy->path, /*digest=*/{}));
    std::ofstream{copy->path, std::ios::binary} << "the part of the backup that was read";

    MadeFilesRecord::Found found;
    const MadeFilesRecord record{MadeFilesRecord::Read(CreationMarkerFile(path), found)};
    ASSERT_EQ(found, MadeFilesRecord::Found::OWN) << ReadFile(CreationMarkerFile(path));
    ASSERT_TRUE(record.Entry(copy->path));
    EXPECT_EQ(record.Entry(copy->path)->meant, "") << "no digest was taken, so none is recorded";

    copy->lock.Close();
    const util::Result<void> cleared{RemoveUnfinishedCreation("w", DatabaseOptions{})};
    EXPECT_TRUE(cleared) << (cleared ? "" : cleared.error().untranslated);
    EXPECT_FALSE(fs::exists(copy->path));
    EXPECT_FALSE(fs::exists(CreationMarkerFile(path)));
}

/// The bytes of a database file of two pages, whole as its first page tells it.
std::string WholeDatabaseBytes()
{
    constexpr size_t PAGE{4096};
    std::string bytes(2 * PAGE, '\0');
    bytes.replace(0, 16, std::string{"SQLite format 3\0", 16});
    bytes[16] = PAGE >> 8;
    // The count of pages at 28 holds where the count of changes at 24 is the one at 92.
    bytes[27] = bytes[95] = 1;
    bytes[31] = 2;
    return bytes;
}

TEST_F(WalletLifecycle, TheNextBackupKnowsEachCopyBesideItsDestinationByItsRecordAndAnEarlierVersionsByItsName)
{
    const fs::path out{m_wallet_dir / "out"};
    fs::create_directories(out);
    const std::string torn{"pages of a copy"};
    const std::string whole{WholeDatabaseBytes()};
    ASSERT_FALSE(MadeFile::HoldsWholeWallet([&] {
        std::ofstream{out / "torn", std::ios::binary} << torn;
        return out / "torn";
    }()));
    // Written in place, as a copy over a file keeps the file.
    const auto write{[](const fs::path& file, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
        std::ofstream{file, std::ios::binary | mode} << bytes;
    }};
    // A copy as an earlier version made it: named by the tag of its own stamp, with no record beside it.
    const auto earlier{[&](const fs::path& target, const std::string& bytes) {
        const fs::path made{fs::path{target} += ".0000000000000000.partial"};
        write(made, "");
        const fs::path named{fs::path{target} += "." + MadeFile::Of(made)->NameTag() + ".partial"};
        fs::rename(made, named);
        write(named, bytes);
        return named;
    }};
    // A copy as a backup makes it, and its record, which a kill lets go of.
    const auto recorded{[&](const fs::path& target, const std::string& bytes, bool sealed) {
        util::Result<PartialCopy> copy{CreateRecordedCopyBeside(target)};
        EXPECT_TRUE(bool(copy)) << (copy ? "" : copy.error().untranslated);
        write(copy->path, bytes);
        if (sealed) {
            EXPECT_TRUE(copy->record.Sealed(copy->path));
        }
        return copy->path;
    }};
    const auto record_of{[](const fs::path& copy) { return RecordOfCopy(copy); }};
    std::optional<PartialCopy> at_work;
    struct Case {
        const char* name;
        // Makes the files beside the target; returns those of them that the next backup to the target keeps.
        std::function<std::vector<fs::path>(const fs::path& target)> make;
    };
    const std::vector<Case> cases{
        {"an earlier version's copy cut short",
         [&](const fs::path& target) {
             earlier(target, torn);
             return std::vector<fs::path>{};
         }},
        {"an earlier version's whole copy",
         [&](const fs::path& target) { return std::vector{earlier(target, whole)}; }},
        {"an empty copy of no stamp's tag",
         [&](const fs::path& target) {
             write(fs::path{target} += ".0123456789abcdef.partial", "");
             return std::vector<fs::path>{};
         }},
        {"a file of a copy's name that no record knows",
         [&](const fs::path& target) {
             const fs::path file{fs::path{target} += ".0123456789abcdef.partial"};
             write(file, torn);
             return std::vector{file};
         }},
        {"a recorded copy cut short, with its journal",
         [&](const fs::path& target) {
             write(JournalOfCopy(recorded(target, torn, false)), "a journal");
             return std::vector<fs::path>{};
         }},
        {"a recorded copy, whole but not sealed",
         [&](const fs::path& target) {
             const fs::path copy{recorded(target, whole, false)};
             return std::vector{copy, record_of(copy)};
         }},
        {"a recorded copy, sealed and unchanged",
         [&](const fs::path& target) {
             recorded(target, whole, true);
             return std::vector<fs::path>{};
         }},
        {"a recorded copy, sealed and written to since",
         [&](const fs::path& target) {
             const fs::path copy{recorded(target, whole, true)};
             write(copy, "more", std::ios::app);
             return std::vector{copy, record_of(copy)};
         }},
        {"a record whose copy is gone",
         [&](const fs::path& target) {
             fs::remove(recorded(target, torn, false));
             return std::vector<fs::path>{};
         }},
        {"a copy beside a file of a record's name that is no record",
         [&](const fs::path& target) {
             const fs::path copy{recorded(target, torn, false)};
             write(record_of(copy), "the user's notes\n");
             return std::vector{copy, record_of(copy)};
         }},
        {"another destination's copy renamed as one of this one",
         [&](const fs::path& target) {
             const fs::path copy{recorded(fs::path{target} += ".other", torn, false)};
             const std::string tag{PathToUtf8String(copy.filename()).substr(target.filename().native().size() + 6)};
             const fs::path renamed{fs::path{target} += tag};
             fs::rename(copy, renamed);
             return std::vector{renamed};
         }},
        {"a copy that a backup still makes",
         [&](const fs::path& target) {
             at_work.emplace(*Assert(CreateRecordedCopyBeside(target)));
             write(at_work->path, torn);
             return std::vector{at_work->path, record_of(at_work->path)};
         }},
    };
    for (size_t number{0}; number < cases.size(); ++number) {
        const fs::path target{out / strprintf("backup-%u.dat", number)};
        std::vector<fs::path> kept{cases[number].make(target)};
        RemoveAbandonedCopies(target);
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator{out}) {
            const std::string name{PathToUtf8String(entry.path().filename())};
            const std::string own{PathToUtf8String(target.filename()) + "."};
            if (name.starts_with(own) && !name.starts_with(own + "other")) {
                left.push_back(entry.path());
            }
        }
        std::ranges::sort(left);
        std::ranges::sort(kept);
        EXPECT_EQ(left, kept) << cases[number].name;
    }
}

TEST_F(WalletLifecycle, AnAbandonedCreationSaysInItsOwnWordsWhatItLeftWhateverItsStepSaidOfTheFile)
{
    // The words of the steps that can fail inside a creation or a restore, each saying what it left of the file,
    // which the clean-up then removes or names: its message, and what it said it left, as a full disk or not.
    struct Step {
        const char* name;
        const char* message;
        const char* consequence;
        bool full;
        bilingual_str Words() const
        {
            return full ? WithFullDiskCause(true, Untranslated(message), Untranslated(consequence))
                        : WithSentence(Untranslated(message), FileLeftAsItWasSentence());
        }
    };
    const std::vector<Step> steps{
        {"an opening whose commit count failed",
         "Wallet file verification failed. SQLiteDatabase: Failed to count the commits of the wallet file: disk I/O "
         "error",
         "the wallet was not opened, and its file was left as it was.", true},
        {"a load that wrote nothing", "Error loading w: Unable to write the repairs.",
         "the wallet was not loaded, and its file was left as it was.", true},
        {"a load that wrote", "Error loading w: Unable to write the transactions whose blocks were not found.",
         "the wallet was not loaded; what the load wrote before stays, and the next load goes on from there.", true},
        {"repairs that could not write", "Error loading w: Unable to write the repairs.", nullptr, false},
    };
    int row{0};
    for (const Step& step : steps) {
        for (const bool flagged : {false, true}) {
            for (const WalletWork work : {WalletWork::CREATING, WalletWork::RESTORING}) {
                for (const bool removal_fails : {false, true}) {
                    const std::string name{strprintf("w%d", row++)};
                    const fs::path path{m_wallet_dir / name};
                    NewWalletFiles files;
                    ASSERT_TRUE(files.Begin(path));
                    if (removal_fails) {
                        SetFileChangeHookForTests(
                            [](const char* kind, const std::string&) { return std::string{kind} == "remove"; });
                    }
                    const std::string told{
                        AbandonCreation(files, nullptr, nullptr, step.Words(), flagged && step.full, work)
                            .untranslated};
                    SetFileChangeHookForTests({});
                    const std::string where{strprintf("%s%s, %s%s: %s", step.name, flagged ? ", flagged full" : "",
                                                      work == WalletWork::RESTORING ? "restore" : "creation",
                                                      removal_fails ? ", the clean-up's removal failing" : "", told)};
                    EXPECT_EQ(told.find("left as it was"), std::string::npos) << where;
                    EXPECT_EQ(told.find("the next load goes on"), std::string::npos) << where;
                    EXPECT_TRUE(told.starts_with(step.message)) << where;
                    const bool stays{fs::exists(SqliteWalletFilePath(path))};
                    EXPECT_EQ(stays, removal_fails) << where;
                    EXPECT_EQ(told.find("could not all be removed") != std::string::npos, stays) << where;
                    EXPECT_EQ(told.find(PathToUtf8String(SqliteWalletFilePath(path))) != std::string::npos, stays)
                        << where;
                    const std::string whole{work == WalletWork::RESTORING ? "the wallet was not restored"
                                                                          : "no wallet was made"};
                    const std::string end{step.full ? ". The disk is full: " + whole +
                                                          (stays ? "." : ", and nothing of it was left.")
                                                    : (stays ? "removes it" : ".")};
                    EXPECT_TRUE(told.ends_with(end)) << where;
                    EXPECT_EQ(IsToldAsFullDisk(told), step.full) << where;
                    EXPECT_EQ(told.find("The disk is full"), told.rfind("The disk is full")) << where;
                    if (stays) {
                        const util::Result<void> cleared{RemoveUnfinishedCreation(name, DatabaseOptions{})};
                        EXPECT_TRUE(cleared) << where;
                        EXPECT_FALSE(fs::exists(SqliteWalletFilePath(path))) << where;
                    }
                }
            }
        }
    }
}

class WalletLifecycleFaults : public FaultyRegistryFixture
{
};

TEST_F(WalletLifecycleFaults, ANewWalletThatFailsToEncryptIsLetGoAndLeavesNoFiles)
{
    // The chain's notifications hold the new wallet as well; were they not ended first, waiting for its release
    // would never end.
    SetMockTime(1700000000);
    // The encryption's first write fails, which leaves the file as it was, as a transaction that could not begin
    // would: the creation's own transactions before it are made.
    m_switches->FailRecords({DBKeys::MASTER_KEY});
    auto creation{std::async(std::launch::async, [this] {
        DatabaseStatus status;
        bilingual_str error;
        const bool created{Create("w", status, error, true, SecureString{"a pass phrase"}) != nullptr};
        return std::make_tuple(created, status, error.untranslated);
    })};
    if (creation.wait_for(std::chrono::seconds{60}) != std::future_status::ready) {
        ADD_FAILURE() << "the creation still waits for the wallet to be let go";
        std::_Exit(1);
    }
    const auto [created, status, error]{creation.get()};
    SetMockTime(0);
    EXPECT_FALSE(created);
    EXPECT_EQ(status, DatabaseStatus::FAILED_ENCRYPT);
    EXPECT_EQ(error, "Error: The wallet was not created, as it could not be encrypted.");
    EXPECT_FALSE(fs::exists(m_wallet_dir / "w"));
    EXPECT_TRUE(GetWallets(context).empty());
}

TEST_F(WalletLifecycleFaults, ANewWalletWhoseEncryptedKeysCannotBeWrittenFailsWithoutStoppingTheNode)
{
    // As on a full disk: the new keys are written inside the encryption's transaction.
    m_switches->FailRecords({"walletdescriptor"});
    DatabaseStatus status;
    bilingual_str error;
    EXPECT_EQ(Create("w", status, error, true, SecureString{"a pass phrase"}), nullptr);
    EXPECT_EQ(status, DatabaseStatus::FAILED_ENCRYPT);
    EXPECT_EQ(error.untranslated, "Error: The wallet was not created, as it could not be encrypted.");
    EXPECT_FALSE(fs::exists(m_wallet_dir / "w"));

    m_switches->FailRecords({});
    const std::shared_ptr<CWallet> wallet{Create("w", status, error, true, SecureString{"a pass phrase"})};
    ASSERT_NE(wallet, nullptr) << error.untranslated;
    EXPECT_TRUE(wallet->HasEncryptionKeys());
    EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->GetActiveScriptPubKeyMans().size()), 8u);
}

TEST_F(WalletLifecycleFaults, AFailedCompactionAfterEncryptionIsAWarningBesideSuccess)
{
    // A new wallet with a pass phrase, and a plain wallet that the graphical program encrypts: either is encrypted
    // under its new seed, which the user must back up, so neither may be reported as failed, nor the warning lost.
    SetMockTime(1700000000);
    m_switches->fail_rewrite = true;
    DatabaseStatus status;
    bilingual_str error;
    const auto created{Create("with pass phrase", status, error, true, SecureString{"a pass phrase"})};
    ASSERT_TRUE(created) << error.untranslated;
    EXPECT_TRUE(created->HasEncryptionKeys());
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_NE(m_warnings[0].untranslated.find("could not be compacted"), std::string::npos);

    const auto plain{Create("plain", status, error)};
    ASSERT_TRUE(plain) << error.untranslated;
    std::vector<bilingual_str> warnings;
    EXPECT_TRUE(MakeWallet(context, plain)->encryptWallet(SecureString{"a pass phrase"}, warnings));
    SetMockTime(0);
    EXPECT_TRUE(plain->HasEncryptionKeys());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].untranslated.find("could not be compacted"), std::string::npos);
}

TEST_F(WalletLifecycleFaults, AnEncryptedCreationWhoseTransactionCannotBeginFailsAndLeavesNoFiles)
{
    SetMockTime(1700000000);
    const SecureString passphrase{"a pass phrase"};
    DatabaseStatus status;
    bilingual_str error;
    const int first{m_switches->changes};
    ASSERT_NE(Create("counted", status, error, true, passphrase), nullptr) << error.untranslated;
    const int count{m_switches->changes - first};
    // Each transaction that the creation begins, the encryption's among them, is refused in turn: a creation that
    // goes on without it is whole, and one that fails says so, throws nothing and leaves nothing.
    bool encryption_refused{false};
    for (int change{0}; change < count; ++change) {
        const std::string name{strprintf("w%d", change)};
        error = {};
        m_switches->failed_change = false;
        m_switches->fail_change = m_switches->changes + change;
        std::shared_ptr<CWallet> wallet;
        EXPECT_NO_THROW(wallet = Create(name, status, error, true, passphrase)) << "change " << change;
        m_switches->fail_change = -1;
        const std::string failed{WITH_LOCK(m_switches->mutex, return m_switches->failed_what)};
        if (!m_switches->failed_change || failed != "begin") continue;
        if (wallet) {
            EXPECT_TRUE(wallet->HasEncryptionKeys()) << "change " << change;
            continue;
        }
        encryption_refused |= error.untranslated == "Error: The wallet was not created, as it could not be encrypted.";
        EXPECT_FALSE(error.empty()) << "change " << change;
        EXPECT_FALSE(fs::exists(m_wallet_dir / name)) << "change " << change << ": " << error.untranslated;
        EXPECT_EQ(GetWallet(context, name), nullptr) << "change " << change;
    }
    SetMockTime(0);
    EXPECT_TRUE(encryption_refused);
}

} // namespace
} // namespace wallet
