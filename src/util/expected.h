#pragma once

#include "util/check.h"

#include <concepts>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace util {

/// Marks a value as the error of an `Expected`.
template <typename E>
struct Unexpected {
    constexpr explicit Unexpected(E reason) : error(std::move(reason)) {}

    E error;
};

/// Thrown on asking an `Expected` that holds an error for its value.
class BadExpectedAccess : public std::exception
{
public:
    const char* what() const noexcept override { return "Bad util::Expected access"; }
};

/// Either a value of type `T`, which may be `void`, or an error of type `E`. Tests true when it holds a value.
/// Reading a missing value throws `BadExpectedAccess`; reading a missing error aborts.
template <typename T, typename E>
class Expected
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    constexpr Expected() : m_data{std::in_place_index<0>} {}
    constexpr Expected(Value value) : m_data{std::in_place_index<0>, std::move(value)} {}

    /// Whatever converts to the value, such as a literal for a string, converts to an `Expected` too.
    template <typename From>
    requires(!std::same_as<std::remove_cvref_t<From>, Value> &&
             !std::derived_from<std::remove_cvref_t<From>, Expected> &&
             std::is_convertible_v<From, Value>) constexpr Expected(From&& value)
        : m_data{std::in_place_index<0>, std::forward<From>(value)}
    {}

    template <typename From>
    constexpr Expected(Unexpected<From> failure) : m_data{std::in_place_index<1>, std::move(failure.error)}
    {}

    constexpr bool has_value() const noexcept { return m_data.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr const Value& value() const& { return ValueOf(m_data); }
    constexpr Value& value() & { return ValueOf(m_data); }
    constexpr Value&& value() && { return std::move(value()); }
    constexpr const Value& operator*() const& { return value(); }
    constexpr Value& operator*() & { return value(); }
    constexpr Value&& operator*() && { return std::move(value()); }
    constexpr const Value* operator->() const { return &value(); }
    constexpr Value* operator->() { return &value(); }

    constexpr Value value_or(Value fallback) const& { return has_value() ? value() : std::move(fallback); }
    constexpr Value value_or(Value fallback) && { return std::move(has_value() ? value() : fallback); }

    constexpr const E& error() const& { return *Assert(std::get_if<1>(&m_data)); }
    constexpr E& error() & { return *Assert(std::get_if<1>(&m_data)); }
    constexpr E&& error() && { return std::move(error()); }

private:
    static constexpr auto& ValueOf(auto& data)
    {
        if (data.index() != 0) throw BadExpectedAccess{};
        return *std::get_if<0>(&data);
    }

    std::variant<Value, E> m_data;
};

} // namespace util
