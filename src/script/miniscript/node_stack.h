#pragma once

#include "script/miniscript/miniscript.h"

#include <algorithm>
#include <iterator>

namespace miniscript::internal {

/// The finished subtrees of an expression that is being read, from text or from script.
class NodeStack
{
public:
    explicit NodeStack(MiniscriptContext ms_ctx) : m_context{ms_ctx} {}

    size_t Size() const { return m_nodes.size(); }
    const Node& Top() const { return m_nodes.back(); }

    template <typename... Arguments>
    void Add(Fragment fragment, Arguments&&... arguments)
    {
        m_nodes.emplace_back(m_context, fragment, std::forward<Arguments>(arguments)...);
    }

    /// Removes the top `count` nodes, and returns them lowest first.
    std::vector<Node> Take(size_t count)
    {
        assert(count <= m_nodes.size());
        const auto first{m_nodes.end() - count};
        std::vector<Node> taken(std::move_iterator{first}, std::move_iterator{m_nodes.end()});
        m_nodes.erase(first, m_nodes.end());
        return taken;
    }

    /// Makes the top `count` nodes the children of a new one: lowest first, or topmost first with `reverse`.
    void CombineTop(Fragment fragment, size_t count, bool reverse, uint32_t k = 0)
    {
        std::vector<Node> subs{Take(count)};
        if (reverse) std::ranges::reverse(subs);
        Add(fragment, std::move(subs), k);
    }

    /// Hands over the one remaining node, checked for duplicate keys.
    Node Finish(const KeyContext& keys)
    {
        CheckNonFatal(m_nodes.size() == 1);
        m_nodes.front().DuplicateKeyCheck(keys);
        return std::move(m_nodes.front());
    }

private:
    const MiniscriptContext m_context;
    std::vector<Node> m_nodes;
};

} // namespace miniscript::internal
