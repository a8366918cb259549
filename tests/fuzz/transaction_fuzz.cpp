#include "common/json_forms.h"
#include "consensus/tx_check.h"
#include "consensus/validation_state.h"
#include "fuzz/fuzz.h"
#include "policy/policy.h"
#include "util/check.h"
#include "json/json_value.h"

/// Any transaction that can be read can be checked and shown, and one that is valid is written back as it was read.
void FuzzOne(FuzzedDataProvider& input)
{
    const auto bytes{input.ConsumeRemainingBytes<uint8_t>()};
    const auto decoded{Decode<CMutableTransaction>(bytes)};
    if (!decoded) return;
    const CTransaction tx{*decoded};

    JsonValue shown{JsonValue::Object};
    TxToJsonValue(tx, uint256{}, shown);

    TxValidationState state;
    if (!CheckTransaction(tx, state)) return;
    const auto written{Encode(tx)};
    Assert(written.size() <= bytes.size() && std::equal(written.begin(), written.end(), bytes.begin()));

    std::string reason;
    IsStandardTx(tx, /*datacarrier_budget=*/100'000, /*permit_bare_multisig=*/true, CFeeRate{3000}, reason);
}
