#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class JsonTokenKind {
    Error = -1,
    None, ///< Only white space was left.
    ObjectOpen,
    ObjectClose,
    ArrayOpen,
    ArrayClose,
    Colon,
    Comma,
    Null,
    True,
    False,
    Number,
    String,
};

constexpr bool IsJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// The length of the JSON number with which `text` begins, or 0 if it begins with none or a malformed one.
size_t JsonNumberLength(std::string_view text);

/// Takes the next token, and the white space before it, off the front of `input`.
/// `token_text` becomes a number's digits or a string's decoded bytes. After an error neither argument is of use.
JsonTokenKind GetJsonToken(std::string_view& input, std::string& token_text);
