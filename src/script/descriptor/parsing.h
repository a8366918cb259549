#pragma once

#include "util/expected.h"
#include "util/format.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace descriptor {

/// Where a script or key stands, which decides what it may be.
enum class ParseScriptContext {
    TOP,
    P2SH,
    P2WPKH, ///< The key of wpkh().
    P2WSH,
    P2TR,  ///< The key of tr() or rawtr(), or a leaf.
    MUSIG, ///< A participant of musig().
};

/// Only here may keys be uncompressed.
constexpr bool IsOutsideWitness(ParseScriptContext ctx)
{
    return ctx == ParseScriptContext::TOP || ctx == ParseScriptContext::P2SH;
}

/// A parser's result, or a message for the user.
template <typename T>
using Parsed = util::Expected<T, std::string>;

inline util::Unexpected<std::string> Failure(std::string message)
{
    return util::Unexpected{std::move(message)};
}

/// What one piece of text stands for: an item for each value of its multipath step, or a single item.
template <typename T>
using Alternatives = std::vector<std::unique_ptr<T>>;

template <typename T>
size_t MostAlternatives(const std::vector<Alternatives<T>>& arguments)
{
    size_t most{1};
    for (const auto& argument : arguments)
        most = std::max(most, argument.size());
    return most;
}

/// Repeats a single alternative `count` times. Fails if there are several, but not that many.
template <typename T>
bool Equalise(Alternatives<T>& argument, size_t count)
{
    if (argument.size() != 1) return argument.size() == count;
    while (argument.size() < count)
        argument.push_back(argument.front()->Clone());
    return true;
}

template <typename T>
bool EqualiseAll(std::vector<Alternatives<T>>& arguments, size_t count)
{
    return std::ranges::all_of(arguments, [&](auto& argument) { return Equalise(argument, count); });
}

/// Moves alternative `index` out of each of a list of equalised arguments.
template <typename T>
std::vector<std::unique_ptr<T>> TakeAlternative(std::vector<Alternatives<T>>& arguments, size_t index)
{
    std::vector<std::unique_ptr<T>> taken;
    taken.reserve(arguments.size());
    for (auto& argument : arguments)
        taken.push_back(std::move(argument.at(index)));
    return taken;
}

} // namespace descriptor
