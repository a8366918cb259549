#pragma once

#include "script/miniscript/bounds.h"
#include "script/miniscript/contexts.h"
#include "script/miniscript/stack_candidate.h"
#include "script/miniscript/type.h"
#include "util/check.h"

#include <cassert>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

class CScript;

/// The structured subset of script that can be analysed and signed without knowing who wrote it.
namespace miniscript {

/// An expression, owning its subexpressions. Its type and bounds are computed when it is built; children that do not
/// fit together give the empty type rather than an error. No operation recurses, so a tree may have any depth.
class Node
{
public:
    Node(MiniscriptContext ms_ctx, Fragment fragment, uint32_t k = 0);
    Node(MiniscriptContext ms_ctx, Fragment fragment, std::vector<Node> subs, uint32_t k = 0);
    Node(MiniscriptContext ms_ctx, Fragment fragment, std::vector<Key> keys, uint32_t k = 0);
    Node(MiniscriptContext ms_ctx, Fragment fragment, Bytes data);
    Node(Node&&) noexcept = default;
    Node& operator=(Node&&) noexcept = default;
    ~Node();

    /// A deep copy, on which `DuplicateKeyCheck` has not run.
    Node Clone() const;

    MiniscriptContext MsContext() const { return m_script_ctx; }
    Fragment GetFragment() const { return m_fragment; }
    /// The lock value or the threshold.
    uint32_t K() const { return m_k; }
    const std::vector<Key>& Keys() const { return m_keys; }
    /// The digest of a hash fragment.
    const Bytes& Data() const { return m_data; }
    const std::vector<Node>& Subs() const { return m_subs; }

    Type GetType() const { return m_type; }
    size_t ScriptSize() const { return m_script_len; }

    // Worst cases over all satisfactions; absent when there is none.
    /// What counts towards the opcode limit.
    std::optional<uint32_t> GetOps() const;
    /// Witness elements, without the script.
    std::optional<uint32_t> GetStackSize() const;
    /// Stack elements at any moment of execution.
    std::optional<uint32_t> GetExecStackSize() const;
    /// Witness bytes, without the script.
    std::optional<uint32_t> GetWitnessSize() const;

    /// Well typed, and no longer than the context allows.
    bool IsValid() const { return m_type != Type{} && m_script_len <= MaxScriptSize(m_script_ctx); }
    bool IsValidTopLevel() const { return IsValid() && m_type << "B"_mst; }
    bool IsNotSatisfiable() const { return !m_stack_size.sat.valid; }
    bool IsNonMalleable() const { return m_type << "m"_mst; }
    bool NeedsSignature() const { return m_type << "s"_mst; }
    bool MixesTimeLocks() const { return !(m_type << "k"_mst); }
    /// True also while `DuplicateKeyCheck` has not run.
    bool MayHaveDuplicateKeys() const { return m_duplicate_keys.value_or(true); }
    /// Valid, and no satisfaction exceeds the opcode or stack limits.
    bool WithinResourceLimits() const;
    bool IsSaneSubexpression() const;
    /// Whether the expression, as a whole script, safely means what it says.
    bool IsSane() const { return IsValidTopLevel() && IsSaneSubexpression() && NeedsSignature(); }
    /// The first node that is not sane as a subexpression although all below it are; null if there is none.
    const Node* FindInsaneSub() const;

    /// Records in every node whether a key repeats beneath it. Run it before the tree is shared between threads.
    void DuplicateKeyCheck(const KeyContext& context) const;

    /// Nothing if some key has no text. Sets `has_private_key`, and never clears it, if a private key was written.
    std::optional<std::string> ToString(const TextKeyWriter& writer, bool& has_private_key) const;
    CScript ToScript(const ScriptKeyWriter& writer) const;

    /// The best satisfaction and dissatisfaction that `satisfier` has the means for.
    internal::InputResult ProduceInput(Satisfier& satisfier) const;
    /// Fills `stack` with the best satisfaction. Answers NO, leaving `stack` alone, if that is malleable or unsigned.
    Availability ProduceWitness(Satisfier& satisfier, std::vector<Bytes>& stack) const;

    /// Computes a result for every node, children first, and returns the root's.
    ///
    /// `down(parent_state, parent, child_index)` gives a child's state. `up(state, node, child_results)` gives the
    /// node's result, and may move from the span; the walk ends with nothing as soon as it gives nothing.
    template <typename Result, typename State, typename DownFn, typename UpFn>
    std::optional<Result> TreeEvalMaybe(State root_state, DownFn down, UpFn up) const;

    /// The same walk for an `up` that cannot fail.
    template <typename Result, typename State, typename DownFn, typename UpFn>
    Result TreeEval(State root_state, DownFn down, UpFn up) const
    {
        return std::move(*TreeEvalMaybe<Result>(std::move(root_state), down,
                                                [&](State&& state, const Node& node, std::span<Result> subs) {
                                                    return std::optional<Result>{up(std::move(state), node, subs)};
                                                }));
    }

    /// The same walk without a state: `up(node, child_results)`.
    template <typename Result, typename UpFn>
    Result TreeEval(UpFn up) const
    {
        struct DummyState {
        };
        return TreeEval<Result>(
            DummyState{}, [](DummyState, const Node&, size_t) { return DummyState{}; },
            [&](DummyState, const Node& node, std::span<Result> subs) { return up(node, subs); });
    }

private:
    Node(MiniscriptContext ms_ctx, Fragment fragment, uint32_t k, std::vector<Key> keys, Bytes data,
         std::vector<Node> subs);

    internal::Ops CalcOps() const;
    internal::StackSize CalcStackSize() const;
    internal::WitnessSize CalcWitnessSize() const;
    Type CalcType() const;
    size_t CalcScriptLen() const;
    /// The stack elements that a satisfied node leaves behind.
    uint32_t ResultElements() const { return (m_type & "BKW"_mst) != Type{}; }

    MiniscriptContext m_script_ctx;
    Fragment m_fragment;
    uint32_t m_k;
    std::vector<Key> m_keys;
    Bytes m_data;
    std::vector<Node> m_subs;

    Type m_type;
    internal::Ops m_ops;
    internal::StackSize m_stack_size;
    internal::WitnessSize m_witness_size;
    size_t m_script_len;
    mutable std::optional<bool> m_duplicate_keys;
};

/// Parses miniscript text, or gives nothing. The tree is checked for duplicate keys, but may be ill typed or insane.
std::optional<Node> FromString(std::string_view text, TextKeyReader& reader);

/// Recognises a whole script as a valid top-level expression, or gives nothing. The tree is checked for duplicate keys.
std::optional<Node> FromScript(const CScript& script, ScriptKeyReader& reader);

template <typename Result, typename State, typename DownFn, typename UpFn>
std::optional<Result> Node::TreeEvalMaybe(State root_state, DownFn down, UpFn up) const
{
    struct Entry {
        const Node* node;
        size_t expanded;
        State state;
    };
    std::vector<Entry> path;
    std::vector<Result> results;
    path.push_back({this, 0, std::move(root_state)});
    while (!path.empty()) {
        Entry& entry{path.back()};
        const Node& node{*entry.node};
        if (entry.expanded < node.m_subs.size()) {
            const size_t index{entry.expanded++};
            path.push_back({&node.m_subs[index], 0, down(entry.state, node, index)});
            continue;
        }
        assert(results.size() >= node.m_subs.size());
        std::optional<Result> result{up(std::move(entry.state), node, std::span{results}.last(node.m_subs.size()))};
        if (!result) return std::nullopt;
        results.erase(results.end() - node.m_subs.size(), results.end());
        results.push_back(std::move(*result));
        path.pop_back();
    }
    CheckNonFatal(results.size() == 1);
    return std::optional<Result>{std::in_place, std::move(results.front())};
}

} // namespace miniscript
