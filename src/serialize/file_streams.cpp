#include "serialize/file_streams.h"

#include "logging/log.h"
#include "util/error_text.h"
#include "util/fs_helpers.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <utility>

namespace {
using Scratch = std::array<std::byte, 4096>;

static_assert(sizeof(long) == sizeof(int64_t), "std::fseek and std::ftell must reach past 2 GiB");
} // namespace

AutoFile::AutoFile(std::FILE* file, const Obfuscation& obfuscation) : m_file{file}, m_obfuscation{obfuscation}
{
    if (IsNull()) return;
    if (const int64_t position{std::ftell(m_file)}; position >= 0) m_position = position;
}

AutoFile::AutoFile(AutoFile&& other) noexcept
    : m_file{std::exchange(other.m_file, nullptr)}, m_obfuscation{other.m_obfuscation}, m_position{other.m_position}
{}

AutoFile::~AutoFile()
{
    if (close() != 0) LogError("Failed to close file: %s", SystemErrorString(errno));
}

int AutoFile::close()
{
    return IsNull() ? 0 : std::fclose(std::exchange(m_file, nullptr));
}

bool AutoFile::AtEndOfFile() const
{
    return !IsNull() && std::feof(m_file);
}

void AutoFile::Advance(size_t count)
{
    if (m_position) *m_position += static_cast<int64_t>(count);
}

size_t AutoFile::detail_fread(std::span<std::byte> bytes)
{
    if (IsNull()) ThrowStreamFailure("AutoFile::read: file handle is nullptr");
    const size_t count{bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), m_file)};
    if (m_obfuscation) {
        if (!m_position) ThrowStreamFailure("AutoFile::read: position unknown");
        m_obfuscation(bytes.first(count), *m_position);
    }
    Advance(count);
    return count;
}

void AutoFile::read(std::span<std::byte> bytes)
{
    if (detail_fread(bytes) != bytes.size()) {
        ThrowStreamFailure(AtEndOfFile() ? "AutoFile::read: end of file" : "AutoFile::read: fread failed");
    }
}

void AutoFile::ignore(size_t count)
{
    if (IsNull()) ThrowStreamFailure("AutoFile::ignore: file handle is nullptr");
    Scratch scratch;
    while (count > 0) {
        const size_t chunk{std::min(count, scratch.size())};
        if (std::fread(scratch.data(), 1, chunk, m_file) != chunk) {
            ThrowStreamFailure(AtEndOfFile() ? "AutoFile::ignore: end of file" : "AutoFile::ignore: fread failed");
        }
        Advance(chunk);
        count -= chunk;
    }
}

bool AutoFile::WriteStoredForm(std::span<const std::byte> bytes)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) return false;
    Advance(bytes.size());
    return true;
}

void AutoFile::write(std::span<const std::byte> bytes)
{
    if (IsNull()) ThrowStreamFailure("AutoFile::write: file handle is nullptr");
    if (!m_obfuscation) {
        if (!WriteStoredForm(bytes)) ThrowStreamFailure("AutoFile::write: write failed");
        return;
    }
    Scratch scratch;
    while (!bytes.empty()) {
        const size_t chunk{std::min(bytes.size(), scratch.size())};
        std::copy_n(bytes.begin(), chunk, scratch.begin());
        write_buffer(std::span{scratch}.first(chunk));
        bytes = bytes.subspan(chunk);
    }
}

void AutoFile::write_buffer(std::span<std::byte> bytes)
{
    if (IsNull()) ThrowStreamFailure("AutoFile::write_buffer: file handle is nullptr");
    if (m_obfuscation) {
        if (!m_position) ThrowStreamFailure("AutoFile::write_buffer: obfuscation position unknown");
        m_obfuscation(bytes, *m_position);
    }
    if (!WriteStoredForm(bytes)) ThrowStreamFailure("AutoFile::write_buffer: write failed");
}

void AutoFile::seek(int64_t offset, int origin)
{
    if (IsNull()) ThrowStreamFailure("AutoFile::seek: file handle is nullptr");
    if (std::fseek(m_file, offset, origin) != 0) {
        ThrowStreamFailure(AtEndOfFile() ? "AutoFile::seek: end of file" : "AutoFile::seek: fseek failed");
    }
    if (origin == SEEK_SET) {
        m_position = offset;
    } else if (origin == SEEK_CUR && m_position) {
        *m_position += offset;
    } else {
        const int64_t position{std::ftell(m_file)};
        if (position < 0) ThrowStreamFailure("AutoFile::seek: ftell failed");
        m_position = position;
    }
}

int64_t AutoFile::tell() const
{
    if (!m_position) ThrowStreamFailure("AutoFile::tell: position unknown");
    return *m_position;
}

int64_t AutoFile::size()
{
    if (IsNull()) ThrowStreamFailure("AutoFile::size: file handle is nullptr");
    const int64_t position{tell()};
    seek(0, SEEK_END);
    const int64_t length{tell()};
    seek(position, SEEK_SET);
    return length;
}

bool AutoFile::Commit()
{
    return !IsNull() && FileCommit(m_file);
}

bool AutoFile::Truncate(uint64_t length)
{
    return !IsNull() && TruncateOpenFile(m_file, static_cast<int64_t>(length));
}

void BufferedReader::ignore(size_t count)
{
    const size_t buffered{std::min(count, m_buf.size() - m_buf_pos)};
    m_buf_pos += buffered;
    if (count > buffered) m_source.ignore(count - buffered);
}

void BufferedReader::ReadPastBuffer(std::span<std::byte> bytes)
{
    const size_t buffered{m_buf.size() - m_buf_pos};
    std::copy_n(m_buf.begin() + m_buf_pos, buffered, bytes.begin());
    m_buf_pos += buffered;
    assert(m_buf_pos == m_buf.size());

    m_source.read(bytes.subspan(buffered));
    m_buf.resize(m_source.detail_fread(m_buf));
    m_buf_pos = 0;
}

BufferedWriter::~BufferedWriter()
{
    try {
        flush();
    } catch (const std::ios_base::failure& failure) {
        LogError("Failed to write buffered data: %s", failure.what());
    }
}

void BufferedWriter::write(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const size_t chunk{std::min(bytes.size(), m_buf.size() - m_filled)};
        std::copy_n(bytes.begin(), chunk, m_buf.begin() + m_filled);
        m_filled += chunk;
        bytes = bytes.subspan(chunk);
        if (m_filled == m_buf.size()) flush();
    }
}

void BufferedWriter::flush()
{
    if (m_filled > 0) m_destination.write_buffer(std::span{m_buf}.first(std::exchange(m_filled, 0)));
}

BufferedFile::BufferedFile(AutoFile& source, size_t buffer_size, size_t rewind_reserve)
    : m_source{source}, m_rewind_reserve{rewind_reserve}, m_ring(buffer_size)
{
    assert(rewind_reserve < buffer_size);
}

void BufferedFile::Fill()
{
    const size_t start{nSrcPos % m_ring.size()};
    const size_t room{m_ring.size() - std::max(start, m_rewind_reserve)};
    const auto filled{std::span{m_ring}.subspan(start, room)};
    const size_t count{m_source.detail_fread(filled)};
    if (count == 0) {
        const bool at_end{m_source.AtEndOfFile()};
        m_read_error = at_end ? 0 : (errno != 0 ? errno : EIO);
        ThrowStreamFailure(at_end ? "BufferedFile::Fill: end of file" : "BufferedFile::Fill: fread failed");
    }
    m_read_error = 0;
    m_saw_data = m_saw_data || std::ranges::any_of(filled.first(count), [](std::byte b) { return b != std::byte{0}; });
    nSrcPos += count;
}

std::span<const std::byte> BufferedFile::NextRun()
{
    assert(m_read_pos <= nSrcPos);
    if (m_read_pos == nSrcPos) Fill();
    const size_t start{m_read_pos % m_ring.size()};
    return std::span{m_ring}.subspan(start, std::min(m_ring.size() - start, nSrcPos - m_read_pos));
}

std::span<const std::byte> BufferedFile::Take(uint64_t wanted)
{
    if (m_read_pos + wanted > m_read_limit) ThrowStreamFailure("Attempt to position past buffer limit");
    const auto available{NextRun()};
    const auto run{available.first(std::min(wanted, available.size()))};
    m_read_pos += run.size();
    return run;
}

void BufferedFile::read(std::span<std::byte> bytes)
{
    while (!bytes.empty()) {
        const auto run{Take(bytes.size())};
        std::copy(run.begin(), run.end(), bytes.begin());
        bytes = bytes.subspan(run.size());
    }
}

bool BufferedFile::AtEnd() const
{
    return m_read_pos == nSrcPos && m_source.AtEndOfFile();
}

bool BufferedFile::MoveTo(uint64_t offset)
{
    const uint64_t oldest{nSrcPos - std::min<uint64_t>(nSrcPos, m_ring.size())};
    m_read_pos = std::clamp(offset, oldest, nSrcPos);
    return m_read_pos == offset;
}

bool BufferedFile::SetReadLimit(uint64_t limit)
{
    if (limit < m_read_pos) return false;
    m_read_limit = limit;
    return true;
}

void BufferedFile::SkipForward(uint64_t file_pos)
{
    assert(file_pos >= m_read_pos);
    while (m_read_pos < file_pos)
        Take(file_pos - m_read_pos);
}

void BufferedFile::FindByte(std::byte value)
{
    while (true) {
        const auto run{NextRun()};
        const auto found{std::find(run.begin(), run.end(), value)};
        m_read_pos += found - run.begin();
        if (found != run.end()) return;
    }
}
