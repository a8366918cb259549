/*
 * Checks JSON values against the descriptions of RPC arguments and renders those descriptions as
 * help text. An argument holds its members or elements in `m_inner`, so a description is a tree.
 * `ToString` renders an argument on its own and `ToStringObj` renders it behind its key; they
 * reach the inner arguments through `MemberForms` and `ArrayForm`, which call them in turn.
 * `TraitsOf` is the one table of types, which both the type check and the help text read.
 */
#include "rpc/arg.h"

#include "rpc/method.h"
#include "util/check.h"
#include "util/format.h"
#include "util/text.h"

#include <stdexcept>
#include <utility>

namespace {

struct TypeTraits {
    /// None where several JSON types will do.
    std::optional<JsonValue::VType> json_type;
    std::string_view description;
    /// What stands for a value after its key; empty for the containers.
    std::string_view value_form;

    // Derived from the text, so a scalar type needs a non-empty `value_form`, or `ToStringObj`
    // would take it for a container and throw.
    bool IsContainer() const { return value_form.empty(); }
};

TypeTraits TraitsOf(ArgType type)
{
    // Without a default label, compilers can warn when a new type has no case here.
    switch (type) {
    case ArgType::OBJ:
    case ArgType::OBJ_NAMED_PARAMS:
    case ArgType::OBJ_USER_KEYS: return {JsonValue::Object, "json object", ""};
    case ArgType::ARR: return {JsonValue::Array, "json array", ""};
    case ArgType::STR: return {JsonValue::String, "string", "\"str\""};
    case ArgType::STR_HEX: return {JsonValue::String, "string", "\"hex\""};
    case ArgType::NUM: return {JsonValue::Number, "numeric", "n"};
    case ArgType::BOOL: return {JsonValue::Bool, "boolean", "bool"};
    case ArgType::AMOUNT: return {std::nullopt, "numeric or string", "amount"};
    case ArgType::RANGE: return {std::nullopt, "numeric or array", "n or [n,n]"};
    }
    ThrowUnreachable();
}

// A comma follows every element, the last one included, because the dots come next: one string
// element named `txid` gives `["txid",...]`.
std::string ArrayForm(const RPCArg& array, bool oneline)
{
    return "[" + Join(array.m_inner, "", [&](const RPCArg& element) { return element.ToString(oneline) + ","; }) +
           "...]";
}

std::string MemberForms(const RPCArg& object, bool oneline)
{
    return Join(object.m_inner, ",", [&](const RPCArg& member) { return member.ToStringObj(oneline); });
}

const std::string& CheckedOnelineDescription(const RPCArg& arg)
{
    const std::string& text{arg.m_opts.oneline_description};
    // A quoted text would present the argument as a string. This is checked only while the
    // documentation checks are enabled; otherwise the text is used as it stands.
    if (text.starts_with('"') && !arg.IsString() && IsRpcDocCheckEnabled()) {
        throw std::runtime_error{FormatInternalBugMessage(
            strprintf("non-string RPC arg \"%s\" quotes oneline_description:\n%s", arg.m_names, text))};
    }
    return text;
}

// A `Default` is written as JSON, so the number 6 gives ", optional, default=6" and a string keeps
// its quotes. After the first two cases only a `Requirement` can be left, so the `std::get` cannot
// throw.
std::string DescribeFallback(const RPCArg::Fallback& fallback, bool is_named)
{
    if (const auto* hint{std::get_if<RPCArg::DefaultText>(&fallback)}) return ", optional, default=" + hint->text;
    if (const auto* given{std::get_if<RPCArg::Default>(&fallback)}) {
        return ", optional, default=" + given->value.Write();
    }
    if (std::get<RPCArg::Requirement>(fallback) == RPCArg::REQUIRED) return ", required";
    return is_named ? ", optional" : "";
}

} // namespace

RPCArg::RPCArg(std::string_view names, Type type, const Fallback& fallback, std::string_view description)
    : RPCArg{names, type, fallback, description, RPCArgOptions{}}
{}

RPCArg::RPCArg(std::string_view names, Type type, const Fallback& fallback, std::string_view description,
               const RPCArgOptions& options)
    : m_names{names}, m_type{type}, m_fallback{fallback}, m_description{description}, m_opts{options}
{
    // The containers have to use a constructor that takes an inner list, even if that list is
    // empty. The constructor with the list makes the opposite check.
    CheckNonFatal(type != Type::ARR && type != Type::OBJ && type != Type::OBJ_NAMED_PARAMS &&
                  type != Type::OBJ_USER_KEYS);
}

template <std::same_as<std::vector<RPCArg>> List>
RPCArg::RPCArg(std::string_view names, Type type, const Fallback& fallback, std::string_view description, List inner,
               const RPCArgOptions& options)
    : m_names{names},
      m_type{type},
      m_inner{std::move(inner)},
      m_fallback{fallback},
      m_description{description},
      m_opts{options}
{
    CheckNonFatal(type == Type::ARR || type == Type::OBJ || type == Type::OBJ_NAMED_PARAMS ||
                  type == Type::OBJ_USER_KEYS);
}

// The template's body is visible in this file only, so the one instance that its constraint admits
// must be created here for other files to link to.
template RPCArg::RPCArg(std::string_view, Type, const Fallback&, std::string_view, std::vector<RPCArg>,
                        const RPCArgOptions&);

// Elements of an initializer list are const, so they are copied into a vector here, which the
// constructor above then moves into place.
RPCArg::RPCArg(std::string_view names, Type type, const Fallback& fallback, std::string_view description,
               std::initializer_list<RPCArg> inner, const RPCArgOptions& options)
    : RPCArg{names, type, fallback, description, std::vector<RPCArg>(inner), options}
{}

RPCArg::RPCArg(const RPCArg&) = default;
// A growing vector moves its elements only if that cannot throw; without `noexcept` it would copy
// whole trees of arguments.
RPCArg::RPCArg(RPCArg&&) noexcept = default;
RPCArg& RPCArg::operator=(const RPCArg&) = default;
RPCArg& RPCArg::operator=(RPCArg&&) noexcept = default;
RPCArg::~RPCArg() = default;

// Only an explicit REQUIRED makes an argument mandatory. With either kind of default the variant
// holds no `Requirement`, and the null pointer already means optional.
bool RPCArg::IsOptional() const
{
    const auto* requirement{std::get_if<Requirement>(&m_fallback)};
    return !requirement || *requirement != REQUIRED;
}

std::string_view RPCArg::GetFirstName() const
{
    // For `verbosity|verbose` this is `verbosity`. Without a '|', `find` returns npos and the
    // whole name is kept. The view points into `m_names` and must not outlive the argument.
    return std::string_view{m_names}.substr(0, m_names.find('|'));
}

const std::string& RPCArg::GetName() const
{
    CheckNonFatal(std::string::npos == m_names.find('|'));
    return m_names;
}

std::vector<std::string_view> RPCArg::GetAllNames() const
{
    return SplitAtSeparators<std::string_view>(m_names, "|");
}

std::optional<std::string> RPCArg::FindMismatch(const JsonValue& value) const
{
    // A null counts as left out, but only for an optional argument; a required one reports it as a
    // mismatch.
    if (m_opts.no_type_check || (IsOptional() && value.IsNull())) return std::nullopt;
    const auto expected{TraitsOf(m_type).json_type};
    // AMOUNT and RANGE have no single JSON type, so any value passes here and the parsing of it
    // has to refuse a wrong one.
    if (!expected || value.Kind() == *expected) return std::nullopt;
    return strprintf("JSON value of type %s is not of expected type %s", JsonValueTypeName(value.Kind()),
                     JsonValueTypeName(*expected));
}

std::string RPCArg::ToString(bool oneline) const
{
    // The override applies to the usage line only. Inner arguments receive the same `oneline`, so
    // an array's elements can bring their own override.
    if (oneline && !m_opts.oneline_description.empty()) return CheckedOnelineDescription(*this);
    switch (m_type) {
    case Type::STR:
    case Type::STR_HEX: return strprintf("\"%s\"", GetFirstName());
    case Type::NUM:
    case Type::BOOL:
    case Type::AMOUNT:
    case Type::RANGE: return std::string{GetFirstName()};
    case Type::OBJ: return "{" + MemberForms(*this, oneline) + "}";
    case Type::OBJ_NAMED_PARAMS:
    case Type::OBJ_USER_KEYS: return "{" + MemberForms(*this, oneline) + ",...}";
    case Type::ARR: return ArrayForm(*this, oneline);
    }
    ThrowUnreachable();
}

// A number named `height` gives `"height":n` in the usage line and `"height": n` in the list of
// arguments.
std::string RPCArg::ToStringObj(bool oneline) const
{
    const std::string key{strprintf("\"%s\":%s", GetFirstName(), oneline ? "" : " ")};
    // Arrays must be handled before the container check below, which would otherwise reject them
    // along with the objects.
    if (m_type == Type::ARR) return key + ArrayForm(*this, oneline);
    const TypeTraits traits{TraitsOf(m_type)};
    if (traits.IsContainer()) ThrowUnreachable();
    return key + std::string{traits.value_form};
}

std::string RPCArg::DescribeTypeAndDefault(bool is_named) const
{
    // The second text is the type, so a list that is not empty needs two entries; with only one,
    // `at` throws.
    const std::string_view type_text{m_opts.type_texts.empty() ? TraitsOf(m_type).description
                                                               : std::string_view{m_opts.type_texts.at(1)}};
    // A number with default 6 and the description "The depth" becomes "(numeric, optional,
    // default=6) The depth".
    std::string text{strprintf("(%s%s)", type_text, DescribeFallback(m_fallback, is_named))};
    if (m_type == Type::OBJ_NAMED_PARAMS) {
        text += " Options object that can be used to pass named arguments, listed below.";
    }
    if (!m_description.empty()) text += " " + m_description;
    return text;
}
