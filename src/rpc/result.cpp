/*
 * Compares returned JSON values with the tree of descriptions that documents them. `FindMismatch`
 * checks the type of a value, then hands a container to one of three helpers, which call
 * `FindMismatch` again on what is inside. Parts that agree add nothing, so the outcome holds only
 * the branches that differ. The constructors that take a type all end in the one that calls
 * `CheckInnerDoc`, and the helpers rely on what it enforces.
 */
#include "rpc/result.h"

#include "util/check.h"
#include "util/format.h"
#include "util/text.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

/// None if any type will do.
std::optional<JsonValue::VType> ExpectedType(ResultType type)
{
    // Several result types share one JSON type, so the check is coarse: a `STR_HEX` value may be
    // any string, and an `AMOUNT` any number. There is no `default`, which lets a compiler warn
    // about a type that was left out.
    switch (type) {
    case ResultType::OBJ:
    case ResultType::OBJ_ANY_KEYS: return JsonValue::Object;
    case ResultType::ARR:
    case ResultType::ARR_TUPLE: return JsonValue::Array;
    case ResultType::STR:
    case ResultType::STR_HEX: return JsonValue::String;
    case ResultType::NUM:
    case ResultType::AMOUNT:
    case ResultType::NUM_UNIX_TIME: return JsonValue::Number;
    case ResultType::BOOL: return JsonValue::Bool;
    case ResultType::JSON_NULL: return JsonValue::Null;
    case ResultType::ANY_TYPE: return std::nullopt;
    }
    ThrowUnreachable();
}

void CheckInnerDoc(ResultType type, const RPCResults& inner)
{
    // An object may be described without members, and then only an empty object matches it.
    if (type == ResultType::OBJ) return;
    const bool inner_needed{type == ResultType::ARR || type == ResultType::ARR_TUPLE ||
                            type == ResultType::OBJ_ANY_KEYS};
    // True when exactly one side holds: an array needs inner descriptions and a scalar must have
    // none. An `ARR` without any gives true != true and throws, and so does a `STR` with one, as
    // false != false.
    CheckNonFatal(inner_needed != inner.empty());
}

/// Elements beyond the described ones are held against the last description.
void CheckElements(const RPCResults& descriptions, const JsonValue& array, JsonValue& errors)
{
    for (size_t i = 0; i < array.size(); ++i) {
        // With two descriptions and four elements, element 0 is held against the first and
        // elements 1 to 3 against the second. The list must not be empty, or `size() - 1` would
        // wrap around; `CheckInnerDoc` sees to that. An array shorter than the list is no
        // mismatch.
        const RPCResult& description{descriptions.at(std::min(i, descriptions.size() - 1))};
        if (auto mismatch{description.FindMismatch(array[i])}) {
            errors.AppendMember(LocaleIndependentToString(i), std::move(*mismatch));
        }
    }
}

void CheckUniformMembers(const RPCResult& description, const JsonValue& object, JsonValue& errors)
{
    for (size_t i = 0; i < object.size(); ++i) {
        if (auto mismatch{description.FindMismatch(object[i])}) {
            errors.SetMember(object.GetKeys()[i], std::move(*mismatch));
        }
    }
}

void CheckListedMembers(const RPCResults& descriptions, const JsonValue& object, JsonValue& errors)
{
    // Borrows keys and values from `object`, so it must not outlive it. If a key occurs twice,
    // only its last value is checked.
    std::map<std::string_view, const JsonValue*> members;
    for (size_t i = 0; i < object.size(); ++i) {
        members[object.GetKeys()[i]] = &object[i];
    }
    // Two passes are needed: this one finds keys without a description, the next one descriptions
    // without a key or with a wrong value. If "a" and an optional "b" are described, the object
    // {"a": 1, "c": 2} is faulted for "c" but not for the missing "b".
    for (const auto& [key, value] : members) {
        if (std::ranges::find(descriptions, key, &RPCResult::m_key) == descriptions.end()) {
            errors.SetMember(std::string{key}, "key returned that was not in doc");
        }
    }
    for (const RPCResult& description : descriptions) {
        const auto member{members.find(description.m_key)};
        if (member == members.end()) {
            if (description.m_optional) continue;
            errors.SetMember(description.m_key, "key missing, despite not being optional in doc");
        } else if (auto mismatch{description.FindMismatch(*member->second)}) {
            errors.SetMember(description.m_key, std::move(*mismatch));
        }
    }
}

} // namespace

RPCResult::RPCResult(Type type, std::string_view key, Presence presence, std::string_view description,
                     std::vector<RPCResult> inner, const RPCResultOptions& options)
    : m_type{type},
      m_key{key},
      m_inner{std::move(inner)},
      m_optional{presence == OPTIONAL},
      m_opts{options},
      m_description{description}
{
    // Looks at the member, as the parameter `inner` has been moved from by now.
    CheckInnerDoc(m_type, m_inner);
}

RPCResult::RPCResult(Type type, std::string_view key, Presence presence, std::string_view description)
    : RPCResult{type, key, presence, description, RPCResults{}}
{}

RPCResult::RPCResult(Type type, std::string_view key, std::string_view description, std::vector<RPCResult> inner,
                     const RPCResultOptions& options)
    : RPCResult{type, key, REQUIRED, description, std::move(inner), options}
{}

RPCResult::RPCResult(Type type, std::string_view key, std::string_view description)
    : RPCResult{type, key, REQUIRED, description}
{}

RPCResult::RPCResult(std::string_view condition, Type type, std::string_view key, std::string_view description,
                     std::vector<RPCResult> inner, const RPCResultOptions& options)
    : RPCResult{type, key, REQUIRED, description, std::move(inner), options}
{
    m_cond = condition;
    // An empty condition is refused, so an empty `m_cond` reliably means a result made without
    // one.
    CheckNonFatal(!m_cond.empty());
}

RPCResult::RPCResult(const RPCResult&) = default;
RPCResult::RPCResult(RPCResult&&) noexcept = default;
RPCResult& RPCResult::operator=(const RPCResult&) = default;
RPCResult& RPCResult::operator=(RPCResult&&) noexcept = default;
RPCResult::~RPCResult() = default;

std::optional<JsonValue> RPCResult::FindMismatch(const JsonValue& value) const
{
    const auto expected{ExpectedType(m_type)};
    // Leaves before the descent, so `no_type_check` exempts everything inside the value as well.
    if (m_opts.no_type_check || !expected) return std::nullopt;
    // With the wrong type there is nothing inside to compare, so the answer is a plain text
    // instead of an object.
    if (value.Kind() != *expected) {
        return strprintf("returned type is %s, but declared as %s in doc", JsonValueTypeName(value.Kind()),
                         JsonValueTypeName(*expected));
    }

    // An object even for arrays, whose indexes serve as keys: a fault in the third element is
    // listed under "2".
    JsonValue errors{JsonValue::Object};
    if (value.IsArray()) {
        CheckElements(m_inner, value, errors);
    } else if (m_type == Type::OBJ_ANY_KEYS) {
        // Only the first inner description counts here; all members are held against it.
        CheckUniformMembers(m_inner.at(0), value, errors);
    } else if (m_type == Type::OBJ) {
        CheckListedMembers(m_inner, value, errors);
    }
    if (errors.empty()) return std::nullopt;
    return errors;
}

bool RPCResult::IsSilent() const
{
    // An element that carries a summary text holds the other alternative of the variant, so it is
    // not silent.
    return m_opts.elision == RPCResultOptions::Elision{RPCResultOptions::SILENT};
}

const std::string* RPCResult::ElisionText() const
{
    // Points into this description, so it is valid only until `m_opts` changes or the description
    // goes away.
    return std::get_if<std::string>(&m_opts.elision);
}

RPCResults ElideResults(RPCResults results, std::string_view summary)
{
    for (RPCResult& result : results) {
        // All are silenced first, then the first one gets the summary instead. Of three results,
        // one prints the "..." line and two print nothing. An empty list comes back as it is,
        // since `front()` needs an element.
        result.m_opts.elision = RPCResultOptions::SILENT;
    }
    if (!results.empty()) results.front().m_opts.elision = std::string{summary};
    return results;
}
