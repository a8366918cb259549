#pragma once

#include "rpc/method.h"

// The commands that REST answers with too.
RPCMethod GetBlockchainInfoMethod();
RPCMethod GetDeploymentInfoMethod();
