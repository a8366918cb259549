/*
 * Cuts descriptor and miniscript text into pieces by moving a view over it, without copying or
 * checking the contents.
 */
#include "script/expression.h"

namespace script {

bool Literal(std::string_view literal, std::string_view& text, bool consume)
{
    if (!text.starts_with(literal)) return false;
    if (consume) text.remove_prefix(literal.size());
    return true;
}

bool Func(std::string_view name, std::string_view& text)
{
    // Room for both brackets is checked first, which keeps the index below in range. With `pk`,
    // `pk(a)` has 5 characters and narrows to the 1 after the third.
    if (text.size() < name.size() + 2 || !text.starts_with(name)) return false;
    if (text[name.size()] != '(' || text.back() != ')') return false;
    text = text.substr(name.size() + 1, text.size() - name.size() - 2);
    return true;
}

std::string_view Expr(std::string_view& text)
{
    size_t depth{0};
    size_t length{0};
    for (const char c : text) {
        const bool closes{c == ')' || c == '}'};
        if (c == '(' || c == '{') {
            ++depth;
        } else if (depth == 0 && (closes || c == ',')) {
            // `a(b,c),d` yields `a(b,c)` and leaves `,d`, as the inner comma is at depth 1.
            break;
        } else if (closes) {
            --depth;
        }
        ++length;
    }
    const std::string_view expression{text.substr(0, length)};
    text.remove_prefix(length);
    return expression;
}

int FindChar(std::string_view text, char sought)
{
    for (int i{0}; i < static_cast<int>(text.size()); ++i) {
        if (text[i] == sought) return i;
        // Tested after `sought`, so that a `)` can itself be sought.
        if (text[i] == ')') break;
    }
    return -1;
}

} // namespace script
