#pragma once

#include "common/args.h"
#include "util/chain_type.h"

#include <functional>
#include <initializer_list>
#include <string>

class CChainParams;

namespace init {

struct Option {
    /// With its dash and its help parameter.
    std::string name;
    std::string help;
    /// Besides `ALLOW_ANY`, which every option of the node has.
    uint32_t flags{0};
};

inline constexpr uint32_t DEBUG_ONLY{ArgsManager::DEBUG_ONLY};
inline constexpr uint32_t NETWORK_ONLY{ArgsManager::NETWORK_ONLY};
inline constexpr uint32_t SENSITIVE{ArgsManager::SENSITIVE};

void AddOptions(ArgsManager& args, OptionsCategory category, std::initializer_list<Option> options);

/// A default that differs by network, as "default: a, testnet3: b, ...". `networks` begins with the main one.
std::string DefaultsByNetwork(const ArgsManager& args, std::initializer_list<ChainType> networks,
                              const std::function<std::string(const CChainParams&)>& value);
/// The same for all networks.
std::string DefaultsByNetwork(const ArgsManager& args, const std::function<std::string(const CChainParams&)>& value);

void AddGeneralOptions(ArgsManager& args);
void AddConnectionOptions(ArgsManager& args);
void AddDebugOptions(ArgsManager& args);
void AddRelayOptions(ArgsManager& args);
void AddBlockCreationOptions(ArgsManager& args);
void AddRpcOptions(ArgsManager& args);

} // namespace init
