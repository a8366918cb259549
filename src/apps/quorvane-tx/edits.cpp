#include "apps/quorvane-tx/commands.h"

#include "consensus/limits.h"
#include "policy/policy.h"
#include "primitives/replaceability.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/text.h"

#include <algorithm>

namespace txedit {
namespace {

/// No transaction that fits in a block has an output beyond this one.
constexpr uint32_t MIN_OUTPUT_SIZE{9};
constexpr uint32_t MAX_OUTPUT_INDEX{MAX_BLOCK_WEIGHT / (WITNESS_SCALE_FACTOR * MIN_OUTPUT_SIZE)};

struct Command {
    std::string_view key;
    void (*run)(Workspace&, std::string_view);
};

constexpr Command COMMANDS[]{
    {"nversion", MutateTxVersion},
    {"locktime", MutateTxLocktime},
    {"replaceable", MutateTxReplaceable},
    {"delin", MutateTxDelInput},
    {"in", MutateTxAddInput},
    {"delout", MutateTxDelOutput},
    {"outaddr", MutateTxAddOutAddr},
    {"outpubkey", MutateTxAddOutPubKey},
    {"outmultisig", MutateTxAddOutMultiSig},
    {"outscript", MutateTxAddOutScript},
    {"outdata", MutateTxAddOutData},
    {"sign", MutateTxSign},
    {"load", RegisterLoad},
    {"set", RegisterSet},
};

/// The element of `items` that `text` numbers.
template <typename Item>
auto Select(std::vector<Item>& items, std::string_view text, std::string_view what)
{
    const auto index{ToIntegral<uint32_t>(text)};
    if (!index || *index >= items.size()) throw std::runtime_error{strprintf("%s '%s'", what, text)};
    return items.begin() + *index;
}

auto SelectInput(CMutableTransaction& tx, std::string_view text)
{
    return Select(tx.vin, text, "Invalid TX input index");
}

} // namespace

void MutateTx(Workspace& workspace, std::string_view argument)
{
    const std::string_view key{argument.substr(0, argument.find('='))};
    const auto command{std::ranges::find(COMMANDS, key, &Command::key)};
    if (command == std::end(COMMANDS)) throw std::runtime_error{"unknown command"};
    command->run(workspace, WithoutPrefix(argument.substr(key.size()), "="));
}

uint32_t ParseTrimmedUInt32(std::string_view text, std::string_view message)
{
    const auto number{ToIntegral<uint32_t>(TrimStringView(text))};
    if (!number) throw std::runtime_error{strprintf("%s '%s'", message, text)};
    return *number;
}

void MutateTxVersion(Workspace& workspace, std::string_view value)
{
    const auto version{ToIntegral<uint32_t>(value)};
    if (!version || *version < 1 || *version > MAX_STANDARD_TX_VERSION) {
        throw std::runtime_error{strprintf("Invalid TX version requested: '%s'", value)};
    }
    workspace.tx.version = *version;
}

void MutateTxLocktime(Workspace& workspace, std::string_view value)
{
    const auto lock_time{ToIntegral<uint32_t>(value)};
    if (!lock_time) throw std::runtime_error{strprintf("Invalid TX locktime requested: '%s'", value)};
    workspace.tx.nLockTime = *lock_time;
}

void MutateTxReplaceable(Workspace& workspace, std::string_view value)
{
    const std::span<CTxIn> inputs{value.empty() ? std::span{workspace.tx.vin}
                                                : std::span{SelectInput(workspace.tx, value), 1}};
    for (CTxIn& input : inputs) {
        input.nSequence = std::min(input.nSequence, MAX_REPLACEABLE_SEQUENCE);
    }
}

void MutateTxAddInput(Workspace& workspace, std::string_view value)
{
    const auto fields{SplitAtSeparators<std::string_view>(value, ":")};
    if (fields.size() < 2) throw std::runtime_error{"TX input missing separator"};
    const auto txid{Txid::FromHex(fields[0])};
    if (!txid) throw std::runtime_error{"invalid TX input txid"};
    const auto vout{ToIntegral<uint32_t>(fields[1])};
    if (!vout || *vout > MAX_OUTPUT_INDEX) throw std::runtime_error{strprintf("invalid TX input vout '%s'", fields[1])};
    const uint32_t sequence{fields.size() > 2 ? ParseTrimmedUInt32(fields[2], "invalid TX sequence id")
                                              : CTxIn::SEQUENCE_FINAL};
    workspace.tx.vin.emplace_back(COutPoint{*txid, *vout}, CScript{}, sequence);
}

void MutateTxDelInput(Workspace& workspace, std::string_view value)
{
    workspace.tx.vin.erase(SelectInput(workspace.tx, value));
}

void MutateTxDelOutput(Workspace& workspace, std::string_view value)
{
    workspace.tx.vout.erase(Select(workspace.tx.vout, value, "Invalid TX output index"));
}

} // namespace txedit
