// What createwalletdescriptor answers when the disk is full at the activation of one of its descriptors.

#include "rpc/method.h"
#include "rpc/request.h"
#include "unit/wallet/registry_fixture.h"
#include "wallet/db/records.h"
#include "wallet/rpc/methods.h"
#include "wallet/wallet.h"
#include "json/json_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace wallet {
namespace {

class CreateWalletDescriptorCall : public FaultyRegistryFixture
{
protected:
    JsonValue Call(const RPCMethod& method, JsonValue params)
    {
        JSONRPCRequest request;
        request.uri = "/wallet/w";
        request.context = &context;
        request.params = std::move(params);
        return method.HandleRequest(request);
    }

    /// The public texts of the wallet's descriptors that use `xpub`.
    std::string DescriptorsOf(const std::string& xpub)
    {
        std::string texts;
        const JsonValue keys{Call(GetHDKeysMethod(), JsonValue{JsonValue::Array})};
        for (const JsonValue& key : keys.GetValues()) {
            if (key["xpub"].GetString() != xpub) continue;
            for (const JsonValue& descriptor : key["descriptors"].GetValues())
                texts += descriptor["desc"].GetString() + "\n";
        }
        return texts;
    }
};

TEST_F(CreateWalletDescriptorCall, AFullDiskAtADescriptorsActivationSaysThatNoDescriptorWasCreated)
{
    DatabaseStatus status;
    bilingual_str error;
    const std::shared_ptr<CWallet> wallet{Create("w", status, error)};
    ASSERT_TRUE(wallet) << error.untranslated;
    const std::string xpub{Call(AddHDKeyMethod(), JsonValue{JsonValue::Array})["xpub"].GetString()};
    const std::string before{DescriptorsOf(xpub)};
    ASSERT_NE(before, "");

    // Both chains made in one call fail at the first activation or at the second, after the first descriptor was
    // made active in the same transaction; one chain alone fails at its own.
    const struct {
        const char* name;
        std::optional<bool> internal;
        const std::string& failing;
    } cases[]{
        {"both chains, the receiving activation", std::nullopt, DBKeys::ACTIVEEXTERNALSPK},
        {"both chains, the change activation", std::nullopt, DBKeys::ACTIVEINTERNALSPK},
        {"the receiving chain", false, DBKeys::ACTIVEEXTERNALSPK},
        {"the change chain", true, DBKeys::ACTIVEINTERNALSPK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue options{JsonValue::Object};
        options.AppendMember("hdkey", xpub);
        if (c.internal) options.AppendMember("internal", *c.internal);
        JsonValue params{JsonValue::Array};
        params.Append("bech32m");
        params.Append(std::move(options));

        m_switches->no_room = true;
        m_switches->FailRecords({c.failing});
        std::string answer;
        try {
            Call(CreateWalletDescriptorMethod(), params);
        } catch (const std::runtime_error& e) {
            answer = e.what();
        }
        m_switches->FailRecords({});
        m_switches->no_room = false;
        EXPECT_EQ(answer, "AddActiveScriptPubKeyManWithDb: writing active ScriptPubKeyMan id failed. The disk is full: "
                          "no descriptor was created, and the wallet is as it was.");
        EXPECT_EQ(DescriptorsOf(xpub), before);
    }

    // Nothing of the failed calls stands in the way of one that the disk takes.
    JsonValue options{JsonValue::Object};
    options.AppendMember("hdkey", xpub);
    JsonValue params{JsonValue::Array};
    params.Append("bech32m");
    params.Append(std::move(options));
    EXPECT_EQ(Call(CreateWalletDescriptorMethod(), std::move(params))["descs"].size(), 2U);
}

} // namespace
} // namespace wallet
