#pragma once

// The dump file: every record of a wallet database as a line of text, "<key hex>,<value hex>", after an identifier
// line and a format line and before a checksum line, the double SHA-256 of all the lines above it. The records are
// copied byte for byte, so the file holds the wallet's private keys whenever the wallet does.

#include "crypto/hash_writer.h"
#include "util/fs.h"
#include "util/translation.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

class ArgsManager;

namespace wallet {

class CWallet;
class WalletDatabase;
struct DatabaseOptions;

/// The key of the first line; its value is the version.
inline constexpr std::string_view WALLET_DUMP_MAGIC{"QUORVANE_CORE_WALLET_DUMP"};
inline constexpr uint32_t WALLET_DUMP_VERSION{1};

/// Writes every record of `database` to a new file named by -dumpfile, which must not exist yet and is made readable
/// by its owner alone. Either the whole file, checksum line included, is on the disk when this returns true, or there
/// is no file and `error` says why.
[[nodiscard]] bool DumpWallet(const ArgsManager& args, WalletDatabase& database, bilingual_str& error);

/// Makes the new SQLite wallet `name` at `wallet_path` from the dump file named by -dumpfile. The records are stored
/// in one transaction, committed only once the checksum has matched; on any failure what the creation made is removed
/// again as `AbandonCreation` removes it, and `error` says why, and what stays, if anything. What a creation of
/// `name` that did not finish left is removed first; a dump whose records are such a leftover is refused.
[[nodiscard]] bool CreateFromDump(const ArgsManager& args, const std::string& name, const fs::path& wallet_path,
                                  bilingual_str& error);

/// The deleter of the shared pointer of a wallet that is opened without a node: closes its database and frees it.
void ReleaseToolWallet(CWallet* wallet);

/// Reads and checks a dump file from a stream, without a database. A line ends with a line feed, or with a carriage
/// return and a line feed, which counts as a line feed towards the checksum. A key runs up to the next comma, across
/// line ends, so a key cannot hold a comma but a value can.
class DumpFileReader
{
public:
    /// Takes the record, already decoded; false when it cannot be stored.
    using RecordSink = std::function<bool(std::span<const std::byte> key, std::span<const std::byte> value)>;

    /// `in` must outlive the reader. A stream that failed to open reads as empty.
    explicit DumpFileReader(std::istream& in) : m_in{in} {}

    /// Reads the identifier and format lines; false, with `error` set, unless they are those of a version 1 dump of
    /// an SQLite database.
    [[nodiscard]] bool ReadHeader(bilingual_str& error);

    /// Reads the data lines up to the checksum line, hands each record to `sink`, and checks the checksum. Stops at
    /// the first fault, with `error` set. A record can only be whole or refused: a line with an empty key or value, a
    /// key given twice, and anything but white space after the checksum line are faults, even under a matching
    /// checksum.
    [[nodiscard]] bool ReadRecords(const RecordSink& sink, bilingual_str& error);

private:
    std::string ReadKey();
    std::string ReadValue();
    void Hash(std::string_view key, std::string_view value);
    /// Reads the rest of the file; true when it holds nothing but white space.
    bool OnlyBlankLinesFollow();

    std::istream& m_in;
    HashWriter m_hasher;
};

} // namespace wallet
