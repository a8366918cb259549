// Labelling an address, and handing a new one out, over RPC when the wallet file refuses the writes.

#include "interfaces/wallet.h"
#include "keys/key_io.h"
#include "keys/output_type.h"
#include "rpc/method.h"
#include "rpc/request.h"
#include "unit/support/wallet_fixture.h"
#include "unit/wallet/registry_fixture.h"
#include "util/sync.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/rpc/methods.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace wallet {
namespace {

// Runs address-book and hand-out calls against a wallet whose database can be told to refuse
// writes, and checks both the answer the caller gets and the state the wallet keeps. Both fixtures
// create wallet "w" and draw one address while writes still work, so that setup cannot fail for
// the reason under test. The tests then set the shared switches, make the calls, clear the
// switches and show that the same wallet works again.
class SetLabel : public FaultyRegistryFixture
{
protected:
    SetLabel()
    {
        DatabaseStatus status;
        bilingual_str error;
        m_wallet = Create("w", status, error);
        Assert(m_wallet);
        m_address = EncodeDestination(*Assert(m_wallet->GetNewDestination(OutputType::BECH32, "old")));
    }

    /// The error code of `setlabel` for the wallet's address, or nothing when it succeeds.
    std::optional<int> Label(const std::string& label)
    {
        JSONRPCRequest request;
        // The path names the wallet that serves the call, so it must match the name given to
        // `Create`.
        request.uri = "/wallet/w";
        request.context = &context;
        request.params = JsonValue{JsonValue::Array};
        request.params.Append(m_address);
        request.params.Append(label);
        try {
            EXPECT_TRUE(SetLabelMethod().HandleRequest(request).IsNull());
        } catch (const JsonValue& error) {
            // A mismatch here does not stop the function, so the caller still gets the code to
            // compare.
            EXPECT_EQ(error["message"].GetString(), "Error: the label could not be written to the wallet file");
            return error["code"].GetInt<int>();
        }
        return std::nullopt;
    }

    std::shared_ptr<CWallet> m_wallet;
    std::string m_address;
};

TEST_F(SetLabel, ALabelThatCannotBeStoredFailsTheCallAndALaterOneIsStored)
{
    // Either record of the entry may be refused; the caller must learn of both.
    for (const char* record : {"name", "purpose"}) {
        m_switches->FailRecords({record});
        EXPECT_EQ(Label("new"), -4) << record;
    }
    m_switches->FailRecords({});
    EXPECT_EQ(Label("new"), std::nullopt);
    // Held to the end of the test, because `entry` points into the wallet's own address book.
    LOCK(m_wallet->cs_wallet);
    const AddressBookEntry* entry{m_wallet->FindAddressBookEntry(DecodeDestination(m_address))};
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetLabel(), "new");
}

/// A wallet that has handed out an address, so that the next hand-out tops its range up first.
class NewAddress : public FaultyRegistryFixture
{
protected:
    NewAddress()
    {
        DatabaseStatus status;
        bilingual_str error;
        m_wallet = Create("w", status, error);
        Assert(m_wallet);
        Assert(m_wallet->GetNewDestination(OutputType::BECH32, ""));
    }

    // Takes `cs_wallet` before the manager's own lock and releases both on return, so each call
    // reads the index afresh.
    int32_t NextIndex() const
    {
        LOCK(m_wallet->cs_wallet);
        auto* const manager{
            dynamic_cast<DescriptorScriptPubKeyMan*>(m_wallet->GetScriptPubKeyMan(OutputType::BECH32, false))};
        Assert(manager);
        LOCK(manager->cs_descriptor_manager);
        return manager->GetWalletDescriptor().next_index;
    }

    std::shared_ptr<CWallet> m_wallet;
};

TEST_F(NewAddress, AWriteThatFailsReachesEachCallerAsItsAnswerAndHandsNothingOut)
{
    // What the wallet adds to the manager's reason; the manager's own error, taken first, lacks
    // it.
    const std::string unchanged{". The disk is full: no address was handed out, and the wallet is as it was."};
    const int32_t next{NextIndex()};
    m_switches->fail_writes = true;
    m_switches->no_room = true;

    // Starts as a success, so the assertion below holds only if the call put an error in its
    // place.
    util::Result<CTxDestination> managers{CTxDestination{}};
    {
        LOCK(m_wallet->cs_wallet);
        managers = m_wallet->GetScriptPubKeyMan(OutputType::BECH32, false)->GetNewDestination(OutputType::BECH32);
    }
    ASSERT_FALSE(managers);
    const std::string reason{managers.error().untranslated};
    // An empty reason would let the comparisons below pass without any cause being told.
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(NextIndex(), next);

    const auto wallets{m_wallet->GetNewDestination(OutputType::BECH32, "label")};
    ASSERT_FALSE(wallets);
    EXPECT_EQ(wallets.error().untranslated, reason + unchanged);
    EXPECT_EQ(NextIndex(), next);

    const auto gui{MakeWallet(context, m_wallet)->getNewDestination(OutputType::BECH32, "label")};
    ASSERT_FALSE(gui);
    EXPECT_EQ(gui.error().untranslated, reason + unchanged);
    EXPECT_EQ(NextIndex(), next);

    JSONRPCRequest request;
    request.uri = "/wallet/w";
    request.context = &context;
    request.params = JsonValue{JsonValue::Array};
    // Stays empty if the call returns normally, which the assertion after the handler turns into a
    // failure.
    std::optional<JsonValue> refusal;
    try {
        (void)GetNewAddressMethod().HandleRequest(request);
    } catch (const JsonValue& error) {
        refusal = error;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ((*refusal)["code"].GetInt<int>(), -12);
    EXPECT_EQ((*refusal)["message"].GetString(), reason + unchanged);
    EXPECT_EQ(NextIndex(), next);

    m_switches->fail_writes = false;
    m_switches->no_room = false;
    EXPECT_TRUE(m_wallet->GetNewDestination(OutputType::BECH32, ""));
    // The refused calls used up no index: with `next` at 1, the four refusals leave it at 1 and
    // this hand-out makes it 2.
    EXPECT_EQ(NextIndex(), next + 1);
}

} // namespace
} // namespace wallet
