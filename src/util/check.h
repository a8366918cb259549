#pragma once

#include <cassert>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#ifdef NDEBUG
#error "Assertions guard consensus and money, and must stay on in every build type."
#endif

/// The text that tells the user about a bug of ours and where to report it.
std::string FormatInternalBugMessage(std::string_view message,
                                     const std::source_location& location = std::source_location::current());

/// A broken internal assumption that abandons the current operation but leaves the process running.
class NonFatalCheckError : public std::runtime_error
{
public:
    explicit NonFatalCheckError(std::string_view message,
                                const std::source_location& location = std::source_location::current());
};

/// Writes one line to standard error and aborts. No destructor runs and nothing is logged.
[[noreturn]] void AssertionFailure(const std::source_location& location, std::string_view expression);

[[noreturn]] void ThrowNonFatalCheckError(const std::source_location& location, std::string_view expression);

/// Marks a path that only a bug can reach, such as the end of an exhaustive switch, by throwing `NonFatalCheckError`.
[[noreturn]] void ThrowUnreachable(const std::source_location& location = std::source_location::current());

namespace util::detail {

template <auto Fail, typename T>
constexpr T&& Checked(T&& value, const std::source_location& location, const char* expression)
{
    if (!value) [[unlikely]] {
        Fail(location, expression);
    }
    return std::forward<T>(value);
}

} // namespace util::detail

/// Aborts unless the expression tests true, and yields it, so that `Assert(pointer)->member` works.
#define Assert(...)                                                                                                    \
    ::util::detail::Checked<AssertionFailure>((__VA_ARGS__), std::source_location::current(), #__VA_ARGS__)

/// Like `Assert`, but throws `NonFatalCheckError`. For code such as RPC handlers, whose failure harms nothing else.
#define CheckNonFatal(...)                                                                                             \
    ::util::detail::Checked<ThrowNonFatalCheckError>((__VA_ARGS__), std::source_location::current(), #__VA_ARGS__)
