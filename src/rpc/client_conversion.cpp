/*
 * Looks up each typed word in a table of conversion kinds, by its position or by the name before
 * "=", and turns it into a string or parsed JSON accordingly. Both entry points share the lookup
 * and the conversion, and differ in how they choose the kind. A word that fails to parse where
 * JSON is required ends the whole conversion with an exception, so no partial result is returned.
 */
#include "rpc/client_conversion.h"

#include "util/format.h"

#include <algorithm>
#include <optional>

namespace {

/// The kind of the method's first entry whose `field` is `value`.
template <typename Field>
std::optional<RPCConvertKind> RPCConvertTableFind(std::string_view method, Field RPCConvertEntry::*field,
                                                  std::type_identity_t<Field> value)
{
    const auto entry{std::ranges::find_if(
        RPCConvertTable, [&](const RPCConvertEntry& row) { return row.method == method && row.*field == value; })};
    // Having no entry is an ordinary outcome, which the conversion below treats like STRING.
    if (entry == RPCConvertTable.end()) return std::nullopt;
    return entry->kind;
}

JsonValue ParseNonRFCJSONValue(std::optional<RPCConvertKind> kind, std::string_view text)
{
    if (!kind || kind == RPCConvertKind::STRING) return text;
    if (JsonValue parsed; parsed.Read(text)) return parsed;
    if (kind == RPCConvertKind::JSON_OR_STRING) return text;
    throw std::runtime_error{strprintf("Error parsing JSON: %s", text)};
}

/// Whether a word that contains "=" is a plausible value for a parameter of this kind.
bool SuitsAsWhole(std::optional<RPCConvertKind> kind, std::string_view word)
{
    return kind == RPCConvertKind::STRING || (kind == RPCConvertKind::JSON && JsonValue{}.Read(word));
}

} // namespace

JsonValue RPCConvertValues(std::string_view method, std::span<const std::string> words)
{
    JsonValue params{JsonValue::Array};
    for (const std::string& word : words) {
        // The size before the append is the index of the current word: the first word is looked up
        // at position 0.
        params.Append(
            ParseNonRFCJSONValue(RPCConvertTableFind(method, &RPCConvertEntry::position, params.size()), word));
    }
    return params;
}

JsonValue RPCConvertNamedValues(std::string_view method, std::span<const std::string> words)
{
    JsonValue params{JsonValue::Object};
    JsonValue positional{JsonValue::Array};
    for (const std::string_view word : words) {
        // Words taken as named arguments do not count towards the position.
        const auto next_kind{RPCConvertTableFind(method, &RPCConvertEntry::position, positional.size())};
        if (const size_t equals{word.find('=')}; equals != std::string_view::npos) {
            const std::string_view name{word.substr(0, equals)};
            const auto named_kind{RPCConvertTableFind(method, &RPCConvertEntry::name, name)};
            // A listed name wins. Otherwise a word such as "a=b" goes to the next position if that
            // takes a string, and becomes member "a" with the string "b" if that position has no
            // entry.
            if (named_kind || !SuitsAsWhole(next_kind, word)) {
                params.SetMember(std::string{name}, ParseNonRFCJSONValue(named_kind, word.substr(equals + 1)));
                continue;
            }
        }
        positional.Append(ParseNonRFCJSONValue(next_kind, word));
    }
    if (!positional.empty()) params.AppendMember("args", std::move(positional));
    return params;
}
