/*
 * Checks on real files how a flat file sequence reserves space, trims a finalized file and opens
 * positions that 32 bits cannot hold.
 */
#include "serialize/file_streams.h"
#include "storage/flat_file.h"
#include "unit/support/temp_directory.h"

#include <gtest/gtest.h>

namespace {

TEST(FlatFileSeq, GrowsByWholeChunksAndShrinksOnlyWhenFinalized)
{
    const TempDirectory dir;
    const FlatFileSeq files{dir.Path(), "rev", 100};
    const auto size{[&] { return fs::file_size(dir / "rev00007.dat"); }};
    bool out_of_space{true};
    EXPECT_EQ(files.Allocate({7, 0}, 1, out_of_space), 100);
    EXPECT_EQ(files.Allocate({7, 50}, 50, out_of_space), 0);
    // Bytes 50 to 200 need three chunks, 300 bytes in all. The result counts from the position,
    // not from the old end: 300 - 50 = 250.
    EXPECT_EQ(files.Allocate({7, 50}, 151, out_of_space), 250);
    EXPECT_FALSE(out_of_space);
    EXPECT_EQ(files.Allocate({7, 300}, size_t{1} << 60, out_of_space), 0);
    EXPECT_TRUE(out_of_space);

    EXPECT_TRUE(files.Flush({7, 42}));
    EXPECT_EQ(size(), 300);
    EXPECT_TRUE(files.Flush({7, 42}, /*finalize=*/true));
    EXPECT_EQ(size(), 42);
}

TEST(FlatFileSeq, OpensAtPositionsBeyondFourGibibytes)
{
    const TempDirectory dir;
    const FlatFileSeq files{dir / "new", "blk", 100};
    const FlatFilePos pos{0, uint64_t{5} << 30};
    // A default position is null and opens nothing.
    EXPECT_EQ(files.Open({}), nullptr);
    EXPECT_EQ(files.Open(pos, /*read_only=*/true), nullptr);
    EXPECT_EQ(AutoFile{files.Open(pos)}.tell(), pos.nPos);
}

} // namespace
