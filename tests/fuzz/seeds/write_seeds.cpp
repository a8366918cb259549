// Writes the seed inputs of the fuzz targets, made with the unit tests' own fixtures, so that fuzzing begins from
// inputs that pass the first checks of each format: partially signed transactions with inputs and outputs in both
// versions, old wallet files from the test page writer, and the records of descriptor wallets that hold keys,
// transactions and labels.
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
#include "unit/support/wallet_fixture.h"
#include "util/fs_helpers.h"
#include "wallet/db/records.h"
#include "wallet/keys/crypter.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/transaction.h"

#include <cstdio>
#include <exception>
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
            for (const bool signed_once : {false, true}) {
                Bytes bytes{Serialized(Spending(descriptor, version, signed_once))};
                bytes.erase(bytes.begin(), bytes.begin() + 5);
                Save(directory, "psbt", strprintf("v%u_%s%s", version, name, signed_once ? "_signed" : ""), bytes);
            }
        }
    }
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
    auto encrypted{common};
    CMasterKey master_key;
    master_key.vchSalt = Bytes(WALLET_CRYPTO_SALT_SIZE, 7);
    master_key.vchEncryptedKey = Bytes(48, 9);
    encrypted.emplace(Serialized(DBKeys::MASTER_KEY, uint32_t{1}), Serialized(master_key));
    encrypted.emplace(Serialized(DBKeys::CRYPTED_KEY, pubkey), Serialized(Bytes(48, 5)));

    const old_wallet_file::Options small{.page_size = 1024, .pairs_per_leaf = 6, .inline_limit = 60};
    for (const bool big_endian : {false, true}) {
        auto options{small};
        options.big_endian = big_endian;
        const std::string order{big_endian ? "_big_endian" : ""};
        Save(directory, "wallet_file", "old_keys" + order,
             fuzz::OldFileInput(old_wallet_file::Write(plain, options).bytes));
        Save(directory, "wallet_file", "old_encrypted" + order,
             fuzz::OldFileInput(old_wallet_file::Write(encrypted, options).bytes));
    }
}

void WriteWalletSeeds(const fs::path& directory)
{
    // Few addresses ahead, so that the seeds stay small.
    gArgs.ForceSetArg("-keypool", "2");
    WalletFixture node;
    auto [wallet, coin, value]{node.CreateFundedWallet()};
    const CScript own{node.NewScript(*wallet)};
    const CTransactionRef spend{node.Spend(*wallet, {coin}, own, 10'000)};
    node.MineTo(node.NewScript(*wallet, OutputType::BECH32M), {spend});
    node.Relay(
        node.Spend(*wallet, {COutPoint{spend->GetHash(), 0}}, node.NewScript(*wallet, OutputType::LEGACY), 5'000));
    std::vector<CWalletTx*> txs;
    {
        LOCK(wallet->cs_wallet);
        Assert(wallet->GetNewDestination(OutputType::P2SH_SEGWIT, "labelled"));
        Assert(wallet->LockCoin(COutPoint{spend->GetHash(), 0}, /*persist=*/true));
        for (auto& [txid, wtx] : wallet->mapWallet)
            txs.push_back(&wtx);
    }
    Save(directory, "wallet_file", "descriptors", fuzz::RecordsInput(*wallet->GetDatabase().MakeBatch()));
    WriteOldFileSeeds(directory, txs);

    Assert(wallet->EncryptWallet("seed"));
    Save(directory, "wallet_file", "descriptors_encrypted", fuzz::RecordsInput(*wallet->GetDatabase().MakeBatch()));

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
        for (const char* target : {"psbt", "wallet_file"})
            fs::remove_all(directory / target);
        WritePsbtSeeds(directory);
        SelectParams(ChainType::REGTEST);
        WriteWalletSeeds(directory);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
