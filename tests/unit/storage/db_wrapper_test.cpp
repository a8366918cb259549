#include "storage/db_wrapper.h"
#include "unit/support/temp_directory.h"
#include "util/uint256.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <system_error>

namespace {

class DBWrapperTest : public testing::Test
{
protected:
    DBParams Params(bool obfuscate = false, bool wipe = false) const
    {
        return {.path = m_dir / "db", .cache_size = 1 << 20, .wipe_existing = wipe, .obfuscate_values = obfuscate};
    }

    const TempDirectory m_dir;
};

TEST_F(DBWrapperTest, ANewDatabaseGetsAKeyThatItKeeps)
{
    Obfuscation::Key key;
    {
        CDBWrapper db{Params(/*obfuscate=*/true)};
        ASSERT_TRUE(ObfuscationOf(db));
        key = ObfuscationOf(db).GetKey();
        db.Write(uint8_t{'k'}, uint64_t{0});
    }
    const CDBWrapper db{Params(/*obfuscate=*/false)};
    const auto iterator{db.NewIterator()};
    iterator->SeekToFirst();
    EXPECT_TRUE(std::ranges::equal(iterator->GetKeyImpl(), AsBytes(std::string_view{"\x0e\0obfuscate_key", 15})));
    EXPECT_TRUE(std::ranges::equal(iterator->GetValueImpl().subspan(1), key));

    iterator->Next();
    EXPECT_TRUE(std::ranges::equal(iterator->GetValueImpl(), key));
    uint64_t value{1};
    EXPECT_TRUE(iterator->GetValue(value));
    EXPECT_EQ(value, 0);
}

TEST_F(DBWrapperTest, ADatabaseWithDataStaysInTheClearUntilItIsWiped)
{
    CDBWrapper{Params()}.Write(uint8_t{'k'}, 5);
    EXPECT_FALSE(ObfuscationOf(CDBWrapper{Params(/*obfuscate=*/true)}));
    const CDBWrapper wiped{Params(/*obfuscate=*/true, /*wipe=*/true)};
    EXPECT_TRUE(ObfuscationOf(wiped));
    EXPECT_FALSE(wiped.Exists(uint8_t{'k'}));
    EXPECT_FALSE(fs::exists(m_dir / "db_wiped"));
}

TEST_F(DBWrapperTest, AWipeKeepsWhatElseTheDirectoryHoldsEvenWhenAKillCutItShort)
{
    for (const bool cut_short : {false, true}) {
        CDBWrapper{Params()}.Write(uint8_t{'k'}, 5);
        fs::create_directories(m_dir / "db" / "other");
        if (cut_short) {
            // As a kill leaves the store once the wipe has moved it aside and begun to remove its files.
            fs::rename(m_dir / "db", m_dir / "db_wiped");
            fs::remove(m_dir / "db_wiped" / "CURRENT");
        }
        const CDBWrapper db{Params(/*obfuscate=*/false, /*wipe=*/!cut_short)};
        EXPECT_FALSE(db.Exists(uint8_t{'k'})) << cut_short;
        EXPECT_TRUE(fs::is_directory(m_dir / "db" / "other")) << cut_short;
        EXPECT_FALSE(fs::exists(m_dir / "db_wiped")) << cut_short;
    }
}

TEST_F(DBWrapperTest, AWipeThroughALinkedDirectoryKeepsTheLinkAndWhereItLeads)
{
    // As a user keeps a store on another disk behind a link in the data directory.
    const fs::path target{m_dir / "elsewhere"};
    fs::create_directories(target);
    fs::create_directory_symlink(target, m_dir / "db");
    for (const bool cut_short : {false, true}) {
        CDBWrapper{Params()}.Write(uint8_t{'k'}, 5);
        fs::create_directories(target / "other");
        if (cut_short) {
            // As a kill leaves the store once the wipe has moved it aside: the link leads to no directory yet.
            fs::rename(target, m_dir / "elsewhere_wiped");
        }
        const CDBWrapper db{Params(/*obfuscate=*/false, /*wipe=*/!cut_short)};
        EXPECT_FALSE(db.Exists(uint8_t{'k'})) << cut_short;
        EXPECT_TRUE(fs::is_symlink(m_dir / "db")) << cut_short;
        EXPECT_TRUE(fs::exists(target / "CURRENT")) << cut_short;
        EXPECT_TRUE(fs::is_directory(target / "other")) << cut_short;
        EXPECT_FALSE(fs::exists(m_dir / "db_wiped")) << cut_short;
        EXPECT_FALSE(fs::exists(m_dir / "elsewhere_wiped")) << cut_short;
    }
}

/// While it lives, the file system refuses to move a store's directory for `reason`, as it refuses a mount point.
class RefusedMove
{
public:
    explicit RefusedMove(std::errc reason)
    {
        SetStoreRenameForTests([reason](const fs::path&, const fs::path&) { return std::make_error_code(reason); });
    }
    RefusedMove(const RefusedMove&) = delete;
    RefusedMove& operator=(const RefusedMove&) = delete;
    ~RefusedMove() { SetStoreRenameForTests({}); }
};

/// The names in the directory of `db`, which is open.
std::set<std::string> NamesIn(const CDBWrapper& /*db*/, const fs::path& directory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator{directory}) {
        names.insert(PathToUtf8String(entry.path().filename()));
    }
    return names;
}

TEST_F(DBWrapperTest, AStoreWhoseDirectoryCannotMoveIsWipedWhereItLiesAndOnlyThen)
{
    for (const std::errc reason : {std::errc::cross_device_link, std::errc::device_or_resource_busy}) {
        CDBWrapper{Params()}.Write(uint8_t{'k'}, 5);
        fs::create_directories(m_dir / "db" / "other");
        const RefusedMove refused{reason};
        const CDBWrapper db{Params(/*obfuscate=*/false, /*wipe=*/true)};
        EXPECT_FALSE(db.Exists(uint8_t{'k'}));
        EXPECT_TRUE(fs::is_directory(m_dir / "db" / "other"));
        EXPECT_FALSE(fs::exists(m_dir / "db_wiped"));
        // Nothing that the wipe wrote stays: the store's files are those of a new store, beside what else was there.
        std::set<std::string> fresh{NamesIn(CDBWrapper{{.path = m_dir / "new", .cache_size = 1 << 20}}, m_dir / "new")};
        fresh.insert("other");
        EXPECT_EQ(NamesIn(db, m_dir / "db"), fresh);
        fs::remove_all(m_dir / "new");
    }
    // Any other refusal is a failure of the wipe, which leaves the store as it was.
    CDBWrapper{Params()}.Write(uint8_t{'k'}, 5);
    const RefusedMove refused{std::errc::permission_denied};
    EXPECT_THROW(CDBWrapper(Params(/*obfuscate=*/false, /*wipe=*/true)), dbwrapper_error);
    EXPECT_TRUE(CDBWrapper{Params()}.Exists(uint8_t{'k'}));
}

TEST_F(DBWrapperTest, AWipeWhereTheStoreLiesThatAKillCutShortIsFinishedBeforeTheStoreOpens)
{
    const fs::path kept{m_dir / "kept"};
    for (const bool some_files_gone : {false, true}) {
        CDBWrapper{Params()}.Write(uint8_t{'k'}, 5);
        fs::create_directories(m_dir / "db" / "other");
        fs::remove_all(kept);
        fs::create_directories(kept);
        for (const auto& entry : fs::directory_iterator{m_dir / "db"}) {
            if (entry.is_regular_file()) fs::copy_file(entry.path(), kept / entry.path().filename());
        }
        {
            // A file name of the store's that cannot be removed, being a directory, fails the wipe once it has begun,
            // and leaves what the wipe wrote before it removed the store's files.
            fs::create_directories(m_dir / "db" / "999999.log");
            const RefusedMove refused{std::errc::cross_device_link};
            EXPECT_THROW(CDBWrapper(Params(/*obfuscate=*/false, /*wipe=*/true)), dbwrapper_error);
            fs::remove(m_dir / "db" / "999999.log");
        }
        // As a kill leaves the store once what the wipe wrote first is on the disk: its files are all there, or the
        // first of them have gone.
        for (const auto& entry : fs::directory_iterator{kept}) {
            if (some_files_gone && entry.path().filename() == "CURRENT") continue;
            fs::copy_file(entry.path(), m_dir / "db" / entry.path().filename());
        }
        const CDBWrapper db{Params()};
        EXPECT_FALSE(db.Exists(uint8_t{'k'})) << some_files_gone;
        EXPECT_TRUE(fs::is_directory(m_dir / "db" / "other")) << some_files_gone;
    }
}

TEST_F(DBWrapperTest, TellsAnAbsentValueFromAnUndecodableOne)
{
    CDBWrapper db{{.path = m_dir / "db", .memory_only = true}};
    EXPECT_FALSE(fs::exists(m_dir / "db"));
    db.Write(1, uint8_t{7});
    uint256 hash;
    EXPECT_FALSE(db.Read(2, hash).value());
    EXPECT_EQ(db.Read(1, hash).error().kind, CDBWrapper::ReadFailure::Kind::BadValue);
    EXPECT_FALSE(db.ReadOrThrow(1, hash));
}

TEST_F(DBWrapperTest, DamageIsAnErrorAndNotTheEndOfTheData)
{
    {
        CDBWrapper db{Params()};
        for (uint32_t key{0}; key < 2000; ++key) {
            db.Write(key, uint256{1});
        }
        db.CompactFull();
    }
    for (const auto& file : fs::directory_iterator{m_dir / "db"}) {
        if (file.path().extension() != ".ldb") continue;
        std::fstream{file.path(), std::ios::in | std::ios::out}.seekp(file.file_size() / 2) << "damage";
    }

    const CDBWrapper db{Params()};
    const auto iterator{db.NewIterator()};
    EXPECT_THROW(for (iterator->SeekToFirst(); iterator->Valid(); iterator->Next()){}, dbwrapper_error);
    uint256 value;
    EXPECT_THROW(for (uint32_t key{0}; key < 2000; ++key) db.ReadOrThrow(key, value), dbwrapper_error);
}

TEST_F(DBWrapperTest, NothingIsWrittenBehindAWriteThatFoundNoRoom)
{
    {
        CDBWrapper db{Params()};
        db.Write(uint8_t{'a'}, 1);

        rlimit usual{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &usual), 0);
        const rlimit tight{100'000, usual.rlim_max};
        const auto handler{std::signal(SIGXFSZ, SIG_IGN)};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
        EXPECT_THROW(db.Write(uint8_t{'b'}, std::string(200'000, 'b')), dbwrapper_error);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &usual), 0);
        std::signal(SIGXFSZ, handler);

        EXPECT_THROW(db.Write(uint8_t{'c'}, std::string(200'000, 'c')), dbwrapper_error);
    }
    const CDBWrapper reopened{Params()};
    EXPECT_TRUE(reopened.Exists(uint8_t{'a'}));
    EXPECT_FALSE(reopened.Exists(uint8_t{'b'}));
}

TEST_F(DBWrapperTest, ProbesAndDestroysAClosedDatabase)
{
    const fs::path path{Params().path};
    EXPECT_FALSE(DatabaseHasKeyWithPrefix(path, 't'));
    EXPECT_FALSE(fs::exists(path));
    CDBWrapper{Params()}.Write(std::pair{uint8_t{'t'}, 1}, 1);
    EXPECT_TRUE(DatabaseHasKeyWithPrefix(path, 't'));
    EXPECT_FALSE(DatabaseHasKeyWithPrefix(path, 's'));
    EXPECT_TRUE(DestroyDatabaseFiles(PathToUtf8String(path)));
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
