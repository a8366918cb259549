/*
 * Puts an address manager through its public calls and reads the effect back from its tables and
 * files. Addresses come in from one fixed source, move from the new table to the tried one when
 * marked good, and collide there when their position is taken. The clock is mocked, so ages and
 * waits are set exactly, and a deterministic manager makes positions repeat from run to run. The
 * later tests write tables byte by byte, or spoil a sound file at chosen offsets, to pin down what
 * is read, replaced or refused.
 */
#include "net/addrman/addrman.h"
#include "net/net_group.h"
#include "net/peer_files.h"
#include "unit/net/net_fixture.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/fs_helpers.h"

#include <set>

using testing::HasSubstr;

namespace {

class AddrManTest : public NetTest
{
protected:
    AddrManTest() { SetMockTime(1'800'000'000); }

    // True only if the address was new to the tables; adding it a second time gives false.
    bool Add(const CAddress& address) { return m_addrman.AddAddresses({address}, m_source); }

    /// Promotes addresses of one group until one finds its tried position taken, and returns that one.
    CAddress ProvokeCollision()
    {
        for (int host = 1;; ++host) {
            const CAddress address{Address(strprintf("5.6.%d.%d", host / 200, host % 200))};
            // An address that Add refuses is skipped, so MarkGood is asked only about an entry
            // that has just entered the new table. The returned address stays there, waiting for
            // its collision to be resolved.
            if (Add(address) && !m_addrman.MarkGood(address)) return address;
        }
    }

    const NetGroupManager m_groups;
    const CNetAddr m_source{Address("9.9.9.9")};
    // Takes m_groups, which must therefore be declared, and so built, before it.
    AddrMan m_addrman{m_groups, /*deterministic=*/true, /*check_ratio=*/1};
};

TEST_F(AddrManTest, GroupsFollowPrefixes)
{
    for (const auto& [text, group] : {std::pair{"1.2.3.4", "010102"},
                                      {"2002:102:304::1", "010102"},
                                      {"2a01:4f8:1:2::1", "022a0104f8"},
                                      {"2001:470:abcd::1", "0220010470af"},
                                      {"127.0.0.1", "00"},
                                      {"10.0.0.1", "00"}}) {
        EXPECT_EQ(HexStr(m_groups.NetworkGroupOf(Address(text))), group) << text;
    }
}

TEST_F(AddrManTest, AddressesMoveFromNewToTriedAndAreSelectedByTableAndNetwork)
{
    const CAddress v4{Address("1.2.3.4")}, v6{Address("2a01:4f8::1")};
    EXPECT_FALSE(Add(Address("10.0.0.1")));
    EXPECT_TRUE(Add(v4) && Add(v6));
    EXPECT_FALSE(Add(v4));
    EXPECT_TRUE(m_addrman.MarkGood(v4));

    EXPECT_EQ(m_addrman.Count(NET_IPV4, /*in_new=*/false), 1U);
    EXPECT_EQ(m_addrman.Count(NET_IPV4, /*in_new=*/true), 0U);
    EXPECT_TRUE(m_addrman.SelectAddress(/*new_only=*/true).first == v6);
    EXPECT_TRUE(m_addrman.SelectAddress(/*new_only=*/false, {NET_IPV4}).first == v4);
    EXPECT_FALSE(m_addrman.SelectAddress(/*new_only=*/true, {NET_IPV4, NET_ONION}).first.IsValid());

    Advance(std::chrono::days{31});
    EXPECT_TRUE(m_addrman.GetAddresses(0, 0, std::nullopt).empty());
    // A zero first argument sets no limit on the number, so 50 percent of two entries gives one.
    // The call above returns none because its filter drops entries last seen 31 days ago.
    EXPECT_EQ(m_addrman.GetAddresses(0, 50, std::nullopt, /*filtered=*/false).size(), 1U);
}

TEST_F(AddrManTest, OneSourceReachesFewBucketsAndOneAddressFewPositions)
{
    AddrMan addrman{m_groups, /*deterministic=*/true, /*check_ratio=*/0};
    for (int i = 0; i < 2000; ++i) {
        addrman.AddAddresses({Address(strprintf("%d.%d.1.1", 11 + i / 100, i % 100))}, m_source);
    }
    std::set<int> buckets;
    for (const auto& [info, position] : addrman.GetAllEntries(/*from_tried=*/false)) {
        buckets.insert(position.bucket);
    }
    // One source may reach 64 buckets at most; the lower bound shows that it also spreads over
    // most of them.
    EXPECT_THAT(buckets.size(), testing::AllOf(testing::Gt(48U), testing::Le(64U)));

    const CAddress popular{Address("1.2.3.4")};
    for (int i = 0; i < 2000; ++i) {
        // Now the address is fixed and the source group changes each time, from 41.0 to 60.99.
        // However many sources report it, an address gets no more than eight positions.
        addrman.AddAddresses({popular}, Address(strprintf("%d.%d.1.1", 41 + i / 100, i % 100)), 2h);
    }
    EXPECT_EQ(addrman.FindEntry(popular)->copies, 8);
    EXPECT_TRUE(addrman.MarkGood(popular));
}

TEST_F(AddrManTest, OccupantIsReplacedOnlyAfterFailingItsTest)
{
    const CAddress contender{ProvokeCollision()};
    // Yields the entry that holds the contested position, not the one that wants it.
    const CAddress occupant{m_addrman.PickTriedCollision().first};
    // The occupant was marked good at this same mocked moment, so the collision is dropped and the
    // contender stays in the new table.
    m_addrman.ResolveTriedCollisions();
    EXPECT_FALSE(m_addrman.PickTriedCollision().first.IsValid()) << "a recent success keeps the place";

    Advance(5h);
    // The first collision is gone, so a second one has to be raised. By now the occupant's success
    // is five hours old and no longer protects it.
    EXPECT_FALSE(m_addrman.MarkGood(contender));
    m_addrman.MarkAttempt(occupant, /*count_failure=*/true);
    // The attempt has to be more than 60 seconds old before it counts as failed: at 60 the
    // contender still waits, at 61 it takes the place.
    Advance(60s);
    m_addrman.ResolveTriedCollisions();
    EXPECT_FALSE(m_addrman.FindEntry(contender)->tried);
    Advance(1s);
    m_addrman.ResolveTriedCollisions();
    EXPECT_TRUE(m_addrman.FindEntry(contender)->tried);
    // The occupant is still found, so it has lost its tried position but not its entry.
    EXPECT_FALSE(m_addrman.FindEntry(occupant)->tried);
}

TEST_F(AddrManTest, ReadsEveryFormatAndRebucketsWhenTheBucketingDiffers)
{
    const AddrInfo entry{Address("1.2.3.4"), m_source};
    const uint256 key{7};
    const int own_bucket{entry.NewBucketIndex(key, m_source, m_groups)};
    // Differs on purpose from the bucket the key leads to, so the bucket found after reading tells
    // whether the file's layout was kept. The remainder turns 1023 + 1 into 0.
    const int stored_bucket{(own_bucket + 1) % 1024};

    const auto bucket_after_reading{[&](uint8_t format, const uint256& asmap_version) {
        DataStream file;
        // Format, compatibility byte, key, one new entry, no tried entries and the bucket count.
        // The byte is 32 plus the oldest format able to read the file, here 0. From format 1 on
        // the count of 1024, or 0x400, also has bit 30 set, giving 0x40000400.
        file << format << uint8_t{32} << key << int32_t{1} << int32_t{0} << int32_t{format == 0 ? 1024 : 0x40000400};
        file << WithParams(format < 3 ? CAddress::V1_DISK : CAddress::V2_DISK, entry);
        for (int bucket = 0; bucket < 1024; ++bucket) {
            // A bucket is written as its number of entries followed by their indices, so the
            // stored one gives 1 and then index 0, and the others just 0.
            file << int32_t{bucket == stored_bucket};
            if (bucket == stored_bucket) file << int32_t{0};
        }
        if (format >= 2) file << asmap_version;

        // Its own key is random, but the key in the file replaces it; otherwise own_bucket could
        // not be predicted.
        AddrMan addrman{m_groups, /*deterministic=*/false, /*check_ratio=*/1};
        file >> addrman;
        return addrman.GetAllEntries(/*from_tried=*/false).at(0).second.bucket;
    }};
    // Format 5 is newer than the reader, yet it is read because the compatibility byte allows it.
    for (uint8_t format = 0; format <= 5; ++format) {
        EXPECT_EQ(bucket_after_reading(format, uint256{}), stored_bucket);
    }
    // A bucketing version other than that of the groups makes the stored bucket meaningless, so
    // the entry is placed afresh from its key and source.
    EXPECT_EQ(bucket_after_reading(4, uint256{1}), own_bucket);
}

TEST_F(AddrManTest, TablesSurviveARestart)
{
    ProvokeCollision();
    ASSERT_TRUE(DumpPeersFile(gArgs, m_addrman));
    const auto loaded{LoadAddrman(m_groups, gArgs)};
    ASSERT_TRUE(loaded);
    for (const bool tried : {false, true}) {
        EXPECT_TRUE((*loaded)->GetAllEntries(tried) == m_addrman.GetAllEntries(tried));
    }
}

TEST_F(AddrManTest, OnlyAMissingOrLaterPeersFileIsReplaced)
{
    const fs::path path{DataFile("peers.dat")};
    // With no file there yet, this call succeeds and leaves a fresh one, which is then read as the
    // sound copy.
    ASSERT_TRUE(LoadAddrman(m_groups, gArgs));
    const std::string sound{ReadBinaryFileContents(path).second};
    const auto error_with_byte{[&](size_t offset, char value) {
        // Starts from the sound copy each time, so one altered byte never adds to another.
        EXPECT_TRUE(WriteBinaryFileContents(path, std::string{sound}.replace(offset, 1, 1, value)));
        return ResultErrorText(LoadAddrman(m_groups, gArgs)).untranslated;
    }};
    // The file begins with 4 bytes of network magic, then the format at offset 4, the
    // compatibility byte at 5, a 32-byte key from 6 and the number of new entries from 38. Offset
    // 10 thus changes only the key, which just the checksum notices, and a 2 at offset 40 means 2
    // * 65536 = 131072 entries.
    EXPECT_THAT(error_with_byte(0, ~sound[0]), HasSubstr("Invalid network magic number"));
    EXPECT_THAT(error_with_byte(10, ~sound[10]), HasSubstr("Checksum mismatch"));
    EXPECT_THAT(error_with_byte(5, 31), HasSubstr("compat value (31)"));
    EXPECT_THAT(error_with_byte(40, 2), HasSubstr("nNew=131072"));
    // 37 is 32 + 5, a file only for readers of format 5 or later. That is no error: the file is
    // set aside as a backup and a new one begun.
    EXPECT_EQ(error_with_byte(5, 37), "");
    EXPECT_TRUE(fs::exists(DataFile("peers.dat.bak")));

    // A link to itself cannot be opened, not even by the superuser.
    fs::remove(path);
    fs::create_symlink(path, path);
    // A file that exists but cannot be opened must not pass for an absent one, or it would be
    // replaced.
    EXPECT_FALSE(LoadAddrman(m_groups, gArgs));
    EXPECT_TRUE(fs::is_symlink(path));
}

TEST_F(AddrManTest, AnchorsAreReadOnce)
{
    const std::vector anchors{Address("1.2.3.4"), Address("2a01:4f8::1")};
    DumpAnchors(DataFile("anchors.dat"), anchors);
    EXPECT_TRUE(ReadAnchors(DataFile("anchors.dat")) == anchors);
    // Reading removes the file, so the same anchors are not used again at the next start.
    EXPECT_TRUE(ReadAnchors(DataFile("anchors.dat")).empty());
}

} // namespace
