/*
 * A tree of JSON values becomes text by recursion, with every helper appending to one shared
 * string. `Write` makes that string, `WriteValue` chooses the form by kind, and `WriteContainer`
 * calls it again for each child, one level deeper. Strings, object keys and `JsonEscape` share the
 * same escaping.
 */
#include "json/json_value.h"

#include "util/encodings.h"

#include <algorithm>

namespace {

constexpr size_t INITIAL_CAPACITY{1024};
constexpr unsigned char DELETE_CHARACTER{0x7f};

void AppendEscape(char c, std::string& out)
{
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: out.append("\\u00").append(HexStr(std::string_view{&c, 1}));
    }
}

void AppendEscaped(std::string_view text, std::string& out)
{
    // The parameter is unsigned so that bytes from 0x80 up do not compare as less than a space;
    // UTF-8 passes through unchanged.
    const auto needs_escape = [](unsigned char c) { return c < ' ' || c == '"' || c == '\\' || c == DELETE_CHARACTER; };
    while (true) {
        const std::string_view plain{text.begin(), std::ranges::find_if(text, needs_escape)};
        out += plain;
        // This must come before the next line, which reads the character that stopped the search.
        if (plain.size() == text.size()) return;
        AppendEscape(text[plain.size()], out);
        text.remove_prefix(plain.size() + 1);
    }
}

void AppendQuoted(std::string_view text, std::string& out)
{
    out += '"';
    AppendEscaped(text, out);
    out += '"';
}

/// Does nothing in compact output.
void StartLine(unsigned indent_width, unsigned indent_level, std::string& out)
{
    if (indent_width == 0) return;
    out += '\n';
    out.append(size_t{indent_width} * indent_level, ' ');
}

} // namespace

std::string JsonEscape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(2 * text.size());
    AppendEscaped(text, escaped);
    return escaped;
}

std::string JsonValue::Write(unsigned indent_width, unsigned indent_level) const
{
    std::string out;
    out.reserve(INITIAL_CAPACITY);
    // The level is that of a container's children. It must be at least 1, because the closing
    // bracket is indented by one less and an unsigned 0 would wrap.
    WriteValue(indent_width, std::max(indent_level, 1U), out);
    return out;
}

void JsonValue::WriteValue(unsigned indent_width, unsigned indent_level, std::string& out) const
{
    switch (m_kind) {
    case Null: out += "null"; break;
    case Bool: out += IsTrue() ? "true" : "false"; break;
    case Number: out += m_text; break;
    case String: AppendQuoted(m_text, out); break;
    case Object:
    case Array: WriteContainer(indent_width, indent_level, out); break;
    }
}

void JsonValue::WriteContainer(unsigned indent_width, unsigned indent_level, std::string& out) const
{
    out += IsObject() ? '{' : '[';
    for (size_t i{0}; i < m_values.size(); ++i) {
        if (i > 0) out += ',';
        StartLine(indent_width, indent_level, out);
        if (IsObject()) {
            // Keys and values are parallel: an object needs a key at every index of `m_values`.
            AppendQuoted(m_keys[i], out);
            out += indent_width == 0 ? ":" : ": ";
        }
        m_values[i].WriteValue(indent_width, indent_level + 1, out);
    }
    // This also runs for an empty container, whose brackets then stand on two lines in indented
    // output.
    StartLine(indent_width, indent_level - 1, out);
    out += IsObject() ? '}' : ']';
}
