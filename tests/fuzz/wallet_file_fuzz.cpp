#include "fuzz/fuzz.h"
#include "unit/support/temp_directory.h"
#include "util/check.h"
#include "util/fs_helpers.h"
#include "wallet/db/berkeley_ro.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/wallet.h"

#include <array>
#include <stdexcept>
#include <string>

namespace {

using namespace wallet;

const std::array<const std::string*, 32> RECORD_TYPES{
    &DBKeys::ACENTRY,
    &DBKeys::ACTIVEEXTERNALSPK,
    &DBKeys::ACTIVEINTERNALSPK,
    &DBKeys::BESTBLOCK,
    &DBKeys::BESTBLOCK_NOMERKLE,
    &DBKeys::CRYPTED_KEY,
    &DBKeys::CSCRIPT,
    &DBKeys::DEFAULTKEY,
    &DBKeys::DESTDATA,
    &DBKeys::FLAGS,
    &DBKeys::HDCHAIN,
    &DBKeys::KEY,
    &DBKeys::KEYMETA,
    &DBKeys::LOCKED_UTXO,
    &DBKeys::MINVERSION,
    &DBKeys::MASTER_KEY,
    &DBKeys::NAME,
    &DBKeys::ORDERPOSNEXT,
    &DBKeys::POOL,
    &DBKeys::PURPOSE,
    &DBKeys::SETTINGS,
    &DBKeys::TX,
    &DBKeys::VERSION,
    &DBKeys::WALLETDESCRIPTOR,
    &DBKeys::WALLETDESCRIPTORCACHE,
    &DBKeys::WALLETDESCRIPTORLHCACHE,
    &DBKeys::WALLETDESCRIPTORCKEY,
    &DBKeys::WALLETDESCRIPTORKEY,
    &DBKeys::WATCHMETA,
    &DBKeys::WATCHS,
    &DBKeys::WKEY,
    &DBKeys::WTXVARIANT,
};

DataStream Stream(const std::vector<uint8_t>& bytes)
{
    return DataStream{bytes};
}

/// An old wallet file either fails to open with an error, or serves each of its records under its own key.
void ReadOldFile(FuzzedDataProvider& input)
{
    static const TempDirectory directory;
    const fs::path file{directory / "wallet.dat"};
    const std::string bytes{input.ConsumeRemainingBytesAsString()};
    Assert(WriteBinaryFileContents(file, bytes));

    BerkeleyRODatabase database{file};
    try {
        database.Open();
    } catch (const std::runtime_error&) {
        return;
    }
    const auto batch{database.MakeBatch()};
    for (const auto& [key, value] : database.Records()) {
        DataStream found;
        Assert(batch->ReadKey(DataStream{key}, found));
        Assert(std::ranges::equal(std::span{found.data(), found.size()}, value));
        const auto cursor{batch->GetNewPrefixCursor(key)};
        DataStream first_key;
        DataStream first_value;
        Assert(cursor->Next(first_key, first_value) == DatabaseCursor::Status::MORE);
        Assert(std::ranges::equal(std::span{first_key.data(), first_key.size()}, key));
    }
}

/// A descriptor wallet whose records hold whatever the input says loads to some outcome, and never stops the
/// program.
void LoadRecordValues(FuzzedDataProvider& input)
{
    auto database{MakeInMemoryDatabase()};
    {
        const auto batch{database->MakeBatch()};
        Assert(batch->Write(DBKeys::FLAGS,
                            input.ConsumeBool() ? WALLET_FLAG_DESCRIPTORS : input.ConsumeIntegral<uint64_t>()));
        while (input.remaining_bytes() > 0) {
            DataStream key;
            key << *RECORD_TYPES.at(input.ConsumeIntegralInRange<size_t>(0, RECORD_TYPES.size() - 1));
            const std::vector<uint8_t> key_fields{ConsumeByteString(input, 200)};
            key.write(std::as_bytes(std::span{key_fields}));
            batch->WriteKey(std::move(key), Stream(ConsumeByteString(input, 2000)));
        }
    }
    CWallet wallet{nullptr, "fuzz", std::move(database)};
    wallet.m_keypool_size = 1;
    std::ignore = WalletBatch{wallet.GetDatabase()}.LoadWallet(&wallet);
}

} // namespace

void FuzzOne(FuzzedDataProvider& input)
{
    if (input.ConsumeBool()) {
        ReadOldFile(input);
    } else {
        LoadRecordValues(input);
    }
}
