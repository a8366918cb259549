/*
 * Enforces a command's declaration around its handler and gives the handler typed access to its
 * parameters. `HandleRequest` is the way in: it checks the count, then the JSON types, runs the
 * handler and, if so configured, compares the result with the declared shapes. During the run,
 * `RPCCall` turns a name into a position and reads the request or the declared default there.
 * `CheckDeclaration` stands apart from requests and vets the names and defaults of the declaration
 * itself.
 */
#include "rpc/method.h"

#include "common/args.h"
#include "util/check.h"
#include "util/format.h"

#include <algorithm>
#include <map>
#include <span>
#include <type_traits>
#include <utility>

namespace {

/// The ways in which a name has been used. It may be both `POSITIONAL` and `NAMED`, but no other two, and none twice.
enum NameUse { POSITIONAL = 1, NAMED = 2, NAMED_ONLY = 4 };
using NameUses = std::map<std::string_view, int>;

// Gives the same verdict whether the positional argument or an option of the same name is claimed
// first.
void ClaimPositionalNames(const RPCArg& arg, NameUses& uses)
{
    for (const std::string_view name : arg.GetAllNames()) {
        // A name not seen before starts at 0, so its first claim passes the checks below. The
        // map's keys are views, so the text of the names must outlive it.
        int& param_type{uses[name]};
        CheckNonFatal(!(param_type & POSITIONAL));
        CheckNonFatal(!(param_type & NAMED_ONLY));
        param_type |= POSITIONAL;
    }
}

void ClaimOptionNames(const RPCArg& inner, NameUses& uses)
{
    for (const std::string_view name : inner.GetAllNames()) {
        int& param_type{uses[name]};
        // An option marked `also_positional` may share a positional name: 1 becomes 1 | 2 = 3. A
        // second such option of that name then fails on `NAMED`.
        CheckNonFatal(!(param_type & POSITIONAL) || inner.m_opts.also_positional);
        CheckNonFatal(!(param_type & NAMED));
        CheckNonFatal(!(param_type & NAMED_ONLY));
        param_type |= inner.m_opts.also_positional ? NAMED : NAMED_ONLY;
    }
}

// A null default fits every type. An amount may default to a number or a string, while a range
// takes only a number here.
void CheckDefaultFits(RPCArg::Type type, const JsonValue& value)
{
    switch (value.Kind()) {
    case JsonValue::Null: return;
    case JsonValue::Object: CheckNonFatal(type == RPCArg::Type::OBJ); return;
    case JsonValue::Array: CheckNonFatal(type == RPCArg::Type::ARR); return;
    case JsonValue::Bool: CheckNonFatal(type == RPCArg::Type::BOOL); return;
    case JsonValue::String:
        CheckNonFatal(type == RPCArg::Type::STR || type == RPCArg::Type::STR_HEX || type == RPCArg::Type::AMOUNT);
        return;
    case JsonValue::Number:
        CheckNonFatal(type == RPCArg::Type::NUM || type == RPCArg::Type::AMOUNT || type == RPCArg::Type::RANGE);
        return;
    }
    ThrowUnreachable();
}

/// The arguments that can be passed by name in place of `arg`.
const std::vector<RPCArg>& NamedOptions(const RPCArg& arg)
{
    // Static, because a reference to it is returned. Callers can loop over the result for any
    // argument and do nothing where there are no options.
    static const std::vector<RPCArg> NONE;
    return arg.m_type == ArgType::OBJ_NAMED_PARAMS ? arg.m_inner : NONE;
}

// Gathers all mismatches before throwing, so that a client sees them in one reply. The loop runs
// over the declared arguments, so omitted trailing ones are looked up past the end of `params` and
// must read as null there.
void CheckParamTypes(const std::vector<RPCArg>& args, const JsonValue& params)
{
    JsonValue mismatches{JsonValue::Object};
    for (size_t i = 0; i < args.size(); ++i) {
        if (auto mismatch{args[i].FindMismatch(params[i])}) {
            // Positions are counted from 1 for the reader: index 0 is reported as "Position 1".
            mismatches.AppendMember(strprintf("Position %s (%s)", i + 1, args[i].m_names), std::move(*mismatch));
        }
    }
    if (!mismatches.empty()) {
        throw JSONRPCErrorObject(RPC_WRONG_TYPE, strprintf("Wrong type passed:\n%s", mismatches.Write(4)));
    }
}

// One matching alternative is enough. A method that declares no results at all fails here for any
// value.
void CheckResult(const RPCMethod& method, const JsonValue& value)
{
    JsonValue mismatches{JsonValue::Array};
    for (const RPCResult& result : method.results) {
        auto mismatch{result.FindMismatch(value)};
        if (!mismatch) return;
        mismatches.Append(std::move(*mismatch));
    }
    // A single alternative is shown by itself, without an array around it.
    const std::string explanation{mismatches.empty() ? "no possible results defined"
                                                     : (mismatches.size() == 1 ? mismatches[0] : mismatches).Write(4)};
    throw std::runtime_error{
        FormatInternalBugMessage(strprintf("RPC call \"%s\" returned incorrect type:\n%s", method.name, explanation))};
}

// `bool` is tested first because it also counts as an integral type. A `std::string_view` result
// owns no text and is good only as long as the string it was taken from.
template <typename T>
T Convert(const JsonValue& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value.GetBool();
    } else if constexpr (std::is_integral_v<T>) {
        return value.GetInt<T>();
    } else if constexpr (std::is_floating_point_v<T>) {
        return value.GetReal();
    } else {
        return value.GetString();
    }
}

} // namespace

// An explicit null is treated like an omitted parameter. The reference returned points into the
// request or the declaration, so it must not be kept beyond them.
const JsonValue& RPCCall::Arg(std::string_view name) const
{
    const size_t position{method.GetParamIndex(name)};
    const JsonValue& given{request.params[position]};
    const auto* fallback{std::get_if<RPCArg::Default>(&method.args[position].m_fallback)};
    return given.IsNull() && fallback ? fallback->value : given;
}

template <typename T>
T RPCCall::ArgValue(std::string_view name) const
{
    const RPCArg& param{method.args[method.GetParamIndex(name)]};
    const bool required{!param.IsOptional()};
    // Tests the declaration, not the request: an optional argument without an `RPCArg::Default`
    // fails here even when the client has sent a value. Such arguments are read with `MaybeArg`.
    CheckNonFatal(required || std::holds_alternative<RPCArg::Default>(param.m_fallback));
    return Convert<T>(Arg(name));
}

template <typename T>
std::optional<T> RPCCall::MaybeArg(std::string_view name) const
{
    const JsonValue& value{Arg(name)};
    if (value.IsNull()) return std::nullopt;
    return Convert<T>(value);
}

// The templates are defined in this source file, so other files can link only to the types
// instantiated below. A further type needs a line of its own here.
#define INSTANTIATE_ACCESSORS(T)                                                                                       \
    template T RPCCall::ArgValue<T>(std::string_view) const;                                                           \
    template std::optional<T> RPCCall::MaybeArg<T>(std::string_view) const

INSTANTIATE_ACCESSORS(bool);
INSTANTIATE_ACCESSORS(int);
INSTANTIATE_ACCESSORS(unsigned);
INSTANTIATE_ACCESSORS(int64_t);
INSTANTIATE_ACCESSORS(uint64_t);
INSTANTIATE_ACCESSORS(double);
INSTANTIATE_ACCESSORS(std::string);
INSTANTIATE_ACCESSORS(std::string_view);

void RPCMethod::CheckDeclaration() const
{
    // One map serves the whole command, so an option also clashes with names from other arguments.
    NameUses uses;
    for (const RPCArg& arg : args) {
        ClaimPositionalNames(arg, uses);
        for (const RPCArg& option : NamedOptions(arg)) {
            ClaimOptionNames(option, uses);
        }
        if (const auto* fallback{std::get_if<RPCArg::Default>(&arg.m_fallback)}) {
            CheckDefaultFits(arg.m_type, fallback->value);
        }
    }
}

JsonValue RPCMethod::HandleRequest(const JSONRPCRequest& request) const
{
    // Answered before the count is looked at, since the list depends on the declaration alone.
    if (request.mode == JSONRPCRequest::ARG_MAP) return ListArgPositions();
    if (request.mode == JSONRPCRequest::HELP || !AcceptsArgCount(request.params.size())) throw HelpResult{ToString()};
    CheckParamTypes(args, request.params);

    // `RPCCall` holds only references, so a handler must not let it outlive the request.
    JsonValue result{handler(RPCCall{*this, request, request.context})};
    // By now the handler has run, so whatever it changed stays changed even if this check throws.
    if (IsRpcDocCheckEnabled()) CheckResult(*this, result);
    return result;
}

bool RPCMethod::AcceptsArgCount(size_t count) const
{
    // Must come first, as `subspan` is undefined for a count beyond the size. With one required
    // and two optional arguments, counts 1 to 3 pass, while 0 and 4 do not.
    if (count > args.size()) return false;
    return std::ranges::all_of(std::span{args}.subspan(count), &RPCArg::IsOptional);
}

size_t RPCMethod::GetParamIndex(std::string_view arg_name) const
{
    // Compares first names only, so a handler that asks by an alias fails the check below.
    const auto it{std::ranges::find(args, arg_name, &RPCArg::GetFirstName)};
    CheckNonFatal(it != args.end());
    return it - args.begin();
}

// Options come just before the argument that holds them. The entries that are not `named_only` are
// as many as `args` and in the same order, so counting them gives the positions.
std::vector<RPCArgName> RPCMethod::ArgNamesWithFlags() const
{
    std::vector<RPCArgName> names;
    for (const RPCArg& arg : args) {
        for (const RPCArg& option : NamedOptions(arg)) {
            names.push_back({.names = option.m_names, .named_only = true});
        }
        names.push_back({.names = arg.m_names, .named_only = false});
    }
    return names;
}

JsonValue RPCMethod::ListArgPositions() const
{
    JsonValue rows{JsonValue::Array};
    const auto add_row{[&](size_t position, std::string_view arg_name, const RPCArg& arg) {
        JsonValue row{JsonValue::Array};
        // `name` is the command's own name, which is why the lambda's parameter is called
        // `arg_name`.
        row.AppendAll({name, position, arg_name, arg.IsString()});
        rows.Append(std::move(row));
    }};
    for (size_t i = 0; i < args.size(); ++i) {
        for (const std::string_view arg_name : args[i].GetAllNames()) {
            add_row(i, arg_name, args[i]);
            // Options get the position of the object that holds them, and are repeated for each of
            // its names: 2 names and 3 single-name options give 2 + 2 * 3 = 8 rows.
            for (const RPCArg& option : NamedOptions(args[i])) {
                for (const std::string_view option_name : option.GetAllNames()) {
                    add_row(i, option_name, option);
                }
            }
        }
    }
    return rows;
}

bool IsRpcDocCheckEnabled()
{
    return gArgs.GetBoolArg("-rpcdoccheck", DEFAULT_RPC_DOC_CHECK);
}

bool IsDeprecatedRpcAllowed(std::string_view name)
{
    const std::vector<std::string> allowed{gArgs.GetArgs("-deprecatedrpc")};
    // The name must equal one whole value of the option, which may be given several times.
    return std::ranges::find(allowed, name) != allowed.end();
}
