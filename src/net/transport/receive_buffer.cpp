#include "net/transport/receive_buffer.h"

#include <algorithm>
#include <cassert>
#include <utility>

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
            m_pieces.back().insert(m_pieces.back().end(), part.begin(), part.end());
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
        m_pieces.emplace_back().reserve(m_reserved - m_received);
        return;
    }
    m_whole.reserve(m_expected);
    for (const auto& piece : m_pieces) {
        m_whole.write(piece);
    }
    m_pieces.clear();
}
