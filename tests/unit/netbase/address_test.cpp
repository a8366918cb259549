/*
 * Checks how addresses, services and subnets are parsed, printed, compared and classified. Most
 * tests are tables of texts with expected results, chosen at the edges of a rule. The lookup tests
 * pass in their own resolver, so no name leaves the process, and one of them changes the global
 * set of reachable networks and restores it.
 */
#include "netbase/address_hashers.h"
#include "netbase/net_address.h"
#include "netbase/reachable.h"
#include "netbase/resolve.h"
#include "netbase/subnet.h"

#include <gtest/gtest.h>

namespace {

/// Both names spell the bytes 0 to 31.
const std::string ONION{"aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion"};
// 32 bytes take 52 characters of base32. The onion name has 56, because a checksum and a version
// follow the key.
const std::string I2P{"aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dypq.b32.i2p"};

CNetAddr Addr(std::string_view text)
{
    // A text that does not parse throws here, so tables that use Addr must hold parsable
    // addresses.
    CNetAddr address{LookupHost(text, /*allow_lookup=*/false).value()};
    // The comparison is case-sensitive: "fc00::1" becomes a CJDNS address, while "FC00::1" stays
    // an IPv6 one. The tests of reserved ranges use both.
    if (text.starts_with("fc")) address.RelabelAsCJDNS();
    return address;
}

TEST(Address, PrintsIPv6InItsCanonicalForm)
{
    // The longest run of zero groups is shortened, the first one if two are equally long, and a
    // single zero group is written out. A mapped IPv4 address prints as IPv4, but other forms that
    // embed one stay in hex.
    for (const auto& [input, text] : std::vector<std::pair<std::string, std::string>>{
             {"0:0:0:0:0:0:0:0", "::"},
             {"0:0:0:0:0:0:0:1", "::1"},
             {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
             {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
             {"1:2:3:4:5:6:0:8", "1:2:3:4:5:6:0:8"},
             {"00AB:0:0:0:0:0:0:0", "ab::"},
             {"fe80::1%3", "fe80::1%3"},
             {"::ffff:1.2.3.4", "1.2.3.4"},
             {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
         }) {
        EXPECT_EQ(Addr(input).ToStringAddr(), text);
    }
    // The zone after % is printed but plays no part in comparisons.
    EXPECT_EQ(Addr("fe80::1%3"), Addr("fe80::1%4"));
    EXPECT_EQ(CService(Addr("fe80::1%2"), 1).ToStringAddrPort(), "[fe80::1%2]:1");
}

TEST(Address, ParsesOnlyWellFormedOnionAndI2PNames)
{
    // A refused name leaves the address unset, which prints as "::".
    const auto parsed = [](const std::string& name) {
        CNetAddr address;
        const bool accepted{address.SetSpecial(name)};
        EXPECT_EQ(accepted, address.IsValid());
        return address.ToStringAddr();
    };
    EXPECT_EQ(parsed("AAAQ" + ONION.substr(4)), ONION);
    EXPECT_EQ(parsed(I2P.substr(0, 52) + ".B32.I2P"), I2P);
    // The two addresses differ only in their network, so comparing bytes alone would confuse them.
    EXPECT_EQ(Addr(ONION).GetAddrBytes(), Addr(I2P).GetAddrBytes());

    // The case of the suffix matters for onion names but not for I2P. In the last name r replaces
    // q: 52 characters hold 260 bits, 4 more than needed, and these must be zero. That is so for q
    // = 10000 but not for r = 10001.
    for (const std::string& name :
         {"b" + ONION.substr(1), ONION.substr(0, 55) + "e.onion", ONION.substr(8), ONION.substr(0, 56) + ".ONION",
          ONION + '\0', std::string{".onion"}, "a" + I2P, I2P.substr(1), I2P.substr(0, 51) + "r.b32.i2p"}) {
        EXPECT_EQ(parsed(name), "::") << name;
    }

    CNetAddr internal;
    EXPECT_FALSE(internal.SetInternal(""));
    ASSERT_TRUE(internal.SetInternal("fixedseeds"));
    EXPECT_EQ(internal.ToStringAddr(), "cgd63h25kfci3gdl.internal");
    // Setting an internal name succeeds and yet leaves the address invalid; its class is what
    // tells it from an unset one.
    EXPECT_FALSE(internal.IsValid());
    EXPECT_EQ(internal.GetNetClass(), NET_INTERNAL);
}

TEST(Address, ClassifiesTheEdgesOfTheReservedRanges)
{
    for (const char* text : {"0.0.0.0", "255.255.255.255", "::", "2001:db8::1", "3fff:fff::1"}) {
        EXPECT_FALSE(Addr(text).IsValid()) << text;
    }
    // These are well-formed and count as valid, but lie in ranges that are not routed publicly.
    for (const char* text : {"0.0.0.1",         "127.0.0.1",  "10.1.2.3",       "172.16.0.1",  "172.31.255.255",
                             "192.168.1.1",     "198.18.0.1", "198.19.255.255", "169.254.1.1", "100.64.0.1",
                             "100.127.255.255", "192.0.2.1",  "198.51.100.1",   "203.0.113.1", "::1",
                             "fe80::1",         "FC00::1",    "fd00::1",        "2001:10::1",  "2001:2f::1"}) {
        EXPECT_TRUE(Addr(text).IsValid()) << text;
        EXPECT_EQ(Addr(text).GetNetwork(), NET_UNROUTABLE) << text;
    }
    for (const char* text : {"172.15.255.255", "172.32.0.1", "198.17.0.1", "198.20.0.1", "100.63.0.1", "100.128.0.1",
                             "3fff:1000::1", "fe80:0:0:1::1", "2001:30::1", "::2", "fc00::1"}) {
        EXPECT_TRUE(Addr(text).IsRoutable()) << text;
    }
    // All of these lead to 1.2.3.4. The last form stores the address with its bits inverted: fe fd
    // fc fb becomes 01 02 03 04.
    for (const char* text : {"1.2.3.4", "2002:102:304::1", "64:ff9b::1.2.3.4", "::ffff:0:1.2.3.4", "2001::fefd:fcfb"}) {
        EXPECT_EQ(Addr(text).GetNetClass(), NET_IPV4) << text;
        EXPECT_EQ(Addr(text).GetLinkedIPv4(), 0x01020304U) << text;
    }
}

TEST(Address, ScoresEveryPairOfNetworksForReachability)
{
    const std::array<std::string, 8> ours{"1.2.3.4", "2600::1", "2002:102:304::1", ONION,
                                          I2P,       "fc00::1", "2001::1",         "10.0.0.1"};
    for (const auto& [partner, scores] : std::vector<std::pair<std::string, std::array<int, 8>>>{
             {"5.6.7.8", {4, 1, 1, 1, 1, 1, 1, 0}},
             {"2600::2", {4, 5, 3, 1, 1, 1, 2, 0}},
             {ONION, {4, 1, 1, 6, 1, 1, 1, 0}},
             {I2P, {1, 1, 1, 1, 6, 1, 1, 0}},
             {"fc00::2", {1, 1, 1, 1, 1, 6, 1, 0}},
             {"2001::2", {4, 3, 3, 1, 1, 1, 2, 0}},
             {"127.0.0.1", {4, 3, 3, 6, 1, 1, 2, 0}},
         }) {
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(Addr(ours[i]).GetReachabilityFrom(Addr(partner)), scores[i]) << ours[i] << " from " << partner;
        }
    }
}

TEST(Service, ComparesAndHashesByAddressAndPort)
{
    const CService service{Addr("1.2.3.4"), 9000};
    // An IPv4 address takes its 16-byte mapped form, and the port follows with the high byte
    // first: 9000 = 0x2328.
    EXPECT_EQ(service.GetKey(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 1, 2, 3, 4, 0x23, 0x28}));
    EXPECT_LT(service, CService(Addr("1.2.3.4"), 9001));
    EXPECT_LT(service, CService(Addr("200.0.0.0"), 1));
    EXPECT_LT(service, CService(Addr("::1"), 1));

    const SaltedServiceHasher hasher;
    EXPECT_NE(hasher(service), hasher({service, 9001}));
    // The address bytes and ports are equal here, so the network has to go into the hash.
    EXPECT_NE(hasher({Addr(ONION), 0}), hasher({Addr(I2P), 0}));
    // Each hasher draws its own salt, so hashes from two hashers cannot be compared.
    EXPECT_NE(hasher(service), SaltedServiceHasher{}(service));
}

TEST(SubNet, ParsesPrefixesAndMasksAndMatchesWithinThem)
{
    for (const auto& [input, text] : std::vector<std::pair<std::string, std::string>>{
             {"1.2.3.4/24", "1.2.3.0/24"},
             {"1.2.3.4/255.255.254.0", "1.2.2.0/23"},
             {"1.2.3.4", "1.2.3.4/32"},
             {"1.2.3.4/0", "0.0.0.0/0"},
             {"[2001:470::1]/64", "2001:470::/64"},
             {"2001:470::1/ffff:c000::", "2001::/18"},
             {ONION, ONION},
         }) {
        EXPECT_EQ(LookupSubNet(input).ToString(), text);
        EXPECT_EQ(LookupSubNet(input), LookupSubNet(text));
    }
    // All of these give the default, invalid subnet. Among them are masks with gaps, a mask of the
    // other family, a host name and a prefix on an onion address. The length 10 keeps the zero
    // byte inside the last text.
    for (const std::string& text : std::vector<std::string>{
             "", "1.2.3.4/", "1.2.3.4/33", "1.2.3.4/abc", "1.2.3.4/-1", "::1/129", "localhost", "1.2.3.4/255.0.255.0",
             "1.2.3.4/255.255.254.1", "1.2.3.4/ffff::", ONION + "/8", std::string{"1.2.3.4\0/8", 10}}) {
        EXPECT_EQ(LookupSubNet(text), CSubNet{}) << text;
    }

    EXPECT_TRUE(LookupSubNet("1.2.2.0/23").Match(Addr("1.2.3.255")));
    EXPECT_FALSE(LookupSubNet("1.2.2.0/23").Match(Addr("1.2.4.0")));
    // An invalid address matches nothing, not even a prefix of length 0, and a subnet matches only
    // its own network.
    EXPECT_FALSE(LookupSubNet("0.0.0.0/0").Match(Addr("0.0.0.0")));
    EXPECT_FALSE(LookupSubNet("::/0").Match(Addr("1.2.3.4")));
    EXPECT_TRUE(LookupSubNet(ONION).Match(Addr(ONION)));
    EXPECT_FALSE(LookupSubNet(ONION).Match(Addr(I2P)));
    EXPECT_FALSE(CSubNet{}.Match(Addr("::1")));
}

TEST(Lookup, SplitsOffAPortOnlyWhereItIsUnambiguous)
{
    // Without brackets, several colons mean that the whole text is an address, so "::1:8080" gets
    // the default port. If the address or port is bad, the result is unset and has port 0 instead
    // of the default.
    for (const auto& [input, text] : std::vector<std::pair<std::string, std::string>>{
             {"1.2.3.4", "1.2.3.4:9733"},
             {"1.2.3.4:0", "1.2.3.4:0"},
             {"[::1]:8080", "[::1]:8080"},
             {"::1:8080", "[::1:8080]:9733"},
             {ONION + ":1", ONION + ":1"},
             {"1.2.3.4:65536", "[::]:0"},
             {"localhost:1", "[::]:0"},
             {"[]", "[::]:0"},
         }) {
        EXPECT_EQ(LookupNumeric(input, 9733).ToStringAddrPort(), text);
    }
}

TEST(Lookup, HidesOnionNamesFromTheResolverAndDropsItsInternalAnswers)
{
    std::vector<std::string> asked;
    const auto resolver = [&](const std::string& name, bool) {
        asked.push_back(name);
        // The first answer carries the prefix of internal addresses. It is dropped without using
        // up the limit of 2, so two real answers remain.
        return std::vector{CNetAddr::FromIPv6({0xfd, 0x6b, 0x88, 0xc0, 0x87, 0x24}), Addr("1.1.1.1"), Addr("2.2.2.2"),
                           Addr("3.3.3.3")};
    };
    EXPECT_EQ(LookupHost("seed.invalid", 2, true, resolver), (std::vector{Addr("1.1.1.1"), Addr("2.2.2.2")}));
    EXPECT_TRUE(LookupHost(ONION, true, resolver)->IsOnion());
    // The onion name was decoded locally, so the resolver was asked only once.
    EXPECT_EQ(asked, std::vector<std::string>{"seed.invalid"});
}

TEST(Lookup, TakesTheCJDNSPrefixForCJDNSOnlyWhileThatNetworkIsReachable)
{
    const CService service{LookupNumeric("[fc00::1]:1")};
    EXPECT_TRUE(ReclassifyAsCJDNS(service).IsCJDNS());
    g_reachable_networks.Remove(NET_CJDNS);
    EXPECT_EQ(ReclassifyAsCJDNS(service), service);
    // The set is global to the process; without this, later tests would find CJDNS unreachable.
    g_reachable_networks.Reset();

    EXPECT_EQ(ParseNetwork("CJDns"), NET_CJDNS);
    // Names are matched without regard to case, but the internal network cannot be named.
    EXPECT_EQ(ParseNetwork("internal"), NET_UNROUTABLE);
}

} // namespace
