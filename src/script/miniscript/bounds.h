#pragma once

#include <algorithm>
#include <cstdint>

/// Worst-case resource use over a set of execution paths. For both bounds, `a + b` is "a, then b", `a | b` is
/// "a or b", and a default-constructed value is the empty set: no such path exists.
namespace miniscript::internal {

/// The largest count on any path.
struct CountBound {
    bool valid{false};
    uint32_t value{0};

    constexpr CountBound() = default;
    constexpr CountBound(uint32_t count) : valid{true}, value{count} {}

    friend constexpr CountBound operator+(CountBound a, CountBound b)
    {
        if (!a.valid || !b.valid) return {};
        return a.value + b.value;
    }

    friend constexpr CountBound operator|(CountBound a, CountBound b)
    {
        if (!a.valid) return b;
        if (!b.valid) return a;
        return std::max(a.value, b.value);
    }
};

/// How much larger the stack can be than it is at the end of a path.
struct StackEffect {
    bool valid{false};
    int32_t net{0};  ///< At the start.
    int32_t peak{0}; ///< At any moment.

    constexpr StackEffect() = default;
    constexpr StackEffect(int32_t net_in, int32_t peak_in) : valid{true}, net{net_in}, peak{peak_in} {}

    friend constexpr StackEffect operator+(StackEffect a, StackEffect b)
    {
        if (!a.valid || !b.valid) return {};
        return {a.net + b.net, std::max(b.peak, a.peak + b.net)};
    }

    friend constexpr StackEffect operator|(StackEffect a, StackEffect b)
    {
        if (!a.valid) return b;
        if (!b.valid) return a;
        return {std::max(a.net, b.net), std::max(a.peak, b.peak)};
    }
};

/// A bound for the paths that satisfy a node, and one for those that dissatisfy it.
template <typename Bound>
struct PathBounds {
    Bound sat;
    Bound dsat;
};

struct Ops {
    /// Non-push opcodes in the script.
    uint32_t count{0};
    /// Keys of the OP_CHECKMULTISIGs that are executed, which count towards the opcode limit too.
    PathBounds<CountBound> multisig_keys;
};

using StackSize = PathBounds<StackEffect>;
/// Serialized bytes of the witness elements, without the script.
using WitnessSize = PathBounds<CountBound>;

} // namespace miniscript::internal
