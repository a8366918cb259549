#pragma once

#include "script/execution_data.h"
#include "script/script.h"
#include "script/script_error.h"
#include "script/signature_checker.h"
#include "script/taproot.h"
#include "script/verify_flags.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Everything here is re-entrant and throws nothing. A null `error` is allowed; any other always receives a code.

/// The truth of a stack element: false for any encoding of zero, negative zero included.
bool CastToBool(std::span<const uint8_t> element);

/// Removes the top element. Throws `std::runtime_error` on an empty stack, which every caller rules out first.
void popstack(ScriptStack& stack);

/// Removes from `script` every occurrence of `pattern` that starts where an operation does; returns their number.
int FindAndDelete(CScript& script, const CScript& pattern);

/// Runs one script on `stack`, whose content means nothing after a failure. `sigversion` may not be TAPROOT.
bool EvalScript(ScriptStack& stack, const CScript& script, ScriptVerifyFlags flags, const BaseSignatureChecker& checker,
                SigVersion sigversion, ScriptExecutionData& execdata, ScriptError_t* error = nullptr);
bool EvalScript(ScriptStack& stack, const CScript& script, ScriptVerifyFlags flags, const BaseSignatureChecker& checker,
                SigVersion sigversion, ScriptError_t* error = nullptr);

/// Whether an input with this scriptSig and witness (null for none) may spend an output with `script_pubkey`.
bool VerifyScript(const CScript& script_sig, const CScript& script_pubkey, const CScriptWitness* witness,
                  ScriptVerifyFlags flags, const BaseSignatureChecker& checker, ScriptError_t* error = nullptr);

/// The signature operations of an input's version 0 witness program, native or wrapped in P2SH.
size_t CountWitnessSigOps(const CScript& script_sig, const CScript& script_pubkey, const CScriptWitness& witness,
                          ScriptVerifyFlags flags);
