// Taking in a proven payment without a rescan.

#include "common/hex_forms.h"
#include "keys/key.h"
#include "keys/key_io.h"
#include "primitives/partial_merkle_tree.h"
#include "rpc/method.h"
#include "rpc/request.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "serialize/streams.h"
#include "unit/support/wallet_fixture.h"
#include "unit/wallet/registry_fixture.h"
#include "util/encodings.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/receive.h"
#include "wallet/rpc/methods.h"
#include "wallet/transaction.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace wallet {
namespace {

/// A wallet whose database can refuse writes, and a payment to one of its keys that was mined before the wallet
/// knew the key, so that only an import can bring it in.
class PrunedFunds : public FaultyRegistryFixture
{
protected:
    PrunedFunds()
    {
        m_key.MakeNewKey(true);
        const CTransactionRef coinbase{m_node.MatureCoinbases(1).front()};
        CMutableTransaction payment{SpendAnyone({{coinbase->GetHash(), 0}}, {COIN})};
        payment.vout.front().scriptPubKey = GetScriptForDestination(WitnessV0KeyHash{m_key.GetPubKey()});
        m_payment = MakeTransactionRef(std::move(payment));
        m_block = m_node.Mine({m_payment});

        DatabaseStatus status;
        bilingual_str error;
        m_wallet = Create("w", status, error);
        Assert(m_wallet);
        FlatSigningProvider keys;
        std::string parse_error;
        auto parsed{Parse("wpkh(" + EncodeSecret(m_key) + ")", keys, parse_error, /*require_checksum=*/false)};
        WalletDescriptor descriptor{std::move(parsed.front()), 1, 0, 1, 0};
        LOCK(m_wallet->cs_wallet);
        Assert(m_wallet->AddWalletDescriptor(descriptor, keys, "", false));
    }

    /// The error code of an import of the payment with a proof of its block, or nothing when it succeeds.
    std::optional<int> Import()
    {
        const std::set<Txid> txids{m_payment->GetHash()};
        DataStream proof;
        proof << CMerkleBlock{*m_block, nullptr, &txids};
        JSONRPCRequest request;
        request.uri = "/wallet/w";
        request.context = &context;
        request.params = JsonValue{JsonValue::Array};
        request.params.Append(EncodeHexTx(*m_payment));
        request.params.Append(HexStr(proof));
        try {
            EXPECT_TRUE(ImportPrunedFundsMethod().HandleRequest(request).IsNull());
        } catch (const JsonValue& error) {
            return error["code"].GetInt<int>();
        }
        return std::nullopt;
    }

    CKey m_key;
    CTransactionRef m_payment;
    std::shared_ptr<const CBlock> m_block;
    std::shared_ptr<CWallet> m_wallet;
};

TEST_F(PrunedFunds, APaymentThatCannotBeStoredFailsTheImportAndALaterOneTakesIt)
{
    EXPECT_EQ(GetBalance(*m_wallet).trusted, 0);
    m_switches->FailRecords({"tx"});
    EXPECT_EQ(Import(), -4);
    EXPECT_EQ(WITH_LOCK(m_wallet->cs_wallet, return m_wallet->GetWalletTx(m_payment->GetHash())), nullptr);

    m_switches->FailRecords({});
    EXPECT_EQ(Import(), std::nullopt);
    EXPECT_EQ(GetBalance(*m_wallet).trusted, COIN);
    LOCK(m_wallet->cs_wallet);
    const CWalletTx* imported{m_wallet->GetWalletTx(m_payment->GetHash())};
    ASSERT_TRUE(imported);
    const auto* confirmed{imported->state<TxStateConfirmed>()};
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->confirmed_block_hash, m_block->GetHash());
    EXPECT_EQ(confirmed->confirmed_block_height, m_node.Tip().nHeight);
    EXPECT_EQ(confirmed->confirmed_block_index, 1);
}

} // namespace
} // namespace wallet
