#include "unit/wallet/wallet_test_wallets.h"

#include "keys/key_io.h"
#include "unit/support/descriptors.h"
#include "util/format.h"
#include "util/time.h"
#include "wallet/keys/descriptor_spkm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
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
/// book, the locked coins and the transactions with their states and marks.
std::vector<std::string> Held(CWallet& wallet, bool ranges = true)
{
    LOCK(wallet.cs_wallet);
    std::vector<std::string> lines{strprintf("flags %x", wallet.GetWalletFlags()),
                                   strprintf("master keys %u", wallet.m_master_keys.size())};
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
        lines.push_back(strprintf("tx %s %s replaced by %s", txid.ToString(), TxStateString(wtx.m_state),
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

/// A command of the wallet that writes, made in a wallet of its own file whose changes fail as a case says.
struct Command {
    std::string name;
    /// Brings the wallet to where the command starts, its changes not failed.
    std::function<void(CWallet&)> prepare;
    /// Runs the command; false when it told of a failure, by its answer or by a throw.
    std::function<bool(CWallet&)> run;
    /// Whether the command is also run as a part of a transaction of the caller's, which the caller commits after it.
    bool nests{true};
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
    void Sweep(const Command& command)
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
    void Sweep(const Command& command, bool nested)
    {
        SCOPED_TRACE(command.name);
        const auto run{[&](CWallet& wallet) {
            if (!nested) return command.run(wallet);
            LOCK(wallet.cs_wallet);
            WalletBatch outer{wallet.GetDatabase()};
            bool done{false};
            WriteWithinTxn(outer, "the caller's work", [&] {
                done = command.run(wallet);
                if (!done) throw std::runtime_error{"the command failed"};
            });
            return done;
        }};
        // The changes that reach the file, counted from the command's first.
        const std::vector<int> points{[&] {
            WalletTestContext test;
            WalletFile file;
            const auto wallet{test.CreateInFile(file)};
            command.prepare(*wallet);
            const int before{test.faults->changes};
            test.faults->NotePoints();
            EXPECT_TRUE(run(*wallet)) << "without a failure";
            std::vector<int> reaching{test.faults->Points()};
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
            WalletTestContext test;
            WalletFile file;
            auto wallet{test.CreateInFile(file)};
            command.prepare(*wallet);
            test.faults->failed_change = false;
            test.faults->fail_change = test.faults->changes + change;
            try {
                std::ignore = run(*wallet);
            } catch (const std::exception&) {
            }
            test.faults->fail_change = -1;
            if (!test.faults->failed_change) continue;
            const bool stopped{WITH_LOCK(wallet->cs_wallet, return wallet->m_chain_events_failed)};
            const std::vector<std::string> held{Held(*wallet)};
            std::vector<std::string> stored{StoredRanges(wallet->GetDatabase())};
            wallet.reset();
            wallet = test.Load(file);
            ASSERT_TRUE(wallet);
            std::ranges::copy(Held(*wallet, /*ranges=*/false), std::back_inserter(stored));
            std::ranges::sort(stored);
            if (!stopped) EXPECT_EQ(Difference(held, stored), "");
        }
    }
};

/// A destination that no wallet here owns.
CTxDestination Foreign(uint8_t number)
{
    return WitnessV0KeyHash{SmallKey(number).GetPubKey()};
}

const auto NOTHING{[](CWallet&) {}};

TEST_F(WalletFailedTxnTest, AnAddressBookCommandThatFailsLeavesTheBookAsTheFile)
{
    const auto labelled{[](CWallet& wallet) { ASSERT_TRUE(wallet.SetAddressBook(Foreign(1), "old", std::nullopt)); }};
    for (const Command& command : std::vector<Command>{
             {"a new label", NOTHING,
              [](CWallet& wallet) { return wallet.SetAddressBook(Foreign(1), "new", AddressPurpose::SEND); }},
             {"a label changed", labelled,
              [](CWallet& wallet) { return wallet.SetAddressBook(Foreign(1), "new", AddressPurpose::REFUND); }},
             {"a label removed", labelled, [](CWallet& wallet) { return wallet.DelAddressBook(Foreign(1)); }},
         }) {
        Sweep(command);
    }
}

TEST_F(WalletFailedTxnTest, AKeyCommandThatFailsLeavesTheRangesAndManagersAsTheFile)
{
    const auto import{[](const std::string& text, const std::string& label) {
        return [text, label](CWallet& wallet) {
            FlatSigningProvider keys;
            std::string error;
            auto parsed{Parse(WithKeys(text), keys, error)};
            SelectParams(ChainType::REGTEST);
            if (parsed.size() != 1) throw std::runtime_error{error};
            WalletDescriptor desc{std::move(parsed.front()), 0, 0, 5, 0};
            LOCK(wallet.cs_wallet);
            const auto added{wallet.AddWalletDescriptor(desc, keys, label, /*internal=*/false)};
            if (!added) return false;
            wallet.AddActiveScriptPubKeyMan(added->get().GetID(), OutputType::BECH32M, /*internal=*/false);
            return true;
        };
    }};
    const auto swap_chains{[](CWallet& wallet) {
        LOCK(wallet.cs_wallet);
        // The change manager becomes the receiving one, which moves its record over.
        const uint256 id{wallet.GetScriptPubKeyMan(OutputType::BECH32, /*internal=*/true)->GetID()};
        wallet.AddActiveScriptPubKeyMan(id, OutputType::BECH32, /*internal=*/false);
        return true;
    }};
    for (const Command& command : std::vector<Command>{
             {"getnewaddress", NOTHING,
              [](CWallet& wallet) { return static_cast<bool>(wallet.GetNewDestination(OutputType::BECH32, "new")); }},
             {"getrawchangeaddress", NOTHING,
              [](CWallet& wallet) { return static_cast<bool>(wallet.GetNewChangeDestination(OutputType::BECH32)); }},
             {"keypoolrefill", NOTHING, [](CWallet& wallet) { return wallet.TopUpKeyPool(12); }},
             {"importdescriptors of a range", NOTHING, import("tr($x/0/*)", "")},
             {"importdescriptors of one labelled address", NOTHING, import("tr($W)", "imported")},
             {"a manager moved to the other chain", NOTHING, swap_chains},
         }) {
        Sweep(command);
    }
}

} // namespace
} // namespace wallet
