/*
 * Builds stacks from single elements, joins them with `+` and chooses between alternatives with
 * `|`, carrying size, availability and flags along. Both operators take their operands by value,
 * so they can change and move from them freely. An unavailable operand makes a sum unavailable,
 * but as an alternative it loses to a usable one.
 */
#include "script/miniscript/stack_candidate.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace miniscript::internal {

StackCandidate::StackCandidate(Bytes element) : size{element.size() + 1}
{
    stack.push_back(std::move(element));
}

StackCandidate& StackCandidate::SetAvailable(Availability availability)
{
    if (availability == Availability::NO) {
        *this = {};
        // This must follow the reset, which would set the size to 0. `+` returns before adding
        // sizes if either side is unavailable, so this value never wraps around.
        size = std::numeric_limits<size_t>::max();
    }
    available = availability;
    return *this;
}

StackCandidate& StackCandidate::SetWithSig()
{
    has_sig = true;
    return *this;
}

StackCandidate& StackCandidate::SetNonCanon()
{
    non_canon = true;
    return *this;
}

StackCandidate& StackCandidate::SetMalleable(bool value)
{
    malleable = value;
    return *this;
}

StackCandidate operator+(StackCandidate a, StackCandidate b)
{
    if (!a.IsAvailable() || !b.IsAvailable()) return a.SetAvailable(Availability::NO);
    std::ranges::move(b.stack, std::back_inserter(a.stack));
    a.size += b.size;
    a.has_sig |= b.has_sig;
    a.malleable |= b.malleable;
    a.non_canon |= b.non_canon;
    if (b.available == Availability::MAYBE) a.available = Availability::MAYBE;
    return a;
}

StackCandidate operator|(StackCandidate a, StackCandidate b)
{
    const auto take = [&](bool first) { return std::move(first ? a : b); };
    if (!a.IsAvailable() || !b.IsAvailable()) return take(a.IsAvailable());

    // Anyone could swap a signed stack for an unsigned one, or one unsigned stack for another.
    if (a.has_sig != b.has_sig) return take(!a.has_sig);
    if (!a.has_sig) a.malleable = b.malleable = true;
    if (a.malleable != b.malleable) return take(!a.malleable);

    if (a.available != b.available) return take(a.available == Availability::YES);
    // An estimate must allow for the worst case.
    return take(a.available == Availability::YES ? a.size <= b.size : a.size >= b.size);
}

} // namespace miniscript::internal
