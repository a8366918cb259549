#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

/// One node of a JSON document, owning its children.
///
/// An object keeps its members in insertion order and may repeat a key; lookups scan them. A number is kept as its
/// text, so no precision is lost between reading and writing. Operations check before they change anything, so a
/// value is unchanged after an exception. A value may be read from several threads, but has no lock.
class JsonValue
{
public:
    enum VType : int32_t { Null, Object, Array, String, Number, Bool };

    /// The value is of another kind than the operation needs.
    class type_error : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    JsonValue() = default;

    /// Stores both unchecked: an empty container, or a number that the caller has already formatted.
    JsonValue(VType kind, std::string text = {}) : m_kind{kind}, m_text{std::move(text)} {}

    JsonValue(std::string text) : JsonValue{String, std::move(text)} {}
    JsonValue(std::string_view text) : JsonValue{String, std::string{text}} {}
    JsonValue(const char* text) : JsonValue{String, text} {}

    template <typename T>
    requires std::is_arithmetic_v<T> JsonValue(T value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            SetBool(value);
        } else if constexpr (std::is_floating_point_v<T>) {
            SetDouble(value);
        } else if constexpr (std::is_signed_v<T>) {
            SetInt64(value);
        } else {
            SetUInt64(value);
        }
    }

    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept = default;
    /// `other` may be a child of this value.
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    void Clear();
    void SetNull() { Clear(); }
    void SetObject();
    void SetArray();
    void SetString(std::string text);
    void SetBool(bool value);
    void SetInt64(int64_t value);
    void SetUInt64(uint64_t value);
    /// Keeps 16 significant digits. Throws `std::runtime_error` for a NaN or an infinity.
    void SetDouble(double value);
    /// Throws `std::runtime_error` unless the text is exactly one JSON number.
    void SetNumberString(std::string text);

    /// Adds to an array.
    void Append(JsonValue value);
    void AppendAll(const std::vector<JsonValue>& values);

    /// Adds a member to an object without looking for its key: the fast way when keys are known to differ.
    void AppendMember(std::string key, JsonValue value);
    /// Replaces the first member with this key, or appends one.
    void SetMember(std::string key, JsonValue value);
    /// Appends every member of another object, even where that repeats a key.
    void MergeMembers(JsonValue other);
    void ReserveValues(size_t count);

    VType Kind() const { return m_kind; }
    bool IsNull() const { return m_kind == Null; }
    bool IsObject() const { return m_kind == Object; }
    bool IsArray() const { return m_kind == Array; }
    bool IsString() const { return m_kind == String; }
    bool IsNumber() const { return m_kind == Number; }
    bool IsBool() const { return m_kind == Bool; }
    bool IsTrue() const { return IsBool() && m_text == "1"; }
    bool IsFalse() const { return IsBool() && m_text != "1"; }

    /// The stored text of any kind: a string's bytes, a number's digits, "1" for true, and otherwise nothing.
    const std::string& Text() const { return m_text; }

    /// The number of elements or members; 0 for a scalar.
    size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }

    /// The position of the first member with this key.
    std::optional<size_t> FindKeyIndex(std::string_view key) const;
    bool HasMember(std::string_view key) const { return FindKeyIndex(key).has_value(); }

    /// The first member with this key, or `g_null_json` if there is none or this is not an object.
    const JsonValue& Member(std::string_view key) const;
    /// An array's element or an object's member by position, or `g_null_json` if there is none.
    const JsonValue& Element(size_t index) const;
    const JsonValue& operator[](std::string_view key) const { return Member(key); }
    const JsonValue& operator[](size_t index) const { return Element(index); }

    /// Whether this is an object that has each of these keys with that kind.
    bool CheckMemberTypes(const std::map<std::string, VType>& expected) const;
    /// For an object, replaces `members` by its members; the last of a repeated key wins. Otherwise does nothing.
    void ToMemberMap(std::map<std::string, JsonValue>& members) const;

    /// Throws `type_error` for another kind, as do the getters below and the operations that add to a container.
    void ExpectType(VType expected) const;
    const std::string& GetString() const;
    bool GetBool() const;
    const JsonValue& GetObject() const;
    const JsonValue& GetArray() const;
    const std::vector<std::string>& GetKeys() const;
    /// The children of an object or an array; throws a plain `std::runtime_error` for a scalar.
    const std::vector<JsonValue>& GetValues() const;
    /// Throws `std::runtime_error` if the number is beyond the range of a double.
    double GetReal() const;
    /// Throws `std::runtime_error` unless the number is written as a plain integer and fits in `T`.
    template <std::integral T>
    T GetInt() const;

    /// Parses exactly one value of any kind, nested at most 512 deep. On failure this value becomes null.
    [[nodiscard]] bool Read(std::string_view text);

    /// The JSON text: compact if `indent_width` is 0, otherwise one member to a line. No line feed ends it.
    std::string Write(unsigned indent_width = 0, unsigned indent_level = 0) const;

private:
    friend class JsonParser;

    void Reset(VType kind, std::string text);
    void WriteValue(unsigned indent_width, unsigned indent_level, std::string& out) const;
    void WriteContainer(unsigned indent_width, unsigned indent_level, std::string& out) const;

    VType m_kind{Null};
    std::string m_text;
    std::vector<std::string> m_keys;
    std::vector<JsonValue> m_values;
};

/// What lookups return when nothing matches.
extern const JsonValue g_null_json;

/// The first member of `value` with this key, or `g_null_json`.
const JsonValue& FindMemberValue(const JsonValue& value, std::string_view key);

/// The name of a kind as error messages show it; null for a number that is no kind.
const char* JsonValueTypeName(JsonValue::VType kind);

/// Reads a whole text as a decimal floating-point number, whatever the locale.
std::optional<double> ParseJsonDouble(std::string_view text);

/// The bytes of a string as they stand between quotes in JSON text. UTF-8 is copied unchecked.
std::string JsonEscape(std::string_view text);
