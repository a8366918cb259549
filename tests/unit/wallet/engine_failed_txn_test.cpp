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
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace wallet {
namespace {

const SecureString PASSPHRASE{"first pass phrase"};

/// What the wallet holds in memory of what its file stores, one line for each thing, in order: the flags, the master
/// keys, each manager with its range, next index, scripts and keys, the active managers, the address book, the locked
/// coins and the transactions with their states and marks.
std::vector<std::string> Held(CWallet& wallet)
{
    LOCK(wallet.cs_wallet);
    std::vector<std::string> lines{strprintf("flags %x", wallet.GetWalletFlags()),
                                   strprintf("master keys %u", wallet.m_master_keys.size())};
    for (const auto& [id, manager] : wallet.m_spk_managers) {
        const auto* const descriptor{dynamic_cast<DescriptorScriptPubKeyMan*>(manager.get())};
        if (!descriptor) continue;
        LOCK(descriptor->cs_descriptor_manager);
        const WalletDescriptor held{descriptor->GetWalletDescriptor()};
        lines.push_back(strprintf("manager %s range %d-%d next %d scripts %u keys %u crypted %d", id.ToString(),
                                  held.range_start, held.GetEnd(), held.next_index,
                                  descriptor->GetScriptPubKeys().size(), descriptor->GetKeys().size(),
                                  descriptor->HaveCryptedKeys()));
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

/// The lines of `memory` that `file` lacks, and those of `file` that `memory` lacks; empty when they are equal.
std::string Difference(const std::vector<std::string>& memory, const std::vector<std::string>& file)
{
    std::string text;
    for (const auto& [lines, others, where] : {std::tuple{&memory, &file, "in memory only: "},
                                               std::tuple{&file, &memory, "in the file only: "}}) {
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

/// Whether `run` told of a failure: an answer of false, or a throw.
bool Told(const std::function<bool()>& run)
{
    try {
        return !run();
    } catch (const std::exception&) {
        return true;
    }
}

class WalletFailedTxnTest : public testing::Test
{
protected:
    WalletFailedTxnTest() { SetMockTime(1700000000); }
    ~WalletFailedTxnTest() override { SetMockTime(0); }

    /// Fails each change of `command` in turn, in a fresh wallet each time, or a sample of them spread over all the
    /// command's changes when it makes many. After each failure the command told of it, and the wallet either stopped
    /// its writes or holds in memory what its file gives a load; the wallet loads in any case.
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
        const int changes{[&] {
            WalletTestContext test;
            WalletFile file;
            const auto wallet{test.CreateInFile(file)};
            command.prepare(*wallet);
            const int before{test.faults->changes};
            EXPECT_TRUE(run(*wallet)) << "without a failure";
            return test.faults->changes - before;
        }()};
        ASSERT_GT(changes, 0);
        std::set<int> failing;
        constexpr int ALL_UP_TO{24};
        for (int change{0}; change < changes; ++change) {
            if (changes <= ALL_UP_TO || change < 4 || change >= changes - 4 || change % (changes / 8) == 0) {
                failing.insert(change);
            }
        }
        for (const int change : failing) {
            SCOPED_TRACE(testing::Message() << "change " << change << " of " << changes);
            WalletTestContext test;
            WalletFile file;
            auto wallet{test.CreateInFile(file)};
            command.prepare(*wallet);
            test.faults->failed_change = false;
            test.faults->fail_change = test.faults->changes + change;
            const bool told{Told([&] { return run(*wallet); })};
            test.faults->fail_change = -1;
            if (!test.faults->failed_change) continue;
            EXPECT_TRUE(told);
            const bool stopped{WITH_LOCK(wallet->cs_wallet, return wallet->m_chain_events_failed)};
            const std::vector<std::string> held{Held(*wallet)};
            wallet.reset();
            wallet = test.Load(file);
            ASSERT_TRUE(wallet);
            if (!stopped) EXPECT_EQ(Difference(held, Held(*wallet)), "");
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

} // namespace
} // namespace wallet
