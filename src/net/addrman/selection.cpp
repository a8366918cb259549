// Random choices from the address tables: one address to connect to, or a sample to pass on.

#include "net/addrman/addrman_impl.h"

#include "logging/log.h"

#include <algorithm>

namespace {

/// Every rejection makes the next entry this much likelier to pass, so that a table of poor entries still yields one.
constexpr double CHANCE_GROWTH{1.2};
// Draws run from 0 to 2^30 - 1, and 1 << 30 still fits in an int.
constexpr int CHANCE_BITS{30};
constexpr size_t PERCENT{100};

} // namespace

// Looks through one random bucket from a random slot, wrapping at the end, and returns the first
// entry of a wanted network. Null means only that this bucket had none, so the caller tries again.
const AddrInfo* AddrManImpl::ProbeTable(bool tried, const std::vector<Network>& networks)
{
    const auto table{Table(tried)};
    const Bucket& bucket{table[rng.UniformBelow(table.size())]};
    const int first_slot{rng.UniformBelow(SLOTS_PER_BUCKET)};
    for (int step = 0; step < SLOTS_PER_BUCKET; ++step) {
        const nid_type id{bucket[(first_slot + step) % SLOTS_PER_BUCKET]};
        if (id == EMPTY_SLOT) continue;
        const AddrInfo& info{mapInfo.at(id)};
        if (networks.empty() || std::ranges::find(networks, info.GetNetwork()) != networks.end()) return &info;
    }
    return nullptr;
}

AddrMan::Selection AddrManImpl::SelectAddress(bool new_only, const std::vector<Network>& networks)
{
    const auto has_candidates{[&](bool in_new) {
        if (networks.empty()) return Count(std::nullopt, in_new) > 0;
        return std::ranges::any_of(networks, [&](Network network) { return Count(network, in_new) > 0; });
    }};
    // The loop below ends only by selecting something, so a table without a candidate must be
    // ruled out here. Count and ProbeTable both go by GetNetwork, which keeps their answers in
    // agreement.
    const bool from_new{has_candidates(/*in_new=*/true)};
    const bool from_tried{!new_only && has_candidates(/*in_new=*/false)};
    if (!from_new && !from_tried) return {};
    // With candidates in both tables the odds are even, whatever the sizes of the tables.
    const bool tried{from_new && from_tried ? rng.DrawBool() : from_tried};

    const NodeSeconds now{NowSeconds()};
    double chance_factor{1.0};
    while (true) {
        const AddrInfo* const info{ProbeTable(tried, networks)};
        if (!info) continue;
        const auto draw{static_cast<double>(rng.DrawBits(CHANCE_BITS))};
        // An entry with a chance of 0.01 passes at about 0.06 after 10 rejections, and surely
        // after 26, as 1.2^26 is about 114. Probes that find nothing do not raise the factor.
        if (draw < chance_factor * info->SelectionChance(now) * (1 << CHANCE_BITS)) {
            LogDebug(QZLog::ADDRMAN, "Selected %s from %s\n", info->ToStringAddrPort(), tried ? "tried" : "new");
            return {*info, info->nLastAttemptTime};
        }
        chance_factor *= CHANCE_GROWTH;
    }
}

std::vector<CAddress> AddrManImpl::GetAddresses(size_t max_addresses, size_t max_percent,
                                                std::optional<Network> network, bool filtered)
{
    size_t wanted{vRandom.size()};
    // Zero means no limit for both arguments. With 1050 entries and 23 percent, 1050 * 23 / 100
    // gives 241.
    if (max_percent != 0) wanted = wanted * std::min(max_percent, PERCENT) / PERCENT;
    if (max_addresses != 0) wanted = std::min(wanted, max_addresses);

    const NodeSeconds now{NowSeconds()};
    std::vector<CAddress> sample;
    sample.reserve(wanted);
    // A shuffle that stops early: each step swaps a random entry from the unvisited rest into
    // place i, so none is drawn twice. Entries filtered out use up a step, so the sample can be
    // smaller than wanted.
    for (size_t i = 0; i < vRandom.size() && sample.size() < wanted; ++i) {
        SwapRandomOrder(i, i + rng.UniformBelow(vRandom.size() - i));
        const AddrInfo& info{mapInfo.at(vRandom[i])};
        if (network && info.GetNetClass() != *network) continue;
        if (filtered && info.IsPoorQuality(now)) continue;
        sample.push_back(info);
    }
    LogDebug(QZLog::ADDRMAN, "GetAddr returned %d random addresses\n", sample.size());
    return sample;
}
