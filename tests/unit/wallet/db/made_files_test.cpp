/*
 * Tests the record that a wallet step keeps of the files it makes, and the stamp (MadeFile) by
 * which it later tells its own file from one put in its place. Step sets up a real directory with
 * a record and one made file; the tests then change the disk and compare the verdicts of the
 * record in memory with those of the record read back. A path is entered with Made and stamped
 * with Sealed once its last byte is written, and later writes to a sealed file turn the verdict
 * from OWN to OTHER. DatabaseBytes and OldFormatBytes build file images by hand, so that cuts can
 * fall at exact offsets. The last tests cover what a step meant to write and the text form of the
 * stamp.
 */
#include "wallet/db/made_files.h"

#include "unit/support/temp_directory.h"
#include "util/fs_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace wallet {
namespace {

using Found = MadeFilesRecord::Found;

void Write(const fs::path& path, const std::string& bytes)
{
    // ASSERT returns from this helper alone: after a failed write the calling test is marked
    // failed but runs on.
    ASSERT_TRUE(WriteBinaryFileContents(path, bytes)) << path;
}

std::string Contents(const fs::path& path)
{
    const auto [read, text]{ReadBinaryFileContents(path)};
    // EXPECT and not ASSERT, since a fatal assertion returns void and this function returns a
    // string.
    EXPECT_TRUE(read) << path;
    return text;
}

/// A record of one step that made "made" in the directory, and stamped it whole once written.
struct Step {
    // Declared first because members are initialised in order and both paths below are built from
    // it.
    TempDirectory directory;
    fs::path record_path{directory / "step.record"};
    fs::path made{directory / "made"};
    MadeFilesRecord record;

    explicit Step(bool sealed)
    {
        auto created{MadeFilesRecord::Create(record_path, "create")};
        EXPECT_TRUE(created) << (created ? "" : created.error().untranslated);
        record = *created;
        // The file is entered while still empty and filled afterwards, so the entry made here
        // cannot rest on the file's content.
        Write(made, "");
        EXPECT_TRUE(record.Made(made));
        Write(made, "the step's bytes");
        // The seal has to follow the last write, as it fixes the size and modification time.
        // Without it the step counts as still writing, and changed bytes do not cost it the file.
        if (sealed) {
            EXPECT_TRUE(record.Sealed(made));
        }
    }

    /// The record as a later call reads it from the disk.
    MadeFilesRecord Reread() const
    {
        Found found;
        MadeFilesRecord read{MadeFilesRecord::Read(record_path, found)};
        // Holds whatever a test did to the made file, because the record is a separate file that
        // the change did not touch.
        EXPECT_EQ(found, Found::OWN);
        return read;
    }
};

/// Rewrites a file's bytes in place, with a time of its own, as the user's copy over it would.
void WriteInPlace(const fs::path& path, const std::string& bytes)
{
    // "the step's bytes" and "the user's bytes" are both 16 bytes long, so only the modification
    // time can show that the second was written over the first. The pause keeps the two writes
    // from sharing one tick of the file system's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
    // Mode r+b neither creates nor truncates: the file stays the same inode, and bytes beyond the
    // new ones remain. Writing "more" over the 16 bytes leaves a file of 16.
    FILE* stream{std::fopen(path.c_str(), "r+b")};
    ASSERT_NE(stream, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fclose(stream);
}

TEST(MadeFiles, AFileIsTheStepsOwnOnlyWhileItIsTheFileMadeAndUnchangedSinceItWasSealed)
{
    struct Case {
        const char* state;
        bool sealed;
        // Runs after the step has finished with the file and plays what happened on the disk
        // before the check.
        std::function<void(const Step&)> make;
        MadeFile::Verdict verdict;
    };
    const Case cases[]{
        {"as the step left it", true, [](const Step&) {}, MadeFile::Verdict::OWN},
        {"still being written by the step", false, [](const Step& step) { WriteInPlace(step.made, "more"); },
         MadeFile::Verdict::OWN},
        {"reached through a second name of its own", true,
         [](const Step& step) { fs::create_hard_link(step.made, step.directory / "second"); }, MadeFile::Verdict::OWN},
        {"removed", true, [](const Step& step) { fs::remove(step.made); }, MadeFile::Verdict::GONE},
        {"removed and made again with the same bytes", true,
         [](const Step& step) {
             // The bytes come out the same, so OTHER has to come from the file's identity and not
             // from its content.
             fs::remove(step.made);
             Write(step.made, "the step's bytes");
         },
         MadeFile::Verdict::OTHER},
        {"replaced by another file renamed over it", true,
         [](const Step& step) {
             // The rename swaps the directory entry, so the path now leads to the user's file
             // while the step's own file is gone.
             Write(step.directory / "user's", "the user's wallet");
             fs::rename(step.directory / "user's", step.made);
         },
         MadeFile::Verdict::OTHER},
        {"replaced by a link to itself", true,
         [](const Step& step) {
             // Following the link would reach the very file that was sealed. OTHER therefore shows
             // that the link itself is judged, not what it points to.
             fs::rename(step.made, step.directory / "moved");
             fs::create_symlink(step.directory / "moved", step.made);
         },
         MadeFile::Verdict::OTHER},
        {"written over in place once sealed", true,
         [](const Step& step) { WriteInPlace(step.made, "the user's bytes"); }, MadeFile::Verdict::OTHER},
        {"made read-only once sealed", true, [](const Step& step) { chmod(step.made.c_str(), 0444); },
         MadeFile::Verdict::OWN},
        {"renamed away and back once sealed", true,
         [](const Step& step) {
             // A rename, like the chmod above, changes neither size nor modification time, though
             // it may move the inode's change time. A seal that included the change time would
             // fail both cases.
             fs::rename(step.made, step.directory / "away");
             fs::rename(step.directory / "away", step.made);
         },
         MadeFile::Verdict::OWN},
        {"replaced by a directory", false,
         [](const Step& step) {
             // Unsealed, so no size or time is there to compare: the directory must be refused for
             // what it is.
             fs::remove(step.made);
             fs::create_directory(step.made);
         },
         MadeFile::Verdict::OTHER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // A fresh step for each case, since the change made to one would spoil the next.
        const Step step{c.sealed};
        c.make(step);
        // In memory and as read back by a later call, alike.
        for (const MadeFilesRecord& record : {step.record, step.Reread()}) {
            // Entries are kept by path, so one is found even where the file is gone or replaced.
            // Stopping here also guards the dereference below.
            ASSERT_TRUE(record.Entry(step.made));
            EXPECT_EQ(record.Entry(step.made)->Check(step.made), c.verdict);
            // GONE and OTHER both count as not own; a caller that must tell them apart needs
            // Check.
            EXPECT_EQ(record.IsOwn(step.made), c.verdict == MadeFile::Verdict::OWN);
        }
    }
}

TEST(MadeFiles, ARecordKnowsItselfAndReadsNothingButWholeLinesOfItsOwnForm)
{
    const Step step{/*sealed=*/true};
    const MadeFilesRecord read{step.Reread()};
    // The tag is stored in the record, not made anew on reading, so both copies must agree on it.
    EXPECT_EQ(read.Tag(), step.record.Tag());
    EXPECT_EQ(read.Tag().size(), 16U);
    EXPECT_EQ(read.Step(), "create");
    EXPECT_EQ(read.Files(), std::vector<fs::path>{step.made});
    EXPECT_FALSE(read.Entry(step.directory / "other"));
    // Kept as the bytes of a valid record, from which the cases below cut a piece or make a copy.
    // The lambdas hold it by reference.
    const std::string text{Contents(step.record_path)};

    struct Case {
        const char* state;
        std::function<void(const fs::path&)> make;
        Found found;
    };
    const Case cases[]{
        {"missing", [](const fs::path& path) { fs::remove(path); }, Found::MISSING},
        {"empty, as a mark that recorded nothing", [](const fs::path& path) { Write(path, ""); }, Found::UNTOLD},
        {"its first line cut short", [&](const fs::path& path) { Write(path, text.substr(0, 20)); }, Found::UNTOLD},
        {"copied to its place from elsewhere", [&](const fs::path& path) { Write(path, text); }, Found::FOREIGN},
        {"a link to the record",
         [](const fs::path& path) {
             // The suffix is added to a temporary copy, so `path` keeps its name. The link leads
             // to the genuine record, yet the answer is FOREIGN: a record reached through a link
             // is not accepted.
             fs::rename(path, fs::path{path} += ".moved");
             fs::create_symlink(fs::path{path} += ".moved", path);
         },
         Found::FOREIGN},
        {"a wallet's bytes", [](const fs::path& path) { Write(path, "SQLite format 3\n"); }, Found::FOREIGN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const Step other{true};
        // Removing the record first makes the copy a new file, with whole and valid lines but not
        // the file that its text was written for. The case is picked by the first word of its
        // state, so rewording that text changes what is tested.
        if (std::string_view{c.state}.starts_with("copied")) {
            fs::remove(other.record_path);
        }
        c.make(other.record_path);
        Found found;
        const MadeFilesRecord record{MadeFilesRecord::Read(other.record_path, found)};
        EXPECT_EQ(found, c.found);
        // No case here is OWN, and a record that is not the step's own must name no files, or a
        // caller could take a stranger's list for its own.
        EXPECT_TRUE(record.Files().empty());
    }

    // A line that a kill cut short was never written; the lines before it stand.
    FILE* stream{std::fopen(step.record_path.c_str(), "ab")};
    ASSERT_NE(stream, nullptr);
    // No newline ends this text, which is how the reader knows the line is unfinished. The record
    // is still OWN afterwards, so growing does not cost it its identity.
    std::fputs("file 6f", stream);
    std::fclose(stream);
    Found found;
    EXPECT_EQ(MadeFilesRecord::Read(step.record_path, found).Files(), std::vector<fs::path>{step.made});
    EXPECT_EQ(found, Found::OWN);
}

TEST(MadeFiles, ARecordWritesNoLineThatItsReaderWouldRefuseAndStaysReadable)
{
    Step step{/*sealed=*/false};
    const fs::path other{step.directory / "other"};
    Write(other, "");
    // Each is refused for a different reason: an unknown first letter, a digit that is not
    // hexadecimal, the colon that separates fields, and a space.
    for (const char* meant : {"x0a", "d0g", "d:", "s 0a"}) {
        EXPECT_FALSE(step.record.Made(other, std::nullopt, meant)) << meant;
    }
    // A refused Made leaves nothing behind in memory, and the reading below shows the same for the
    // disk.
    EXPECT_FALSE(step.record.Entry(other));
    const MadeFilesRecord read{step.Reread()};
    EXPECT_EQ(read.Files(), std::vector<fs::path>{step.made});
}

TEST(MadeFiles, ACopyRecordedUnderTheNameItTakesIsOwnThereAndARecordWrittenAgainKeepsItsEntries)
{
    const TempDirectory directory;
    const fs::path partial{directory / "wallet.dat.partial"};
    const fs::path target{directory / "wallet.dat"};
    auto record{MadeFilesRecord::Create(directory / "record", "restore")};
    ASSERT_TRUE(record);
    Write(partial, "a whole copy");
    // The stamp is taken from the partial file but entered under the target's name. Recording
    // before the rename leaves no moment at which the target stands unrecorded.
    ASSERT_TRUE(record->Made(partial, target));
    // Nothing stands at the target yet. The rename then brings the same inode there, and the entry
    // matches without being written again.
    EXPECT_FALSE(record->IsOwn(target));
    fs::rename(partial, target);
    EXPECT_TRUE(record->IsOwn(target));
    ASSERT_TRUE(record->Sealed(target));

    // A copy sealed under the name it is about to take is known there, sealed, once it has taken it.
    const fs::path second{directory / "second.partial"};
    const fs::path second_target{directory / "second"};
    Write(second, "another whole copy");
    ASSERT_TRUE(record->Made(second));
    // Sealing under the later name works because the rename changes neither the bytes nor the
    // modification time that the seal holds.
    ASSERT_TRUE(record->Sealed(second, second_target));
    fs::rename(second, second_target);
    EXPECT_TRUE(record->IsOwn(second_target));
    EXPECT_TRUE(record->Entry(second_target)->sealed);

    // Put back after its removal, the record is a new file that holds the same entries.
    fs::remove(record->Path());
    ASSERT_TRUE(record->WriteAgain());
    Found found;
    const MadeFilesRecord again{MadeFilesRecord::Read(record->Path(), found)};
    EXPECT_EQ(found, Found::OWN);
    // Compares the whole stamps, so the seal survives the rewriting along with the identity.
    EXPECT_EQ(again.Entry(target), record->Entry(target));
    EXPECT_TRUE(again.IsOwn(target));
    // A record is made only where nothing stands.
    EXPECT_FALSE(MadeFilesRecord::Create(record->Path(), "restore"));
    // Sealing needs an entry from an earlier Made; a path without one is refused.
    EXPECT_FALSE(record->Sealed(directory / "never made"));
}

/// The bytes of a database file as the file format lays out its header: `pages` pages of 4096 bytes in the file, the
/// header counting `counted` of them, valid where the count of changes at byte 24 matches the one at byte 92; the
/// first page ends with `text`.
std::string DatabaseBytes(size_t pages, uint32_t counted, bool valid = true, const std::string& text = {})
{
    std::string bytes(pages * 4096, '\0');
    // The explicit length keeps the closing zero byte, which belongs to the 16-byte magic and
    // which a plain C string would drop.
    bytes.replace(0, 16, std::string{"SQLite format 3\0", 16});
    // The page size is a big-endian two-byte field at 16: 0x10 and the zero after it give 0x1000,
    // which is 4096.
    bytes[16] = 0x10;
    bytes[27] = 5;
    // Bytes 27 and 95 are the low ends of the two big-endian counts. With 5 against 4 they
    // disagree, which marks the page count at byte 28 as stale.
    bytes[95] = valid ? 5 : 4;
    for (int byte{0}; byte < 4; ++byte)
        bytes[28 + byte] = char(counted >> (8 * (3 - byte)));
    // The text ends exactly at the page's end: 51 bytes start at 4045. It must fit within one
    // page, or the offset would wrap below zero.
    if (!text.empty() && pages > 0) bytes.replace(4096 - text.size(), text.size(), text);
    return bytes;
}

/// An old-format file of `pages` pages of 4096 bytes whose first page says that its last page is `last`, in the byte
/// order that `big` says.
std::string OldFormatBytes(size_t pages, uint32_t last, bool big = false)
{
    std::string bytes(pages * 4096, '\0');
    // Byte 0 is the lowest. For the value 3 the file gets 03 00 00 00, or 00 00 00 03 when `big`
    // is set.
    const auto put{[&](size_t at, uint32_t value) {
        for (int byte{0}; byte < 4; ++byte)
            bytes[at + (big ? 3 - byte : byte)] = char(value >> (8 * byte));
    }};
    put(12, 0x00053162);
    put(20, 4096);
    // Pages are numbered from 0, so a last page of 3 means four pages, 16384 bytes, while 31 would
    // need 32 pages.
    put(32, last);
    return bytes;
}

// With a valid count the size must reach it: 2 pages of 3 fail, 3 of 2 pass, and 12287 bytes of
// 12288 fail. With a stale count whole pages suffice: 8192 bytes pass although the header says 9
// pages, and 5000 do not. A single page is never a whole wallet here, even where the header counts
// just one.
TEST(MadeFiles, AFileReadsAsAWholeWalletOnlyWhenItHoldsEveryPageThatItsHeaderCounts)
{
    const TempDirectory directory;
    const fs::path file{directory / "file"};
    const struct {
        const char* state;
        std::string bytes;
        bool whole;
    } cases[]{
        {"empty", "", false},
        {"text", "the user's notes", false},
        {"the header alone", DatabaseBytes(1, 2).substr(0, 100), false},
        {"the first page alone, as a new database begins", DatabaseBytes(1, 1), false},
        {"every page that the header counts", DatabaseBytes(2, 2), true},
        {"more pages than the header counts", DatabaseBytes(3, 2), true},
        {"a copy cut short by a page", DatabaseBytes(2, 3), false},
        {"a copy cut short within a page", DatabaseBytes(3, 3).substr(0, 3 * 4096 - 1), false},
        {"a header whose count is stale, whole pages", DatabaseBytes(2, 9, /*valid=*/false), true},
        {"a header whose count is stale, a page cut short", DatabaseBytes(2, 9, false).substr(0, 5000), false},
        {"an old-format file of every page that its first page counts", OldFormatBytes(4, 3), true},
        {"an old-format file of the other byte order", OldFormatBytes(4, 3, /*big=*/true), true},
        {"an old-format copy cut short by pages", OldFormatBytes(4, 31), false},
        {"an old-format copy cut short within a page", OldFormatBytes(4, 3).substr(0, 4 * 4096 - 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Write(file, c.bytes);
        EXPECT_EQ(MadeFile::HoldsWholeWallet(file), c.whole);
    }
    // The file must go first, or the link could not be created. Its target is a whole wallet, so
    // the refusal comes from the link alone.
    fs::remove(file);
    fs::create_symlink(directory / "elsewhere", file);
    Write(directory / "elsewhere", DatabaseBytes(2, 2));
    EXPECT_FALSE(MadeFile::HoldsWholeWallet(file)) << "through a link";
}

// A whole wallet in an unsealed file may be one that the user copied over it, so it is WHOLE
// unless it matches what the step meant. A file that is not whole stays OWN without any match: the
// cut copy has 6000 of 8192 bytes and cannot fit its digest.
TEST(MadeFiles, AnUnsealedFileThatHoldsAWholeWalletIsTheStepsOwnOnlyWhereItHoldsWhatTheStepMeantToWrite)
{
    const std::string stamp(32, 'a');
    const std::string wallet{DatabaseBytes(2, 2, true, "SELECT X'" + stamp + "' AS stamp")};
    // Differs from `wallet` in the stamp alone; both are whole, so only the comparison with what
    // was meant can separate them.
    const std::string other{DatabaseBytes(2, 2, true, "SELECT X'" + std::string(32, 'b') + "' AS stamp")};
    const TempDirectory directory;
    const fs::path reference{directory / "reference"};
    // Written just so that the digest can be taken from a file; it is never checked itself.
    Write(reference, wallet);
    const struct {
        const char* state;
        std::string meant;
        std::string bytes;
        MadeFile::Verdict verdict;
    } cases[]{
        {"a copy cut short, nothing meant", "", DatabaseBytes(2, 3), MadeFile::Verdict::OWN},
        {"a whole wallet, nothing meant", "", wallet, MadeFile::Verdict::WHOLE},
        {"the bytes meant", MadeFile::DIGEST_MARK + DigestOfFile(reference).value(), wallet, MadeFile::Verdict::OWN},
        {"other bytes than meant", MadeFile::DIGEST_MARK + DigestOfFile(reference).value(), other,
         MadeFile::Verdict::WHOLE},
        {"a cut copy of the bytes meant", MadeFile::DIGEST_MARK + DigestOfFile(reference).value(),
         wallet.substr(0, 6000), MadeFile::Verdict::OWN},
        {"the stamp meant", MadeFile::STAMP_MARK + stamp, wallet, MadeFile::Verdict::OWN},
        {"another stamp", MadeFile::STAMP_MARK + stamp, other, MadeFile::Verdict::WHOLE},
        {"the mark alone, of a digest that an earlier version could not take", std::string{MadeFile::DIGEST_MARK},
         wallet, MadeFile::Verdict::WHOLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const fs::path made{directory / "made"};
        // Gives each case a new file, so that no seal or time from the previous one carries over.
        fs::remove(made);
        Write(made, "");
        MadeFile stamp_made{*MadeFile::Of(made)};
        stamp_made.meant = c.meant;
        // As a copy over it in place writes it: the file keeps its identity.
        WriteInPlace(made, c.bytes);
        EXPECT_EQ(stamp_made.Check(made), c.verdict);
        // What was meant has to survive the text form too, or a later call would judge the same
        // file differently.
        const std::optional<MadeFile> reread{MadeFile::FromText(stamp_made.ToText())};
        ASSERT_TRUE(reread) << stamp_made.ToText();
        EXPECT_EQ(reread->Check(made), c.verdict) << stamp_made.ToText();
        // Once sealed, the stamp alone decides, whatever the file holds.
        ASSERT_TRUE(stamp_made.Seal(made));
        EXPECT_EQ(stamp_made.Check(made), MadeFile::Verdict::OWN);
    }
}

TEST(MadeFiles, EveryStampReadsBackFromItsTextAsItWasWrittenAndMalformedTextGivesNone)
{
    constexpr uint64_t MAX_U{std::numeric_limits<uint64_t>::max()};
    constexpr int64_t MIN_I{std::numeric_limits<int64_t>::min()};
    constexpr int64_t MAX_I{std::numeric_limits<int64_t>::max()};
    const std::string digest(64, 'f');
    const std::string stamp(32, '0');
    // Every kind of what a step meant, and the mark alone, which an earlier version wrote for a digest that it
    // could not take.
    const std::string meanings[]{"",
                                 std::string{MadeFile::DIGEST_MARK},
                                 MadeFile::DIGEST_MARK + digest,
                                 std::string{MadeFile::STAMP_MARK},
                                 MadeFile::STAMP_MARK + stamp,
                                 MadeFile::STAMP_MARK + stamp + MadeFile::CountText(0xffffffff)};
    // The unsealed entry has zero size and time because its text carries neither; other values
    // would be lost and the comparison would fail.
    const struct {
        bool sealed;
        uint64_t size;
        int64_t modified;
    } seals[]{{false, 0, 0}, {true, 0, MIN_I}, {true, MAX_U, MAX_I}, {true, 1, -1}};
    // The extremes of each field are combined in 2 x 2 x 4 x 4 x 6 = 384 stamps, so a sign or a
    // digit lost at either end of a range shows up.
    for (const uint64_t device : {uint64_t{0}, MAX_U}) {
        for (const uint64_t inode : {uint64_t{0}, MAX_U}) {
            for (const int64_t born : {MIN_I, int64_t{-1}, int64_t{0}, MAX_I}) {
                for (const auto& seal : seals) {
                    for (const std::string& meant : meanings) {
                        const MadeFile written{{device, inode}, born, seal.sealed, seal.size, seal.modified, meant};
                        const std::string text{written.ToText()};
                        const std::optional<MadeFile> read{MadeFile::FromText(text)};
                        ASSERT_TRUE(read) << text;
                        EXPECT_EQ(*read, written) << text;
                    }
                }
            }
        }
    }
    // The forms by hand, which earlier versions wrote and read alike.
    MadeFile sealed{{7, 11}, 13, true, 17, 19};
    // Unsealed, the text has three fields. A seal adds size and time together, and what was meant
    // comes last in either form.
    EXPECT_EQ(MadeFile({{7, 11}, 13}).ToText(), "7:11:13");
    EXPECT_EQ(sealed.ToText(), "7:11:13:17:19");
    sealed.meant = "d0a1f";
    EXPECT_EQ(sealed.ToText(), "7:11:13:17:19:d0a1f");
    // A size without a time is refused, as are a trailing colon, a leading space and plain digits
    // where a meaning belongs. The last two texts are one past the range: 2^64 for an unsigned
    // field and 2^63 for a signed one, which must fail and not wrap round.
    for (const char* text :
         {"", "7:11", "7:11:13:17", "7:11:x", "7:11:13:", " 7:11:13", "7:11:13:17:19:23", "7:11:13:dxy", "7:11:13:x0a",
          "7:11:13:17:d0a", "7:11:13:d:", "7:11:13:s0g", "18446744073709551616:11:13", "7:11:9223372036854775808"}) {
        EXPECT_FALSE(MadeFile::FromText(text)) << text;
    }
}

} // namespace
} // namespace wallet
