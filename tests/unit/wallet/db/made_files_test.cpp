#include "wallet/db/made_files.h"

#include "unit/support/temp_directory.h"
#include "util/fs_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>

namespace wallet {
namespace {

using Found = MadeFilesRecord::Found;

void Write(const fs::path& path, const std::string& bytes)
{
    ASSERT_TRUE(WriteBinaryFileContents(path, bytes)) << path;
}

std::string Contents(const fs::path& path)
{
    const auto [read, text]{ReadBinaryFileContents(path)};
    EXPECT_TRUE(read) << path;
    return text;
}

/// A record of one step that made "made" in the directory, and stamped it whole once written.
struct Step {
    TempDirectory directory;
    fs::path record_path{directory / "step.record"};
    fs::path made{directory / "made"};
    MadeFilesRecord record;

    explicit Step(bool sealed)
    {
        auto created{MadeFilesRecord::Create(record_path, "create")};
        EXPECT_TRUE(created) << (created ? "" : created.error().untranslated);
        record = *created;
        Write(made, "");
        EXPECT_TRUE(record.Made(made));
        Write(made, "the step's bytes");
        if (sealed) {
            EXPECT_TRUE(record.Sealed(made));
        }
    }

    /// The record as a later call reads it from the disk.
    MadeFilesRecord Reread() const
    {
        Found found;
        MadeFilesRecord read{MadeFilesRecord::Read(record_path, found)};
        EXPECT_EQ(found, Found::OWN);
        return read;
    }
};

/// Rewrites a file's bytes in place, with a time of its own, as the user's copy over it would.
void WriteInPlace(const fs::path& path, const std::string& bytes)
{
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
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
        std::function<void(const Step&)> make;
        MadeFile::Verdict verdict;
    };
    const Case cases[]{
        {"as the step left it", true, [](const Step&) {}, MadeFile::Verdict::SAME},
        {"still being written by the step", false, [](const Step& step) { WriteInPlace(step.made, "more"); },
         MadeFile::Verdict::SAME},
        {"reached through a second name of its own", true,
         [](const Step& step) { fs::create_hard_link(step.made, step.directory / "second"); }, MadeFile::Verdict::SAME},
        {"removed", true, [](const Step& step) { fs::remove(step.made); }, MadeFile::Verdict::GONE},
        {"removed and made again with the same bytes", true,
         [](const Step& step) {
             fs::remove(step.made);
             Write(step.made, "the step's bytes");
         },
         MadeFile::Verdict::OTHER},
        {"replaced by another file renamed over it", true,
         [](const Step& step) {
             Write(step.directory / "user's", "the user's wallet");
             fs::rename(step.directory / "user's", step.made);
         },
         MadeFile::Verdict::OTHER},
        {"replaced by a link to itself", true,
         [](const Step& step) {
             fs::rename(step.made, step.directory / "moved");
             fs::create_symlink(step.directory / "moved", step.made);
         },
         MadeFile::Verdict::OTHER},
        {"written over in place once sealed", true,
         [](const Step& step) { WriteInPlace(step.made, "the user's bytes"); }, MadeFile::Verdict::OTHER},
        {"made read-only once sealed", true, [](const Step& step) { chmod(step.made.c_str(), 0444); },
         MadeFile::Verdict::SAME},
        {"renamed away and back once sealed", true,
         [](const Step& step) {
             fs::rename(step.made, step.directory / "away");
             fs::rename(step.directory / "away", step.made);
         },
         MadeFile::Verdict::SAME},
        {"replaced by a directory", false,
         [](const Step& step) {
             fs::remove(step.made);
             fs::create_directory(step.made);
         },
         MadeFile::Verdict::OTHER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const Step step{c.sealed};
        c.make(step);
        // In memory and as read back by a later call, alike.
        for (const MadeFilesRecord& record : {step.record, step.Reread()}) {
            ASSERT_TRUE(record.Entry(step.made));
            EXPECT_EQ(record.Entry(step.made)->Check(step.made), c.verdict);
            EXPECT_EQ(record.IsOwn(step.made), c.verdict == MadeFile::Verdict::SAME);
        }
    }
}

TEST(MadeFiles, ARecordKnowsItselfAndReadsNothingButWholeLinesOfItsOwnForm)
{
    const Step step{/*sealed=*/true};
    const MadeFilesRecord read{step.Reread()};
    EXPECT_EQ(read.Tag(), step.record.Tag());
    EXPECT_EQ(read.Tag().size(), 16U);
    EXPECT_EQ(read.Step(), "create");
    EXPECT_EQ(read.Files(), std::vector<fs::path>{step.made});
    EXPECT_FALSE(read.Entry(step.directory / "other"));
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
             fs::rename(path, fs::path{path} += ".moved");
             fs::create_symlink(fs::path{path} += ".moved", path);
         },
         Found::FOREIGN},
        {"a wallet's bytes", [](const fs::path& path) { Write(path, "SQLite format 3\n"); }, Found::FOREIGN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const Step other{true};
        if (std::string_view{c.state}.starts_with("copied")) {
            fs::remove(other.record_path);
        }
        c.make(other.record_path);
        Found found;
        const MadeFilesRecord record{MadeFilesRecord::Read(other.record_path, found)};
        EXPECT_EQ(found, c.found);
        EXPECT_TRUE(record.Files().empty());
    }

    // A line that a kill cut short was never written; the lines before it stand.
    FILE* stream{std::fopen(step.record_path.c_str(), "ab")};
    ASSERT_NE(stream, nullptr);
    std::fputs("file 6f", stream);
    std::fclose(stream);
    Found found;
    EXPECT_EQ(MadeFilesRecord::Read(step.record_path, found).Files(), std::vector<fs::path>{step.made});
    EXPECT_EQ(found, Found::OWN);
}

TEST(MadeFiles, ACopyRecordedUnderTheNameItTakesIsOwnThereAndARecordWrittenAgainKeepsItsEntries)
{
    const TempDirectory directory;
    const fs::path partial{directory / "wallet.dat.partial"};
    const fs::path target{directory / "wallet.dat"};
    auto record{MadeFilesRecord::Create(directory / "record", "restore")};
    ASSERT_TRUE(record);
    Write(partial, "a whole copy");
    ASSERT_TRUE(record->Made(partial, target));
    EXPECT_FALSE(record->IsOwn(target));
    fs::rename(partial, target);
    EXPECT_TRUE(record->IsOwn(target));
    ASSERT_TRUE(record->Sealed(target));

    // A copy sealed under the name it is about to take is known there, sealed, once it has taken it.
    const fs::path second{directory / "second.partial"};
    const fs::path second_target{directory / "second"};
    Write(second, "another whole copy");
    ASSERT_TRUE(record->Made(second));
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
    EXPECT_EQ(again.Entry(target), record->Entry(target));
    EXPECT_TRUE(again.IsOwn(target));
    // A record is made only where nothing stands.
    EXPECT_FALSE(MadeFilesRecord::Create(record->Path(), "restore"));
    EXPECT_FALSE(record->Sealed(directory / "never made"));
}

TEST(MadeFiles, AStampReadsBackFromItsTextAndMalformedTextGivesNone)
{
    const MadeFile unsealed{{7, 11}, 13};
    MadeFile sealed{unsealed};
    sealed.sealed = true;
    sealed.size = 17;
    sealed.modified = 19;
    EXPECT_EQ(unsealed.ToText(), "7:11:13");
    EXPECT_EQ(sealed.ToText(), "7:11:13:17:19");
    EXPECT_EQ(MadeFile::FromText(unsealed.ToText()), unsealed);
    EXPECT_EQ(MadeFile::FromText(sealed.ToText()), sealed);
    for (const char* text : {"", "7:11", "7:11:13:17", "7:11:x", "7:11:13:", " 7:11:13", "7:11:13:17:19:23"}) {
        EXPECT_FALSE(MadeFile::FromText(text)) << text;
    }
}

} // namespace
} // namespace wallet
