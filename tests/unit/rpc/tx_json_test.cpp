/*
 * Renders coinbase transactions of freshly mined blocks with TxToJSON and checks which keys
 * appear, in what order, and how the block's place in the chain decides them. The fixture's node
 * supplies the active chain that confirmations are counted against.
 */
#include "rpc/methods/tx_json.h"
#include "unit/support/chain_fixture.h"
#include "util/check.h"
#include "validation/chainstate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Keys = std::vector<std::string>;

const Keys TX_KEYS{"txid", "hash", "version", "size", "vsize", "weight", "locktime", "vin", "vout", "hex"};

// Keys about the block come after those of the transaction, so the expected list is TX_KEYS with a
// tail.
Keys With(std::vector<std::string> tail)
{
    Keys keys{TX_KEYS};
    keys.insert(keys.end(), tail.begin(), tail.end());
    return keys;
}

class TxToJsonTest : public testing::Test
{
protected:
    // Starts from an empty object, so the key order is the one TxToJSON itself produces.
    JsonValue Render(const CTransaction& tx, const uint256& block_hash,
                     TxVerbosity verbosity = TxVerbosity::SHOW_DETAILS)
    {
        JsonValue entry{JsonValue::Object};
        TxToJSON(tx, block_hash, entry, m_node.Chainman().ActiveChainstate(), nullptr, verbosity);
        return entry;
    }

    ChainFixture m_node;
};

TEST_F(TxToJsonTest, TellsWhereTheBlockStands)
{
    const BlockRef below{m_node.Mine()};
    const BlockRef tip{m_node.Mine()};
    // This block is built on "below" as well, so it competes with "tip" at the same height and
    // stays outside the active chain.
    const BlockRef stale{m_node.MineOn(m_node.Entry(below))};
    const CTransaction& tx{*tip->vtx.front()};

    EXPECT_EQ(Render(tx, uint256{}).GetKeys(), TX_KEYS);
    // A hash that names no known block is still shown, but nothing is derived from it.
    EXPECT_EQ(Render(tx, uint256::ONE).GetKeys(), With({"blockhash"}));

    const JsonValue in_tip{Render(tx, tip->GetHash())};
    EXPECT_EQ(in_tip.GetKeys(), With({"blockhash", "confirmations", "time", "blocktime"}));
    EXPECT_EQ(in_tip["blockhash"].GetString(), tip->GetHash().GetHex());
    EXPECT_EQ(in_tip["confirmations"].GetInt<int>(), 1);
    EXPECT_EQ(in_tip["time"].GetInt<int64_t>(), tip->GetBlockTime());
    EXPECT_EQ(in_tip["blocktime"].GetInt<int64_t>(), tip->GetBlockTime());
    // The tip counts as 1 confirmation, so the block under it has 2.
    EXPECT_EQ(Render(tx, below->GetHash())["confirmations"].GetInt<int>(), 2);

    const JsonValue on_a_branch{Render(tx, stale->GetHash())};
    // A known block off the active chain gets 0 confirmations and no times.
    EXPECT_EQ(on_a_branch.GetKeys(), With({"blockhash", "confirmations"}));
    EXPECT_EQ(on_a_branch["confirmations"].GetInt<int>(), 0);
}

TEST_F(TxToJsonTest, KeepsThePlaceOfKeysTheCallerSet)
{
    const BlockRef tip{m_node.Mine()};
    JsonValue entry{JsonValue::Object};
    // Setting an existing key replaces its value in place, so "hex" and "confirmations" stay in
    // front although TxToJSON normally writes them later.
    entry.AppendMember("hex", "stale");
    entry.AppendMember("confirmations", -1);
    TxToJSON(*tip->vtx.front(), tip->GetHash(), entry, m_node.Chainman().ActiveChainstate());
    EXPECT_EQ(entry.GetKeys().front(), "hex");
    EXPECT_EQ(entry.GetKeys()[1], "confirmations");
    EXPECT_NE(entry["hex"].GetString(), "stale");
    EXPECT_EQ(entry["confirmations"].GetInt<int>(), 1);
}

TEST_F(TxToJsonTest, RefusesToShowIdsAlone)
{
    const BlockRef tip{m_node.Mine()};
    JsonValue entry{JsonValue::Object};
    EXPECT_THROW(TxToJSON(*tip->vtx.front(), tip->GetHash(), entry, m_node.Chainman().ActiveChainstate(), nullptr,
                          TxVerbosity::SHOW_IDS),
                 NonFatalCheckError);
    // The refusal must come before the first key is written, leaving the caller's object
    // untouched.
    EXPECT_EQ(entry.GetKeys(), Keys{});
}

} // namespace
