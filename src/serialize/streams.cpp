#include "serialize/streams.h"

#include "support/cleanse.h"
#include "support/memory_usage.h"

#include <algorithm>
#include <cassert>
#include <utility>

DataStream::~DataStream()
{
    if (m_buffer) memory_cleanse(m_buffer.get(), m_capacity);
}

std::string DataStream::str() const
{
    return {reinterpret_cast<const char*>(begin()), reinterpret_cast<const char*>(end())};
}

void DataStream::reserve(size_t count)
{
    if (m_read_pos + count > m_capacity) Reallocate(m_read_pos + count);
}

void DataStream::resize(size_t count)
{
    if (count > size()) {
        const size_t added{count - size()};
        if (added > m_capacity - m_end) GrowBy(added);
        std::memset(end(), 0, added);
    }
    m_end = m_read_pos + count;
}

void DataStream::swap(DataStream& other) noexcept
{
    std::swap(m_buffer, other.m_buffer);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_end, other.m_end);
    std::swap(m_read_pos, other.m_read_pos);
}

size_t DataStream::GetMemoryUsage() const noexcept
{
    return sizeof(*this) + memusage::MallocUsage(m_capacity);
}

void DataStream::GrowBy(size_t count)
{
    Reallocate(m_end + std::max(m_end, count));
}

void DataStream::Reallocate(size_t capacity)
{
    auto buffer{std::make_unique_for_overwrite<std::byte[]>(capacity)};
    if (m_buffer) {
        std::memcpy(buffer.get() + m_read_pos, data(), size());
        memory_cleanse(m_buffer.get(), m_capacity);
    }
    m_buffer = std::move(buffer);
    m_capacity = capacity;
}

VectorWriter::VectorWriter(std::vector<unsigned char>& target, size_t position) : vchData{target}, nPos{position}
{
    if (vchData.size() < nPos) vchData.resize(nPos);
}

void VectorWriter::write(std::span<const std::byte> bytes)
{
    assert(nPos <= vchData.size());
    const auto* const source{reinterpret_cast<const unsigned char*>(bytes.data())};
    const size_t overwritten{std::min(bytes.size(), vchData.size() - nPos)};
    std::copy_n(source, overwritten, vchData.begin() + nPos);
    vchData.insert(vchData.end(), source + overwritten, source + bytes.size());
    nPos += bytes.size();
}
