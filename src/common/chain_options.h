#pragma once

#include "consensus/chain_params.h"

class ArgsManager;

// Each of these fills in what the options give, and throws `std::runtime_error` with a message for the user if one of
// them is malformed.

/// Reads -testactivationheight and -vbparams. The two functions below include this one.
void HandleDeploymentArgs(const ArgsManager& args, CChainParams::DeploymentOptions& options);
void ReadRegTestArgs(const ArgsManager& args, CChainParams::RegTestOptions& options);
void ReadSigNetArgs(const ArgsManager& args, CChainParams::SigNetOptions& options);
