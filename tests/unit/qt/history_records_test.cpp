/*
 * Tests how TransactionRecord splits one wallet transaction into history rows, and how a row's
 * state follows from the wallet's status. Summary() puts together by hand the data that
 * decomposeTransaction() reads, with flags that a test can combine freely. The second test makes
 * bare records and drives them through statusUpdateNeeded() and updateStatus() with a tip hash. No
 * wallet or mock is involved.
 */
#include "common/chain_selection.h"
#include "interfaces/wallet.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "primitives/transaction.h"
#include "qt/wallet/transactionrecord.h"
#include "util/chain_type.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr CAmount COIN_VALUE{100000000};

// Sets one byte and leaves the rest zero, so different bytes give different addresses.
CTxDestination Dest(unsigned char byte)
{
    uint160 hash;
    hash.data()[0] = byte;
    return PKHash{hash};
}

// One output and what the wallet says about it. The flags are not derived from each other: `mine`
// also decides whether the value is added to the credit, and `change` and `address_mine` are
// passed on as they are.
struct Output {
    CAmount value;
    CTxDestination dest;
    bool mine;
    bool change;
    bool address_mine;
};

/// A summary with one input per flag and the given outputs; `debit` is what the wallet's inputs held.
interfaces::WalletTx Summary(std::vector<bool> inputs_mine, const std::vector<Output>& outputs, CAmount debit,
                             bool coinbase = false)
{
    // Addresses are encoded for the selected chain, both while splitting and in the expectations,
    // so this has to happen before either. Each test that encodes an address calls Summary()
    // first.
    SelectParams(ChainType::REGTEST);
    CMutableTransaction mtx;
    // The inputs keep null outpoints, so a transaction with one input looks like a coinbase by
    // itself. What tells the cases apart is wtx.is_coinbase.
    mtx.vin.resize(inputs_mine.size());
    interfaces::WalletTx wtx;
    for (const Output& out : outputs) {
        // The scripts are empty; the addresses are taken from output_address. The lists filled
        // here run parallel to the outputs, and entry i of each must describe output i.
        mtx.vout.emplace_back(out.value, CScript{});
        wtx.output_is_mine.push_back(out.mine);
        wtx.output_is_change.push_back(out.change);
        wtx.output_address.push_back(out.dest);
        wtx.output_address_is_mine.push_back(out.address_mine);
    }
    wtx.tx = MakeTransactionRef(std::move(mtx));
    // Moved only now, because the number of inputs was needed above.
    wtx.input_is_mine = std::move(inputs_mine);
    wtx.debit = debit;
    // Foreign outputs add nothing: in the first case below, the credit is the 1 of change and not
    // the 9 paid out.
    for (const Output& out : outputs)
        wtx.credit += out.mine ? out.value : 0;
    wtx.is_coinbase = coinbase;
    wtx.time = 1700000000;
    return wtx;
}

// Goes through the shapes a transaction can take: paying others, paying oneself, change alone,
// foreign inputs mixed in, and mined. The row count is asserted before rows are indexed, as
// reading past the end of a short list would not be a plain test failure.
TEST(HistoryRecords, OneTransactionBecomesItsRows)
{
    // Two payments of 5 and 3 with a fee of 0.1, and change: the fee goes to the first sent row.
    const auto paid{
        TransactionRecord::decomposeTransaction(Summary({true},
                                                        {{5 * COIN_VALUE, Dest(1), false, false, false},
                                                         {COIN_VALUE, Dest(2), true, true, true},
                                                         {3 * COIN_VALUE, CNoDestination{}, false, false, false}},
                                                        9 * COIN_VALUE + COIN_VALUE / 10))};
    ASSERT_EQ(paid.size(), 2);
    EXPECT_EQ(paid[0].type, TransactionRecord::SentToAddress);
    // The fee is 9.1 - (5 + 1 + 3) = 0.1, so this row holds -5.1 and the next sent row its plain
    // -3.
    EXPECT_EQ(paid[0].debit, -(5 * COIN_VALUE + COIN_VALUE / 10));
    EXPECT_EQ(paid[0].address, EncodeDestination(Dest(1)));
    EXPECT_EQ(paid[1].type, TransactionRecord::SentToOther);
    EXPECT_EQ(paid[1].debit, -3 * COIN_VALUE);
    // The index is the output's place in the transaction and not among the rows: the change at 1
    // is skipped and 2 is kept.
    EXPECT_EQ(paid[1].outputIndex, 2);
    // An output without a destination still makes a row, of the type for other payments and with
    // an empty address.
    EXPECT_EQ(paid[1].address, "");

    // To one of its own addresses: a sent row, then a received row, for the same output.
    const auto to_self{TransactionRecord::decomposeTransaction(
        Summary({true}, {{2 * COIN_VALUE, Dest(3), true, false, true}}, 2 * COIN_VALUE))};
    ASSERT_EQ(to_self.size(), 2);
    EXPECT_EQ(to_self[0].type, TransactionRecord::SentToAddress);
    EXPECT_EQ(to_self[1].type, TransactionRecord::ReceivedWithAddress);
    EXPECT_EQ(to_self[1].credit, 2 * COIN_VALUE);

    // Differs from the payment to oneself by the change flag; change alone leaves nothing to show.
    EXPECT_TRUE(
        TransactionRecord::decomposeTransaction(Summary({true}, {{COIN_VALUE, Dest(2), true, true, true}}, COIN_VALUE))
            .isEmpty());

    // One input is not the wallet's, so the amounts can't be assigned to single outputs and one
    // row sums them up: 4 received less 3 spent is 1. The test checks the sum of debit and credit,
    // not how the row divides it.
    const auto mixed{TransactionRecord::decomposeTransaction(
        Summary({true, false}, {{4 * COIN_VALUE, Dest(4), true, false, true}}, 3 * COIN_VALUE))};
    ASSERT_EQ(mixed.size(), 1);
    EXPECT_EQ(mixed[0].type, TransactionRecord::Other);
    EXPECT_EQ(mixed[0].debit + mixed[0].credit, COIN_VALUE);
    EXPECT_EQ(mixed[0].address, "");

    // The input is flagged as the wallet's own, yet no sent row may appear, because the coinbase
    // flag is what counts.
    const auto mined{TransactionRecord::decomposeTransaction(
        Summary({true}, {{50 * COIN_VALUE, Dest(5), true, false, true}}, 0, /*coinbase=*/true))};
    ASSERT_EQ(mined.size(), 1);
    EXPECT_EQ(mined[0].type, TransactionRecord::Mined);
}

// Runs a fresh record through each case, then checks the sort key and the forced update on one
// more record.
TEST(HistoryRecords, StatusFollowsDepthAndMaturity)
{
    // Differs from the hash a new record starts with, so the record sees it as a tip it has not
    // been updated for.
    uint256 tip;
    tip.data()[0] = 1;
    // Payments go by depth: 1 to 5 is confirming and 6 confirmed, while at 0 the abandoned flag
    // decides. Mined rows go by maturity and by the main chain: with 100 blocks left, the row in
    // the chain is immature and the one outside it not accepted.
    const struct {
        TransactionRecord::Type type;
        int depth;
        int to_maturity;
        bool abandoned;
        bool in_main_chain;
        TransactionRecordStatus::State state;
    } cases[]{
        {TransactionRecord::ReceivedWithAddress, 0, 0, false, false, TransactionRecordStatus::Unconfirmed},
        {TransactionRecord::ReceivedWithAddress, 0, 0, true, false, TransactionRecordStatus::Abandoned},
        {TransactionRecord::ReceivedWithAddress, 1, 0, false, true, TransactionRecordStatus::Confirming},
        {TransactionRecord::ReceivedWithAddress, 5, 0, false, true, TransactionRecordStatus::Confirming},
        {TransactionRecord::ReceivedWithAddress, 6, 0, false, true, TransactionRecordStatus::Confirmed},
        {TransactionRecord::SentToAddress, -1, 0, false, false, TransactionRecordStatus::Conflicted},
        {TransactionRecord::Mined, 1, 100, false, true, TransactionRecordStatus::Immature},
        {TransactionRecord::Mined, 0, 100, false, false, TransactionRecordStatus::NotAccepted},
        {TransactionRecord::Mined, 101, 0, false, true, TransactionRecordStatus::Confirmed},
    };
    for (const auto& c : cases) {
        TransactionRecord rec;
        rec.type = c.type;
        EXPECT_TRUE(rec.statusUpdateNeeded(tip));
        // The values are matched by position, and several neighbours are plain integers, so
        // swapping two of them, say maturity and depth, would compile without complaint.
        const interfaces::WalletTxStatus status{120,
                                                c.to_maturity,
                                                c.depth,
                                                1700000000,
                                                0,
                                                true,
                                                c.abandoned,
                                                c.type == TransactionRecord::Mined,
                                                c.in_main_chain};
        rec.updateStatus(status, tip);
        EXPECT_EQ(rec.status.state, c.state) << c.depth << " " << c.to_maturity;
        // The update stores the tip, so asking again with the same one reports nothing to do.
        EXPECT_FALSE(rec.statusUpdateNeeded(tip));
        if (c.state == TransactionRecordStatus::Immature) {
            EXPECT_EQ(rec.status.maturesIn, 100);
        }
    }

    TransactionRecord rec;
    rec.type = TransactionRecord::ReceivedWithAddress;
    rec.outputIndex = 1;
    rec.updateStatus({120, 0, 3, 1700000000, 0, true, false, false, true}, tip);
    // Keys are compared as text, so the numbers are padded with zeros: height 120 takes ten digits
    // and output 1 takes three. Without padding, height 1000 would sort before 120.
    EXPECT_EQ(rec.status.sortKey, "0000000120-0-1700000000-001-3");
    // A transaction in no block carries the largest int as its height, which places it after those
    // with a real height.
    rec.updateStatus({2147483647, 0, 0, 1700000000, 0, false, false, false, false}, tip);
    EXPECT_EQ(rec.status.sortKey.substr(0, 11), "2147483647-");
    EXPECT_FALSE(rec.status.countsForBalance);
    // The flag asks for an update although the tip has not changed.
    rec.status.needsUpdate = true;
    EXPECT_TRUE(rec.statusUpdateNeeded(tip));
}

} // namespace
