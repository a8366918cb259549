#include "unit/wallet/wallet_test_wallets.h"

#include "keys/key_io.h"
#include "script/descriptor/checksum.h"
#include "unit/support/descriptors.h"
#include "unit/support/log_capture.h"
#include "util/format.h"
#include "util/time.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/rpc/util.h"
#include "json/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace wallet {
namespace {

const SecureString PASSPHRASE{"first pass phrase"};

/// What the wallet holds in memory of what its file stores, one line for each thing, in order: the flags, the master
/// keys, each manager's keys and, unless `ranges` is false, its range and next index, the active managers, the address
/// book, the locked coins, the next listing position and the transactions with their positions, states and marks.
std::vector<std::string> Held(CWallet& wallet, bool ranges = true)
{
    LOCK(wallet.cs_wallet);
    std::vector<std::string> lines{strprintf("flags %x", wallet.GetWalletFlags()),
                                   strprintf("master keys %u", wallet.m_master_keys.size()),
                                   strprintf("next position %d", wallet.m_order_pos_next)};
    for (const auto& [id, manager] : wallet.m_spk_managers) {
        const auto* const descriptor{dynamic_cast<DescriptorScriptPubKeyMan*>(manager.get())};
        if (!descriptor) continue;
        LOCK(descriptor->cs_descriptor_manager);
        const WalletDescriptor held{descriptor->GetWalletDescriptor()};
        lines.push_back(strprintf("manager %s keys %u crypted %d", id.ToString(), descriptor->GetKeys().size(),
                                  descriptor->HaveCryptedKeys()));
        if (ranges) {
            lines.push_back(strprintf("manager %s range %d-%d next %d", id.ToString(), held.range_start, held.GetEnd(),
                                      held.next_index));
        }
    }
    for (const auto& [chain, managers] :
         {std::pair{"receiving", &wallet.m_external_spk_managers}, {"change", &wallet.m_internal_spk_managers}}) {
        for (const auto& [type, manager] : *managers) {
            lines.push_back(strprintf("active %s %s %s", chain, FormatOutputType(type), manager->GetID().ToString()));
        }
    }
    for (const auto& [dest, entry] : wallet.m_address_book) {
        std::string requests;
        for (const auto& [id, request] : entry.receive_requests)
            requests += " " + id + "=" + request;
        lines.push_back(strprintf("book %s label %s purpose %d spent %d requests%s", EncodeDestination(dest),
                                  entry.IsChange() ? "(change)" : entry.GetLabel(),
                                  entry.purpose ? static_cast<int>(*entry.purpose) : -1, entry.previously_spent,
                                  requests));
    }
    for (const auto& [coin, persistent] : wallet.m_locked_coins) {
        // A lock for the run only is in no file.
        if (persistent) lines.push_back("locked " + coin.ToString());
    }
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        lines.push_back(strprintf("tx %s at %d %s replaces %s replaced by %s", txid.ToString(), wtx.m_order_pos,
                                  TxStateString(wtx.m_state),
                                  wtx.m_replaces_txid ? wtx.m_replaces_txid->ToString() : "none",
                                  wtx.m_replaced_by_txid ? wtx.m_replaced_by_txid->ToString() : "none"));
    }
    std::ranges::sort(lines);
    return lines;
}

/// The range and next index of each descriptor that the file stores, as `Held` writes them: read from the records,
/// since a load tops the ranges up.
std::vector<std::string> StoredRanges(WalletDatabase& database)
{
    std::vector<std::string> lines;
    const auto batch{database.MakeBatch()};
    DataStream prefix;
    prefix << DBKeys::WALLETDESCRIPTOR;
    const auto cursor{batch->GetNewPrefixCursor(std::as_bytes(std::span{prefix}))};
    for (;;) {
        DataStream key;
        DataStream value;
        const auto status{cursor->Next(key, value)};
        if (status != DatabaseCursor::Status::MORE) {
            EXPECT_EQ(status, DatabaseCursor::Status::DONE);
            break;
        }
        std::string type;
        uint256 id;
        WalletDescriptor stored;
        key >> type >> id;
        value >> stored;
        lines.push_back(strprintf("manager %s range %d-%d next %d", id.ToString(), stored.range_start, stored.GetEnd(),
                                  stored.next_index));
    }
    return lines;
}

/// The lines of `memory` that `file` lacks, and those of `file` that `memory` lacks; empty when they are equal.
std::string Difference(const std::vector<std::string>& memory, const std::vector<std::string>& file)
{
    std::string text;
    for (const auto& [lines, others, where] :
         {std::tuple{&memory, &file, "in memory only: "}, std::tuple{&file, &memory, "in the file only: "}}) {
        std::vector<std::string> only;
        std::ranges::set_difference(*lines, *others, std::back_inserter(only));
        for (const std::string& line : only)
            text += where + line + "\n";
    }
    return text;
}

/// A wallet "w" of its own file, without a node, whose changes a test can make fail.
struct WalletInFile {
    explicit WalletInFile(uint64_t flags = WALLET_FLAG_DESCRIPTORS)
        : wallet{test.CreateOver(file.Open(true), "w", flags)}
    {}

    WalletTestContext test;
    WalletFile file;
    std::shared_ptr<CWallet> wallet;

    FaultyDatabase::Switches& Faults() { return *test.faults; }
    void Reload(bool /*stopped*/)
    {
        wallet.reset();
        wallet = test.Load(file);
    }
};

/// The same, made blank: it has no keys until it is given some.
struct BlankWalletInFile : WalletInFile {
    BlankWalletInFile() : WalletInFile{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK} {}
};

/// A wallet "w" in a file of its own whose commits, once `fail` is set, fail after the file has taken them.
struct WalletTakingFailedCommits {
    explicit WalletTakingFailedCommits(uint64_t flags = WALLET_FLAG_DESCRIPTORS)
    {
        fs::create_directories(file.path);
        wallet = test.CreateOver(std::make_unique<FileTakingFailedCommits>(file.path, fail), "w", flags);
    }

    /// The lines of what the wallet holds in memory that a load of its file lacks, and the other way round; the
    /// wallet is the one loaded from the file afterwards.
    std::string DifferenceFromALoad()
    {
        const std::vector<std::string> held{Held(*wallet)};
        std::vector<std::string> stored{StoredRanges(wallet->GetDatabase())};
        wallet.reset();
        wallet = test.Load(file);
        if (!wallet) return "the file did not load";
        std::ranges::copy(Held(*wallet, /*ranges=*/false), std::back_inserter(stored));
        std::ranges::sort(stored);
        return Difference(held, stored);
    }

    WalletTestContext test;
    WalletFile file;
    const std::shared_ptr<std::atomic<bool>> fail{std::make_shared<std::atomic<bool>>(false)};
    std::shared_ptr<CWallet> wallet;
};

/// A wallet "w" of its own file, attached to a node's chain and paid a mature coin, whose changes a test can make fail.
struct WalletOnChain {
    WalletFixture node;
    WalletFile file;
    std::shared_ptr<FaultyDatabase::Switches> switches{std::make_shared<FaultyDatabase::Switches>()};
    WalletFixture::FundedWallet funded{
        node.CreateFundedWallet(std::make_unique<FaultyDatabase>(file.Open(/*create=*/true), switches))};
    std::shared_ptr<CWallet>& wallet{funded.wallet};
    /// A payment of the funded coin that the wallet keeps out of the mempool, and one that spends it, once made.
    CTransactionRef payment;
    CTransactionRef child;

    WalletOnChain() = default;
    WalletOnChain(const WalletOnChain&) = delete;
    WalletOnChain& operator=(const WalletOnChain&) = delete;
    /// The node lets go of the wallets that it made; one loaded again here lets go of the node.
    ~WalletOnChain()
    {
        if (reloaded && wallet) wallet->DisconnectChainNotifications();
    }

    FaultyDatabase::Switches& Faults() { return *switches; }

    /// Makes `payment`, which pays the wallet from its coin, without telling the wallet of it.
    void MakePayment()
    {
        wallet->m_broadcast_transactions = false;
        payment = node.Spend(*wallet, {funded.coin}, node.NewScript(*wallet), 1000);
    }
    /// Makes `payment` and `child`, which stay in no block and in no pool.
    void Pay()
    {
        MakePayment();
        wallet->CommitTransaction(payment, {}, {}, {}, {}, {});
        child = node.Spend(*wallet, {{payment->GetHash(), 0}}, node.NewScript(*wallet), 1000);
        wallet->CommitTransaction(child, {}, {}, {}, {}, {});
    }
    /// Stores `tx` as `importprunedfunds` does, confirmed at `position` in the wallet's last block.
    bool ConfirmAt(const CTransaction& tx, int position)
    {
        LOCK(wallet->cs_wallet);
        return wallet->AddToWallet(MakeTransactionRef(tx), TxStateConfirmed{wallet->GetLastBlockHash(),
                                                                            wallet->GetLastBlockHeight(), position}) !=
               nullptr;
    }
    /// A node that the failure stopped starts again first.
    void Reload(bool stopped)
    {
        node.Unload(wallet);
        if (stopped) {
            ASSERT_TRUE(node.context.shutdown_signal->Reset());
        }
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        wallet = CWallet::LoadExisting(node.wallet_context, "w", file.Open(/*create=*/false), error, warnings);
        reloaded = true;
        ASSERT_TRUE(wallet) << error.untranslated;
    }

    bool reloaded{false};
};

/// A wallet on the chain that a stranger pays, with a coin of the stranger's own, in `incoming`, which the wallet
/// spends on in `child`; neither is in a block or in the pool. `conflict` spends the stranger's coin again and pays
/// nothing to the wallet, so that a block of it touches the wallet only through the conflict. A load of the file reads
/// the records as they stand, attached to no chain whose blocks would find the conflict again, so that it shows what
/// the file holds.
struct PaidByStranger : WalletOnChain {
    WalletTestContext offline;
    CTransactionRef incoming;
    CTransactionRef conflict;
    BlockRef conflict_block;

    PaidByStranger()
    {
        // The coinbase that the first block after the funded one paid to anyone, mature from the next block on.
        CBlock block;
        EXPECT_TRUE(node.chain->findBlock(node.chain->getBlockHash(2), interfaces::FoundBlock{}.data(block)));
        const CTransaction& coinbase{*block.vtx.front()};
        const COutPoint coin{coinbase.GetHash(), 0};
        CMutableTransaction paying{SpendAnyone({coin}, {coinbase.vout[0].nValue - 1000})};
        paying.vout[0].scriptPubKey = node.NewScript(*wallet);
        incoming = MakeTransactionRef(std::move(paying));
        conflict = MakeTransactionRef(SpendAnyone({coin}, {coinbase.vout[0].nValue - 2000}));
    }
    /// The wallet loaded here goes before the context that loaded it.
    ~PaidByStranger() { wallet.reset(); }

    /// The wallet takes in `incoming` and makes `child`, as given up by no one and waiting for a block.
    void Learn()
    {
        ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->AddToWallet(incoming, TxStateInactive{})));
        child = node.Spend(*wallet, {{incoming->GetHash(), 0}}, node.NewScript(*wallet), 1000);
        ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->AddToWallet(child, TxStateInactive{})));
    }
    /// A block that holds `conflict` and pays a stranger.
    void MineConflict()
    {
        conflict_block = node.MineTo(GetScriptForDestination(WalletFixture::Stranger()), {conflict});
    }
    /// Two blocks beside the conflict's, which take it out of the chain.
    void LeaveConflict()
    {
        const CScript stranger{GetScriptForDestination(WalletFixture::Stranger())};
        const BlockRef beside{node.MineTo(stranger, {}, node.Entry(conflict_block).pprev)};
        node.MineTo(stranger, {}, &node.Entry(beside));
    }

    void Reload(bool stopped)
    {
        node.Unload(wallet);
        if (stopped) {
            ASSERT_TRUE(node.context.shutdown_signal->Reset());
        }
        wallet = offline.Load(file);
        ASSERT_TRUE(wallet);
        // The heights of the blocks, which the records do not store, wherever the chain has moved since.
        LOCK(wallet->cs_wallet);
        const auto height{[&](const uint256& block) {
            int found{-1};
            EXPECT_TRUE(node.chain->findBlock(block, interfaces::FoundBlock{}.height(found)));
            return found;
        }};
        for (auto& [txid, wtx] : wallet->mapWallet) {
            if (auto* confirmed{wtx.state<TxStateConfirmed>()}) {
                confirmed->confirmed_block_height = height(confirmed->confirmed_block_hash);
            } else if (auto* conflicted{wtx.state<TxStateBlockConflicted>()}) {
                conflicted->conflicting_block_height = height(conflicted->conflicting_block_hash);
            }
        }
    }
};

/// The changes that `run` makes and that reach the file, counted from its first.
std::vector<int> PointsOf(FaultyDatabase::Switches& faults, const std::function<void()>& run)
{
    const int before{faults.changes};
    faults.NotePoints();
    run();
    std::vector<int> reaching{faults.Points()};
    for (int& point : reaching)
        point -= before;
    return reaching;
}

/// Makes the change `change` of those from now on, the next one being 0, fail once.
void FailFromNow(FaultyDatabase::Switches& faults, int change)
{
    faults.failed_change = false;
    faults.fail_change = faults.changes + change;
}

/// Runs `fail_at` once for each of `points`, the changes of a work that reach the file, in a fresh place each time:
/// it brings the place to where the work starts, and makes that change fail with `FailFromNow` before the work.
template <typename Place>
void FailEachInTurn(const std::vector<int>& points, const std::function<void(Place&, int change)>& fail_at)
{
    ASSERT_FALSE(points.empty());
    for (const int change : points) {
        SCOPED_TRACE(testing::Message() << "change " << change << " of the " << points.size()
                                        << " that reach the file");
        Place place;
        fail_at(place, change);
    }
}

/// A command of the wallet that writes, made in a wallet of `Place` whose changes fail as a case says.
template <typename Place>
struct Command {
    std::string name;
    /// Brings the wallet to where the command starts, its changes not failed.
    std::function<void(Place&)> prepare;
    /// Runs the command; false when it told of a failure, by its answer or by a throw.
    std::function<bool(Place&)> run;
    /// Whether the command is also run as a part of a transaction of the caller's, which the caller commits after it.
    bool nests{true};
    /// Whether memory must hold what the file holds even where the failure stopped the wallet, as where nothing of
    /// the command's work needs the stop to keep memory and file apart.
    bool equal_when_stopped{false};
};

class WalletFailedTxnTest : public testing::Test
{
protected:
    WalletFailedTxnTest() { SetMockTime(1700000000); }
    ~WalletFailedTxnTest() override { SetMockTime(0); }

    /// Fails each change of `command` that reaches the file in turn, in a fresh wallet each time, or a sample of them
    /// spread over all those changes when it makes many. After each failure the wallet either stopped its writes or
    /// holds in memory what its file gives a load; the wallet loads in any case. A failed begin may go untold, where
    /// the writes then go out one by one.
    template <typename Place>
    void Sweep(const Command<Place>& command)
    {
        for (const bool nested : {false, true}) {
            if (nested && !command.nests) continue;
            SCOPED_TRACE(nested ? "within a transaction of the caller's" : "alone");
            Sweep(command, nested);
        }
    }

    /// As `Sweep`, and `nested` runs the command inside a transaction that the caller begins, with the wallet's lock
    /// held, and commits after it unless the command told of a failure: the command's transaction is then a part of
    /// the caller's, and what it puts back must wait for the caller's end, whose commit is a change that may fail.
    template <typename Place>
    void Sweep(const Command<Place>& command, bool nested)
    {
        SCOPED_TRACE(command.name);
        const auto run{[&](Place& place) {
            if (!nested) return command.run(place);
            CWallet& wallet{*place.wallet};
            LOCK(wallet.cs_wallet);
            WalletBatch outer{wallet.GetDatabase()};
            bool done{false};
            WriteWithinTxn(outer, "the caller's work", [&] {
                done = command.run(place);
                if (!done) throw std::runtime_error{"the command failed"};
            });
            return done;
        }};
        // The changes that reach the file, counted from the command's first.
        const std::vector<int> points{[&] {
            Place place;
            command.prepare(place);
            const int before{place.Faults().changes};
            place.Faults().NotePoints();
            EXPECT_TRUE(run(place)) << "without a failure";
            std::vector<int> reaching{place.Faults().Points()};
            for (int& point : reaching)
                point -= before;
            return reaching;
        }()};
        ASSERT_FALSE(points.empty());
        const size_t count{points.size()};
        std::set<int> failing;
        constexpr size_t ALL_UP_TO{24};
        for (size_t i{0}; i < count; ++i) {
            if (count <= ALL_UP_TO || i < 4 || i + 4 >= count || i % (count / 8) == 0) failing.insert(points[i]);
        }
        for (const int change : failing) {
            SCOPED_TRACE(testing::Message() << "change " << change << " of the " << count << " that reach the file");
            Place place;
            command.prepare(place);
            auto& faults{place.Faults()};
            FailFromNow(faults, change);
            try {
                std::ignore = run(place);
            } catch (const std::exception&) {
            }
            faults.fail_change = -1;
            if (!faults.failed_change) continue;
            CWallet& wallet{*place.wallet};
            const bool stopped{WITH_LOCK(wallet.cs_wallet, return wallet.m_chain_events_failed)};
            const std::vector<std::string> held{Held(wallet)};
            std::vector<std::string> stored{StoredRanges(wallet.GetDatabase())};
            ASSERT_NO_FATAL_FAILURE(place.Reload(stopped));
            ASSERT_TRUE(place.wallet);
            std::ranges::copy(Held(*place.wallet, /*ranges=*/false), std::back_inserter(stored));
            std::ranges::sort(stored);
            if (!stopped || command.equal_when_stopped) {
                EXPECT_EQ(Difference(held, stored), "");
            }
        }
    }
};

/// A destination that no wallet here owns.
CTxDestination Foreign(uint8_t number)
{
    return WitnessV0KeyHash{SmallKey(number).GetPubKey()};
}

const auto NOTHING{[](WalletInFile&) {}};

TEST_F(WalletFailedTxnTest, AnAddressBookCommandThatFailsLeavesTheBookAsTheFile)
{
    const auto labelled{[](WalletInFile& place) {
        CWallet& wallet{*place.wallet};
        ASSERT_TRUE(wallet.SetAddressBook(Foreign(1), "old", std::nullopt));
    }};
    for (const Command<WalletInFile>& command : std::vector<Command<WalletInFile>>{
             {"a new label", NOTHING,
              [](WalletInFile& place) {
                  CWallet& wallet{*place.wallet};
                  return wallet.SetAddressBook(Foreign(1), "new", AddressPurpose::SEND);
              }},
             {"a label changed", labelled,
              [](WalletInFile& place) {
                  CWallet& wallet{*place.wallet};
                  return wallet.SetAddressBook(Foreign(1), "new", AddressPurpose::REFUND);
              }},
             {"a label removed", labelled,
              [](WalletInFile& place) {
                  CWallet& wallet{*place.wallet};
                  return wallet.DelAddressBook(Foreign(1));
              }},
         }) {
        Sweep(command);
    }
}

TEST_F(WalletFailedTxnTest, AKeyCommandThatFailsLeavesTheRangesAndManagersAsTheFile)
{
    const auto import{[](const std::string& text, const std::string& label, int32_t range_end = 5) {
        return [text, label, range_end](WalletInFile& place) {
            CWallet& wallet{*place.wallet};
            FlatSigningProvider keys;
            std::string error;
            auto parsed{Parse(WithKeys(text), keys, error)};
            SelectParams(ChainType::REGTEST);
            if (parsed.size() != 1) throw std::runtime_error{error};
            WalletDescriptor desc{std::move(parsed.front()), 0, 0, range_end, 0};
            LOCK(wallet.cs_wallet);
            const auto added{wallet.AddWalletDescriptor(desc, keys, label, /*internal=*/false)};
            if (!added) return false;
            wallet.AddActiveScriptPubKeyMan(added->get().GetID(), OutputType::BECH32M, /*internal=*/false);
            return true;
        };
    }};
    const auto swap_chains{[](WalletInFile& place) {
        CWallet& wallet{*place.wallet};
        LOCK(wallet.cs_wallet);
        // The change manager becomes the receiving one, which moves its record over.
        const uint256 id{wallet.GetScriptPubKeyMan(OutputType::BECH32, /*internal=*/true)->GetID()};
        wallet.AddActiveScriptPubKeyMan(id, OutputType::BECH32, /*internal=*/false);
        return true;
    }};
    for (const Command<WalletInFile>& command : std::vector<Command<WalletInFile>>{
             {"getnewaddress", NOTHING,
              [](WalletInFile& place) {
                  CWallet& wallet{*place.wallet};
                  return static_cast<bool>(wallet.GetNewDestination(OutputType::BECH32, "new"));
              }},
             {"getrawchangeaddress", NOTHING,
              [](WalletInFile& place) {
                  CWallet& wallet{*place.wallet};
                  return static_cast<bool>(wallet.GetNewChangeDestination(OutputType::BECH32));
              }},
             {"keypoolrefill", NOTHING,
              [](WalletInFile& place) {
                  CWallet& wallet{*place.wallet};
                  return wallet.TopUpKeyPool(12);
              }},
             {"importdescriptors of a range", NOTHING, import("tr($x/0/*)", "")},
             {"importdescriptors of one labelled address", NOTHING, import("tr($W)", "imported")},
             {"importdescriptors of a range again, wider",
              [&](WalletInFile& place) { ASSERT_TRUE(import("tr($x/0/*)", "")(place)); }, import("tr($x/0/*)", "", 15)},
             {"a manager moved to the other chain", NOTHING, swap_chains},
         }) {
        Sweep(command);
    }
}

/// The request of importdescriptors for `text`, a descriptor with its keys on the test network, given its checksum.
JsonValue ImportRequestFor(const std::string& text, bool active, std::optional<bool> internal = std::nullopt)
{
    const std::string payload{text.substr(0, text.find('#'))};
    JsonValue request{JsonValue::Object};
    request.AppendMember("desc", payload + "#" + GetDescriptorChecksum(payload));
    request.AppendMember("timestamp", 1);
    request.AppendMember("active", active);
    if (internal) request.AppendMember("internal", *internal);
    return request;
}

/// Imports `request` as importdescriptors imports each of its requests; false when its result tells of a failure.
bool Import(CWallet& wallet, const JsonValue& request)
{
    LOCK(wallet.cs_wallet);
    return ProcessDescriptorImport(wallet, request, /*timestamp=*/1)["success"].IsTrue();
}

/// The text of the wallet's active descriptor for `type` on one chain, with its private keys.
std::string ActiveText(CWallet& wallet, OutputType type, bool internal)
{
    LOCK(wallet.cs_wallet);
    const auto* const manager{dynamic_cast<DescriptorScriptPubKeyMan*>(wallet.GetScriptPubKeyMan(type, internal))};
    std::string text;
    if (!manager || !manager->GetDescriptorString(text, /*priv=*/true))
        throw std::runtime_error{"no active descriptor"};
    return text;
}

/// `text` with the extended private key `MasterKey(1)` in place of $x, encoded for the test network.
std::string WithTestKey(std::string text)
{
    SelectParams(ChainType::REGTEST);
    ReplaceAllOccurrences(text, "$x", EncodeExtKey(MasterKey(1)));
    return text;
}

TEST_F(WalletFailedTxnTest, AnImportThatChangesTheActiveManagersAndFailsLeavesThemAsTheFile)
{
    // An import of an active descriptor that does not ask for it to be active makes it inactive, and one of a new
    // descriptor that does puts it in the place of the active one; a request of both chains at once changes the
    // receiving one before the change one, so that the change's failure comes after the receiving's has been made.
    const auto inactive{[](std::optional<bool> internal) {
        return [internal](WalletInFile& place) {
            CWallet& wallet{*place.wallet};
            std::string text{ActiveText(wallet, OutputType::BECH32, internal.value_or(false))};
            if (!internal) {
                // The receiving descriptor's path ends in 0, the change one's in 1.
                text = text.substr(0, text.find('#'));
                const size_t end{text.rfind("/0/*)")};
                if (end == std::string::npos) throw std::runtime_error{"unexpected descriptor " + text};
                text.replace(end, 5, "/<0;1>/*)");
            }
            return Import(wallet, ImportRequestFor(text, /*active=*/false, internal));
        };
    }};
    const auto active{[](const std::string& text, std::optional<bool> internal) {
        return [text, internal](WalletInFile& place) {
            return Import(*place.wallet, ImportRequestFor(WithTestKey(text), /*active=*/true, internal));
        };
    }};
    // The deactivation that the imports not active make, called alone, so that a caller's transaction holds it.
    const auto deactivate{[](bool internal) {
        return [internal](WalletInFile& place) {
            CWallet& wallet{*place.wallet};
            LOCK(wallet.cs_wallet);
            const uint256 id{wallet.GetScriptPubKeyMan(OutputType::BECH32, internal)->GetID()};
            wallet.DeactivateScriptPubKeyMan(id, OutputType::BECH32, internal);
            return true;
        };
    }};
    for (const Command<WalletInFile>& command : std::vector<Command<WalletInFile>>{
             {"the receiving manager made inactive", NOTHING, deactivate(false)},
             {"the change manager made inactive", NOTHING, deactivate(true)},
             {"importdescriptors of the active receiving descriptor, not active", NOTHING, inactive(false)},
             {"importdescriptors of the active change descriptor, not active", NOTHING, inactive(true)},
             {"importdescriptors of both active descriptors as one, not active", NOTHING, inactive(std::nullopt)},
             {"importdescriptors active over the receiving descriptor", NOTHING, active("tr($x/0/*)", false)},
             {"importdescriptors active over the change descriptor", NOTHING, active("tr($x/1/*)", true)},
             {"importdescriptors active over both as one", NOTHING, active("tr($x/<0;1>/*)", std::nullopt)},
         }) {
        Sweep(command);
    }
}

TEST_F(WalletFailedTxnTest, AnImportWhoseDeactivationFailedOnceTheFileTookItLeavesTheManagerInactive)
{
    // The import of the active descriptor, not active, stores the descriptor in a transaction and then makes it
    // inactive in another, whose commit fails once the file has taken it: the wallet writes no more, and memory holds
    // what its file may hold.
    for (const bool internal : {false, true}) {
        SCOPED_TRACE(internal ? "change" : "receiving");
        WalletTakingFailedCommits place;
        CWallet& wallet{*place.wallet};
        const JsonValue request{
            ImportRequestFor(ActiveText(wallet, OutputType::BECH32, internal), /*active=*/false, internal)};
        int begun{0};
        place.test.faults->on_txn_begun = [&] {
            if (++begun == 2) *place.fail = true;
        };
        EXPECT_THROW(Import(wallet, request), std::runtime_error);
        place.test.faults->on_txn_begun = nullptr;
        ASSERT_TRUE(wallet.GetDatabase().WritesStoppedAtCommit());
        EXPECT_EQ(WITH_LOCK(wallet.cs_wallet, return wallet.GetScriptPubKeyMan(OutputType::BECH32, internal)), nullptr);
        EXPECT_EQ(place.DifferenceFromALoad(), "");
    }
}

TEST_F(WalletFailedTxnTest, APaymentsCommandThatFailsLeavesItsRecordsAsTheFile)
{
    const auto pay{[](WalletOnChain& place) { place.Pay(); }};
    for (const Command<WalletOnChain>& command : std::vector<Command<WalletOnChain>>{
             {"abandontransaction", pay,
              [](WalletOnChain& place) { return place.wallet->AbandonTransaction(place.payment->GetHash()) == true; }},
             {"a replacement marked", pay,
              [](WalletOnChain& place) {
                  return place.wallet->MarkReplaced(place.payment->GetHash(), place.funded.coin.hash);
              }},
             {"removeprunedfunds", pay,
              [](WalletOnChain& place) {
                  return static_cast<bool>(place.wallet->RemoveTxs({place.child->GetHash()}));
              }},
             {"importprunedfunds of a payment known, at a new place in a block",
              [](WalletOnChain& place) {
                  place.Pay();
                  ASSERT_TRUE(place.ConfirmAt(*place.payment, 1));
              },
              [](WalletOnChain& place) { return place.ConfirmAt(*place.payment, 2); }},
             {"a given-up payment committed again, replacing another",
              [](WalletOnChain& place) {
                  place.Pay();
                  ASSERT_TRUE(place.wallet->AbandonTransaction(place.payment->GetHash()));
              },
              [](WalletOnChain& place) {
                  place.wallet->CommitTransaction(place.payment, place.funded.coin.hash, {}, {}, {}, {});
                  return true;
              }},
         }) {
        Sweep(command);
    }
}

TEST_F(WalletFailedTxnTest, AConflictOfAScanOrABlockThatFailsLeavesTheStatesAsTheFile)
{
    // The wallet learns of the payment after the block that conflicts with it, so that only a scan finds the conflict.
    const auto learnt_after_the_block{[](PaidByStranger& place) {
        place.MineConflict();
        place.Learn();
        place.node.MineEmpty(1);
    }};
    const auto reserved{[](CWallet& wallet) {
        auto reserver{std::make_unique<WalletRescanReserver>(wallet)};
        EXPECT_TRUE(reserver->reserve());
        return reserver;
    }};
    const auto conflicted{[](PaidByStranger& place) {
        place.Learn();
        place.MineConflict();
    }};
    const auto events_go_on{[](PaidByStranger& place) {
        return !WITH_LOCK(place.wallet->cs_wallet, return place.wallet->m_chain_events_failed);
    }};
    for (const Command<PaidByStranger>& command : std::vector<Command<PaidByStranger>>{
             {"rescanblockchain", learnt_after_the_block,
              [&](PaidByStranger& place) {
                  CWallet& wallet{*place.wallet};
                  const CBlockIndex& from{place.node.Entry(place.conflict_block)};
                  const CWallet::ScanResult result{wallet.ScanForWalletTransactions(
                      from.GetBlockHash(), from.nHeight, /*max_height=*/{}, *reserved(wallet),
                      /*save_progress=*/false)};
                  return result.status == CWallet::ScanResult::SUCCESS;
              },
              /*nests=*/false},
             {"a scan that saves its progress, as importdescriptors with a timestamp runs", learnt_after_the_block,
              [&](PaidByStranger& place) {
                  const int64_t start{place.node.Entry(place.conflict_block).GetBlockTime()};
                  return place.wallet->RescanFromTime(start, *reserved(*place.wallet)) == start;
              },
              /*nests=*/false},
             // A failed chain event stops the wallet, and memory holds what the file holds all the same.
             {"a block's connection", [](PaidByStranger& place) { place.Learn(); },
              [&](PaidByStranger& place) {
                  place.MineConflict();
                  return events_go_on(place);
              },
              /*nests=*/false, /*equal_when_stopped=*/true},
             {"a disconnection that ends the conflict", conflicted,
              [&](PaidByStranger& place) {
                  place.LeaveConflict();
                  return events_go_on(place);
              },
              /*nests=*/false, /*equal_when_stopped=*/true},
         }) {
        Sweep(command);
    }
}

TEST_F(WalletFailedTxnTest, TwoConflictsOfOneRecordInATransactionThatFailsPutBackTheStateBeforeBoth)
{
    PaidByStranger place;
    place.Learn();
    place.node.MineEmpty(4);
    CWallet& wallet{*place.wallet};
    LOCK(wallet.cs_wallet);
    const int height{wallet.GetLastBlockHeight()};
    const auto state{[&](const CTransactionRef& tx) {
        AssertLockHeld(wallet.cs_wallet);
        return TxStateString(wallet.mapWallet.at(tx->GetHash()).m_state);
    }};
    const std::string before{state(place.incoming)};
    const std::string child_before{state(place.child)};
    WalletBatch outer{wallet.GetDatabase()};
    EXPECT_THROW(WriteWithinTxn(outer, "two conflicts",
                                [&] {
                                    // The second conflict is the deeper, and changes the record again.
                                    ASSERT_TRUE(wallet.MarkConflicted(place.node.chain->getBlockHash(height - 1),
                                                                      height - 1, place.incoming->GetHash()));
                                    const std::string first{state(place.incoming)};
                                    ASSERT_TRUE(wallet.MarkConflicted(place.node.chain->getBlockHash(height - 3),
                                                                      height - 3, place.incoming->GetHash()));
                                    ASSERT_NE(state(place.incoming), first);
                                    ASSERT_NE(first, before);
                                    throw std::runtime_error{"the caller's work failed after both"};
                                }),
                 std::runtime_error);
    EXPECT_EQ(state(place.incoming), before);
    EXPECT_EQ(state(place.child), child_before);
}

TEST_F(WalletFailedTxnTest, AConflictInABlockWhoseTransactionFailsLaterLeavesTheStatesAsTheFile)
{
    // The block conflicts the stranger's payment and pays the wallet after it, so that its best block is written after
    // the conflict; that write always fails, and so does each change of the block's in turn before it. The conflict,
    // whether its part of the block's transaction failed to begin, failed or committed, must leave memory as the file
    // once the block has failed.
    const auto prepare{[](PaidByStranger& place) {
        place.Learn();
        return place.node.Spend(*place.wallet, {place.funded.coin}, place.node.NewScript(*place.wallet), 1000);
    }};
    const std::vector<int> points{[&] {
        PaidByStranger place;
        const CTransactionRef paid{prepare(place)};
        return PointsOf(place.Faults(), [&] {
            place.node.MineTo(GetScriptForDestination(WalletFixture::Stranger()), {place.conflict, paid});
        });
    }()};
    FailEachInTurn<PaidByStranger>(points, [&](PaidByStranger& place, int change) {
        const CTransactionRef paid{prepare(place)};
        auto& faults{place.Faults()};
        faults.FailRecords({DBKeys::BESTBLOCK, DBKeys::BESTBLOCK_NOMERKLE});
        FailFromNow(faults, change);
        place.node.MineTo(GetScriptForDestination(WalletFixture::Stranger()), {place.conflict, paid});
        faults.fail_change = -1;
        faults.FailRecords({});
        if (!faults.failed_change) return;
        ASSERT_TRUE(WITH_LOCK(place.wallet->cs_wallet, return place.wallet->m_chain_events_failed));
        // The wallet has stopped, and only the records that the conflict reaches must be as the file holds them.
        const auto conflicted{[&] {
            std::vector<std::string> lines;
            for (const CTransactionRef& tx : {place.incoming, place.child}) {
                std::ranges::copy_if(Held(*place.wallet), std::back_inserter(lines), [&](const std::string& line) {
                    return line.starts_with("tx " + tx->GetHash().ToString());
                });
            }
            return lines;
        }};
        const std::vector<std::string> held{conflicted()};
        ASSERT_EQ(held.size(), 2U);
        ASSERT_NO_FATAL_FAILURE(place.Reload(/*stopped=*/true));
        EXPECT_EQ(Difference(held, conflicted()), "") << WITH_LOCK(faults.mutex, return faults.failed_what);
    });
}

TEST_F(WalletFailedTxnTest, ANewPaymentThatFailsLeavesNoRecordThatTheFileLacks)
{
    const auto make{[](WalletOnChain& place) { place.MakePayment(); }};
    for (const Command<WalletOnChain>& command : std::vector<Command<WalletOnChain>>{
             {"a payment committed", make,
              [](WalletOnChain& place) {
                  place.wallet->CommitTransaction(place.payment, {}, {}, {}, {}, {});
                  return true;
              }},
             {"importprunedfunds of a payment new to the wallet", make,
              [](WalletOnChain& place) { return place.ConfirmAt(*place.payment, 1); }},
         }) {
        Sweep(command);
    }
}

TEST_F(WalletFailedTxnTest, APaymentThatFailsTakesBackTheEntryThatItsMarkOfAnAddressSpentFromMade)
{
    // The payment spends from a change address, which has no entry in the address book until a wallet that avoids
    // reuse marks it as spent from.
    const auto pay_to_change{[](WalletOnChain& place, bool avoid_reuse) {
        CWallet& wallet{*place.wallet};
        wallet.m_broadcast_transactions = false;
        const CScript change{GetScriptForDestination(*Assert(wallet.GetNewChangeDestination(OutputType::BECH32)))};
        place.payment = place.node.Spend(wallet, {place.funded.coin}, change, 1000);
        wallet.CommitTransaction(place.payment, {}, {}, {}, {}, {});
        if (avoid_reuse) wallet.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
        place.child = place.node.Spend(wallet, {{place.payment->GetHash(), 0}}, place.node.NewScript(wallet), 1000);
    }};
    for (const Command<WalletOnChain>& command : std::vector<Command<WalletOnChain>>{
             {"a payment committed", [&](WalletOnChain& place) { pay_to_change(place, /*avoid_reuse=*/true); },
              [](WalletOnChain& place) {
                  place.wallet->CommitTransaction(place.child, {}, {}, {}, {}, {});
                  return true;
              }},
             {"importprunedfunds of a payment known from before the wallet avoided reuse",
              [&](WalletOnChain& place) {
                  pay_to_change(place, /*avoid_reuse=*/false);
                  place.wallet->CommitTransaction(place.child, {}, {}, {}, {}, {});
                  place.wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
              },
              [](WalletOnChain& place) { return place.ConfirmAt(*place.child, 2); }},
         }) {
        Sweep(command);
    }
}

TEST_F(WalletFailedTxnTest, AnUpdateOfARecordThatFailsPutsBackEveryFieldOfIt)
{
    // The callback changes each field of the stored record that it can reach, those that the file keeps for the
    // listing's order and times among them; each change that the update makes fails in turn, and memory then holds
    // the record as the file gives it to a load.
    const auto update{[](CWalletTx& wtx, bool) {
        wtx.m_time_received += 7;
        wtx.m_time_smart += 9;
        wtx.m_from = "from";
        wtx.m_message = "message";
        wtx.m_comment = "comment";
        wtx.m_comment_to = "to";
        wtx.m_replaced_by_txid = Txid::FromUint256(uint256{7});
        wtx.m_messages.emplace_back("order form");
        wtx.m_payment_requests.emplace_back("request");
        return true;
    }};
    const auto update_payment{[&](WalletOnChain& place) {
        LOCK(place.wallet->cs_wallet);
        return place.wallet->AddToWallet(place.payment, TxStateInactive{}, update) != nullptr;
    }};
    const auto stored_form{[](CWallet& wallet, const Txid& txid) {
        LOCK(wallet.cs_wallet);
        const CWalletTx& wtx{wallet.mapWallet.at(txid)};
        DataStream form;
        wtx.Serialize(form);
        return strprintf("%s %s at %d", HexStr(form), TxStateString(wtx.m_state), wtx.m_order_pos);
    }};
    const std::vector<int> points{[&] {
        WalletOnChain place;
        place.Pay();
        return PointsOf(place.Faults(), [&] { EXPECT_TRUE(update_payment(place)); });
    }()};
    FailEachInTurn<WalletOnChain>(points, [&](WalletOnChain& place, int change) {
        place.Pay();
        const Txid txid{place.payment->GetHash()};
        auto& faults{place.Faults()};
        FailFromNow(faults, change);
        std::ignore = update_payment(place);
        faults.fail_change = -1;
        ASSERT_TRUE(faults.failed_change);
        const std::string held{stored_form(*place.wallet, txid)};
        const bool stopped{place.wallet->GetDatabase().WritesStoppedAtCommit().has_value()};
        ASSERT_NO_FATAL_FAILURE(place.Reload(stopped));
        EXPECT_EQ(held, stored_form(*place.wallet, txid));
    });
}

TEST_F(WalletFailedTxnTest, TheSetupOfABlankWalletThatFailsLeavesItBlankAsTheFile)
{
    Sweep(Command<BlankWalletInFile>{"the setup of a blank wallet's descriptors", [](BlankWalletInFile&) {},
                                     [](BlankWalletInFile& place) {
                                         CWallet& wallet{*place.wallet};
                                         LOCK(wallet.cs_wallet);
                                         wallet.SetupDescriptorScriptPubKeyMans();
                                         return true;
                                     }});
}

TEST_F(WalletFailedTxnTest, ABlockWhoseTransactionFailsLeavesNoRecordOfItInMemory)
{
    WalletOnChain place;
    CWallet& wallet{*place.wallet};
    // A block whose coinbase pays the wallet and which holds a payment of the wallet that it has not heard of: two
    // new records, written in the block's transaction, which fails at its last write.
    place.MakePayment();
    const CScript mine{place.node.NewScript(wallet)};
    const std::vector<std::string> before{Held(wallet)};
    place.Faults().FailRecords({DBKeys::BESTBLOCK_NOMERKLE});
    const BlockRef block{place.node.MineTo(mine, {place.payment})};
    place.Faults().FailRecords({});
    ASSERT_TRUE(WITH_LOCK(wallet.cs_wallet, return wallet.m_chain_events_failed));
    EXPECT_EQ(Difference(Held(wallet), before), "");

    // The next start finds both again, from the best block that the file kept.
    ASSERT_NO_FATAL_FAILURE(place.Reload(/*stopped=*/true));
    place.node.Sync();
    LOCK(place.wallet->cs_wallet);
    EXPECT_TRUE(place.wallet->GetWalletTx(place.payment->GetHash()));
    EXPECT_EQ(place.wallet->GetLastBlockHash(), block->GetHash());
}

TEST_F(WalletFailedTxnTest, ABlockWhoseRecordsPartFailsAtAnyChangeLeavesMemoryAsBeforeTheBlock)
{
    // The block pays the wallet in its coinbase and holds a payment that the wallet has not heard of; its best block
    // always fails to be written, after the records, and each change before it fails in turn as well, the begin of a
    // record's part of the block's transaction among them.
    const auto mine{[](WalletOnChain& place, const CScript& mine) { place.node.MineTo(mine, {place.payment}); }};
    const std::vector<int> points{[&] {
        WalletOnChain place;
        place.MakePayment();
        const CScript script{place.node.NewScript(*place.wallet)};
        place.Faults().FailRecords({DBKeys::BESTBLOCK_NOMERKLE});
        return PointsOf(place.Faults(), [&] { mine(place, script); });
    }()};
    FailEachInTurn<WalletOnChain>(points, [&](WalletOnChain& place, int change) {
        place.MakePayment();
        const CScript script{place.node.NewScript(*place.wallet)};
        const std::vector<std::string> before{Held(*place.wallet)};
        auto& faults{place.Faults()};
        faults.FailRecords({DBKeys::BESTBLOCK_NOMERKLE});
        FailFromNow(faults, change);
        mine(place, script);
        faults.fail_change = -1;
        faults.FailRecords({});
        ASSERT_TRUE(WITH_LOCK(place.wallet->cs_wallet, return place.wallet->m_chain_events_failed));
        EXPECT_EQ(Difference(Held(*place.wallet), before), "") << WITH_LOCK(faults.mutex, return faults.failed_what);
    });
}

TEST_F(WalletFailedTxnTest, ABlockThatFailsPutsBackTheMarkOfAnAddressSpentFromByAPaymentItConfirms)
{
    // The wallet knows its payment from before it avoided reuse, so that the block that confirms it marks the address
    // of the spent coin; the block's transaction then fails at its best block. The funded coin pays an address of the
    // address book; a coin of the wallet's change has no entry there until the mark makes one.
    for (const bool from_change : {false, true}) {
        SCOPED_TRACE(from_change ? "a coin of change" : "the funded coin");
        WalletOnChain place;
        CWallet& wallet{*place.wallet};
        wallet.m_broadcast_transactions = false;
        std::vector<CTransactionRef> payments;
        COutPoint spent{place.funded.coin};
        if (from_change) {
            const CScript change{GetScriptForDestination(*Assert(wallet.GetNewChangeDestination(OutputType::BECH32)))};
            payments.push_back(place.node.Spend(wallet, {spent}, change, 1000));
            wallet.CommitTransaction(payments.back(), {}, {}, {}, {}, {});
            spent = COutPoint{payments.back()->GetHash(), 0};
        }
        payments.push_back(place.node.Spend(wallet, {spent}, place.node.NewScript(wallet), 1000));
        wallet.CommitTransaction(payments.back(), {}, {}, {}, {}, {});
        wallet.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
        const std::vector<std::string> before{Held(wallet)};
        place.Faults().FailRecords({DBKeys::BESTBLOCK_NOMERKLE});
        place.node.MineTo(GetScriptForDestination(WalletFixture::Stranger()), payments);
        place.Faults().FailRecords({});
        ASSERT_TRUE(WITH_LOCK(wallet.cs_wallet, return wallet.m_chain_events_failed));
        EXPECT_EQ(Difference(Held(wallet), before), "");
    }
}

TEST_F(WalletFailedTxnTest, ANewRecordWhoseCommitFailedOnceTheFileTookItStaysInMemory)
{
    WalletTakingFailedCommits place;
    std::shared_ptr<CWallet>& wallet{place.wallet};
    ASSERT_TRUE(wallet);
    const auto dest{wallet->GetNewDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(dest);
    CMutableTransaction payment;
    payment.vin.emplace_back(COutPoint{Txid::FromUint256(uint256{1}), 0});
    payment.vout.emplace_back(50000, GetScriptForDestination(*dest));
    const CTransactionRef tx{MakeTransactionRef(std::move(payment))};

    *place.fail = true;
    {
        LOCK(wallet->cs_wallet);
        EXPECT_FALSE(wallet->AddToWallet(tx, TxStateInactive{}));
        EXPECT_TRUE(wallet->GetDatabase().WritesStoppedAtCommit());
        // Memory holds what the file may hold, its coin among it.
        EXPECT_TRUE(wallet->GetWalletTx(tx->GetHash()));
        EXPECT_TRUE(wallet->GetTXOs().contains(COutPoint{tx->GetHash(), 0}));
    }
    EXPECT_EQ(place.DifferenceFromALoad(), "");
}

/// The private keys that the managers of `wallet` give out as they stand: those held in the clear, or those that the
/// master key opens while the wallet is unlocked.
size_t KeysAtHand(CWallet& wallet)
{
    LOCK(wallet.cs_wallet);
    size_t keys{0};
    for (ScriptPubKeyMan* const manager : wallet.GetAllScriptPubKeyMans()) {
        auto& descriptor{dynamic_cast<DescriptorScriptPubKeyMan&>(*manager)};
        LOCK(descriptor.cs_descriptor_manager);
        keys += descriptor.GetKeys().size();
    }
    return keys;
}

TEST_F(WalletFailedTxnTest, AnEncryptionWhoseCommitFailedOnceTheFileTookItStaysEncryptedAndLockedInMemory)
{
    // The file holds the encrypted wallet, with the fresh keys of a wallet that had keys of its own, though the
    // commit was told to have failed. Memory must hold the same, locked: no key stays in the clear, nothing writes,
    // the pass phrase opens it as it opens the file, and the answer never says that the wallet is as it was.
    const SecureString passphrase{"a pass phrase"};
    for (const auto& [name, flags] : {std::pair{"with keys", uint64_t{WALLET_FLAG_DESCRIPTORS}},
                                      {"blank", uint64_t{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK}}}) {
        SCOPED_TRACE(name);
        WalletTakingFailedCommits place{flags};
        CWallet& wallet{*place.wallet};
        const bool blank{(flags & WALLET_FLAG_BLANK) != 0};
        ASSERT_EQ(KeysAtHand(wallet) == 0, blank);

        *place.fail = true;
        std::vector<bilingual_str> warnings;
        EXPECT_FALSE(wallet.EncryptWallet(passphrase, &warnings));
        *place.fail = false;
        ASSERT_TRUE(wallet.GetDatabase().WritesStoppedAtCommit());
        ASSERT_EQ(warnings.size(), 1u);
        const std::string& told{warnings[0].untranslated};
        EXPECT_EQ(told.find("as it was"), std::string::npos) << told;
        EXPECT_EQ(told.find("not encrypted"), std::string::npos) << told;
        EXPECT_NE(told.find("kept encrypted and locked"), std::string::npos) << told;
        // The commit's own words, which end in the writes that the wallet no longer takes, come whole: nothing
        // after them may read as if the writes stopped only for the encryption.
        EXPECT_TRUE(told.starts_with("Error: During wallet encryption, the encrypted keys could not be committed: a "
                                     "commit failed"))
            << told;
        EXPECT_NE(told.find("so the wallet takes no more writes. Wallet w is kept"), std::string::npos) << told;

        EXPECT_TRUE(wallet.HasEncryptionKeys());
        EXPECT_TRUE(wallet.IsLocked());
        EXPECT_TRUE(wallet.WithEncryptionKey([](const CKeyingMaterial& key) { return key.empty(); }));
        EXPECT_EQ(KeysAtHand(wallet), 0u);
        EXPECT_FALSE(wallet.EncryptWallet(passphrase));
        EXPECT_FALSE(wallet.GetNewDestination(OutputType::BECH32, ""));
        EXPECT_FALSE(wallet.Unlock(SecureString{"another pass phrase"}));
        ASSERT_TRUE(wallet.Unlock(passphrase));
        EXPECT_EQ(KeysAtHand(wallet) == 0, blank);
        EXPECT_TRUE(wallet.Lock());

        EXPECT_EQ(place.DifferenceFromALoad(), "");
        CWallet& loaded{*place.wallet};
        EXPECT_TRUE(loaded.IsLocked());
        EXPECT_TRUE(loaded.Unlock(passphrase));
        EXPECT_EQ(KeysAtHand(loaded) == 0, blank);
    }
}

TEST_F(WalletFailedTxnTest, AReservedChangeAddressThatStaysIsLoggedUnrecordedOnlyAfterACommitThatFailed)
{
    // A payment's change address reserved without a write, and then neither paid nor written: it stays handed out
    // either because a commit that failed stopped the writes, or because a later address was handed out behind it.
    for (const bool commit_failed : {true, false}) {
        SCOPED_TRACE(commit_failed ? "a commit that failed" : "a later hand-out");
        WalletTakingFailedCommits place;
        CWallet& wallet{*place.wallet};
        const LogCapture log;
        {
            LOCK(wallet.cs_wallet);
            const ChangeWrittenWithCommit change_with_commit{wallet};
            ASSERT_TRUE(wallet.GetNewChangeDestination(OutputType::BECH32));
            ASSERT_FALSE(wallet.m_unwritten_hand_outs.empty());
            if (commit_failed) {
                *place.fail = true;
                EXPECT_FALSE(wallet.SetAddressBook(WitnessV0KeyHash{uint160{}}, "l", AddressPurpose::SEND));
                ASSERT_TRUE(wallet.GetDatabase().WritesStoppedAtCommit());
            } else {
                ScriptPubKeyMan* const change{wallet.GetScriptPubKeyMan(OutputType::BECH32, /*internal=*/true)};
                ASSERT_TRUE(change->GetNewDestination(OutputType::BECH32));
            }
        }
        const std::string text{log.Text()};
        EXPECT_EQ(text.find("Error: a reserved change address could not be recorded in the wallet file") !=
                      std::string::npos,
                  commit_failed)
            << text;
        EXPECT_EQ(text.find("was taken back"), std::string::npos) << text;
    }
}

TEST_F(WalletFailedTxnTest, APaymentWhoseListingPositionCannotBeStoredFailsAndLeavesThePositionFree)
{
    WalletOnChain place;
    CWallet& wallet{*place.wallet};
    place.MakePayment();
    place.Faults().FailRecords({DBKeys::ORDERPOSNEXT});
    EXPECT_THROW(wallet.CommitTransaction(place.payment, {}, {}, {}, {}, {}), std::runtime_error);
    place.Faults().FailRecords({});
    EXPECT_FALSE(WITH_LOCK(wallet.cs_wallet, return wallet.GetWalletTx(place.payment->GetHash())));

    // Made again, and followed by another, after a restart: each payment has a position of its own.
    ASSERT_NO_FATAL_FAILURE(place.Reload(/*stopped=*/false));
    place.wallet->m_broadcast_transactions = false;
    place.wallet->CommitTransaction(place.payment, {}, {}, {}, {}, {});
    ASSERT_NO_FATAL_FAILURE(place.Reload(/*stopped=*/false));
    place.wallet->m_broadcast_transactions = false;
    place.child =
        place.node.Spend(*place.wallet, {{place.payment->GetHash(), 0}}, place.node.NewScript(*place.wallet), 1000);
    place.wallet->CommitTransaction(place.child, {}, {}, {}, {}, {});
    LOCK(place.wallet->cs_wallet);
    std::set<int64_t> positions;
    for (const auto& [txid, wtx] : place.wallet->mapWallet)
        EXPECT_TRUE(positions.insert(wtx.m_order_pos).second) << "position " << wtx.m_order_pos << " taken twice";
    EXPECT_EQ(positions.size(), place.wallet->mapWallet.size());
}

TEST_F(WalletFailedTxnTest, AFlagChangeOrALockOfSeveralCoinsThatFailsLeavesThemAsTheFile)
{
    // Outputs of no payment of the wallet's, which a lock takes all the same.
    const std::vector<COutPoint> outputs{
        {Txid::FromUint256(uint256{1}), 0}, {Txid::FromUint256(uint256{2}), 1}, {Txid::FromUint256(uint256{3}), 2}};
    const auto locked{[outputs](std::vector<bool> stored) {
        return [outputs, stored](WalletInFile& place) {
            LOCK(place.wallet->cs_wallet);
            for (size_t i{0}; i < outputs.size(); ++i) {
                if (stored[i]) {
                    ASSERT_TRUE(place.wallet->LockCoin(outputs[i], /*persist=*/true));
                }
            }
            // A lock for the run only is made again after each load.
            for (size_t i{0}; i < outputs.size(); ++i) {
                if (!stored[i]) {
                    ASSERT_TRUE(place.wallet->LockCoin(outputs[i], /*persist=*/false));
                }
            }
        };
    }};
    for (const Command<WalletInFile>& command : std::vector<Command<WalletInFile>>{
             {"setwalletflag avoid_reuse true", NOTHING,
              [](WalletInFile& place) {
                  place.wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
                  return true;
              }},
             {"setwalletflag avoid_reuse false",
              [](WalletInFile& place) { place.wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE); },
              [](WalletInFile& place) {
                  place.wallet->UnsetWalletFlag(WALLET_FLAG_AVOID_REUSE);
                  return true;
              }},
             {"lockunspent of a list with persistent, one locked for the run", locked({false, true, true}),
              [outputs](WalletInFile& place) {
                  LOCK(place.wallet->cs_wallet);
                  return place.wallet->LockCoins(outputs, /*persist=*/true);
              }},
             {"lockunspent unlocking a list", locked({true, false, true}),
              [outputs](WalletInFile& place) {
                  LOCK(place.wallet->cs_wallet);
                  return place.wallet->UnlockCoins(outputs);
              }},
             {"lockunspent unlocking all", locked({true, false, true}),
              [](WalletInFile& place) {
                  LOCK(place.wallet->cs_wallet);
                  return place.wallet->UnlockAllCoins();
              }},
         }) {
        Sweep(command);
    }
}

TEST_F(WalletFailedTxnTest, ALockOfACoinThatFailsLeavesTheLocksAsTheFile)
{
    for (const Command<WalletOnChain>& command : std::vector<Command<WalletOnChain>>{
             {"lockunspent with persistent", [](WalletOnChain&) {},
              [](WalletOnChain& place) {
                  LOCK(place.wallet->cs_wallet);
                  return place.wallet->LockCoin(place.funded.coin, /*persist=*/true);
              }},
             {"lockunspent unlocking",
              [](WalletOnChain& place) {
                  LOCK(place.wallet->cs_wallet);
                  ASSERT_TRUE(place.wallet->LockCoin(place.funded.coin, /*persist=*/true));
              },
              [](WalletOnChain& place) {
                  LOCK(place.wallet->cs_wallet);
                  return place.wallet->UnlockCoin(place.funded.coin);
              }},
         }) {
        Sweep(command);
    }
}

} // namespace
} // namespace wallet
