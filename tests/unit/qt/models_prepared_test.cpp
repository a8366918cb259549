/*
 * Checks that a prepared transaction matches recipients to outputs while skipping the change, and
 * that its size follows the transaction it holds. The first test runs a table of change positions,
 * where -1 stands for no change; the second sets and then clears the transaction.
 */
#include "primitives/transaction.h"
#include "qt/models/preparedtransaction.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/// A transaction whose output i pays 100 × (i + 1).
CTransactionRef Paying(int outputs)
{
    CMutableTransaction tx;
    for (int i = 0; i < outputs; ++i)
        tx.vout.emplace_back(CAmount{100} * (i + 1), CScript{});
    return MakeTransactionRef(std::move(tx));
}

TEST(PreparedTransaction, RecipientsTakeTheirOutputsAroundTheChange)
{
    struct Case {
        int recipients;
        int change_position;
        std::vector<CAmount> amounts;
    };
    // The change output, wherever it lies, is never a recipient's.
    const Case cases[]{
        {2, -1, {100, 200}}, {2, 0, {200, 300}}, {2, 1, {100, 300}}, {2, 2, {100, 200}}, {1, -1, {100}},
    };
    for (const Case& c : cases) {
        PreparedTransaction prepared{QList<SendCoinsRecipient>(c.recipients)};
        // One output more than there are recipients when there is change. With 2 recipients and
        // change at 1, the outputs are 100, 200 and 300; the change takes 200, leaving 100 and
        // 300.
        prepared.setTransaction(Paying(c.recipients + (c.change_position >= 0 ? 1 : 0)));
        prepared.assignRecipientAmounts(c.change_position);
        std::vector<CAmount> amounts;
        for (const SendCoinsRecipient& recipient : prepared.getRecipients())
            amounts.push_back(recipient.amount);
        EXPECT_EQ(amounts, c.amounts) << c.recipients << " recipients, change at " << c.change_position;
    }
}

TEST(PreparedTransaction, SizeIsZeroWithoutATransaction)
{
    PreparedTransaction prepared{{SendCoinsRecipient{}}};
    EXPECT_EQ(prepared.virtualSize(), 0u);
    prepared.setTransaction(Paying(1));
    EXPECT_GT(prepared.virtualSize(), 0u);
    // Resets the pointer held inside the object, as transaction() gives access to it and not to a
    // copy.
    prepared.transaction().reset();
    EXPECT_EQ(prepared.virtualSize(), 0u);

    const SendCoinsRecipient fresh;
    EXPECT_EQ(fresh.version, 1);
    EXPECT_EQ(fresh.amount, 0);
    EXPECT_FALSE(fresh.subtract_fee_from_amount);
}

} // namespace
