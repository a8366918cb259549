/*
 * Offers transactions and packages to a real mempool and checks the reason given for each refusal
 * and what the pool holds afterwards. PoolFixture supplies confirmed outputs; Offer and
 * OfferPackage return "Valid" or a reason, Add requires success, and `last` and Member give the
 * detailed results. Fees are the difference between spent and created value, chosen to sit right
 * at a limit. Later steps in a test build on the pool state that earlier ones left.
 */
#include "mempool/replacement.h"
#include "unit/mempool/pool_fixture.h"

#include <limits>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;
using ResultType = MempoolAcceptResult::ResultType;

constexpr CAmount VALUE{PoolFixture::COIN_VALUE};
/// The virtual size of a spend with one input and one output, and what that costs at the default relay rates.
constexpr int32_t VSIZE{96};
constexpr CAmount RELAY_FEE{10};

CTransactionRef Version3(const std::vector<COutPoint>& inputs, const std::vector<CAmount>& values)
{
    CMutableTransaction tx{SpendAnyone(inputs, values)};
    tx.version = 3;
    return MakeTransactionRef(tx);
}

TEST(MempoolAccept, EachDefectHasItsReason)
{
    PoolFixture node;
    const CTransactionRef young_coinbase{node.Mine()->vtx.front()};
    // Each entry spoils one property of a transaction that is otherwise just acceptable. The lock
    // time needs a non-final sequence to take effect, so that case sets both. 3601 bytes is one
    // more than a standard witness script may have, and one unit more output leaves a fee of 9
    // where 10 is due.
    const std::pair<std::string, std::function<void(CMutableTransaction&)>> cases[]{
        {"version", [](auto& tx) { tx.version = 4; }},
        {"non-final", [](auto& tx) { tx.nLockTime = 1000, tx.vin[0].nSequence = 0; }},
        {"non-ZQP68-final", [](auto& tx) { tx.vin[0].nSequence = 3; }},
        {"bad-txns-inputs-missingorspent", [](auto& tx) { tx.vin[0].prevout.n = 999; }},
        {"bad-txns-premature-spend-of-coinbase", [&](auto& tx) { tx.vin[0].prevout.hash = young_coinbase->GetHash(); }},
        {"bad-witness-nonstandard", [](auto& tx) { tx.vin[0].scriptWitness.stack[0].resize(3601); }},
        {"min relay fee not met", [](auto& tx) { tx.vout[0].nValue += 1; }},
        {"dust", [](auto& tx) { tx.vout[0].nValue = 1; }},
        {"mempool-script-verify-flag-failed", [](auto& tx) { tx.vin[0].scriptWitness.stack.clear(); }},
    };
    const CTransactionRef sound{SpendAnyone(node.funding, RELAY_FEE)};
    for (const auto& [reason, spoil] : cases) {
        CMutableTransaction tx{*sound};
        spoil(tx);
        EXPECT_THAT(node.Offer(tx), testing::StartsWith(reason));
    }
    // Refers to the last table entry, which strips the witness; that case has to stay last.
    EXPECT_EQ(node.last.m_state.GetResult(), TxValidationResult::TX_WITNESS_STRIPPED);
    EXPECT_EQ(node.Offer(young_coinbase), "coinbase");
    EXPECT_EQ(node.Offer(node.funding), "txn-already-known");
    EXPECT_EQ(node.Offer(sound, /*test_accept=*/true), "Valid");
    EXPECT_THAT(node.Contents(), ElementsAre());

    node.Add(sound);
    EXPECT_EQ(node.last.m_vsize, VSIZE);
    EXPECT_EQ(node.Offer(sound), "txn-already-in-mempool");
    CMutableTransaction other_witness{*sound};
    // The txid ignores witness data, so this copy has the same txid but a different wtxid.
    other_witness.vin[0].scriptWitness.stack.clear();
    EXPECT_EQ(node.Offer(other_witness), "txn-same-nonwitness-data-in-mempool");
}

TEST(MempoolAccept, ReplacementMustPayForAllItEvictsAndImproveTheDiagram)
{
    PoolFixture node;
    const CTransactionRef original{node.Add(SpendAnyone(node.funding, 1000))};
    const CTransactionRef child{node.Add(SpendAnyone(original, 500))};
    // Neither transaction signals replaceability, and the replacement below succeeds all the same.
    EXPECT_EQ(WITH_LOCK(node.Mempool().cs, return IsRBFOptIn(*child, node.Mempool())), RBFTransactionState::FINAL);

    // The evicted pair paid 1000 + 500. A replacement must match that and add 10 for its own
    // relay: 1499 and 1509 fail, 1510 passes.
    EXPECT_EQ(node.Offer(SpendAnyone(node.funding, 1499)), "insufficient fee");
    EXPECT_EQ(node.Offer(SpendAnyone(node.funding, 1500 + RELAY_FEE - 1)), "insufficient fee");
    EXPECT_EQ(node.last.m_effective_feerate, CFeeRate(1500 + RELAY_FEE - 1, VSIZE));
    // Pays about 2000, enough in total, but 20 outputs make it so large that its feerate falls
    // below the original's.
    EXPECT_EQ(node.Offer(SpendAnyone({node.Confirmed(0)}, std::vector<CAmount>(20, (VALUE - 2000) / 20))),
              "replacement-failed");
    // Conflicts with the original while spending an output of the original's child, so it would
    // evict its own input.
    EXPECT_EQ(node.Offer(SpendAnyone({node.Confirmed(0), {child->GetHash(), 0}}, {VALUE})),
              "bad-txns-spends-conflicting-tx");
    EXPECT_THAT(node.Contents(), ElementsAre(original, child));

    const CTransactionRef replacement{SpendAnyone(node.funding, 1500 + RELAY_FEE)};
    EXPECT_EQ(node.Offer(replacement, /*test_accept=*/true), "Valid");
    EXPECT_THAT(node.last.m_replaced_transactions, ElementsAre());
    EXPECT_THAT(node.Contents(), ElementsAre(original, child));

    node.Add(replacement);
    EXPECT_THAT(node.last.m_replaced_transactions, UnorderedElementsAre(original, child));
    EXPECT_THAT(node.Contents(), ElementsAre(replacement));
}

TEST(MempoolAccept, ReplacementMayTouchAHundredClusters)
{
    PoolFixture node;
    std::vector<COutPoint> inputs;
    // These transactions are unrelated, so each forms its own cluster. Spending the same outputs
    // again conflicts with all of them at once.
    for (uint32_t n{0}; n < 101; ++n)
        inputs.push_back(node.Add(SpendAnyone(node.funding, 100, n))->vin[0].prevout);
    EXPECT_EQ(node.Offer(SpendAnyone(inputs, {99 * VALUE})), "too many potential replacements");
    inputs.pop_back();
    node.Add(SpendAnyone(inputs, {99 * VALUE}));
    // The replacement, and the one transaction whose input was popped from the list.
    EXPECT_EQ(node.Mempool().size(), 2U);
}

TEST(MempoolAccept, ClusterHoldsSixtyFourWhateverTheirFees)
{
    PoolFixture node;
    CTransactionRef tx{node.funding};
    for (int i{0}; i < 64; ++i) {
        tx = node.Add(SpendAnyone(tx, 100));
        // On top of a fee of 100 the largest delta already exceeds the range of CAmount, so the
        // fee sums have to saturate.
        node.Mempool().PrioritiseTransaction(tx->GetHash(), std::numeric_limits<CAmount>::max());
    }
    EXPECT_FALSE(node.Mempool().CheckPolicyLimits(SpendAnyone(tx, 100)));
    EXPECT_EQ(node.Offer(SpendAnyone(tx, 100)), "too-large-cluster");

    // Wrapped sums would make the cluster look cheap.
    EXPECT_EQ(node.Offer(SpendAnyone(node.funding, VALUE / 2)), "insufficient fee");
    node.Add(SpendAnyone(node.funding, VALUE / 2, 1));
    // Index 63 is the 64th place: the newcomer, although it pays VALUE / 2, must not push the end
    // of the chain back.
    EXPECT_EQ(node.Contents()[63], tx);
}

TEST(MempoolAccept, ChildPaysForItsParent)
{
    PoolFixture node;
    const CTransactionRef parent{SpendAnyone(node.funding, 0)};
    // Two transactions of 96 vbytes owe 20 together, and the parent pays nothing, so 19 is one
    // short.
    const CTransactionRef stingy{SpendAnyone(parent, 2 * RELAY_FEE - 1)};
    const CTransactionRef child{SpendAnyone(parent, 1000)};

    EXPECT_EQ(node.OfferPackage({parent, SpendAnyone(node.funding, 1000, 1)}), "package-not-child-with-parents");
    // In a test run the child's fee does not help the parent.
    EXPECT_EQ(node.OfferPackage({parent, child}, /*test_accept=*/true), "transaction failed");
    EXPECT_EQ(node.OfferPackage({parent, stingy}), "transaction failed");
    EXPECT_EQ(node.Member(stingy).m_state.ToString(), "min relay fee not met, 19 < 20");
    EXPECT_EQ(node.Member(parent).m_state.ToString(), "min relay fee not met, 0 < 10");
    // The cap is held against the child alone, 1000 per 96 vbytes, not against the package's 1000
    // per 192. A cap equal to the child's rate passes below.
    EXPECT_EQ(node.OfferPackage({parent, child}, false, CFeeRate{999, VSIZE}), "transaction failed");
    EXPECT_EQ(node.Member(child).m_state.ToString(), "max feerate exceeded");
    EXPECT_THAT(node.Contents(), ElementsAre());

    EXPECT_EQ(node.OfferPackage({parent, child}, false, CFeeRate{1000, VSIZE}), "Valid");
    EXPECT_EQ(node.Member(parent).m_effective_feerate, CFeeRate(1000, 2 * VSIZE));
    EXPECT_THAT(*node.Member(child).m_wtxids_fee_calculations,
                ElementsAre(parent->GetWitnessHash(), child->GetWitnessHash()));
    // Offering members that are already in the pool is no error.
    EXPECT_EQ(node.OfferPackage({parent, child}), "Valid");
    EXPECT_EQ(node.Member(child).m_result_type, ResultType::MEMPOOL_ENTRY);

    const CTransactionRef rich{SpendAnyone(node.funding, 100, 1)};
    // The package as a whole would pay enough, but `rich` passes by itself, so its fee does not
    // carry the child. It stays in the pool although the package failed.
    EXPECT_EQ(node.OfferPackage({rich, SpendAnyone(rich, 0)}), "transaction failed");
    EXPECT_THAT(node.Contents(), ElementsAre(parent, child, rich));
}

TEST(MempoolAccept, PackageReplacesWithItsChildsFee)
{
    PoolFixture node;
    const CTransactionRef original{node.Add(SpendAnyone(node.funding, 1000))};
    const CTransactionRef parent{SpendAnyone(node.funding, 900)};
    // 900 + 119 is 1019, while the original's 1000 plus 20 for relaying both makes 1020.
    EXPECT_EQ(node.OfferPackage({parent, SpendAnyone(parent, 119)}), "package RBF failed: insufficient anti-DoS fees");
    // A child paying 900 gives 1800 per 192 vbytes, the same rate as the parent alone.
    EXPECT_THAT(node.OfferPackage({parent, SpendAnyone(parent, 900)}), HasSubstr("less than or equal to parent"));
    // 1900 per 192 vbytes is about 9.9, below the original's 1000 per 96, about 10.4. The 1200
    // used further down gives 10.9.
    EXPECT_THAT(node.OfferPackage({parent, SpendAnyone(parent, 1000)}), HasSubstr("does not improve feerate diagram"));
    const CTransactionRef other_parent{SpendAnyone(node.funding, 0, 1)};
    const CTransactionRef common_child{
        MakeTransactionRef(SpendAnyone({{parent->GetHash(), 0}, {other_parent->GetHash(), 0}}, {2 * VALUE - 5000}))};
    EXPECT_EQ(node.OfferPackage({parent, other_parent, common_child}),
              "package RBF failed: package must be 1-parent-1-child");

    const CTransactionRef child{SpendAnyone(parent, 1200)};
    EXPECT_EQ(node.OfferPackage({parent, child}), "Valid");
    EXPECT_THAT(node.Member(parent).m_replaced_transactions, ElementsAre(original));
    EXPECT_THAT(node.Contents(), ElementsAre(parent, child));
}

TEST(MempoolAccept, VersionThreeAllowsOneSmallChildAndEvictsItsSibling)
{
    PoolFixture node;
    // The parent's two outputs leave a fee of 1000.
    constexpr CAmount HALF{VALUE / 2 - 500};
    const CTransactionRef parent{node.Add(Version3({node.Confirmed(0)}, {HALF, HALF}))};
    const CTransactionRef plain{node.Add(SpendAnyone(node.funding, 100, 1))};
    const CTransactionRef child{node.Add(Version3({{parent->GetHash(), 0}}, {HALF - 1000}))};

    const std::pair<CTransactionRef, std::string> violations[]{
        {SpendAnyone(parent, 5000, 1), "cannot spend from version=3 tx"},
        {Version3({{plain->GetHash(), 0}}, {HALF}), "cannot spend from non-version=3 tx"},
        {Version3({{child->GetHash(), 0}}, {1000}), "would have too many ancestors"},
        {Version3({{parent->GetHash(), 1}}, std::vector<CAmount>(23, 1000)), "> 1000 virtual bytes"},
        {Version3({node.Confirmed(2)}, std::vector<CAmount>(233, 1000)), "> 10000 virtual bytes"},
    };
    for (const auto& [tx, message] : violations) {
        EXPECT_EQ(node.Offer(tx), "TRUC-violation");
        EXPECT_THAT(node.last.m_state.GetDebugMessage(), HasSubstr(message));
    }

    // Shares no input with the first child, but the parent may have just one, so this competes
    // with it. It pays 1000, the same as its sibling, and has to add its own relay fee; 2000 is
    // enough.
    EXPECT_EQ(node.Offer(Version3({{parent->GetHash(), 1}}, {HALF - 1000})),
              "insufficient fee (including sibling eviction)");
    node.Add(Version3({{parent->GetHash(), 1}}, {HALF - 2000}));
    EXPECT_THAT(node.last.m_replaced_transactions, ElementsAre(child));

    // Both parents pay no fee and depend on the package's child.
    const CTransactionRef a{Version3({node.Confirmed(3)}, {VALUE})};
    const CTransactionRef b{Version3({node.Confirmed(4)}, {VALUE})};
    EXPECT_EQ(node.OfferPackage({a, SpendAnyone(a, 1000)}), "TRUC-violation");
    EXPECT_EQ(node.OfferPackage({a, b, Version3({{a->GetHash(), 0}, {b->GetHash(), 0}}, {VALUE})}), "TRUC-violation");
    EXPECT_EQ(node.OfferPackage({a, Version3({{a->GetHash(), 0}}, {HALF})}), "Valid");
}

TEST(MempoolAccept, DustMustBeSpentByEveryChild)
{
    PoolFixture node;
    // The outputs use up the whole input, so the fee is zero, and output 2 with value 0 is dust.
    const CTransactionRef parent{MakeTransactionRef(SpendAnyone({node.Confirmed(0)}, {VALUE / 2, VALUE / 2, 0}))};
    const Txid txid{parent->GetHash()};
    EXPECT_EQ(node.OfferPackage({parent, SpendAnyone(parent, 1000)}), "unspent-dust");

    const CTransactionRef sweep{MakeTransactionRef(SpendAnyone({{txid, 0}, {txid, 2}}, {VALUE / 4}))};
    // The delta is remembered for a txid the pool does not hold yet. With a modified fee of 1 the
    // parent no longer counts as free, and its dust is refused even though the child spends it.
    node.Mempool().PrioritiseTransaction(txid, 1);
    EXPECT_EQ(node.OfferPackage({parent, sweep}), "transaction failed");
    EXPECT_EQ(node.Member(parent).m_state.GetRejectReason(), "dust");
    // Deltas add up, so this restores zero.
    node.Mempool().PrioritiseTransaction(txid, -1);

    EXPECT_EQ(node.OfferPackage({parent, sweep}), "Valid");
    // The dust is already spent by `sweep`, but a further child that leaves it out is still
    // refused.
    EXPECT_EQ(node.Offer(SpendAnyone(parent, 1000, 1)), "missing-ephemeral-spends");
}

} // namespace
