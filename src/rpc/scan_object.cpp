/*
 * Turns a scan argument into output scripts. `ParseScanObject` reads the text and the range,
 * `Parse` makes one or more descriptors of the text, and each is expanded at every index.
 * `provider` is read and filled along the way, so after an error it may keep what was added
 * before.
 */
#include "rpc/errors.h"
#include "rpc/parsers.h"
#include "script/descriptor/descriptor.h"
#include "script/script.h"
#include "script/signing_provider.h"
#include "util/format.h"

#include <algorithm>
#include <iterator>

namespace {

struct ScanObject {
    std::string descriptor;
    std::pair<int64_t, int64_t> range{0, DEFAULT_SCAN_RANGE_END};
};

ScanObject ParseScanObject(const JsonValue& value)
{
    // Keeps the default range, 0 to 1000, which is 1001 positions.
    if (value.IsString()) return {value.GetString()};
    if (!value.IsObject()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Scan object needs to be either a string or an object");
    }
    if (value["desc"].IsNull()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Descriptor needs to be provided in scan object");
    }
    ScanObject object{value["desc"].GetString()};
    if (!value["range"].IsNull()) object.range = ParseRangeArg(value["range"]);
    return object;
}

} // namespace

std::vector<CScript> ExpandScanObject(const JsonValue& scan_object, FlatSigningProvider& provider, bool expand_private)
{
    auto [text, range]{ParseScanObject(scan_object)};
    std::string error;
    const auto descriptors{Parse(text, provider, error, /*require_checksum=*/false)};
    if (descriptors.empty()) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, error);
    // Without this, a descriptor with no range would give the same scripts once per index.
    if (!descriptors.front()->IsRange()) range = {0, 0};

    std::vector<CScript> all_scripts;
    // Both ends are included, and scripts are grouped by index: two descriptors over 0 to 2 are
    // expanded six times, both at 0 first. The 64-bit counter can step past the largest `int`
    // without overflow.
    for (int64_t index = range.first; index <= range.second; ++index) {
        const auto position{static_cast<int>(index)};
        for (const auto& descriptor : descriptors) {
            std::vector<CScript> scripts;
            if (!descriptor->Expand(position, provider, scripts, provider)) {
                throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                         strprintf("Cannot derive script without private keys: '%s'", text));
            }
            if (expand_private) descriptor->ExpandPrivate(position, provider, provider);
            std::ranges::move(scripts, std::back_inserter(all_scripts));
        }
    }
    return all_scripts;
}
