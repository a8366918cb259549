/*
 * Checks the JSON form of amounts and of a transaction whose undo data is at hand. A single-input
 * transaction is built with the coin it spends, and the undo data is then spoiled twice to see the
 * conversion refuse it.
 */
#include "common/json_forms.h"

#include "coins/undo.h"
#include "unit/support/descriptors.h"
#include "util/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace {

using testing::ElementsAre;

TEST(JsonForms, AmountsHaveEightDecimals)
{
    EXPECT_EQ(ValueFromAmount(COIN).Write(), "1.00000000");
    EXPECT_EQ(ValueFromAmount(-1).Write(), "-0.00000001");
    // The smallest 64-bit amount has no positive counterpart, so printing it by plain negation
    // would overflow.
    EXPECT_EQ(ValueFromAmount(std::numeric_limits<CAmount>::min()).Write(), "-92233720368.54775808");
}

TEST(JsonForms, UndoDataAddTheFeeAndTheSpentOutputs)
{
    const std::vector<CScript> scripts{ExpandedDescriptor{"combo($A)"}.scripts};
    CMutableTransaction spend;
    spend.vin.emplace_back(Txid{}, 3).scriptWitness.stack = {{0xab}};
    spend.vout.emplace_back(70, scripts[0]);
    const CTransaction tx{spend};
    // The coin is worth 100 and the output 70, which leaves the fee of 30 expected below.
    CTxUndo undo{{Coin{{100, scripts[1]}, 12, true}}};

    JsonValue json{JsonValue::Object};
    TxToJsonValue(tx, uint256{}, json, /*include_hex=*/false, &undo, TxVerbosity::SHOW_PREVOUTS);
    EXPECT_THAT(json.GetKeys(),
                ElementsAre("txid", "hash", "version", "size", "vsize", "weight", "locktime", "vin", "vout", "fee"));
    EXPECT_EQ(json["fee"].Write(), "0.00000030");
    // 95 bytes count fourfold, and the 5 of the marker and the witness once.
    EXPECT_EQ(json["vsize"].Write(), "97");
    const JsonValue& input{json["vin"].Element(0)};
    EXPECT_THAT(input.GetKeys(), ElementsAre("txid", "vout", "scriptSig", "txinwitness", "prevout", "sequence"));
    EXPECT_THAT(input["prevout"]["scriptPubKey"].GetKeys(), ElementsAre("asm", "desc", "hex", "address", "type"));
    EXPECT_THAT(json["vout"].Element(0)["scriptPubKey"].GetKeys(), ElementsAre("asm", "desc", "hex", "type"));

    // With 69 coming in and 70 going out, the fee would be negative.
    undo.spent_coins[0].out.nValue = 69;
    EXPECT_THROW(TxToJsonValue(tx, uint256{}, json, false, &undo), NonFatalCheckError);
    // The one input now has no spent coin to go with it.
    undo.spent_coins.clear();
    EXPECT_THROW(TxToJsonValue(tx, uint256{}, json, false, &undo), NonFatalCheckError);
}

} // namespace
