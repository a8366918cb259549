/*
 * Writes old wallet files in the Berkeley DB format byte by byte and reads them back through the
 * read-only database. SampleRecords and SmallPages together give files with overflow, leaf and
 * internal pages, which the tests then read, back up or damage. Opening already walks the pages,
 * so OpenError is enough to see how a damaged file is refused.
 */
#include "unit/support/log_capture.h"
#include "unit/support/old_wallet_file.h"
#include "unit/support/temp_directory.h"
#include "unit/wallet/db/records_fixture.h"
#include "util/fs_helpers.h"
#include "wallet/db/berkeley_ro.h"
#include "wallet/db/database.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace wallet {
namespace {

using old_wallet_file::Bytes;
using old_wallet_file::Records;
using test::Contents;

/// A few short records, one value long enough for a chain of three overflow pages at the smallest page size, and
/// enough records for a second leaf under an internal page.
Records SampleRecords()
{
    // The keys share prefixes and differ in length, with 0x00 and 0xff as last bytes, which tries
    // the limits of a prefix search. One value is empty.
    Records records{
        {{0x61, 0x62}, {1}}, {{0x61, 0x62, 0x00}, {2}}, {{0x61, 0x62, 0xff}, {}}, {{0x61}, {4}}, {{0x61, 0x63}, {5}}};
    // A page of 512 bytes has 486 left behind its 26-byte header, so 1300 bytes fill two pages and
    // put 328 on a third.
    records[{0x0f, 'l', 'o', 'n', 'g'}] = Bytes(1300, 0x5a);
    for (uint8_t i{0}; i < 20; ++i) {
        records[{0x70, i}] = {i, i};
    }
    return records;
}

old_wallet_file::Options SmallPages(bool big_endian)
{
    return {.page_size = 512, .big_endian = big_endian, .pairs_per_leaf = 8, .inline_limit = 100};
}

class BerkeleyROTest : public testing::Test
{
protected:
    // Tests that save again under the default name replace the earlier file.
    fs::path Save(const Bytes& bytes, const std::string& name = "wallet.dat") const
    {
        const fs::path path{m_dir / name};
        EXPECT_TRUE(WriteBinaryFileContents(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
        return path;
    }

    /// The error of opening the file, or "" when it opens.
    std::string OpenError(const Bytes& bytes) const
    {
        DatabaseStatus status{};
        bilingual_str error;
        if (MakeBerkeleyRODatabase(Save(bytes), {}, status, error)) return "";
        EXPECT_EQ(status, DatabaseStatus::FAILED_LOAD);
        return error.untranslated;
    }

    const TempDirectory m_dir;
};

TEST_F(BerkeleyROTest, BothByteOrdersWithOverflowAndInternalPagesReadAlike)
{
    const Records records{SampleRecords()};
    for (const bool big_endian : {false, true}) {
        const auto file{old_wallet_file::Write(records, SmallPages(big_endian))};
        // These checks make sure that the file really has the page kinds the test is about, should
        // the sample or the options change.
        ASSERT_EQ(file.overflow_pages.size(), 3U);
        ASSERT_GT(file.leaf_pages.size(), 1U);
        const fs::path path{Save(file.bytes)};
        ASSERT_TRUE(IsBDBFile(path));

        DatabaseStatus status{};
        bilingual_str error;
        const auto database{MakeDatabase(m_dir.Path(), {.require_format = DatabaseFormat::BERKELEY_RO}, status, error)};
        ASSERT_TRUE(database) << error.untranslated;
        EXPECT_EQ(database->Format(), "bdb_ro");
        EXPECT_EQ(database->Files(), std::vector<fs::path>{path});
        EXPECT_EQ(test::AllRecords(*database), records) << "big-endian: " << big_endian;
    }
}

TEST_F(BerkeleyROTest, DeletedItemsAreSkippedWithoutUpsettingThePairs)
{
    const Records records{{{1}, {2}}, {{3}, {4}}};
    auto options{SmallPages(false)};
    // The file then also holds items marked deleted. Keys and values alternate on a leaf, so
    // miscounting a skipped item would pair a key with the wrong value.
    options.deleted_pairs = true;
    DatabaseStatus status{};
    bilingual_str error;
    const auto database{
        MakeBerkeleyRODatabase(Save(old_wallet_file::Write(records, options).bytes), {}, status, error)};
    ASSERT_TRUE(database) << error.untranslated;
    EXPECT_EQ(test::AllRecords(*database), records);
}

TEST_F(BerkeleyROTest, APrefixCursorKeepsToItsPrefixAndTheBatchWritesNothing)
{
    DatabaseStatus status{};
    bilingual_str error;
    const auto database{MakeBerkeleyRODatabase(Save(old_wallet_file::Write(SampleRecords(), SmallPages(false)).bytes),
                                               {}, status, error)};
    ASSERT_TRUE(database) << error.untranslated;
    // The shorter key 0x61 and its neighbour 0x61 0x63 stay out, while the key ending in 0xff is
    // still inside the prefix.
    const Records expected{{{0x61, 0x62}, {1}}, {{0x61, 0x62, 0x00}, {2}}, {{0x61, 0x62, 0xff}, {}}};
    EXPECT_EQ(test::AllRecords(*database, {0x61, 0x62}), expected);

    const auto batch{database->MakeBatch()};
    // Writing to a key that exists reports success, yet the value read back is still the 4 from
    // the file.
    EXPECT_TRUE(batch->WriteKey(DataStream{Bytes{0x61}}, DataStream{Bytes{9}}));
    DataStream value;
    ASSERT_TRUE(batch->ReadKey(DataStream{Bytes{0x61}}, value));
    EXPECT_EQ(Contents(value), Bytes{4});
    // Passes whether the write of a new key is refused or reported as done, as long as the key is
    // not found after a reported success.
    EXPECT_FALSE(batch->WriteKey(DataStream{Bytes{0x01}}, DataStream{}) && batch->HasKey(DataStream{Bytes{0x01}}));
    EXPECT_FALSE(batch->EraseKey(DataStream{Bytes{0x61}}));
    EXPECT_FALSE(batch->ErasePrefix({}));
    EXPECT_FALSE(batch->TxnBegin());
    EXPECT_FALSE(batch->HasActiveTxn());
    EXPECT_FALSE(database->Rewrite());
}

TEST_F(BerkeleyROTest, DamagedFilesGiveErrorsNamingTheirFault)
{
    using old_wallet_file::File;
    const File sound{old_wallet_file::Write(SampleRecords(), SmallPages(false))};
    const uint32_t first_leaf{sound.leaf_pages.front()};
    // Each row changes one place in a copy of the sound file. The chain longer than stated, for
    // example, has its last page claim 486 bytes instead of 328, which adds up to 1458 against the
    // stated 1300. Item positions must lie between the index, which starts at 26, and the page's
    // end at 512, so 20 and 600 are both refused. For the odd number of items the low byte of the
    // count is enough, as a leaf holds at most 16.
    const struct {
        const char* name;
        std::function<void(File&)> damage;
        std::string error;
    } cases[]{
        {"a page short", [](File& f) { f.bytes.resize(f.bytes.size() - f.page_size); },
         "Last page number could not fit in file"},
        {"no page at all", [](File& f) { f.bytes.resize(511); }, "AutoFile::read: end of file"},
        {"an odd page size", [](File& f) { f.Put32(0, 20, 4097); }, "Bad page size"},
        {"another page size below", [&](File& f) { f.Put32(f.sub_meta_page, 20, 1024); }, "Unexpected page size"},
        {"a page not flushed", [](File& f) { f.Put32(3, 4, 7); }, "LSNs are not reset"},
        {"a second subdatabase", [](File& f) { f.Put16(1, 20, 3); },
         "Unexpected number of entries in outer database root page"},
        {"an overflow chain that loops",
         [](File& f) { f.Put32(f.overflow_pages.back(), 16, f.overflow_pages.front()); },
         "Overflow record page is used more than once"},
        {"an overflow chain longer than stated", [](File& f) { f.Put16(f.overflow_pages.back(), 22, 486); },
         "Overflow record data is larger than stated size"},
        {"a child reached twice",
         // The child page number of the second item, behind the index, the first item and the second's head.
         [&](File& f) { f.Put32(f.root_page, 26 + 2 * uint32_t(f.leaf_pages.size()) + 12 + 4, first_leaf); },
         "BTree page is reached more than once"},
        {"a leaf above level 1", [&](File& f) { f.bytes[size_t{first_leaf} * f.page_size + 24] = 2; },
         "BTree page has an unexpected level"},
        {"an odd number of items",
         [&](File& f) { f.Put16(first_leaf, 20, uint16_t(f.bytes[size_t{first_leaf} * f.page_size + 20] - 1)); },
         "Records page has odd number of records"},
        {"an item past its page", [&](File& f) { f.Put16(first_leaf, 26, 600); }, "Data record position not in page"},
        {"an item before the index", [&](File& f) { f.Put16(first_leaf, 26, 20); }, "Data record position not in page"},
        {"an unknown item kind", [&](File& f) { f.Put16(first_leaf, 26, 26 + 2); },
         "Unknown record type in records page"},
        {"pages of another file", [&](File& f) { f.Put32(first_leaf, 8, 99); }, "Page number mismatch"},
    };
    // The undamaged file must open first, or an error below might not come from the damage.
    ASSERT_EQ(OpenError(sound.bytes), "");
    for (const auto& [name, damage, error] : cases) {
        File damaged{sound};
        damage(damaged);
        EXPECT_NE(OpenError(damaged.bytes).find(error), std::string::npos) << name << ": " << OpenError(damaged.bytes);
    }
}

TEST_F(BerkeleyROTest, AnOverflowChainServesOneItemOnly)
{
    auto options{SmallPages(false)};
    auto file{old_wallet_file::Write({{{1}, Bytes(600, 1)}, {{2}, Bytes(600, 2)}}, options)};
    ASSERT_EQ(OpenError(file.bytes), "");
    // The leaf holds key, reference, key, reference; the second reference is pointed at the first one's chain.
    const size_t leaf{size_t{file.leaf_pages.front()} * file.page_size};
    // Reads entry i of the leaf's index, two bytes with the low one first, starting at offset 26.
    // Entry 3, at offsets 32 and 33, leads to the second value's reference, which holds its first
    // overflow page number 4 bytes in. Both values have 600 bytes, above the inline limit of 100,
    // so each had a chain of its own.
    const auto slot{
        [&](int i) { return uint32_t{file.bytes[leaf + 26 + 2 * i]} | uint32_t{file.bytes[leaf + 27 + 2 * i]} << 8; }};
    file.Put32(file.leaf_pages.front(), slot(3) + 4, file.overflow_pages.front());
    EXPECT_EQ(OpenError(file.bytes), "Overflow record page is used more than once");
}

TEST_F(BerkeleyROTest, ALeafAsRootMustStillBeAtLevelOne)
{
    auto file{old_wallet_file::Write({{{1}, {2}}}, SmallPages(false))};
    // With a single record the root is itself the leaf, and the level is the byte at offset 24 of
    // the page. No parent page states which level to expect here, so this error differs from the
    // one for a leaf under an internal page.
    file.bytes[size_t{file.root_page} * file.page_size + 24] = 2;
    EXPECT_EQ(OpenError(file.bytes), "BTree Leaf page is not at level 1");
}

TEST_F(BerkeleyROTest, APartialPageAtTheEndIsTolerated)
{
    auto file{old_wallet_file::Write(SampleRecords(), SmallPages(true))};
    // The 100 extra bytes are less than a page of 512. A file that lacks a page is refused, but a
    // rest behind the last page is not.
    file.bytes.resize(file.bytes.size() + 100);
    EXPECT_EQ(OpenError(file.bytes), "");
}

TEST_F(BerkeleyROTest, ABackupGoesIntoADirectoryButNotOverItsSource)
{
    DatabaseStatus status{};
    bilingual_str error;
    const fs::path source{Save(old_wallet_file::Write(SampleRecords(), SmallPages(false)).bytes)};
    const auto database{MakeBerkeleyRODatabase(source, {}, status, error)};
    ASSERT_TRUE(database);
    {
        // The capture ends with the braces, so it holds the log of the refused backup and not of
        // the one that follows.
        const LogCapture log;
        EXPECT_FALSE(database->Backup(PathToUtf8String(source)));
        EXPECT_NE(log.Text().find("cannot backup to wallet source file"), std::string::npos);
    }
    fs::create_directories(m_dir / "copy");
    // Given a directory, the backup takes the source's file name, hence the wallet.dat looked for
    // below.
    ASSERT_TRUE(database->Backup(PathToUtf8String(m_dir / "copy")));
    EXPECT_TRUE(IsBDBFile(m_dir / "copy" / "wallet.dat"));
}

} // namespace
} // namespace wallet
