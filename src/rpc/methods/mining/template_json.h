#pragma once

// The form in which `getblocktemplate` hands out a template, and its description.

#include "rpc/result.h"
#include "json/json_value.h"

#include <set>
#include <string>

class CBlockIndex;
class ChainstateManager;

namespace interfaces {
class BlockTemplate;
} // namespace interfaces

/// The rules that a client says it knows.
using ClientRules = std::set<std::string>;

/// Describes a template that builds on `prev`, with its time brought up to date. Throws an error object if a rule is in
/// force that the client has to know and does not.
JsonValue BlockTemplateToJSON(interfaces::BlockTemplate& block_template, const CBlockIndex& prev,
                              const ChainstateManager& chainman, const ClientRules& client_rules,
                              const std::string& long_poll_id);

/// The members of that object.
RPCResults BlockTemplateDoc();
