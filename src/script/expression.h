#pragma once

#include <string_view>

/// Scanning of descriptor and miniscript text. Each function consumes from the front of `text`, and knows no
/// escapes, quotes or white space.
namespace script {

/// Whether `text` begins with `literal`, which is then removed if `consume` is set.
bool Literal(std::string_view literal, std::string_view& text, bool consume = true);

/// Whether all of `text` has the form `name(...)`; if so it is narrowed to what the brackets enclose.
bool Func(std::string_view name, std::string_view& text);

/// Cuts off the first expression: everything before a `,`, `)` or `}` that no bracket encloses. The separator stays.
std::string_view Expr(std::string_view& text);

/// The index of the first `sought`, or -1 if a `)` or the end comes first.
int FindChar(std::string_view text, char sought);

} // namespace script
