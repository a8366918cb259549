#pragma once

#include "primitives/transaction.h"
#include "psbt/psbt.h"
#include "script/script.h"
#include "util/amount.h"

#include <cstdint>

/// A partially signed transaction of `version` that spends an output of `script` and pays half of it back there,
/// with the funding transaction as its input's full previous transaction.
inline PartiallySignedTransaction SpendingPsbt(const CScript& script, uint32_t version)
{
    CMutableTransaction funding;
    funding.vin.emplace_back();
    funding.vout.emplace_back(COIN, script);
    CMutableTransaction tx;
    tx.vin.emplace_back(funding.GetHash(), 0);
    tx.vout.emplace_back(COIN / 2, script);
    PartiallySignedTransaction psbt{tx, version};
    psbt.inputs[0].non_witness_utxo = MakeTransactionRef(funding);
    return psbt;
}
