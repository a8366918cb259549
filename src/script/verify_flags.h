#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// A set of script rules. Each flag only ever turns valid spends into invalid ones.
using ScriptVerifyFlags = uint64_t;

inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_NONE{0};
/// Run the redeem script of a pay-to-script-hash output.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_P2SH{1U << 0};
/// Require strict DER, a defined hash type, and a compressed or uncompressed public key.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_STRICTENC{1U << 1};
/// Require strict DER signatures.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_DERSIG{1U << 2};
/// Require strict DER signatures whose S lies in the lower half of the group order.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_LOW_S{1U << 3};
/// The extra element that a multisig check consumes must be empty.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_NULLDUMMY{1U << 4};
/// The scriptSig may only push data.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_SIGPUSHONLY{1U << 5};
/// Pushes and numeric operands must take their shortest form.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_MINIMALDATA{1U << 6};
/// Refuse to execute the no-ops that are kept for upgrades.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS{1U << 7};
/// Exactly one element may remain. Needs SCRIPT_VERIFY_P2SH and SCRIPT_VERIFY_WITNESS.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_CLEANSTACK{1U << 8};
/// Enforce OP_CHECKLOCKTIMEVERIFY, which is otherwise a no-op.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY{1U << 9};
/// Enforce OP_CHECKSEQUENCEVERIFY, which is otherwise a no-op.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_CHECKSEQUENCEVERIFY{1U << 10};
/// Run witness programs. Needs SCRIPT_VERIFY_P2SH.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_WITNESS{1U << 11};
/// Refuse witness programs whose version or size has no meaning yet.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM{1U << 12};
/// In version 0 witness scripts a condition must be empty or the byte 0x01.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_MINIMALIF{1U << 13};
/// A signature that fails its check must be empty.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_NULLFAIL{1U << 14};
/// Version 0 witness scripts take compressed keys only.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_WITNESS_PUBKEYTYPE{1U << 15};
/// Refuse legacy scripts that hold OP_CODESEPARATOR or one of the signatures they check.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_CONST_SCRIPTCODE{1U << 16};
/// Run taproot programs.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_TAPROOT{1U << 17};
/// Refuse taproot leaves whose version has no meaning yet.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION{1U << 18};
/// Refuse tapscripts that hold an OP_SUCCESSx opcode.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS{1U << 19};
/// Refuse tapscript keys whose size has no meaning yet.
inline constexpr ScriptVerifyFlags SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE{1U << 20};

/// The rules under which transactions are relayed and signed: every flag but SCRIPT_VERIFY_SIGPUSHONLY.
inline constexpr ScriptVerifyFlags STANDARD_VERIFY_FLAG_SET{0x1FFFDF};

/// The names of the set flags in alphabetical order, then any unnamed bits as one hexadecimal number.
std::vector<std::string> GetScriptFlagNames(ScriptVerifyFlags flags);
