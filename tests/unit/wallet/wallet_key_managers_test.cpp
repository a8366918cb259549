/*
 * Checks how a wallet sets up, activates, imports and refills its key managers, and that a
 * database write that fails leaves memory in step with the file. Failures are injected through
 * test.faults in two ways: FailRecords names kinds of records whose writes fail, and fail_change
 * picks one write by its running number. Either has to be cleared before a write that is meant to
 * succeed. The tests note managers, scripts, address book entries or coins before the failing call
 * and compare them afterwards, and the on-disk test also loads the file again.
 */
#include "unit/wallet/wallet_test_wallets.h"

#include "common/sign_message.h"
#include "keys/key_io.h"
#include "psbt/psbt.h"
#include "script/descriptor/descriptor.h"
#include "script/opcodes.h"
#include "unit/support/descriptors.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/wallet_descriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wallet {
namespace {

class WalletKeyManagers : public testing::Test
{
protected:
    WalletTestContext test;
    // Built after the context, which is declared above it. A default wallet has eight managers, a
    // receiving and a change one for each of four output types, and the counts in the tests below
    // start from that.
    std::shared_ptr<CWallet> wallet{test.Create()};
};

TEST_F(WalletKeyManagers, AFlagWhoseWriteFailsStaysInMemoryAsTheFileHoldsIt)
{
    // A mask of several flags counts as set when one of them is: descriptors is on here while
    // avoid-reuse is off. The next line has neither, so it is false.
    EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_DESCRIPTORS));
    EXPECT_FALSE(wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_BLANK));

    // The write throws, and the flag must not stay set in memory, or the wallet would act on a
    // setting that is gone after the next load.
    test.faults->FailRecords({"flags"});
    EXPECT_THROW(wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE), std::runtime_error);
    EXPECT_FALSE(wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
    test.faults->FailRecords({});
    wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    // The same in the other direction: a flag that could not be cleared in the file still reads as
    // set.
    test.faults->FailRecords({"flags"});
    EXPECT_THROW(wallet->UnsetWalletFlag(WALLET_FLAG_AVOID_REUSE), std::runtime_error);
    EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
    test.faults->FailRecords({});
    wallet->UnsetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    EXPECT_FALSE(wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));

    // The mark of the caches of a wallet from before them, which an unlock writes too.
    ASSERT_TRUE(wallet->LoadWalletFlags(wallet->GetWalletFlags() & ~WALLET_FLAG_LAST_HARDENED_XPUB_CACHED));
    {
        LOCK(wallet->cs_wallet);
        // Runs the upgrade in a database transaction, whose failure comes back as false instead of
        // as an exception.
        const auto upgrade{[&] {
            return RunWithinTxn(wallet->GetDatabase(), "test",
                                [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(wallet->cs_wallet) {
                                    return wallet->UpgradeDescriptorCache(batch);
                                });
        }};
        // The flag's record fails inside the transaction. Were the flag set in memory all the
        // same, the wallet would take the caches for upgraded although the file does not say so.
        test.faults->FailRecords({"flags"});
        EXPECT_FALSE(upgrade());
        EXPECT_FALSE(wallet->IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED));
        test.faults->FailRecords({});
        EXPECT_TRUE(upgrade());
        EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED));
    }

    const auto fresh{std::make_shared<CWallet>(nullptr, "", MakeInMemoryDatabase())};
    // Bit 36 lies in the upper half of the flags, where an unknown bit makes the load fail. None
    // of the flags is taken over then, not even the known one.
    EXPECT_FALSE(fresh->LoadWalletFlags(WALLET_FLAG_DESCRIPTORS | uint64_t{1} << 36));
    EXPECT_EQ(fresh->GetWalletFlags(), 0u);
    // Bits 3 and 31 lie in the lower 32, where unknown flags are tolerated. They are kept as they
    // are, so the value reads back whole.
    const uint64_t unknown_optional{WALLET_FLAG_DESCRIPTORS | uint64_t{1} << 3 | uint64_t{1} << 31};
    EXPECT_TRUE(fresh->LoadWalletFlags(unknown_optional));
    EXPECT_EQ(fresh->GetWalletFlags(), unknown_optional);
}

TEST_F(WalletKeyManagers, ASetUpThatDoesNotReachTheFileLeavesTheOldManagers)
{
    const auto blank{test.Create(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK)};
    // The default wallet has managers to fall back to and the blank one has none, so both starting
    // points of a failed set-up are covered.
    for (const auto& w : {wallet, blank}) {
        LOCK(w->cs_wallet);
        const std::set<ScriptPubKeyMan*> before{w->GetAllScriptPubKeyMans()};
        // Null for the blank wallet, which the checks below allow for.
        ScriptPubKeyMan* const receive{w->GetScriptPubKeyMan(OutputType::BECH32, /*internal=*/false)};
        // The receive managers are activated before the first change manager's record fails.
        test.faults->FailRecords({"activeinternalspk"});
        EXPECT_THROW(w->SetupDescriptorScriptPubKeyMans(), std::runtime_error);
        test.faults->FailRecords({});
        // The sets hold pointers, so equality means that the very same manager objects are still
        // there, not rebuilt ones that look alike.
        EXPECT_EQ(w->GetAllScriptPubKeyMans(), before);
        EXPECT_EQ(w->GetScriptPubKeyMan(OutputType::BECH32, /*internal=*/false), receive);
        // A set-up that is undone destroys the managers it made. A pointer to one of them left in
        // the script cache would dangle.
        for (const auto& [script, managers] : w->m_spk_cache) {
            for (ScriptPubKeyMan* manager : managers)
                EXPECT_TRUE(before.contains(manager));
        }
        // One check for both wallets: the default one still hands out an address, and the blank
        // one still has none to give.
        EXPECT_EQ(w->GetNewDestination(OutputType::BECH32, "").has_value(), receive != nullptr);
    }
    LOCK(blank->cs_wallet);
    // The failed attempt leaves nothing in the way of a second one: two chains for four output
    // types give eight active managers.
    blank->SetupDescriptorScriptPubKeyMans();
    EXPECT_EQ(blank->GetActiveScriptPubKeyMans().size(), 8u);
}

TEST_F(WalletKeyManagers, ASecondManagerUnderAnIdThatIsPresentIsRefused)
{
    LOCK(wallet->cs_wallet);
    auto* const receive{
        dynamic_cast<DescriptorScriptPubKeyMan*>(wallet->GetScriptPubKeyMan(OutputType::BECH32, false))};
    ASSERT_NE(receive, nullptr);
    WalletDescriptor descriptor;
    KeyMap keys;
    {
        // The manager's own lock is taken after cs_wallet and held just while its descriptor and
        // keys are copied.
        LOCK(receive->cs_descriptor_manager);
        descriptor = receive->GetWalletDescriptor();
        keys = receive->GetKeys();
    }
    const std::set<ScriptPubKeyMan*> before{wallet->GetAllScriptPubKeyMans()};
    // As a file that holds the descriptor's record twice loads it.
    EXPECT_THROW(wallet->LoadDescriptorScriptPubKeyMan(receive->GetID(), descriptor, keys, {}), std::runtime_error);
    EXPECT_EQ(wallet->GetAllScriptPubKeyMans(), before);
    // The refused manager had reported its scripts; the cache must not point at it.
    for (const auto& [script, managers] : wallet->m_spk_cache) {
        // Two managers under one script would mean that the refused one was left registered beside
        // the first.
        EXPECT_EQ(managers.size(), 1u);
        for (ScriptPubKeyMan* manager : managers)
            EXPECT_TRUE(before.contains(manager));
    }
    EXPECT_TRUE(wallet->GetNewDestination(OutputType::BECH32, ""));
}

TEST_F(WalletKeyManagers, ActivatingForOneChainLeavesTheOther)
{
    LOCK(wallet->cs_wallet);
    ScriptPubKeyMan* receive{wallet->GetScriptPubKeyMan(OutputType::BECH32, /*internal=*/false)};
    ScriptPubKeyMan* change{wallet->GetScriptPubKeyMan(OutputType::BECH32, /*internal=*/true)};
    ASSERT_TRUE(receive && change);
    EXPECT_EQ(wallet->IsInternalScriptPubKeyMan(receive), false);
    EXPECT_EQ(wallet->IsInternalScriptPubKeyMan(change), true);

    int notified{0};
    const auto connection{wallet->NotifyCanGetAddressesChanged.connect([&] { ++notified; })};
    // Moves the receiving manager to the change side. It gives up its receiving slot, which
    // becomes empty, and pushes out the old change manager.
    wallet->AddActiveScriptPubKeyMan(receive->GetID(), OutputType::BECH32, /*internal=*/true);
    EXPECT_EQ(wallet->GetScriptPubKeyMan(OutputType::BECH32, true), receive);
    EXPECT_EQ(wallet->GetScriptPubKeyMan(OutputType::BECH32, false), nullptr);
    // A manager that is active on neither side has no answer, which is different from false for a
    // receiving one.
    EXPECT_EQ(wallet->IsInternalScriptPubKeyMan(change), std::nullopt);

    // Deactivating a manager that is not the active one changes nothing, but still tells the listeners.
    wallet->DeactivateScriptPubKeyMan(change->GetID(), OutputType::BECH32, /*internal=*/true);
    EXPECT_EQ(wallet->GetScriptPubKeyMan(OutputType::BECH32, true), receive);
    wallet->DeactivateScriptPubKeyMan(receive->GetID(), OutputType::BECH32, /*internal=*/true);
    EXPECT_EQ(wallet->GetScriptPubKeyMan(OutputType::BECH32, true), nullptr);
    // One call for the activation and one for each of the two deactivations.
    EXPECT_EQ(notified, 3);
    // Deactivating empties a slot but removes no manager, so the wallet still knows the scripts of
    // all eight.
    EXPECT_EQ(wallet->GetAllScriptPubKeyMans().size(), 8u);
    // The listener refers to the local counter, so it has to go before the counter does while the
    // wallet lives on.
    connection.disconnect();
}

TEST_F(WalletKeyManagers, AnImportedSingleDescriptorLabelsItsAddress)
{
    FlatSigningProvider keys;
    std::string error;
    auto parsed{Parse(WithKeys("wpkh($W)"), keys, error)};
    ASSERT_EQ(parsed.size(), 1u) << error;
    // The range from 0 up to but not including 1 covers index 0, all that a descriptor without a
    // wildcard needs.
    WalletDescriptor desc{std::move(parsed.front()), 0, 0, 1, 0};

    LOCK(wallet->cs_wallet);
    const auto added{wallet->AddWalletDescriptor(desc, keys, "imported", /*internal=*/false)};
    ASSERT_TRUE(added) << ResultErrorText(added).untranslated;
    // The address is built from the key itself and not read back from the wallet, so the label is
    // checked against an independent value.
    const CTxDestination dest{WitnessV0KeyHash{SmallKey(1).GetPubKey()}};
    const AddressBookEntry* entry{wallet->FindAddressBookEntry(dest)};
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetLabel(), "imported");
    EXPECT_EQ(entry->purpose, AddressPurpose::RECEIVE);
    EXPECT_TRUE(wallet->IsMine(dest));

    // The same descriptor a second time updates its manager.
    const auto again{wallet->AddWalletDescriptor(desc, keys, "imported", /*internal=*/false)};
    ASSERT_TRUE(again);
    // Compares the addresses of the two managers: the second import has to return the same object.
    EXPECT_EQ(&again->get(), &added->get());
    // Eight default managers and the imported one. A second manager for the repeated import would
    // make ten.
    EXPECT_EQ(wallet->GetAllScriptPubKeyMans().size(), 9u);
    EXPECT_EQ(wallet->GetKey(SmallKey(1).GetPubKey().GetID()), SmallKey(1));

    // Unused keys are those of descriptors that produce no script, which a default wallet has none of.
    EXPECT_TRUE(wallet->GetHDPubKeys(HDKeyFilter::UNUSED).empty());
    // The eight active managers share one extended key, and the imported descriptor is not active,
    // so it adds none.
    EXPECT_EQ(wallet->GetHDPubKeys(HDKeyFilter::ACTIVE).size(), 1u);
}

TEST_F(WalletKeyManagers, NewAddressesAndChangeComeFromTheActiveManagers)
{
    LOCK(wallet->cs_wallet);
    const auto receive{wallet->GetNewDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(receive);
    const AddressBookEntry* entry{wallet->FindAddressBookEntry(*receive)};
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetLabel(), "");
    EXPECT_EQ(entry->purpose, AddressPurpose::RECEIVE);

    const auto change{wallet->GetNewChangeDestination(OutputType::BECH32)};
    ASSERT_TRUE(change);
    // Change gets no entry in the address book, and asking for change entries too proves that it
    // is not merely hidden.
    EXPECT_EQ(wallet->FindAddressBookEntry(*change, /*allow_change=*/true), nullptr);

    ScriptPubKeyMan* bech32m{wallet->GetScriptPubKeyMan(OutputType::BECH32M, false)};
    wallet->DeactivateScriptPubKeyMan(bech32m->GetID(), OutputType::BECH32M, false);
    // Counted before the request that fails, to show that the label "x" leaves no entry behind.
    const size_t entries{wallet->m_address_book.size()};
    const auto missing{wallet->GetNewDestination(OutputType::BECH32M, "x")};
    ASSERT_FALSE(missing);
    EXPECT_EQ(ResultErrorText(missing).untranslated, "Error: No bech32m addresses available.");
    EXPECT_EQ(wallet->m_address_book.size(), entries);
    // The other output types still have active receiving managers, so one empty slot does not stop
    // the wallet from giving addresses.
    EXPECT_TRUE(wallet->CanGetAddresses(/*internal=*/false));
    EXPECT_TRUE(wallet->CanGetAddresses(/*internal=*/true));
}

TEST_F(WalletKeyManagers, AReservationGoesBackUnlessKept)
{
    LOCK(wallet->cs_wallet);
    CTxDestination returned;
    {
        // The inner scope ends without KeepDestination, so the destructor hands the address back.
        ReservedDestination reserved{wallet.get(), OutputType::BECH32};
        const auto first{reserved.GetReservedDestination(/*internal=*/true)};
        ASSERT_TRUE(first);
        // Asking the same reservation again gives the address it already holds and does not use up
        // another.
        EXPECT_EQ(*reserved.GetReservedDestination(true), *first);
        returned = *first;
    }
    ReservedDestination reserved{wallet.get(), OutputType::BECH32};
    const auto again{reserved.GetReservedDestination(true)};
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, returned);
    // From here the address is used up: the next reservation has to get a different one.
    reserved.KeepDestination();
    ReservedDestination next{wallet.get(), OutputType::BECH32};
    EXPECT_NE(*next.GetReservedDestination(true), returned);
}

TEST_F(WalletKeyManagers, UnknownScriptsHaveNoManagers)
{
    // The wallet does not hold key 9, so this script is foreign to it.
    const CScript foreign{GetScriptForDestination(WitnessV0KeyHash{SmallKey(9).GetPubKey()})};
    const auto own{wallet->GetNewDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(own);
    const CScript script{GetScriptForDestination(*own)};
    {
        LOCK(wallet->cs_wallet);
        EXPECT_EQ(wallet->GetSolvingProvider(foreign), nullptr);
        EXPECT_TRUE(wallet->GetScriptPubKeyMans(foreign).empty());
        EXPECT_TRUE(wallet->GetParentDescriptors(foreign).empty());
        EXPECT_NE(wallet->GetSolvingProvider(script), nullptr);
        EXPECT_EQ(wallet->GetParentDescriptors(script).size(), 1u);
    }
    const auto shown{wallet->DisplayAddress(WitnessV0KeyHash{SmallKey(9).GetPubKey()})};
    EXPECT_EQ(ResultErrorText(shown).untranslated, "There is no ScriptPubKeyManager for this address");
    // The wallet does manage this address, but with keys of its own and not through an external
    // signer, so showing it on a device ends in the same error.
    EXPECT_EQ(ResultErrorText(wallet->DisplayAddress(*own)).untranslated,
              "There is no ScriptPubKeyManager for this address");
}

TEST_F(WalletKeyManagers, MessagesAreSignedByTheKeyOfTheirHash)
{
    // A legacy address is needed because SignMessage looks the key up by its hash; std::get would
    // throw for another kind of destination.
    const auto own{WITH_LOCK(wallet->cs_wallet, return wallet->GetNewDestination(OutputType::LEGACY, ""))};
    ASSERT_TRUE(own);
    std::string signature;
    ASSERT_EQ(wallet->SignMessage("hello", std::get<PKHash>(*own), signature), SigningResult::OK);
    // Verifying takes the address, the signature and the text alone, so it does not rest on the
    // wallet's word.
    EXPECT_EQ(MessageVerify(EncodeDestination(*own), signature, "hello"), MessageVerificationResult::OK);
    EXPECT_EQ(wallet->SignMessage("hello", PKHash{SmallKey(9).GetPubKey()}, signature),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
}

TEST_F(WalletKeyManagers, TransactionsOfUnknownCoinsAreNotSigned)
{
    LOCK(wallet->cs_wallet);
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    tx.vout.emplace_back(1000, CScript{} << OP_1);
    // The wallet does not know the output being spent, so it has nothing to sign against and
    // leaves the input as it was.
    EXPECT_FALSE(wallet->SignTransaction(tx));
    EXPECT_TRUE(tx.vin[0].scriptSig.empty());

    PartiallySignedTransaction empty{CMutableTransaction{}, 2};
    // The start values differ from the expected ones, which proves that FillPSBT wrote both.
    bool complete{false};
    int added{-1};
    // With no inputs there is nothing left to sign, so the transaction counts as complete with
    // nothing added. No value returned means no error.
    EXPECT_EQ(wallet->FillPSBT(empty, PSBTFillOptions{}, complete, &added), std::nullopt);
    EXPECT_TRUE(complete);
    EXPECT_EQ(added, 0);
}

/// What a wallet holds of an imported descriptor: its managers, the scripts that they hold, and the entry of `dest`
/// in the address book, change entries included.
struct ImportState {
    size_t managers;
    std::set<CScript> scripts;
    // A copy and not a pointer into the address book, so the state can still be compared after its
    // wallet is gone.
    std::optional<AddressBookEntry> entry;

    ImportState(const CWallet& wallet, const CTxDestination& dest)
    {
        LOCK(wallet.cs_wallet);
        managers = wallet.GetAllScriptPubKeyMans().size();
        // The scripts of all managers go into one set, so two states can differ in scripts while
        // the number of managers is the same. That is how a descriptor imported over a longer
        // range shows.
        for (const ScriptPubKeyMan* manager : wallet.GetAllScriptPubKeyMans()) {
            for (const CScript& script : manager->GetScriptPubKeys())
                scripts.insert(script);
        }
        if (const AddressBookEntry * found{wallet.FindAddressBookEntry(dest, /*allow_change=*/true)}) entry = *found;
    }
    // False also when the address has no entry at all.
    bool Labelled(const std::string& label) const { return entry && !entry->IsChange() && entry->label == label; }
};

/// Adds `text` (for `WithKeys`) over `range` and labelled `label`; false when the wallet refuses it or throws.
bool Import(CWallet& wallet, const std::string& text, std::pair<int32_t, int32_t> range, const std::string& label)
{
    FlatSigningProvider keys;
    std::string error;
    auto parsed{Parse(WithKeys(text), keys, error)};
    // The keys are written for the main network; the wallet's file belongs to the test network.
    SelectParams(ChainType::REGTEST);
    EXPECT_EQ(parsed.size(), 1u) << error;
    WalletDescriptor desc{std::move(parsed.front()), 0, range.first, range.second, 0};
    LOCK(wallet.cs_wallet);
    // A failed write may show as an error result or as an exception, and both count as an import
    // that did not happen. Exceptions of other types pass through and fail the test.
    try {
        return static_cast<bool>(wallet.AddWalletDescriptor(desc, keys, label, /*internal=*/false));
    } catch (const std::runtime_error&) {
        return false;
    }
}

/// The scripts of `text` (for `WithKeys`) at the indexes of `range`.
std::set<CScript> ScriptsOf(const std::string& text, std::pair<int32_t, int32_t> range)
{
    FlatSigningProvider keys;
    std::string error;
    const auto parsed{Parse(WithKeys(text), keys, error)};
    // Parsing comes first because the keys are in the main network's format, and then the network
    // of the wallet's file is chosen, in the same order as in Import.
    SelectParams(ChainType::REGTEST);
    std::set<CScript> scripts;
    // The end of the range is excluded, as it is in the wallet's descriptor: {0, 12} gives the
    // indexes 0 to 11.
    for (int32_t index{range.first}; index < range.second; ++index) {
        std::vector<CScript> expanded;
        FlatSigningProvider out;
        EXPECT_TRUE(parsed.at(0)->Expand(index, keys, expanded, out));
        scripts.insert(expanded.begin(), expanded.end());
    }
    return scripts;
}

TEST(WalletKeyManagersOnDisk, AnImportWhoseWriteFailsLeavesTheWalletAsItWasInMemoryAndInTheFile)
{
    // Each change of the import in turn fails, until the first that is not reached: the descriptor, its key and its
    // address's label reach the file together or not at all, and memory holds what the file holds. A new descriptor
    // with its label, and one that the wallet has, imported again over a longer range.
    const CTxDestination dest{WitnessV0KeyHash{SmallKey(1).GetPubKey()}};
    struct Case {
        const char* name;
        std::string text;
        std::pair<int32_t, int32_t> held_range; ///< The range that the wallet holds already; empty for a new one.
        std::pair<int32_t, int32_t> range;
        int changes; ///< At least this many changes come before the import reaches the file.
    };
    // The first case has an empty held range, so nothing is imported beforehand. The second holds
    // indexes 0 to 4 first and then asks for 0 to 11.
    const std::vector<Case> cases{
        {"new", "wpkh($W)", {0, 0}, {0, 1}, 5},
        {"replaced", "wpkh($x/0/*)", {0, 5}, {0, 12}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<CScript> imported_scripts{ScriptsOf(c.text, c.range)};
        const bool held{c.held_range.second > 0};
        int failing{0};
        // The counter is the position of the write that fails in this pass. It grows until it lies
        // past the last write of the import, which then succeeds and ends the loop.
        for (bool imported{false}; !imported; ++failing) {
            SCOPED_TRACE(failing);
            // File and context are new in each pass, so what one failure leaves behind cannot help
            // or spoil the next. The file is declared first and so outlives the context that uses
            // it.
            WalletFile file;
            WalletTestContext test;
            std::optional<ImportState> before;
            {
                const auto wallet{test.CreateInFile(file)};
                ASSERT_TRUE(wallet);
                if (held) {
                    ASSERT_TRUE(Import(*wallet, c.text, c.held_range, ""));
                }
                before.emplace(*wallet, dest);
                // The faults count changes over the whole context, so the position is added to the
                // count so far: after 40 changes, with failing at 2, it is change 42 that fails.
                test.faults->fail_change = test.faults->changes + failing;
                test.faults->failed_change = false;
                imported = Import(*wallet, c.text, c.range, "imported");
                // Turns the injection off, so that the checks and the reload below meet no
                // failure.
                test.faults->fail_change = -1;
                // The import has to fail exactly when the injected fault was met. This catches
                // both a write error that was swallowed and a failure with another cause.
                EXPECT_EQ(test.faults->failed_change, !imported);
                if (!imported) {
                    const ImportState after{*wallet, dest};
                    EXPECT_EQ(after.managers, before->managers);
                    EXPECT_TRUE(after.scripts == before->scripts);
                    EXPECT_EQ(after.entry.has_value(), before->entry.has_value());
                    LOCK(wallet->cs_wallet);
                    // Compared with the earlier state and not with false, because in the replaced
                    // case some of these scripts belonged to the wallet before.
                    for (const CScript& script : imported_scripts)
                        EXPECT_EQ(wallet->IsMine(script), before->scripts.contains(script));
                }
            }
            // The wallet's pointer went out of scope above, and what is checked from here on is
            // what the file gives back.
            const auto loaded{test.Load(file)};
            ASSERT_TRUE(loaded);
            const ImportState reloaded{*loaded, dest};
            if (imported) {
                // Sets are sorted, as std::includes requires. The wallet holds the scripts of its
                // default managers too, so the imported ones are a part and not the whole.
                EXPECT_TRUE(std::includes(reloaded.scripts.begin(), reloaded.scripts.end(), imported_scripts.begin(),
                                          imported_scripts.end()));
                // The address in dest belongs to the descriptor without a wildcard, so the label
                // is expected in the new case and not in the replaced one.
                EXPECT_EQ(reloaded.Labelled("imported"), !held);
            } else {
                EXPECT_EQ(reloaded.managers, before->managers);
                EXPECT_TRUE(reloaded.scripts == before->scripts);
                EXPECT_EQ(reloaded.entry.has_value(), before->entry.has_value());
                // Asked again, the import goes through.
                EXPECT_TRUE(Import(*loaded, c.text, c.range, "imported"));
            }
        }
        // The counter also grows after the pass that succeeds, so it ends one above the number of
        // failed passes. For the new descriptor it must be at least 6, five failures and a
        // success, which shows that the faults really hit the import.
        EXPECT_GT(failing, c.changes);
    }
}

TEST_F(WalletKeyManagers, ATopUpWhoseWriteFailsGivesBackTheCoinsThatItsScriptsTookIn)
{
    // A payment past the receiving range, in a transaction that the wallet holds for its other output.
    CScript beyond;
    {
        LOCK(wallet->cs_wallet);
        auto* receive{dynamic_cast<DescriptorScriptPubKeyMan*>(wallet->GetScriptPubKeyMan(OutputType::BECH32, false))};
        ASSERT_NE(receive, nullptr);
        LOCK(receive->cs_descriptor_manager);
        FlatSigningProvider keys;
        keys.m_keys = receive->GetKeys();
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        // Index 25 lies past the scripts that the wallet holds at first and within the refill to
        // 30 below. The private keys are handed over so that the script can be derived outside the
        // manager.
        ASSERT_TRUE(receive->GetWalletDescriptor().descriptor->Expand(25, keys, scripts, out));
        beyond = scripts.at(0);
    }
    const auto own{WITH_LOCK(wallet->cs_wallet, return wallet->GetNewDestination(OutputType::BECH32, ""))};
    ASSERT_TRUE(own);
    CMutableTransaction paying;
    paying.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    // Output 0 pays a known address, which is why the wallet keeps the transaction. Output 1 pays
    // the script it does not know yet, so that coin is not counted as its own.
    paying.vout.emplace_back(10'000, GetScriptForDestination(*own));
    paying.vout.emplace_back(20'000, beyond);
    const CTransactionRef paid{MakeTransactionRef(paying)};
    ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->AddToWallet(paid, TxStateInactive{})));
    const COutPoint coin{paid->GetHash(), 1};

    // Each change of a refill that reaches the payment fails in turn, the commit among them, until it goes through.
    int failing{0};
    // Unlike the import test, all passes share one wallet, so each failed refill has to be undone
    // completely for the next to start from the same state.
    for (bool refilled{false}; !refilled; ++failing) {
        SCOPED_TRACE(failing);
        LOCK(wallet->cs_wallet);
        // Checks that starting state: a coin left over from an earlier pass would stop the test
        // here.
        ASSERT_FALSE(wallet->m_own_txos.contains(coin));
        test.faults->fail_change = test.faults->changes + failing;
        test.faults->failed_change = false;
        // When the refill throws, the assignment does not happen and refilled stays false, the
        // same as for a refill that returns false.
        try {
            refilled = wallet->TopUpKeyPool(30);
        } catch (const std::runtime_error&) {
        }
        test.faults->fail_change = -1;
        if (refilled) {
            EXPECT_FALSE(test.faults->failed_change);
            // Leaves before the counter grows, so here it ends as the number of failed passes.
            break;
        }
        // Stops the test when a refill fails without the injected fault, since the loop might
        // otherwise never end.
        ASSERT_TRUE(test.faults->failed_change);
        EXPECT_FALSE(wallet->IsMine(beyond));
        EXPECT_FALSE(wallet->m_own_txos.contains(coin));
        // The coin has to be gone from both collections, or the wallet could count or spend an
        // output whose script it no longer knows.
        EXPECT_FALSE(wallet->m_unspent_txos.contains(coin));
    }
    // At least three writes have failed by now, so the loop did not end before it tested
    // something.
    EXPECT_GT(failing, 2);
    LOCK(wallet->cs_wallet);
    EXPECT_TRUE(wallet->IsMine(beyond));
    // The transaction was not added a second time: the refill itself found the coin in a payment
    // that the wallet already held.
    EXPECT_TRUE(wallet->m_own_txos.contains(coin));
}

} // namespace
} // namespace wallet
