/*
 * Joins the two forms of a message in step, and looks up translations through the hook at each
 * use.
 */
#include "util/translation.h"

#include <ostream>

TranslateFn g_translate_fn;

bilingual_str& bilingual_str::operator+=(const bilingual_str& other)
{
    untranslated += other.untranslated;
    translated += other.translated;
    return *this;
}

bilingual_str operator+(bilingual_str first, const bilingual_str& second)
{
    first += second;
    return first;
}

bilingual_str Untranslated(std::string text)
{
    // Braces evaluate left to right, so the copy is taken before the move empties `text`.
    return {text, std::move(text)};
}

std::string TranslatableLiteral::Translation() const
{
    return translate_fn && *translate_fn ? (*translate_fn)(text) : std::string{text};
}

std::ostream& operator<<(std::ostream& out, const TranslatableLiteral& literal)
{
    return out << literal.Translation();
}
