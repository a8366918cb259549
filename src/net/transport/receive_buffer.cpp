#include "net/transport/receive_buffer.h"

#include "consensus/limits.h"
#include "platform/memory.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace {

/// The pieces of a longer run than any block take pages of their own, which go back to the system as soon as the
/// pieces are joined. Freed into the allocator's pools instead, the pieces of many such runs received side by side stay
/// taken there, scattered among each other, beside the runs joined from them, which need room of their own: a node
/// that such runs reach at once holds nearly twice what they carry until the pools are trimmed. The pieces of shorter
/// runs are soon taken again by the next ones, and cost no system calls.
bool OwnPagesFor(size_t run)
{
    return run > MAX_BLOCK_SERIALIZED_SIZE;
}

} // namespace

void ReceiveBuffer::PieceRelease::operator()(std::byte* bytes) const
{
    if (pages_length) {
        platform::ReleasePages(bytes, pages_length);
    } else {
        delete[] bytes;
    }
}

void ReceiveBuffer::Expect(size_t size)
{
    *this = ReceiveBuffer{};
    m_expected = size;
}

std::span<const std::byte> ReceiveBuffer::Consume(std::span<const std::byte>& input)
{
    const auto taken{input.first(std::min(Missing(), input.size()))};
    input = input.subspan(taken.size());

    for (auto rest{taken}; !rest.empty();) {
        if (m_received == m_reserved) Grow(rest.size());
        const auto part{rest.first(std::min(rest.size(), m_reserved - m_received))};
        if (m_pieces.empty()) {
            m_whole.write(part);
        } else {
            Piece& piece{m_pieces.back()};
            std::memcpy(piece.bytes.get() + piece.size, part.data(), part.size());
            piece.size += part.size();
        }
        m_received += part.size();
        rest = rest.subspan(part.size());
    }
    return taken;
}

DataStream ReceiveBuffer::Take()
{
    assert(Missing() == 0);
    DataStream whole{std::move(m_whole)};
    Expect(0);
    return whole;
}

void ReceiveBuffer::Grow(size_t count)
{
    m_reserved = std::min(m_expected, m_received + count + RESERVE_AHEAD);
    if (m_reserved < m_expected) {
        const size_t capacity{m_reserved - m_received};
        void* const pages{OwnPagesFor(m_expected) ? platform::AllocatePages(capacity) : nullptr};
        if (pages) {
            m_pieces.push_back({.bytes = {static_cast<std::byte*>(pages), PieceRelease{capacity}}});
        } else {
            m_pieces.push_back({.bytes = {new std::byte[capacity], PieceRelease{0}}});
        }
        return;
    }
    m_whole.reserve(m_expected);
    for (const Piece& piece : m_pieces) {
        m_whole.write({piece.bytes.get(), piece.size});
    }
    m_pieces.clear();
}
