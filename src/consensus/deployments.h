#pragma once

#include "consensus/params.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct VersionBitsNameEntry {
    const char* name;
    /// Whether a client of block templates may mine without knowing the rule.
    bool gbt_optional_rule;
};

/// Indexed by `Consensus::DeploymentPos`.
inline constexpr std::array<VersionBitsNameEntry, Consensus::MAX_VERSION_BITS_DEPLOYMENTS> VersionBitsDeploymentTable{{
    {.name = "testdummy", .gbt_optional_rule = true},
    {.name = "taproot", .gbt_optional_rule = true},
}};

/// The name under which a deployment is reported.
std::string DeploymentName(Consensus::BuriedDeployment dep);

/// Looks up the name by which options call a deployment, which is not always the reported one.
std::optional<Consensus::BuriedDeployment> GetBuriedDeployment(std::string_view name);
std::optional<Consensus::DeploymentPos> GetVersionBitsDeployment(std::string_view name);

struct VersionBitsParameters {
    int64_t nStartTime{0};
    int64_t nTimeout{0};
    int min_activation_height{0};
};

/// What a test may change about when rules come into force.
struct DeploymentOptions {
    std::unordered_map<Consensus::DeploymentPos, VersionBitsParameters> versionBitsParameters;
    std::unordered_map<Consensus::BuriedDeployment, int> activationHeights;
};

/// Writes `options` over a network's own values. Pay-to-script-hash cannot be moved.
void ApplyDeploymentOptions(Consensus::Params& params, const DeploymentOptions& options);
