#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Builds the bytes of a JSON string from its raw UTF-8 and its `\u` escapes.
///
/// Everything is decoded and encoded again, and surrogate pairs, raw or escaped, are joined. So an overlong form is
/// not an error but comes out in its shortest form, and code points run up to 0x1FFFFF.
class JsonUtf8Filter
{
public:
    explicit JsonUtf8Filter(std::string& output) : m_output{output} {}

    void PushByte(uint8_t byte);

    /// The same as pushing each byte, for a run of bytes below 0x80.
    void PushAscii(std::string_view run);

    void PushCodepoint(uint32_t codepoint);

    /// Whether all input was well formed and no sequence or surrogate pair is left open.
    bool IsComplete() const { return m_valid && m_remaining_bits == 0 && m_lead_surrogate == 0; }

private:
    void OpenSequence(uint8_t lead_byte);
    void AppendUtf8(uint32_t codepoint);

    std::string& m_output;
    bool m_valid{true};
    uint32_t m_codepoint{0};
    int m_remaining_bits{0};
    uint32_t m_lead_surrogate{0};
};
