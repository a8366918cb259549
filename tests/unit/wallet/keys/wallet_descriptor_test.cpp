/*
 * Checks how a WalletDescriptor is generated, identified, updated, bounded and stored, and then
 * which directory GetWalletDir picks. Descriptor texts carry placeholders such as $X, which
 * WithKeys fills in before they are parsed. The cases share process-wide state: the selected
 * network, the mock time and gArgs. The mock time and the arguments are reset by the cases that
 * set them, while the network stays as last selected.
 */
#include "common/args.h"
#include "common/chain_selection.h"
#include "keys/output_type.h"
#include "serialize/streams.h"
#include "unit/support/descriptors.h"
#include "unit/support/temp_directory.h"
#include "util/time.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/keys/wallet_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace wallet {
namespace {

// Parse returns one descriptor for each path of a multipath text and none on an error, so anything
// but exactly one throws, with the text and the parser's message.
std::shared_ptr<Descriptor> ParseOne(const std::string& text)
{
    FlatSigningProvider keys;
    std::string error;
    auto parsed{Parse(WithKeys(text), keys, error)};
    if (parsed.size() != 1) throw std::runtime_error{text + ": " + error};
    return std::move(parsed.front());
}

/// The text without its checksum.
std::string Text(const WalletDescriptor& descriptor)
{
    const std::string text{descriptor.descriptor->ToString()};
    return text.substr(0, text.find('#'));
}

TEST(WalletDescriptor, DefaultDescriptorsFollowTypeNetworkAndChain)
{
    // K stands for the extended public key. The second step is 0h on the main network and 1h on
    // the others; the step before the star is 1 for internal and 0 for external.
    struct Case {
        ChainType chain;
        OutputType type;
        bool internal;
        std::string expected;
    };
    for (const auto& [chain, type, internal, expected] : {
             Case{ChainType::REGTEST, OutputType::BECH32M, true, "tr(K/86h/1h/0h/1/*)"},
             Case{ChainType::MAIN, OutputType::BECH32M, true, "tr(K/86h/0h/0h/1/*)"},
             Case{ChainType::MAIN, OutputType::BECH32, false, "wpkh(K/84h/0h/0h/0/*)"},
             Case{ChainType::TESTNET, OutputType::P2SH_SEGWIT, true, "sh(wpkh(K/49h/1h/0h/1/*))"},
             Case{ChainType::SIGNET, OutputType::LEGACY, false, "pkh(K/44h/1h/0h/0/*)"},
         }) {
        SelectParams(chain);
        const CExtPubKey xpub{MasterKey(1).Neuter()};
        // The clock is fixed only around the call, which makes the creation time predictable; 0
        // gives the real clock back.
        SetMockTime(1700000000);
        const WalletDescriptor descriptor{GenerateWalletDescriptor(xpub, type, internal)};
        SetMockTime(0);
        std::string text{expected};
        // The encoding of an extended key depends on the network, so it is filled in after
        // SelectParams.
        ReplaceAllOccurrences(text, "K", EncodeExtPubKey(xpub));
        EXPECT_EQ(Text(descriptor), text);
        EXPECT_EQ(descriptor.creation_time, 1700000000);
        EXPECT_EQ(descriptor.range_start, 0);
        // A new descriptor has an empty range, 0 to 0, and an empty cache: no script has been
        // derived yet.
        EXPECT_EQ(descriptor.GetEnd(), 0);
        EXPECT_EQ(descriptor.next_index, 0);
        EXPECT_TRUE(descriptor.cache.GetCachedParentExtPubKeys().empty());
    }
}

TEST(WalletDescriptor, IdentifierIgnoresTheHardenedMarker)
{
    // Only the spelling of the hardened steps differs between the first two, while the third has
    // another path, 1h in place of 0h.
    const WalletDescriptor apostrophes{ParseOne("pkh($X/44'/0'/0'/0/*)"), 0, 0, 0, 0};
    const WalletDescriptor h_markers{ParseOne("pkh($X/44h/0h/0h/0/*)"), 0, 0, 0, 0};
    const WalletDescriptor other{ParseOne("pkh($X/44h/0h/1h/0/*)"), 0, 0, 0, 0};
    EXPECT_EQ(apostrophes.GetID(), h_markers.GetID());
    EXPECT_TRUE(apostrophes == h_markers);
    EXPECT_FALSE(apostrophes == other);
}

TEST(WalletDescriptor, UpdateFromTakesOnlyTheSameDescriptor)
{
    // The numbers are creation time, range start, range end and next index. The other descriptor
    // has a different key, so the update changes nothing and raises no error.
    WalletDescriptor current{ParseOne("wpkh($X/0/*)"), 10, 0, 20, 5};
    WalletDescriptor other{ParseOne("wpkh($Y/0/*)"), 11, 1, 30, 6};
    current.UpdateFrom(other);
    EXPECT_EQ(current.creation_time, 10);
    EXPECT_EQ(current.GetEnd(), 20);

    WalletDescriptor newer{ParseOne("wpkh($X/0/*)"), 12, 2, 40, 7};
    // The cache entry shows that an accepted update brings the cache along with the numbers.
    newer.cache.CacheParentExtPubKey(0, MasterKey(1).Neuter());
    current.UpdateFrom(newer);
    EXPECT_EQ(current.creation_time, 12);
    EXPECT_EQ(current.range_start, 2);
    EXPECT_EQ(current.GetEnd(), 40);
    EXPECT_EQ(current.next_index, 7);
    EXPECT_EQ(current.cache.GetCachedParentExtPubKeys().size(), 1u);
}

TEST(WalletDescriptor, DescriptorsWithoutRangeHaveOneIndex)
{
    // The range 5 to 9 is replaced by 0 to 1, but the next index 7 is kept as given.
    WalletDescriptor single{ParseOne("wpkh($A)"), 0, 5, 9, 7};
    EXPECT_EQ(single.range_start, 0);
    EXPECT_EQ(single.GetEnd(), 1);
    EXPECT_EQ(single.next_index, 7);
    // The refused call must leave the end as it was.
    EXPECT_THROW(single.SetEnd(2), NonFatalCheckError);
    EXPECT_EQ(single.GetEnd(), 1);
}

TEST(WalletDescriptor, StoredFormRoundTripsAndRefusesBadTexts)
{
    const WalletDescriptor ranged{ParseOne("wpkh($X/0h/*)"), 1234, 3, 17, 9};
    DataStream stream;
    stream << ranged;
    WalletDescriptor loaded;
    stream >> loaded;
    EXPECT_EQ(loaded.descriptor->ToString(), ranged.descriptor->ToString());
    EXPECT_EQ(loaded.creation_time, 1234);
    EXPECT_EQ(loaded.range_start, 3);
    EXPECT_EQ(loaded.GetEnd(), 17);
    EXPECT_EQ(loaded.next_index, 9);

    // A copy whose descriptor is replaced is stored with the new text, not with the one that its original wrote.
    WalletDescriptor replaced{ranged};
    replaced.descriptor = ParseOne("pkh($Y/1/*)");
    stream << replaced;
    stream >> loaded;
    EXPECT_EQ(loaded.descriptor->ToString(), replaced.descriptor->ToString());

    // Builds a record by hand. The next index comes before the range here, unlike in the
    // constructor, and a change of this order would make stored wallets unreadable.
    const auto stored{[](const std::string& text, int32_t start, int32_t end, int32_t next) {
        DataStream record;
        record << text << int64_t{1} << next << start << end;
        return record;
    }};
    // Loading applies the same rule as the constructor: 5 to 9 becomes 0 to 1, and 7 stays.
    DataStream single{stored(ParseOne("wpkh($A)")->ToString(), 5, 9, 7)};
    single >> loaded;
    EXPECT_EQ(loaded.range_start, 0);
    EXPECT_EQ(loaded.GetEnd(), 1);
    EXPECT_EQ(loaded.next_index, 7);

    // Returns the message of a failed load, or an empty text when the load succeeds, in which case
    // the searches below find nothing and the test fails.
    const auto failure{[&](DataStream record) -> std::string {
        try {
            record >> loaded;
        } catch (const std::ios_base::failure& error) {
            return error.what();
        }
        return "";
    }};
    // The first text fails in the parser because of its checksum. The second has a correct one, so
    // it parses, and is refused because <0;1> stands for two descriptors.
    EXPECT_NE(failure(stored(WithKeys("wpkh($X/<0;1>/*)#") + "00000000", 0, 0, 0)).find("Invalid descriptor: "),
              std::string::npos);
    EXPECT_NE(failure(stored(AddDescriptorChecksum(WithKeys("wpkh($X/<0;1>/*)")), 0, 0, 0))
                  .find("Can't load a multipath descriptor from databases"),
              std::string::npos);
}

TEST(WalletDir, FollowsTheOptionsAndTheDataDirectory)
{
    TempDirectory directory;
    SelectParams(ChainType::REGTEST);
    gArgs.ForceSetArg("-datadir", PathToUtf8String(directory.Path()));
    // The data directory path is cached, so the new option takes effect only once the cache is
    // cleared.
    gArgs.ClearPathCache();
    const fs::path data_dir{gArgs.GetDataDirNet()};
    fs::create_directories(data_dir);
    // Without a "wallets" directory the data directory itself holds the wallets; once that
    // directory exists, it is chosen.
    EXPECT_EQ(GetWalletDir(), data_dir);

    fs::create_directories(data_dir / "wallets");
    EXPECT_EQ(GetWalletDir(), data_dir / "wallets");

    std::ofstream{directory / "file"} << "x";
    // A -walletdir that is not a directory gives an empty path, with no fallback to the data
    // directory.
    gArgs.ForceSetArg("-walletdir", PathToUtf8String(directory / "file"));
    EXPECT_EQ(GetWalletDir(), fs::path{});
    gArgs.ForceSetArg("-walletdir", PathToUtf8String(directory.Path()));
    EXPECT_EQ(GetWalletDir(), directory.Path());
    gArgs.ClearArgs();
}

} // namespace
} // namespace wallet
