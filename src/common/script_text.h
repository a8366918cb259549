#pragma once

#include "script/script.h"
#include "util/result.h"

#include <string>
#include <string_view>

/// The script for people to read: short pushes as numbers, longer ones in hex, other operations by name. It ends in
/// "[error]" where the script is cut short. With `decode_sighash`, meant for input scripts, the last byte of anything
/// that looks like a signature is shown as its hash type.
std::string ScriptToAsmStr(const CScript& script, bool decode_sighash = false);

/// A text that keeps every byte of the script: `ParseScriptString` reads it back.
std::string FormatScript(const CScript& script);

/// Builds a script from words: decimal numbers, 'quoted strings' to push, 0x-prefixed hex to insert as it is, and
/// opcode names with or without "OP_". Throws `std::runtime_error` at the first word that is none of these.
CScript ParseScriptString(std::string_view text);

/// The signature hash type of a name such as "ALL|ANYONECANPAY" or "DEFAULT", which must match exactly.
util::Result<int> ParseSighashString(std::string_view name);

/// The name of a signature hash type; empty for the default type and for undefined ones.
std::string SighashToStr(int sighash_type);
