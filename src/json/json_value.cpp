/*
 * Implements how a JSON node is changed, searched and read. Setters end in Reset, which replaces
 * kind and text and drops the children, while operations that add to a container check its kind
 * before they touch it. In an object m_keys and m_values run in parallel, so one index serves
 * both. A lookup that misses returns the shared g_null_json, whereas a getter used on the wrong
 * kind throws. Numbers stay text until GetReal or GetInt parses them.
 */
#include "json/json_value.h"

#include "util/format.h"
#include "util/parse.h"
#include "json/tokenizer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <locale>
#include <sstream>

namespace {

// At 16 digits 0.1 is written as 0.1, where 17 would give 0.10000000000000001. The price is that
// some doubles do not read back exactly.
constexpr int DOUBLE_DIGITS{16};

} // namespace

const JsonValue g_null_json;

JsonValue::JsonValue(const JsonValue& other) = default;
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

JsonValue& JsonValue::operator=(const JsonValue& other)
{
    // The copy is complete before the move assignment frees the old children, one of which may be
    // `other`. If copying throws, this value is still untouched.
    return *this = JsonValue{other};
}

void JsonValue::Reset(VType kind, std::string text)
{
    m_kind = kind;
    m_text = std::move(text);
    m_keys.clear();
    m_values.clear();
}

void JsonValue::Clear()
{
    Reset(Null, {});
}

void JsonValue::SetObject()
{
    Reset(Object, {});
}

void JsonValue::SetArray()
{
    Reset(Array, {});
}

void JsonValue::SetString(std::string text)
{
    Reset(String, std::move(text));
}

void JsonValue::SetBool(bool value)
{
    // False is stored as empty text, since IsTrue and IsFalse only compare the text with "1".
    Reset(Bool, value ? "1" : "");
}

void JsonValue::SetInt64(int64_t value)
{
    Reset(Number, LocaleIndependentToString(value));
}

void JsonValue::SetUInt64(uint64_t value)
{
    Reset(Number, LocaleIndependentToString(value));
}

void JsonValue::SetDouble(double value)
{
    // The longest result has a sign, 16 digits, a point and an exponent such as e-308: 1 + 16 + 1
    // + 5 = 23 characters. That fits in the 32 here, so the error code is not looked at.
    std::array<char, 2 * DOUBLE_DIGITS> text;
    const auto written{
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, DOUBLE_DIGITS)};
    // For a NaN or an infinity to_chars writes letters, which the number check in SetNumberString
    // rejects by throwing.
    SetNumberString({text.data(), written.ptr});
}

void JsonValue::SetNumberString(std::string text)
{
    // JsonNumberLength returns 0 for a malformed number, which would equal the size of an empty
    // text, hence the separate test. For "12x" it returns 2 against a size of 3, so trailing
    // characters are refused too.
    if (text.empty() || JsonNumberLength(text) != text.size()) {
        throw std::runtime_error{"The string '" + text + "' is not a valid JSON number"};
    }
    Reset(Number, std::move(text));
}

void JsonValue::Append(JsonValue value)
{
    ExpectType(Array);
    m_values.push_back(std::move(value));
}

void JsonValue::AppendAll(const std::vector<JsonValue>& values)
{
    ExpectType(Array);
    // Copied first, because `values` may be this array's own.
    std::vector<JsonValue> copies(values);
    m_values.insert(m_values.end(), std::move_iterator{copies.begin()}, std::move_iterator{copies.end()});
}

void JsonValue::AppendMember(std::string key, JsonValue value)
{
    ExpectType(Object);
    m_keys.push_back(std::move(key));
    m_values.push_back(std::move(value));
}

void JsonValue::SetMember(std::string key, JsonValue value)
{
    // Only objects have keys, so a hit needs no check of the kind. On a miss AppendMember makes
    // that check.
    if (const auto index{FindKeyIndex(key)}) {
        m_values[*index] = std::move(value);
    } else {
        AppendMember(std::move(key), std::move(value));
    }
}

void JsonValue::MergeMembers(JsonValue other)
{
    ExpectType(Object);
    // `other` is this function's own value, so its strings and children can be moved out, and an
    // object passed to itself is merged from a copy. Both kinds are checked before the first
    // member is added.
    other.ExpectType(Object);
    for (size_t i{0}; i < other.size(); ++i) {
        AppendMember(std::move(other.m_keys[i]), std::move(other.m_values[i]));
    }
}

void JsonValue::ReserveValues(size_t count)
{
    m_values.reserve(count);
    if (IsObject()) m_keys.reserve(count);
}

// The scan is linear, so filling an object of n members through SetMember takes on the order of n²
// comparisons.
std::optional<size_t> JsonValue::FindKeyIndex(std::string_view key) const
{
    const auto found{std::ranges::find(m_keys, key)};
    if (found == m_keys.end()) return std::nullopt;
    return found - m_keys.begin();
}

const JsonValue& JsonValue::Member(std::string_view key) const
{
    const auto index{FindKeyIndex(key)};
    // Both branches are lvalues, so no copy is made. A reference to a found member lasts only
    // until this object is changed or destroyed.
    return index ? m_values[*index] : g_null_json;
}

const JsonValue& JsonValue::Element(size_t index) const
{
    return index < m_values.size() ? m_values[index] : g_null_json;
}

bool JsonValue::CheckMemberTypes(const std::map<std::string, VType>& expected) const
{
    return IsObject() && std::ranges::all_of(expected, [&](const auto& wanted) {
               // Searching by index tells a missing key from a member that is null, which Member
               // would not. Members that are not in `expected` are ignored, and an empty
               // `expected` accepts any object.
               const auto index{FindKeyIndex(wanted.first)};
               return index && m_values[*index].m_kind == wanted.second;
           });
}

void JsonValue::ToMemberMap(std::map<std::string, JsonValue>& members) const
{
    if (!IsObject()) return;
    members.clear();
    for (size_t i{0}; i < m_keys.size(); ++i) {
        // Assignment overwrites earlier repeats: for {"a":1,"a":2} the map holds 2, while
        // Member("a") returns 1.
        members[m_keys[i]] = m_values[i];
    }
}

void JsonValue::ExpectType(VType expected) const
{
    if (m_kind == expected) return;
    throw type_error{strprintf("JSON value of type %s is not of expected type %s", JsonValueTypeName(m_kind),
                               JsonValueTypeName(expected))};
}

const std::string& JsonValue::GetString() const
{
    ExpectType(String);
    return m_text;
}

bool JsonValue::GetBool() const
{
    ExpectType(Bool);
    return IsTrue();
}

const JsonValue& JsonValue::GetObject() const
{
    ExpectType(Object);
    return *this;
}

const JsonValue& JsonValue::GetArray() const
{
    ExpectType(Array);
    return *this;
}

const std::vector<std::string>& JsonValue::GetKeys() const
{
    ExpectType(Object);
    return m_keys;
}

const std::vector<JsonValue>& JsonValue::GetValues() const
{
    if (!IsObject() && !IsArray()) throw std::runtime_error{"JSON value is not an object or array as expected"};
    return m_values;
}

double JsonValue::GetReal() const
{
    ExpectType(Number);
    const auto value{ParseJsonDouble(m_text)};
    if (!value) throw std::runtime_error{"JSON double out of range"};
    return *value;
}

template <std::integral T>
T JsonValue::GetInt() const
{
    ExpectType(Number);
    const auto value{ToIntegral<T>(m_text)};
    if (!value) throw std::runtime_error{"JSON integer out of range"};
    return *value;
}

// The body of GetInt is visible only in this source file, so other files can link only to the
// types instantiated here. A new integer type needs its own line.
template int8_t JsonValue::GetInt() const;
template uint8_t JsonValue::GetInt() const;
template int16_t JsonValue::GetInt() const;
template uint16_t JsonValue::GetInt() const;
template int32_t JsonValue::GetInt() const;
template uint32_t JsonValue::GetInt() const;
template int64_t JsonValue::GetInt() const;
template uint64_t JsonValue::GetInt() const;

const JsonValue& FindMemberValue(const JsonValue& value, std::string_view key)
{
    return value.Member(key);
}

const char* JsonValueTypeName(JsonValue::VType kind)
{
    switch (kind) {
    case JsonValue::Null: return "null";
    case JsonValue::Object: return "object";
    case JsonValue::Array: return "array";
    case JsonValue::String: return "string";
    case JsonValue::Number: return "number";
    case JsonValue::Bool: return "bool";
    }
    return nullptr;
}

std::optional<double> ParseJsonDouble(std::string_view text)
{
    // The stream would skip leading whitespace and accept " 1", so it has to be refused
    // beforehand.
    if (text.empty() || IsJsonSpace(text.front()) || IsJsonSpace(text.back())) return std::nullopt;
    if (ContainsNul(text) || text.starts_with("0x")) return std::nullopt;
    // A stream rounds a tiny magnitude to zero, where from_chars would refuse it.
    std::istringstream stream{std::string{text}};
    // A global locale with another decimal separator would otherwise misread 1.5.
    stream.imbue(std::locale::classic());
    double value{0};
    // Overflow, as in 1e999, makes the extraction fail. Leftover text, as in "1.5 2", stops it
    // before the end, so eof() is false.
    if (!(stream >> value) || !stream.eof()) return std::nullopt;
    return value;
}
