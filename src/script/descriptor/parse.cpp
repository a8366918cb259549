/*
 * Parses descriptor text into a list of descriptors, one for each multipath alternative. Parse
 * checks the checksum and starts ScriptParser at the top level; ParseScript then picks a function
 * by name and checks that it may stand in the current context, and what no function claims goes to
 * the miniscript reader. The parsing helpers cut what they read off the front of the text, so
 * order matters, and any text left at the end is an error. Faults travel back as a message in the
 * result.
 */
#include "util/parse.h"
#include "keys/key_io.h"
#include "script/descriptor/descriptor.h"
#include "script/descriptor/key_expression.h"
#include "script/descriptor/kinds.h"
#include "script/descriptor/miniscript_keys.h"
#include "script/expression.h"
#include "util/encodings.h"

#include <iterator>

namespace descriptor {
namespace {

using enum ParseScriptContext;
using script::Expr;
using script::Func;
using script::Literal;

/// One descriptor for each multipath alternative. The message is empty where the fault is text left over.
using Result = Parsed<DescriptorList>;

constexpr size_t MAX_BARE_MULTISIG_KEYS{3};
/// The threshold, the key count and the opcode of a multisig script that is small enough for P2SH.
constexpr size_t MULTISIG_OVERHEAD{3};

/// Applies `make` to each alternative of an argument. If there are none, `prefix` goes before the reason.
template <typename T>
Result MakeForEach(Parsed<Alternatives<T>> argument, const std::string& prefix, const auto& make)
{
    if (!argument) return Failure(prefix + argument.error());
    DescriptorList descriptors;
    for (auto& alternative : *argument)
        descriptors.push_back(make(std::move(alternative)));
    return descriptors;
}

// The list is filled by push_back because an initializer list would have to copy the descriptor,
// and a unique_ptr cannot be copied.
Result Single(DescriptorPtr descriptor)
{
    DescriptorList descriptors;
    descriptors.push_back(std::move(descriptor));
    return descriptors;
}

Result ParseAddress(std::string_view text)
{
    CTxDestination destination{DecodeDestination(text)};
    if (!IsValidDestination(destination)) return Failure("Address is not valid");
    return Single(MakeAddress(std::move(destination)));
}

Result ParseRaw(std::string_view text)
{
    if (!IsHex(text)) return Failure("Raw script is not hex");
    const std::vector<unsigned char> bytes{ParseHex(text)};
    return Single(MakeRaw({bytes.begin(), bytes.end()}));
}

/// Why a threshold over these keys cannot stand in `ctx`, if it cannot.
std::optional<std::string> CheckMultisigLimits(uint32_t threshold, const std::vector<KeyList>& keys,
                                               ParseScriptContext ctx)
{
    const size_t count{keys.size()};
    if (ctx != P2TR && (count == 0 || count > MAX_PUBKEYS_PER_MULTISIG)) {
        return strprintf("Cannot have %u keys in multisig; must have between 1 and %d keys, inclusive", count,
                         MAX_PUBKEYS_PER_MULTISIG);
    }
    if (ctx == P2TR && (count == 0 || count > MAX_PUBKEYS_PER_MULTI_A)) {
        return strprintf("Cannot have %u keys in multi_a; must have between 1 and %d keys, inclusive", count,
                         MAX_PUBKEYS_PER_MULTI_A);
    }
    // The checks run from general to special, and the first failure is the one reported. The key
    // count is settled before this, so here it is at least 1.
    if (threshold == 0) return strprintf("Multisig threshold cannot be %d, must be at least 1", threshold);
    if (threshold > count) {
        return strprintf(
            "Multisig threshold cannot be larger than the number of keys; threshold is %d but only %u keys specified",
            threshold, count);
    }
    if (ctx == TOP && count > MAX_BARE_MULTISIG_KEYS) {
        return strprintf("Cannot have %u pubkeys in bare multisig; only at most 3 pubkeys", count);
    }
    // Each key costs a length byte and the key itself. With 33-byte keys, 15 of them give 3 + 15 *
    // 34 = 513 bytes, which fits the limit of 520; 16 give 547 and are refused in P2SH. The sum
    // uses the first alternative of each key.
    size_t script_size{MULTISIG_OVERHEAD};
    for (const KeyList& key : keys)
        script_size += 1 + key.front()->GetKeySize();
    // Spending from P2SH pushes the whole redeem script as one stack element, so a longer script
    // could not be spent.
    if (ctx == P2SH && script_size > MAX_SCRIPT_ELEMENT_SIZE) {
        return strprintf("P2SH script is too large, %d bytes is larger than %d bytes", script_size,
                         MAX_SCRIPT_ELEMENT_SIZE);
    }
    return std::nullopt;
}

/// What is wrong with `culprit`, the innermost part of `root` that has a fault.
std::string_view DescribeFault(const miniscript::Node& culprit, const miniscript::Node& root)
{
    // The order decides which fault is named when several apply. Validity comes first, since the
    // other properties mean little for an expression that is not valid.
    if (!culprit.IsValid()) return " is invalid";
    // The caller comes here with a tree that is either not sane or not satisfiable, so a sane root
    // leaves just the second reason.
    if (root.IsSane()) return " is not satisfiable";
    if (!culprit.IsNonMalleable()) return " is not sane: malleable witnesses exist";
    // Judged for the whole tree and not for a part, because a part such as older(144) may well
    // need no signature while another part asks for one. The comparison is by address, so
    // `culprit` has to be `root` itself.
    if (&culprit == &root && !root.NeedsSignature()) return " is not sane: witnesses without signature exist";
    if (culprit.MixesTimeLocks()) return " is not sane: contains mixes of timelocks expressed in blocks and seconds";
    if (culprit.MayHaveDuplicateKeys()) return " is not sane: contains duplicate public keys";
    if (!culprit.WithinResourceLimits()) return " is not sane: needs witnesses that may exceed resource limits";
    return " is not sane";
}

std::string ExplainUnusable(const miniscript::Node& root, const KeyParser& keys)
{
    // A null result means that no subexpression could be singled out, and the root takes the
    // blame.
    const miniscript::Node* insane{root.FindInsaneSub()};
    const miniscript::Node& culprit{insane ? *insane : root};
    bool has_private_key{false};
    // value() relies on KeyParser::KeyText, which gives text for any key it has numbered. `keys`
    // must therefore be the parser that read this tree.
    return culprit.ToString(keys, has_private_key).value().append(DescribeFault(culprit, root));
}

/// The leaves of a taproot tree, depth first.
struct ScriptTree {
    std::vector<DescriptorList> leaves;
    std::vector<int> depths;
};

/// Parses one descriptor. Scripts nest at most three deep, and neither trees nor miniscript are read by recursion.
class ScriptParser
{
public:
    explicit ScriptParser(FlatSigningProvider& secrets) : m_keys{secrets} {}

    /// Parses `text`, which must be one expression and nothing more.
    Result ParseWhole(std::string_view text, ParseScriptContext ctx)
    {
        // Expr moves the expression out of `text`, so what remains afterwards is surplus. A fault
        // inside the expression wins over surplus text, and the surplus is reported with an empty
        // message.
        Result result{ParseScript(Expr(text), ctx)};
        if (result && !text.empty()) return Failure({});
        return result;
    }

private:
    Result ParseScript(std::string_view expr, ParseScriptContext ctx)
    {
        // A Func that matches also strips the name and the parentheses, so from then on `expr`
        // holds the arguments. A branch that has matched must therefore return and not fall
        // through to later tests.
        if (Func("pk", expr)) {
            return MakeForEach(m_keys.ParsePubkey(expr, ctx),
                               "pk(): ", [&](KeyPtr key) { return MakePK(std::move(key), /*xonly=*/ctx == P2TR); });
        }
        // In a leaf, pkh() is the miniscript fragment.
        if (ctx != P2TR && Func("pkh", expr)) return MakeForEach(m_keys.ParsePubkey(expr, ctx), "pkh(): ", MakePKH);
        if (Func("combo", expr)) {
            if (ctx != TOP) return Failure("Can only have combo() at top level");
            return MakeForEach(m_keys.ParsePubkey(expr, ctx), "combo(): ", MakeCombo);
        }
        // The sorted name is tried first, and on a match the short circuit skips the second Func,
        // which would otherwise look at text that is already stripped.
        if (const bool sorted{Func("sortedmulti", expr)}; sorted || Func("multi", expr)) {
            if (ctx == P2TR) return Failure("Can only have multi/sortedmulti at top level, in sh(), or in wsh()");
            return ParseMultisig(expr, ctx, sorted);
        }
        if (const bool sorted{Func("sortedmulti_a", expr)}; sorted || Func("multi_a", expr)) {
            if (ctx != P2TR) return Failure("Can only have multi_a/sortedmulti_a inside tr()");
            return ParseMultisig(expr, ctx, sorted);
        }
        if (Func("wpkh", expr)) {
            if (!IsOutsideWitness(ctx)) return Failure("Can only have wpkh() at top level or inside sh()");
            // The key is read under P2WPKH rather than `ctx`, so that the key rules of a witness
            // program apply even at the top level or inside sh().
            return MakeForEach(m_keys.ParsePubkey(expr, P2WPKH), "wpkh(): ", MakeWPKH);
        }
        if (Func("sh", expr)) {
            if (ctx != TOP) return Failure("Can only have sh() at top level");
            // The inner parse reports complete messages, so no prefix is added. Passing P2SH is
            // what limits nesting: sh(wsh(pk(A))) goes from TOP to P2SH to P2WSH, and a second
            // sh() is refused because it is not at TOP.
            return MakeForEach(ParseWhole(expr, P2SH), "", MakeSH);
        }
        if (Func("wsh", expr)) {
            if (!IsOutsideWitness(ctx)) return Failure("Can only have wsh() at top level or inside sh()");
            return MakeForEach(ParseWhole(expr, P2WSH), "", MakeWSH);
        }
        if (Func("addr", expr)) return ctx == TOP ? ParseAddress(expr) : Failure("Can only have addr() at top level");
        if (Func("tr", expr)) return ctx == TOP ? ParseTaproot(expr) : Failure("Can only have tr at top level");
        if (Func("rawtr", expr))
            return ctx == TOP ? ParseRawTaproot(expr) : Failure("Can only have rawtr at top level");
        if (Func("unused", expr)) return ctx == TOP ? ParseUnused(expr) : Failure("Can only have unused at top level");
        if (Func("raw", expr)) return ctx == TOP ? ParseRaw(expr) : Failure("Can only have raw() at top level");
        // Comes last, so an unknown function name ends up here too and gets its message from
        // ParseMiniscript.
        return ParseMiniscript(expr, ctx);
    }

    Result ParseMultisig(std::string_view arguments, ParseScriptContext ctx, bool sorted)
    {
        const std::string_view threshold_text{Expr(arguments)};
        const auto threshold{ToIntegral<uint32_t>(threshold_text)};
        if (!threshold) return Failure(strprintf("Multi threshold '%s' is not valid", threshold_text));

        std::vector<KeyList> keys;
        // In multi(2,A,B) the threshold has been taken and ",A,B" is left, so each round eats a
        // comma and one key. With no keys at all the loop does not run, and CheckMultisigLimits
        // refuses the count of 0.
        while (Literal(",", arguments)) {
            auto key{m_keys.ParsePubkey(Expr(arguments), ctx)};
            if (!key) return Failure(strprintf("Multi: %s", key.error()));
            keys.push_back(std::move(*key));
        }
        if (!arguments.empty()) return Failure(strprintf("Multi: expected ',', got '%c'", arguments.front()));
        if (auto fault{CheckMultisigLimits(*threshold, keys, ctx)}) return Failure(std::move(*fault));

        const size_t count{MostAlternatives(keys)};
        if (!EqualiseAll(keys, count)) return Failure("multi(): Multipath derivation paths have mismatched lengths");
        const auto make{ctx == P2TR ? MakeMultiA : MakeMultisig};
        DescriptorList descriptors;
        for (size_t i{0}; i < count; ++i)
            descriptors.push_back(make(*threshold, TakeAlternative(keys, i), sorted));
        return descriptors;
    }

    Parsed<ScriptTree> ParseTree(std::string_view text)
    {
        ScriptTree tree;
        // Just an internal key was given, which makes a tr() without leaves.
        if (text.empty()) return tree;
        if (!Literal(",", text)) return Failure(strprintf("tr: expected ',', got '%c'", text.front()));

        // For each open brace, whether its second half has begun.
        std::vector<bool> in_right_branch;
        // Each round reads one leaf. For ",{A,{B,C}}", A is read with one brace open, and the
        // comma marks that brace as in its right half. The next brace makes B and C leaves at
        // depth 2; C ends both right halves, so both braces close and the loop stops. The depths
        // are 1, 2, 2. A lone leaf without braces gets depth 0.
        do {
            while (Literal("{", text)) {
                in_right_branch.push_back(false);
                // Checked after the push, so 128 open braces pass and the next one is refused. A
                // taproot control block has room for no more than 128 path nodes.
                if (in_right_branch.size() > TAPROOT_CONTROL_MAX_NODE_COUNT) {
                    return Failure(
                        strprintf("tr() supports at most %i nesting levels", TAPROOT_CONTROL_MAX_NODE_COUNT));
                }
            }
            Result leaf{ParseScript(Expr(text), P2TR)};
            if (!leaf) return Failure(leaf.error());
            tree.leaves.push_back(std::move(*leaf));
            tree.depths.push_back(in_right_branch.size());

            // Closing a pair also finishes the half in which it stood, so one leaf may be followed
            // by several closing braces. The loop stops at a brace whose left half has just ended,
            // and that one needs a comma.
            for (; !in_right_branch.empty() && in_right_branch.back(); in_right_branch.pop_back()) {
                if (!Literal("}", text)) return Failure("tr(): expected '}' after script expression");
            }
            if (!in_right_branch.empty()) {
                if (!Literal(",", text)) return Failure("tr(): expected ',' after script expression");
                in_right_branch.back() = true;
            }
        } while (!in_right_branch.empty());
        if (!text.empty()) return Failure("tr(): expected ')' after script expression");
        // An assertion rather than an error message: braces that were matched with two halves each
        // describe a full binary tree, so bad text cannot reach this line with wrong depths.
        Assert(TaprootBuilder::ValidDepths(tree.depths));
        return tree;
    }

    Result ParseTaproot(std::string_view arguments)
    {
        auto internal_key{m_keys.ParsePubkey(Expr(arguments), P2TR)};
        if (!internal_key) return Failure(strprintf("tr(): %s", internal_key.error()));
        auto tree{ParseTree(arguments)};
        if (!tree) return Failure(tree.error());

        // The internal key and the leaves are expanded together, so the longest list among them
        // sets the count, and a length that cannot be matched to it is refused.
        const size_t count{std::max(internal_key->size(), MostAlternatives(tree->leaves))};
        if (!EqualiseAll(tree->leaves, count)) return Failure("tr(): Multipath subscripts have mismatched lengths");
        if (!Equalise(*internal_key, count)) {
            return Failure("tr(): Multipath internal key mismatches multipath subscripts lengths");
        }
        DescriptorList descriptors;
        // The key and leaves of an alternative are used once and moved out. The depths are copied,
        // since all alternatives share the shape of the tree.
        for (size_t i{0}; i < count; ++i)
            descriptors.push_back(
                MakeTR(std::move((*internal_key)[i]), TakeAlternative(tree->leaves, i), tree->depths));
        return descriptors;
    }

    Result ParseRawTaproot(std::string_view arguments)
    {
        const std::string_view key_text{Expr(arguments)};
        if (!arguments.empty()) return Failure("rawtr(): only one key expected.");
        return MakeForEach(m_keys.ParsePubkey(key_text, P2TR), "rawtr(): ", MakeRawTR);
    }

    Result ParseUnused(std::string_view arguments)
    {
        const std::string_view key_text{Expr(arguments)};
        if (!arguments.empty()) return Failure("unused(): only one key expected");
        auto key{m_keys.ParsePubkey(key_text, TOP)};
        // A key that failed to parse skips this test, and MakeForEach passes its error on. Looking
        // at the first alternative is enough, as multipath branches differ in a step and not in
        // whether they are ranged.
        if (key && key->front()->IsRange()) return Failure("unused(): key cannot be ranged");
        return MakeForEach(std::move(key), "", MakeUnused);
    }

    Result ParseMiniscript(std::string_view expr, ParseScriptContext ctx)
    {
        KeyParser parser{m_keys, ctx};
        const auto node{miniscript::FromString(expr, parser)};
        // Asked before `node`, because a refused key also makes the tree fail, and the reason for
        // the key says more than a general message.
        if (!parser.KeyError().empty()) return Failure(parser.KeyError());
        if (!node) {
            if (ctx == P2SH) return Failure("A function is needed within P2SH");
            if (ctx == P2WSH) return Failure("A function is needed within P2WSH");
            return Failure(strprintf("'%s' is not a valid descriptor function", expr));
        }
        // Placed after the parse so that text which is no miniscript gets the message about an
        // unknown function, while a good expression in the wrong place gets this one.
        if (IsOutsideWitness(ctx)) return Failure("Miniscript expressions can only be used in wsh or tr.");
        if (!node->IsSane() || node->IsNotSatisfiable()) return Failure(ExplainUnusable(*node, parser));

        std::vector<KeyList>& keys{parser.Keys()};
        // A sane miniscript needs a signature on every way to spend it, so it has at least one
        // key.
        CheckNonFatal(!keys.empty());
        const size_t count{MostAlternatives(keys)};
        if (!EqualiseAll(keys, count)) return Failure("Miniscript: Multipath derivation paths have mismatched lengths");
        DescriptorList descriptors;
        // Each descriptor owns a clone of the tree. The key numbers in it stay right because
        // TakeAlternative gives key k of the tree at index k, whichever alternative is taken.
        for (size_t i{0}; i < count; ++i)
            descriptors.push_back(MakeMiniscript(TakeAlternative(keys, i), node->Clone()));
        return descriptors;
    }

    KeyExpressionParser m_keys;
};

} // namespace
} // namespace descriptor

std::vector<std::unique_ptr<Descriptor>> Parse(std::string_view text, FlatSigningProvider& out, std::string& error,
                                               bool require_checksum)
{
    // Has to come first, since ParseWhole accepts nothing after the expression, not even a
    // checksum.
    if (!CheckDescriptorChecksum(text, require_checksum, error)) return {};
    auto parsed{descriptor::ScriptParser{out}.ParseWhole(text, descriptor::ParseScriptContext::TOP)};
    if (!parsed) {
        // May be an empty string when text was left over, so an empty list, not the message, is
        // the sign of failure.
        error = parsed.error();
        return {};
    }
    // The move iterators hand over ownership, as the descriptors cannot be copied into the
    // returned vector.
    return {std::make_move_iterator(parsed->begin()), std::make_move_iterator(parsed->end())};
}
