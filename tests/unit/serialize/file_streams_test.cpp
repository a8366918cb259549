#include "serialize/file_streams.h"

#include "unit/support/serialization.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {
using Bytes = std::vector<std::byte>;

// The leading 08 is the length prefix. The key itself is the bytes 1 to 8, so the key byte for
// offset i is i % 8 + 1.
Obfuscation TestKey()
{
    Obfuscation key;
    ReadFromHex("080102030405060708", key);
    return key;
}

/// Bytes that tell their own offset, modulo a prime.
Bytes Pattern(size_t from, size_t to)
{
    Bytes bytes;
    // A power of two is no multiple of 251, so data off by a whole buffer is noticed: offset
    // 65'536 holds 25, not the 0 of offset 0.
    for (size_t i{from}; i < to; ++i)
        bytes.push_back(static_cast<std::byte>(i % 251));
    return bytes;
}

AutoFile ObfuscatedPatternFile(size_t size)
{
    AutoFile file{std::tmpfile(), TestKey()};
    file.write(Pattern(0, size));
    file.seek(0, SEEK_SET);
    return file;
}

Bytes Read(auto& stream, size_t count)
{
    Bytes bytes(count);
    stream.read(bytes);
    return bytes;
}

TEST(Obfuscation, FollowsTheBytewiseRuleAtEveryAlignmentAndLength)
{
    const Obfuscation key{TestKey()};
    for (size_t start{0}; start < 8; ++start) {
        for (size_t length{0}; length < 150; ++length) {
            const size_t key_offset{length * 3};
            Bytes actual(160);
            Bytes expected(160);
            // Zeros turn into the key bytes themselves. The longest span ends at 7 + 149 = 156, so
            // comparing all 160 bytes also shows a write outside the span.
            key(std::span{actual}.subspan(start, length), key_offset);
            for (size_t i{0}; i < length; ++i)
                expected[start + i] = static_cast<std::byte>((key_offset + i) % 8 + 1);
            ASSERT_EQ(actual, expected);
        }
    }
}

TEST(Obfuscation, IsStoredAsExactlyEightBytes)
{
    Obfuscation key{TestKey()};
    EXPECT_EQ(SerializedHex(key), "080102030405060708");
    EXPECT_THAT([&] { ReadFromHex("0701020304050607", key); },
                FailsWith("Obfuscation key size should be exactly 8 bytes long"));
}

TEST(AutoFile, ReadsAnObfuscatedFileBackFromAnyOffset)
{
    AutoFile file{ObfuscatedPatternFile(10'000)};
    for (const size_t offset : {0, 1, 7, 4095, 4100, 9999}) {
        file.seek(offset, SEEK_SET);
        EXPECT_EQ(file.size(), 10'000);
        EXPECT_EQ(Read(file, 10'000 - offset), Pattern(offset, 10'000));
    }
    // This goes to 1'000, then 6'001, then back to 5'999. Three bytes later, at 6'002, a read of
    // 4'000 would pass the end.
    file.seek(-9'000, SEEK_END);
    file.ignore(5'001);
    file.seek(-2, SEEK_CUR);
    EXPECT_EQ(Read(file, 3), Pattern(5'999, 6'002));
    EXPECT_THAT([&] { Read(file, 4'000); }, FailsWith("AutoFile::read: end of file"));

    // Without a key the stored bytes show: 0^1, 1^2 and 2^3 are 1, 3 and 1.
    file.seek(0, SEEK_SET);
    file.SetObfuscation({});
    EXPECT_EQ(HexStr(Read(file, 3)), "010301");
}

TEST(AutoFile, FailsCleanlyWithoutAHandle)
{
    AutoFile file{nullptr};
    EXPECT_THAT([&] { Read(file, 1); }, FailsWith("AutoFile::read: file handle is nullptr"));
    EXPECT_THAT([&] { file << true; }, FailsWith("AutoFile::write: file handle is nullptr"));
    EXPECT_THAT([&] { file.tell(); }, FailsWith("AutoFile::tell: position unknown"));
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(file.close(), 0);
}

TEST(BufferedStreams, CarryDataAcrossBufferBoundaries)
{
    AutoFile file{std::tmpfile(), TestKey()};
    BufferedWriter writer{file};
    writer.write(Pattern(0, 70'000));
    // One full buffer has gone out; the other 4'464 bytes wait for the flush.
    EXPECT_EQ(file.tell(), 65'536);
    writer.flush();

    file.seek(0, SEEK_SET);
    BufferedReader reader{file};
    EXPECT_EQ(Read(reader, 1), Pattern(0, 1));
    EXPECT_EQ(Read(reader, 9), Pattern(1, 10));
    EXPECT_EQ(Read(reader, 69'990), Pattern(10, 70'000));
    EXPECT_THAT([&] { Read(reader, 1); }, FailsWith("AutoFile::read: end of file"));
}

TEST(BufferedStreams, AFailedFlushIsReportedButNeverEscapesTheDestructor)
{
    AutoFile read_only{std::fopen("/dev/null", "rb")};
    BufferedWriter writer{read_only};
    writer << true;
    EXPECT_THAT([&] { writer.flush(); }, FailsWith("AutoFile::write_buffer: write failed"));
    // The temporary dies with its byte unflushed, so the flush fails inside the destructor.
    EXPECT_NO_THROW(BufferedWriter{read_only} << true);
}

TEST(BufferedFile, RewindsWithinItsReserve)
{
    AutoFile file{ObfuscatedPatternFile(100)};
    BufferedFile ring{file, /*buffer_size=*/10, /*rewind_reserve=*/4};
    // Each round reads seven bytes and goes back four, the whole reserve. The last round starts at
    // 93 and ends at 100.
    for (size_t position{0}; position + 7 <= 100; position += 3) {
        ASSERT_EQ(Read(ring, 7), Pattern(position, position + 7));
        ASSERT_TRUE(ring.MoveTo(position + 3));
    }
    // The refused move still goes to the oldest byte held, 100 - 10 = 90, as the next read shows.
    EXPECT_FALSE(ring.MoveTo(0));
    EXPECT_EQ(Read(ring, 10), Pattern(90, 100));
    EXPECT_FALSE(ring.MoveTo(101));
}

TEST(BufferedFile, HonoursItsLimitAndScansForAByte)
{
    AutoFile file{ObfuscatedPatternFile(30)};
    BufferedFile ring{file, /*buffer_size=*/10, /*rewind_reserve=*/4};
    ring.SkipForward(3);
    EXPECT_FALSE(ring.SetReadLimit(2));
    EXPECT_TRUE(ring.SetReadLimit(5));
    EXPECT_THAT([&] { Read(ring, 3); }, FailsWith("Attempt to position past buffer limit"));
    EXPECT_EQ(Read(ring, 2), Pattern(3, 5));

    // The scan goes past the read limit of 5 and stops on the byte, not after it. The value 1 lies
    // behind, at offset 1, so the second scan runs to the end.
    ring.FindByte(std::byte{23});
    EXPECT_EQ(ring.CurrentPos(), 23U);
    EXPECT_THAT([&] { ring.FindByte(std::byte{1}); }, FailsWith("BufferedFile::Fill: end of file"));
    EXPECT_TRUE(ring.AtEnd());
}

TEST(BufferedFile, TellsZerosFromDataWhereverTheDataLies)
{
    for (const size_t size : {0, 1, 9, 10, 25}) {
        for (const bool data_at_end : {false, true}) {
            Bytes bytes(size);
            if (data_at_end && size > 0) bytes.back() = std::byte{7};
            AutoFile file{std::tmpfile()};
            file.write(bytes);
            file.seek(0, SEEK_SET);
            BufferedFile ring{file, /*buffer_size=*/10, /*rewind_reserve=*/4};
            EXPECT_THAT([&] { ring.FindByte(std::byte{9}); }, FailsWith("BufferedFile::Fill: end of file"));
            EXPECT_EQ(ring.SawData(), data_at_end && size > 0) << size;
            EXPECT_EQ(ring.ReadError(), 0) << size;
        }
    }
}

TEST(BufferedFile, TellsAFailedReadFromTheEndOfTheFile)
{
    // On Linux a directory can be opened for reading, and the error comes with the first read.
    AutoFile directory{std::fopen(testing::TempDir().c_str(), "rb")};
    ASSERT_FALSE(directory.IsNull());
    BufferedFile ring{directory, /*buffer_size=*/10, /*rewind_reserve=*/4};
    EXPECT_THAT([&] { Read(ring, 1); }, FailsWith("BufferedFile::Fill: fread failed"));
    EXPECT_EQ(ring.ReadError(), EISDIR);
    EXPECT_FALSE(ring.SawData());
}
} // namespace
