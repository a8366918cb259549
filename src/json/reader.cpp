#include "json/json_value.h"
#include "json/tokenizer.h"

/// Parses in one pass, building containers in place. The stack is explicit, so deep input cannot exhaust the real one.
class JsonParser
{
public:
    explicit JsonParser(std::string_view text) : m_input{text} {}

    /// Fills a null `root`, which is of no use after a failure.
    bool ParseJsonText(JsonValue& root)
    {
        Advance();
        if (!BeginValue(root)) return false;
        while (!m_open.empty()) {
            if (!ContinueContainer(*m_open.back())) return false;
        }
        return m_token == JsonTokenKind::None;
    }

private:
    static constexpr size_t MAX_DEPTH{512};

    /// Takes a scalar, or the opening bracket of a container, into a null `value`.
    bool BeginValue(JsonValue& value)
    {
        switch (m_token) {
        case JsonTokenKind::Null: break;
        case JsonTokenKind::True: value.SetBool(true); break;
        case JsonTokenKind::False: value.SetBool(false); break;
        case JsonTokenKind::Number: value.Reset(JsonValue::Number, std::move(m_token_text)); break;
        case JsonTokenKind::String: value.Reset(JsonValue::String, std::move(m_token_text)); break;
        case JsonTokenKind::ObjectOpen:
        case JsonTokenKind::ArrayOpen:
            if (m_open.size() == MAX_DEPTH) return false;
            value.m_kind = m_token == JsonTokenKind::ObjectOpen ? JsonValue::Object : JsonValue::Array;
            m_open.push_back(&value);
            break;
        default: return false;
        }
        Advance();
        return true;
    }

    /// Closes the innermost container or begins its next child.
    bool ContinueContainer(JsonValue& container)
    {
        if (Accept(container.IsObject() ? JsonTokenKind::ObjectClose : JsonTokenKind::ArrayClose)) {
            m_open.pop_back();
            return true;
        }
        if (!container.empty() && !Accept(JsonTokenKind::Comma)) return false;
        if (container.IsObject()) {
            container.m_keys.push_back(std::move(m_token_text));
            if (!Accept(JsonTokenKind::String) || !Accept(JsonTokenKind::Colon)) return false;
        }
        return BeginValue(container.m_values.emplace_back());
    }

    bool Accept(JsonTokenKind expected)
    {
        if (m_token != expected) return false;
        Advance();
        return true;
    }

    void Advance() { m_token = GetJsonToken(m_input, m_token_text); }

    std::string_view m_input;
    JsonTokenKind m_token{JsonTokenKind::None};
    std::string m_token_text;

    /// Outermost first. Only the innermost container grows, so these pointers stay valid.
    std::vector<JsonValue*> m_open;
};

bool JsonValue::Read(std::string_view text)
{
    JsonValue parsed;
    const bool valid{JsonParser{text}.ParseJsonText(parsed)};
    *this = valid ? std::move(parsed) : JsonValue{};
    return valid;
}
