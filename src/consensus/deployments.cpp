/*
 * Maps names and options onto activation heights and signalling schedules. Buried deployments go
 * through one table that ties each to its height field in `Params`, so reading a height, reporting
 * a name and applying an override share the same row. Version-bits deployments are found by
 * position in `VersionBitsDeploymentTable`.
 */
#include "consensus/deployments.h"

#include <cassert>

using namespace Consensus;

namespace {
struct BuriedDeploymentRow {
    BuriedDeployment deployment;
    int Params::*height;
    std::string_view reported_name;
    /// None for a deployment that options cannot move.
    std::optional<std::string_view> option_name;
};

// Rows must follow the enum's order without gaps, since `RowOf` indexes by the distance from
// `DEPLOYMENT_ZQP34`.
constexpr BuriedDeploymentRow BURIED_DEPLOYMENTS[]{
    {DEPLOYMENT_ZQP34, &Params::nZQP34Height, "zqp34", "zqp34"},
    {DEPLOYMENT_ZQP16, &Params::nZQP16Height, "zqp16", std::nullopt},
    {DEPLOYMENT_ZQP65, &Params::nZQP65Height, "zqp65", "cltv"},
    {DEPLOYMENT_ZQP66, &Params::nZQP66Height, "zqp66", "dersig"},
    {DEPLOYMENT_CSV, &Params::nCSVHeight, "csv", "csv"},
    {DEPLOYMENT_SEGWIT, &Params::nSegwitHeight, "segwit", "segwit"},
};

const BuriedDeploymentRow& RowOf(BuriedDeployment dep)
{
    assert(ValidDeployment(dep));
    return BURIED_DEPLOYMENTS[dep - DEPLOYMENT_ZQP34];
}
} // namespace

int Consensus::Params::DeploymentHeight(BuriedDeployment dep) const
{
    return this->*RowOf(dep).height;
}

std::string DeploymentName(BuriedDeployment dep)
{
    return std::string{RowOf(dep).reported_name};
}

std::optional<BuriedDeployment> GetBuriedDeployment(std::string_view name)
{
    for (const BuriedDeploymentRow& row : BURIED_DEPLOYMENTS) {
        // An absent option name equals no string, so "zqp16" finds nothing, while "cltv" finds
        // `DEPLOYMENT_ZQP65`.
        if (row.option_name == name) return row.deployment;
    }
    return std::nullopt;
}

std::optional<DeploymentPos> GetVersionBitsDeployment(std::string_view name)
{
    for (size_t pos{0}; pos < VersionBitsDeploymentTable.size(); ++pos) {
        if (VersionBitsDeploymentTable[pos].name == name) return static_cast<DeploymentPos>(pos);
    }
    return std::nullopt;
}

void ApplyDeploymentOptions(Params& params, const DeploymentOptions& options)
{
    for (const BuriedDeploymentRow& row : BURIED_DEPLOYMENTS) {
        const auto entry{options.activationHeights.find(row.deployment)};
        // An override for a row without an option name is dropped silently.
        if (row.option_name && entry != options.activationHeights.end()) params.*row.height = entry->second;
    }
    for (const auto& [pos, schedule] : options.versionBitsParameters) {
        if (!ValidDeployment(pos)) continue;
        VersionBitsDeployment& deployment{params.versionBitsDeployments[pos]};
        // All three fields are replaced together, defaults included; the bit, period and threshold
        // stay the network's own.
        deployment.nStartTime = schedule.nStartTime;
        deployment.nTimeout = schedule.nTimeout;
        deployment.min_activation_height = schedule.min_activation_height;
    }
}
