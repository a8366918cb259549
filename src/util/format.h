#pragma once

#include "util/format_string.h"

#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

/// Type-safe formatting in printf syntax.
///
/// An argument's type decides how it is read; the conversion only sets the stream state under which it is written.
/// So `%s` and `%d` take any argument, and length modifiers are ignored. Numbers, enumerations, atomics, texts and
/// pointers are built in; any other type needs an `operator<<`.
namespace textformat {

/// The format text is malformed or does not match its arguments.
class format_error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

/// What an argument's routine needs to know of its conversion beyond the stream state.
struct Conversion {
    char letter;
    int truncation; ///< The number of characters to keep, or -1 for all.
};

using Inserter = void (*)(std::ostream& out, const void* value);

// The work for each kind of argument is compiled once, in format_argument.cpp.
template <typename Number>
void WriteNumber(std::ostream& out, Conversion conversion, Number value);
void WriteCString(std::ostream& out, Conversion conversion, const char* text);
void WriteText(std::ostream& out, Conversion conversion, std::string_view text);
void WritePointer(std::ostream& out, Conversion conversion, const void* pointer);
void WriteStreamable(std::ostream& out, Conversion conversion, Inserter insert, const void* value);
[[noreturn]] void ThrowNotAnInteger();

namespace probe {

/// Loses to an enumeration's own operator, but beats those that it reaches by turning into an integer.
template <typename T>
requires std::is_enum_v<T>
void operator<<(std::ostream&, const T&) = delete;

template <typename T>
concept HasOwnOutput = requires(std::ostream& out, const T& value)
{
    operator<<(out, value);
};

} // namespace probe

template <typename T>
concept Atomic = requires(const T& value)
{
    value.is_lock_free();
};

template <typename T>
void Insert(std::ostream& out, const void* value)
{
    out << *static_cast<const T*>(value);
}

template <typename T>
void WriteValue(std::ostream& out, Conversion conversion, const T& value)
{
    if constexpr (std::is_arithmetic_v<T>) {
        WriteNumber<T>(out, conversion, value);
    } else if constexpr (std::is_enum_v<T>) {
        if constexpr (probe::HasOwnOutput<T>) {
            if (conversion.letter != 'c') return WriteStreamable(out, conversion, Insert<T>, &value);
        }
        WriteNumber(out, conversion, +static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        WriteCString(out, conversion, value);
    } else if constexpr (std::is_pointer_v<T>) {
        WritePointer(out, conversion, value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        WriteText(out, conversion, value);
    } else if constexpr (Atomic<T>) {
        WriteValue(out, conversion, value.load());
    } else {
        WriteStreamable(out, conversion, Insert<T>, &value);
    }
}

/// One argument with its type erased. It points at the caller's object, which must outlive it.
class FormatArg
{
public:
    template <typename T>
    explicit FormatArg(const T& value) : m_value{&value}, m_formatImpl{formatImpl<T>}, m_toIntImpl{toIntImpl<T>}
    {}

    /// Character arrays of every length share one pair of routines.
    template <size_t N>
    explicit FormatArg(const char (&text)[N]) : m_value{text}, m_formatImpl{formatArray}, m_toIntImpl{toIntImpl<char*>}
    {}

    void Format(std::ostream& out, Conversion conversion) const { m_formatImpl(out, conversion, m_value); }

    /// The value as a `*` width or precision; throws `format_error` if the type has none.
    int ToInt() const { return m_toIntImpl(m_value); }

private:
    template <typename T>
    static void formatImpl(std::ostream& out, Conversion conversion, const void* value)
    {
        WriteValue(out, conversion, *static_cast<const T*>(value));
    }

    static void formatArray(std::ostream& out, Conversion conversion, const void* text);

    template <typename T>
    static int toIntImpl([[maybe_unused]] const void* value)
    {
        if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || Atomic<T>) {
            return static_cast<int>(*static_cast<const T*>(value));
        } else {
            ThrowNotAnInteger();
        }
    }

    const void* m_value;
    void (*m_formatImpl)(std::ostream& out, Conversion conversion, const void* value);
    int (*m_toIntImpl)(const void* value);
};

/// The engine: writes `format` with its `count` arguments to `out`, and restores the stream's formatting state.
/// On a `format_error` the stream keeps the output and the state that it had at that moment.
void formatImpl(std::ostream& out, const char* format, const FormatArg* args, int count);

/// Runs the engine on a fresh stream with the classic locale.
std::string FormatToString(const char* format, const FormatArg* args, int count);

} // namespace detail

/// A format text: a literal, which the compiler checks, or a text known only at run time.
template <size_t ARGUMENTS>
struct FormatText {
    template <size_t N>
    consteval FormatText(const char (&literal)[N]) : fmt{util::ConstevalFormatString<ARGUMENTS>{literal}.fmt}
    {}
    template <std::same_as<const char*> Pointer>
    constexpr FormatText(const Pointer& text) : fmt{text}
    {}
    constexpr FormatText(util::ConstevalFormatString<ARGUMENTS> checked) : fmt{checked.fmt} {}
    FormatText(const std::string& text) : fmt{text.c_str()} {}

    const char* fmt;
};

/// Formats into a new string. Throws `format_error` if a run-time format does not match the arguments.
template <typename... Args>
std::string format(FormatText<sizeof...(Args)> text, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return detail::FormatToString(text.fmt, nullptr, 0);
    } else {
        const detail::FormatArg erased[]{detail::FormatArg{args}...};
        return detail::FormatToString(text.fmt, erased, sizeof...(Args));
    }
}

} // namespace textformat

/// The everyday name of `textformat::format`, including the bilingual form of util/translation.h.
#define strprintf ::textformat::format
