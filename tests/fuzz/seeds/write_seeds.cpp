// Writes the seed inputs of the fuzz targets, made with the unit tests' own fixtures, so that fuzzing begins from
// inputs that pass the first checks of each format: partially signed transactions with inputs and outputs in both
// versions, alone, in pairs and as a wallet's command gets them; descriptors of every kind; old wallet files from the
// test page writer, to be read and migrated; and descriptor wallets that hold keys, transactions and labels, as
// records, as whole files and as dumps, encrypted ones with the pass phrase that unlocks them.
//
// Usage: fuzz_seeds <directory>    Writes <directory>/<target>/<name> for each seed, replacing what is there.

#include "crypto/hash.h"
#include "crypto/sha256.h"
#include "fuzz/wallet_file_input.h"
#include "keys/key_io.h"
#include "platform/process.h"
#include "psbt/psbt.h"
#include "script/solver.h"
#include "unit/support/descriptors.h"
#include "unit/support/old_wallet_file.h"
#include "unit/support/psbt_spending.h"
#include "unit/support/signing_context.h"
#include "unit/support/temp_directory.h"
#include "unit/support/wallet_fixture.h"
#include "util/fs_helpers.h"
#include "wallet/db/records.h"
#include "wallet/db/sqlite.h"
#include "wallet/keys/crypter.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/transaction.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <ranges>
#include <string>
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
}

const std::string PASSPHRASE{"seed"};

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
    const CScript watched{GetScriptForDestination(WitnessV0KeyHash{SmallKey(2).GetPubKey()})};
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
    CMasterKey master_key;
    master_key.vchSalt = Bytes(WALLET_CRYPTO_SALT_SIZE, 7);
    WalletCrypter crypter;
    Assert(crypter.SetKeyFromPassphrase(SecureString{PASSPHRASE.begin(), PASSPHRASE.end()}, master_key.vchSalt,
                                        master_key.nDeriveIterations, master_key.nDerivationMethod));
    Assert(crypter.Encrypt(master, master_key.vchEncryptedKey));
    std::vector<unsigned char> crypted_secret;
    Assert(EncryptSecret(master, CKeyingMaterial{key.begin(), key.end()}, KeyIVSource(pubkey), crypted_secret));
    encrypted.emplace(Serialized(DBKeys::MASTER_KEY, uint32_t{1}), Serialized(master_key));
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
    // seed key of which the file has nothing, and the transactions of the other wallet.
    const Bytes tx_type{Serialized(DBKeys::TX)};
    for (auto* records : {&plain, &encrypted}) {
        records->erase(Serialized(DBKeys::HDCHAIN));
        records->insert_or_assign(Serialized(DBKeys::KEYMETA, pubkey), Serialized(KeyMetadata{1}));
        std::erase_if(*records, [&](const auto& record) {
            return std::ranges::equal(record.first | std::views::take(tx_type.size()), tx_type);
        });
    }
    Save(directory, "wallet_file", "old_keys_migrated",
         Migrated(fuzz::OldFileInput(old_wallet_file::Write(plain, small).bytes)));
    Save(
        directory, "wallet_file", "old_encrypted_migrated",
        fuzz::WithPassphrase(Migrated(fuzz::OldFileInput(old_wallet_file::Write(encrypted, small).bytes)), PASSPHRASE));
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

    Assert(wallet->EncryptWallet(SecureString{PASSPHRASE.begin(), PASSPHRASE.end()}));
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
        for (const char* target : {"block", "descriptor", "dump_file", "http", "json", "payment_uri", "psbt",
                                   "transaction", "wallet_file", "wallet_psbt"})
            fs::remove_all(directory / target);
        WritePsbtSeeds(directory);
        WriteDescriptorSeeds(directory);
        SelectParams(ChainType::REGTEST);
        WriteWalletSeeds(directory);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
