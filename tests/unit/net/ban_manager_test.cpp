/*
 * Checks which bans outlive the manager that made them, by opening further managers on the same
 * file and moving a mocked clock. It also covers a write that fails halfway through a manager's
 * life, and how long a rolling filter remembers its keys.
 */
#include "net/ban_manager.h"
#include "unit/net/net_fixture.h"
#include "util/fs_helpers.h"

#include <limits>

namespace {

class BanManTest : public NetTest
{
protected:
    BanManTest() { SetMockTime(1'800'000'000); }
    static BanMan Open() { return BanMan{DataFile("banlist"), nullptr, /*default_ban_time=*/100}; }
};

TEST_F(BanManTest, BansSurviveARestartAndExpireButDiscouragementDoesNot)
{
    {
        BanMan bans{Open()};
        bans.BanSubnet(LookupSubNet("10.0.0.0/8"));
        // A shorter ban does not cut an existing one short: the 100 seconds of the default still
        // apply below.
        bans.BanSubnet(LookupSubNet("10.0.0.0/8"), 5);
        // Added to the current time, this duration would overflow; the ban has to hold all the
        // same.
        bans.BanAddress(Address("1.2.3.4"), std::numeric_limits<int64_t>::max());
        bans.MarkDiscouraged(Address("5.6.7.8"));
        EXPECT_TRUE(bans.IsMarkedDiscouraged(Address("5.6.7.8")));
        EXPECT_FALSE(bans.UnbanAddress(Address("10.1.2.3")));
    }
    Advance(99s);
    BanMan bans{Open()};
    EXPECT_TRUE(bans.IsAddressBanned(Address("10.1.2.3")));
    EXPECT_FALSE(bans.IsMarkedDiscouraged(Address("5.6.7.8")));
    // The ban ends at exactly 100 seconds: it holds at 99 and is over at 100.
    Advance(1s);
    EXPECT_FALSE(bans.IsAddressBanned(Address("10.1.2.3")));
    EXPECT_TRUE(bans.IsAddressBanned(Address("1.2.3.4")));
}

TEST_F(BanManTest, FailedWriteKeepsTheOldListAndIsRetried)
{
    // An unreadable list does not stop the manager; it starts empty and the next ban overwrites
    // the file.
    ASSERT_TRUE(WriteBinaryFileContents(DataFile("banlist.json"), "damaged"));
    BanMan bans{Open()};
    bans.BanAddress(Address("1.2.3.4"));
    // A folder with something in it, under the name of the temporary file, makes the next write
    // fail while the real list stays untouched.
    fs::create_directories(DataFile("banlist.json.tmp") / "obstacle");
    bans.BanAddress(Address("5.6.7.8"));
    // Each Open reads the file again, so these lines see what is on disk and not what bans holds
    // in memory.
    EXPECT_TRUE(Open().IsAddressBanned(Address("1.2.3.4")));
    EXPECT_FALSE(Open().IsAddressBanned(Address("5.6.7.8")));

    fs::remove_all(DataFile("banlist.json.tmp"));
    // The change is still marked as unsaved after the failure; otherwise this call would have
    // nothing to write.
    bans.DumpBanlist();
    EXPECT_TRUE(Open().IsAddressBanned(Address("5.6.7.8")));
}

TEST(RollingBloomFilter, KeepsTheRecentKeysAndForgetsTheOld)
{
    CRollingBloomFilter filter{100, 1e-9};
    const auto key{[](int n) { return std::vector{static_cast<unsigned char>(n)}; }};
    for (int n = 0; n < 256; ++n) {
        filter.insert(key(n));
        // The last 100 keys have to be present. At n = 120 the oldest of them is 21; before n = 99
        // the limit is key 0.
        EXPECT_TRUE(filter.contains(key(std::max(0, n - 99))));
        // A key followed by 150 newer ones has to be gone, first key 0 at n = 150. The tiny false
        // positive rate keeps this check from failing by chance.
        EXPECT_FALSE(n >= 150 && filter.contains(key(n - 150)));
    }
}

} // namespace
