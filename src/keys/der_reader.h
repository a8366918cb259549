#pragma once

#include <cstddef>
#include <optional>
#include <span>

/// Takes the pieces of a DER structure from the front of a byte string, without ever reading past its end.
class DerReader
{
public:
    using Bytes = std::span<const unsigned char>;

    static constexpr unsigned char INTEGER{0x02};
    static constexpr unsigned char OCTET_STRING{0x04};
    static constexpr unsigned char SEQUENCE{0x30};
    /// Set in a length byte whose other bits count the bytes that hold the length.
    static constexpr unsigned char LONG_FORM{0x80};

    explicit DerReader(Bytes input) : m_rest{input} {}

    size_t Remaining() const { return m_rest.size(); }

    std::optional<Bytes> Take(size_t count)
    {
        if (count > m_rest.size()) return std::nullopt;
        const Bytes taken{m_rest.first(count)};
        m_rest = m_rest.subspan(count);
        return taken;
    }

    std::optional<unsigned char> TakeByte()
    {
        const auto taken{Take(1)};
        if (!taken) return std::nullopt;
        return taken->front();
    }

    /// Takes `tag` and the length byte behind it, which it returns.
    std::optional<unsigned char> TakeHeader(unsigned char tag) { return TakeByte() == tag ? TakeByte() : std::nullopt; }

    /// The value of a big-endian number that fits a `size_t`.
    static size_t ToNumber(Bytes digits)
    {
        size_t number{0};
        for (const unsigned char digit : digits)
            number = number << 8 | digit;
        return number;
    }

private:
    Bytes m_rest;
};
