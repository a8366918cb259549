#pragma once

#include "util/result.h"

namespace kernel {

/// Proof that what validation needs of the process is set up: the fastest SHA-256 is chosen and the random generator is
/// seeded. Make the first one before any other thread hashes; later ones do nothing.
struct Context {
    Context();
};

/// Whether this machine is fit to run on.
[[nodiscard]] util::Result<void> SanityChecks(const Context& context);

} // namespace kernel
