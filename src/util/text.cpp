#include "util/text.h"

#include "util/check.h"
#include "util/format.h"

#include <algorithm>

namespace {

constexpr size_t NOT_FOUND{std::string_view::npos};

std::string_view AllowedPunctuation(SanitizeRule rule)
{
    switch (rule) {
    case SanitizeRule::Default: return " .,;-_/:?@()";
    case SanitizeRule::UserAgentComment: return " .,;-_?@";
    case SanitizeRule::Restricted: return ".-_";
    case SanitizeRule::Uri: return "!*'();:@&=+$,/?#[]-_.~%";
    }
    return {};
}

/// Appends one line of input, which holds no line feed, as one or more lines of output.
void AppendWrappedLine(std::string& out, std::string_view line, size_t width, size_t indent)
{
    for (size_t room{width}; line.size() > room; room = width - indent) {
        size_t cut{line.rfind(' ', room)};
        if (cut == NOT_FOUND) cut = line.find(' ');
        if (cut == NOT_FOUND) break;
        out += line.substr(0, cut);
        out += '\n';
        out.append(indent, ' ');
        line.remove_prefix(cut + 1);
    }
    out += line;
}

} // namespace

std::string AsciiToLower(std::string_view text)
{
    std::string lower{text};
    for (char& c : lower) {
        c = AsciiToLower(c);
    }
    return lower;
}

std::string AsciiToUpper(std::string_view text)
{
    std::string upper{text};
    for (char& c : upper) {
        c = AsciiToUpper(c);
    }
    return upper;
}

std::string Capitalize(std::string text)
{
    if (!text.empty()) text.front() = AsciiToUpper(text.front());
    return text;
}

bool CaseInsensitiveEqual(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiToLower(x) == AsciiToLower(y); });
}

size_t Utf8CharacterLength(std::string_view text)
{
    if (text.empty()) return 0;
    const auto lead{static_cast<unsigned char>(text[0])};
    if (lead < 0x80) return 1;
    size_t length;
    // The second byte's range is narrower after the leads whose full range would hold overlong forms (E0, F0),
    // surrogates (ED) or code points above U+10FFFF (F4).
    unsigned char low{0x80};
    unsigned char high{0xbf};
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t k{1}; k < length; ++k) {
        const auto byte{static_cast<unsigned char>(text[k])};
        if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xbf)) return 0;
    }
    return length;
}

bool IsValidUtf8(std::string_view text)
{
    while (!text.empty()) {
        const size_t length{Utf8CharacterLength(text)};
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

size_t LayoutControlLength(std::string_view text)
{
    const auto byte{[&](size_t index) { return index < text.size() ? static_cast<unsigned char>(text[index]) : 0U; }};
    if (byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) return 2;
    if (byte(0) == 0xd8 && byte(1) == 0x9c) return 2;
    if (byte(0) == 0xe2 && byte(1) == 0x80 && (byte(2) == 0x8e || byte(2) == 0x8f)) return 3;
    if (byte(0) == 0xe2 && byte(1) == 0x80 && byte(2) >= 0xa8 && byte(2) <= 0xae) return 3;
    if (byte(0) == 0xe2 && byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9) return 3;
    return 0;
}

std::string_view TrimStringView(std::string_view text, std::string_view characters)
{
    const size_t first{text.find_first_not_of(characters)};
    if (first == NOT_FOUND) return text.substr(text.size());
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string TrimString(std::string_view text, std::string_view characters)
{
    return std::string{TrimStringView(text, characters)};
}

void ReplaceAllOccurrences(std::string& text, std::string_view search, std::string_view replacement)
{
    size_t match{search.empty() ? NOT_FOUND : text.find(search)};
    if (match == NOT_FOUND) return;

    std::string replaced;
    replaced.reserve(text.size());
    std::string_view rest{text};
    for (; match != NOT_FOUND; match = rest.find(search)) {
        replaced += rest.substr(0, match);
        replaced += replacement;
        rest.remove_prefix(match + search.size());
    }
    replaced += rest;
    text = std::move(replaced);
}

std::string ShellQuoted(std::string_view text)
{
    std::string quoted{text};
    ReplaceAllOccurrences(quoted, "'", R"('\'')");
    return "'" + quoted + "'";
}

std::string SanitizeString(std::string_view text, SanitizeRule rule)
{
    const std::string_view punctuation{AllowedPunctuation(rule)};
    std::string kept{text};
    std::erase_if(kept, [&](char c) { return !IsLetterOrDigit(c) && punctuation.find(c) == NOT_FOUND; });
    return kept;
}

std::string WrapParagraph(std::string_view text, size_t width, size_t indent)
{
    Assert(width >= indent);
    std::string wrapped;
    for (const auto line : SplitAtSeparators<std::string_view>(text, "\n")) {
        AppendWrappedLine(wrapped, line, width, indent);
        wrapped += '\n';
    }
    wrapped.pop_back();
    return wrapped;
}

std::string NumberToText(double value)
{
    return strprintf("%g", value);
}
