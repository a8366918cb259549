// A dump file of any bytes either fails to read with a message, or yields records that, dumped again on their own,
// read back the same. A wallet made from the file exists exactly when the file reads, and then holds those records.

#include "common/args.h"
#include "crypto/hash_writer.h"
#include "fuzz/fuzz.h"
#include "serialize/streams.h"
#include "unit/support/temp_directory.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "wallet/db/database.h"
#include "wallet/db/records.h"
#include "wallet/db/sqlite.h"
#include "wallet/dump.h"
#include "wallet/keys/flags.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Record = std::pair<std::vector<std::byte>, std::vector<std::byte>>;

std::optional<std::vector<Record>> Read(const std::string& text, bilingual_str& error)
{
    std::istringstream in{text};
    wallet::DumpFileReader reader{in};
    std::vector<Record> records;
    const auto keep{[&](std::span<const std::byte> key, std::span<const std::byte> value) {
        Assert(!key.empty() && !value.empty());
        records.emplace_back(std::vector(key.begin(), key.end()), std::vector(value.begin(), value.end()));
        return true;
    }};
    if (!reader.ReadHeader(error) || !reader.ReadRecords(keep, error)) return std::nullopt;
    return records;
}

/// The checksum line of `lines`, whose line ends may be CRLF.
std::string ChecksumLine(std::string lines)
{
    for (size_t at{lines.find("\r\n")}; at != std::string::npos; at = lines.find("\r\n", at)) {
        lines.erase(at, 1);
    }
    HashWriter hasher;
    hasher.write(std::as_bytes(std::span{lines}));
    return strprintf("checksum,%s\n", HexStr(hasher.GetHash()));
}

const std::string HEADER{strprintf("%s,%u\nformat,sqlite\n", wallet::WALLET_DUMP_MAGIC, wallet::WALLET_DUMP_VERSION)};

/// The dump of `records`, each on a line of its own.
std::string Dump(const std::vector<Record>& records)
{
    std::string lines{HEADER};
    for (const auto& [key, value] : records) {
        lines += strprintf("%s,%s\n", HexStr(key), HexStr(value));
    }
    return lines + ChecksumLine(lines);
}

/// The records of the wallet database at `path`.
std::vector<Record> RecordsAt(const fs::path& path)
{
    wallet::DatabaseOptions options;
    options.require_existing = true;
    options.use_unsafe_sync = true;
    wallet::DatabaseStatus status;
    bilingual_str error;
    const auto database{wallet::MakeSQLiteDatabase(path, options, status, error)};
    Assert(database);
    const auto batch{database->MakeBatch()};
    const auto cursor{batch->GetNewCursor()};
    std::vector<Record> records;
    DataStream key;
    DataStream value;
    while (cursor->Next(key, value) == wallet::DatabaseCursor::Status::MORE) {
        records.emplace_back(std::vector(key.begin(), key.end()), std::vector(value.begin(), value.end()));
        key.clear();
        value.clear();
    }
    return records;
}

/// The type name that begins `key`, read by hand: a one-byte length and that many bytes. None when the key begins
/// otherwise, which no short name does.
std::optional<std::string> TypeOf(const std::vector<std::byte>& key)
{
    if (key.empty() || std::to_integer<size_t>(key[0]) >= 253 || key.size() < 1 + std::to_integer<size_t>(key[0])) {
        return std::nullopt;
    }
    std::string type;
    for (size_t i{1}; i <= std::to_integer<size_t>(key[0]); ++i)
        type.push_back(std::to_integer<char>(key[i]));
    return type;
}

/// Whether `records` are what a creation that did not finish leaves: none at all, the mark of a creation under way, or
/// nothing but the flags and version, with flags that ask the wallet to make its own keys.
bool AreOfUnfinishedCreation(const std::vector<Record>& records)
{
    DataStream mark;
    mark << wallet::DBKeys::CREATING;
    if (std::ranges::any_of(records, [&](const Record& record) { return std::ranges::equal(record.first, mark); })) {
        return true;
    }
    for (const Record& record : records) {
        const std::optional<std::string> type{TypeOf(record.first)};
        if (type != "flags" && type != "version" && type != "minversion") return false;
    }
    // A later record of one key replaces the earlier, and flags are eight bytes, least significant first.
    DataStream flags_key;
    flags_key << wallet::DBKeys::FLAGS;
    const Record* flags_record{nullptr};
    for (const Record& record : records) {
        if (std::ranges::equal(record.first, flags_key)) flags_record = &record;
    }
    uint64_t flags{0};
    if (flags_record) {
        if (flags_record->second.size() < 8) return false;
        for (int i{7}; i >= 0; --i)
            flags = (flags << 8) | std::to_integer<uint64_t>(flags_record->second[i]);
    }
    return (flags & (wallet::WALLET_FLAG_BLANK | wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS)) == 0;
}

/// Makes a wallet from `text` as createfromdump does, and checks that it is there, with `records`, exactly when the
/// text reads and its records make a wallet that loads.
void Restore(const std::string& text, const std::optional<std::vector<Record>>& records)
{
    static const TempDirectory directory;
    const fs::path dump{directory / "dump"};
    Assert(WriteBinaryFileContents(dump, text));
    const fs::path wallet_path{directory / "restored"};
    ArgsManager args;
    args.ForceSetArg("-dumpfile", PathToUtf8String(dump));
    args.ForceSetArg("-unsafesqlitesync", "1");
    bilingual_str error;
    const bool made{wallet::CreateFromDump(args, "restored", wallet_path, error)};
    Assert(made == (records && !AreOfUnfinishedCreation(*records)) && made == error.empty());
    if (!made) {
        Assert(!fs::exists(wallet_path));
        return;
    }
    std::vector<Record> sorted{*records};
    std::ranges::sort(sorted);
    std::vector<Record> stored{RecordsAt(wallet_path)};
    std::ranges::sort(stored);
    Assert(stored == sorted);
    fs::remove_all(wallet_path);
}

} // namespace

void FuzzOne(FuzzedDataProvider& input)
{
    // Most inputs get the right header and checksum line, so that the records themselves are read.
    std::string text{input.ConsumeBool() ? HEADER : ""};
    text += input.ConsumeRandomLengthString();
    text += input.ConsumeBool() ? ChecksumLine(text) : input.ConsumeRemainingBytesAsString();

    bilingual_str error;
    const std::optional<std::vector<Record>> records{Read(text, error)};
    Assert(records.has_value() == error.empty());
    Restore(text, records);
    if (!records) return;
    bilingual_str again;
    Assert(Read(Dump(*records), again) == records);
}
