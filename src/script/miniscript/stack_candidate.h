#pragma once

#include "script/miniscript/contexts.h"

#include <vector>

namespace miniscript::internal {

/// One way to satisfy or dissatisfy a node. The default is the available stack of no elements.
struct StackCandidate {
    Availability available{Availability::YES};
    bool has_sig{false};
    /// A third party could turn it into another valid stack.
    bool malleable{false};
    /// It uses a construction that no non-malleable satisfaction needs.
    bool non_canon{false};
    /// Each element's length plus one, summed; the largest value when unavailable.
    size_t size{0};
    /// Bottom first.
    std::vector<Bytes> stack;

    StackCandidate() = default;
    explicit StackCandidate(Bytes element);

    bool IsAvailable() const { return available != Availability::NO; }

    /// Making a stack unavailable also drops its elements and flags.
    StackCandidate& SetAvailable(Availability availability);
    StackCandidate& SetWithSig();
    StackCandidate& SetNonCanon();
    StackCandidate& SetMalleable(bool value = true);
};

/// The elements of `b` on top of those of `a`.
StackCandidate operator+(StackCandidate a, StackCandidate b);
/// The alternative that a third party is least able to alter, and among equals the smaller.
StackCandidate operator|(StackCandidate a, StackCandidate b);

/// The best dissatisfaction and the best satisfaction of a node.
struct InputResult {
    StackCandidate nsat;
    StackCandidate sat;
};

} // namespace miniscript::internal
