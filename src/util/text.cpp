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
