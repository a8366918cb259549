/*
 * Builds an OpenRPC document from the declarations that the registered commands' factories
 * produce. Each documented method is constructed, its arguments and results are walked
 * recursively, and their types become JSON Schema fragments put together from small builders.
 * Arguments and results take parallel paths, where one function translates the declared type and a
 * wrapper handles unchecked types. Facts outside the standard vocabulary go into members prefixed
 * "x-quorvane-". The result description at the end lists the document's members by hand, so it has
 * to change together with the code that writes them.
 */
#include "rpc/openrpc.h"

#include "rpc/table.h"
#include "util/build_settings.h"
#include "util/check.h"
#include "util/client_version.h"
#include "util/format.h"
#include "util/text.h"

#include <initializer_list>
#include <set>
#include <utility>

namespace {

constexpr const char* OPENRPC_VERSION{"1.4.1"};

// An initializer list gives out const elements, so each value is copied into the object even if
// the caller moved it into the list.
JsonValue MakeObject(std::initializer_list<std::pair<std::string_view, JsonValue>> members)
{
    JsonValue object{JsonValue::Object};
    for (const auto& [key, value] : members) {
        object.SetMember(std::string{key}, value);
    }
    return object;
}

JsonValue MakeArray(const std::vector<JsonValue>& values)
{
    JsonValue array{JsonValue::Array};
    array.AppendAll(values);
    return array;
}

void SetDescription(JsonValue& object, const std::string& description)
{
    if (!description.empty()) object.SetMember("description", description);
}

// An empty schema sets no limits and so accepts any value. ArgSchema also uses this emptiness to
// recognize a type that was left open.
JsonValue AnySchema()
{
    return JsonValue{JsonValue::Object};
}

JsonValue TypeSchema(std::string_view type)
{
    return MakeObject({{"type", type}});
}

JsonValue HexSchema()
{
    // The pattern asks for whole bytes, so "0aff" and the empty string match while "abc" does not.
    return MakeObject({{"type", "string"}, {"pattern", "^([0-9a-fA-F]{2})*$"}});
}

JsonValue UnitSchema(std::string_view unit)
{
    return MakeObject({{"type", "number"}, {"x-quorvane-unit", unit}});
}

JsonValue ArraySchema(const JsonValue& items)
{
    return MakeObject({{"type", "array"}, {"items", items}});
}

// With an array under "items", each schema applies to the element at its own position. The other
// members fix the length, so two schemas accept arrays of exactly two elements.
JsonValue TupleSchema(const std::vector<JsonValue>& items)
{
    return MakeObject({{"type", "array"},
                       {"items", MakeArray(items)},
                       {"additionalItems", false},
                       {"minItems", items.size()},
                       {"maxItems", items.size()}});
}

JsonValue MapSchema(const JsonValue& values)
{
    return MakeObject({{"type", "object"}, {"additionalProperties", values}});
}

/// Accepts what one of the alternatives does, or anything if there are none.
JsonValue ChoiceSchema(const std::vector<JsonValue>& alternatives, std::string_view keyword = "oneOf")
{
    if (alternatives.empty()) return AnySchema();
    // A single alternative is returned bare, without a wrapper, so members added to the result
    // afterwards land directly in that schema.
    if (alternatives.size() == 1) return alternatives.front();
    return MakeObject({{keyword, MakeArray(alternatives)}});
}

// Drops repeated schemas, compared by their written text. Under "oneOf" a value must match exactly
// one alternative, so two identical ones would reject everything they describe.
std::vector<JsonValue> Distinct(std::vector<JsonValue> schemas)
{
    std::set<std::string> seen;
    std::erase_if(schemas, [&](const JsonValue& schema) { return !seen.insert(schema.Write()).second; });
    return schemas;
}

/// The schema of an object with listed members, gathered one by one.
class RecordSchema
{
public:
    // The key is listed as required here unless it is optional, so a member's schema and its
    // presence rule are recorded together.
    void Add(std::string_view key, JsonValue schema, bool optional)
    {
        m_properties.SetMember(std::string{key}, std::move(schema));
        if (!optional) m_required.Append(key);
    }

    JsonValue Finish() const
    {
        // Unlisted members are ruled out, so a member that is not passed to Add is not merely
        // undocumented but invalid under the schema.
        JsonValue schema{
            MakeObject({{"type", "object"}, {"properties", m_properties}, {"additionalProperties", false}})};
        if (!m_required.empty()) schema.AppendMember("required", m_required);
        return schema;
    }

private:
    JsonValue m_properties{JsonValue::Object};
    JsonValue m_required{JsonValue::Array};
};

// Settings passed by value down the recursive walk over arguments, so a nested call can change
// them without affecting its caller.
struct ArgStyle {
    bool show_hidden;
    /// The alternatives of an array's elements may overlap.
    bool any_of{false};

    bool Shows(const RPCArg& arg) const { return show_hidden || !arg.m_opts.hidden; }
};

// Declared ahead because arrays and objects contain further arguments, which makes the functions
// below call one another in a cycle.
JsonValue ArgSchema(const RPCArg& arg, ArgStyle style);

// The flags are written only when set, so a missing member means false.
void SetArgFlags(JsonValue& object, const RPCArg& arg)
{
    if (arg.m_opts.placeholder) object.SetMember("x-quorvane-placeholder", true);
    if (arg.m_opts.also_positional) object.SetMember("x-quorvane-also-positional", true);
}

// The inner declarations are alternatives for any element, not a list of positions. No
// descriptions are attached here, so elements that differ in nothing else merge into one
// alternative.
JsonValue ArrayArgSchema(const RPCArg& array, ArgStyle style)
{
    std::vector<JsonValue> elements;
    for (const RPCArg& element : array.m_inner) {
        elements.push_back(ArgSchema(element, style));
    }
    return ArraySchema(ChoiceSchema(Distinct(std::move(elements)), style.any_of ? "anyOf" : "oneOf"));
}

JsonValue ObjectArgSchema(const RPCArg& object, ArgStyle style)
{
    RecordSchema record;
    for (const RPCArg& member : object.m_inner) {
        if (!style.Shows(member)) continue;
        JsonValue schema{ArgSchema(member, style)};
        // A member has no surrounding parameter object, so its description and flags go into the
        // schema itself. DescribeParameter puts them beside the schema instead.
        SetDescription(schema, member.m_description);
        SetArgFlags(schema, member);
        record.Add(member.GetFirstName(), std::move(schema), member.IsOptional());
    }
    return record.Finish();
}

// The keys are chosen by the user, so there are no member names to list. The first inner
// declaration describes all values, and without one any value is allowed.
JsonValue UserKeysArgSchema(const RPCArg& object, ArgStyle style)
{
    if (object.m_inner.empty()) return MapSchema(true);
    JsonValue schema{MapSchema(ArgSchema(object.m_inner.front(), style))};
    SetDescription(schema, object.m_inner.front().m_description);
    return schema;
}

JsonValue DeclaredTypeSchema(const RPCArg& arg, ArgStyle style)
{
    const JsonValue number{TypeSchema("number")};
    switch (arg.m_type) {
    case ArgType::OBJ:
    case ArgType::OBJ_NAMED_PARAMS: return ObjectArgSchema(arg, style);
    case ArgType::OBJ_USER_KEYS: return UserKeysArgSchema(arg, style);
    case ArgType::ARR: return ArrayArgSchema(arg, style);
    case ArgType::STR: return TypeSchema("string");
    case ArgType::STR_HEX: return HexSchema();
    case ArgType::NUM: return number;
    case ArgType::BOOL: return TypeSchema("boolean");
    // An amount may be given either way, in line with ParseAmountValue, which accepts numbers and
    // strings.
    case ArgType::AMOUNT: return ChoiceSchema({number, TypeSchema("string")});
    // A range is either its end alone or a pair, so both 100 and [5, 100] fit.
    case ArgType::RANGE: return ChoiceSchema({number, TupleSchema({number, number})});
    }
    // The switch has no default, which lets compilers that check enum coverage point out a type
    // that is not handled. Control gets here only with a value outside the listed ones.
    ThrowUnreachable();
}

// Acts only when there are exactly two type texts and the second is not empty. Two known wordings
// replace the schema with a real choice of types; any other text is kept as a note beside the
// schema already built.
void ApplyTypeOverride(JsonValue& schema, const RPCArg& arg)
{
    const std::vector<std::string>& texts{arg.m_opts.type_texts};
    if (texts.size() != 2 || texts[1].empty()) return;
    if (texts[1] == "integer / string" || texts[1] == "string or numeric") {
        schema = ChoiceSchema({TypeSchema("integer"), TypeSchema("string")});
    } else {
        schema.SetMember("x-quorvane-type-override", texts[1]);
    }
}

// The order matters: the override comes before the test for an open array, so an array with
// override text is no longer empty and keeps that form. Defaults are added last, because the
// earlier steps may replace the whole schema.
JsonValue ArgSchema(const RPCArg& arg, ArgStyle style)
{
    JsonValue schema{arg.m_opts.no_type_check ? AnySchema() : DeclaredTypeSchema(arg, style)};
    ApplyTypeOverride(schema, arg);
    // An unchecked array is one that may also be given as an object.
    if (schema.empty() && arg.m_type == ArgType::ARR) {
        schema = ChoiceSchema({ArrayArgSchema(arg, {style.show_hidden, /*any_of=*/true}), TypeSchema("object")});
    }

    // A textual default is prose and not a value that could be passed, so it goes under its own
    // key instead of "default".
    if (const auto* hint{std::get_if<RPCArg::DefaultText>(&arg.m_fallback)}) {
        schema.SetMember("x-quorvane-default-hint", hint->text);
    } else if (const auto* fallback{std::get_if<RPCArg::Default>(&arg.m_fallback)}) {
        schema.SetMember("default", fallback->value);
    }
    return schema;
}

JsonValue ResultSchema(const RPCResult& result);

std::vector<JsonValue> InnerSchemas(const RPCResult& result)
{
    std::vector<JsonValue> schemas;
    for (const RPCResult& inner : result.m_inner) {
        schemas.push_back(ResultSchema(inner));
    }
    return schemas;
}

// Members without a key are skipped, since an object schema can list members only by name.
JsonValue ObjectResultSchema(const RPCResult& object)
{
    RecordSchema record;
    for (const RPCResult& member : object.m_inner) {
        if (member.m_key.empty()) continue;
        JsonValue schema{ResultSchema(member)};
        SetDescription(schema, member.m_description);
        record.Add(member.m_key, std::move(schema), member.m_optional);
    }
    return record.Finish();
}

JsonValue DeclaredTypeSchema(const RPCResult& result)
{
    switch (result.m_type) {
    case ResultType::OBJ: return ObjectResultSchema(result);
    // All values share the first inner declaration. It must exist, as at throws on an empty list.
    case ResultType::OBJ_ANY_KEYS: return MapSchema(ResultSchema(result.m_inner.at(0)));
    // The inner results are alternatives for each element here, while a tuple on the next line
    // ties them to positions.
    case ResultType::ARR: return ArraySchema(ChoiceSchema(Distinct(InnerSchemas(result))));
    case ResultType::ARR_TUPLE: return TupleSchema(InnerSchemas(result));
    case ResultType::STR: return TypeSchema("string");
    case ResultType::STR_HEX: return HexSchema();
    case ResultType::NUM: return TypeSchema("number");
    case ResultType::AMOUNT: return UnitSchema("amount");
    case ResultType::NUM_UNIX_TIME: return UnitSchema("unix-time");
    case ResultType::BOOL: return TypeSchema("boolean");
    case ResultType::JSON_NULL: return TypeSchema("null");
    case ResultType::ANY_TYPE: return AnySchema();
    }
    ThrowUnreachable();
}

// Decides how far to trust a declaration whose type is not checked. Arrays keep their declared
// schema regardless, as do objects without a key; other types that are not objects become open
// schemas.
JsonValue ResultSchema(const RPCResult& result)
{
    if (!result.m_opts.no_type_check || result.m_type == ResultType::ARR) return DeclaredTypeSchema(result);
    if (result.m_type != ResultType::OBJ) return AnySchema();
    if (result.m_key.empty()) return DeclaredTypeSchema(result);
    // An unchecked member object is one that reads false when it does not apply.
    return ChoiceSchema({DeclaredTypeSchema(result), MakeObject({{"const", false}})});
}

// Results of any type are left out, so a method with no other result ends in a choice without
// alternatives, which accepts everything. The condition is attached only when several results were
// declared and a reader needs it to tell them apart.
JsonValue AlternativeResultsSchema(const RPCResults& results)
{
    std::vector<JsonValue> schemas;
    for (const RPCResult& result : results) {
        if (result.m_type == ResultType::ANY_TYPE) continue;
        schemas.push_back(ResultSchema(result));
        if (results.size() > 1) SetDescription(schemas.back(), result.m_cond);
    }
    return ChoiceSchema(schemas);
}

// The first name is the main one and the rest become aliases, so names a, b and c give "a" with
// the aliases ["b", "c"]. At least one name is required, because front is read unchecked.
JsonValue DescribeParameter(const RPCArg& arg, ArgStyle style)
{
    const std::vector<std::string_view> names{arg.GetAllNames()};
    JsonValue parameter{
        MakeObject({{"name", names.front()}, {"required", !arg.IsOptional()}, {"schema", ArgSchema(arg, style)}})};
    if (names.size() > 1) {
        parameter.SetMember("x-quorvane-aliases", MakeArray(std::vector<JsonValue>(names.begin() + 1, names.end())));
    }
    SetArgFlags(parameter, arg);
    SetDescription(parameter, arg.m_description);
    return parameter;
}

// Calls the factory without a check, so the caller must have ruled out commands that lack one.
JsonValue DescribeMethod(const std::string& name, const CRPCCommand& command, ArgStyle style)
{
    const RPCMethod method{command.factory()};
    JsonValue parameters{JsonValue::Array};
    for (const RPCArg& arg : method.args) {
        if (style.Shows(arg)) parameters.Append(DescribeParameter(arg, style));
    }
    return MakeObject({
        {"name", name},
        {"description", TrimStringView(method.description)},
        {"params", std::move(parameters)},
        {"result", MakeObject({{"name", "result"}, {"schema", AlternativeResultsSchema(method.results)}})},
        {"x-quorvane-category", command.category},
    });
}

// Mirrors the members that DescribeParameter writes. Those it may leave out, such as empty
// descriptions and unset flags, are marked optional here.
RPCResults ParameterDoc()
{
    return {
        {ResultType::STR, "name", "Parameter name."},
        {ResultType::BOOL, "required", "Whether the parameter is required."},
        {ResultType::ANY_TYPE, "schema", "JSON Schema for the parameter."},
        {ResultType::STR, "description", RPCResult::OPTIONAL, "Parameter description."},
        {ResultType::ARR,
         "x-quorvane-aliases",
         RPCResult::OPTIONAL,
         "Alternative parameter names.",
         {{ResultType::STR, "", "An alias."}}},
        {ResultType::BOOL, "x-quorvane-placeholder", RPCResult::OPTIONAL,
         "Whether the parameter is retained only for compatibility."},
        {ResultType::BOOL, "x-quorvane-also-positional", RPCResult::OPTIONAL,
         "Whether the parameter can also be passed positionally."},
    };
}

RPCResults MethodDoc()
{
    const RPCResults result{
        {ResultType::STR, "name", "Result name."},
        {ResultType::ANY_TYPE, "schema",
         "JSON Schema for the result. Numeric schemas may include \"x-quorvane-unit\" property: \"amount\" which "
         "denotes a Quorvane amount in QZN."},
    };
    return {
        {ResultType::STR, "name", "Method name."},
        {ResultType::STR, "description", "Method description."},
        {ResultType::ARR, "params", "Method parameters.", {{ResultType::OBJ, "", "A parameter.", ParameterDoc()}}},
        {ResultType::OBJ, "result", "Method result.", result},
        {ResultType::STR, "x-quorvane-category", "RPC category."},
    };
}

} // namespace

JsonValue OpenRPCDocument(const CRPCTable& table, bool show_hidden)
{
    JsonValue methods{JsonValue::Array};
    for (const auto& [name, command] : table.FirstCommands()) {
        // Commands without a factory have no declaration to describe and are skipped even when
        // hidden ones are shown.
        if (!command->factory || (!show_hidden && command->category == HIDDEN_RPC_CATEGORY)) continue;
        methods.Append(DescribeMethod(name, *command, {show_hidden}));
    }
    const JsonValue info{MakeObject({
        {"title", strprintf("%s JSON-RPC", build::PRODUCT_NAME)},
        {"version", FullVersionString()},
        {"description", strprintf("Autogenerated from %s RPC metadata.", build::PRODUCT_NAME)},
    })};
    return MakeObject({{"openrpc", OPENRPC_VERSION}, {"info", info}, {"methods", std::move(methods)}});
}

RPCResult OpenRPCDocumentResultDoc()
{
    const RPCResults info{
        {ResultType::STR, "title", "API title."},
        {ResultType::STR, "version", strprintf("%s version string.", build::PRODUCT_NAME)},
        {ResultType::STR, "description", "API description."},
    };
    const RPCResults document{
        {ResultType::STR, "openrpc", "OpenRPC specification version."},
        {ResultType::OBJ, "info", "Metadata about this JSON-RPC interface.", info},
        {ResultType::ARR,
         "methods",
         "Documented RPC methods.",
         {{ResultType::OBJ, "", "An RPC method description object.", MethodDoc()}}},
    };
    // The outer object has no key, so ResultSchema still describes it in full although its type
    // check is off.
    return {ResultType::OBJ, "", "", document, {.no_type_check = true}};
}
