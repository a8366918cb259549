/*
 * Turns the text of an output command into one more output at the end of the workspace's
 * transaction. Each handler splits its text at colons, reads the amount, builds a script from the
 * other fields and appends both to vout. Input is refused by throwing before the append, so a
 * refused command adds no output. Pubkey, multisig and script outputs also take a flags field, in
 * which W selects a witness output and S wraps the script in a script hash.
 */
#include "apps/quorvane-tx/commands.h"

#include "common/script_text.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "script/solver.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/money_text.h"
#include "util/text.h"

#include <algorithm>

namespace txedit {
namespace {

using Fields = std::vector<std::string_view>;

// The fields are views into `value`, so they are valid only as long as the command's text is.
Fields SplitFields(std::string_view value)
{
    return SplitAtSeparators<std::string_view>(value, ":");
}

// Asks for an amount and at least one more field. With `most` at 3, `1:KEY` and `1:KEY:WS` pass,
// while `1` and `1:KEY:W:S` throw; both flags therefore share one field.
Fields SplitFields(std::string_view value, size_t most)
{
    Fields fields{SplitFields(value)};
    if (fields.size() < 2 || fields.size() > most) throw std::runtime_error{"TX output missing or too many separators"};
    return fields;
}

// The letters may stand in either order and count in upper case only: `WS` and `SW` set both, `w`
// sets neither.
struct Flags {
    bool witness{false};
    bool script_hash{false};

    /// The flags are the field at `index`, if that is the last.
    Flags(const Fields& fields, size_t index)
    {
        if (fields.size() != index + 1) return;
        witness = fields[index].find('W') != std::string_view::npos;
        script_hash = fields[index].find('S') != std::string_view::npos;
    }
};

CAmount ExtractAndValidateValue(std::string_view text)
{
    const auto amount{ParseAmount(text)};
    if (!amount) throw std::runtime_error{"invalid TX output value"};
    return *amount;
}

CPubKey ParsePubKey(std::string_view hex)
{
    const CPubKey key{ParseHex(hex)};
    // The full check also makes sure that the key is a point on the curve, beyond its length and
    // first byte.
    if (!key.IsFullyValid()) throw std::runtime_error{"invalid TX output pubkey"};
    return key;
}

// Nodes do not relay spends of version 0 witness outputs that use uncompressed keys, so coins sent
// to such an output would be hard to move.
void RequireCompressed(std::span<const CPubKey> keys)
{
    if (!std::ranges::all_of(keys, &CPubKey::IsCompressed)) {
        throw std::runtime_error{"Uncompressed pubkeys are not useable for SegWit outputs"};
    }
}

CScript PayToScriptHash(const CScript& script)
{
    // The spender has to push the whole redeem script as one stack element. A longer script would
    // make the output impossible to spend, and the hash alone would not show it.
    if (script.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        throw std::runtime_error{
            strprintf("redeemScript exceeds size limit: %d > %d", script.size(), MAX_SCRIPT_ELEMENT_SIZE)};
    }
    return GetScriptForDestination(ScriptHash{script});
}

CScript Wrap(CScript script, Flags flags)
{
    // The witness step comes first. With both flags the script hash then covers the 34-byte
    // witness program, and the size limit of PayToScriptHash applies to that program rather than
    // to the longer script inside it.
    if (flags.witness) script = GetScriptForDestination(WitnessV0ScriptHash{script});
    return flags.script_hash ? PayToScriptHash(script) : script;
}

} // namespace

void MutateTxAddOutAddr(Workspace& workspace, std::string_view value)
{
    const Fields fields{SplitFields(value, 2)};
    const CAmount amount{ExtractAndValidateValue(fields[0])};
    const CTxDestination destination{DecodeDestination(fields[1])};
    // DecodeDestination reports unreadable text through an invalid destination, so this check has
    // to come before a script is made from it.
    if (!IsValidDestination(destination)) throw std::runtime_error{"invalid TX output address"};
    workspace.tx.vout.emplace_back(amount, GetScriptForDestination(destination));
}

void MutateTxAddOutPubKey(Workspace& workspace, std::string_view value)
{
    const Fields fields{SplitFields(value, 3)};
    const CAmount amount{ExtractAndValidateValue(fields[0])};
    const CPubKey key{ParsePubKey(fields[1])};
    const Flags flags{fields, 2};
    if (flags.witness) RequireCompressed({&key, 1});
    // Wrap is not used here, because W means something else for a single key: the program holds
    // the hash of the key, not the hash of a script.
    const CScript script{flags.witness ? GetScriptForDestination(WitnessV0KeyHash{key}) : GetScriptForRawPubKey(key)};
    workspace.tx.vout.emplace_back(amount, flags.script_hash ? PayToScriptHash(script) : script);
}

void MutateTxAddOutMultiSig(Workspace& workspace, std::string_view value)
{
    constexpr size_t FIRST_KEY{3};
    const Fields fields{SplitFields(value)};
    if (fields.size() < FIRST_KEY) throw std::runtime_error{"Not enough multisig parameters"};
    const CAmount amount{ExtractAndValidateValue(fields[0])};
    const uint32_t required{ParseTrimmedUInt32(fields[1], "invalid multisig required number")};
    const uint32_t total{ParseTrimmedUInt32(fields[2], "invalid multisig total number")};
    // Index just past the last key. For `1:2:3:A:B:C:W` it is 3 + 3 = 6, the place of the flags
    // field.
    const size_t keys_end{FIRST_KEY + total};
    if (fields.size() < keys_end) throw std::runtime_error{"incorrect number of multisig pubkeys"};
    // A total of zero fails too, since a required number of at least 1 exceeds it. Past this point
    // `total` is at most MAX_PUBKEYS_PER_MULTISIG, which bounds the vector below.
    if (required < 1 || required > total || total > MAX_PUBKEYS_PER_MULTISIG) {
        throw std::runtime_error{
            strprintf("multisig parameter mismatch. Required %u of %usignatures.", required, total)};
    }

    std::vector<CPubKey> keys(total);
    std::ranges::transform(std::span{fields}.subspan(FIRST_KEY, total), keys.begin(), ParsePubKey);
    // One field may follow the keys, the flags. In the example with `keys_end` at 6, seven fields
    // pass and eight throw.
    if (fields.size() > keys_end + 1) throw std::runtime_error{"Too many parameters"};
    const Flags flags{fields, keys_end};
    if (flags.witness) RequireCompressed(keys);
    workspace.tx.vout.emplace_back(amount, Wrap(GetScriptForMultisig(required, keys), flags));
}

void MutateTxAddOutScript(Workspace& workspace, std::string_view value)
{
    // The cut at colons comes before the script is parsed, so a script cannot contain a colon, not
    // even in quoted text.
    const Fields fields{SplitFields(value)};
    if (fields.size() < 2) throw std::runtime_error{"TX output missing separator"};
    const CAmount amount{ExtractAndValidateValue(fields[0])};
    const CScript script{ParseScriptString(fields[1])};
    // Measured before wrapping, because afterwards the output would hold just a short hash of the
    // script.
    if (script.size() > MAX_SCRIPT_SIZE) {
        throw std::runtime_error{strprintf("script exceeds size limit: %d > %d", script.size(), MAX_SCRIPT_SIZE)};
    }
    workspace.tx.vout.emplace_back(amount, Wrap(script, Flags{fields, 2}));
}

void MutateTxAddOutData(Workspace& workspace, std::string_view value)
{
    CAmount amount{0};
    // The amount is optional: `beef` gives an output of zero, `0.5:beef` one of 0.5, and `:beef`
    // is refused.
    if (const size_t colon{value.find(':')}; colon != std::string_view::npos) {
        if (colon == 0) throw std::runtime_error{"TX output value not specified"};
        amount = ExtractAndValidateValue(value.substr(0, colon));
        value.remove_prefix(colon + 1);
    }
    if (!IsHex(value)) throw std::runtime_error{"invalid TX output data"};
    // OP_RETURN makes the output unspendable, so an amount given with the data can never be
    // recovered.
    workspace.tx.vout.emplace_back(amount, CScript{} << OP_RETURN << ParseHex(value));
}

} // namespace txedit
