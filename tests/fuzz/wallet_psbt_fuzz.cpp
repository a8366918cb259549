// A partially signed transaction of any bytes, or one that spends the outputs of a fixed wallet, goes through what
// walletprocesspsbt does: it is decoded, filled and signed by the wallet. The wallet either refuses it with an error
// or leaves a record that reads back the same, and a record it calls complete can be extracted.

#include "common/args.h"
#include "fuzz/fuzz.h"
#include "keys/destination.h"
#include "keys/output_type.h"
#include "psbt/psbt.h"
#include "script/sighash.h"
#include "support/bytes.h"
#include "util/check.h"
#include "util/sync.h"
#include "util/translation.h"
#include "wallet/context.h"
#include "wallet/db/sqlite.h"
#include "wallet/keys/flags.h"
#include "wallet/transaction.h"
#include "wallet/wallet.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace wallet;

/// A descriptor wallet in memory with no chain, two scripts of each output type, and one stored transaction that
/// pays all of them.
struct TestWallet {
    TestWallet()
    {
        args.ForceSetArg("-keypool", "2");
        context.args = &args;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        wallet = CWallet::Create(context, "", MakeInMemoryDatabase(), WALLET_FLAG_DESCRIPTORS,
                                 /*deferred_setup=*/false, error, warnings);
        Assert(wallet);
        CMutableTransaction pay;
        pay.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
        LOCK(wallet->cs_wallet);
        for (const OutputType type : ALL_OUTPUT_TYPES) {
            for (const auto& destination :
                 {wallet->GetNewDestination(type, ""), wallet->GetNewChangeDestination(type)}) {
                scripts.push_back(GetScriptForDestination(*Assert(destination)));
                pay.vout.emplace_back(100'000 * scripts.size(), scripts.back());
            }
        }
        funding = MakeTransactionRef(std::move(pay));
        Assert(wallet->AddToWallet(funding, TxStateInactive{}));
    }

    ArgsManager args;
    WalletContext context;
    std::shared_ptr<CWallet> wallet;
    std::vector<CScript> scripts;
    CTransactionRef funding;
};

/// A record whose inputs spend the wallet's outputs, or outputs of the input's own making.
std::optional<PartiallySignedTransaction> Build(FuzzedDataProvider& input, const TestWallet& test)
{
    CMutableTransaction tx;
    tx.version = input.ConsumeIntegralInRange<uint32_t>(1, 3);
    tx.nLockTime = input.ConsumeBool() ? input.ConsumeIntegral<uint32_t>() : 0;
    const size_t input_count{input.ConsumeIntegralInRange<size_t>(1, 4)};
    std::vector<CTxOut> spent;
    for (size_t i{0}; i < input_count; ++i) {
        const bool ours{input.ConsumeBool()};
        const auto n{input.ConsumeIntegralInRange<uint32_t>(0, test.funding->vout.size())};
        tx.vin.emplace_back(COutPoint{ours ? test.funding->GetHash() : Txid::FromUint256(uint256::ONE), n});
        tx.vin.back().nSequence = input.ConsumeBool() ? CTxIn::SEQUENCE_FINAL : input.ConsumeIntegral<uint32_t>();
        if (ours && n < test.funding->vout.size()) {
            spent.push_back(test.funding->vout[n]);
        } else {
            const std::vector<uint8_t> script{ConsumeByteString(input, 100)};
            spent.emplace_back(input.ConsumeIntegral<int64_t>(), CScript(script.begin(), script.end()));
        }
    }
    const size_t output_count{input.ConsumeIntegralInRange<size_t>(0, 3)};
    for (size_t i{0}; i < output_count; ++i) {
        const CScript& script{test.scripts[input.ConsumeIntegralInRange<size_t>(0, test.scripts.size() - 1)]};
        tx.vout.emplace_back(input.ConsumeIntegralInRange<int64_t>(0, 1'000'000), script);
    }

    PartiallySignedTransaction psbt{tx, input.ConsumeBool() ? 2u : 0u};
    for (size_t i{0}; i < psbt.inputs.size(); ++i) {
        PSBTInput& in{psbt.inputs[i]};
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: in.witness_utxo = spent[i]; break;
        case 1: in.non_witness_utxo = test.funding; break;
        case 2:
            in.witness_utxo = spent[i];
            in.non_witness_utxo = test.funding;
            break;
        default: break; // Left for the wallet to find.
        }
        if (input.ConsumeBool()) in.sighash_type = input.ConsumeIntegral<int32_t>();
    }
    // The record as another program would have written it, perhaps cut short or with more after it.
    DataStream bytes;
    psbt.Serialize(bytes);
    std::string text{bytes.str()};
    if (input.ConsumeBool()) text.resize(input.ConsumeIntegralInRange<size_t>(0, text.size()));
    text += input.ConsumeRandomLengthString(200);
    auto read{ParsePsbtBytes(AsBytes(text))};
    if (!read) return std::nullopt;
    return std::move(*read);
}

std::optional<int32_t> ConsumeSighash(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: return std::nullopt;
    case 1: {
        constexpr int32_t TYPES[]{SIGHASH_DEFAULT,
                                  SIGHASH_ALL,
                                  SIGHASH_NONE,
                                  SIGHASH_SINGLE,
                                  SIGHASH_ALL | SIGHASH_ANYONECANPAY,
                                  SIGHASH_NONE | SIGHASH_ANYONECANPAY,
                                  SIGHASH_SINGLE | SIGHASH_ANYONECANPAY};
        return input.PickValueInArray(TYPES);
    }
    default: return input.ConsumeIntegral<int32_t>();
    }
}

} // namespace

void FuzzOne(FuzzedDataProvider& input)
{
    static const TestWallet test;

    std::optional<PartiallySignedTransaction> psbt;
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
        // The command's own argument: base64 text.
        const auto read{ParsePsbtFromBase64(input.ConsumeRandomLengthString())};
        if (read) psbt = *read;
        break;
    }
    case 1: {
        const auto read{ParsePsbtBytes(AsBytes("psqt\xff" + input.ConsumeRandomLengthString()))};
        if (read) psbt = *read;
        break;
    }
    default: psbt = Build(input, test); break;
    }
    if (!psbt) return;

    const PSBTFillOptions options{
        .sign = input.ConsumeBool(),
        .sighash_type = ConsumeSighash(input),
        .finalize = input.ConsumeBool(),
        .zqp32_derivs = input.ConsumeBool(),
    };
    bool complete{false};
    int signed_inputs{0};
    if (test.wallet->FillPSBT(*psbt, options, complete, &signed_inputs)) return;
    // Without signing, every key manager counts each input it could be asked to sign, so only signing bounds the sum.
    Assert(signed_inputs >= 0 && (!options.sign || static_cast<size_t>(signed_inputs) <= psbt->inputs.size()));

    const std::string text{EncodePsbtBase64(*psbt)};
    const auto again{ParsePsbtFromBase64(text)};
    Assert(again && EncodePsbtBase64(*again) == text);
    if (complete) {
        CMutableTransaction tx;
        Assert(FinalizeAndExtractPSBT(*psbt, tx));
    }
}
