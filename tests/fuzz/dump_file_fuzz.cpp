// A dump file of any bytes either fails to read with a message, or yields records that, dumped again on their own,
// read back the same.

#include "crypto/hash_writer.h"
#include "fuzz/fuzz.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"
#include "wallet/dump.h"

#include <optional>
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
    if (!records) return;
    bilingual_str again;
    Assert(Read(Dump(*records), again) == records);
}
