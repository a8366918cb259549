/*
 * Checks a format text against a number of arguments during compilation. The checker moves one
 * cursor through the text and counts the arguments taken, by values and by `*` alike, unless
 * conversions name them by position. A mismatch throws, which a constant expression does not
 * allow, and so ends the build. The syntax accepted here must stay in step with the formatter in
 * format.cpp, or good texts would fail to build and bad ones reach run time.
 */
#pragma once

#include <cstddef>

namespace util {
namespace detail {

/// Walks a format text as the formatter will, so that a text it would reject stops the build instead.
/// The texts thrown here appear in the compiler's message.
class FormatChecker
{
public:
    constexpr FormatChecker(const char* text, size_t arguments) : m_at{text}, m_arguments{arguments} {}

    constexpr void Check()
    {
        while (*m_at != '\0') {
            if (*m_at++ == '%' && !Skip('%')) CheckConversion();
        }
        // Positional formats may repeat or leave out arguments, so a count says nothing about
        // them.
        if (!m_positional && m_taken < m_arguments) throw "the format has fewer conversions than arguments";
    }

private:
    constexpr void CheckConversion()
    {
        const char* const start{m_at};
        const size_t number{ReadNumber()};
        // The comparison with `start` tells `%$d`, which has no digits, from a real position.
        const bool names_argument{m_at != start && Skip('$')};
        if (names_argument) {
            CheckPosition(number);
            m_positional = true;
        } else if (m_positional) {
            throw "a conversion after a positional one must name its argument";
        }
        // A nonzero number without `$` was the width itself. Zero also covers `%0-5d`, where the
        // digit read was a flag.
        if (names_argument || number == 0) {
            while (*m_at == '#' || *m_at == '0' || *m_at == '-' || *m_at == ' ' || *m_at == '+') {
                ++m_at;
            }
            CheckWidthOrPrecision();
        }
        if (Skip('.')) CheckWidthOrPrecision();
        while (*m_at == 'h' || *m_at == 'l' || *m_at == 'L' || *m_at == 'j' || *m_at == 'z' || *m_at == 't') {
            ++m_at;
        }
        if (*m_at == '\0' || *m_at == 'n') throw "a conversion lacks a supported letter";
        ++m_at;
        // A `*` has already been counted by now, so `%*d` takes two arguments.
        if (!m_positional) TakeArgument();
    }

    constexpr void CheckWidthOrPrecision()
    {
        if (!Skip('*')) {
            ReadNumber();
        } else if (m_positional) {
            CheckPosition(ReadNumber());
            if (!Skip('$')) throw "a width or precision after a positional conversion must name its argument";
        } else {
            TakeArgument();
        }
    }

    constexpr void CheckPosition(size_t position) const
    {
        if (position < 1 || position > m_arguments) throw "the format names an argument that does not exist";
    }

    constexpr void TakeArgument()
    {
        if (++m_taken > m_arguments) throw "the format has more conversions than arguments";
    }

    constexpr size_t ReadNumber()
    {
        size_t number{0};
        while (*m_at >= '0' && *m_at <= '9') {
            number = number * 10 + static_cast<size_t>(*m_at++ - '0');
        }
        return number;
    }

    constexpr bool Skip(char expected)
    {
        if (*m_at != expected) return false;
        ++m_at;
        return true;
    }

    const char* m_at;
    size_t m_arguments;
    size_t m_taken{0};
    bool m_positional{false};
};

} // namespace detail

/// A constant format text that the compiler has checked against the number of arguments.
template <size_t ARGUMENTS>
struct ConstevalFormatString {
    consteval ConstevalFormatString(const char* text) : fmt{text} { detail::FormatChecker{text, ARGUMENTS}.Check(); }

    // Points at the caller's text, which is not copied.
    const char* fmt;
};

} // namespace util
