#pragma once

#include "primitives/transaction.h"
#include "json/json_value.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

/// The command language of quorvane-tx. Every command takes the text after its "=", and throws `std::runtime_error`
/// with a message for the user if it cannot be carried out.
namespace txedit {

/// What the commands work on.
struct Workspace {
    CMutableTransaction tx;
    std::map<std::string, JsonValue, std::less<>> registers;
};

/// Carries out one `key=value` argument.
void MutateTx(Workspace& workspace, std::string_view argument);

void MutateTxVersion(Workspace& workspace, std::string_view value);
void MutateTxLocktime(Workspace& workspace, std::string_view value);
void MutateTxReplaceable(Workspace& workspace, std::string_view value);
void MutateTxAddInput(Workspace& workspace, std::string_view value);
void MutateTxDelInput(Workspace& workspace, std::string_view value);
void MutateTxDelOutput(Workspace& workspace, std::string_view value);

void MutateTxAddOutAddr(Workspace& workspace, std::string_view value);
void MutateTxAddOutPubKey(Workspace& workspace, std::string_view value);
void MutateTxAddOutMultiSig(Workspace& workspace, std::string_view value);
void MutateTxAddOutScript(Workspace& workspace, std::string_view value);
void MutateTxAddOutData(Workspace& workspace, std::string_view value);

void RegisterSet(Workspace& workspace, std::string_view value);
void RegisterLoad(Workspace& workspace, std::string_view value);
/// Signs what it can with the registers "privatekeys" and "prevtxs". Needs the elliptic-curve context.
void MutateTxSign(Workspace& workspace, std::string_view value);

/// Throws `message`, followed by the quoted text, unless that is a number between optional white space.
uint32_t ParseTrimmedUInt32(std::string_view text, std::string_view message);

} // namespace txedit
