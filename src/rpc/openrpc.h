#pragma once

#include "rpc/result.h"
#include "json/json_value.h"

class CRPCTable;

/// Describes the commands of `table` in the OpenRPC format, with JSON schemas made from their declarations.
/// Hidden commands and arguments appear only with `show_hidden`.
JsonValue OpenRPCDocument(const CRPCTable& table, bool show_hidden);

/// The description of that document, as a command's result.
RPCResult OpenRPCDocumentResultDoc();
