#pragma once

#include "script/miniscript/contexts.h"
#include "script/script.h"

#include <optional>
#include <vector>

namespace miniscript::internal {

struct Operation {
    OpcodeType opcode;
    /// What is pushed; for OP_1 to OP_16, their number.
    Bytes data;
};

/// The operations of `script`, last first, with each ...VERIFY opcode split in two. Nothing if the script is cut short
/// or is not in the one form that miniscript writes: shortest pushes, and OP_VERIFY merged wherever it can be.
std::optional<std::vector<Operation>> DecomposeScript(const CScript& script);

/// The number that an operation pushes in its shortest form, if it does.
std::optional<int64_t> ParseScriptNumber(const Operation& operation);

} // namespace miniscript::internal
