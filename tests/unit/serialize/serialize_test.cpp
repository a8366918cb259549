/*
 * Pins the wire format of the serialization code and how it meets malformed input. Most tests
 * write a value, compare the bytes with fixed hex, read the hex back and compare the value, so
 * writer and reader cannot drift together. The refusal tests check the message too, which tells
 * which rule fired. The last tests cover the memory streams under the formatters: what a failed
 * read leaves behind, how a buffer is reused and where a writer puts its bytes.
 */
#include "unit/support/serialization.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {
using Encodings = std::vector<std::pair<uint64_t, std::string>>;

TEST(CompactSize, UsesAndAcceptsOnlyTheShortestForm)
{
    uint64_t read;
    // The formatter without the range check is needed for the last two values, which are beyond
    // the size limit that the next test pins.
    auto unchecked{WithFormatter<CompactSizeFormatter<false>>(read)};
    for (const auto& [value, hex] : Encodings{{252, "fc"},
                                              {253, "fdfd00"},
                                              {65'535, "fdffff"},
                                              {65'536, "fe00000100"},
                                              {0xffffffff, "feffffffff"},
                                              {0x100000000, "ff0000000001000000"}}) {
        EXPECT_EQ(SerializedHex(AsCompactSize(value)), hex);
        EXPECT_EQ(CompactSizeLength(value), hex.size() / 2);
        ReadFromHex(hex, unchecked);
        EXPECT_EQ(read, value);
    }
    // These are 252 in three bytes, 65'535 in five and 0xffffffff in nine. The last is over the
    // size limit as well, yet it is reported as non-canonical.
    for (const char* padded : {"fdfc00", "feffff0000", "ffffffffff00000000"}) {
        EXPECT_THAT([&] { ReadFromHex(padded, AsCompactSize(read)); }, FailsWith("non-canonical ReadCompactSize()"));
    }
}

TEST(CompactSize, IsBoundedByTheLimitAndByItsField)
{
    uint64_t wide;
    // The bytes are little-endian: 0x02000000 is the largest size accepted, and one more is
    // refused.
    ReadFromHex("fe00000002", AsCompactSize(wide));
    EXPECT_THAT([&] { ReadFromHex("fe01000002", AsCompactSize(wide)); },
                FailsWith("ReadCompactSize(): size too large"));
    // 65'536 is canonical and within the general limit, but one more than 16 bits can hold.
    uint16_t narrow;
    EXPECT_THAT([&] { ReadFromHex("fe00000100", AsCompactSize(narrow)); }, FailsWith("CompactSize exceeds limit"));
}

// Each byte carries seven bits, and one is added at every continuation, so no value has two forms.
// For "ff7f": (127 + 1) * 128 + 127 = 16'511; "808000" is the next value, ((0 + 1) * 128 + 0 + 1)
// * 128 + 0.
TEST(VarInt, HasOneEncodingForEachValueAndRefusesOverflow)
{
    for (const auto& [value, hex] : Encodings{{0, "00"},
                                              {127, "7f"},
                                              {128, "8000"},
                                              {16'511, "ff7f"},
                                              {16'512, "808000"},
                                              {UINT64_MAX, "80fefefefefefefefe7f"}}) {
        EXPECT_EQ(SerializedHex(AsVarInt(value)), hex);
        uint64_t read;
        ReadFromHex(hex, AsVarInt(read));
        EXPECT_EQ(read, value);
    }
    const auto too_large{FailsWith("ReadVarInt(): size too large")};
    uint32_t unsigned_value;
    // The first four bytes and the added ones make 2^25, and times 128 that is 2^32, one past the
    // largest value. In the next line the last byte asks for another that is not there, and the
    // overflow is still what is reported.
    EXPECT_THAT([&] { ReadFromHex("8efefeff00", AsVarInt(unsigned_value)); }, too_large);
    EXPECT_THAT([&] { ReadFromHex("8efefefeff", AsVarInt(unsigned_value)); }, too_large);
    int32_t signed_value;
    ReadFromHex("86fefefe7f", AsVarInt(signed_value));
    EXPECT_EQ(signed_value, INT32_MAX);
    EXPECT_THAT([&] { ReadFromHex("87fefefe7f", AsVarInt(signed_value)); }, too_large);
}

TEST(DoubleBits, MatchesTheStandardLayout)
{
    using Limits = std::numeric_limits<double>;
    for (const double value :
         {0.0, -0.0, 1.0, -0.1, 1e-310, Limits::denorm_min(), Limits::min(), Limits::max(), -Limits::infinity()}) {
        // Bits are compared rather than values, because 0.0 equals -0.0 as a value.
        const auto bits{std::bit_cast<uint64_t>(value)};
        EXPECT_EQ(EncodeDoubleBits(value), bits);
        EXPECT_EQ(std::bit_cast<uint64_t>(DecodeDoubleBits(bits)), bits);
    }
    // The sign and the payload of a NaN are not kept: both directions give one single pattern.
    EXPECT_EQ(EncodeDoubleBits(-Limits::quiet_NaN()), 0x7ff8000000000000U);
    EXPECT_EQ(std::bit_cast<uint64_t>(DecodeDoubleBits(0xfff0000000000001)), 0x7ff8000000000000U);
}

struct Record {
    bool flag{};
    int16_t number{};
    std::string label;
    uint32_t height{};
    std::map<uint8_t, std::vector<uint16_t>> lists;

    // The wrappers set a field's format: a label of at most two bytes, and a height in three
    // bytes, the highest first.
    SERIALIZE_FIELDS(flag, number, AsBoundedString<2>(label), WithFormatter<BigEndianFormatter<3>>(height), lists)
    bool operator==(const Record&) const = default;
};

TEST(Serialize, RecordsWriteReadAndCountTheSameBytes)
{
    Record record{true, -2, "hi", 0x010203, {{7, {1, 2}}}};
    // The parts are 01, feff for -2, 02 6869 for the label, 010203 for the height, then one map
    // entry: key 07 with two numbers, 0100 and 0200.
    const std::string hex{"01feff02686901020301070201000200"};
    EXPECT_EQ(SerializedHex(record), hex);
    EXPECT_EQ(GetSerializeSize(record), hex.size() / 2);

    Record read;
    // An entry from before the read must be gone afterwards, or the records would differ.
    read.lists[9] = {9};
    ReadFromHex(hex, read);
    EXPECT_EQ(read, record);

    DataStream prefixed;
    SerializeToDataStream(prefixed, uint8_t{0xaa}, record);
    // The prefix counts the bytes that follow: one for aa and sixteen for the record make 0x11.
    EXPECT_EQ(HexStr(prefixed), "11aa" + hex);

    EXPECT_THAT([&] { ReadFromHex("01feff03686969", read); }, FailsWith("String length limit exceeded"));
    record.height = 1 << 24;
    EXPECT_THAT([&] { SerializedHex(record); }, FailsWith("CustomUintFormatter value out of range"));
}

TEST(Serialize, TheFirstOfEqualKeysStays)
{
    std::map<uint8_t, uint8_t> map;
    // The pairs are 2:0a, 1:0b and 2:0c. They need not be sorted, and the second value for key 2
    // is dropped.
    ReadFromHex("03020a010b020c", map);
    EXPECT_EQ(map, (std::map<uint8_t, uint8_t>{{1, 0x0b}, {2, 0x0a}}));
}

template <typename Container>
size_t BytesClaimedByForgedCount()
{
    Container container;
    // The count says 20'000'000, which is below the size limit and so passes that check, but just
    // 100 bytes follow. The capacity left after the failure shows how much was allocated on the
    // word of the count.
    EXPECT_THAT([&] { ReadFromHex("fe002d3101" + std::string(200, '0'), container); },
                FailsWith("SpanReader::read(): end of data"));
    return container.capacity() * sizeof(typename Container::value_type);
}

TEST(Serialize, AForgedCountAllocatesOneStepAtMost)
{
    EXPECT_LE(BytesClaimedByForgedCount<std::vector<uint8_t>>(), 5'000'000U);
    EXPECT_LE(BytesClaimedByForgedCount<std::string>(), 5'000'000U);
    EXPECT_LE(BytesClaimedByForgedCount<prevector<36>>(), 5'000'000U);
    EXPECT_LE(BytesClaimedByForgedCount<std::vector<std::vector<uint8_t>>>(), 5'000'000U);

    std::vector<uint32_t> bounded;
    EXPECT_THAT([&] { ReadFromHex("03", WithFormatter<BoundedVectorFormatter<2>>(bounded)); },
                FailsWith("Vector length limit exceeded"));
}

TEST(Serialize, BytesLongerThanOneStepSurvive)
{
    // The three extra bytes need a second step, and the differing last byte shows that they arrive
    // in their place.
    std::vector<uint8_t> written(VECTOR_ALLOCATION_STEP + 3, 1);
    written.back() = 2;
    std::vector<uint8_t> read;
    (DataStream{} << written) >> read;
    EXPECT_TRUE(read == written);
}

TEST(ParamsStream, FindsTheParametersOfEachTypeAttachedLast)
{
    DataStream data;
    const int first{1};
    const int last{2};
    const char other{'x'};
    ParamsStream inner{first, data};
    ParamsStream middle{other, inner};
    // The search starts at the stream asked and goes inwards by type, so an `int` attached further
    // out hides `first`.
    EXPECT_EQ(middle.GetParams<int>(), first);
    ParamsStream outer{last, middle};
    EXPECT_EQ(outer.GetParams<int>(), last);
    EXPECT_EQ(outer.GetParams<char>(), other);
}

TEST(MemoryStreams, AFailedReadConsumesNothing)
{
    DataStream stream{ParseHex("010203")};
    uint32_t too_wide;
    EXPECT_THAT([&] { stream >> too_wide; }, FailsWith("DataStream::read(): end of data"));
    EXPECT_THAT([&] { stream.ignore(SIZE_MAX); }, FailsWith("DataStream::ignore(): end of data"));
    // Byte 03 is still there to be followed by 04 and 05, so neither failure above moved the
    // position.
    stream.ignore(2);
    stream << uint16_t{0x0504};
    EXPECT_EQ(HexStr(stream), "030405");

    SpanReader reader{stream};
    EXPECT_THAT([&] { reader >> too_wide; }, FailsWith("SpanReader::read(): end of data"));
    EXPECT_THAT([&] { reader.ignore(4); }, FailsWith("SpanReader::ignore(): end of data"));
    EXPECT_EQ(reader.size(), 3U);
}

TEST(MemoryStreams, ADrainedDataStreamReusesItsBuffer)
{
    DataStream stream;
    EXPECT_EQ(stream.GetMemoryUsage(), 32U);
    stream.reserve(17);
    // 800 bytes pass through, but each round drains the stream, so the buffer need not grow.
    for (uint64_t round{0}, read; round < 100; ++round)
        stream << round >> read;
    EXPECT_EQ(stream.GetMemoryUsage(), 80U);
}

TEST(MemoryStreams, VectorWriterOverwritesThenAppends)
{
    auto bytes{ParseHex("010203")};
    // Four bytes from offset 1 replace two and append two. Offset 7 is then past the end at 5, and
    // the gap is filled with two zeros.
    VectorWriter{bytes, 1} << uint32_t{0xddccbbaa};
    VectorWriter{bytes, 7} << uint8_t{0xee};
    EXPECT_EQ(HexStr(bytes), "01aabbccdd0000ee");
}
} // namespace
