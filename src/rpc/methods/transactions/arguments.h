#pragma once

// The arguments that several transaction commands have in common. The readers throw an error object.

#include "primitives/transaction.h"
#include "psbt/psbt.h"
#include "rpc/method.h"

#include <string_view>

inline constexpr std::string_view RAW_TRANSACTION_CATEGORY{"rawtransactions"};

RPCArg IsWitnessArg();

/// The transaction in "hexstring", read in the forms that "iswitness" allows.
CMutableTransaction ParseHexTxArgs(const RPCCall& call);

/// The argument "sighashtype", whose description is the names of the types between `lead` and `tail`.
RPCArg SighashTypeArg(std::string_view lead, std::string_view tail = {});

PartiallySignedTransaction ParsePsbtArg(const JsonValue& base64);
