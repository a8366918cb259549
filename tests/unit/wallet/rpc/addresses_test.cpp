// Labelling an address over RPC when the wallet file refuses the label.

#include "keys/key_io.h"
#include "keys/output_type.h"
#include "rpc/method.h"
#include "rpc/request.h"
#include "unit/support/wallet_fixture.h"
#include "unit/wallet/registry_fixture.h"
#include "util/sync.h"
#include "wallet/rpc/methods.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wallet {
namespace {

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
        request.uri = "/wallet/w";
        request.context = &context;
        request.params = JsonValue{JsonValue::Array};
        request.params.Append(m_address);
        request.params.Append(label);
        try {
            EXPECT_TRUE(SetLabelMethod().HandleRequest(request).IsNull());
        } catch (const JsonValue& error) {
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
    LOCK(m_wallet->cs_wallet);
    const AddressBookEntry* entry{m_wallet->FindAddressBookEntry(DecodeDestination(m_address))};
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetLabel(), "new");
}

} // namespace
} // namespace wallet
