#pragma once

#include "serialize/codec.h"

#include <span>
#include <type_traits>
#include <utility>

/// Passes bytes through to another stream and carries a parameter object for the types whose form depends on context.
/// It refers to a stream given as an lvalue and owns one given as a temporary. `params` must outlive it.
template <typename Inner, typename Params>
class ParamsStream
{
public:
    ParamsStream(const Params& params, Inner&& stream) : m_params{params}, m_stream{std::forward<Inner>(stream)} {}

    void write(std::span<const std::byte> bytes) { m_stream.write(bytes); }
    void read(std::span<std::byte> bytes) { m_stream.read(bytes); }
    void ignore(size_t count) { m_stream.ignore(count); }
    size_t size() const { return m_stream.size(); }
    bool empty() const { return m_stream.empty(); }

    ParamsStream& operator<<(const auto& value)
    {
        ::Serialize(*this, value);
        return *this;
    }

    ParamsStream& operator>>(auto&& value)
    {
        ::Unserialize(*this, value);
        return *this;
    }

    /// The parameters of type `Wanted` that were attached last, here or on a wrapped stream.
    template <typename Wanted>
    const Wanted& GetParams() const
    {
        if constexpr (std::is_convertible_v<const Params*, const Wanted*>) {
            return m_params;
        } else {
            return m_stream.template GetParams<Wanted>();
        }
    }

private:
    const Params& m_params;
    Inner m_stream;
};

template <typename Inner, typename Params>
ParamsStream(const Params&, Inner&&) -> ParamsStream<Inner, Params>;

/// A reference to a value together with the parameters under which it is written and read.
template <typename Params, typename T>
class ParamsWrapper
{
public:
    ParamsWrapper(const Params& params, T& value) : m_params{params}, m_value{value} {}

    template <typename Stream>
    void Serialize(Stream& stream) const
    {
        ParamsStream<Stream&, Params>{m_params, stream} << m_value;
    }

    template <typename Stream>
    void Unserialize(Stream& stream) const
    {
        ParamsStream<Stream&, Params>{m_params, stream} >> m_value;
    }

private:
    const Params& m_params;
    T& m_value;
};

/// `stream << WithParams(params, value)`. The result must outlive neither argument.
template <typename Params, typename T>
ParamsWrapper<Params, std::remove_reference_t<T>> WithParams(const Params& params, T&& value)
{
    return {params, value};
}
