/*
 * Rearranges a JSON object of named parameters into the positional array that a method expects.
 * All parameters start out as unclaimed, each declared argument in turn claims its own, and "args"
 * is claimed last. Whatever is left after that is unknown and refused, so this check has to follow
 * every claim. Names and values are kept as views and pointers into the caller's object, which
 * must stay alive and unchanged meanwhile.
 */
#include "rpc/named_params.h"

#include "util/format.h"
#include "util/text.h"

#include <map>
#include <optional>
#include <utility>

namespace {

[[noreturn]] void Refuse(const std::string& message)
{
    throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, message);
}

[[noreturn]] void RefuseRepeated(std::string_view name)
{
    Refuse(strprintf("Parameter %s specified multiple times", name));
}

/// The named parameters that no argument has claimed yet.
class UnclaimedParameters
{
public:
    struct Parameter {
        std::string_view name;
        const JsonValue& value;
    };

    explicit UnclaimedParameters(const JsonValue& named)
    {
        for (size_t i = 0; i < named.size(); ++i) {
            const std::string& name{named.GetKeys()[i]};
            if (!m_values.emplace(name, &named[i]).second) RefuseRepeated(name);
        }
    }

    /// Takes the first of these '|'-separated names that was given.
    std::optional<Parameter> Claim(std::string_view names)
    {
        for (const std::string_view name : SplitAtSeparators<std::string_view>(names, "|")) {
            // Extracting removes the entry, so no later argument can claim it again. The returned
            // reference stays valid because it points into the caller's object and not into the
            // removed node.
            if (const auto node{m_values.extract(name)}) return Parameter{name, *node.mapped()};
        }
        return std::nullopt;
    }

    void RequireNoneLeft() const
    {
        if (!m_values.empty()) Refuse(strprintf("Unknown named parameter %s", m_values.begin()->first));
    }

private:
    std::map<std::string_view, const JsonValue*> m_values;
};

struct Positions {
    std::vector<JsonValue> values;
    /// The earliest position that was filled by name, and the names of its argument.
    size_t first_named{0};
    std::string_view first_names;

    void Fill(size_t position, std::string_view names, JsonValue value)
    {
        if (values.empty()) {
            first_named = position;
            first_names = names;
        }
        // Pads skipped positions with nulls: filling position 3 when one value is present adds two
        // nulls before the new value. Positions must therefore arrive in rising order, or the
        // resize would cut off values.
        values.resize(position);
        values.push_back(std::move(value));
    }
};

// Named-only arguments do not advance the position. They collect in an options object that the
// next ordinary argument receives, so they must be declared before that argument.
Positions PlaceByName(UnclaimedParameters& parameters, std::span<const RPCArgName> arg_names)
{
    Positions positions;
    size_t position{0};
    JsonValue options{JsonValue::Object};
    for (const auto& [names, named_only] : arg_names) {
        const auto given{parameters.Claim(names)};
        if (named_only) {
            if (given) options.AppendMember(std::string{given->name}, given->value);
            continue;
        }
        if (given && !options.empty()) {
            Refuse(strprintf("Parameter %s conflicts with parameter %s", given->name, options.GetKeys().front()));
        }
        if (given) positions.Fill(position, names, given->value);
        // The exchange leaves a fresh, empty object behind, so these options are not handed to a
        // later argument as well.
        if (!options.empty()) positions.Fill(position, names, std::exchange(options, JsonValue{JsonValue::Object}));
        ++position;
    }
    return positions;
}

} // namespace

JsonValue MapNamedParameters(const JsonValue& named, std::span<const RPCArgName> arg_names)
{
    UnclaimedParameters parameters{named};
    Positions positions{PlaceByName(parameters, arg_names)};

    JsonValue params{JsonValue::Array};
    if (const auto leading{parameters.Claim("args")}; leading && leading->value.IsArray()) {
        // With two leading values, positions 0 and 1 are taken: a first named position of 1 is
        // refused, while 2 is accepted.
        if (!positions.values.empty() && positions.first_named < leading->value.size()) {
            Refuse(
                strprintf("Parameter %s specified twice both as positional and named argument", positions.first_names));
        }
        params = leading->value;
    }
    parameters.RequireNoneLeft();

    // Starts after the leading values, which replace the null padding at the same positions.
    for (size_t i = params.size(); i < positions.values.size(); ++i) {
        params.Append(std::move(positions.values[i]));
    }
    return params;
}
