#pragma once

#include "keys/ecc_context.h"

#include <optional>

/// Every test may sign with this. A test that starts a whole node, which makes its own, must first empty it.
inline std::optional<ECC_Context> g_signing_context;
