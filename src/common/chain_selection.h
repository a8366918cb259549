#pragma once

#include "consensus/chain_params.h"
#include "util/chain_type.h"

#include <cstdint>
#include <memory>
#include <string>

class ArgsManager;

/// The little that a program which only talks to a node needs to know of its network.
class CBaseChainParams
{
public:
    CBaseChainParams(uint16_t rpc_port, std::string data_dir) : rpcPort{rpc_port}, dataDir{std::move(data_dir)} {}

    uint16_t RPCPort() const { return rpcPort; }
    /// The network's directory inside the data directory; empty for the main network.
    const std::string& DataDir() const { return dataDir; }

private:
    uint16_t rpcPort;
    std::string dataDir;
};

/// Registers the options that choose a network and shape its parameters.
void SetupChainParamsBaseOptions(ArgsManager& args);

std::unique_ptr<CBaseChainParams> CreateBaseChainParams(ChainType type);

/// Builds a network's parameters as the options in `args` shape them. A bad option throws `std::runtime_error`.
std::unique_ptr<const CChainParams> CreateChainParams(const ArgsManager& args, ChainType type);

/// Sets what `BaseParams` returns, and which section of the configuration `gArgs` reads. Call before threads start.
void SelectBaseParams(ChainType type);

/// Does `SelectBaseParams`, then sets what `Params` returns. If an option is bad it throws, leaving `Params` as it was.
void SelectParams(ChainType type);

/// Aborts if no network has been selected.
const CBaseChainParams& BaseParams();
