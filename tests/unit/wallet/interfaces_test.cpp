// The wallet loader and the wallet interface as the graphical program uses them, over a node's chain.

#include "interfaces/chain.h"
#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "script/descriptor/descriptor.h"
#include "unit/support/node_fixture.h"
#include "unit/support/temp_directory.h"
#include "wallet/address_book.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace wallet {
namespace {

// Runs the wallet loader and the wallet interface against a chain that each test gets afresh from
// the fixture. The fixture's Create makes a wallet through the loader, and Pay mines a payment to
// it and waits for the chain's notifications, so that a balance or status read afterwards already
// counts the block. Tests that need more than the interface offers reach the engine behind it
// through wallet(). Two tests add threads of their own to show that polls do not wait for a held
// lock and that concurrent calls do not end in a deadlock.
constexpr CAmount PAID{5 * COIN};

/// Makes each active descriptor of `wallet`, which must be unlocked, take a hardened step into its range: every index
/// that a refill derives then needs the private keys, which a manager fetches under its own lock.
void HardenEveryIndex(CWallet& wallet)
{
    // The wallet's lock is held across the whole loop, so no other thread sees some descriptors
    // replaced and others not. The ASSERT macros return from this function only, so after a
    // failure here the calling test carries on.
    LOCK(wallet.cs_wallet);
    for (const OutputType type : ALL_OUTPUT_TYPES) {
        for (const bool internal : {false, true}) {
            auto* const manager{dynamic_cast<DescriptorScriptPubKeyMan*>(wallet.GetScriptPubKeyMan(type, internal))};
            ASSERT_NE(manager, nullptr);
            std::string text;
            // The private form is needed because the edited text is parsed again below: Parse puts
            // the private keys it finds in the text into `keys`, and without them no hardened
            // index could be derived.
            ASSERT_TRUE(manager->GetDescriptorString(text, /*priv=*/true));
            // The checksum after '#' covers the text before it, so it would no longer match once
            // the wildcard is changed. Parse accepts a descriptor that has none.
            text = text.substr(0, text.find('#'));
            const auto range{text.find("/*)")};
            ASSERT_NE(range, std::string::npos) << text;
            text.replace(range, 3, "/*h)");
            FlatSigningProvider keys;
            std::string error;
            auto parsed{Parse(text, keys, error)};
            // Parse can return several descriptors for one text that lists alternative paths, and
            // none when it fails. Exactly one is expected here, because only the front one is
            // used.
            ASSERT_EQ(parsed.size(), 1u) << error;
            WalletDescriptor descriptor{std::move(parsed.front()), 0, 0, 0, 0};
            const auto added{wallet.AddWalletDescriptor(descriptor, keys, "", internal)};
            ASSERT_TRUE(added) << ResultErrorText(added).untranslated;
            // Adding a descriptor does not make it the one in use. This step puts it in the place
            // of the previous descriptor for the same type and side, so that later refills and new
            // addresses go through the hardened one.
            wallet.AddActiveScriptPubKeyMan(added->get().GetID(), type, internal);
        }
    }
}

// Holds a node, an interface to its chain and a wallet loader over that chain. A new object is
// built for each test, but gArgs is global, so settings that a test changes there outlive it.
class WalletInterfaces : public testing::Test
{
protected:
    // The option stops SQLite from waiting for the disk after its writes, which makes the many
    // small wallet writes quicker. The body runs after the members are built but before any test
    // creates a wallet, which is early enough.
    WalletInterfaces() { gArgs.ForceSetArg("-unsafesqlitesync", "1"); }

    // Reports a failure through EXPECT, as ASSERT cannot be used in a function that returns a
    // value, and then gives null. Callers therefore check the pointer before they use it. An empty
    // passphrase makes a wallet that is not encrypted.
    std::unique_ptr<interfaces::Wallet> Create(const std::string& name, const SecureString& passphrase = {},
                                               uint64_t flags = WALLET_FLAG_DESCRIPTORS)
    {
        std::vector<bilingual_str> warnings;
        auto wallet{m_loader->createWallet(name, passphrase, flags, warnings)};
        EXPECT_TRUE(wallet) << ResultErrorText(wallet).untranslated;
        return wallet ? std::move(*wallet) : nullptr;
    }

    /// Mines a block whose one transaction pays `amount` to `dest`, and waits until the wallets have seen it.
    CTransactionRef Pay(const CTxDestination& dest, CAmount amount)
    {
        // Each call uses up one mature coinbase of the node. What `amount` leaves of its value
        // goes to the fee, so `amount` must not exceed the coinbase's output.
        const CTransactionRef coinbase{m_node.MatureCoinbases(1).front()};
        CMutableTransaction payment{SpendAnyone({{coinbase->GetHash(), 0}}, {amount})};
        // The output script is replaced after the spend has been built, which works only because
        // the coinbase can be spent by anyone and no signature commits to the outputs.
        payment.vout.front().scriptPubKey = GetScriptForDestination(dest);
        const CTransactionRef tx{MakeTransactionRef(std::move(payment))};
        m_node.Mine({tx});
        // Wallets learn of a block through queued notifications. Without this wait a test could
        // read the balance from before the payment.
        m_chain->waitForNotifications();
        return tx;
    }

    // The order of these three members matters: the chain is made from the node and the loader
    // from the chain, and they are destroyed in reverse, so none outlives what it refers to.
    NodeFixture m_node;
    const std::unique_ptr<interfaces::Chain> m_chain{m_node.MakeChain()};
    const std::unique_ptr<interfaces::WalletLoader> m_loader{MakeWalletLoader(*m_chain, gArgs)};
};

TEST_F(WalletInterfaces, TheLoaderCreatesListsAndTellsWhichWalletsAreEncrypted)
{
    std::vector<std::string> announced;
    // The handler has to stay in scope, since the subscription ends when it is destroyed. The
    // callback receives an interface of its own for each wallet, and keeps only the name.
    const std::unique_ptr<interfaces::Handler> handler{m_loader->handleLoadWallet(
        [&](std::unique_ptr<interfaces::Wallet> wallet) { announced.push_back(wallet->getWalletName()); })};

    const std::unique_ptr<interfaces::Wallet> plain{Create("plain")};
    std::unique_ptr<interfaces::Wallet> locked{Create("locked", "secret")};
    ASSERT_TRUE(plain && locked);
    EXPECT_TRUE(locked->isCrypted());
    EXPECT_TRUE(locked->isLocked());
    EXPECT_EQ(announced, (std::vector<std::string>{"plain", "locked"}));

    std::vector<std::string> names;
    for (const auto& wallet : m_loader->getWallets()) {
        names.push_back(wallet->getWalletName());
    }
    // The loader lists wallets in the order in which they were loaded, not by an order of its own.
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "locked"}));

    // A name with no wallet behind it gives false just as an unencrypted wallet does, so false
    // alone does not show that the wallet exists.
    EXPECT_FALSE(m_loader->isEncrypted("plain"));
    EXPECT_TRUE(m_loader->isEncrypted("locked"));
    EXPECT_FALSE(m_loader->isEncrypted("absent"));
    // Once unloaded and let go, the answer comes from the file.
    locked->remove();
    // After remove() the loader no longer lists the wallet, but this interface still holds the
    // object and can answer. The reset below drops that hold, so the next question cannot be
    // answered from memory.
    EXPECT_EQ(locked->getWalletName(), "locked");
    locked.reset();
    EXPECT_TRUE(m_loader->isEncrypted("locked"));

    const auto listed{m_loader->listWalletDir()};
    // The directory is searched for the two pairs rather than compared as a whole, so other
    // entries and their order do not matter. Each pair is a wallet's name and its database format.
    EXPECT_NE(std::ranges::find(listed, std::pair<std::string, std::string>{"plain", "sqlite"}), listed.end());
    EXPECT_NE(std::ranges::find(listed, std::pair<std::string, std::string>{"locked", "sqlite"}), listed.end());
    EXPECT_EQ(m_loader->getWalletDir(), PathToUtf8String(gArgs.GetDataDirNet()));

    std::vector<bilingual_str> warnings;
    EXPECT_TRUE(m_loader->loadWallet("locked", warnings));
    const auto again{m_loader->loadWallet("absent", warnings)};
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().untranslated.starts_with("Wallet file verification failed."))
        << again.error().untranslated;
}

TEST_F(WalletInterfaces, ARestoreWithoutLoadingSucceedsWithoutAWallet)
{
    const std::unique_ptr<interfaces::Wallet> wallet{Create("source")};
    ASSERT_TRUE(wallet);
    const TempDirectory backups;
    ASSERT_TRUE(wallet->backupWallet((backups / "copy.dat").string()));

    std::vector<bilingual_str> warnings;
    const auto restored{m_loader->restoreWallet(backups / "copy.dat", "copy", warnings, /*load_after_restore=*/false)};
    ASSERT_TRUE(restored) << restored.error().untranslated;
    // Success and a wallet are two separate things here: the result holds a value, and that value
    // is a null pointer. A caller that did not ask for loading must not dereference it.
    EXPECT_EQ(*restored, nullptr);
    const auto loaded{m_loader->restoreWallet(backups / "copy.dat", "loaded", warnings, /*load_after_restore=*/true)};
    ASSERT_TRUE(loaded) << loaded.error().untranslated;
    ASSERT_NE(*loaded, nullptr);
    EXPECT_EQ((*loaded)->getWalletName(), "loaded");
    EXPECT_FALSE(m_loader->restoreWallet(backups / "missing.dat", "other", warnings, true));
}

// The system reads a path only up to its first NUL, so each of these would act on the shorter name, which exists.
TEST_F(WalletInterfaces, ANameOrPathWithANulIsRefusedWholeAndNothingIsMadeOrRead)
{
    std::unique_ptr<interfaces::Wallet> wallet{Create("zz")};
    ASSERT_TRUE(wallet);
    const TempDirectory files;
    const fs::path backup{files / "bk"};
    ASSERT_TRUE(wallet->backupWallet(backup.string()));
    // The braces make a string of one character, the NUL. Built from the literal "\0" it would be
    // empty, because that constructor stops at the first NUL, and the names below would then hold
    // none.
    const std::string nul{'\0'};
    const fs::path wallets{gArgs.GetDataDirNet()};

    std::vector<bilingual_str> warnings;
    const auto created{m_loader->createWallet("new" + nul + "name", {}, WALLET_FLAG_DESCRIPTORS, warnings)};
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().untranslated.starts_with("Wallet file verification failed. Invalid -wallet path 'new" +
                                                         nul + "name'."))
        << created.error().untranslated;
    // A path cut at the NUL would have made "new" in the wallet directory, so its absence shows
    // that the name was refused before anything was created.
    EXPECT_FALSE(fs::exists(wallets / "new"));
    // The first call has the NUL in the wallet's name and the second in the backup's path. Both
    // have run before the loop body starts, and neither may leave a wallet called "r".
    for (const auto& restored : {m_loader->restoreWallet(backup, "r" + nul + "x", warnings, true),
                                 m_loader->restoreWallet(backup.string() + nul + "none", "r", warnings, true)}) {
        EXPECT_FALSE(restored);
    }
    EXPECT_FALSE(fs::exists(wallets / "r"));
    // The file "bk" does exist, so this message shows that the path was looked up at its full
    // length and not as the shorter one.
    EXPECT_EQ(
        ResultErrorText(m_loader->restoreWallet(backup.string() + nul + "none", "r", warnings, true)).untranslated,
        "Backup file does not exist");

    EXPECT_FALSE(wallet->backupWallet((files / "copy").string() + nul + "other"));
    const auto exported{wallet->exportWatchOnlyWallet((files / "export").string() + nul + "other")};
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().untranslated,
              "Error: Could not create file '" + (files / "export").string() + nul + "other'");
    EXPECT_FALSE(fs::exists(files / "copy"));
    EXPECT_FALSE(fs::exists(files / "export"));

    // The shorter name's wallet must not load under the longer one.
    wallet->remove();
    // With "zz" unloaded and let go, the refusal below cannot come from that wallet being open
    // already. Only the name with the NUL is left as a reason.
    wallet.reset();
    EXPECT_FALSE(m_loader->loadWallet("zz" + nul + "name", warnings));
    EXPECT_TRUE(m_loader->getWallets().empty());
}

TEST_F(WalletInterfaces, PollsGiveUpAtOnceWhileAnotherThreadHoldsTheWallet)
{
    const std::unique_ptr<interfaces::Wallet> wallet{Create("w")};
    ASSERT_TRUE(wallet);
    const auto dest{wallet->getNewDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(dest);
    const CTransactionRef tx{Pay(*dest, PAID)};

    interfaces::WalletBalances balances;
    uint256 block_hash;
    interfaces::WalletTxStatus status{};
    int num_blocks{0};
    int64_t block_time{0};
    // Two promises fix the order of the threads: `locked` tells this thread that the lock is held,
    // and `release` lets the holder go once the polls have been made.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder{[&] {
        LOCK(wallet->wallet()->cs_wallet);
        locked.set_value();
        release.get_future().wait();
    }};
    locked.get_future().wait();
    // Until the holder is joined only EXPECT is used. An ASSERT that failed here would leave the
    // test with a joinable thread, whose destructor ends the program.
    EXPECT_FALSE(wallet->tryGetBalances(balances, block_hash));
    EXPECT_FALSE(wallet->tryGetTxStatus(tx->GetHash(), status, num_blocks, block_time));
    // A poll that gives up leaves its output arguments alone, so these still have their starting
    // values.
    EXPECT_EQ(balances.balance, 0);
    EXPECT_EQ(num_blocks, 0);
    release.set_value();
    holder.join();

    // The thread that holds the lock itself gets through, the lock being recursive.
    LOCK(wallet->wallet()->cs_wallet);
    ASSERT_TRUE(wallet->tryGetBalances(balances, block_hash));
    EXPECT_EQ(balances.balance, PAID);
    EXPECT_EQ(block_hash, m_node.Tip().GetBlockHash());
    ASSERT_TRUE(wallet->tryGetTxStatus(tx->GetHash(), status, num_blocks, block_time));
    EXPECT_EQ(num_blocks, m_node.Tip().nHeight);
    EXPECT_EQ(block_time, m_node.Tip().GetBlockTime());
    EXPECT_EQ(status.block_height, m_node.Tip().nHeight);
    // The block that holds a transaction counts as its first confirmation, so a payment in the tip
    // has depth 1.
    EXPECT_EQ(status.depth_in_main_chain, 1);
    EXPECT_TRUE(status.is_in_main_chain);
    // The lock is available here, so this false means that the transaction is unknown. Callers
    // cannot tell that from a busy wallet by the return value.
    EXPECT_FALSE(wallet->tryGetTxStatus(Txid{}, status, num_blocks, block_time));
}

TEST_F(WalletInterfaces, ARefillBesideUnlocksHandOutsSendsAndPollsNeverHangs)
{
    const SecureString passphrase{"a pass phrase"};
    const std::unique_ptr<interfaces::Wallet> wallet{Create("w", passphrase)};
    // The unlock has to come before HardenEveryIndex, which reads the private descriptors.
    ASSERT_TRUE(wallet && wallet->unlock(passphrase));
    CWallet& engine{*wallet->wallet()};
    HardenEveryIndex(engine);
    engine.m_fallback_fee = CFeeRate{10'000};
    engine.m_allow_fallback_fee = true;
    // The node has no peers to hand a send to; the wallet stores it all the same, and spends none of its change.
    engine.m_broadcast_transactions = false;
    std::vector<Txid> paid;
    // Thirty separate coins feed the sender below. A stored send ties up at least one and its
    // change cannot be spent, so at most 30 of the 60 rounds can send, and a failed creation is no
    // error there.
    for (int i = 0; i < 30; ++i) {
        const auto dest{wallet->getNewDestination(OutputType::BECH32, "")};
        ASSERT_TRUE(dest);
        paid.push_back(Pay(*dest, PAID)->GetHash());
    }
    const CTxDestination payee{WitnessV0KeyHash{uint160{std::vector<unsigned char>(20, 7)}}};

    constexpr int ROUNDS{60};
    // Starts a thread that calls `step` with 0 to 59. The thread has its own copy of `step`, but
    // the steps capture the test's locals by reference, so the threads must be joined before those
    // go out of scope.
    const auto rounds{[](auto&& step) {
        return std::thread{[step] {
            for (int round = 0; round < ROUNDS; ++round)
                step(round);
        }};
    }};
    std::vector<std::thread> threads;
    // Each refill derives beyond the last, as keypoolrefill does, without the wallet's lock while it derives.
    threads.push_back(rounds([&](int round) { (void)engine.RefillKeyPool(DEFAULT_KEYPOOL_SIZE + 10 * round); }));
    threads.push_back(rounds([&](int round) {
        EXPECT_TRUE(wallet->unlock(passphrase));
        // Rounds 4, 9 and so on up to 59 lock the wallet again, 12 times in all, and it stays
        // locked until the next round. The other threads thus meet both states, which is why most
        // of their results are ignored. Round 59 is the last, so the wallet ends up locked.
        if (round % 5 == 4) {
            EXPECT_TRUE(wallet->lock());
        }
    }));
    threads.push_back(rounds([&](int) {
        (void)wallet->getNewDestination(OutputType::BECH32, "");
        (void)engine.GetNewChangeDestination(OutputType::BECH32);
    }));
    threads.push_back(rounds([&](int) {
        const auto created{wallet->createTransaction({{payee, COIN / 100, false}}, CCoinControl{}, true, {})};
        if (created) {
            EXPECT_TRUE(wallet->commitTransaction(created->tx, {}));
        }
    }));
    // What the graphical program asks on its timers and for each row of its history.
    threads.push_back(rounds([&](int) {
        interfaces::WalletBalances balances;
        uint256 block_hash;
        (void)wallet->tryGetBalances(balances, block_hash);
        interfaces::WalletTxStatus status{};
        int num_blocks{0};
        int64_t block_time{0};
        // Polls all 30 payments, so this thread asks for the wallet's lock many times in each
        // round while the others compete for it.
        for (const Txid& txid : paid)
            (void)wallet->tryGetTxStatus(txid, status, num_blocks, block_time);
        (void)wallet->isLocked();
        (void)wallet->getWalletTxs();
    }));

    // A hang cannot be joined, so the watchdog ends the whole test program with a report.
    std::promise<void> joined;
    // The future is moved into the thread, which sleeps until the promise is set or two minutes
    // have passed. Setting the promise after the joins wakes it at once, so a good run does not
    // wait for the limit.
    std::thread watchdog{[future = joined.get_future()] {
        if (future.wait_for(std::chrono::minutes{2}) == std::future_status::timeout) {
            std::fprintf(stderr, "the wallet's calls never returned: some lock was waited for in a cycle\n");
            std::abort();
        }
    }};
    for (std::thread& thread : threads)
        thread.join();
    joined.set_value();
    watchdog.join();

    // The unlocking thread's last round left the wallet locked, and hardened indexes cannot be
    // derived without the private keys.
    ASSERT_TRUE(wallet->unlock(passphrase));
    // The wallet still answers, and the last refill is whole for each of its eight active descriptors.
    constexpr unsigned int size{DEFAULT_KEYPOOL_SIZE + 10 * ROUNDS};
    // The thread's last refill asked for DEFAULT_KEYPOOL_SIZE + 590, as its rounds end at 59. This
    // one asks for 600 beyond the default, so each descriptor still has keys to derive.
    ASSERT_TRUE(engine.RefillKeyPool(size));
    // The lock is taken for the count alone. The total is exactly 8 * size only if the descriptors
    // that HardenEveryIndex replaced add nothing to it.
    EXPECT_EQ(WITH_LOCK(engine.cs_wallet, return engine.GetKeyPoolSize()), 8 * size);
}

TEST_F(WalletInterfaces, ACommitWhoseCoinABlockSpentSinceItsCreationIsRefusedAndStoresNothing)
{
    const std::unique_ptr<interfaces::Wallet> wallet{Create("w")};
    ASSERT_TRUE(wallet);
    CWallet& engine{*wallet->wallet()};
    engine.m_fallback_fee = CFeeRate{10'000};
    engine.m_allow_fallback_fee = true;
    engine.m_broadcast_transactions = false;
    const auto dest{wallet->getNewDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(dest);
    const CTransactionRef received{Pay(*dest, PAID)};
    const CTxDestination payee{WitnessV0KeyHash{uint160{std::vector<unsigned char>(20, 7)}}};
    const CTxDestination other{WitnessV0KeyHash{uint160{std::vector<unsigned char>(20, 8)}}};

    // The send page creates the payment, and the person reads it while a block spends its one coin elsewhere.
    const auto created{wallet->createTransaction({{payee, COIN, false}}, CCoinControl{}, true, {})};
    ASSERT_TRUE(created) << ResultErrorText(created).untranslated;
    // Creating a payment reserves none of its coins, so the second creation is free to pick the
    // coin that the first one uses.
    const auto rival{wallet->createTransaction({{other, COIN, false}}, CCoinControl{}, true, {})};
    ASSERT_TRUE(rival) << ResultErrorText(rival).untranslated;
    // The rest of the test depends on this conflict. It is certain because the wallet holds a
    // single coin, the one from Pay.
    ASSERT_EQ(created->tx->vin.front().prevout, rival->tx->vin.front().prevout);
    m_node.Mine({rival->tx});
    // The commit can refuse only once the wallet has learnt of the rival's block, so the
    // notifications must be processed first.
    m_chain->waitForNotifications();

    const auto committed{wallet->commitTransaction(created->tx, {})};
    ASSERT_FALSE(committed);
    const COutPoint& coin{created->tx->vin.front().prevout};
    EXPECT_EQ(ResultErrorText(committed).untranslated,
              strprintf("Input not available. UTXO (%s:%d) was already spent.", coin.hash.GetHex(), coin.n));
    // A refused commit must not leave its transaction behind, where it would show in the history
    // as a payment that can never confirm.
    EXPECT_FALSE(WITH_LOCK(engine.cs_wallet, return engine.GetWalletTx(created->tx->GetHash()) != nullptr));
    EXPECT_EQ(coin.hash, received->GetHash());
}

TEST_F(WalletInterfaces, RecordsOfAReceivedPaymentShareNothingWithTheWallet)
{
    const std::unique_ptr<interfaces::Wallet> wallet{Create("w")};
    ASSERT_TRUE(wallet);
    const auto dest{wallet->getNewDestination(OutputType::BECH32, "salary")};
    ASSERT_TRUE(dest);
    const CTransactionRef tx{Pay(*dest, PAID)};

    EXPECT_EQ(wallet->getBalances().balance, PAID);
    EXPECT_EQ(wallet->getBalance(), PAID);
    const interfaces::WalletTx summary{wallet->getWalletTx(tx->GetHash())};
    ASSERT_NE(summary.tx, nullptr);
    EXPECT_EQ(summary.tx->GetWitnessHash(), tx->GetWitnessHash());
    EXPECT_EQ(summary.credit, PAID);
    // The payment spends a coinbase of the node and none of the wallet's coins, so the wallet's
    // debit is zero and its credit is the whole output.
    EXPECT_EQ(summary.debit, 0);
    EXPECT_EQ(summary.output_is_mine, std::vector<bool>{true});
    EXPECT_EQ(summary.output_address_is_mine, std::vector<bool>{true});
    EXPECT_EQ(summary.output_address.front(), *dest);
    EXPECT_FALSE(summary.is_coinbase);
    EXPECT_EQ(wallet->getWalletTxs().size(), 1U);
    // An unknown transaction is no error: getWalletTx gives a record whose `tx` is null, and getTx
    // gives a null pointer. Callers have to check for that.
    EXPECT_EQ(wallet->getWalletTx(Txid{}).tx, nullptr);
    EXPECT_EQ(wallet->getTx(Txid{}), nullptr);

    // An unknown outpoint and one past the outputs give the unknown output; the wallet's own is filled in.
    const auto coins{wallet->getCoins({{Txid{}, 0}, {tx->GetHash(), 0}, {tx->GetHash(), 7}})};
    ASSERT_EQ(coins.size(), 3U);
    EXPECT_EQ(coins[0].depth_in_main_chain, -1);
    EXPECT_TRUE(coins[0].txout.IsNull());
    EXPECT_EQ(coins[1].txout, tx->vout.front());
    EXPECT_EQ(coins[1].depth_in_main_chain, 1);
    EXPECT_FALSE(coins[1].is_spent);
    EXPECT_EQ(coins[2].depth_in_main_chain, -1);

    std::string label;
    // Starts as the value that is not expected, so that RECEIVE below must have been written by
    // the call.
    AddressPurpose purpose{AddressPurpose::SEND};
    ASSERT_TRUE(wallet->getAddress(*dest, &label, &purpose));
    EXPECT_EQ(label, "salary");
    EXPECT_EQ(purpose, AddressPurpose::RECEIVE);
    ASSERT_EQ(wallet->getAddresses().size(), 1U);

    // An entry stored without a purpose shows as sent when the wallet does not own it.
    const CTxDestination foreign{WitnessV0KeyHash{uint160{}}};
    ASSERT_TRUE(wallet->setAddressBook(foreign, "shop", std::nullopt));
    // The label is optional, so null is passed for it. `purpose` still holds RECEIVE from the call
    // above, so SEND here is a fresh answer.
    ASSERT_TRUE(wallet->getAddress(foreign, nullptr, &purpose));
    EXPECT_EQ(purpose, AddressPurpose::SEND);
    EXPECT_FALSE(wallet->getAddress(WitnessV0KeyHash{uint160{uint8_t{1}}}, &label, &purpose));
}

TEST_F(WalletInterfaces, AnUnloadReachesItsSubscribersAndTheInterfaceStaysUsable)
{
    std::unique_ptr<interfaces::Wallet> wallet{Create("w")};
    ASSERT_TRUE(wallet);
    int unloads{0};
    int dropped{0};
    const std::unique_ptr<interfaces::Handler> kept{wallet->handleUnload([&] { ++unloads; })};
    // The returned handler is discarded, which destroys it at the end of the statement and ends
    // the subscription. Its counter therefore stays at 0 when the wallet is unloaded, while the
    // kept one reaches 1.
    wallet->handleUnload([&] { ++dropped; });
    wallet->remove();
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(wallet->getWalletName(), "w");
    EXPECT_TRUE(m_loader->getWallets().empty());
}

TEST_F(WalletInterfaces, AWatchOnlyExportRestoresWithTheBalanceAndNoPrivateKey)
{
    const std::unique_ptr<interfaces::Wallet> wallet{Create("w")};
    ASSERT_TRUE(wallet);
    const auto dest{wallet->getNewDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(dest);
    Pay(*dest, PAID);

    const TempDirectory exports;
    const fs::path file{exports / "watch.dat"};
    const auto exported{wallet->exportWatchOnlyWallet(file)};
    ASSERT_TRUE(exported) << exported.error().untranslated;
    EXPECT_EQ(*exported, file.string());
    // An export does not overwrite: the same path is refused the second time, and the first file
    // is left for the restore below.
    const auto refused{wallet->exportWatchOnlyWallet(file)};
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().untranslated, "Error: Export destination '" + file.string() + "' already exists");

    std::vector<bilingual_str> warnings;
    const auto restored{m_loader->restoreWallet(file, "watch", warnings, /*load_after_restore=*/true)};
    ASSERT_TRUE(restored) << restored.error().untranslated;
    EXPECT_TRUE((*restored)->privateKeysDisabled());
    EXPECT_EQ((*restored)->getBalances().balance, PAID);
    // This holds although the wallet has no private keys, so isSpendable does not tell whether the
    // wallet can sign for the address.
    EXPECT_TRUE((*restored)->isSpendable(*dest));
    EXPECT_EQ((*restored)->getWalletName(), "watch");
}

TEST_F(WalletInterfaces, AnExportThatFailsLeavesNoFile)
{
    // These flags give a wallet with neither keys nor descriptors, which leaves an export with
    // nothing to write.
    const std::unique_ptr<interfaces::Wallet> blank{
        Create("blank", {}, WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK | WALLET_FLAG_DISABLE_PRIVATE_KEYS)};
    ASSERT_TRUE(blank);
    const TempDirectory exports;
    const auto empty{blank->exportWatchOnlyWallet(exports / "blank.dat")};
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().untranslated, "Error: Wallet has no descriptors to export");
    EXPECT_FALSE(fs::exists(exports / "blank.dat"));

    // This wallet would also fail for its lack of descriptors. The message names the destination,
    // so the path is checked first.
    const auto nowhere{blank->exportWatchOnlyWallet({})};
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().untranslated, "Error: Export destination cannot be empty");
}

TEST_F(WalletInterfaces, WalletsLoadedAtStartUpAndLaterBothFollowTheChain)
{
    // Both wallets are created only to put their files on disk. Each is removed and let go at the
    // end of its round, so that the loads below open them anew.
    for (const std::string name : {"at_start", "later"}) {
        std::unique_ptr<interfaces::Wallet> wallet{Create(name)};
        ASSERT_TRUE(wallet);
        wallet->remove();
    }
    // Sets the list of wallets to load at start-up, as the -wallet option would. Only "at_start"
    // is on it, so "later" has to be loaded by name.
    gArgs.LockSettings([](common::Settings& settings) {
        JsonValue listed{JsonValue::Array};
        listed.Append("at_start");
        settings.forced_values["wallet"] = listed;
    });
    ASSERT_TRUE(m_loader->verify());
    ASSERT_TRUE(m_loader->load());
    std::vector<bilingual_str> warnings;
    auto later{m_loader->loadWallet("later", warnings)};
    ASSERT_TRUE(later) << later.error().untranslated;
    const auto wallets{m_loader->getWallets()};
    ASSERT_EQ(wallets.size(), 2U);
    EXPECT_EQ(wallets.front()->getWalletName(), "at_start");

    // Each wallet is paid once at an address of its own and must show exactly that sum. The
    // payment to the other wallet is in the same chain and must not be counted.
    for (const auto& wallet : wallets) {
        const auto dest{wallet->getNewDestination(OutputType::BECH32M, "")};
        ASSERT_TRUE(dest);
        Pay(*dest, PAID);
        EXPECT_EQ(wallet->getBalance(), PAID) << wallet->getWalletName();
    }
    // gArgs is shared by all tests in the program, so the forced list is taken out again to keep a
    // later test from loading "at_start".
    gArgs.LockSettings([](common::Settings& settings) { settings.forced_values.erase("wallet"); });
}

} // namespace
} // namespace wallet
