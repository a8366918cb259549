/*
 * Bytes pushed in are assembled into code points, and finished code points are encoded again onto
 * the output string. Raw sequences and escaped values meet in `PushCodepoint`, which holds a lead
 * surrogate back until its trail arrives. Malformed input clears a flag and does not stop the
 * pushing, so the verdict has to be asked of `IsComplete` at the end.
 */
#include "json/utf8_filter.h"

#include <bit>

namespace {

constexpr int CONTINUATION_BITS{6};
constexpr uint8_t CONTINUATION_MARK{0x80};
constexpr uint8_t CONTINUATION_PAYLOAD{0x3f};

constexpr uint32_t FIRST_LEAD_SURROGATE{0xd800};
constexpr uint32_t FIRST_TRAIL_SURROGATE{0xdc00};
constexpr int SURROGATE_BITS{10};
constexpr uint32_t FIRST_PAIRED_CODEPOINT{0x10000};

bool IsSurrogate(uint32_t codepoint, uint32_t first_of_kind)
{
    return codepoint >> SURROGATE_BITS == first_of_kind >> SURROGATE_BITS;
}

} // namespace

void JsonUtf8Filter::PushByte(uint8_t byte)
{
    if (m_remaining_bits == 0) return byte < CONTINUATION_MARK ? PushCodepoint(byte) : OpenSequence(byte);

    if ((byte & ~CONTINUATION_PAYLOAD) != CONTINUATION_MARK) m_valid = false;
    m_codepoint = m_codepoint << CONTINUATION_BITS | (byte & CONTINUATION_PAYLOAD);
    m_remaining_bits -= CONTINUATION_BITS;
    if (m_remaining_bits == 0) PushCodepoint(m_codepoint);
}

void JsonUtf8Filter::PushAscii(std::string_view run)
{
    // An empty run stands for no bytes, so it may come while a sequence or pair is open.
    if (!run.empty() && !IsComplete()) m_valid = false;
    m_output += run;
}

void JsonUtf8Filter::PushCodepoint(uint32_t codepoint)
{
    const bool expects_trail{m_lead_surrogate != 0};
    // This refuses an escape inside an unfinished raw sequence, a trail without a lead, and a lead
    // followed by anything but a trail.
    if (m_remaining_bits != 0 || IsSurrogate(codepoint, FIRST_TRAIL_SURROGATE) != expects_trail) {
        m_valid = false;
    } else if (expects_trail) {
        // 0xd83d then 0xde00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
        AppendUtf8(FIRST_PAIRED_CODEPOINT + ((m_lead_surrogate - FIRST_LEAD_SURROGATE) << SURROGATE_BITS) +
                   (codepoint - FIRST_TRAIL_SURROGATE));
        m_lead_surrogate = 0;
    } else if (IsSurrogate(codepoint, FIRST_LEAD_SURROGATE)) {
        m_lead_surrogate = codepoint;
    } else {
        AppendUtf8(codepoint);
    }
}

void JsonUtf8Filter::OpenSequence(uint8_t lead_byte)
{
    // A lead byte begins with as many ones as its sequence has bytes.
    const int length{std::countl_one(lead_byte)};
    if (length < 2 || length > 4) {
        m_valid = false;
        return;
    }
    // The shift binds first: 0xe2 has length 3, so the mask is 0x0f, the payload 2, and 12 bits
    // are still to come.
    m_codepoint = lead_byte & 0x7fU >> length;
    m_remaining_bits = (length - 1) * CONTINUATION_BITS;
}

void JsonUtf8Filter::AppendUtf8(uint32_t codepoint)
{
    if (codepoint < 0x80) {
        m_output += static_cast<char>(codepoint);
        return;
    }
    const int length{codepoint < 0x800 ? 2 : codepoint < 0x10000 ? 3 : 4};
    int shift{(length - 1) * CONTINUATION_BITS};
    // The cast keeps the low byte: for length 3, 0xff00 >> 3 is 0x1fe0, which leaves the mark
    // 0xe0.
    m_output += static_cast<char>(0xff00U >> length | codepoint >> shift);
    while (shift > 0) {
        shift -= CONTINUATION_BITS;
        m_output += static_cast<char>(CONTINUATION_MARK | (codepoint >> shift & CONTINUATION_PAYLOAD));
    }
}
