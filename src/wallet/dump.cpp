#include "wallet/dump.h"

#include "common/args.h"
#include "platform/file.h"
#include "serialize/streams.h"
#include "util/encodings.h"
#include "util/error_text.h"
#include "util/parse.h"
#include "util/text.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/walletdb.h"
#include "wallet/lifecycle.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <istream>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

namespace wallet {
namespace {

/// The -dumpfile name made absolute against the working directory; empty when none was given.
fs::path DumpFilePath(const ArgsManager& args)
{
    const std::string name{args.GetArg("-dumpfile", "")};
    return name.empty() ? fs::path{} : fs::absolute(PathFromUtf8(name));
}

/// A new dump file, readable by its owner alone. It is removed again unless `Finish` put the checksum line on the
/// disk.
class DumpFileWriter
{
public:
    explicit DumpFileWriter(fs::path path) : m_path{std::move(path)} {}
    DumpFileWriter(const DumpFileWriter&) = delete;
    DumpFileWriter& operator=(const DumpFileWriter&) = delete;
    ~DumpFileWriter()
    {
        if (!m_made || m_done) return;
        if (m_file != nullptr) std::fclose(m_file);
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }

    /// Creates the file; fails if anything is there already.
    bool Open()
    {
        m_file = platform::CreatePrivateStream(m_path.c_str());
        m_made = m_file != nullptr;
        return Check(m_made);
    }

    /// Writes one line and hashes it.
    bool Line(std::string_view key, std::string_view value)
    {
        const std::string line{strprintf("%s,%s\n", key, value)};
        m_hasher.write(std::as_bytes(std::span{line}));
        return Write(line);
    }

    /// Writes the checksum line, waits until the file is on the disk, and closes it.
    bool Finish()
    {
        if (!Write(strprintf("checksum,%s\n", HexStr(m_hasher.GetHash())))) return false;
        if (!Check(std::fflush(m_file) == 0) || !Check(platform::SyncFile(m_file))) return false;
        if (!Check(std::fclose(std::exchange(m_file, nullptr)) == 0)) return false;
        platform::SyncDirectory(m_path.parent_path().c_str());
        m_done = true;
        return true;
    }

    /// The system's reason for the last failure.
    std::string Failure() const { return SystemErrorString(m_failure); }
    /// Whether the last failure was for lack of room on the disk.
    bool OutOfRoom() const { return IsLackOfRoom(m_failure); }

private:
    bool Write(std::string_view text) { return Check(std::fwrite(text.data(), 1, text.size(), m_file) == text.size()); }

    bool Check(bool success)
    {
        if (!success) m_failure = errno;
        return success;
    }

    const fs::path m_path;
    FILE* m_file{nullptr};
    HashWriter m_hasher;
    int m_failure{0};
    bool m_made{false};
    bool m_done{false};
};

std::string Hex(const DataStream& stream)
{
    return HexStr(std::span{stream.data(), stream.size()});
}

/// The most bytes of a text from the file that a message quotes: a file that is no dump may hold a single line of any
/// length, and a dump's records are long.
constexpr size_t QUOTED_BYTES{40};

/// The most digits of a record's key that a message quotes: room for the keys of the records that a wallet writes,
/// which tell the reader which record it is, while a long line of digits that is no record is cut.
constexpr size_t QUOTED_KEY_DIGITS{256};

/// The start of `text`, cut after `limit` bytes with "..." and with every byte that a terminal would act on written
/// as `\xNN`, to be quoted in a message.
std::string Quoted(std::string_view text, size_t limit = QUOTED_BYTES)
{
    std::string quoted;
    for (const char character : text.substr(0, limit)) {
        const auto byte{static_cast<unsigned char>(character)};
        if (byte < 0x20 || byte >= 0x7f) {
            quoted += strprintf("\\x%02x", unsigned{byte});
        } else {
            quoted += character;
        }
    }
    if (text.size() > limit) quoted += "...";
    return quoted;
}

} // namespace

bool DumpWallet(const ArgsManager& args, WalletDatabase& database, bilingual_str& error)
{
    const fs::path path{DumpFilePath(args)};
    if (path.empty()) {
        error = Translate("No dump file provided. To use dump, -dumpfile=<filename> must be provided.");
        return false;
    }
    const std::string shown{PathToUtf8String(path)};
    // A path that cannot be examined is left to the exclusive create below, which refuses anything that is there.
    std::error_code unexamined;
    const fs::file_type type{fs::symlink_status(path, unexamined).type()};
    if (type != fs::file_type::not_found && type != fs::file_type::none) {
        error = strprintf(Translate("File %s already exists. If you are sure this is what you want, move it out of the "
                                    "way first."),
                          shown);
        return false;
    }

    DumpFileWriter file{path};
    if (!file.Open()) {
        error = strprintf(Translate("Unable to open %s for writing"), shown);
        return false;
    }
    const auto write_failed{[&] {
        // The file is removed when `file` goes, so nothing of the dump is left.
        error = WithFullDiskCause(
            file.OutOfRoom(),
            strprintf(Translate("Error: Unable to write the dump file %s: %s"), shown, file.Failure()),
            Untranslated("no dump file was left."));
        return false;
    }};

    std::string format{database.Format()};
    if (format == "bdb_ro") format = "bdb";
    if (!file.Line(WALLET_DUMP_MAGIC, strprintf("%u", WALLET_DUMP_VERSION)) || !file.Line("format", format)) {
        return write_failed();
    }

    {
        const std::unique_ptr<DatabaseBatch> batch{database.MakeBatch()};
        const std::unique_ptr<DatabaseCursor> cursor{batch->GetNewCursor()};
        if (!cursor) {
            error = Translate("Error: Couldn't create cursor into database");
            return false;
        }
        while (true) {
            DataStream key;
            DataStream value;
            const DatabaseCursor::Status status{cursor->Next(key, value)};
            if (status == DatabaseCursor::Status::DONE) break;
            if (status == DatabaseCursor::Status::FAIL) {
                error = Translate("Error reading next record from wallet database");
                return false;
            }
            if (!file.Line(Hex(key), Hex(value))) return write_failed();
        }
    }
    if (!file.Finish()) return write_failed();
    return true;
}

std::string DumpFileReader::ReadKey()
{
    std::string key;
    std::getline(m_in, key, ',');
    return key;
}

std::string DumpFileReader::ReadValue()
{
    std::string value;
    std::getline(m_in, value, '\n');
    if (value.ends_with('\r')) value.pop_back();
    return value;
}

bool DumpFileReader::OnlyBlankLinesFollow()
{
    for (char character; m_in.get(character);) {
        if (!IsSpace(character)) return false;
    }
    return true;
}

void DumpFileReader::Hash(std::string_view key, std::string_view value)
{
    const std::string line{strprintf("%s,%s\n", key, value)};
    m_hasher.write(std::as_bytes(std::span{line}));
}

bool DumpFileReader::ReadHeader(bilingual_str& error)
{
    const std::string magic{ReadKey()};
    const std::string version{ReadValue()};
    if (magic != WALLET_DUMP_MAGIC) {
        error = strprintf(Translate("Error: Dumpfile identifier record is incorrect. Got \"%s\", expected \"%s\"."),
                          Quoted(magic), WALLET_DUMP_MAGIC);
        return false;
    }
    const std::optional<uint32_t> number{ToIntegral<uint32_t>(version)};
    if (!number) {
        error = strprintf(Translate("Error: Unable to parse version %u as a uint32_t"), Quoted(version));
        return false;
    }
    if (*number != WALLET_DUMP_VERSION) {
        error = strprintf(Translate("Error: Dumpfile version is not supported. This version of quorvane-wallet only "
                                    "supports version 1 dumpfiles. Got dumpfile with version %s"),
                          Quoted(version));
        return false;
    }
    Hash(magic, version);

    const std::string format_key{ReadKey()};
    const std::string format{ReadValue()};
    if (format_key != "format") {
        error = strprintf(Translate("Error: Dumpfile format record is incorrect. Got \"%s\", expected \"format\"."),
                          Quoted(format_key));
        return false;
    }
    if (format != "sqlite") {
        error = strprintf(Translate("Error: Dumpfile specifies an unsupported database format (%s). Only sqlite "
                                    "database dumps are supported"),
                          Quoted(format));
        return false;
    }
    Hash(format_key, format);
    return true;
}

bool DumpFileReader::ReadRecords(const RecordSink& sink, bilingual_str& error)
{
    std::optional<uint256> expected;
    // Writes overwrite, so a key given twice would lose a record without a word.
    std::set<std::vector<std::byte>> keys;
    while (m_in.good()) {
        const std::string key{ReadKey()};
        // A file that ends without a comma has no more records; the missing checksum line says what is wrong.
        if (m_in.eof()) break;
        const std::string value{ReadValue()};
        if (key == "checksum") {
            const std::vector<unsigned char> checksum{ParseHex(value)};
            if (checksum.size() != uint256::size()) {
                error = Translate("Error: Checksum is not the correct size");
                return false;
            }
            expected.emplace(checksum);
            // A record there would be left out of the wallet unchecked; an empty line that an editor or a copy added
            // holds nothing to lose.
            if (!OnlyBlankLinesFollow()) {
                error = Translate("Error: Dumpfile has more lines after the checksum line");
                return false;
            }
            break;
        }
        Hash(key, value);
        if (key.empty()) {
            error = Translate("Error: Got a record without a key");
            return false;
        }
        if (value.empty()) {
            error = strprintf(Translate("Error: Got a key without a value: %s"),
                              Quoted(key, IsHex(key) ? QUOTED_KEY_DIGITS : QUOTED_BYTES));
            return false;
        }
        if (!IsHex(key)) {
            error = strprintf(Translate("Error: Got key that was not hex: %s"), Quoted(key));
            return false;
        }
        if (!IsHex(value)) {
            error = strprintf(Translate("Error: Got value that was not hex: %s"), Quoted(value));
            return false;
        }
        std::vector<std::byte> key_bytes{ParseHex<std::byte>(key)};
        if (!keys.insert(key_bytes).second) {
            error = strprintf(Translate("Error: Got key more than once: %s"), Quoted(key, QUOTED_KEY_DIGITS));
            return false;
        }
        if (!sink(key_bytes, ParseHex<std::byte>(value))) {
            error = Translate("Error: Unable to write record to new wallet");
            return false;
        }
    }

    // A checksum line of all zeros counts as none.
    if (!expected || *expected == uint256{}) {
        error = Translate("Error: Missing checksum");
        return false;
    }
    const uint256 computed{m_hasher.GetHash()};
    if (computed != *expected) {
        error = strprintf(Translate("Error: Dumpfile checksum does not match. Computed %s, expected %s"),
                          HexStr(computed), HexStr(*expected));
        return false;
    }
    return true;
}

bool CreateFromDump(const ArgsManager& args, const std::string& name, const fs::path& wallet_path, bilingual_str& error)
{
    if (name.empty()) {
        error = Translate("Wallet name cannot be empty");
        return false;
    }
    const fs::path dump_path{DumpFilePath(args)};
    if (dump_path.empty()) {
        error = Translate("No dump file provided. To use createfromdump, -dumpfile=<filename> must be provided.");
        return false;
    }
    std::error_code ignored;
    if (!fs::exists(dump_path, ignored)) {
        error = strprintf(Translate("Dump file %s does not exist."), PathToUtf8String(dump_path));
        return false;
    }

    std::ifstream dump_file{dump_path, std::ios::binary};
    DumpFileReader reader{dump_file};
    if (!reader.ReadHeader(error)) return false;

    DatabaseOptions options;
    ReadWalletDatabaseArgs(args, options);
    options.require_create = true;
    options.require_format = DatabaseFormat::SQLITE;
    // What a creation that was killed midway left is no wallet, and must not keep the name from being made.
    if (const util::Result<void> cleared{RemoveUnfinishedCreation(name, options)}; !cleared) {
        error = cleared.error();
        return false;
    }
    // Every failure ends in `AbandonCreation`, which leaves nothing of the wallet in the name's way, or names what
    // stays.
    NewWalletFiles files;
    std::unique_ptr<WalletDatabase> database;
    std::shared_ptr<CWallet> wallet;
    const auto fail{[&](const bilingual_str& message, bool out_of_room) {
        error = AbandonCreation(files, std::move(wallet), std::move(database), message, out_of_room);
        return false;
    }};
    options.create_stamp = NewDatabaseStamp();
    if (const util::Result<void> begun{files.Begin(wallet_path, /*marked=*/true, options.create_stamp)}; !begun) {
        return fail(begun.error(), IsLackOfRoom(begun.error()));
    }
    DatabaseStatus status;
    database = MakeDatabase(wallet_path, options, status, error);
    if (!database) return fail(error, IsLackOfRoom(error));

    wallet = std::shared_ptr<CWallet>{new CWallet{/*chain=*/nullptr, name, std::move(database)}, ReleaseToolWallet};
    // The records are the creation's one commit to the wallet's file.
    if (const util::Result<void> noted{files.NoteLastCommit()}; !noted) {
        return fail(noted.error(), IsLackOfRoom(noted.error()));
    }
    bool ok{false};
    {
        struct Refused {
        };
        WalletBatch batch{wallet->GetDatabase()};
        const auto store{[&](std::span<const std::byte> key, std::span<const std::byte> value) {
            return batch.WriteRecordBytes(key, value);
        }};
        try {
            WriteWithinTxn(batch, "the records of the dump", [&] {
                if (!reader.ReadRecords(store, error)) throw Refused{};
            });
            ok = true;
        } catch (const Refused&) {
        } catch (const TxnStepFailed& e) {
            error = e.step() == TxnStepFailed::Step::BEGIN
                        ? Translate("Error: Unable to begin a transaction in the new wallet")
                        : Translate("Error: Unable to commit the records to the new wallet");
        }
    }
    // The records of a creation that did not finish make no wallet, which every load would refuse: such a dump is
    // refused here, as a copy of such a file is by a restore.
    if (ok && IsUnfinishedCreation(wallet->GetDatabase())) {
        error = strprintf(Translate("Error: Dump file %s holds a wallet whose creation did not finish, so it holds no "
                                    "wallet to restore"),
                          PathToUtf8String(dump_path));
        ok = false;
    }
    dump_file.close();
    if (!ok) return fail(error, wallet->GetDatabase().FailedForLackOfRoom());
    wallet.reset();
    if (const util::Result<void> finished{files.Finish()}; !finished) return fail(finished.error(), false);
    return true;
}

void ReleaseToolWallet(CWallet* wallet)
{
    wallet->WalletLogPrintf("Releasing wallet\n");
    wallet->Close();
    delete wallet;
}

} // namespace wallet
