/*
 * Expands the packed built-in seeds into address entries with assumed services and a randomized
 * age.
 */
#include "net/fixed_seeds.h"

#include "logging/log.h"
#include "serialize/streams.h"
#include "util/random.h"
#include "util/time.h"

std::vector<CAddress> ConvertSeeds(std::span<const uint8_t> encoded)
{
    constexpr std::chrono::seconds ONE_WEEK{std::chrono::weeks{1}};

    FastRandomContext rng;
    std::vector<CAddress> seeds;
    // Records follow one another without a count, so the list ends where the bytes do.
    for (SpanReader reader{encoded}; !reader.empty();) {
        CService service;
        reader >> WithParams(CNetAddr::V2, service);
        seeds.emplace_back(service, SEED_SERVICES, NowSeconds() - ONE_WEEK - rng.UniformBelow(ONE_WEEK));
        LogDebug(QZLog::NET, "Added hardcoded seed: %s\n", service.ToStringAddrPort());
    }
    return seeds;
}
