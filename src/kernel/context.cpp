/*
 * Process-wide setup runs once, however many contexts are made; a separate check tests the
 * system's random generator.
 */
#include "kernel/context.h"

#include "crypto/sha256.h"
#include "logging/log.h"
#include "util/random.h"

#include <mutex>
#include <string>

namespace kernel {

Context::Context()
{
    // Contexts made concurrently wait until the first has finished the setup.
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string implementation{SHA256AutoDetect()};
        LogInfo("Using the '%s' SHA256 implementation", implementation);
        InitRandomness();
    });
}

util::Result<void> SanityChecks(const Context&)
{
    if (!RandomSanityCheck()) return util::Error{Untranslated("OS cryptographic RNG sanity check failure. Aborting.")};
    return {};
}

} // namespace kernel
