// Writes the seed inputs of the fuzz targets, made with the unit tests' own fixtures, so that fuzzing begins from
// inputs that pass the first checks of each format: partially signed transactions with inputs and outputs in both
// versions, alone, in pairs and as a wallet's command gets them; descriptors of every kind; old wallet files from the
// test page writer, to be read and migrated; and descriptor wallets that hold keys, transactions and labels, as
// records, as whole files and as dumps, encrypted ones with the pass phrase that unlocks them; console lines; scripts
// with the arguments that satisfy them; messages of the peer protocol, handed to peers or carried over each kind of
// connection; and calls of the node's and the wallet's commands with arguments of every kind.
//
// Usage: fuzz_seeds <directory>    Writes <directory>/<target>/<name> for each seed, replacing what is there.

#include "common/hex_forms.h"
#include "crypto/hash.h"
#include "crypto/sha256.h"
#include "fuzz/wallet_file_input.h"
#include "keys/key_io.h"
#include "net/transport/v2_transport.h"
#include "netbase/protocol.h"
#include "netbase/resolve.h"
#include "peer/block_preparation.h"
#include "peer/bloom.h"
#include "peer/compact_block.h"
#include "peer/messages.h"
#include "peer/versions.h"
#include "platform/process.h"
#include "primitives/block_filter_type.h"
#include "psbt/psbt.h"
#include "script/descriptor/checksum.h"
#include "script/sighash.h"
#include "script/solver.h"
#include "unit/script/script_builders.h"
#include "unit/support/chain_fixture.h"
#include "unit/support/descriptors.h"
#include "unit/support/node_fixture.h"
#include "unit/support/old_wallet_file.h"
#include "unit/support/psbt_spending.h"
#include "unit/support/signing_context.h"
#include "unit/support/temp_directory.h"
#include "unit/support/wallet_fixture.h"
#include "util/fs_helpers.h"
#include "wallet/db/records.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/crypter.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/transaction.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using namespace wallet;
using old_wallet_file::Bytes;
using old_wallet_file::Serialized;
using PSBT = PartiallySignedTransaction;

void Save(const fs::path& directory, const std::string& target, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(directory / target);
    const fs::path path{directory / target / name};
    if (!WriteBinaryFileContents(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
        throw std::runtime_error{"cannot write " + PathToUtf8String(path)};
    }
}

/// An input as the targets' data provider reads it. Texts come off the front, each with its backslashes doubled and
/// ended by a backslash and another character; what is left between front and back can be taken whole. Numbers come
/// off the back, in as many bytes as the range of the value needs, the most significant byte last in the file.
class ProviderInput
{
public:
    ProviderInput& Text(std::span<const uint8_t> bytes)
    {
        for (const uint8_t byte : bytes) {
            m_front.push_back(byte);
            if (byte == '\\') m_front.push_back(byte);
        }
        m_front.push_back('\\');
        m_front.push_back('x');
        return *this;
    }

    ProviderInput& Text(std::string_view text) { return Text(std::as_bytes(std::span{text})); }

    ProviderInput& Text(std::span<const std::byte> bytes)
    {
        return Text(std::span{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }

    /// The bytes taken as they are, by a read of all that is left.
    ProviderInput& Rest(std::string_view text)
    {
        m_front.insert(m_front.end(), text.begin(), text.end());
        return *this;
    }

    /// `value` from a range of `range + 1` values, counted from its lowest.
    ProviderInput& Number(uint64_t value, uint64_t range)
    {
        Assert(value <= range);
        int bytes{0};
        while (bytes < 8 && (range >> (8 * bytes)) > 0)
            ++bytes;
        while (bytes-- > 0)
            m_back.push_back(static_cast<uint8_t>(value >> (8 * bytes)));
        return *this;
    }

    ProviderInput& Bool(bool value) { return Number(value, 0xff); }

    /// A message type, as picked from the list of all of them.
    ProviderInput& Type(const std::string& type)
    {
        const auto found{std::ranges::find(ALL_NET_MESSAGE_TYPES, type)};
        Assert(found != ALL_NET_MESSAGE_TYPES.end());
        return Number(found - ALL_NET_MESSAGE_TYPES.begin(), ALL_NET_MESSAGE_TYPES.size() - 1);
    }

    Bytes Finish() const
    {
        Bytes input{m_front};
        input.insert(input.end(), m_back.rbegin(), m_back.rend());
        return input;
    }

private:
    Bytes m_front;
    /// In the order in which they are read.
    Bytes m_back;
};

/// A record that spends an output of the descriptor's first script and pays back to it, with what every signer needs
/// filled in, and signed by one of its keys.
PSBT Spending(const ExpandedDescriptor& descriptor, uint32_t version, bool signed_once)
{
    PSBT psbt{SpendingPsbt(descriptor.scripts.front(), version)};
    psbt.inputs[0].witness_utxo = psbt.inputs[0].non_witness_utxo->vout[0];
    const auto txdata{PrecomputePSBTData(psbt)};
    // Without the private keys the signer adds only what it knows of the scripts and their keys.
    FlatSigningProvider public_only{descriptor.provider};
    public_only.m_keys.clear();
    std::ignore = SignPSBTInput(public_only, psbt, 0, &txdata.value(), {.finalize = false});
    if (signed_once) {
        FlatSigningProvider first_key{public_only};
        const CKey key{descriptor.provider.m_keys.empty() ? SmallKey(1) : descriptor.provider.m_keys.begin()->second};
        first_key.m_keys.emplace(key.GetPubKey().GetID(), key);
        std::ignore = SignPSBTInput(first_key, psbt, 0, &txdata.value(), {.finalize = false});
    }
    for (size_t i{0}; i < psbt.outputs.size(); ++i) {
        FillPSBTOutputData(descriptor.provider, psbt, i);
    }
    return psbt;
}

/// The wallet's target takes its last byte for the form: 0 for base64 text, 1 for the bytes after the magic, whose
/// backslashes it reads as escapes, and 2 for a record that it builds itself from the bytes before.
void WriteWalletPsbtSeeds(const fs::path& directory, const std::string& name, const PSBT& psbt,
                          const Bytes& without_magic)
{
    const std::string text{EncodePsbtBase64(psbt)};
    Bytes base64{text.begin(), text.end()};
    base64.push_back(0);
    Save(directory, "wallet_psbt", name + "_base64", base64);
    Bytes escaped;
    for (const uint8_t byte : without_magic) {
        escaped.push_back(byte);
        if (byte == '\\') escaped.push_back(byte);
    }
    escaped.push_back(1);
    Save(directory, "wallet_psbt", name + "_bytes", escaped);
    Bytes built{without_magic.begin(), without_magic.begin() + std::min<size_t>(without_magic.size(), 64)};
    built.push_back(2);
    Save(directory, "wallet_psbt", name + "_built", built);
}

/// The descriptor target spells a byte from 0x80 up as one of its keys: the byte modulo 40 picks master key
/// `index / 5 + 1` and its form `index % 5`: public key in hex, x-only, private key, extended private, extended public.
/// Here {P1}, {X1}, {W1}, {V1} and {U1} stand for these forms of master key 1, and so on.
void WriteDescriptorSeeds(const fs::path& directory)
{
    const std::vector<std::pair<std::string, std::string>> texts{
        {"pk", "pk({P1})"},
        {"pkh_private", "pkh({W1})"},
        {"wpkh_ranged", "wpkh([d34db33f/84h/1h/0h]{U1}/0/*)"},
        {"sh_wpkh_hardened", "sh(wpkh({V1}/1h/*h))"},
        {"combo", "combo({P2})"},
        {"multi", "sh(multi(2,{P1},{W2},{P3}))"},
        {"sortedmulti_multipath", "wsh(sortedmulti(1,{U1}/0/*,{U2}/<0;1>/*))"},
        {"miniscript_timelock", "wsh(and_v(v:pk({V1}/0/*),or_d(pk({U2}/0/*),older(144))))"},
        {"miniscript_thresh", "wsh(thresh(2,pk({P1}),s:pk({P2}),sln:after(100)))"},
        {"miniscript_hash",
         "wsh(andor(pk({P1}),sha256(" + std::string(64, 'a') + "),and_v(v:pkh({P2}),after(500000))))"},
        {"tr_key", "tr({X1})"},
        {"tr_tree", "tr({U1}/0/*,{pk({X2}),{multi_a(1,{X3},{W4}),and_v(v:pk({V5}/0/*),older(9))}})"},
        {"tr_musig", "tr(musig({U1},{U2})/0/*,pk(musig({P3},{W4})))"},
        {"rawtr", "rawtr({X1})"},
        {"raw", "raw(0014751e76e8199196d454941c45d1b3a323f1433bd6)"},
        {"sh_wsh_pkh", "sh(wsh(pkh({P1})))"},
    };
    for (const auto& [name, pattern] : texts) {
        std::string text{pattern};
        for (int seed{1}; seed <= 8; ++seed) {
            for (int form{0}; form < 5; ++form) {
                const int index{5 * (seed - 1) + form};
                const char byte{static_cast<char>(0x80 + (index + 40 - 0x80 % 40) % 40)};
                ReplaceAllOccurrences(text, strprintf("{%c%d}", "PXWVU"[form], seed), std::string(1, byte));
            }
        }
        Save(directory, "descriptor", name, Bytes{text.begin(), text.end()});
    }
}

/// Lines of the console's tests: calls in both notations, nested calls and queries of their results, quoting and
/// escapes, commands of secrets, and lines that fail. The target reads the wallet's name, then the line.
void WriteConsoleLineSeeds(const fs::path& directory)
{
    const std::vector<std::string> lines{
        "getblockhash 0",
        "getblockhash(0)",
        "getblockhash,0",
        "getblock(getblockhash(0),1)[tx][0]",
        "getblock(getblockhash(0),1)[x[hash]",
        "echo() getblockhash 0",
        R"(echo 'a b\c')",
        R"(echo "say \"hi\" \\ \n")",
        R"(echo a\ b)",
        "echo(a, b\tc)",
        "walletpassphrase P 60",
        "help(walletpassphrase(P), encryptwallet(Q))",
        "walletpassphrase secret 60\\",
        "importdescriptors '[{\"desc\":\"K\"}]'",
        "signmessagewithprivkey P,Q",
        "getblockhash(0)[tx",
        "abc,,def",
        "()()",
    };
    for (size_t i{0}; i < lines.size(); ++i) {
        Save(directory, "console_line", strprintf("line_%u", i),
             ProviderInput{}.Text(i % 3 == 0 ? "w" : "").Text(lines[i]).Bool(false).Finish());
    }
    // The target can also put a command of secrets and the secret itself after the start of a line: it picks a
    // separator, the command and what opens its arguments, in that order, by these indices.
    const struct {
        std::string start;
        uint8_t separator, command, opener;
        std::string end;
    } secrets[]{
        {"", 0, 0, 0, " 60"},
        {"help", 1, 0, 1, "))"},
        {"echo(1", 2, 4, 3, "\")"},
        {"", 3, 2, 4, "')"},
        {"getblock(getblockhash(0)", 2, 5, 1, "))[tx]"},
        {"", 0, 3, 0, ""},
    };
    for (size_t i{0}; i < std::size(secrets); ++i) {
        const auto& secret{secrets[i]};
        ProviderInput input;
        input.Text("").Text(secret.start).Rest(secret.end).Bool(true);
        input.Number(secret.separator, 3).Number(secret.command, 5).Number(secret.opener, 4);
        Save(directory, "console_line", strprintf("secret_%u", i), input.Finish());
    }
}

/// Where the script target puts the script that it runs: in the output itself, or behind the commitment of a script
/// hash, a witness script hash or a leaf of a script tree.
enum class Commitment : uint8_t { BARE, P2SH, P2WSH, TAPSCRIPT };

/// Scripts of the kinds that the script tests run, each with the arguments that satisfy it. The target signs nothing,
/// but it spends the one output of its transaction, worth 1, with the one input that it builds, so that a signature
/// made here over that transaction holds under the strict checker too, for a taproot output's key as well. A tapscript
/// commits to a key that the target picks afresh, so there only the lenient checker, which takes any signature whose
/// first byte is even, can pass.
void WriteScriptSeeds(const fs::path& directory)
{
    const struct {
        std::string name, script;
        Commitment commitment;
        std::string script_sig, witness;
        bool strict;
    } cases[]{
        {"p2pkh", "DUP HASH160 PKH1 EQUALVERIFY CHECKSIG", Commitment::BARE, "SIG1 KEY1", "", true},
        {"p2pk", "KEY1 CHECKSIG", Commitment::BARE, "SIG1", "", true},
        {"p2wpkh", "0 PKH1", Commitment::BARE, "", "SIG1 KEY1", true},
        {"p2tr_key", "1 XKEY1", Commitment::BARE, "", "SIG1", true},
        {"arithmetic", "2 5 SUB -3 NUMEQUALVERIFY 2147483647 DUP ADD SIZE 5 EQUAL", Commitment::BARE, "", "", true},
        {"multisig_p2sh", "1 KEY1 KEY2 2 CHECKMULTISIG", Commitment::P2SH, "0 SIG1", "", true},
        {"locktime_p2sh", "500000 CHECKLOCKTIMEVERIFY DROP KEY1 CHECKSIG", Commitment::P2SH, "SIG1", "", false},
        {"multisig_p2wsh", "2 KEY1 KEY2 KEY3 3 CHECKMULTISIG", Commitment::P2WSH, "", "0 SIG1 SIG3", true},
        {"branch_p2wsh", "IF KEY1 ELSE KEY2 ENDIF CHECKSIG", Commitment::P2WSH, "", "SIG2 0", true},
        {"hashlock_p2wsh", "SHA256 #ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad EQUAL",
         Commitment::P2WSH, "", "#616263", true},
        {"or_older_p2wsh", "KEY1 CHECKSIG IFDUP NOTIF KEY2 CHECKSIGVERIFY 144 CHECKSEQUENCEVERIFY ENDIF",
         Commitment::P2WSH, "", "SIG1", true},
        {"older_p2wsh", "KEY1 CHECKSIGVERIFY 144 CHECKSEQUENCEVERIFY", Commitment::P2WSH, "", "SIG1", false},
        {"checksig_leaf", "XKEY1 CHECKSIG", Commitment::TAPSCRIPT, "", "SIG1", false},
        {"checksigadd_leaf", "XKEY1 CHECKSIG XKEY2 CHECKSIGADD XKEY3 CHECKSIGADD 2 NUMEQUAL", Commitment::TAPSCRIPT, "",
         "SIG3 0 SIG1", false},
    };
    CMutableTransaction tx;
    tx.vout.emplace_back();
    tx.vin.emplace_back(COutPoint{}, CScript{});
    for (const auto& c : cases) {
        const auto spelled{[&](std::string text) {
            for (uint8_t n{1}; n <= 3; ++n) {
                const CPubKey key{SmallKey(n).GetPubKey()};
                ReplaceAllOccurrences(text, strprintf("XKEY%d", n), Push(ToByteVector(XOnlyPubKey{key})));
                ReplaceAllOccurrences(text, strprintf("KEY%d", n), Push(ToByteVector(key)));
                ReplaceAllOccurrences(text, strprintf("PKH%d", n), Push(ToByteVector(key.GetID())));
            }
            return text;
        }};
        const CScript script{Asm(spelled(c.script))};
        // What the signatures commit to, as the interpreter will find it.
        CScript code{script};
        SigVersion version{c.commitment == Commitment::P2WSH ? SigVersion::WITNESS_V0 : SigVersion::BASE};
        std::vector<std::vector<uint8_t>> solutions;
        const TxoutType type{Solver(script, solutions)};
        if (type == TxoutType::WITNESS_V0_KEYHASH) {
            code = GetScriptForDestination(PKHash{uint160{solutions[0]}});
            version = SigVersion::WITNESS_V0;
        }
        const uint256 digest{SignatureHash(code, tx, 0, SIGHASH_ALL, 1, version)};
        // A taproot output's own key signs a digest of another kind, over the outputs that the input spends.
        const bool key_path{type == TxoutType::WITNESS_V1_TAPROOT};
        uint256 key_path_digest;
        if (key_path) {
            PrecomputedTransactionData spent;
            spent.Init(tx, {CTxOut{1, script}}, /*force=*/true);
            ScriptExecutionData execution;
            execution.m_annex_init = true;
            Assert(SignatureHashSchnorr(key_path_digest, execution, tx, 0, SIGHASH_DEFAULT, SigVersion::TAPROOT, spent,
                                        MissingDataBehavior::FAIL));
        }
        const auto arguments{[&](const std::string& text) {
            std::string words{spelled(text)};
            for (uint8_t n{1}; n <= 3; ++n) {
                std::vector<uint8_t> signature(64, 2);
                if (key_path) {
                    Assert(SmallKey(n).SignSchnorr(key_path_digest, signature, /*merkle_root=*/nullptr, uint256{}));
                } else if (c.commitment != Commitment::TAPSCRIPT && c.script.find("XKEY") == std::string::npos) {
                    Assert(SmallKey(n).Sign(digest, signature));
                    signature.push_back(SIGHASH_ALL);
                }
                ReplaceAllOccurrences(words, strprintf("SIG%d", n), Push(signature));
            }
            return Asm(words);
        }};
        const CScript script_sig{arguments(c.script_sig)};
        const CScript witness{arguments(c.witness)};

        ProviderInput input;
        input.Text(ToByteVector(script)).Text(ToByteVector(script_sig));
        std::vector<uint8_t> item;
        OpcodeType opcode;
        for (auto at{witness.begin()}; witness.GetOp(at, opcode, item);) {
            input.Text(std::span{item}).Bool(true);
        }
        input.Bool(false).Number(static_cast<uint8_t>(c.commitment), 3).Bool(c.strict);
        Save(directory, "script", c.name, input.Finish());
    }
}

/// One message of each kind that our node sends or reads, as our own serialisers write them, about `block` and `tx`.
std::vector<CSerializedNetMsg> NetworkMessages(const CBlock& block, const CTransactionRef& tx)
{
    const uint256 hash{block.GetHash()};
    const std::array<uint8_t, 26> no_address{};
    const std::vector<CAddress> addresses{
        {LookupNumeric("198.51.100.7", 8333), NODE_NETWORK},
        {LookupNumeric("[2001:db8::7]", 8333), static_cast<ServiceFlags>(NODE_NETWORK | NODE_WITNESS)}};
    CBloomFilter filter{10, 0.01, 0, FILTER_UPDATE_ALL};
    filter.insert(tx->GetHash().ToUint256());
    const std::vector<CInv> announced{{INV_WTX, tx->GetWitnessHash().ToUint256()}, {INV_BLOCK, hash}};
    const std::vector<CInv> wanted{{INV_WITNESS_TX, tx->GetHash().ToUint256()}, {INV_WITNESS_BLOCK, hash}};
    const auto filter_type{static_cast<uint8_t>(BlockFilterType::BASIC)};
    std::vector<CSerializedNetMsg> messages;
    const auto add{[&](CSerializedNetMsg message) { messages.push_back(std::move(message)); }};
    add(MakeMessage(NetMsgType::VERSION, PROTOCOL_VERSION, uint64_t{NODE_NETWORK | NODE_WITNESS}, int64_t{0},
                    no_address, no_address, uint64_t{7}, std::string{"/seed/"}, int32_t{1}, true));
    add(MakeMessage(NetMsgType::VERACK));
    add(MakeMessage(NetMsgType::WTXIDRELAY));
    add(MakeMessage(NetMsgType::SENDADDRV2));
    add(MakeMessage(NetMsgType::SENDTXRCNCL, TX_RECONCILIATION_VERSION, uint64_t{7}));
    add(MakeMessage(NetMsgType::SENDHEADERS));
    add(MakeMessage(NetMsgType::SENDCMPCT, true, COMPACT_BLOCK_ENCODING));
    add(MakeMessage(NetMsgType::FEEFILTER, CAmount{1'000}));
    add(MakeMessage(NetMsgType::PING, uint64_t{7}));
    add(MakeMessage(NetMsgType::PONG, uint64_t{7}));
    add(MakeMessage(NetMsgType::GETADDR));
    add(MakeMessage(NetMsgType::ADDR, WithParams(CAddress::V1_NETWORK, addresses)));
    add(MakeMessage(NetMsgType::ADDRV2, WithParams(CAddress::V2_NETWORK, addresses)));
    add(MakeMessage(NetMsgType::INV, announced));
    add(MakeMessage(NetMsgType::GETDATA, wanted));
    add(MakeMessage(NetMsgType::NOTFOUND, wanted));
    add(MakeMessage(NetMsgType::MEMPOOL));
    add(MakeMessage(NetMsgType::GETHEADERS, CBlockLocator{{block.hashPrevBlock}}, uint256{}));
    add(MakeMessage(NetMsgType::GETBLOCKS, CBlockLocator{{block.hashPrevBlock}}, hash));
    add(MakeHeadersMessage({&static_cast<const CBlockHeader&>(block), 1}));
    add(MakeMessage(NetMsgType::TX, WITH_WITNESS(*tx)));
    add(MakeMessage(NetMsgType::BLOCK, WITH_WITNESS(block)));
    add(MakeMessage(NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs{block, /*nonce=*/7}));
    add(MakeMessage(NetMsgType::GETBLOCKTXN, BlockTransactionsRequest{hash, {1}}));
    add(MakeMessage(NetMsgType::BLOCKTXN, BlockTransactions{hash, {block.vtx.begin() + 1, block.vtx.end()}}));
    add(MakeMessage(NetMsgType::FILTERLOAD, filter));
    add(MakeMessage(NetMsgType::FILTERADD, ToByteVector(tx->GetHash().ToUint256())));
    add(MakeMessage(NetMsgType::FILTERCLEAR));
    add(MakeMessage(NetMsgType::GETCFILTERS, filter_type, uint32_t{0}, hash));
    add(MakeMessage(NetMsgType::GETCFHEADERS, filter_type, uint32_t{0}, hash));
    add(MakeMessage(NetMsgType::GETCFCHECKPT, filter_type, hash));
    return messages;
}

/// The peer target first connects three peers, which it has shake hands unless the input says otherwise, builds a
/// block on its tip, and then hands the peers messages: ones that the input holds, or ones that it builds itself of
/// its own coins and blocks. Here the peers are an inbound one, an outbound one and a manual one.
ProviderInput ConnectedPeers(bool first_before_verack)
{
    ProviderInput input;
    for (uint8_t peer{0}; peer < 3; ++peer) {
        const bool before_verack{peer == 0 && first_before_verack};
        input.Number(peer, 5).Bool(false).Number(0, 7).Bool(true).Bool(before_verack);
        if (!before_verack) input.Bool(false);
    }
    return input.Number(0, 2).Bool(false);
}

/// The first peer sends `message`, a second later, and then `others` with it, before the node handles any of them.
void Say(ProviderInput& input, const CSerializedNetMsg& message, int others = 0)
{
    input.Number(1, 4).Number(0, 2);
    for (int sent{0}; sent <= others; ++sent) {
        if (sent > 0) input.Bool(true);
        input.Bool(true).Type(message.m_type).Text(std::span{message.m_payload});
    }
    input.Bool(false);
}

void WritePeerSeeds(const fs::path& directory, const std::vector<CSerializedNetMsg>& messages)
{
    const auto of_type{[&](const std::string& type) -> const CSerializedNetMsg& {
        return *std::ranges::find(messages, type, &CSerializedNetMsg::m_type);
    }};
    for (const CSerializedNetMsg& message : messages) {
        ProviderInput input{ConnectedPeers(/*first_before_verack=*/false)};
        // A peer that adds to its filter before it loads one misbehaves.
        if (message.m_type == NetMsgType::FILTERADD) Say(input, of_type(NetMsgType::FILTERLOAD));
        Say(input, message);
        Save(directory, "peer", message.m_type, input.Finish());
    }
    // More copies of the block at once than are read ahead at a time.
    ProviderInput blocks{ConnectedPeers(/*first_before_verack=*/false)};
    Say(blocks, of_type(NetMsgType::BLOCK), BlockPreparer::MAX_PREPARED_BLOCKS + 1);
    Save(directory, "peer", "blocks_at_once", blocks.Finish());
    // What may come only between "version" and "verack".
    ProviderInput negotiating{ConnectedPeers(/*first_before_verack=*/true)};
    for (const std::string type : {"sendaddrv2", "sendtxrcncl", "verack", "sendcmpct", "sendheaders"}) {
        Say(negotiating, of_type(type));
    }
    Save(directory, "peer", "negotiation", negotiating.Finish());
    // Each kind of message that the target builds: about its ten coinbases and its one block, and with nothing
    // changed in it.
    for (uint8_t kind{0}; kind < 8; ++kind) {
        ProviderInput input{ConnectedPeers(/*first_before_verack=*/false)};
        input.Number(1, 4).Number(kind % 3, 2).Bool(false).Bool(false).Number(0, 9).Bool(true).Number(kind, 7);
        if (kind == 6) input.Number(0, 1);
        if (kind == 7) input.Number(0, 2).Number(1, 2);
        Save(directory, "peer", strprintf("built_%u", kind), input.Number(0, 3).Bool(false).Finish());
    }
}

/// The transport target connects two ends, plain, plain to a listener that offers encryption, or encrypted, then
/// sends messages and carries what each end writes to the other, in slices of the size that the input gives.
void WriteTransportSeeds(const fs::path& directory, const std::vector<CSerializedNetMsg>& messages)
{
    const struct {
        std::string name;
        bool encrypted, listener_encrypted;
        uint16_t garbage;
    } connections[]{
        {"plain", false, false, 0},
        {"fallback", false, true, 0},
        {"encrypted", true, true, 0},
        {"encrypted_garbage", true, true, 300},
    };
    for (const auto& connection : connections) {
        for (const uint16_t slice : {uint16_t{65'535}, uint16_t{9}}) {
            ProviderInput input;
            input.Bool(connection.encrypted).Number(connection.garbage, V2Transport::GARBAGE_LIMIT);
            if (!connection.encrypted) input.Bool(connection.listener_encrypted);
            input.Number(connection.garbage / 2, V2Transport::GARBAGE_LIMIT);
            // A plain end hands over a message's header and its payload apart. In whole slices each message gets
            // across before the next is sent, in one slice more; in small ones, the last few bytes of a message can
            // still wait when the next comes, which the end refuses.
            const bool whole{slice > 0xff};
            const auto carry{[&](bool outward, size_t bytes) {
                for (size_t slices{(bytes + slice - 1) / slice + whole}; slices > 0; --slices)
                    input.Bool(outward).Number(3, 7).Number(slice, 0xffff);
            }};
            // The keys, the garbage and the first messages, there and back until both ends are ready.
            for (int round{0}; round < 3; ++round) {
                carry(/*outward=*/true, 100 + connection.garbage);
                carry(/*outward=*/false, 100 + connection.garbage);
            }
            for (size_t i{0}; i < messages.size(); ++i) {
                const bool outward{i % 2 == 0};
                input.Bool(outward).Number(1, 7).Type(messages[i].m_type).Text(std::span{messages[i].m_payload});
                carry(outward, messages[i].m_payload.size() + 24);
            }
            Save(directory, "transport", strprintf("%s_%u", connection.name, slice), input.Finish());
        }
    }
}

/// The target prefixes the magic bytes itself.
void WritePsbtSeeds(const fs::path& directory)
{
    const std::vector<std::pair<std::string, std::string>> descriptors{
        {"multi", "sh(multi(2,$A,$B,$C))"},
        {"nested", "sh(wsh(multi(2,$A,$B,$C)))"},
        {"derived", "wsh(sortedmulti(1,$x/0/*,$Y/1/*))"},
        {"taproot", "tr($b,{multi_a(2,$a,$b,$c),and_v(v:pk($a),older(9))})"},
    };
    for (const uint32_t version : {0U, 2U}) {
        for (const auto& [name, text] : descriptors) {
            const ExpandedDescriptor descriptor{text};
            Bytes pair;
            for (const bool signed_once : {false, true}) {
                const PSBT psbt{Spending(descriptor, version, signed_once)};
                Bytes bytes{Serialized(psbt)};
                bytes.erase(bytes.begin(), bytes.begin() + 5);
                const std::string seed{strprintf("v%u_%s%s", version, name, signed_once ? "_signed" : "")};
                Save(directory, "psbt", seed, bytes);
                pair.insert(pair.end(), bytes.begin(), bytes.end());
                WriteWalletPsbtSeeds(directory, seed, psbt, bytes);
            }
            // The same transaction unsigned and signed once, to be merged.
            Save(directory, "psbt", strprintf("v%u_%s_pair", version, name), pair);
        }
    }
    // Two records of one transaction that allow different changes to it, so that their merge joins the flags: one lets
    // inputs be added, the other outputs, with an input signed for its own output alone.
    const ExpandedDescriptor descriptor{descriptors.front().second};
    Bytes modifiable;
    for (const auto& flags : {std::bitset<8>{0b001}, std::bitset<8>{0b110}}) {
        PSBT psbt{Spending(descriptor, 2, /*signed_once=*/false)};
        psbt.tx_modifiable = flags;
        Bytes bytes{Serialized(psbt)};
        bytes.erase(bytes.begin(), bytes.begin() + 5);
        modifiable.insert(modifiable.end(), bytes.begin(), bytes.end());
    }
    Save(directory, "psbt", "v2_modifiable_pair", modifiable);
}

const std::string PASSPHRASE{"seed"};
/// The rounds of the seeds' master keys. A wallet encrypts with tens of thousands, which would take most of the
/// fuzzer's time for each encrypted input; any count from one up is a valid record.
constexpr uint32_t FEW_ROUNDS{2};

/// A master-key record that opens `master` with the seeds' pass phrase in few rounds.
CMasterKey FewRounds(const CKeyingMaterial& master)
{
    CMasterKey master_key;
    master_key.vchSalt = Bytes(WALLET_CRYPTO_SALT_SIZE, 7);
    master_key.nDeriveIterations = FEW_ROUNDS;
    WalletCrypter crypter;
    Assert(crypter.SetKeyFromPassphrase(SecureString{PASSPHRASE.begin(), PASSPHRASE.end()}, master_key.vchSalt,
                                        master_key.nDeriveIterations, master_key.nDerivationMethod));
    Assert(crypter.Encrypt(master, master_key.vchEncryptedKey));
    return master_key;
}

/// Openings and changes of new databases, counted from 0 as the wallet_file target counts them, at which the migration
/// of the old seed fails: at the opening of the wallet's new file, at the opening and at the first write of the
/// watch-only wallet, and at the transaction that turns the wallet into a descriptor wallet. Each puts the old file
/// back.
constexpr std::array<uint16_t, 4> MIGRATION_FAULTS{0, 20, 21, 40};

fuzz::Bytes Migrated(fuzz::Bytes input)
{
    input.front() |= fuzz::MIGRATE;
    return input;
}

/// The records of old wallets: keys in the clear or encrypted, with their metadata and chains, a watched script, a
/// redeem script, labels, and stored transactions. Written in both byte orders with small pages, so that the file
/// has internal and overflow pages.
void WriteOldFileSeeds(const fs::path& directory, const std::vector<CWalletTx*>& txs)
{
    const CKey key{SmallKey(1)};
    const CPubKey pubkey{key.GetPubKey()};
    const CPrivKey privkey{key.GetPrivKey()};
    CPrivKey checked{pubkey.begin(), pubkey.end()};
    checked.insert(checked.end(), privkey.begin(), privkey.end());
    const CTxDestination mine{WitnessV0KeyHash{pubkey}};
    const CTxDestination theirs{WitnessV0KeyHash{SmallKey(2).GetPubKey()}};
    const CScript watched{GetScriptForDestination(theirs)};
    const CScript redeem{GetScriptForMultisig(1, {SmallKey(3).GetPubKey()})};

    KeyMetadata meta{1};
    meta.hdKeypath = "m/0'/1'/7'";
    meta.hd_seed_id = CKeyID{uint160{Bytes(20, 3)}};
    HDChain chain;
    chain.seed_id = CKeyID{uint160{Bytes(20, 4)}};
    chain.nVersion = HDChain::VERSION_HD_CHAIN_SPLIT;

    old_wallet_file::Records common{
        {Serialized(DBKeys::FLAGS), Serialized(uint64_t{0})},
        {Serialized(DBKeys::VERSION), Serialized(int32_t{169900})},
        {Serialized(DBKeys::HDCHAIN), Serialized(chain)},
        {Serialized(DBKeys::KEYMETA, pubkey), Serialized(meta)},
        {Serialized(DBKeys::WATCHS, watched), Serialized(uint8_t{'1'})},
        {Serialized(DBKeys::WATCHMETA, watched), Serialized(KeyMetadata{1})},
        {Serialized(DBKeys::CSCRIPT, CScriptID{redeem}), Serialized(redeem)},
        {Serialized(DBKeys::NAME, EncodeDestination(mine)), Serialized(std::string{"mine"})},
        {Serialized(DBKeys::PURPOSE, EncodeDestination(mine)), Serialized(std::string{"receive"})},
        {Serialized(DBKeys::ORDERPOSNEXT), Serialized(int64_t{int64_t(txs.size())})},
    };
    for (const CWalletTx* wtx : txs) {
        DataStream stored;
        wtx->Serialize(stored);
        const auto* bytes{reinterpret_cast<const uint8_t*>(stored.data())};
        common.emplace(Serialized(DBKeys::TX, wtx->GetHash()), Bytes{bytes, bytes + stored.size()});
    }

    auto plain{common};
    plain.emplace(Serialized(DBKeys::KEY, pubkey), Serialized(privkey, Hash(checked)));
    // Encrypted as the wallet encrypts, so that the pass phrase unlocks it.
    auto encrypted{common};
    const CKeyingMaterial master(WALLET_CRYPTO_KEY_SIZE, 0x11);
    std::vector<unsigned char> crypted_secret;
    Assert(EncryptSecret(master, CKeyingMaterial{key.begin(), key.end()}, KeyIVSource(pubkey), crypted_secret));
    encrypted.emplace(Serialized(DBKeys::MASTER_KEY, uint32_t{1}), Serialized(FewRounds(master)));
    encrypted.emplace(Serialized(DBKeys::CRYPTED_KEY, pubkey), Serialized(crypted_secret));

    const old_wallet_file::Options small{.page_size = 1024, .pairs_per_leaf = 6, .inline_limit = 60};
    for (const bool big_endian : {false, true}) {
        auto options{small};
        options.big_endian = big_endian;
        const std::string order{big_endian ? "_big_endian" : ""};
        const Bytes plain_input{fuzz::OldFileInput(old_wallet_file::Write(plain, options).bytes)};
        const Bytes encrypted_input{fuzz::OldFileInput(old_wallet_file::Write(encrypted, options).bytes)};
        Save(directory, "wallet_file", "old_keys" + order, plain_input);
        Save(directory, "wallet_file", "old_encrypted" + order, encrypted_input);
        Save(directory, "wallet_file", "old_encrypted_unlocked" + order,
             fuzz::WithPassphrase(encrypted_input, PASSPHRASE));
    }
    // Migration reads the file in either order alike, so one order is enough. It wants every key that the records name
    // to be there and every transaction to be the wallet's, so these leave out the chain and the metadata that name a
    // seed key of which the file has nothing, and the transactions of the other wallet; in their place come payments
    // to the key, which stay, and to the watched script, which move to the watch-only wallet.
    const Bytes tx_type{Serialized(DBKeys::TX)};
    std::vector<CWalletTx> payments;
    for (const CScript& paid : {GetScriptForDestination(mine), watched}) {
        CMutableTransaction payment{SpendAnyone({COutPoint{txs.front()->GetHash(), 0}}, {10'000})};
        payment.vout.front().scriptPubKey = paid;
        payments.emplace_back(MakeTransactionRef(std::move(payment)), TxStateInactive{});
    }
    for (auto* records : {&plain, &encrypted}) {
        records->erase(Serialized(DBKeys::HDCHAIN));
        records->insert_or_assign(Serialized(DBKeys::KEYMETA, pubkey), Serialized(KeyMetadata{1}));
        std::erase_if(*records, [&](const auto& record) {
            return std::ranges::equal(record.first | std::views::take(tx_type.size()), tx_type);
        });
        for (const CWalletTx& wtx : payments) {
            DataStream stored;
            wtx.Serialize(stored);
            const auto* bytes{reinterpret_cast<const uint8_t*>(stored.data())};
            records->insert_or_assign(Serialized(DBKeys::TX, wtx.GetHash()), Bytes{bytes, bytes + stored.size()});
        }
        records->insert_or_assign(Serialized(DBKeys::ORDERPOSNEXT), Serialized(int64_t(payments.size())));
    }
    const Bytes plain_input{Migrated(fuzz::OldFileInput(old_wallet_file::Write(plain, small).bytes))};
    const Bytes encrypted_input{Migrated(fuzz::OldFileInput(old_wallet_file::Write(encrypted, small).bytes))};
    Save(directory, "wallet_file", "old_keys_migrated", plain_input);
    Save(directory, "wallet_file", "old_encrypted_migrated", fuzz::WithPassphrase(encrypted_input, PASSPHRASE));
    // Its key the seed of its chain, of which the migration makes the new wallet's descriptors.
    auto hd{plain};
    HDChain own_chain{chain};
    own_chain.seed_id = pubkey.GetID();
    hd.insert_or_assign(Serialized(DBKeys::HDCHAIN), Serialized(own_chain));
    Save(directory, "wallet_file", "old_hd_migrated",
         Migrated(fuzz::OldFileInput(old_wallet_file::Write(hd, small).bytes)));
    // Without its key the wallet has nothing to spend, and all of it goes to the watch-only and solvable wallets.
    auto watching{plain};
    for (const Bytes& key :
         {Serialized(DBKeys::KEY, pubkey), Serialized(DBKeys::KEYMETA, pubkey),
          Serialized(DBKeys::NAME, EncodeDestination(mine)), Serialized(DBKeys::PURPOSE, EncodeDestination(mine)),
          Serialized(DBKeys::TX, payments.front().GetHash())}) {
        Assert(watching.erase(key) == 1);
    }
    // The watched address's label moves, and that of an address paid copies over.
    const std::string paid{EncodeDestination(WitnessV0KeyHash{SmallKey(4).GetPubKey()})};
    for (const auto& [address, label, purpose] :
         {std::tuple{EncodeDestination(theirs), "watched", "receive"}, std::tuple{paid, "paid", "send"}}) {
        watching.emplace(Serialized(DBKeys::NAME, address), Serialized(std::string{label}));
        watching.emplace(Serialized(DBKeys::PURPOSE, address), Serialized(std::string{purpose}));
    }
    Save(directory, "wallet_file", "old_watch_only_migrated",
         Migrated(fuzz::OldFileInput(old_wallet_file::Write(watching, small).bytes)));
    for (const uint16_t fault : MIGRATION_FAULTS) {
        Save(directory, "wallet_file", strprintf("old_keys_migrated_fault_%u", fault),
             fuzz::WithFault(plain_input, fault));
    }
}

/// Transactions and a block as the fixtures make them, and the texts of the RPC server, the HTTP server and payment
/// links that the unit tests read.
void WriteChainSeeds(const fs::path& directory, const CBlock& block, const std::vector<CTransactionRef>& txs)
{
    for (size_t i{0}; i < txs.size(); ++i) {
        Save(directory, "transaction", strprintf("spend_%u", i), Serialized(WITH_WITNESS(*txs[i])));
    }
    Save(directory, "transaction", "coinbase", Serialized(WITH_WITNESS(*block.vtx.front())));
    // The block target takes its last byte for whether to mend the merkle root.
    Bytes mined{Serialized(WITH_WITNESS(block))};
    mined.push_back(0);
    Save(directory, "block", "mined", mined);

    const std::vector<std::pair<std::string, std::string>> texts{
        {"json", R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})"},
        {"json", R"([{"method":"getnewaddress","params":{"label":"a","address_type":"bech32"},"id":"x"},)"
                 R"({"method":"sendtoaddress","params":["qvrt1q",1.5e-3,"",""],"id":null}])"},
        {"json", R"({"a":[true,false,null,-0.0,12345678901234567890,"é
"],"b":{}})"},
        {"http", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic dXNlcjpwYXNzd29yZA==\r\n"
                 "Content-Length: 14\r\n\r\n{\"method\":\"x\"}GET /rest/chaininfo.json?count=5 HTTP/1.1\r\n\r\n"},
        {"http", "POST /wallet/w HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
        {"payment_uri", "quorvane:" + EncodeDestination(WitnessV0KeyHash{SmallKey(1).GetPubKey()}) +
                            "?amount=0.001&label=Shop%20one&message=order%2042"},
        {"payment_uri", "quorvane://" + EncodeDestination(PKHash{SmallKey(2).GetPubKey()}) + "?req-extra=1"},
    };
    for (size_t i{0}; i < texts.size(); ++i) {
        const auto& [target, text] = texts[i];
        Bytes bytes{text.begin(), text.end()};
        // The HTTP target takes its last byte for the size of the pieces that the request arrives in.
        if (target == "http") bytes.push_back(7);
        Save(directory, target, strprintf("text_%u", i), bytes);
    }
}

/// The dump target reads a text whose backslashes it takes as escapes up to a backslash and another character, then
/// one byte from the end to put the header before the text and one to put the checksum line after it.
void WriteDumpSeed(const fs::path& directory, const std::string& name, const Bytes& records_input)
{
    std::string text;
    for (const auto& [key, value] : fuzz::ReadRecords(std::span{records_input}.subspan(1))) {
        text += HexStr(key) + "," + HexStr(value) + "\n";
    }
    text += "\\x\x01\x01";
    Save(directory, "dump_file", name, Bytes{text.begin(), text.end()});
}

void WriteWalletSeeds(const fs::path& directory)
{
    // Few addresses ahead, so that the seeds stay small.
    gArgs.ForceSetArg("-keypool", "2");
    WalletFixture node;
    const TempDirectory files;
    DatabaseOptions options;
    options.use_unsafe_sync = true;
    DatabaseStatus status;
    bilingual_str error;
    auto [wallet, coin,
          value]{node.CreateFundedWallet(Assert(MakeSQLiteDatabase(files / "w", options, status, error)))};
    const CScript own{node.NewScript(*wallet)};
    const CTransactionRef spend{node.Spend(*wallet, {coin}, own, 10'000)};
    const BlockRef block{node.MineTo(node.NewScript(*wallet, OutputType::BECH32M), {spend})};
    const CTransactionRef unconfirmed{
        node.Spend(*wallet, {COutPoint{spend->GetHash(), 0}}, node.NewScript(*wallet, OutputType::LEGACY), 5'000)};
    node.Relay(unconfirmed);
    WriteChainSeeds(directory, *block, {spend, unconfirmed});
    std::vector<CWalletTx*> txs;
    {
        LOCK(wallet->cs_wallet);
        Assert(wallet->GetNewDestination(OutputType::P2SH_SEGWIT, "labelled"));
        Assert(wallet->LockCoin(COutPoint{spend->GetHash(), 0}, /*persist=*/true));
        for (auto& [txid, wtx] : wallet->mapWallet)
            txs.push_back(&wtx);
    }
    const auto save_wallet{[&](const std::string& name, const std::optional<std::string>& passphrase) {
        const Bytes records{fuzz::RecordsInput(*wallet->GetDatabase().MakeBatch())};
        Bytes file{fuzz::SQLITE_FILE};
        const fs::path copy{files / (name + ".dat")};
        Assert(wallet->GetDatabase().Backup(PathToUtf8String(copy)));
        const auto [read, contents]{ReadBinaryFileContents(copy)};
        Assert(read);
        file.insert(file.end(), contents.begin(), contents.end());
        Save(directory, "wallet_file", name, records);
        Save(directory, "wallet_file", name + "_file", file);
        if (passphrase) {
            Save(directory, "wallet_file", name + "_unlocked", fuzz::WithPassphrase(records, *passphrase));
            Save(directory, "wallet_file", name + "_file_unlocked", fuzz::WithPassphrase(file, *passphrase));
        }
        WriteDumpSeed(directory, name, records);
    }};
    save_wallet("descriptors", std::nullopt);
    WriteOldFileSeeds(directory, txs);

    const SecureString passphrase{PASSPHRASE.begin(), PASSPHRASE.end()};
    Assert(wallet->EncryptWallet(passphrase));
    // Its master key written again in few rounds. The key's lock comes after the wallet's and before none of the
    // database's, so the record is written once both are let go.
    Assert(wallet->Unlock(passphrase));
    std::optional<std::pair<unsigned int, CMasterKey>> rewritten;
    {
        LOCK(wallet->cs_wallet);
        Assert(wallet->WithEncryptionKey([&](const CKeyingMaterial& master) {
            AssertLockHeld(wallet->cs_wallet);
            auto& [id, master_key]{*wallet->m_master_keys.begin()};
            master_key = FewRounds(master);
            rewritten.emplace(id, master_key);
            return true;
        }));
    }
    Assert(RunWithinTxn(wallet->GetDatabase(), "seed master key",
                        [&](WalletBatch& batch) { return batch.WriteMasterKey(rewritten->first, rewritten->second); }));
    Assert(wallet->Lock());
    save_wallet("descriptors_encrypted", PASSPHRASE);

    // Descriptors of other shapes than the defaults, watched only: a multisig of extended keys and a script tree.
    auto watching{node.CreateWallet("watching", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS)};
    const std::string x{EncodeExtPubKey(MasterKey(1).Neuter())};
    const std::string y{EncodeExtPubKey(MasterKey(2).Neuter())};
    const std::string b{HexStr(SmallKey(2).GetPubKey()).substr(2)};
    const std::string c{HexStr(SmallKey(3).GetPubKey()).substr(2)};
    for (const std::string& text : {"wsh(sortedmulti(2," + x + "/0/*," + y + "/0/*))",
                                    "tr(" + x + "/1/*,{pk(" + b + "),and_v(v:pk(" + c + "),older(9))})"}) {
        FlatSigningProvider keys;
        std::string error;
        auto parsed{Parse(text, keys, error, /*require_checksum=*/false)};
        Assert(parsed.size() == 1);
        WalletDescriptor descriptor{std::move(parsed.front()), /*creation_time=*/1, /*range_start=*/0, /*range_end=*/2,
                                    /*next_index=*/0};
        LOCK(watching->cs_wallet);
        Assert(watching->AddWalletDescriptor(descriptor, keys, "watched", /*internal=*/false));
    }
    Save(directory, "wallet_file", "watch_only", fuzz::RecordsInput(*watching->GetDatabase().MakeBatch()));
}

/// Calls of commands, one a file, that give each kind of argument its common forms: transactions, records, hashes,
/// amounts and fee rates, confirmation targets, verbosities, signature hash types, public keys, descriptors with
/// ranges, option objects, wallet paths, and parameters by position, by name and both at once.
void WriteRpcParamsSeeds(const fs::path& directory)
{
    const ExpandedDescriptor multi{"sh(multi(2,$A,$B,$C))"};
    const PSBT unsigned_psbt{Spending(multi, 0, /*signed_once=*/false)};
    const PSBT signed_psbt{Spending(multi, 0, /*signed_once=*/true)};
    const std::string pubkeys{WithKeys("\"$A\",\"$B\",\"$C\"")};
    SelectParams(ChainType::REGTEST);
    const std::string psbt{'"' + EncodePsbtBase64(unsigned_psbt) + '"'};
    const std::string psbt_signed{'"' + EncodePsbtBase64(signed_psbt) + '"'};
    const CMutableTransaction tx{*unsigned_psbt.GetUnsignedTx()};
    const std::string raw{'"' + EncodeHexTx(CTransaction{tx}) + '"'};
    const std::string txid{'"' + tx.vin.at(0).prevout.hash.GetHex() + '"'};
    const std::string address{'"' + EncodeDestination(WitnessV0KeyHash{SmallKey(1).GetPubKey()}) + '"'};
    const std::string script{'"' + HexStr(multi.scripts.front()) + '"'};
    const std::string wif{'"' + EncodeSecret(SmallKey(2)) + '"'};
    const std::string xpub{EncodeExtPubKey(MasterKey(1).Neuter())};
    const std::string ranged{'"' + AddDescriptorChecksum("wpkh(" + xpub + "/0/*)") + '"'};
    const std::string block_hash{'"' + std::string(62, '0') + "0f\""};

    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> calls{
        {"createrawtransaction", "positional", "",
         "[[{\"txid\":" + txid + ",\"vout\":0,\"sequence\":4294967293}],[{" + address +
             ":0.5},{\"data\":\"00ff\"}],0,true]"},
        {"createrawtransaction", "named", "",
         "{\"inputs\":[{\"txid\":" + txid + ",\"vout\":1}],\"outputs\":{" + address +
             ":\"0.1\"},\"locktime\":500000,\"replaceable\":false}"},
        {"createpsbt", "positional", "", "[[{\"txid\":" + txid + ",\"vout\":1}],[{" + address + ":1}],0,true]"},
        {"converttopsbt", "positional", "", "[" + raw + ",false,true]"},
        {"decodepsbt", "positional", "", "[" + psbt + "]"},
        {"combinepsbt", "positional", "", "[[" + psbt + "," + psbt_signed + "]]"},
        {"finalizepsbt", "named", "", "{\"psbt\":" + psbt_signed + ",\"extract\":false}"},
        {"joinpsbts", "positional", "", "[[" + psbt + "," + psbt + "]]"},
        {"analyzepsbt", "positional", "", "[" + psbt_signed + "]"},
        {"utxoupdatepsbt", "positional", "",
         "[" + psbt + ",[" + ranged + ",{\"desc\":" + ranged + ",\"range\":[0,10]}]]"},
        {"decoderawtransaction", "positional", "", "[" + raw + ",true]"},
        {"decodescript", "positional", "", "[" + script + "]"},
        {"createmultisig", "positional", "", "[2,[" + pubkeys + "],\"bech32\"]"},
        {"deriveaddresses", "positional", "", "[" + ranged + ",[0,2]]"},
        {"getdescriptorinfo", "positional", "", "[" + ranged + "]"},
        {"signrawtransactionwithkey", "positional", "",
         "[" + raw + ",[" + wif + "],[{\"txid\":" + txid + ",\"vout\":0,\"scriptPubKey\":" + script +
             ",\"redeemScript\":" + script + ",\"amount\":1}],\"ALL|ANYONECANPAY\"]"},
        {"estimatesmartfee", "positional", "", "[6,\"conservative\"]"},
        {"estimaterawfee", "named", "", "{\"conf_target\":6,\"threshold\":0.95}"},
        {"getblock", "positional", "", "[" + block_hash + ",2]"},
        {"getblockheader", "named", "", "{\"blockhash\":" + block_hash + ",\"verbose\":false}"},
        {"getblockstats", "positional", "", "[100,[\"avgfee\",\"maxfee\"]]"},
        {"sendrawtransaction", "positional", "", "[" + raw + ",\"0.10\"]"},
        {"testmempoolaccept", "positional", "", "[[" + raw + "],0.1]"},
        {"prioritisetransaction", "positional", "", "[" + txid + ",0,10000]"},
        {"setban", "positional", "", "[\"192.0.2.0/24\",\"add\",86400,false]"},
        {"verifymessage", "positional", "", "[" + address + ",\"c2lnbmF0dXJl\",\"message\"]"},
        {"scantxoutset", "positional", "",
         "[\"start\",[\"addr(" + address.substr(1, address.size() - 2) + ")\",{\"desc\":" + ranged +
             ",\"range\":1000}]]"},
        {"getnetworkhashps", "positional", "", "[120,-1]"},
        {"getblocktemplate", "positional", "", "[{\"rules\":[\"segwit\"],\"mode\":\"template\"}]"},
        {"generateblock", "positional", "", "[\"raw(51)\",[" + raw + "]]"},
        {"submitpackage", "positional", "", "[[" + raw + "," + raw + "],0.1,0]"},
        {"walletcreatefundedpsbt", "named", "/wallet/w",
         "{\"outputs\":[{" + address +
             ":1}],\"options\":{\"fee_rate\":\"2.5\",\"change_type\":\"bech32\",\"replaceable\":true},"
             "\"zqp32derivs\":true}"},
        {"send", "positional", "/wallet/w", "[{" + address + ":0.1},6,\"economical\",null,{\"add_inputs\":true}]"},
        {"sendtoaddress", "mixed", "/wallet/w", "{\"args\":[" + address + ",0.1],\"comment\":\"rent\",\"fee_rate\":1}"},
        {"sendmany", "positional", "/wallet/w",
         "[\"\",{" + address + ":0.1},1,\"\",[" + address + "],true,6,\"unset\",2]"},
        {"unloadwallet", "named", "/wallet/w1", "{\"wallet_name\":\"w1\"}"},
        {"listunspent", "positional", "/wallet/w",
         "[1,9999999,[" + address + "],true,{\"minimumAmount\":0.01,\"maximumCount\":5}]"},
        {"bumpfee", "positional", "/wallet/w", "[" + txid + ",{\"fee_rate\":10,\"outputs\":[{" + address + ":0.1}]}]"},
        {"fundrawtransaction", "positional", "/wallet/w",
         "[" + raw + ",{\"input_weights\":[{\"txid\":" + txid +
             ",\"vout\":0,\"weight\":272}],\"solving_data\":"
             "{\"pubkeys\":[" +
             pubkeys + "]}}]"},
        {"walletprocesspsbt", "positional", "/wallet/w", "[" + psbt + ",true,\"ALL\",true,false]"},
        {"importdescriptors", "positional", "/wallet/w",
         "[[{\"desc\":" + ranged + ",\"timestamp\":\"now\",\"range\":[0,100],\"active\":true,\"internal\":false}]]"},
        {"rescanblockchain", "positional", "/wallet/w", "[0,10]"},
        {"lockunspent", "positional", "/wallet/w", "[false,[{\"txid\":" + txid + ",\"vout\":0}],true]"},
        {"derivehdkey", "named", "/wallet/w", "{\"path\":\"m/87h/0h/0h/1\",\"private\":true}"},
        {"loadwallet", "positional", "", "[\"w/\",true]"},
        {"restorewallet", "named", "", "{\"wallet_name\":\"r\",\"backup_file\":\"backups/w.dat\"}"},
        {"backupwallet", "positional", "/wallet/w", "[\"backups/\"]"},
    };
    for (const auto& [method, form, path, params] : calls) {
        const std::string text{method + '\n' + path + '\n' + params};
        Save(directory, "rpc_params", method + '_' + form, Bytes{text.begin(), text.end()});
    }
}

/// The chain that the peer target builds, built the same way, so that its block extends that chain's tip and its
/// transaction spends one of that chain's coins.
void WriteNetworkSeeds(const fs::path& directory)
{
    NodeFixture node;
    const CTransactionRef tx{SpendAnyone(node.MatureCoinbases(10).back(), 1'000)};
    const CBlock block{node.BuildBlock(node.Tip(), {tx})};
    const auto messages{NetworkMessages(block, tx)};
    WritePeerSeeds(directory, messages);
    WriteTransportSeeds(directory, messages);
}

} // namespace

int main(int argc, char** argv)
{
    platform::SetUpProcess();
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <directory>\n", argv[0]);
        return 2;
    }
    SHA256AutoDetect();
    g_signing_context.emplace();
    try {
        const fs::path directory{PathFromUtf8(argv[1])};
        // Seeds that the fixtures no longer make go too.
        for (const char* target :
             {"block", "console_line", "descriptor", "dump_file", "http", "json", "payment_uri", "peer", "psbt",
              "rpc_params", "script", "transaction", "transport", "wallet_file", "wallet_psbt"})
            fs::remove_all(directory / target);
        WritePsbtSeeds(directory);
        WriteDescriptorSeeds(directory);
        WriteConsoleLineSeeds(directory);
        WriteScriptSeeds(directory);
        SelectParams(ChainType::REGTEST);
        WriteWalletSeeds(directory);
        WriteRpcParamsSeeds(directory);
        WriteNetworkSeeds(directory);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
