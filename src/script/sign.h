#pragma once

#include "primitives/transaction.h"
#include "script/script.h"
#include "script/signature_creator.h"
#include "script/signature_data.h"
#include "script/signing_provider.h"

#include <cstdint>
#include <map>

class Coin;
struct bilingual_str;

/// Builds as much of the scriptSig and witness that spend `script_pubkey` as `provider` and `sigdata` allow, and
/// records in `sigdata` what was found, made or missing. Returns `sigdata.complete`: whether the result verifies.
bool ProduceSignature(const SigningProvider& provider, const BaseSignatureCreator& creator,
                      const CScript& script_pubkey, SignatureData& sigdata);

/// Signs every input of `tx` as far as possible, keeping the signatures already there. Each input's entry in
/// `input_errors` is set or removed; returns whether none is left. A coin worth MAX_MONEY stands for an unknown amount.
bool SignTransaction(CMutableTransaction& tx, const SigningProvider& provider, const std::map<COutPoint, Coin>& coins,
                     int32_t hash_type, std::map<int, bilingual_str>& input_errors);

/// Whether `script` is a witness program, or a P2SH script behind which `provider` knows one.
bool IsSegWitOutput(const SigningProvider& provider, const CScript& script);
