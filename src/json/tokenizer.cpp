/*
 * Cuts JSON text into tokens for the parser. GetJsonToken skips whitespace, chooses by the first
 * character and calls TakeString or TakeNumber where a token carries text. The helpers shorten the
 * caller's view as they consume it, so the view itself is the read position and may stand inside a
 * token after an Error. Decoded string contents reach the output through JsonUtf8Filter.
 */
#include "json/tokenizer.h"

#include "util/parse.h"
#include "json/utf8_filter.h"

#include <algorithm>

namespace {

constexpr size_t UNICODE_ESCAPE_DIGITS{4};

/// Takes the longest prefix whose characters satisfy `matches`.
std::string_view TakeWhile(std::string_view& input, auto matches)
{
    const std::string_view run{input.begin(), std::ranges::find_if_not(input, matches)};
    input.remove_prefix(run.size());
    return run;
}

bool TakePrefix(std::string_view& input, std::string_view prefix)
{
    if (!input.starts_with(prefix)) return false;
    input.remove_prefix(prefix.size());
    return true;
}

// The input must not be empty, because front() is undefined on an empty view.
char TakeCharacter(std::string_view& input)
{
    const char c{input.front()};
    input.remove_prefix(1);
    return c;
}

/// Takes what follows a backslash.
bool TakeEscape(std::string_view& input, JsonUtf8Filter& filter)
{
    // The two tables run in parallel: 'n' is at index 5 in LETTERS, and index 5 of MEANINGS is the
    // line feed.
    constexpr std::string_view LETTERS{"\"\\/bfnrt"};
    constexpr std::string_view MEANINGS{"\"\\/\b\f\n\r\t"};
    if (input.empty()) return false;
    const char letter{TakeCharacter(input)};
    if (const size_t index{LETTERS.find(letter)}; index != std::string_view::npos) {
        filter.PushByte(MEANINGS[index]);
        return true;
    }
    if (letter != 'u' || input.size() < UNICODE_ESCAPE_DIGITS) return false;
    const auto codepoint{ToIntegral<uint16_t>(input.substr(0, UNICODE_ESCAPE_DIGITS), 16)};
    if (!codepoint) return false;
    input.remove_prefix(UNICODE_ESCAPE_DIGITS);
    filter.PushCodepoint(*codepoint);
    return true;
}

/// Takes what follows an opening quote.
bool TakeString(std::string_view& input, std::string& decoded)
{
    // Plain ASCII is passed on in whole runs. Quotes, backslashes, control characters and bytes
    // from 0x80 up end a run and are handled singly below.
    const auto is_plain = [](unsigned char c) { return c >= ' ' && c < 0x80 && c != '"' && c != '\\'; };
    JsonUtf8Filter filter{decoded};
    while (true) {
        filter.PushAscii(TakeWhile(input, is_plain));
        if (input.empty()) return false;
        const auto byte{static_cast<uint8_t>(TakeCharacter(input))};
        if (byte == '"') return filter.IsComplete();
        // A raw control character is not allowed inside a JSON string; a line feed must be written
        // as \n.
        if (byte < ' ') return false;
        if (byte != '\\') {
            filter.PushByte(byte);
        } else if (!TakeEscape(input, filter)) {
            return false;
        }
    }
}

bool TakeNumber(std::string_view& input, std::string& digits)
{
    digits = input.substr(0, JsonNumberLength(input));
    input.remove_prefix(digits.size());
    return !digits.empty();
}

} // namespace

size_t JsonNumberLength(std::string_view text)
{
    std::string_view rest{text};
    const auto take_digits = [&] { return TakeWhile(rest, [](char c) { return IsDigit(c); }); };

    TakePrefix(rest, "-");
    const std::string_view whole{take_digits()};
    // A lone zero may start a number, as in 0.5, but 01 is refused.
    if (whole.empty() || (whole.size() > 1 && whole.front() == '0')) return 0;
    if (TakePrefix(rest, ".") && take_digits().empty()) return 0;
    if (TakePrefix(rest, "e") || TakePrefix(rest, "E")) {
        // At most one sign is taken, so 1e+-5 finds no digits after the plus and yields 0.
        if (!TakePrefix(rest, "+")) TakePrefix(rest, "-");
        if (take_digits().empty()) return 0;
    }
    // For "-12.5e3," only the comma is left, so the length is 8 - 1 = 7.
    return text.size() - rest.size();
}

JsonTokenKind GetJsonToken(std::string_view& input, std::string& token_text)
{
    using enum JsonTokenKind;
    // The parser moves the previous text out of this string, which leaves its value unspecified
    // until it is cleared.
    token_text.clear();
    TakeWhile(input, [](char c) { return IsJsonSpace(c); });
    if (input.empty()) return None;

    // Only the prefix is compared, so "nullx" gives Null first and an Error for the x on the next
    // call.
    const auto take = [&](std::string_view word, JsonTokenKind kind) { return TakePrefix(input, word) ? kind : Error; };
    switch (input.front()) {
    case '{': return take("{", ObjectOpen);
    case '}': return take("}", ObjectClose);
    case '[': return take("[", ArrayOpen);
    case ']': return take("]", ArrayClose);
    case ':': return take(":", Colon);
    case ',': return take(",", Comma);
    case 'n': return take("null", Null);
    case 't': return take("true", True);
    case 'f': return take("false", False);
    case '"': return TakePrefix(input, "\"") && TakeString(input, token_text) ? String : Error;
    default: return TakeNumber(input, token_text) ? Number : Error;
    }
}
