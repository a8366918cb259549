#pragma once

/// Ways to fill one field from another of the same type.
namespace psbt {

/// Whether a field holds nothing, by the convention of its type.
template <typename Field>
bool IsAbsent(const Field& field)
{
    if constexpr (requires { field.IsNull(); }) {
        return field.IsNull();
    } else if constexpr (requires { field.empty(); }) {
        return field.empty();
    } else {
        return !field;
    }
}

/// Takes `source` only where `target` has nothing.
template <typename Field>
void TakeIfAbsent(Field& target, const Field& source)
{
    if (IsAbsent(target) && !IsAbsent(source)) target = source;
}

/// Takes `source` unless it has nothing.
template <typename Field>
void TakeIfPresent(Field& target, const Field& source)
{
    if (!IsAbsent(source)) target = source;
}

/// Adds the entries of a map or set whose keys `target` lacks.
template <typename Container>
void Unite(Container& target, const Container& source)
{
    target.insert(source.begin(), source.end());
}

/// The same for each inner map of a map of maps.
template <typename Container>
void UniteEach(Container& target, const Container& source)
{
    for (const auto& [key, inner] : source)
        Unite(target[key], inner);
}

} // namespace psbt
