/*
 * Builds small transactions around one feature at a time and checks what the policy functions say
 * of them. `Spend` supplies a transaction together with the coins it spends, so checks that look
 * up spent outputs can run without a chain. The tables put values from both sides of a limit next
 * to each other, which shows where it lies. An empty reason or message stands for acceptance.
 */
#include "coins/coins_cache.h"
#include "policy/policy.h"
#include "unit/support/hex_script.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Bytes = std::vector<unsigned char>;
using Stack = std::vector<Bytes>;

const CFeeRate DUST_RATE{3000};
const CScript P2PKH{ScriptFromHex("76a914" + Repeat("11", 20) + "88ac")};
const CScript P2SH{ScriptFromHex("a914" + Repeat("11", 20) + "87")};
const CScript P2WPKH{ScriptFromHex("0014" + Repeat("11", 20))};
const CScript P2WSH{ScriptFromHex("0020" + Repeat("11", 32))};
const CScript P2TR{ScriptFromHex("5120" + Repeat("11", 32))};
const CScript ANCHOR{ScriptFromHex("51024e73")};

CScript Multisig(int keys)
{
    // A script asking for one signature out of `keys`: 51 is OP_1, and 21 pushes the 33 bytes of a
    // key that begins with 02.
    return ScriptFromHex("51" + Repeat("2102" + Repeat("11", 32), keys)) << keys << OP_CHECKMULTISIG;
}

CScript Pushing(const CScript& script)
{
    // Wraps the script in a single push, the form in which an input script hands a redeem script
    // to P2SH.
    return CScript{} << ToByteVector(script);
}

/// A transaction whose inputs all spend the same script in the same way.
struct Spend {
    Spend(const CScript& spent, const CScript& input_script, const Stack& witness = {}, uint32_t inputs = 1)
    {
        // The inputs share a txid and differ by index, so each one spends a coin of its own.
        for (uint32_t index{0}; index < inputs; ++index) {
            CTxIn& input{tx.vin.emplace_back(Txid::FromUint256(uint256{1}), index, input_script)};
            input.scriptWitness.stack = witness;
            coins.AddCoin(input.prevout, {{COIN, spent}, 1, false}, false);
        }
        tx.vout.emplace_back(COIN, P2PKH);
    }

    CMutableTransaction tx;
    CCoinsViewCache coins{&CoinsViewEmpty::Get()};
};

TEST(Policy, DustIsWhatCostsMoreToSpendThanItIsWorth)
{
    // At 3 per byte, 546 pays for 182 bytes: 34 for the output and 148 for the input that spends
    // it. A witness input counts as 67, so 31 + 67 = 98 bytes give 294. An OP_RETURN output cannot
    // be spent and has no threshold.
    EXPECT_EQ(GetDustThreshold({0, P2PKH}, DUST_RATE), 546);
    EXPECT_EQ(GetDustThreshold({0, P2WPKH}, DUST_RATE), 294);
    EXPECT_EQ(GetDustThreshold({0, CScript{} << OP_RETURN}, DUST_RATE), 0);
}

TEST(Policy, SignatureOperationsCanOutweighBytes)
{
    // 20 operations weigh 20 * 20 = 400, less than 401, and 401 / 4 rounds up to 101. One more
    // makes 420, which outweighs the bytes and gives 105.
    EXPECT_EQ(GetVirtualTransactionSize(401, 20, 20), 101);
    EXPECT_EQ(GetVirtualTransactionSize(401, 21, 20), 105);
}

TEST(Policy, NamesWhatMakesATransactionNonStandard)
{
    using Tx = CMutableTransaction;
    // OP_RETURN and the push opcode take 2 bytes, so the script is `size` bytes long. Two of 40
    // just fill the limit of 80 passed below, which the outputs share.
    const auto data{[](size_t size) { return CTxOut{0, CScript{} << OP_RETURN << Bytes(size - 2)}; }};
    // The largest witness meets the weight limit exactly: 85 other bytes count fourfold as 340,
    // the witness takes 2 + 1 + 5 + 399'652 = 399'660, and the sum is 400'000. An input script may
    // have 1650 bytes, 3 of which go to the push opcode and its length.
    const std::pair<std::function<void(Tx&)>, std::string> cases[]{
        {[](Tx& tx) { tx.version = 3; }, ""},
        {[](Tx& tx) { tx.version = 4; }, "version"},
        {[](Tx& tx) { tx.version = 0; }, "version"},
        {[](Tx& tx) { tx.vin[0].scriptWitness.stack = {Bytes(399'652)}; }, ""},
        {[](Tx& tx) { tx.vin[0].scriptWitness.stack = {Bytes(399'653)}; }, "tx-size"},
        {[](Tx& tx) { tx.vin[0].scriptSig << Bytes(1647); }, ""},
        {[](Tx& tx) { tx.vin[0].scriptSig << Bytes(1648); }, "scriptsig-size"},
        {[](Tx& tx) { tx.vin[0].scriptSig << OP_DUP; }, "scriptsig-not-pushonly"},
        {[](Tx& tx) { tx.vout[0].scriptPubKey << OP_NOP; }, "scriptpubkey"},
        {[](Tx& tx) { tx.vout[0].scriptPubKey = Multisig(4); }, "scriptpubkey"},
        {[](Tx& tx) { tx.vout[0].scriptPubKey = Multisig(3); }, "bare-multisig"},
        {[&](Tx& tx) {
             tx.vout = {data(40), data(40)};
         },
         ""},
        {[&](Tx& tx) {
             tx.vout = {data(40), data(41)};
         },
         "datacarrier"},
        {[](Tx& tx) {
             // One output below the threshold of 546 is let through; a second one is refused.
             tx.vout = {{545, P2PKH}, {546, P2PKH}};
         },
         ""},
        {[](Tx& tx) {
             tx.vout = {{545, P2PKH}, {545, P2PKH}};
         },
         "dust"},
    };
    for (const auto& [change, expected] : cases) {
        Spend spend{P2PKH, {}};
        change(spend.tx);
        std::string reason;
        EXPECT_EQ(IsStandardTx(CTransaction{spend.tx}, 80, false, DUST_RATE, reason), expected.empty());
        EXPECT_EQ(reason, expected);
    }
}

TEST(Policy, LimitsEachKindOfWitness)
{
    // The last P2WSH item is the script, of at most 3600 bytes; up to 100 others may have 80 bytes
    // each. Tapscript items have that limit of 80 only under leaf version 0xc0, which is 0xc1
    // without its parity bit. A lone item starting with 0x50 is no annex, as an annex needs
    // another item before it.
    const struct {
        const char* name;
        CScript spent, input_script;
        Stack witness;
        bool standard, needs_witness;
    } cases[]{
        {"no witness", P2PKH, {}, {}, true, false},
        {"witness on a legacy output", P2PKH, {}, {{1}}, false, false},
        {"witness on an anchor", ANCHOR, {}, {{1}}, false, false},
        {"largest script and item", P2WSH, {}, {Bytes(80), Bytes(3600)}, true, true},
        {"large script", P2WSH, {}, {Bytes(3601)}, false, true},
        {"large item", P2WSH, {}, {Bytes(81), {1}}, false, true},
        {"most items", P2WSH, {}, Stack(101), true, true},
        {"too many items", P2WSH, {}, Stack(102), false, true},
        {"wrapped, large script", P2SH, Pushing(P2WSH), {Bytes(3601)}, false, true},
        {"wrapped, no redeem script", P2SH, {}, {{1}}, false, false},
        {"key path", P2TR, {}, {Bytes(64, 0x50)}, true, true},
        {"annex", P2TR, {}, {Bytes(64), {0x50}}, false, true},
        {"wrapped taproot has no annex", P2SH, Pushing(P2TR), {Bytes(64), {0x50}}, true, true},
        {"empty control block", P2TR, {}, {{1}, {}}, false, true},
        {"large tapscript", P2TR, {}, {Bytes(80), Bytes(9000), {0xc1}}, true, true},
        {"large tapscript item", P2TR, {}, {Bytes(81), {1}, {0xc1}}, false, true},
        {"large item of another leaf version", P2TR, {}, {Bytes(81), {1}, {0xc2}}, true, true},
    };
    for (const auto& [name, spent, input_script, witness, standard, needs_witness] : cases) {
        const Spend spend{spent, input_script, witness};
        EXPECT_EQ(IsWitnessStandard(CTransaction{spend.tx}, spend.coins), standard) << name;
        EXPECT_EQ(SpendsWitnessProgram(CTransaction{spend.tx}, spend.coins), needs_witness) << name;
    }
}

TEST(Policy, NamesWhatMakesAnInputNonStandard)
{
    // ac is OP_CHECKSIG, so `count` is the number of signature operations in the redeem script.
    const auto checks{[](size_t count) { return Pushing(ScriptFromHex(Repeat("ac", count))); }};
    // The total is tested before the single inputs: 61 * 41 = 2501 is refused as a total, although
    // 41 is also over the 15 allowed for one input. 250 * 10 = 2500 still passes.
    const struct {
        CScript spent, input_script;
        uint32_t inputs;
        std::string message;
    } cases[]{
        {P2SH, checks(15), 1, ""},
        {P2SH, checks(16), 1, "p2sh redeemscript sigops exceed limit (input 0: 16 > 15)"},
        {P2SH, checks(10), 250, ""},
        {P2SH, checks(41), 61, "non-witness sigops exceed zqp54 limit"},
        {P2SH, {}, 1, "input 0 P2SH redeemscript missing"},
        {P2SH, ScriptFromHex("6a"), 1, "p2sh scriptsig malformed (input 0: OP_RETURN was encountered)"},
        {ScriptFromHex("51"), {}, 1, "input 0 script unknown"},
        {ScriptFromHex("52020000"), {}, 1, "input 0 witness program is undefined"},
    };
    for (const auto& [spent, input_script, inputs, message] : cases) {
        const Spend spend{spent, input_script, {}, inputs};
        const TxValidationState state{AreInputsStandard(CTransaction{spend.tx}, spend.coins)};
        EXPECT_EQ(state.GetDebugMessage(), message);
        EXPECT_EQ(state.GetRejectReason(), message.empty() ? "" : "bad-txns-nonstandard-inputs");
    }
}

} // namespace
