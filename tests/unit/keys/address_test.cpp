/*
 * Pins the translation between destinations, their output scripts and their address texts.
 * AddressKinds() supplies the samples, which one test walks in their sort order and another
 * encodes and decodes on five networks. The Address tests depend on the installed chain
 * parameters, which the fixture sets to the main network before each of them. Refused addresses
 * are compared by exact message, and private keys by their Base58 text. The last tests cover the
 * output type names and the scripts that a signing provider gathers.
 */
#include "consensus/chain_params.h"
#include "keys/base58.h"
#include "keys/bech32.h"
#include "keys/key_io.h"
#include "keys/output_type.h"
#include "script/signing_provider.h"
#include "unit/support/hex_script.h"
#include "util/encodings.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;
using bech32::Encoding;

// One repeated byte reads the same in either byte order, so its hex can be pasted straight into
// the expected scripts.
const uint160 HASH20{Bytes(20, 0x11)};
const uint256 HASH32{Bytes(32, 0x22)};

// The script is in hex, and the type stays empty for a destination that belongs to no output type,
// as the anchor does.
struct AddressKind {
    CTxDestination destination;
    std::string script;
    std::optional<OutputType> type;
};

// The rows must stay in ascending order of destination, since the order test compares each with
// the one before it. The version 1 program 4e74 differs from the anchor's 4e73 in its last byte
// only, and the 40-byte program is the longest allowed.
std::vector<AddressKind> AddressKinds()
{
    return {
        {PKHash{HASH20}, "76a914" + HexStr(HASH20) + "88ac", OutputType::LEGACY},
        {ScriptHash{HASH20}, "a914" + HexStr(HASH20) + "87", OutputType::LEGACY},
        {WitnessV0ScriptHash{HASH32}, "0020" + HexStr(HASH32), OutputType::BECH32},
        {WitnessV0KeyHash{HASH20}, "0014" + HexStr(HASH20), OutputType::BECH32},
        {WitnessV1Taproot{XOnlyPubKey{HASH32}}, "5120" + HexStr(HASH32), OutputType::BECH32M},
        {PayToAnchor{}, "51024e73", std::nullopt},
        {WitnessUnknown{1, {0x4e, 0x74}}, "51024e74", OutputType::BECH32M},
        {WitnessUnknown{16, Bytes(40, 0x33)}, "6028" + std::string(80, '3'), OutputType::BECH32M},
    };
}

TEST(Destination, EveryAddressKindHasItsScriptAndItsPlaceInTheOrder)
{
    // A default destination must sort before the first row too.
    CTxDestination previous;
    for (const auto& [destination, script, type] : AddressKinds()) {
        EXPECT_EQ(HexStr(GetScriptForDestination(destination)), script);
        CTxDestination extracted;
        EXPECT_TRUE(ExtractDestination(ScriptFromHex(script), extracted));
        EXPECT_TRUE(extracted == destination) << script;
        EXPECT_EQ(OutputTypeFromDestination(destination), type);
        EXPECT_TRUE(previous < destination && !(destination < previous)) << script;
        previous = destination;
    }
}

TEST(Destination, NoScriptPaysAWitnessVersionAbove16)
{
    // The assertion ends the process, so each call runs in a child. 17 is the first version
    // without an opcode, as OP_16 is the highest number opcode.
    for (const uint32_t version : {17U, 0xffffffffU})
        EXPECT_DEATH(GetScriptForDestination(WitnessUnknown{version, {0x4e, 0x73}}), "version <= MAX_WITNESS_VERSION")
            << version;
}

TEST(Destination, ScriptsWithoutAnAddressAreKeptWhole)
{
    // In turn: an empty script, a data carrier, a bare public key, a one-of-one multisig, and a
    // version 0 program of 25 bytes, where only 20 or 32 have a meaning.
    const std::string key_push{"2102" + HexStr(HASH32)};
    for (const std::string& script : {std::string{}, std::string{"6a0101"}, key_push + "ac", "51" + key_push + "51ae",
                                      "0019" + std::string(50, '1')}) {
        // Starts as an anchor, so a result left unset would show in the script compared below.
        CTxDestination extracted{PayToAnchor{}};
        EXPECT_FALSE(ExtractDestination(ScriptFromHex(script), extracted)) << script;
        EXPECT_EQ(HexStr(GetScriptForDestination(extracted)), script);
    }
}

class Address : public testing::Test
{
    // The network test replaces the installed parameters, so they are set anew for each test
    // rather than once.
    void SetUp() override { InstallChainParams(CChainParams::Main()); }
};

TEST_F(Address, HasTheKnownTextOnTheMainNetwork)
{
    EXPECT_EQ(EncodeDestination(PKHash{HASH20}), "UPYFtTZDCHD3Ca2N4pjpwXzci18wb4b416");
    EXPECT_EQ(EncodeDestination(WitnessV0KeyHash{HASH20}), "qzn1qzyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3vqx85g");
    EXPECT_EQ(EncodeDestination(PayToAnchor{}), "qzn1pfeesyq8e83");
    EXPECT_TRUE(IsValidDestinationString("QZN1PFEESYQ8E83"));
    // Version 0 in the type for unknown programs, a version above 16, and sizes just outside 2 to
    // 40 bytes all encode to nothing.
    for (const WitnessUnknown& impossible :
         {WitnessUnknown{0, Bytes(20)}, {17, Bytes(20)}, {2, Bytes(1)}, {2, Bytes(41)}}) {
        EXPECT_EQ(EncodeDestination(impossible), "");
    }
}

TEST_F(Address, EveryKindRoundTripsOnEveryNetwork)
{
    // The main network comes last, so it is the one still installed when the test ends.
    std::unique_ptr<const CChainParams> networks[]{CChainParams::TestNet(), CChainParams::TestNet4(),
                                                   CChainParams::SigNet({}), CChainParams::RegTest({}),
                                                   CChainParams::Main()};
    const auto main{CChainParams::Main()};
    for (auto& network : networks) {
        InstallChainParams(std::move(network));
        for (const AddressKind& kind : AddressKinds()) {
            const std::string address{EncodeDestination(kind.destination)};
            // Success must clear an earlier message.
            std::string error{"stale"};
            EXPECT_TRUE(DecodeDestination(address, error) == kind.destination) << address;
            EXPECT_EQ(error, "");
            // The address is judged by the main network's rules whatever network is installed.
            // Base58 kinds are held to this too, so their version bytes must differ from main's
            // wherever the Bech32 prefix does.
            EXPECT_EQ(IsValidDestinationString(address, *main), Params().Bech32Hrp() == main->Bech32Hrp()) << address;
        }
    }
}

/// Checksummed text of a witness version and `zeros` further 5-bit values.
std::string WitnessText(Encoding encoding, uint8_t version, size_t zeros, std::string_view hrp = "qzn")
{
    // Neither version nor encoding is checked here, so callers can build mismatched pairs. Each
    // value holds 5 bits: 32 zeros make 160 bits, or 20 bytes, while 33 make 165 and leave 5 bits
    // over, too many for padding.
    Bytes values(1 + zeros);
    values[0] = version;
    return bech32::Encode(encoding, hrp, values);
}

TEST_F(Address, EveryRefusalIsExplained)
{
    const std::pair<std::string, std::string> cases[]{
        {EncodeBase58Check(Bytes(20, 0x44)), "Invalid length for Base58 address (P2PKH or P2SH)"},
        {EncodeBase58Check(Bytes(21, 0x45)), "Invalid or unsupported Base58-encoded address."},
        {EncodeBase58(Bytes(25, 0x44)), "Invalid checksum or length of Base58 address (P2PKH or P2SH)"},
        {"l0", "Invalid or unsupported Segwit (Bech32) or Base58 encoding."},
        {bech32::Encode(Encoding::BECH32, "qzn", {}), "Empty Bech32 data section"},
        {WitnessText(Encoding::BECH32, 0, 32, "qznx"),
         "Invalid or unsupported prefix for Segwit (Bech32) address (expected qzn, got qznx)."},
        {WitnessText(Encoding::BECH32M, 0, 32), "Version 0 witness address must use Bech32 checksum"},
        {WitnessText(Encoding::BECH32, 1, 52), "Version 1+ witness address must use Bech32m checksum"},
        {WitnessText(Encoding::BECH32, 0, 33), "Invalid padding in Bech32 data section"},
        {WitnessText(Encoding::BECH32, 0, 2), "Invalid Bech32 v0 address program size (1 byte), per ZQP141"},
        {WitnessText(Encoding::BECH32M, 17, 32), "Invalid Bech32 address witness version"},
        {WitnessText(Encoding::BECH32M, 2, 66), "Invalid Bech32 address program size (41 bytes)"},
    };
    std::string error;
    // The marker must survive every case in the table: positions are written only for a checksum
    // failure, tried further down.
    std::vector<int> positions{-1};
    for (const auto& [text, expected] : cases) {
        EXPECT_TRUE(DecodeDestination(text, error, &positions) == CTxDestination{});
        EXPECT_EQ(error, expected);
        EXPECT_EQ(positions, std::vector{-1});
    }

    std::string mistyped{WitnessText(Encoding::BECH32, 0, 32)};
    // The prefix and separator fill indexes 0 to 3 and the version index 4, so both places hold a
    // zero value, written q, and x is a real change.
    mistyped[9] = mistyped[30] = 'x';
    DecodeDestination(mistyped, error, &positions);
    EXPECT_EQ(error, "Invalid Bech32 checksum");
    EXPECT_EQ(positions, (std::vector{9, 30}));
}

TEST_F(Address, SecretTextKeepsTheCompressionFlag)
{
    // The payload is a version byte, the 32-byte secret and, for a compressed key only, a closing
    // 01. The refused payloads below break one of these each: the flag, the version, the secret's
    // range and its presence.
    const auto text_of{[](const std::string& hex) { return EncodeBase58Check(ParseHex(hex)); }};
    const std::string secret{HexStr(HASH32)};
    for (const bool compressed : {false, true}) {
        const std::string text{text_of("c4" + secret + (compressed ? "01" : ""))};
        const CKey key{DecodeSecret(text)};
        ASSERT_EQ(HexStr(key), secret);
        EXPECT_EQ(key.IsCompressed(), compressed);
        EXPECT_EQ(EncodeSecret(key), text);
    }
    for (const std::string& payload :
         {"c4" + secret + "02", "c5" + secret, "c4" + std::string(64, '0'), std::string{"c4"}}) {
        EXPECT_FALSE(DecodeSecret(text_of(payload)).IsValid()) << payload;
    }
}

TEST_F(Address, ExtendedKeyTextsRoundTripAndDoNotMix)
{
    CExtKey key;
    key.SetSeed(std::span<const unsigned char>{HASH32});
    EXPECT_TRUE(DecodeExtKey(EncodeExtKey(key)) == key);
    EXPECT_TRUE(DecodeExtPubKey(EncodeExtPubKey(key.Neuter())) == key.Neuter());
    // Each decoder must give an invalid key for the other kind's text instead of misreading its
    // body.
    EXPECT_FALSE(DecodeExtPubKey(EncodeExtKey(key)).pubkey.IsValid());
    EXPECT_FALSE(DecodeExtKey(EncodeExtPubKey(key.Neuter())).key.IsValid());
}

TEST(OutputTypes, OnlySelectableNamesParse)
{
    EXPECT_EQ(FormatAllOutputTypes(), R"("legacy", "p2sh-segwit", "bech32", "bech32m")");
    for (const OutputType type : ALL_OUTPUT_TYPES)
        EXPECT_EQ(ParseOutputType(FormatOutputType(type)), type);
    for (const char* text : {"unknown", "Bech32", "legacy ", ""})
        EXPECT_FALSE(ParseOutputType(text)) << text;
}

TEST(OutputTypes, TheProviderLearnsTheScriptsBehindADestination)
{
    // The script is the single opcode 51, and the program holds its SHA256 behind the version 0
    // prefix.
    const CScript script{ScriptFromHex("51")};
    const CScript program{ScriptFromHex("0020"
                                        "4ae81572f06e1b88fd5ced7a1a000945432e83e1551e6f721ee9c00b8cc33260")};
    FlatSigningProvider provider;
    const auto add{[&](OutputType type) { return AddAndGetDestinationForScript(provider, script, type); }};
    EXPECT_TRUE(add(OutputType::LEGACY) == CTxDestination{ScriptHash{script}});
    EXPECT_EQ(provider.m_scripts.size(), 1U);
    EXPECT_TRUE(add(OutputType::P2SH_SEGWIT) == CTxDestination{ScriptHash{program}});
    EXPECT_TRUE(provider.m_scripts.contains(CScriptID{program}));
    EXPECT_EQ(HexStr(GetScriptForDestination(add(OutputType::BECH32))), HexStr(program));
    // The first call stored the script and the second its witness program, so asking for Bech32
    // finds both already there and the count stays at 2.
    EXPECT_EQ(provider.m_scripts.size(), 2U);
}

} // namespace
