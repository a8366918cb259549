/*
 * Encodes and decodes Bech32 and Bech32m text, which differ here in the constant that the checksum
 * must come to. Reading starts in `SplitFields`, which yields either a lower-case prefix with its
 * five-bit values or a complaint with positions. `Decode` drops the complaint, while
 * `LocateErrors` returns it, or else goes on to search for the characters that spoil the checksum.
 * Writing and checking run the same polynomial over the expanded prefix and the values.
 */
#include "keys/bech32.h"

#include "keys/bech32_locator.h"
#include "util/text.h"

#include <array>
#include <cassert>
#include <variant>

namespace bech32 {
namespace {

using Values = std::vector<uint8_t>;
using Complaint = std::pair<std::string, std::vector<int>>;

constexpr std::string_view CHARSET{"qpzry9x8gf2tvdw0s3jn54khce6mua7l"};
constexpr std::array ENCODINGS{Encoding::BECH32, Encoding::BECH32M};

/// The value of each ASCII character, in either case, or -1.
constexpr auto CHARACTER_VALUES{[] {
    std::array<int8_t, 128> values{};
    for (size_t code = 0; code < values.size(); ++code) {
        const size_t value{CHARSET.find(AsciiToLower(static_cast<char>(code)))};
        values[code] = value == std::string_view::npos ? -1 : static_cast<int8_t>(value);
    }
    return values;
}()};

/// What the checksum polynomial of a valid text comes to.
uint32_t EncodingConstant(Encoding encoding)
{
    assert(encoding == Encoding::BECH32 || encoding == Encoding::BECH32M);
    return encoding == Encoding::BECH32 ? 1 : 0x2bc830a3;
}

/// The polynomial over GF(32) with a leading 1 and the given coefficients, modulo the code's generator: six values of
/// five bits.
uint32_t PolyMod(const Values& coefficients)
{
    constexpr std::array<uint32_t, 5> GENERATOR{0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    uint32_t residue{1};
    for (const uint8_t coefficient : coefficients) {
        // The residue has 30 bits, so this is the five-bit coefficient that the shift below pushes
        // out. Each of its set bits folds one generator word back in.
        const uint32_t top{residue >> 25};
        residue = ((residue & 0x1ffffff) << 5) ^ coefficient;
        for (size_t bit = 0; bit < GENERATOR.size(); ++bit) {
            if ((top >> bit) & 1) residue ^= GENERATOR[bit];
        }
    }
    return residue;
}

Values PreparePolynomialCoefficients(std::string_view hrp, std::span<const uint8_t> values)
{
    Values coefficients;
    // The room for a checksum lets `Encode` extend the list without another allocation.
    coefficients.reserve(2 * hrp.size() + 1 + values.size() + CHECKSUM_SIZE);
    // The prefix goes in as its high bits, a zero, then its low five bits: "bc" becomes 3, 3, 0,
    // 2, 3.
    for (const unsigned char c : hrp)
        coefficients.push_back(c >> 5);
    coefficients.push_back(0);
    for (const unsigned char c : hrp)
        coefficients.push_back(c & 31);
    coefficients.insert(coefficients.end(), values.begin(), values.end());
    return coefficients;
}

/// Records every character that is unprintable, or a letter whose case differs from the first letter's.
bool CheckCharacters(std::string_view text, std::vector<int>& positions)
{
    bool lower_case{false};
    bool upper_case{false};
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c{static_cast<unsigned char>(text[i])};
        bool acceptable{c >= '!' && c <= '~'};
        // One assignment sets both the verdict and the flag. A letter of the wrong case leaves its
        // own flag false, so the first letter's case keeps ruling: "aBc" records position 1 alone.
        if (c >= 'a' && c <= 'z') acceptable = lower_case = !upper_case;
        if (c >= 'A' && c <= 'Z') acceptable = upper_case = !lower_case;
        if (!acceptable) positions.push_back(static_cast<int>(i));
    }
    return positions.empty();
}

/// A well-formed text whose checksum has yet to be judged.
struct Fields {
    std::string hrp;
    Values values; ///< The checksum included.

    uint32_t Residue(Encoding encoding) const
    {
        return PolyMod(PreparePolynomialCoefficients(hrp, values)) ^ EncodingConstant(encoding);
    }
};

Complaint ComplainAt(std::string message, size_t position)
{
    return {std::move(message), {static_cast<int>(position)}};
}

std::variant<Fields, Complaint> SplitFields(std::string_view text, size_t limit)
{
    // The position reported is the index of the first character beyond the limit.
    if (text.size() > limit) return ComplainAt("Bech32 string too long", limit);
    if (std::vector<int> positions; !CheckCharacters(text, positions)) {
        return Complaint{"Invalid character or mixed case", std::move(positions)};
    }

    // The prefix may contain the separator too, so the last one counts.
    const size_t separator{text.rfind(SEPARATOR)};
    if (separator == std::string_view::npos) return Complaint{"Missing separator", {}};
    // The prefix must not be empty, and a whole checksum must follow; `Decode` relies on that when
    // it cuts the checksum off. The data between them may be empty.
    if (separator == 0 || separator + CHECKSUM_SIZE >= text.size()) {
        return ComplainAt("Invalid separator position", separator);
    }

    Fields fields{AsciiToLower(text.substr(0, separator)), {}};
    for (size_t i = separator + 1; i < text.size(); ++i) {
        // `CheckCharacters` has let through nothing above '~', so the index stays inside the table
        // of 128.
        const int8_t value{CHARACTER_VALUES[static_cast<unsigned char>(text[i])]};
        if (value < 0) return ComplainAt("Invalid Base 32 character", i);
        fields.values.push_back(value);
    }
    return fields;
}

/// Blames the encoding that needs the fewer errors to explain the text.
Complaint LocateChecksumErrors(const Fields& fields, size_t text_size)
{
    Complaint best{"Invalid checksum", {}};
    for (const Encoding encoding : ENCODINGS) {
        const uint32_t residue{fields.Residue(encoding)};
        // A checksum that holds in either encoding means no error, so a complaint already found
        // for the other is dropped.
        if (residue == 0) return {};

        std::vector<int> positions{FindErrorDistances(residue, fields.values.size())};
        // On a tie the earlier encoding, Bech32, keeps the blame.
        if (positions.empty() || (!best.second.empty() && best.second.size() <= positions.size())) continue;
        // Distances count back from the last character: in a text of 20, distance 2 is index 17.
        for (int& position : positions)
            position = static_cast<int>(text_size) - 1 - position;
        best = {encoding == Encoding::BECH32M ? "Invalid Bech32m checksum" : "Invalid Bech32 checksum", positions};
    }
    return best;
}

} // namespace

std::string Encode(Encoding encoding, std::string_view hrp, std::span<const uint8_t> values)
{
    // The data characters are lower-case, so an upper-case prefix would make a mixed text that
    // `CheckCharacters` refuses.
    for (const char c : hrp)
        assert(c < 'A' || c > 'Z');

    Values coefficients{PreparePolynomialCoefficients(hrp, values)};
    // Zeros hold the checksum's place while the residue is computed. Putting that residue,
    // combined with the constant, there instead makes the whole text come to the constant.
    coefficients.resize(coefficients.size() + CHECKSUM_SIZE);
    const uint32_t checksum{PolyMod(coefficients) ^ EncodingConstant(encoding)};

    std::string text{hrp};
    text.reserve(hrp.size() + 1 + values.size() + CHECKSUM_SIZE);
    text += SEPARATOR;
    for (const uint8_t value : values)
        text += CHARSET[value];
    // The highest five bits go first, the order in which `PolyMod` reads them back.
    for (size_t i = CHECKSUM_SIZE; i-- > 0;)
        text += CHARSET[(checksum >> (5 * i)) & 31];
    return text;
}

Decoded Decode(std::string_view text, size_t limit)
{
    auto split{SplitFields(text, limit)};
    auto* const fields{std::get_if<Fields>(&split)};
    if (!fields) return {};
    for (const Encoding encoding : ENCODINGS) {
        // The two constants differ, so at most one encoding can leave zero.
        if (fields->Residue(encoding) != 0) continue;
        fields->values.resize(fields->values.size() - CHECKSUM_SIZE);
        return {encoding, std::move(fields->hrp), std::move(fields->values)};
    }
    return {};
}

std::pair<std::string, std::vector<int>> LocateErrors(std::string_view text, size_t limit)
{
    const auto split{SplitFields(text, limit)};
    if (const auto* const complaint{std::get_if<Complaint>(&split)}) return *complaint;
    return LocateChecksumErrors(std::get<Fields>(split), text.size());
}

} // namespace bech32
