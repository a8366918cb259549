/*
 * Decodes the built-in seeds of the main network together with one record added by hand, and
 * checks address, port, services and the made-up time of last contact.
 */
#include "net/fixed_seeds.h"

#include "consensus/chain_params.h"
#include "unit/net/net_fixture.h"

using FixedSeedsTest = NetTest;

TEST_F(FixedSeedsTest, DecodeToAddressesSeenOneToTwoWeeksAgo)
{
    // Freezes the clock at the present, so that decoding and the age checks below use the same
    // moment.
    Advance(0s);
    const auto params{CChainParams::Main()};
    std::vector<uint8_t> encoded{params->FixedSeeds()};
    encoded.insert(encoded.end(), {1, 4, 11, 2, 3, 4, 0x01, 0x02});

    const std::vector<CAddress> seeds{ConvertSeeds(encoded)};
    ASSERT_EQ(seeds.size(), 2U);
    EXPECT_EQ(seeds[0].ToStringAddr(), "192.0.2.1");
    EXPECT_EQ(seeds[0].GetPort(), params->GetDefaultPort());
    EXPECT_EQ(seeds[1].ToStringAddrPort(), "11.2.3.4:258");
    EXPECT_EQ(seeds[1].m_services, 0x809U);
    EXPECT_GE(NowSeconds() - seeds[1].m_time, std::chrono::weeks{1});
    EXPECT_LT(NowSeconds() - seeds[1].m_time, std::chrono::weeks{2});

    // Cuts the last port in half; a truncated record must throw rather than be skipped.
    encoded.pop_back();
    EXPECT_THROW(ConvertSeeds(encoded), std::ios_base::failure);
}
