/*
 * Builds nodes and answers questions about whole trees. Each constructor ends in the private one,
 * which derives type, bounds and script length from values already stored in the direct children,
 * so a tree is built from the leaves up. Walks over a tree go through `TreeEval`, and destruction
 * keeps its own list, so that depth does not use up the call stack. Sanity answers depend on
 * `DuplicateKeyCheck` having run first.
 */
#include "script/miniscript/miniscript.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace miniscript {

// Members are initialised in the order of their declaration, so fragment, children and data are in
// place before the Calc methods read them.
Node::Node(MiniscriptContext ms_ctx, Fragment fragment, uint32_t k, std::vector<Key> keys, Bytes data,
           std::vector<Node> subs)
    : m_script_ctx{ms_ctx},
      m_fragment{fragment},
      m_k{k},
      m_keys{std::move(keys)},
      m_data{std::move(data)},
      m_subs{std::move(subs)},
      // The type comes first: it checks the counts that the bounds rely on.
      m_type{CalcType()},
      m_ops{CalcOps()},
      m_stack_size{CalcStackSize()},
      m_witness_size{CalcWitnessSize()},
      m_script_len{CalcScriptLen()}
{}

Node::Node(MiniscriptContext ms_ctx, Fragment fragment, uint32_t k) : Node{ms_ctx, fragment, k, {}, {}, {}} {}

Node::Node(MiniscriptContext ms_ctx, Fragment fragment, std::vector<Node> subs, uint32_t k)
    : Node{ms_ctx, fragment, k, {}, {}, std::move(subs)}
{}

Node::Node(MiniscriptContext ms_ctx, Fragment fragment, std::vector<Key> keys, uint32_t k)
    : Node{ms_ctx, fragment, k, std::move(keys), {}, {}}
{}

Node::Node(MiniscriptContext ms_ctx, Fragment fragment, Bytes data) : Node{ms_ctx, fragment, 0, {}, std::move(data), {}}
{}

Node::~Node()
{
    if (m_subs.empty()) return;
    // Every list is emptied of grandchildren before it dies, so destruction never nests deeper than one level.
    std::vector<std::vector<Node>> lists;
    lists.push_back(std::move(m_subs));
    while (!lists.empty()) {
        // When a(b(c)) is destroyed, the first list holds b; c moves out to `lists`, and b then
        // dies childless.
        std::vector<Node> list{std::move(lists.back())};
        lists.pop_back();
        for (Node& node : list) {
            if (!node.m_subs.empty()) lists.push_back(std::move(node.m_subs));
        }
    }
}

Node Node::Clone() const
{
    return TreeEval<Node>([](const Node& node, std::span<Node> copies) {
        std::vector<Node> subs(std::move_iterator{copies.begin()}, std::move_iterator{copies.end()});
        return Node{node.m_script_ctx, node.m_fragment, node.m_k, node.m_keys, node.m_data, std::move(subs)};
    });
}

Type Node::CalcType() const
{
    std::vector<Type> sub_types(m_subs.size());
    std::ranges::transform(m_subs, sub_types.begin(), &Node::GetType);
    return internal::SanitizeType(
        internal::ComputeType(m_fragment, sub_types, m_k, m_data.size(), m_keys.size(), m_script_ctx));
}

size_t Node::CalcScriptLen() const
{
    size_t subs_size{0};
    for (const Node& sub : m_subs) {
        subs_size += sub.m_script_len;
    }
    // `v` needs an opcode of its own only for some child types, so the length depends on the first
    // child's type.
    const Type first_sub{m_subs.empty() ? Type{} : m_subs.front().m_type};
    return internal::ComputeScriptLen(m_fragment, first_sub, subs_size, m_k, m_subs.size(), m_keys.size(),
                                      m_script_ctx);
}

bool Node::IsSaneSubexpression() const
{
    return WithinResourceLimits() && IsNonMalleable() && !MixesTimeLocks() && !MayHaveDuplicateKeys();
}

// Children are judged before parents, and the leftmost finding is passed up unchanged. The pointer
// leads into this tree, and is good only while the tree stays in place.
const Node* Node::FindInsaneSub() const
{
    return TreeEval<const Node*>([](const Node& node, std::span<const Node*> found) {
        for (const Node* sub : found) {
            if (sub) return sub;
        }
        return node.IsSaneSubexpression() ? nullptr : &node;
    });
}

void Node::DuplicateKeyCheck(const KeyContext& context) const
{
    struct Comp {
        // A pointer rather than a reference keeps the comparator assignable, which swapping the
        // sets needs.
        const KeyContext* context;
        bool operator()(Key a, Key b) const { return context->KeyLess(a, b); }
    };
    // The keys of a subtree, or nothing once one of them repeats.
    using KeySet = std::optional<std::set<Key, Comp>>;

    const auto collect = [&](const Node& node, std::span<KeySet> subs) -> KeySet {
        if (node.m_duplicate_keys.value_or(false)) return std::nullopt;
        if (!std::ranges::all_of(subs, &KeySet::has_value)) return std::nullopt;
        std::set<Key, Comp> keys{node.m_keys.begin(), node.m_keys.end(), Comp{&context}};
        if (keys.size() < node.m_keys.size()) return std::nullopt;
        for (KeySet& sub : subs) {
            // Merging the smaller set into the larger keeps the number of moved keys low in
            // lopsided trees.
            if (keys.size() < sub->size()) keys.swap(*sub);
            keys.merge(*sub);
            // `merge` leaves behind what the target already has: merging {B,C} into {A,B} leaves
            // B, so a key repeats.
            if (!sub->empty()) return std::nullopt;
        }
        return keys;
    };
    TreeEval<KeySet>([&](const Node& node, std::span<KeySet> subs) {
        KeySet keys{collect(node, subs)};
        node.m_duplicate_keys = !keys;
        return keys;
    });
}

} // namespace miniscript
