/*
 * Exercises a wallet's address book and two kinds of record kept beside it, receive requests and
 * coin locks, checking both the state in memory and what a failed write leaves behind. All tests
 * but one share a fixture that makes a wallet and appends each address book notification to a
 * vector, so a test acts on the wallet and then compares that vector with the changes it expects.
 * Failures come from the test context's fault hooks, which refuse named records, fail one counted
 * change or run a callback once a transaction has begun. A hook stays armed until it is reset, so
 * a test resets it before any step that must succeed.
 */
#include "unit/wallet/wallet_test_wallets.h"

#include "keys/key.h"
#include "unit/support/descriptors.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <vector>

namespace wallet {
namespace {

/// A destination no wallet here owns.
CTxDestination Foreign(uint8_t number)
{
    // The key follows from the number alone, so a second call with the same number names the same
    // destination; tests use that to look an entry up again.
    return WitnessV0KeyHash{SmallKey(number).GetPubKey()};
}

// One notification without its destination. The defaulted equality lets a test compare whole
// vectors, which checks the number and the order of notifications as well as their contents.
struct Change {
    std::string label;
    bool is_mine;
    AddressPurpose purpose;
    ChangeType status;
    bool operator==(const Change&) const = default;
};

class WalletAddressBook : public testing::Test
{
protected:
    WalletAddressBook()
    {
        // The slot writes to `changes` through `this`, so it is connected in the constructor's
        // body, when every member already exists.
        m_connection =
            wallet->NotifyAddressBookChanged.connect([this](const CTxDestination&, const std::string& label,
                                                            bool is_mine, AddressPurpose purpose, ChangeType status) {
                changes.push_back({label, is_mine, purpose, status});
            });
    }

    // Must stay ahead of `wallet`: members are initialised in the order of declaration, and the
    // wallet is created from this context.
    WalletTestContext test;
    std::shared_ptr<CWallet> wallet{test.Create()};
    std::vector<Change> changes;

private:
    qznsignals::connection m_connection;
};

TEST_F(WalletAddressBook, LabellingTellsNewFromUpdatedAndKeepsThePurpose)
{
    const CTxDestination dest{Foreign(1)};
    {
        LOCK(wallet->cs_wallet);
        // A receive request alone makes a change entry, which a first label turns into a new one.
        ASSERT_TRUE(RunWithinTxn(wallet->GetDatabase(), "test",
                                 [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(wallet->cs_wallet) {
                                     return wallet->SetAddressReceiveRequest(batch, dest, "1", "request");
                                 }));
    }
    // An entry exists already, but without a label it counts as change, so this call is announced
    // as CT_NEW and not as CT_UPDATED.
    ASSERT_TRUE(wallet->SetAddressBook(dest, "", AddressPurpose::REFUND));
    // Passing no purpose keeps the stored one, so the second notification still carries REFUND.
    ASSERT_TRUE(wallet->SetAddressBook(dest, "friend", std::nullopt));
    const CTxDestination other{Foreign(2)};
    ASSERT_TRUE(wallet->SetAddressBook(other, "stranger", std::nullopt));

    EXPECT_EQ(changes, (std::vector<Change>{{"", false, AddressPurpose::REFUND, CT_NEW},
                                            {"friend", false, AddressPurpose::REFUND, CT_UPDATED},
                                            {"stranger", false, AddressPurpose::SEND, CT_NEW}}));
    LOCK(wallet->cs_wallet);
    EXPECT_EQ(wallet->ListAddrBookLabels(std::nullopt), (std::set<std::string>{"friend", "stranger"}));
    // The notification for `other` said SEND because no purpose was given. That is only a default
    // for the listener: nothing was stored, so a filter on SEND finds no label.
    EXPECT_EQ(wallet->ListAddrBookLabels(AddressPurpose::SEND), std::set<std::string>{});
    EXPECT_EQ(wallet->ListAddrBookLabels(AddressPurpose::REFUND), std::set<std::string>{"friend"});
    EXPECT_EQ(wallet->GetAddressReceiveRequests(), std::vector<std::string>{"request"});
}

TEST_F(WalletAddressBook, FiltersSeparateChangeAndLabels)
{
    LOCK(wallet->cs_wallet);
    // The spent mark creates an entry that has no label and therefore counts as change. It is the
    // third entry, seen below only where change is let in.
    wallet->LoadAddressPreviouslySpent(Foreign(1));
    ASSERT_TRUE(wallet->SetAddressBook(Foreign(2), "", std::nullopt));
    ASSERT_TRUE(wallet->SetAddressBook(Foreign(3), "named", std::nullopt));

    using Filter = CWallet::AddrBookFilter;
    // Clang's thread safety analysis does not carry a held lock into a lambda's body, so the
    // assertion states it again there.
    const auto list{[&](std::optional<Filter> filter) {
        AssertLockHeld(wallet->cs_wallet);
        return wallet->ListAddrBookAddresses(filter);
    }};
    // Without a filter the change entry is left out, which gives Foreign(2) and Foreign(3). With
    // change let in and no label asked for, the last of these calls finds all three.
    EXPECT_EQ(list(std::nullopt).size(), 2u);
    EXPECT_EQ(list(Filter{.m_op_label = "", .ignore_change = false}).size(), 2u);
    EXPECT_EQ(list(Filter{.m_op_label = "named"}), std::vector<CTxDestination>{Foreign(3)});
    EXPECT_EQ(list(Filter{.ignore_change = false}).size(), 3u);

    EXPECT_TRUE(wallet->IsAddressPreviouslySpent(Foreign(1)));
    EXPECT_TRUE(wallet->IsUsedDestinationScript(GetScriptForDestination(Foreign(1))));
    EXPECT_FALSE(wallet->IsUsedDestinationScript(GetScriptForDestination(Foreign(2))));
    // A plain lookup hides change entries, so a null result does not prove that no entry exists;
    // `allow_change` tells the two cases apart.
    EXPECT_EQ(wallet->FindAddressBookEntry(Foreign(1)), nullptr);
    EXPECT_NE(wallet->FindAddressBookEntry(Foreign(1), /*allow_change=*/true), nullptr);
}

TEST_F(WalletAddressBook, OwnDestinationsCannotBeDeleted)
{
    const auto own{wallet->GetNewDestination(OutputType::BECH32, "mine")};
    ASSERT_TRUE(own);
    // Handing out the address filed an entry for it, so the list is cleared to show only what the
    // refused deletion does.
    changes.clear();
    EXPECT_FALSE(wallet->DelAddressBook(*own));
    EXPECT_TRUE(changes.empty());
    EXPECT_NE(WITH_LOCK(wallet->cs_wallet, return wallet->FindAddressBookEntry(*own)), nullptr);

    // A foreign destination without an entry goes all the same.
    EXPECT_TRUE(wallet->DelAddressBook(Foreign(4)));
    // The removal is announced even though there was no entry to read a purpose from, and the
    // notification then falls back to SEND.
    EXPECT_EQ(changes, (std::vector<Change>{{"", false, AddressPurpose::SEND, CT_DELETED}}));
}

TEST_F(WalletAddressBook, ARemovalBeginsItsTransactionWithTheWalletLockHeld)
{
    // A transaction holds the database's write gate, for which a block's thread waits with the wallet's lock held: a
    // removal that took the wallet's lock only inside its transaction would wait for that thread in turn, for good.
    const CTxDestination dest{Foreign(5)};
    ASSERT_TRUE(wallet->SetAddressBook(dest, "gone", std::nullopt));
    std::vector<bool> wallet_lock_free;
    // The lock is tried from a second thread, because an attempt by the thread that may already
    // hold it would not show whether others are kept out. Joining inside the hook ties the answer
    // to the moment after the begin and keeps the vector free of races.
    test.faults->on_txn_begun = [&] {
        std::thread{[&] {
            TRY_LOCK(wallet->cs_wallet, free);
            wallet_lock_free.push_back(static_cast<bool>(free));
        }}.join();
    };
    const bool removed{wallet->DelAddressBook(dest)};
    // The hook refers to a local vector, so it is removed before that vector goes out of scope.
    test.faults->on_txn_begun = nullptr;
    EXPECT_TRUE(removed);
    // A single false means that one transaction was begun and that the lock was held at that
    // point.
    EXPECT_EQ(wallet_lock_free, std::vector<bool>{false});
    EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->FindAddressBookEntry(dest)), nullptr);
}

TEST_F(WalletAddressBook, AFailedWriteIsReportedAndAnnouncesNothing)
{
    test.faults->FailRecords({"name"});
    EXPECT_FALSE(wallet->SetAddressBook(Foreign(1), "label", AddressPurpose::SEND));
    EXPECT_TRUE(changes.empty());
    // A new address whose entry cannot be written is not handed out.
    EXPECT_FALSE(wallet->GetNewDestination(OutputType::BECH32, "label"));
}

TEST(WalletReceiveRequests, ARequestWhoseTransactionFailsAtAnyChangeIsLeftAsTheFileHoldsIt)
{
    WalletTestContext test;
    WalletFile file;
    const CTxDestination dest{Foreign(2)};
    const auto requests{
        [](CWallet& wallet) { return WITH_LOCK(wallet.cs_wallet, return wallet.GetAddressReceiveRequests()); }};
    {
        // The inner scope lets go of this wallet before the same file is loaded again below.
        const auto wallet{test.CreateInFile(file)};
        ASSERT_TRUE(wallet);
        const auto set{[&](const std::string& value) {
            LOCK(wallet->cs_wallet);
            return RunWithinTxn(wallet->GetDatabase(), "test",
                                [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(wallet->cs_wallet) {
                                    return value.empty() ? wallet->EraseAddressReceiveRequest(batch, dest, "1")
                                                         : wallet->SetAddressReceiveRequest(batch, dest, "1", value);
                                });
        }};
        ASSERT_TRUE(set("first"));
        // A replacement and an erasure, each failed at its begin, its write and its commit in turn.
        for (const std::string value : {"second", ""}) {
            for (const int failing : {0, 1, 2}) {
                // Cleared in each round, so that the check after the call proves the planned fault
                // was hit and `set` did not fail for another reason.
                test.faults->failed_change = false;
                // `changes` counts the database changes so far, and the one with the number in
                // `fail_change` fails. With a count of 10, the rounds pick 10, 11 and 12: the
                // begin, the write and the commit.
                test.faults->fail_change = test.faults->changes + failing;
                EXPECT_FALSE(set(value)) << value << failing;
                test.faults->fail_change = -1;
                EXPECT_TRUE(test.faults->failed_change) << value << failing;
                // Memory has to go back to the old value too; the next round also starts from it.
                EXPECT_EQ(requests(*wallet), std::vector<std::string>{"first"}) << value << failing;
            }
        }
    }
    // A fresh load reads the file, so this checks the stored record and not the first wallet's
    // memory.
    const auto loaded{test.Load(file)};
    ASSERT_TRUE(loaded);
    EXPECT_EQ(requests(*loaded), std::vector<std::string>{"first"});
}

TEST_F(WalletAddressBook, LocksSurviveAReloadOnlyWhenPersistent)
{
    const COutPoint first{Txid::FromUint256(uint256::ONE), 0};
    const COutPoint second{Txid::FromUint256(uint256::ONE), 1};
    LOCK(wallet->cs_wallet);
    // Locked in memory, then persistently: unlocking must also erase the record, or the lock returns on a reload.
    ASSERT_TRUE(wallet->LockCoin(first, /*persist=*/false));
    ASSERT_TRUE(wallet->LockCoin(first, /*persist=*/true));
    // The mapped value tells whether the lock is also stored; the second call raised it from false
    // to true.
    EXPECT_TRUE(wallet->m_locked_coins.at(first));
    ASSERT_TRUE(wallet->LockCoin(second, /*persist=*/true));

    // A lock for the run only, and its release, touch no file.
    const COutPoint third{Txid::FromUint256(uint256::ONE), 2};
    // Hides the fixture's vector of the same name; this is the count of database changes.
    const int changes{test.faults->changes};
    ASSERT_TRUE(wallet->LockCoins(std::vector{third}, /*persist=*/false));
    ASSERT_TRUE(wallet->UnlockCoins(std::vector{third}));
    // Locked again so that a memory-only lock stands among the stored ones when the unlock of
    // every coin fails.
    ASSERT_TRUE(wallet->LockCoin(third, /*persist=*/false));
    EXPECT_EQ(test.faults->changes, changes);

    // An unlock of every coin whose erasure fails unlocks none of them, the one locked for the run among them.
    test.faults->FailRecords({"lockedutxo"});
    EXPECT_FALSE(wallet->UnlockAllCoins());
    EXPECT_TRUE(wallet->IsLockedCoin(first) && wallet->IsLockedCoin(second));
    EXPECT_FALSE(wallet->m_locked_coins.at(third));
    test.faults->FailRecords({});
    ASSERT_TRUE(wallet->UnlockCoin(third));

    std::vector<COutPoint> listed{second};
    ASSERT_TRUE(wallet->UnlockCoin(first));
    ASSERT_TRUE(wallet->LockCoin(first, /*persist=*/false));
    wallet->ListLockedCoins(listed);
    // The leading `second` was in the vector beforehand, which shows that listing appends and does
    // not clear. The locked coins follow in outpoint order, index 0 before index 1.
    EXPECT_EQ(listed, (std::vector<COutPoint>{second, first, second}));
    EXPECT_TRUE(wallet->UnlockCoin(first));
    EXPECT_TRUE(wallet->UnlockAllCoins());
    EXPECT_FALSE(wallet->IsLockedCoin(second));
}

TEST_F(WalletAddressBook, AStoredLockThatCannotBeWrittenOrErasedLeavesTheCoinAsItWas)
{
    const COutPoint fresh{Txid::FromUint256(uint256::ONE), 0};
    const COutPoint in_memory{Txid::FromUint256(uint256::ONE), 1};
    LOCK(wallet->cs_wallet);
    ASSERT_TRUE(wallet->LockCoin(in_memory, /*persist=*/false));

    test.faults->FailRecords({"lockedutxo"});
    // Two starting points: a coin with no lock, and one whose memory-only lock would become a
    // stored one. Neither may change in memory when the write fails.
    EXPECT_FALSE(wallet->LockCoin(fresh, /*persist=*/true));
    EXPECT_FALSE(wallet->LockCoin(in_memory, /*persist=*/true));
    test.faults->FailRecords({});
    // The lock has to be stored first, since releasing a memory-only lock erases no record and
    // would not meet the fault.
    ASSERT_TRUE(wallet->LockCoin(fresh, /*persist=*/true));
    test.faults->FailRecords({"lockedutxo"});
    EXPECT_FALSE(wallet->UnlockCoin(fresh));
    EXPECT_TRUE(wallet->IsLockedCoin(fresh));
    test.faults->FailRecords({});
    ASSERT_TRUE(wallet->UnlockCoin(fresh));

    // The coin whose lock failed stays spendable; the one locked before keeps its memory-only mark.
    EXPECT_FALSE(wallet->IsLockedCoin(fresh));
    ASSERT_TRUE(wallet->IsLockedCoin(in_memory));
    EXPECT_FALSE(wallet->m_locked_coins.at(in_memory));
}

} // namespace
} // namespace wallet
