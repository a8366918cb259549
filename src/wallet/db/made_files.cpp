#include "wallet/db/made_files.h"

#include "crypto/sha256.h"
#include "util/encodings.h"
#include "util/file_digest.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/parse.h"
#include "util/random.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/sqlite_journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

namespace wallet {
namespace {

/// The first word of a record, and the version of its lines.
constexpr std::string_view RECORD_WORD{"made-files"};
constexpr std::string_view RECORD_VERSION{"1"};
/// The first word of a line that stamps a file.
constexpr std::string_view FILE_WORD{"file"};
/// No record of a step comes near this; a larger file is none.
constexpr uintmax_t MAX_RECORD_SIZE{1 << 20};

/// The pieces of `text` between the separators, empty ones among them.
std::vector<std::string_view> Pieces(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (size_t at{0}; at <= text.size();) {
        const size_t end{std::min(text.find(separator, at), text.size())};
        pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

util::Error Failed(const std::string& what, const fs::path& path, int code)
{
    return util::Error{Untranslated(strprintf("Unable to %s %s: %s", what, PathToUtf8String(path),
                                              std::error_code{code, std::generic_category()}.message()))};
}

/// The stamp that a record's first line gives of the record itself: its identity and time of making alone, since
/// every line added changes the rest.
MadeFile Unsealed(const MadeFile& stamp)
{
    return MadeFile{stamp.identity, stamp.born};
}

} // namespace

std::string NewStepTag()
{
    std::array<unsigned char, 8> tag;
    GetRandomBytes(tag);
    return HexStr(tag);
}

std::string NewDatabaseStamp()
{
    std::array<unsigned char, FILE_STAMP_SIZE> stamp;
    GetRandomBytes(stamp);
    return HexStr(stamp);
}

std::optional<MadeFile> MadeFile::Of(const fs::path& file)
{
    const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
    if (!stamp || stamp->type != platform::FileType::REGULAR) return std::nullopt;
    return MadeFile{stamp->identity, stamp->born};
}

bool MadeFile::Seal(const fs::path& file)
{
    const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
    if (!stamp || stamp->type != platform::FileType::REGULAR || stamp->identity != identity || stamp->born != born) {
        return false;
    }
    sealed = true;
    size = stamp->size;
    modified = stamp->modified;
    return true;
}

namespace {

/// The first page of the database file at `file`, as long as its header says, or what the file holds of it, with that
/// length in `page_size`; empty where it is no database.
std::string FirstPageOf(const fs::path& file, size_t& page_size)
{
    constexpr std::string_view MAGIC{"SQLite format 3\0", 16};
    constexpr size_t HEADER_SIZE{100};
    const std::unique_ptr<FILE, int (*)(FILE*)> stream{OpenRegularFile(file, "rb", platform::Links::KEEP),
                                                       &std::fclose};
    if (!stream) return {};
    std::string page(HEADER_SIZE, '\0');
    if (std::fread(page.data(), 1, page.size(), stream.get()) != page.size() || !page.starts_with(MAGIC)) return {};
    const uint32_t size_field{uint32_t(uint8_t(page[16])) << 8 | uint8_t(page[17])};
    page_size = size_field == 1 ? size_t{65536} : size_t{size_field};
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return {};
    page.resize(page_size);
    page.resize(HEADER_SIZE + std::fread(page.data() + HEADER_SIZE, 1, page_size - HEADER_SIZE, stream.get()));
    return page;
}

/// Where the first page holds the schema cookie, which the wallet's database moves on at every commit as its count of
/// commits (`CountsCommits`).
constexpr size_t SCHEMA_COOKIE_AT{40};

uint32_t BigEndian32(std::string_view bytes, size_t at)
{
    uint32_t value{0};
    for (size_t byte{0}; byte < 4; ++byte)
        value = value << 8 | uint8_t(bytes[at + byte]);
    return value;
}

/// Whether the old-format file at `file`, `size` bytes long, holds every page up to the last that its first page
/// names, as a copy does only once it is whole.
bool HoldsEveryOldFormatPage(const fs::path& file, uint64_t size)
{
    constexpr size_t META_SIZE{36};
    const std::unique_ptr<FILE, int (*)(FILE*)> stream{OpenRegularFile(file, "rb", platform::Links::KEEP),
                                                       &std::fclose};
    std::array<unsigned char, META_SIZE> meta{};
    if (!stream || std::fread(meta.data(), 1, meta.size(), stream.get()) != meta.size()) return false;
    // The magic at byte 12 tells the byte order of the numbers beside it.
    const bool big{meta[12] == 0};
    const auto number{[&](size_t at) {
        uint32_t value{0};
        for (size_t byte{0}; byte < 4; ++byte)
            value = value << 8 | meta[at + (big ? byte : 3 - byte)];
        return uint64_t{value};
    }};
    const uint64_t page_size{number(20)};
    const uint64_t last_page{number(32)};
    return page_size != 0 && size >= (last_page + 1) * page_size;
}

} // namespace

std::optional<std::string> DigestOfFile(const fs::path& file, platform::Links links)
{
    const std::optional<uint256> digest{Sha256OfFile(file, links)};
    if (!digest) return std::nullopt;
    return HexStr(*digest);
}

bool MadeFile::HoldsWholeWallet(const fs::path& file)
{
    const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
    if (!stamp || stamp->type != platform::FileType::REGULAR) return false;
    if (IsBDBFile(file)) return HoldsEveryOldFormatPage(file, stamp->size);
    size_t page_size{0};
    const std::string page{FirstPageOf(file, page_size)};
    if (page.empty()) return false;
    // The count of pages in the header holds only where the count of changes beside it matches the one that the
    // writer of the count left; otherwise the file's length tells it.
    const uint64_t pages{BigEndian32(page, 24) == BigEndian32(page, 92) ? BigEndian32(page, 28) : 0};
    if (pages != 0) return pages > 1 && stamp->size >= pages * page_size;
    return stamp->size > page_size && stamp->size % page_size == 0;
}

bool MadeFile::HoldsWhatWasMeant(const fs::path& file) const
{
    if (meant.size() < 2) return false;
    const std::string digits{meant.substr(1)};
    if (meant.front() == DIGEST_MARK) return DigestOfFile(file) == std::optional{digits};
    if (meant.front() != STAMP_MARK) return false;
    // The stamp is the text of a view, which the schema keeps in the first page.
    const std::string stamp{digits.substr(0, 2 * FILE_STAMP_SIZE)};
    size_t page_size{0};
    const std::string page{FirstPageOf(file, page_size)};
    if (page.find("X'" + stamp + "'") == std::string::npos) return false;
    // The count that the step's last commit was to leave, where recorded, tells its file from the same database
    // written to since: every later commit moves it on.
    return digits.size() == stamp.size() ||
           (page.size() >= SCHEMA_COOKIE_AT + 4 &&
            CountText(BigEndian32(page, SCHEMA_COOKIE_AT)) == digits.substr(stamp.size()));
}

std::string MadeFile::CountText(uint32_t count)
{
    return strprintf("%08x", count);
}

std::optional<uint32_t> CommitCountOf(const fs::path& file)
{
    size_t page_size{0};
    const std::string page{FirstPageOf(file, page_size)};
    if (page.size() < SCHEMA_COOKIE_AT + 4) return std::nullopt;
    return BigEndian32(page, SCHEMA_COOKIE_AT);
}

MadeFile::Verdict MadeFile::Check(const fs::path& file) const
{
    const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
    if (!stamp) {
        std::error_code unseen;
        return fs::exists(fs::symlink_status(file, unseen)) ? Verdict::OTHER : Verdict::GONE;
    }
    if (stamp->type != platform::FileType::REGULAR || stamp->identity != identity || stamp->born != born) {
        return Verdict::OTHER;
    }
    if (sealed) return stamp->size == size && stamp->modified == modified ? Verdict::OWN : Verdict::OTHER;
    // What the step had not finished holds no whole wallet, or holds what the step meant it to.
    if (HoldsWholeWallet(file) && !HoldsWhatWasMeant(file)) return Verdict::WHOLE;
    return Verdict::OWN;
}

std::string MadeFile::NameTag() const
{
    const std::string made{Unsealed(*this).ToText()};
    std::array<unsigned char, CSHA256::OUTPUT_SIZE> hash;
    CSHA256{}.Write(reinterpret_cast<const unsigned char*>(made.data()), made.size()).Finalize(hash.data());
    return HexStr(std::span{hash}.first(8));
}

std::string MadeFile::ToText() const
{
    std::string text{strprintf("%u:%u:%d", identity.device, identity.inode, born)};
    if (sealed) text += strprintf(":%u:%d", size, modified);
    if (!meant.empty()) text += ":" + meant;
    return text;
}

std::optional<MadeFile> MadeFile::FromText(std::string_view text)
{
    std::vector<std::string_view> parts{Pieces(text, ':')};
    MadeFile stamp;
    // A mark alone is what an earlier version wrote for a digest that it could not take, and means nothing.
    if (const std::string_view last{parts.back()}; (parts.size() == 4 || parts.size() == 6) && !last.empty() &&
                                                   (last.front() == DIGEST_MARK || last.front() == STAMP_MARK) &&
                                                   (last.size() == 1 || IsHex(last.substr(1)))) {
        stamp.meant = std::string{last};
        parts.pop_back();
    }
    if (parts.size() != 3 && parts.size() != 5) return std::nullopt;
    const auto device{ToIntegral<uint64_t>(parts[0])};
    const auto inode{ToIntegral<uint64_t>(parts[1])};
    const auto born{ToIntegral<int64_t>(parts[2])};
    if (!device || !inode || !born) return std::nullopt;
    stamp.identity = {*device, *inode};
    stamp.born = *born;
    if (parts.size() == 5) {
        const auto size{ToIntegral<uint64_t>(parts[3])};
        const auto modified{ToIntegral<int64_t>(parts[4])};
        if (!size || !modified) return std::nullopt;
        stamp.sealed = true;
        stamp.size = *size;
        stamp.modified = *modified;
    }
    return stamp;
}

MadeFilesRecord::MadeFilesRecord(fs::path path) : m_path{std::move(path)} {}

util::Result<MadeFilesRecord> MadeFilesRecord::Create(const fs::path& path, std::string_view step)
{
    MadeFilesRecord record{path};
    record.m_tag = NewStepTag();
    record.m_step = std::string{step};
    if (util::Result<void> written{record.WriteAgain()}; !written) return util::Error{written.error()};
    return record;
}

util::Result<MadeFilesRecord> MadeFilesRecord::Begin(const fs::path& path, std::string_view step,
                                                     const std::string& tag)
{
    MadeFilesRecord record{path};
    record.m_tag = tag;
    record.m_step = std::string{step};
    const std::optional<MadeFile> self{MadeFile::Of(path)};
    if (!self) return Failed("look at", path, errno == 0 ? EINVAL : errno);
    if (util::Result<void> written{record.Append(record.Head(*self))}; !written) return util::Error{written.error()};
    return record;
}

std::string MadeFilesRecord::Head(const MadeFile& self) const
{
    return strprintf("%s %s %s %s %s", RECORD_WORD, RECORD_VERSION, m_step, m_tag, Unsealed(self).ToText());
}

util::Result<void> MadeFilesRecord::WriteAgain()
{
    FILE* stream{disk::Create(m_path, "wbx")};
    if (stream == nullptr) return Failed("create", m_path, errno);
    const std::optional<MadeFile> self{MadeFile::Of(m_path)};
    std::string text{self ? Head(*self) + "\n" : std::string{}};
    for (const auto& [key, stamp] : m_entries)
        text += strprintf("%s %s %s\n", FILE_WORD, key, stamp.ToText());
    bool written{self && disk::Write(stream, m_path, text) && disk::Sync(stream, m_path)};
    int code{self ? errno : EINVAL};
    if (std::fclose(stream) != 0 && written) {
        written = false;
        code = errno;
    }
    if (written) return {};
    // The file is this call's own, and holds nothing that it could stand for.
    std::error_code ignored;
    disk::Remove(m_path, ignored);
    return Failed("write", m_path, code);
}

MadeFilesRecord MadeFilesRecord::Read(const fs::path& path, Found& found)
{
    MadeFilesRecord record{path};
    const std::optional<platform::FileStamp> stamp{platform::StampFile(path.c_str())};
    if (!stamp) {
        std::error_code unseen;
        found = fs::exists(fs::symlink_status(path, unseen)) ? Found::FOREIGN : Found::MISSING;
        return record;
    }
    found = Found::FOREIGN;
    if (stamp->type != platform::FileType::REGULAR || stamp->size > MAX_RECORD_SIZE) return record;
    std::string text;
    if (stamp->size > 0) {
        const std::unique_ptr<FILE, int (*)(FILE*)> stream{OpenRegularFile(path, "rb", platform::Links::KEEP),
                                                           &std::fclose};
        if (!stream) return record;
        text.resize(stamp->size);
        text.resize(std::fread(text.data(), 1, text.size(), stream.get()));
    }
    // Only whole lines were written; what follows the last line break is a line that a kill cut short.
    const size_t whole{text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1};
    if (whole == 0) {
        const std::string head{strprintf("%s %s ", RECORD_WORD, RECORD_VERSION)};
        if (text.empty() || std::string_view{head}.starts_with(text) || text.starts_with(head)) found = Found::UNTOLD;
        return record;
    }
    const std::vector<std::string_view> lines{Pieces(std::string_view{text}.substr(0, whole - 1), '\n')};
    const std::vector<std::string_view> head{Pieces(lines.front(), ' ')};
    if (head.size() != 5 || head[0] != RECORD_WORD || head[1] != RECORD_VERSION || head[3].size() != 16 ||
        !IsHex(head[3])) {
        return record;
    }
    const std::optional<MadeFile> self{MadeFile::FromText(head[4])};
    if (!self || Unsealed(*self) != MadeFile{stamp->identity, stamp->born}) return record;
    std::map<std::string, MadeFile> entries;
    for (size_t line{1}; line < lines.size(); ++line) {
        const std::vector<std::string_view> words{Pieces(lines[line], ' ')};
        const std::optional<MadeFile> entry{words.size() == 3 ? MadeFile::FromText(words[2]) : std::nullopt};
        if (words[0] != FILE_WORD || (!words[1].empty() && !IsHex(words[1])) || !entry) return record;
        entries.insert_or_assign(std::string{words[1]}, *entry);
    }
    found = Found::OWN;
    record.m_step = std::string{head[2]};
    record.m_tag = std::string{head[3]};
    record.m_entries = std::move(entries);
    return record;
}

std::string MadeFilesRecord::KeyOf(const fs::path& file) const
{
    // Hexadecimal, as a name may hold any byte, a blank or a line break among them.
    return HexStr(file.lexically_relative(m_path.parent_path()).native());
}

std::optional<MadeFile> MadeFilesRecord::Entry(const fs::path& file) const
{
    const auto entry{m_entries.find(KeyOf(file))};
    if (entry == m_entries.end()) return std::nullopt;
    return entry->second;
}

bool MadeFilesRecord::IsOwn(const fs::path& file) const
{
    const std::optional<MadeFile> entry{Entry(file)};
    return entry && entry->Check(file) == MadeFile::Verdict::OWN;
}

std::vector<fs::path> MadeFilesRecord::Files() const
{
    std::vector<fs::path> files;
    for (const auto& [key, stamp] : m_entries) {
        const std::vector<unsigned char> name{ParseHex(key)};
        files.push_back((m_path.parent_path() / fs::path{std::string{name.begin(), name.end()}}).lexically_normal());
    }
    return files;
}

util::Result<void> MadeFilesRecord::Append(const std::string& line)
{
    FILE* stream{OpenRegularFile(m_path, "ab", platform::Links::KEEP)};
    if (stream == nullptr) return Failed("open", m_path, errno);
    const bool written{disk::Write(stream, m_path, line + "\n") && disk::Sync(stream, m_path)};
    const int code{errno};
    if (std::fclose(stream) != 0 || !written) return Failed("write", m_path, written ? errno : code);
    return {};
}

util::Result<void> MadeFilesRecord::Made(const fs::path& file, const std::optional<fs::path>& as,
                                         const std::string& meant)
{
    std::optional<MadeFile> stamp{MadeFile::Of(file)};
    if (!stamp) return Failed("look at", file, errno == 0 ? EINVAL : errno);
    stamp->meant = meant;
    // A line that the record's reader refuses would make it refuse the whole record.
    if (MadeFile::FromText(stamp->ToText()) != stamp) {
        return util::Error{Untranslated(strprintf(
            "Unable to record %s: \"%s\" is no digest or stamp of what it is to hold", PathToUtf8String(file), meant))};
    }
    const std::string key{KeyOf(as.value_or(file))};
    if (util::Result<void> written{Append(strprintf("%s %s %s", FILE_WORD, key, stamp->ToText()))}; !written) {
        return written;
    }
    m_entries.insert_or_assign(key, *stamp);
    return {};
}

bool MadeFilesRecord::SealedHere(const fs::path& file)
{
    const auto entry{m_entries.find(KeyOf(file))};
    return entry != m_entries.end() && entry->second.Seal(file);
}

util::Result<void> MadeFilesRecord::Sealed(const fs::path& file, const std::optional<fs::path>& as)
{
    std::optional<MadeFile> stamp{Entry(file)};
    if (!stamp || !stamp->Seal(file)) {
        return util::Error{Untranslated(strprintf("%s is not the file that was made there", PathToUtf8String(file)))};
    }
    const std::string key{KeyOf(as.value_or(file))};
    if (util::Result<void> written{Append(strprintf("%s %s %s", FILE_WORD, key, stamp->ToText()))}; !written) {
        return written;
    }
    m_entries.insert_or_assign(key, *stamp);
    return {};
}

} // namespace wallet
