/*
 * Converts amounts to decimal text and back with integers alone, so that no digit is lost to
 * floating point.
 */
#include "util/money_text.h"

#include "util/format.h"
#include "util/parse.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr size_t MAX_WHOLE_DIGITS{10};
constexpr size_t MAX_DECIMALS{8};
constexpr size_t MIN_SHOWN_DECIMALS{2};

} // namespace

std::string FormatAmount(CAmount amount)
{
    // Splitting before taking magnitudes spares the most negative amount an overflow.
    std::string text{strprintf("%d.%08d", std::abs(amount / COIN), std::abs(amount % COIN))};
    const size_t shortest{text.size() - (MAX_DECIMALS - MIN_SHOWN_DECIMALS)};
    // `1.50000000` has a `shortest` of 4, while its last non-zero digit would end it at 3, so
    // `1.50` remains.
    text.resize(std::max(shortest, text.find_last_not_of('0') + 1));
    if (amount < 0) text.insert(text.begin(), '-');
    return text;
}

std::optional<CAmount> ParseAmount(std::string_view text)
{
    text = TrimStringView(text);
    if (text.empty()) return std::nullopt;
    const std::string_view whole{text.substr(0, text.find('.'))};
    const std::string_view decimals{WithoutPrefix(text.substr(whole.size()), ".")};
    // Caps the joined text at 18 digits and keeps the padding count below from wrapping.
    if (whole.size() > MAX_WHOLE_DIGITS || decimals.size() > MAX_DECIMALS) return std::nullopt;

    // `1.5` becomes 150000000. A sign or a second point stays in the text and fails as a number.
    std::string zequin{whole};
    zequin.append(decimals).append(MAX_DECIMALS - decimals.size(), '0');
    const auto amount{ToIntegral<uint64_t>(zequin)};
    if (!amount || *amount > uint64_t{MAX_MONEY}) return std::nullopt;
    return static_cast<CAmount>(*amount);
}
