#pragma once

// Bits over a stream of bytes. The first bit is the highest of its byte, and a number starts with its highest bit.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

inline constexpr int MAX_BITS_AT_ONCE{64};

inline void CheckBitCount(int count)
{
    if (count < 0 || count > MAX_BITS_AT_ONCE) throw std::out_of_range{"nbits must be between 0 and 64"};
}

/// Takes a byte from the stream only when it needs one, and passes on the stream's failures.
template <typename Stream>
class BitStreamReader
{
public:
    explicit BitStreamReader(Stream& stream) : m_stream{stream} {}

    uint64_t Read(int count)
    {
        CheckBitCount(count);
        uint64_t value{0};
        while (count > 0) {
            if (m_unread_bits == 0) {
                m_stream >> m_byte;
                m_unread_bits = CHAR_BIT;
            }
            const int taken{std::min(count, m_unread_bits)};
            count -= taken;
            m_unread_bits -= taken;
            value = value << taken | (m_byte >> m_unread_bits & ((1U << taken) - 1));
        }
        return value;
    }

private:
    Stream& m_stream;
    uint8_t m_byte{0};
    int m_unread_bits{0};
};

template <typename Stream>
class BitStreamWriter
{
public:
    explicit BitStreamWriter(Stream& stream) : m_stream{stream} {}

    /// Writes the low `count` bits of `value`.
    void Write(uint64_t value, int count)
    {
        CheckBitCount(count);
        while (count > 0) {
            const int taken{std::min(count, m_free_bits)};
            count -= taken;
            m_free_bits -= taken;
            m_byte |= (value >> count & ((1U << taken) - 1)) << m_free_bits;
            if (m_free_bits == 0) Flush();
        }
    }

    /// Completes a byte that has been begun with zeros, and writes it. Destruction does not.
    void Flush()
    {
        if (m_free_bits == CHAR_BIT) return;
        m_stream << m_byte;
        m_byte = 0;
        m_free_bits = CHAR_BIT;
    }

private:
    Stream& m_stream;
    uint8_t m_byte{0};
    int m_free_bits{CHAR_BIT};
};
