/*
 * Turns miniscript text into a node tree without recursion. A stack of pending steps drives the
 * parse: a step eats text from the front, pushes further steps, or joins finished subtrees that
 * wait on a second stack. Steps are pushed in the reverse of the order in which they must run. A
 * running script size is kept alongside, and parsing stops once it passes the limit of the
 * context. A failed step ends the whole parse, so text it has already eaten is not put back.
 */
#include "script/miniscript/miniscript.h"

#include "script/expression.h"
#include "script/miniscript/names.h"
#include "script/miniscript/node_stack.h"
#include "script/script.h"
#include "util/encodings.h"
#include "util/parse.h"

namespace miniscript {
namespace {

using enum Fragment;
using internal::FragmentName;

/// A fragment or shorthand that is made of subexpressions only.
struct Combinator {
    std::string_view name;
    Fragment fragment;
    /// The children that the text gives.
    size_t arguments;
    /// Its opcodes, plus one for each child after the first; see `Parser::m_script_size`.
    size_t script_bytes;
    /// A constant that the shorthand implies before, or after, the children that the text gives.
    std::optional<Fragment> leading{};
    std::optional<Fragment> trailing{};
};

// `t:X` stands for `and_v(X,1)`, `u:X` for `or_i(X,0)` and `l:X` for `or_i(0,X)`. The entry for
// `v` counts 0 bytes because `Combine` settles its cost.
constexpr Combinator WRAPPERS[]{
    {"a", WRAPPER_A, 1, 2},      {"s", WRAPPER_S, 1, 1},  {"c", WRAPPER_C, 1, 1}, {"d", WRAPPER_D, 1, 3},
    {"v", WRAPPER_V, 1, 0},      {"j", WRAPPER_J, 1, 4},  {"n", WRAPPER_N, 1, 1}, {"t", AND_V, 1, 1, {}, ONE},
    {"u", OR_I, 1, 4, {}, ZERO}, {"l", OR_I, 1, 4, ZERO},
};

// `or_i` counts 4: IF, ELSE and ENDIF, and one byte held for the second child. `and_n(X,Y)` is
// `andor(X,Y,0)`, whose implied 0 is the byte held for the third child.
constexpr Combinator CALLS[]{
    {"andor", ANDOR, 3, 5}, {"and_n", ANDOR, 2, 5, {}, ZERO},
    {"and_b", AND_B, 2, 2}, {"and_v", AND_V, 2, 1},
    {"or_b", OR_B, 2, 2},   {"or_c", OR_C, 2, 3},
    {"or_d", OR_D, 2, 4},   {"or_i", OR_I, 2, 4},
};

/// Reads text with a work list in place of recursion. Every member that returns false has met bad input.
class Parser
{
public:
    Parser(std::string_view text, TextKeyReader& keys) : m_text{text}, m_keys{keys}, m_nodes{keys.MsContext()} {}

    std::optional<Node> Parse()
    {
        m_work.push_back({Step::WRAPPED_EXPRESSION});
        while (!m_work.empty()) {
            // A copy, because performing the step may push to `m_work` and move its storage.
            const Work work{m_work.back()};
            m_work.pop_back();
            if (TooLong() || !Perform(work)) return std::nullopt;
        }
        // Every byte counted in advance has been replaced by a real one, so a mismatch here points
        // to a wrong `script_bytes` or a step that miscounts.
        assert(m_nodes.Top().ScriptSize() == m_script_size);
        if (!m_text.empty()) return std::nullopt;
        return m_nodes.Finish(m_keys);
    }

private:
    enum class Step { WRAPPED_EXPRESSION, EXPRESSION, COMBINE, THRESH_NEXT, COMMA, CLOSING_BRACKET };

    struct Work {
        Step step;
        const Combinator* combinator{nullptr};
        /// For a thresh: the children read so far, and the threshold.
        int64_t n{-1};
        int64_t k{-1};
    };

    bool TooLong() const { return m_script_size > MaxScriptSize(m_keys.MsContext()); }

    bool Perform(const Work& work)
    {
        switch (work.step) {
        case Step::WRAPPED_EXPRESSION: return ReadWrappers();
        case Step::EXPRESSION: return ReadExpression();
        case Step::COMBINE: Combine(*work.combinator); return true;
        case Step::THRESH_NEXT: return ContinueThresh(work.n, work.k);
        case Step::COMMA: return script::Literal(",", m_text);
        case Step::CLOSING_BRACKET: return script::Literal(")", m_text);
        }
        assert(false);
    }

    // A leading constant goes onto the node stack before the child is read, and so becomes the
    // first child. The pushed step keeps the address of `combinator`, which must therefore be a
    // table entry.
    void Begin(const Combinator& combinator)
    {
        m_script_size += combinator.script_bytes;
        if (combinator.leading) m_nodes.Add(*combinator.leading);
        m_work.push_back({Step::COMBINE, &combinator});
    }

    void Combine(const Combinator& combinator)
    {
        // Only now is it known whether v: needs an opcode of its own.
        if (combinator.fragment == WRAPPER_V) m_script_size += m_nodes.Top().GetType() << "x"_mst;
        if (combinator.trailing) m_nodes.Add(*combinator.trailing);
        // The bool adds 1 for an implied constant: `and_n` has 2 arguments and takes 3 nodes. No
        // table entry sets both constants, which this sum would count as one.
        const size_t children{combinator.arguments + (combinator.leading || combinator.trailing)};
        m_nodes.CombineTop(combinator.fragment, children, /*reverse=*/false);
    }

    bool ReadWrappers()
    {
        // Starting at 1 means that a colon in first place does not end a run of wrappers. In
        // `and_v(` the search stops at the underscore, and the text is left for `ReadExpression`.
        const size_t colon{m_text.find_first_not_of("abcdefghijklmnopqrstuvwxyz", 1)};
        if (colon != std::string_view::npos && m_text[colon] == ':') {
            const std::string_view letters{m_text.substr(0, colon)};
            // A run of v: adds no script bytes, so the size limit would not bound it.
            if (letters.find("vv") != std::string_view::npos) return false;
            // In `av:X` the step for `a` is pushed first and so runs last, giving a(v(X)). Testing
            // the size at each letter stops a long run early.
            for (size_t i{0}; i < letters.size(); ++i) {
                const auto wrapper{std::ranges::find(WRAPPERS, letters.substr(i, 1), &Combinator::name)};
                if (TooLong() || wrapper == std::end(WRAPPERS)) return false;
                Begin(*wrapper);
            }
            m_text.remove_prefix(colon + 1);
        }
        m_work.push_back({Step::EXPRESSION});
        return true;
    }

    bool ReadExpression()
    {
        if (ReadCallName("thresh")) return BeginThresh();
        for (const Combinator& call : CALLS) {
            if (!ReadCallName(call.name)) continue;
            Begin(call);
            // For `and_v(X,Y)` the steps come off as X, comma, Y, closing bracket, and then the
            // COMBINE that `Begin` put beneath them.
            for (size_t i{0}; i < call.arguments; ++i) {
                m_work.push_back({i == 0 ? Step::CLOSING_BRACKET : Step::COMMA});
                m_work.push_back({Step::WRAPPED_EXPRESSION});
            }
            return true;
        }
        if (!ReadLeaf()) return false;
        // One byte for this leaf was counted before it was read; a leaf of 34 bytes therefore adds
        // 33.
        m_script_size += m_nodes.Top().ScriptSize() - 1;
        return true;
    }

    // Insisting on the bracket keeps `pk` from matching `pkh(` or `pk_k(`, so the order in which
    // call names are tried does not matter.
    bool AtCall(std::string_view name) const
    {
        return m_text.starts_with(name) && m_text.substr(name.size()).starts_with('(');
    }

    bool ReadCallName(std::string_view name)
    {
        if (!AtCall(name)) return false;
        m_text.remove_prefix(name.size() + 1);
        return true;
    }

    bool ReadLeaf()
    {
        for (const Fragment constant : {ZERO, ONE}) {
            if (!script::Literal(FragmentName(constant), m_text)) continue;
            m_nodes.Add(constant);
            return true;
        }
        if (AtCall("pk")) return ReadCheckedKey("pk", PK_K);
        if (AtCall("pkh")) return ReadCheckedKey("pkh", PK_H);
        for (const Fragment key : {PK_K, PK_H}) {
            if (AtCall(FragmentName(key))) return ParseKeyArgument(FragmentName(key), key);
        }
        for (const Fragment hash : {SHA256, HASH256, RIPEMD160, HASH160}) {
            if (AtCall(FragmentName(hash))) return ReadHashArgument(hash);
        }
        for (const Fragment lock : {OLDER, AFTER}) {
            if (AtCall(FragmentName(lock))) return ReadLockArgument(lock);
        }
        for (const Fragment multi : {MULTI, MULTI_A}) {
            if (ReadCallName(FragmentName(multi))) return ParseMultiArguments(multi);
        }
        return false;
    }

    /// Consumes `name(argument)`.
    std::optional<std::string_view> ReadArgument(std::string_view name)
    {
        std::string_view call{script::Expr(m_text)};
        if (!script::Func(name, call)) return std::nullopt;
        return call;
    }

    bool ParseKeyArgument(std::string_view name, Fragment fragment)
    {
        const auto argument{ReadArgument(name)};
        const auto key{argument ? m_keys.KeyFromString(*argument) : std::nullopt};
        if (!key) return false;
        m_nodes.Add(fragment, std::vector{*key});
        return true;
    }

    // The added `c` wrapper does not pass through `Begin`; `ReadExpression` counts its opcode with
    // the leaf, as it takes the size of the whole node on top.
    bool ReadCheckedKey(std::string_view name, Fragment fragment)
    {
        if (!ParseKeyArgument(name, fragment)) return false;
        m_nodes.CombineTop(WRAPPER_C, 1, /*reverse=*/false);
        return true;
    }

    bool ReadHashArgument(Fragment fragment)
    {
        const auto hex{ReadArgument(FragmentName(fragment))};
        if (!hex || !IsHex(*hex) || hex->size() != 2 * DigestSize(fragment)) return false;
        m_nodes.Add(fragment, ParseHex(*hex));
        return true;
    }

    bool ReadLockArgument(Fragment fragment)
    {
        const auto argument{ReadArgument(FragmentName(fragment))};
        const auto value{argument ? ToIntegral<int64_t>(*argument) : std::nullopt};
        // The range is tested before the cast to 32 bits, which would turn 4294967297 into 1.
        if (!value || *value < 1 || *value > MAX_LOCK_VALUE) return false;
        m_nodes.Add(fragment, static_cast<uint32_t>(*value));
        return true;
    }

    /// Consumes the non-empty text before `separator`, and the separator.
    std::optional<std::string_view> ReadUpTo(char separator)
    {
        const int length{script::FindChar(m_text, separator)};
        if (length < 1) return std::nullopt;
        const std::string_view field{m_text.substr(0, length)};
        m_text.remove_prefix(length + 1);
        return field;
    }

    std::optional<int64_t> ReadThreshold()
    {
        const auto field{ReadUpTo(',')};
        return field ? ToIntegral<int64_t>(*field) : std::nullopt;
    }

    bool ParseMultiArguments(Fragment fragment)
    {
        if ((fragment == MULTI_A) != IsTapscript(m_keys.MsContext())) return false;
        const auto k{ReadThreshold()};
        if (!k) return false;
        std::vector<Key> keys;
        for (bool last{false}; !last;) {
            // With no comma left, the key runs up to the closing bracket, which `ReadUpTo` eats
            // too.
            last = script::FindChar(m_text, ',') < 0;
            const auto field{ReadUpTo(last ? ')' : ',')};
            const auto key{field ? m_keys.KeyFromString(*field) : std::nullopt};
            if (!key) return false;
            keys.push_back(*key);
        }
        if (*k < 1 || *k > std::ssize(keys) || keys.size() > internal::MaxKeys(fragment)) return false;
        m_nodes.Add(fragment, std::move(keys), static_cast<uint32_t>(*k));
        return true;
    }

    bool BeginThresh()
    {
        const auto k{ReadThreshold()};
        if (!k || *k < 1) return false;
        // These are the push of k and the final EQUAL. The byte already counted for the thresh
        // itself now stands for its first child.
        m_script_size += internal::PushSize(*k) + 1;
        ExpectThreshChild(0, *k);
        return true;
    }

    // THRESH_NEXT lies beneath the child, so it runs once the child is finished, and its count
    // already includes that child.
    void ExpectThreshChild(int64_t children_read, int64_t k)
    {
        m_work.push_back({Step::THRESH_NEXT, nullptr, children_read + 1, k});
        m_work.push_back({Step::WRAPPED_EXPRESSION});
    }

    bool ContinueThresh(int64_t n, int64_t k)
    {
        if (script::Literal(",", m_text)) {
            // One byte for the ADD that follows the next child, and one held for the child itself.
            m_script_size += 2;
            ExpectThreshChild(n, k);
            return true;
        }
        // For `thresh(2,A,B)` n is 1 at the comma and 2 at the bracket. Only at the bracket is the
        // number of children known, so k is compared here.
        if (k > n || !script::Literal(")", m_text)) return false;
        m_nodes.CombineTop(THRESH, n, /*reverse=*/false, k);
        return true;
    }

    std::string_view m_text;
    TextKeyReader& m_keys;
    internal::NodeStack m_nodes;
    std::vector<Work> m_work;
    /// The length of the script so far, counting one byte in advance for every expression still to come. So it grows
    /// with nearly everything read, and hostile text is refused early.
    size_t m_script_size{1};
};

} // namespace

std::optional<Node> FromString(std::string_view text, TextKeyReader& reader)
{
    return Parser{text, reader}.Parse();
}

} // namespace miniscript
