/*
 * Writes known bytes to a file in a temporary directory and compares the digest that Sha256OfFile
 * reports with the expected hex text, then tries a link, a directory and a missing name.
 */
#include "util/file_digest.h"

#include "unit/support/temp_directory.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::string HexOf(const std::optional<uint256>& digest)
{
    // The word stands in for an absent digest and cannot equal a real one, which is 64 hex digits
    // long.
    return digest ? HexStr(*digest) : "none";
}

TEST(FileDigest, AFilesDigestIsTheSha256OfItsBytesAndNoneWhereNoRegularFileCanBeRead)
{
    const TempDirectory directory;
    // The published SHA-256 test vectors.
    const struct {
        std::string bytes;
        const char* digest;
    } cases[]{
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    const fs::path file{directory / "file"};
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteBinaryFileContents(file, c.bytes));
        EXPECT_EQ(HexOf(Sha256OfFile(file, platform::Links::KEEP)), c.digest) << c.bytes.size() << " bytes";
    }

    const fs::path link{directory / "link"};
    fs::create_symlink(file, link);
    // The loop leaves its last contents, the million bytes, in the file, so the followed link must
    // give that case's digest.
    EXPECT_EQ(HexOf(Sha256OfFile(link, platform::Links::FOLLOW)), cases[2].digest);
    EXPECT_EQ(HexOf(Sha256OfFile(link, platform::Links::KEEP)), "none");
    EXPECT_EQ(HexOf(Sha256OfFile(directory.Path(), platform::Links::FOLLOW)), "none");
    EXPECT_EQ(HexOf(Sha256OfFile(directory / "missing", platform::Links::FOLLOW)), "none");
}

} // namespace
