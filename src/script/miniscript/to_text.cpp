/*
 * Writes a node tree as miniscript text, bottom up, preferring the shorthands `pk`, `pkh`,
 * `and_n`, `t:`, `l:` and `u:` over the combinations they stand for. `AsWrapping` serves both
 * directions: going down it tells a child that a letter precedes it, and coming up it prefixes
 * that letter to the child's text. Both uses must agree, or colons would go missing or appear
 * twice.
 */
#include "script/miniscript/miniscript.h"

#include "script/miniscript/names.h"
#include "util/encodings.h"
#include "util/format.h"

namespace miniscript {
namespace {

using enum Fragment;

bool ChildIs(const Node& node, size_t index, Fragment fragment)
{
    return node.Subs()[index].GetFragment() == fragment;
}

/// A node that is written as one letter before one of its children.
struct Wrapping {
    char letter;
    size_t child;
};

std::optional<Wrapping> AsWrapping(const Node& node)
{
    const Fragment fragment{node.GetFragment()};
    if (IsWrapper(fragment)) return Wrapping{internal::FragmentName(fragment)[0], 0};
    if (fragment == AND_V && ChildIs(node, 1, ONE)) return Wrapping{'t', 0};
    // `or_i(0,0)` fits this test and the next; this one wins and gives `l:0`.
    if (fragment == OR_I && ChildIs(node, 0, ZERO)) return Wrapping{'l', 1};
    if (fragment == OR_I && ChildIs(node, 1, ZERO)) return Wrapping{'u', 0};
    return std::nullopt;
}

class TextBuilder
{
public:
    // Both references are kept, so the writer and the flag must outlive the builder.
    TextBuilder(const TextKeyWriter& writer, bool& has_private_key)
        : m_writer{writer}, m_has_private_key{has_private_key}
    {}

    /// The colon after a run of wrapper letters is written by the `wrapped` node beneath them.
    std::optional<std::string> NodeText(bool wrapped, const Node& node, std::span<std::string> subs) const
    {
        const Fragment fragment{node.GetFragment()};
        // These two tests come before `AsWrapping`, which would claim the node as an ordinary `c:`
        // wrapper. The key is taken from the child node, and the child's own text is dropped.
        if (fragment == WRAPPER_C && ChildIs(node, 0, PK_K)) return CallText(wrapped, "pk", node.Subs()[0], {});
        if (fragment == WRAPPER_C && ChildIs(node, 0, PK_H)) return CallText(wrapped, "pkh", node.Subs()[0], {});
        if (const auto wrapping{AsWrapping(node)}) return wrapping->letter + std::move(subs[wrapping->child]);
        if (fragment == ANDOR && ChildIs(node, 2, ZERO)) return CallText(wrapped, "and_n", node, subs.first(2));
        return CallText(wrapped, internal::FragmentName(fragment), node, subs);
    }

private:
    std::optional<std::string> CallText(bool wrapped, std::string_view name, const Node& node,
                                        std::span<const std::string> subs) const
    {
        std::string text{wrapped ? ":" : ""};
        text += name;
        char separator{'('};
        const auto add_argument = [&](const std::string& argument) {
            // The first argument gets the opening parenthesis and later ones a comma. If no
            // argument is added, the separator is still '(' and nothing is closed, so `0` has no
            // parentheses.
            text += std::exchange(separator, ',');
            text += argument;
        };
        // Zero can stand for "no number" because `CheckNumber` demands at least 1 wherever a
        // fragment takes one.
        if (node.K() != 0) add_argument(strprintf("%u", node.K()));
        if (!node.Data().empty()) add_argument(HexStr(node.Data()));
        for (const Key key : node.Keys()) {
            const auto key_text{m_writer.KeyText(key, m_has_private_key)};
            // One key that cannot be written leaves the whole node without text, not with a gap.
            if (!key_text) return std::nullopt;
            add_argument(*key_text);
        }
        for (const std::string& sub : subs) {
            add_argument(sub);
        }
        if (separator == ',') text += ')';
        return text;
    }

    const TextKeyWriter& m_writer;
    bool& m_has_private_key;
};

} // namespace

std::optional<std::string> Node::ToString(const TextKeyWriter& writer, bool& has_private_key) const
{
    const bool is_tapscript{IsTapscript(m_script_ctx)};
    const TextBuilder builder{writer, has_private_key};
    return TreeEvalMaybe<std::string>(
        false, [](bool, const Node& parent, size_t) { return AsWrapping(parent).has_value(); },
        [&](bool wrapped, const Node& node, std::span<std::string> subs) {
            if (node.m_fragment == MULTI) CheckNonFatal(!is_tapscript);
            if (node.m_fragment == MULTI_A) CheckNonFatal(is_tapscript);
            return builder.NodeText(wrapped, node, subs);
        });
}

} // namespace miniscript
