/*
 * Rebuilds a miniscript tree from script bytes. FromScript checks the size, has the script split
 * into reversed operations and hands them to a Decoder. The Decoder loops over two stacks: m_work
 * holds the steps still to do and m_nodes the subtrees already built, while m_in shrinks from the
 * front as operations are consumed. A step matches opcodes, queues further steps or joins nodes,
 * so deep nesting uses these stacks and not the call stack.
 */
#include "script/miniscript/miniscript.h"

#include "script/miniscript/decompose.h"
#include "script/miniscript/node_stack.h"

#include <initializer_list>

namespace miniscript {
namespace {

using enum Fragment;
using internal::Operation;

constexpr size_t KEY_SIZE{33};
constexpr size_t XONLY_KEY_SIZE{32};
constexpr size_t KEY_HASH_SIZE{20};

/// Reads a script from its end, because every fragment is known by the opcodes that close it. So children are met
/// last first. Every member that returns false has met something that is not miniscript.
class Decoder
{
public:
    Decoder(std::span<const Operation> operations, ScriptKeyReader& keys)
        : m_in{operations}, m_keys{keys}, m_nodes{keys.MsContext()}
    {}

    std::optional<Node> DecodeOpcodes()
    {
        Then({{READ_SEQUENCE}});
        while (!m_work.empty()) {
            // Looking at the newest node before each step ends the work as soon as a join has
            // produced an ill-typed one.
            if (m_nodes.Size() > 0 && !m_nodes.Top().IsValid()) return std::nullopt;
            const Work work{m_work.back()};
            m_work.pop_back();
            if (!Perform(work)) return std::nullopt;
        }
        // Operations are left over when a sequence stops at an opcode such as OP_SWAP or OP_ELSE
        // that no outer step is waiting for.
        if (!m_in.empty() || m_nodes.Size() != 1 || !m_nodes.Top().IsValidTopLevel()) return std::nullopt;
        return m_nodes.Finish(m_keys);
    }

private:
    enum DecodeStep {
        READ_SINGLE,   ///< One expression that is neither an and_v nor of type W.
        READ_SEQUENCE, ///< One expression, and any more that and_v joins to it.
        READ_W,        ///< An a: or s: wrapper.
        EXPECT_SWAP,
        EXPECT_TOALTSTACK,
        MAYBE_MORE, ///< Continues an and_v chain unless the next opcode ends it.
        MAKE,       ///< Joins the top `n` nodes into `fragment`.
        MAKE_ANDOR,
        THRESH_NEXT, ///< The next child of a thresh, of which `n` have been read.
        AFTER_ENDIF,
        AFTER_ELSE,
    };

    struct Work {
        DecodeStep step;
        Fragment fragment{ZERO};
        int64_t n{0};
        int64_t k{0};
    };

    /// Queues steps to run next, in the order given. Always true, so that a rule can end with it.
    bool Then(std::initializer_list<Work> steps)
    {
        // The main loop takes its next step from the back of m_work, so the list is inserted in
        // reverse.
        m_work.insert(m_work.end(), std::rbegin(steps), std::rend(steps));
        return true;
    }

    bool Is(size_t index, OpcodeType opcode) const { return index < m_in.size() && m_in[index].opcode == opcode; }
    bool Pushes(size_t index, size_t size) const { return index < m_in.size() && m_in[index].data.size() == size; }

    std::optional<int64_t> Number(size_t index) const
    {
        return index < m_in.size() ? internal::ParseScriptNumber(m_in[index]) : std::nullopt;
    }

    /// Consumes `opcodes` if all of them come next.
    bool Accept(std::initializer_list<OpcodeType> opcodes)
    {
        size_t count{0};
        for (const OpcodeType opcode : opcodes) {
            if (!Is(count++, opcode)) return false;
        }
        m_in = m_in.subspan(count);
        return true;
    }

    /// Consumes `count` operations as one leaf.
    template <typename... Arguments>
    bool Leaf(size_t count, Fragment fragment, Arguments&&... arguments)
    {
        m_nodes.Add(fragment, std::forward<Arguments>(arguments)...);
        m_in = m_in.subspan(count);
        return true;
    }

    bool Make(Fragment fragment, size_t children, int64_t k = 0)
    {
        // The upper limit on a thresh's `k` can be tested only here, once its children have been
        // counted. Other fragments pass 0.
        if (m_nodes.Size() < children || k > static_cast<int64_t>(children)) return false;
        m_nodes.CombineTop(fragment, children, /*reverse=*/true, k);
        return true;
    }

    bool Perform(const Work& work)
    {
        switch (work.step) {
        case READ_SINGLE: return ReadSingle();
        case READ_SEQUENCE: return Then({{READ_SINGLE}, {MAYBE_MORE}});
        // An a: wrapper shows itself by its closing OP_FROMALTSTACK. An s: wrapper leaves no mark
        // at its end, so it is assumed here and confirmed once the child has been read and OP_SWAP
        // comes next.
        case READ_W: return Then({{READ_SEQUENCE}, {Accept({OP_FROMALTSTACK}) ? EXPECT_TOALTSTACK : EXPECT_SWAP}});
        case EXPECT_SWAP: return Accept({OP_SWAP}) && Make(WRAPPER_S, 1);
        case EXPECT_TOALTSTACK: return Accept({OP_TOALTSTACK}) && Make(WRAPPER_A, 1);
        // and_v adds no opcode of its own, so whatever precedes an expression belongs to the chain
        // unless it opens an enclosing construct. Three expressions A B C therefore become
        // and_v(and_v(A,B),C).
        case MAYBE_MORE: return AtSequenceStart() || Then({{READ_SEQUENCE}, {MAKE, AND_V, 2}});
        case MAKE: return Make(work.fragment, work.n, work.k);
        case MAKE_ANDOR: return MakeAndOr();
        case THRESH_NEXT:
            if (Accept({OP_ADD})) return Then({{READ_W}, {THRESH_NEXT, THRESH, work.n + 1, work.k}});
            // With no OP_ADD left, this is the first child, which is not of type W. A thresh with
            // three children has two OP_ADDs, so `n` is 2 here and MAKE joins 3.
            return Then({{READ_SINGLE}, {MAKE, THRESH, work.n + 1, work.k}});
        case AFTER_ENDIF: return AfterEndif();
        case AFTER_ELSE:
            // For or_i both branches are on the stack by now and can be joined. After OP_NOTIF,
            // the condition of the andor is still to be read.
            if (Accept({OP_IF})) return Make(OR_I, 2);
            return Accept({OP_NOTIF}) && Then({{READ_SINGLE}, {MAKE_ANDOR}});
        }
        assert(false);
    }

    bool AtSequenceStart() const
    {
        return m_in.empty() || Is(0, OP_IF) || Is(0, OP_NOTIF) || Is(0, OP_ELSE) || Is(0, OP_TOALTSTACK) ||
               Is(0, OP_SWAP);
    }

    bool AfterEndif()
    {
        if (Accept({OP_ELSE})) return Then({{READ_SEQUENCE}, {AFTER_ELSE}});
        if (Accept({OP_IF, OP_DUP})) return Make(WRAPPER_D, 1);
        if (Accept({OP_IF, OP_0NOTEQUAL, OP_SIZE})) return Make(WRAPPER_J, 1);
        // Must come before the or_c rule, which accepts a bare OP_NOTIF and would leave OP_IFDUP
        // unread.
        if (Accept({OP_NOTIF, OP_IFDUP})) return Then({{READ_SINGLE}, {MAKE, OR_D, 2}});
        return Accept({OP_NOTIF}) && Then({{READ_SINGLE}, {MAKE, OR_C, 2}});
    }

    /// The script of andor(X,Y,Z) runs X, Z, Y.
    bool MakeAndOr()
    {
        if (m_nodes.Size() < 3) return false;
        std::vector<Node> subs{m_nodes.Take(3)};
        // Read backwards, the nodes arrive as Y, Z, X. Moving the last one to the front gives X,
        // Y, Z.
        std::ranges::rotate(subs, subs.end() - 1);
        m_nodes.Add(ANDOR, std::move(subs));
        return true;
    }

    bool ReadSingle()
    {
        if (Is(0, OP_1)) return Leaf(1, ONE);
        if (Is(0, OP_0)) return Leaf(1, ZERO);
        if (Pushes(0, KEY_SIZE) || Pushes(0, XONLY_KEY_SIZE)) {
            const auto key{m_keys.KeyFromBytes(m_in[0].data)};
            return key && Leaf(1, PK_K, std::vector{*key});
        }
        // The longer patterns are tested before the single opcodes they begin with: this one
        // before the OP_VERIFY rule, and the hash checks before the OP_EQUAL rule, which would
        // take them for a thresh.
        if (Is(0, OP_VERIFY) && Is(1, OP_EQUAL) && Pushes(2, KEY_HASH_SIZE) && Is(3, OP_HASH160) && Is(4, OP_DUP)) {
            const auto key{m_keys.KeyFromHash(std::span{m_in[2].data}.first<KEY_HASH_SIZE>())};
            return key && Leaf(5, PK_H, std::vector{*key});
        }
        if (Is(0, OP_CHECKSEQUENCEVERIFY)) return ReadLock(OLDER);
        if (Is(0, OP_CHECKLOCKTIMEVERIFY)) return ReadLock(AFTER);
        if (const auto hash{MatchHashCheck()}) return Leaf(7, *hash, m_in[1].data);
        if (Is(0, OP_CHECKMULTISIG)) return ReadMulti();
        if (Is(0, OP_NUMEQUAL)) return ReadMultiA();
        // Only the nearest expression is wrapped. X Y OP_CHECKSIG is thus read as and_v(X,c:Y) and
        // not as c:and_v(X,Y), which has the same script.
        if (Accept({OP_CHECKSIG})) return Then({{READ_SINGLE}, {MAKE, WRAPPER_C, 1}});
        if (Accept({OP_VERIFY})) return Then({{READ_SINGLE}, {MAKE, WRAPPER_V, 1}});
        if (Accept({OP_0NOTEQUAL})) return Then({{READ_SINGLE}, {MAKE, WRAPPER_N, 1}});
        if (Accept({OP_EQUAL})) return BeginThresh();
        if (Accept({OP_ENDIF})) return Then({{READ_SEQUENCE}, {AFTER_ENDIF}});
        // The second child stands last in the script, so the W expression is read first. Make puts
        // the two back in order.
        if (Accept({OP_BOOLAND})) return Then({{READ_W}, {READ_SINGLE}, {MAKE, AND_B, 2}});
        if (Accept({OP_BOOLOR})) return Then({{READ_W}, {READ_SINGLE}, {MAKE, OR_B, 2}});
        return false;
    }

    bool ReadLock(Fragment fragment)
    {
        // A missing or malformed number becomes 0, which the range test refuses like a real zero.
        const int64_t value{Number(1).value_or(0)};
        return value >= 1 && value <= MAX_LOCK_VALUE && Leaf(2, fragment, static_cast<uint32_t>(value));
    }

    std::optional<Fragment> MatchHashCheck() const
    {
        constexpr std::pair<OpcodeType, Fragment> HASHES[]{
            {OP_SHA256, SHA256}, {OP_HASH256, HASH256}, {OP_RIPEMD160, RIPEMD160}, {OP_HASH160, HASH160}};
        // In script order this is OP_SIZE, the preimage size, OP_EQUALVERIFY, the hash opcode, the
        // digest and OP_EQUAL. The split OP_EQUALVERIFY takes up indices 3 and 4, hence seven
        // operations.
        if (!Is(0, OP_EQUAL) || !Is(3, OP_VERIFY) || !Is(4, OP_EQUAL) || !Is(6, OP_SIZE)) return std::nullopt;
        if (Number(5) != int64_t{PREIMAGE_SIZE}) return std::nullopt;
        for (const auto& [opcode, fragment] : HASHES) {
            if (Is(2, opcode) && Pushes(1, DigestSize(fragment))) return fragment;
        }
        return std::nullopt;
    }

    bool BeginThresh()
    {
        const int64_t k{Number(0).value_or(0)};
        if (k < 1) return false;
        m_in = m_in.subspan(1);
        return Then({{THRESH_NEXT, THRESH, 0, k}});
    }

    bool ReadKey(size_t index, size_t size, std::vector<Key>& keys)
    {
        const auto key{Pushes(index, size) ? m_keys.KeyFromBytes(m_in[index].data) : std::nullopt};
        if (key) keys.push_back(*key);
        return key.has_value();
    }

    /// `keys` are as they were met, last first.
    bool MultiLeaf(size_t count, Fragment fragment, std::vector<Key> keys, int64_t k)
    {
        if (k < 1 || k > std::ssize(keys)) return false;
        std::ranges::reverse(keys);
        return Leaf(count, fragment, std::move(keys), static_cast<uint32_t>(k));
    }

    bool ReadMulti()
    {
        const int64_t n{Number(1).value_or(0)};
        if (IsTapscript(m_keys.MsContext()) || n < 1 || n > MAX_PUBKEYS_PER_MULTISIG) return false;
        std::vector<Key> keys;
        for (int64_t i{0}; i < n; ++i) {
            if (!ReadKey(2 + i, KEY_SIZE, keys)) return false;
        }
        // For 2 of 3, index 0 is the opcode, 1 is n, 2 to 4 are the keys and 5 is k, so the leaf
        // consumes six operations.
        return MultiLeaf(3 + n, MULTI, std::move(keys), Number(2 + n).value_or(0));
    }

    bool ReadMultiA()
    {
        if (!IsTapscript(m_keys.MsContext())) return false;
        std::vector<Key> keys;
        size_t position{2};
        // There is no key count to read. The script's first key is the one checked by plain
        // OP_CHECKSIG, and being met last it ends the loop. Each key takes two operations after
        // the first two, so three keys leave `position` at 8, the length of the leaf.
        for (bool first_key{false}; !first_key; position += 2) {
            first_key = Is(position, OP_CHECKSIG);
            if (!first_key && !Is(position, OP_CHECKSIGADD)) return false;
            if (!ReadKey(position + 1, XONLY_KEY_SIZE, keys) || keys.size() > internal::MaxKeys(MULTI_A)) return false;
        }
        return MultiLeaf(position, MULTI_A, std::move(keys), Number(1).value_or(0));
    }

    // A view into the caller's vector, which has to outlive the Decoder.
    std::span<const Operation> m_in;
    ScriptKeyReader& m_keys;
    internal::NodeStack m_nodes;
    std::vector<Work> m_work;
};

} // namespace

std::optional<Node> FromScript(const CScript& script, ScriptKeyReader& reader)
{
    if (script.size() > MaxScriptSize(reader.MsContext())) return std::nullopt;
    const auto operations{internal::DecomposeScript(script)};
    if (!operations) return std::nullopt;
    return Decoder{*operations, reader}.DecodeOpcodes();
}

} // namespace miniscript
