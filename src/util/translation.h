#pragma once

#include "util/format.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>

/// A message for the user in two forms: as written, for logs and RPC, and translated, for the screen.
struct bilingual_str {
    std::string untranslated;
    std::string translated;

    bool empty() const { return untranslated.empty(); }
    void clear() { *this = {}; }
    bilingual_str& operator+=(const bilingual_str& other);
    friend bool operator==(const bilingual_str&, const bilingual_str&) = default;
};

/// Joins both forms. Either side may be a `TranslatableLiteral`.
bilingual_str operator+(bilingual_str first, const bilingual_str& second);

/// A message that reads the same in both forms.
bilingual_str Untranslated(std::string text);

using TranslateFn = std::function<std::string(const char*)>;

/// The process-wide translation hook. It is empty unless the program installs one, which it must do before it starts
/// any thread; it is then called from any thread.
extern TranslateFn g_translate_fn;

/// A literal that may be shown translated. It converts to `bilingual_str`, and can be the format of `strprintf`.
struct TranslatableLiteral {
    const char* text;
    const TranslateFn* translate_fn{&g_translate_fn}; ///< May be null.

    /// The hook's translation, or the text itself if there is no hook.
    std::string Translation() const;
    operator bilingual_str() const { return {text, Translation()}; }
};

/// Writes the translation.
std::ostream& operator<<(std::ostream& out, const TranslatableLiteral& literal);

/// Marks a literal for translation.
consteval TranslatableLiteral Translate(const char* text)
{
    return {text};
}

/// A translatable format text that the compiler has checked against the number of arguments.
template <size_t ARGUMENTS>
struct BilingualFormat {
    consteval BilingualFormat(TranslatableLiteral format) : untranslated{format.text}, literal{format} {}

    util::ConstevalFormatString<ARGUMENTS> untranslated;
    TranslatableLiteral literal;
};

namespace textformat {
namespace detail {

/// One form of a bilingual argument; any other argument as it is.
template <std::string bilingual_str::*FORM, typename T>
const auto& SelectForm(const T& argument)
{
    if constexpr (std::is_same_v<T, bilingual_str>) {
        return argument.*FORM;
    } else {
        return argument;
    }
}

} // namespace detail

/// Formats a message in both forms; each takes the matching form of any `bilingual_str` argument.
template <typename... Args>
bilingual_str format(BilingualFormat<sizeof...(Args)> text, const Args&... args)
{
    return {textformat::format(text.untranslated, detail::SelectForm<&bilingual_str::untranslated>(args)...),
            textformat::format(text.literal.Translation(), detail::SelectForm<&bilingual_str::translated>(args)...)};
}

} // namespace textformat
