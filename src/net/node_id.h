#pragma once

#include <cstdint>

/// Names one peer connection. No id is used twice in the life of the process.
using NodeId = int64_t;
