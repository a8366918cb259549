/*
 * Tests miniscript nodes against the script interpreter itself. One object, `Toy`, is key reader,
 * key writer, satisfier and signature checker at once, so a node parsed with it can be printed,
 * encoded, decoded, satisfied and run under one context. Its `means` bits decide which signatures,
 * preimage and locks it grants, so a test sets them before asking for a witness. Random
 * expressions and scripts look for disagreement between these steps, while fixed cases pin bounds,
 * refusals, malleability and very deep trees.
 */
#include "script/miniscript/miniscript.h"

#include "crypto/hash.h"
#include "crypto/ripemd160.h"
#include "script/interpreter.h"
#include "script/signature_checker.h"
#include "util/encodings.h"
#include "util/parse.h"

#include <gtest/gtest.h>

#include <random>

namespace miniscript {
namespace {

using enum MiniscriptContext;

const Bytes PREIMAGE(PREIMAGE_SIZE, 7);
// Keys stay below 128 because a key is the one-byte first integer of its DER signature, where a
// set top bit would make that integer negative.
constexpr Key KEY_LIMIT{128};

/// Keys are small numbers, and a key's signature is a well-formed one that merely names it.
class Toy : public TextKeyReader,
            public ScriptKeyReader,
            public TextKeyWriter,
            public ScriptKeyWriter,
            public Satisfier,
            public BaseSignatureChecker
{
public:
    explicit Toy(MiniscriptContext context) : m_context{context} {}

    /// Key n can sign if bit n % 30 is set; the two top bits grant the preimage and the time locks.
    uint32_t means{~0u};
    Bytes known_preimage{PREIMAGE};

    std::optional<Node> Parse(std::string_view text) { return FromString(text, *this); }

    std::string Text(const Node& node) const
    {
        bool has_private_key{false};
        return node.ToString(*this, has_private_key).value();
    }

    MiniscriptContext MsContext() const override { return m_context; }
    bool KeyLess(Key a, Key b) const override { return a < b; }
    std::optional<Key> KeyFromString(std::string_view text) override { return ToIntegral<Key>(text); }
    std::optional<std::string> KeyText(Key key, bool&) const override { return std::to_string(key); }

    Bytes KeyBytes(Key key) const override
    {
        // The last byte holds the key and the rest are 2, so in P2WSH key 5 is 32 bytes of 02 and
        // then 05, the form of a compressed public key. Tapscript keys are x-only and one byte
        // shorter.
        Bytes bytes(IsTapscript(m_context) ? 32 : 33, 2);
        bytes.back() = key;
        return bytes;
    }

    Bytes KeyHashBytes(Key key) const override { return ToByteVector(Hash160(KeyBytes(key))); }

    std::optional<Key> KeyFromBytes(std::span<const unsigned char> bytes) override
    {
        if (bytes.size() != KeyBytes(0).size()) return std::nullopt;
        return bytes.back();
    }

    std::optional<Key> KeyFromHash(std::span<const unsigned char, 20> hash) override
    {
        // A hash cannot be undone, so each key from 1 to 127 is hashed and compared. The hash of
        // `PREIMAGE` matches none of them.
        for (Key key{1}; key < KEY_LIMIT; ++key) {
            if (std::ranges::equal(KeyHashBytes(key), hash)) return key;
        }
        return std::nullopt;
    }

    // Two one-byte DER integers, the key and 1, then the hash type byte 1 (ALL). This passes the
    // interpreter's encoding checks, and the byte comparison in the checkers decides.
    static Bytes Signature(Key key) { return {0x30, 6, 2, 1, static_cast<uint8_t>(key), 2, 1, 1, 1}; }

    Availability MakeSignature(Key key, Bytes& signature) override
    {
        return Offer(key % 30, Signature(key), signature);
    }
    Availability LookupPreimage(Fragment, const Bytes&, Bytes& preimage) const override
    {
        return Offer(30, known_preimage, preimage);
    }
    bool OlderSatisfied(uint32_t) const override { return means >> 31; }
    bool AfterSatisfied(uint32_t) const override { return means >> 31; }

    bool CheckECDSASignature(std::span<const uint8_t> sig, std::span<const uint8_t> key, const CScript&,
                             SigVersion) const override
    {
        return std::ranges::equal(sig, Signature(key.back()));
    }
    bool CheckSchnorrSignature(std::span<const uint8_t> sig, std::span<const uint8_t> key, SigVersion,
                               ScriptExecutionData&, ScriptError_t*) const override
    {
        return std::ranges::equal(sig, Signature(key.back()));
    }
    // The same bit answers `OlderSatisfied` and `AfterSatisfied`, so a witness that relies on a
    // lock also passes when it is run.
    bool CheckLockTime(const CScriptNum&) const override { return means >> 31; }
    bool CheckSequence(const CScriptNum&) const override { return means >> 31; }

private:
    Availability Offer(int bit, Bytes data, Bytes& out) const
    {
        // On NO, `out` is left as it was. With `means` at 10, bits 1 and 3 are set: keys 1 and 3
        // sign, key 2 does not, and there is neither preimage nor lock.
        if (!(means >> bit & 1)) return Availability::NO;
        out = std::move(data);
        return Availability::YES;
    }

    MiniscriptContext m_context;
};

/// Replaces each `placeholder` by what `next` gives.
template <typename Next>
std::string Fill(std::string_view pattern, char placeholder, Next next)
{
    std::string text;
    for (const char c : pattern) {
        text += c == placeholder ? next() : std::string(1, c);
    }
    return text;
}

/// Grows well-typed expressions by combining those it has, and keeping what the type system accepts.
std::vector<std::string> RandomExpressions(Toy& toy, std::mt19937& random, size_t count)
{
    const std::string multi{IsTapscript(toy.MsContext()) ? "multi_a" : "multi"};
    // `#` stands for a key not yet numbered. Pool entries keep it, so that when two are joined the
    // keys of the result can still all be made different.
    std::vector<std::string> pool{"0",      "1",          "pk_k(#)",          "pk_h(#)",         "pk(#)",
                                  "pkh(#)", "older(144)", "after(500000001)", multi + "(1,#,#)", multi + "(2,#,#,#)"};
    uint160 ripemd160;
    CRIPEMD160{}.Write(PREIMAGE.data(), PREIMAGE.size()).Finalize(ripemd160.data());
    uint256 sha256;
    CSHA256{}.Write(PREIMAGE.data(), PREIMAGE.size()).Finalize(sha256.data());
    pool.insert(pool.end(), {"sha256(" + HexStr(sha256) + ")", "hash256(" + HexStr(Hash(PREIMAGE)) + ")",
                             "ripemd160(" + HexStr(ripemd160) + ")", "hash160(" + HexStr(Hash160(PREIMAGE)) + ")"});
    const std::string_view patterns[]{"a:@",        "s:@",        "c:@",          "d:@",           "v:@",
                                      "j:@",        "n:@",        "t:@",          "l:@",           "u:@",
                                      "and_v(@,@)", "and_b(@,@)", "and_n(@,@)",   "or_b(@,@)",     "or_c(@,@)",
                                      "or_d(@,@)",  "or_i(@,@)",  "andor(@,@,@)", "thresh(1,@,@)", "thresh(2,@,@,@)"};
    std::vector<std::string> expressions;
    while (expressions.size() < count) {
        const std::string_view pattern{patterns[random() % std::size(patterns)]};
        // Insisting on the pattern keeps the choosy fragments from being crowded out.
        for (int attempt{0}; attempt < 50; ++attempt) {
            std::string shape{Fill(pattern, '@', [&] { return pool[random() % (1 + random() % pool.size())]; })};
            // Wrappers share one colon: `a:` around `n:0` gives `a:n:0`, whose first colon is
            // erased to leave `an:0`. A colon past the first parenthesis belongs to an inner
            // expression and stays.
            if (pattern[1] == ':' && shape.find(':', 2) < shape.find('(')) shape.erase(1, 1);
            Key key{0};
            const std::string text{Fill(shape, '#', [&] { return std::to_string(++key); })};
            const auto node{toy.Parse(text)};
            // A key or key hash takes at least 21 bytes of script, so 500 bytes hold fewer than 24
            // keys, and no two of them share a bit of `means`.
            if (!node || !node->IsValid() || node->ScriptSize() > 500) continue;
            pool.push_back(shape);
            if (node->IsValidTopLevel()) expressions.push_back(text);
            break;
        }
    }
    return expressions;
}

/// Whether `script` turns `stack` into one true element, with `ballast` other elements lying beneath.
bool Runs(const CScript& script, ScriptStack stack, const Toy& toy, size_t ballast = 0)
{
    stack.insert(stack.begin(), ballast, Bytes{});
    ScriptExecutionData execution;
    // Tapscript charges signature checks against this budget; a large one keeps it from being what
    // ends a run.
    execution.m_validation_weight_left_init = true;
    execution.m_validation_weight_left = 1'000'000;
    const SigVersion version{IsTapscript(toy.MsContext()) ? SigVersion::TAPSCRIPT : SigVersion::WITNESS_V0};
    return EvalScript(stack, script, STANDARD_VERIFY_FLAG_SET, toy, version, execution) &&
           stack.size() == ballast + 1 && CastToBool(stack.back());
}

/// Uses up all the room that the node's bounds leave below the interpreter's limits, so that a low bound fails the run.
bool RunsAtTheLimits(const Node& node, const ScriptStack& stack, const Toy& toy)
{
    CScript script{node.ToScript(toy)};
    // With a bound of 6 operations, 195 OP_NOPs bring the count to the limit of 201, and one
    // operation more than the bound says would make a P2WSH run fail. Tapscript has no such limit.
    for (uint32_t ops{node.GetOps().value()}; ops < MAX_OPS_PER_SCRIPT; ++ops) {
        script << OP_NOP;
    }
    // A bound of 3 gives 997 elements of ballast under the limit of 1,000, so a run that goes
    // deeper than 3 fails.
    return Runs(script, stack, toy, MAX_STACK_SIZE - node.GetExecStackSize().value());
}

void ExpectRoundTrips(const Node& node, Toy& toy)
{
    const CScript script{node.ToScript(toy)};
    EXPECT_EQ(script.size(), node.ScriptSize());
    // Scripts are compared and not nodes, because several expressions can share a script, as
    // `pk(1)` and `c:pk_k(1)` do.
    EXPECT_EQ(toy.Parse(toy.Text(node)).value().ToScript(toy), script);
    const auto decoded{FromScript(script, toy)};
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->ToScript(toy), script);
}

TEST(Miniscript, RandomExpressionsRoundTripAndTheirWitnessesRun)
{
    std::mt19937 random{1};
    for (const MiniscriptContext context : {P2WSH, TAPSCRIPT}) {
        Toy toy{context};
        int witnesses{0};
        for (const std::string& text : RandomExpressions(toy, random, 400)) {
            SCOPED_TRACE(text);
            const Node node{toy.Parse(text).value()};
            ExpectRoundTrips(node, toy);
            for (int round{0}; round < 4; ++round) {
                // The first round grants everything. In the others, or-ing two draws sets each bit
                // with a chance of three in four, so that many nodes stay satisfiable.
                toy.means = round == 0 ? ~0u : random() | random();
                const internal::StackCandidate sat{node.ProduceInput(toy).sat};
                // With every means at hand, a sane node that can be satisfied at all must have a
                // witness that carries a signature and that no third party can alter.
                if (round == 0 && node.IsSane() && !node.IsNotSatisfiable()) {
                    EXPECT_TRUE(sat.IsAvailable() && sat.has_sig && !sat.malleable);
                }
                if (!sat.IsAvailable()) continue;
                ++witnesses;
                EXPECT_TRUE(Runs(node.ToScript(toy), sat.stack, toy));
                if (sat.malleable) continue;
                EXPECT_LE(sat.stack.size(), node.GetStackSize().value());
                EXPECT_LE(sat.size, node.GetWitnessSize().value());
                EXPECT_TRUE(RunsAtTheLimits(node, sat.stack, toy));
            }
        }
        EXPECT_GT(witnesses, 500);
    }
}

TEST(Miniscript, BoundsMatchHandCounts)
{
    // For `multi(2,1,2,3)` the script is OP_2, three pushes of 34 bytes, OP_3 and
    // OP_CHECKMULTISIG: 105 bytes. That opcode and its 3 keys count as 4 operations. The stack
    // takes a dummy and 2 signatures, and 5 pushes bring it to 8. The witness is 1 byte for the
    // dummy and 73 for each signature with its length: 147.
    const struct {
        MiniscriptContext context;
        std::string_view text;
        uint32_t script_size, ops, stack, exec_stack, witness;
    } cases[]{
        {P2WSH, "pk(1)", 35, 1, 1, 2, 73},
        {TAPSCRIPT, "pkh(1)", 25, 4, 2, 4, 99},
        {P2WSH, "multi(2,1,2,3)", 105, 4, 3, 8, 147},
        {TAPSCRIPT, "multi_a(2,1,2,3)", 104, 4, 3, 4, 133},
        {P2WSH, "or_d(pk(1),and_v(v:pk(2),older(144)))", 77, 6, 2, 3, 74},
        {P2WSH, "thresh(2,pk(1),s:pk(2),sln:older(5))", 83, 12, 3, 4, 148},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Toy toy{c.context};
        const Node node{toy.Parse(c.text).value()};
        EXPECT_EQ(toy.Text(node), c.text);
        EXPECT_TRUE(node.IsSane());
        EXPECT_EQ(node.ScriptSize(), c.script_size);
        EXPECT_EQ(node.GetOps(), c.ops);
        EXPECT_EQ(node.GetStackSize(), c.stack);
        EXPECT_EQ(node.GetExecStackSize(), c.exec_stack);
        EXPECT_EQ(node.GetWitnessSize(), c.witness);
    }
}

TEST(Miniscript, PointsAtTheInnermostInsaneExpression)
{
    // In turn: an `and_b` whose second part has the wrong type, a relative lock in blocks joined
    // to one in time (4194305 sets bit 22), two branches that both lack a signature, and a
    // repeated key. In the last case each half is sane alone, so the whole expression is the
    // innermost culprit.
    const std::pair<std::string_view, std::string_view> cases[]{
        {"and_v(v:pk(1),and_b(pk(2),pk(3)))", "and_b(pk(2),pk(3))"},
        {"and_v(v:pk(1),and_v(v:older(1),older(4194305)))", "and_v(v:older(1),older(4194305))"},
        {"and_v(v:pk(1),or_i(older(1),after(1)))", "or_i(older(1),after(1))"},
        {"or_b(pk(1),a:multi(1,2,2))", "multi(1,2,2)"},
        {"and_v(v:pk(1),pkh(1))", "and_v(v:pk(1),pkh(1))"},
    };
    Toy toy{P2WSH};
    for (const auto& [text, culprit] : cases) {
        const Node node{toy.Parse(text).value()};
        EXPECT_FALSE(node.IsSane()) << text;
        EXPECT_EQ(toy.Text(*node.FindInsaneSub()), culprit);
    }
}

TEST(Miniscript, RefusesMalformedTextAndScripts)
{
    Toy toy{P2WSH};
    // Among these are `v` applied twice, locks outside 1 to 2147483647, a hash of the wrong
    // length, thresholds outside 1 to the number of parts, and `multi_a`, which P2WSH lacks.
    for (const char* text : {"", "01", ":pk(1)", "vvc:pk_k(1)", "x:1", "after(0)", "after(2147483648)", "older(+1)",
                             "sha256(00)", "thresh(3,pk(1),s:pk(2))", "thresh(0,pk(1))", "thresh(1)", "and_v(v:pk(1))",
                             "pk(1)x", "pk(x)", "multi(3,1,2)", "multi(1,1,)", "multi_a(1,1)"}) {
        EXPECT_FALSE(toy.Parse(text)) << text;
    }
    // Empty; two results; an unmerged verify; older(0); a padded number; a cut push; type V.
    for (const char* hex : {"", "5151", "0051876951", "00b2", "0105b2", "4c", "5169"}) {
        const Bytes bytes{ParseHex(hex)};
        EXPECT_FALSE(FromScript(CScript{bytes.begin(), bytes.end()}, toy)) << hex;
    }
}

TEST(Miniscript, WhatADecodedScriptSaysIsExactlyThatScript)
{
    // Scripts from strangers: the keys, hashes and opcodes of fragments in any order, so that most are not
    // miniscript at all.
    const Bytes opcodes{ParseHex("005152636467686b6c73767c82878892939a9b9ca6a8a9acadaeb1b2ba69")};
    std::mt19937 random{2};
    int decoded{0};
    for (const MiniscriptContext context : {P2WSH, TAPSCRIPT}) {
        Toy toy{context};
        for (int attempt{0}; attempt < 100'000; ++attempt) {
            CScript script;
            for (int length{1 + static_cast<int>(random() % 12)}; length > 0; --length) {
                const auto pick{random() % 8};
                if (pick == 0) {
                    script << toy.KeyBytes(1 + random() % 4);
                } else if (pick == 1) {
                    script << (random() % 2 ? toy.KeyHashBytes(1 + random() % 4) : ToByteVector(Hash160(PREIMAGE)));
                } else if (pick == 2) {
                    script << int64_t{32};
                } else {
                    script << static_cast<OpcodeType>(opcodes[random() % opcodes.size()]);
                }
            }
            const auto node{FromScript(script, toy)};
            if (!node) continue;
            ++decoded;
            SCOPED_TRACE(HexStr(script));
            // Were a script accepted but written back differently, a witness made for the node
            // might not fit the script it came from.
            EXPECT_EQ(node->ToScript(toy), script);
            EXPECT_EQ(toy.Parse(toy.Text(*node)).value().ToScript(toy), script);
            toy.means = random();
            EXPECT_NO_THROW(node->ProduceInput(toy));
        }
    }
    EXPECT_GT(decoded, 500);
}

TEST(Miniscript, WitnessIsRefusedWhenOthersCouldForgeIt)
{
    Toy toy{P2WSH};
    const Node node{toy.Parse("or_d(multi(2,1,2,3),older(5))").value()};
    std::vector<Bytes> stack;
    // With everything granted, the lock branch needs no signature: anyone could empty out the
    // multisig part and use the lock instead, so the witness is refused.
    EXPECT_EQ(node.ProduceWitness(toy, stack), Availability::NO);
    toy.means = 1 << 1 | 1 << 3;
    ASSERT_EQ(node.ProduceWitness(toy, stack), Availability::YES);
    EXPECT_EQ(stack, (std::vector<Bytes>{{}, Toy::Signature(1), Toy::Signature(3)}));
}

TEST(Miniscript, APreimageOfTheWrongLengthIsNotUsed)
{
    Toy toy{P2WSH};
    // `Toy` offers its preimage for any hash. One that is not 32 bytes long would fail the
    // script's size check, so the witness has to go through `pk(2)`.
    const Node node{toy.Parse("and_v(v:pk(1),or_i(sha256(" + std::string(64, '0') + "),pk(2)))").value()};
    for (const size_t size : {0, 31, 33}) {
        toy.known_preimage.assign(size, 7);
        std::vector<Bytes> stack;
        ASSERT_EQ(node.ProduceWitness(toy, stack), Availability::YES);
        EXPECT_TRUE(Runs(node.ToScript(toy), stack, toy)) << size;
    }
}

TEST(Miniscript, TheWidestMultisigIsSatisfiedWithinTheStackLimit)
{
    Toy toy{TAPSCRIPT};
    std::vector<Key> keys(MAX_PUBKEYS_PER_MULTI_A);
    std::ranges::generate(keys, [next = Key{0}]() mutable { return 1 + next++ % (KEY_LIMIT - 1); });
    const Node node{TAPSCRIPT, Fragment::MULTI_A, std::move(keys), 2};
    std::vector<Bytes> stack;
    ASSERT_EQ(node.ProduceWitness(toy, stack), Availability::YES);
    // Every key takes an element, empty where it does not sign. With 999 of them, pushing the
    // first key fills the stack to its limit of 1,000 and leaves no room for ballast.
    EXPECT_EQ(std::ranges::count(stack, Bytes{}), MAX_PUBKEYS_PER_MULTI_A - 2);
    EXPECT_TRUE(RunsAtTheLimits(node, stack, toy));
}

TEST(Miniscript, DeepTreesOverflowNoStack)
{
    // Each `n` adds one opcode byte, so the script is over 100,000 bytes, beyond what a P2WSH
    // script may have; tapscript sets no such limit.
    const std::string text{std::string(100'000, 'n') + ":pk(1)"};
    EXPECT_FALSE(Toy{P2WSH}.Parse(text));

    Toy toy{TAPSCRIPT};
    // Parsing, cloning, printing, encoding, decoding, satisfying and destroying this tree would
    // each risk overflowing the call stack if done by recursing 100,000 levels deep.
    const Node node{toy.Parse(text).value()};
    EXPECT_EQ(toy.Text(node.Clone()), text);
    EXPECT_TRUE(FromScript(node.ToScript(toy), toy).value().IsSane());
    std::vector<Bytes> stack;
    EXPECT_EQ(node.ProduceWitness(toy, stack), Availability::YES);
}

} // namespace
} // namespace miniscript
