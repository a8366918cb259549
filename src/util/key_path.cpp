/*
 * Translates derivation paths between text and lists of 32-bit steps, whose top bit holds the
 * hardened mark. Parsing splits the text at slashes and passes the pieces to the single-step
 * parser. Formatting masks the mark off the number and writes it back as a suffix.
 */
#include "util/key_path.h"

#include "util/format.h"
#include "util/parse.h"

#include <algorithm>

util::Expected<KeyPathElement, std::string> ParseKeyPathElement(std::span<const char> element)
{
    const std::string_view text{element.data(), element.size()};
    if (text.empty()) return util::Unexpected{strprintf("Key path value '%s' is not valid", text)};

    const bool hardened{text.ends_with('\'') || text.ends_with('h')};
    // A lone `'` leaves empty text here, which is no number and fails.
    const auto index{ToIntegral<uint32_t>(hardened ? text.substr(0, text.size() - 1) : text)};
    if (!index) return util::Unexpected{strprintf("Key path value '%s' is not a valid uint32", text)};
    // An index from 2147483648 up would itself set the bit that marks hardening.
    if (*index >= KEY_PATH_HARDENED) return util::Unexpected{strprintf("Key path value %u is out of range", *index)};
    return KeyPathElement{*index, hardened};
}

bool ParseKeyPath(std::string_view text, std::vector<uint32_t>& path)
{
    auto elements{SplitAtSeparators<std::string_view>(text, "/")};
    // Drops the empty piece behind a final slash, so `m/0/` reads like `m/0`.
    if (elements.back().empty()) elements.pop_back();
    const bool has_root{!elements.empty() && elements.front() == "m"};
    for (const std::string_view element : std::span{elements}.subspan(has_root ? 1 : 0)) {
        const auto parsed{ParseKeyPathElement(element)};
        if (!parsed) return false;
        path.push_back(parsed->Step());
    }
    return true;
}

std::string FormatKeyPath(std::span<const uint32_t> path, bool apostrophe)
{
    std::string text;
    for (const uint32_t step : path) {
        // 0x80000007 becomes `/7h`.
        text += strprintf("/%i", step & ~KEY_PATH_HARDENED);
        if (step & KEY_PATH_HARDENED) text += apostrophe ? '\'' : 'h';
    }
    return text;
}

std::string FormatKeyPathWithRoot(std::span<const uint32_t> path, bool apostrophe)
{
    return "m" + FormatKeyPath(path, apostrophe);
}

bool KeyPathHasHardenedStep(std::span<const uint32_t> path)
{
    return std::ranges::any_of(path, [](uint32_t step) { return step >= KEY_PATH_HARDENED; });
}
