#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Everything here treats text as ASCII bytes and ignores the locale.

inline constexpr std::string_view WHITESPACE{" \f\n\r\t\v"};

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool IsLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c);
}

/// Whether `c` is in `WHITESPACE`.
constexpr bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr char AsciiToLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiToUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiToLower(std::string_view text);
std::string AsciiToUpper(std::string_view text);

/// The text with its first character in upper case.
std::string Capitalize(std::string text);

bool CaseInsensitiveEqual(std::string_view a, std::string_view b);

constexpr bool ContainsNul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

/// The length, 1 to 4, of the well-formed UTF-8 character that `text` begins with; 0 when it begins with none: when it
/// is empty, or begins with a stray continuation byte, an overlong form, a surrogate, a code point above U+10FFFF or a
/// character cut short.
size_t Utf8CharacterLength(std::string_view text);
/// Whether `text` is well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view text);
/// The length of the character at the start of `text` when a viewer of UTF-8 text would take it for a line break or
/// let it turn the order of what follows, else 0: the C1 controls, the line and paragraph separators and the
/// bidirectional marks, embeddings, overrides and isolates.
size_t LayoutControlLength(std::string_view text);

/// The part of `text` between its leading and trailing runs of `characters`.
[[nodiscard]] std::string_view TrimStringView(std::string_view text, std::string_view characters = WHITESPACE);

/// A copy of that part.
[[nodiscard]] std::string TrimString(std::string_view text, std::string_view characters = WHITESPACE);

/// `text` without `prefix`, if it begins with it.
[[nodiscard]] constexpr std::string_view WithoutPrefix(std::string_view text, std::string_view prefix)
{
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

/// `text` without `suffix`, if it ends with it.
[[nodiscard]] constexpr std::string_view WithoutSuffix(std::string_view text, std::string_view suffix)
{
    if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

/// Cuts `text` at every character of `separators`. Empty pieces are kept, so n separators give n + 1 pieces.
///
/// `Piece` is `std::string` for copies, or `std::string_view` or `std::span<const char>` to point into `text`.
/// With `include_separator`, each piece but the last ends in the separator that cut it.
template <typename Piece = std::string>
std::vector<Piece> SplitAtSeparators(std::string_view text, std::string_view separators, bool include_separator = false)
{
    std::vector<Piece> pieces;
    for (size_t cut; (cut = text.find_first_of(separators)) != std::string_view::npos; text.remove_prefix(cut + 1)) {
        pieces.emplace_back(text.substr(0, include_separator ? cut + 1 : cut));
    }
    pieces.emplace_back(text);
    return pieces;
}

template <typename Piece = std::string, std::same_as<std::span<const char>> Span>
std::vector<Piece> SplitAtSeparators(Span text, std::string_view separators, bool include_separator = false)
{
    return SplitAtSeparators<Piece>(std::string_view{text.data(), text.size()}, separators, include_separator);
}

/// Concatenates `project` of each item, with `separator` between neighbours.
/// The result is a `std::string`, or a `bilingual_str` if that is what the items give.
template <typename Range, typename Separator, typename Projection = std::identity>
auto Join(const Range& items, const Separator& separator, Projection project = {})
{
    using Item = std::remove_cvref_t<decltype(std::invoke(project, *std::begin(items)))>;
    std::conditional_t<std::is_convertible_v<Item, std::string_view>, std::string, Item> joined;
    bool first{true};
    for (const auto& item : items) {
        if (!first) joined += separator;
        joined += std::invoke(project, item);
        first = false;
    }
    return joined;
}

/// Replaces every occurrence of `search`, from left to right; replacements are not searched again.
void ReplaceAllOccurrences(std::string& text, std::string_view search, std::string_view replacement);

/// `text` in single quotes, each quote in it closed, escaped and opened again, so that a POSIX shell reads it back as
/// one word, whatever it holds.
std::string ShellQuoted(std::string_view text);

/// Which punctuation `SanitizeString` keeps beside letters and digits.
enum class SanitizeRule {
    Default,          ///< For texts from peers and clients that are logged or echoed.
    UserAgentComment, ///< Without the characters that structure a user agent.
    Restricted,       ///< Safe in a file name.
    Uri,              ///< What RFC 3986 allows.
};

/// The text without the characters that `rule` does not allow.
std::string SanitizeString(std::string_view text, SanitizeRule rule = SanitizeRule::Default);

/// Breaks lines at spaces so that they fit in `width`, indenting the continuation lines. Words are never split.
std::string WrapParagraph(std::string_view text, size_t width = 79, size_t indent = 0);

/// The decimal text of an integer, never grouped.
template <std::integral T>
std::string LocaleIndependentToString(T value)
{
    return std::to_string(value);
}

/// The default text of a number: an integer in decimal, a double with six significant digits.
std::string NumberToText(double value);

template <std::integral T>
std::string NumberToText(T value)
{
    return LocaleIndependentToString(value);
}
