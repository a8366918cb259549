/*
 * Turns a partially signed transaction into its byte or base64 form and back. Reading checks the
 * magic, then collects the global map, whose records may come in any order, and decides only at
 * its end whether they fit the version. The resulting layout tells how many input and output maps
 * follow and, in version 0, supplies what each one takes from the unsigned transaction. A failure
 * while reading leaves as an exception, which `ParsePsbtBytes` turns into an error result. Writing
 * emits the global, input and output maps in the order in which they are read.
 */
#include "psbt/psbt.h"
#include "psbt/records.h"
#include "util/encodings.h"
#include "util/format.h"

#include <array>

using namespace psbt;

namespace {

using Magic = std::array<unsigned char, 5>;
// The last byte is above 0x7f, so no plain ASCII text, base64 included, can match.
constexpr Magic PSBT_MAGIC{'p', 's', 'q', 't', 0xff};

// These are the type bytes of the serialized records, so renumbering one breaks existing data. A
// type not listed here is kept uninterpreted and written back.
enum GlobalType : uint8_t {
    PSBT_GLOBAL_UNSIGNED_TX = 0x00,
    PSBT_GLOBAL_XPUB = 0x01,
    PSBT_GLOBAL_TX_VERSION = 0x02,
    PSBT_GLOBAL_FALLBACK_LOCKTIME = 0x03,
    PSBT_GLOBAL_INPUT_COUNT = 0x04,
    PSBT_GLOBAL_OUTPUT_COUNT = 0x05,
    PSBT_GLOBAL_TX_MODIFIABLE = 0x06,
    PSBT_GLOBAL_VERSION = 0xfb,
};

/// The records that take the place of the unsigned transaction in version 2.
struct Version2Record {
    GlobalType type;
    std::string_view name;
    // Consulted for version 2 only. Version 0 refuses every record in the table, required or not.
    bool required;
};
constexpr std::array<Version2Record, 5> VERSION_2_RECORDS{{
    {PSBT_GLOBAL_TX_VERSION, "PSQT_GLOBAL_TX_VERSION", true},
    {PSBT_GLOBAL_FALLBACK_LOCKTIME, "PSQT_GLOBAL_FALLBACK_LOCKTIME", false},
    {PSBT_GLOBAL_INPUT_COUNT, "PSQT_GLOBAL_INPUT_COUNT", true},
    {PSBT_GLOBAL_OUTPUT_COUNT, "PSQT_GLOBAL_OUTPUT_COUNT", true},
    {PSBT_GLOBAL_TX_MODIFIABLE, "PSQT_GLOBAL_TX_MODIFIABLE", false},
}};

/// What the global map says about the maps that follow it.
struct Layout {
    // Empty if the map has no version record, which counts as version 0.
    std::optional<uint32_t> version;
    /// Version 0 only.
    std::optional<CMutableTransaction> tx;
    // Taken from the unsigned transaction in version 0 and from the count records in version 2.
    uint64_t input_count{0};
    uint64_t output_count{0};
};

void ReadUnsignedTx(MapReader& map, PartiallySignedTransaction& record, Layout& layout)
{
    CMutableTransaction& tx{layout.tx.emplace()};
    // `WITHOUT_WITNESS` matters for a transaction with no inputs: with witnesses allowed, its
    // empty input list would be taken for the start of the extended form.
    map.CheckKeySize("Global Unsigned TX").ReadInto(WITHOUT_WITNESS(tx));
    for (const CTxIn& input : tx.vin) {
        if (!input.scriptSig.empty()) Reject("Unsigned tx does not have empty scriptSigs and scriptWitnesses.");
    }
    // Version 2 has records of its own for these two values, so both versions end up in the same
    // fields.
    record.tx_version = tx.version;
    record.fallback_locktime = tx.nLockTime;
    layout.input_count = tx.vin.size();
    layout.output_count = tx.vout.size();
}

void ReadXpub(MapReader& map, PartiallySignedTransaction& record)
{
    map.CheckKeySize("Global XPUB", BARE_KEY_SIZE + ZQP32_EXTKEY_WITH_VERSION_SIZE);
    CExtPubKey xpub;
    xpub.DecodeWithVersion(map.KeyData().data());
    if (!xpub.pubkey.IsFullyValid()) Reject("Invalid pubkey");
    // Several extended keys may share one origin, so each origin holds a set. `WriteXpubs` unfolds
    // it into one record per key.
    record.global_xpubs[map.ReadKeyOrigin()].insert(xpub);
}

void ReadRecord(MapReader& map, PartiallySignedTransaction& record, Layout& layout)
{
    switch (map.Type()) {
    case PSBT_GLOBAL_UNSIGNED_TX: return ReadUnsignedTx(map, record, layout);
    case PSBT_GLOBAL_XPUB: return ReadXpub(map, record);
    case PSBT_GLOBAL_TX_VERSION: return map.CheckKeySize("Global Transaction Version").ReadInto(record.tx_version);
    case PSBT_GLOBAL_FALLBACK_LOCKTIME:
        return map.CheckKeySize("Global Fallback Locktime").ReadInto(record.fallback_locktime.emplace());
    case PSBT_GLOBAL_INPUT_COUNT:
        return map.CheckKeySize("Global Input Count").ReadInto(AsCompactSize(layout.input_count));
    case PSBT_GLOBAL_OUTPUT_COUNT:
        return map.CheckKeySize("Global Output Count").ReadInto(AsCompactSize(layout.output_count));
    case PSBT_GLOBAL_TX_MODIFIABLE:
        record.tx_modifiable.emplace(map.CheckKeySize("Global TX Modifiable Flags").Read<uint8_t>());
        return;
    case PSBT_GLOBAL_VERSION:
        layout.version = map.CheckKeySize("Global PSQT Version").Read<uint32_t>();
        if (*layout.version > PSBT_VERSION_2) Reject("Unsupported version number");
        return;
    default: return map.ReadUninterpreted(record.proprietary, record.unknown);
    }
}

// Runs after the last global record, since a version record may follow the records it governs.
void CheckRecordsFitVersion(const MapReader& map, const Layout& layout)
{
    if (layout.version == PSBT_VERSION_2) {
        for (const auto& [type, name, required] : VERSION_2_RECORDS) {
            if (required && !map.HasSeenBareKey(type)) Reject(strprintf("%s is required in PSQTv2", name));
        }
        if (layout.tx) Reject("PSQT_GLOBAL_UNSIGNED_TX is not allowed in PSQTv2");
        return;
    }
    // An empty optional compares less than any value, so a missing version goes on as version 0.
    // Versions above 2 were refused on reading, which leaves only 1 to stop here.
    if (layout.version > PSBT_VERSION_0) Reject("There is no PSQT version 1");
    if (!layout.tx) Reject("No unsigned transaction was provided");
    for (const auto& [type, name, required] : VERSION_2_RECORDS) {
        if (map.HasSeenBareKey(type)) Reject(strprintf("%s is not allowed in PSQTv0", name));
    }
}

// Without a full previous transaction there is nothing to compare. The txid leaves witnesses out,
// so it is the same whether or not the record carried them.
void CheckPreviousTx(const PSBTInput& input)
{
    const CTransactionRef& previous{input.non_witness_utxo};
    if (!previous) return;
    if (previous->GetHash() != input.previous_txid) Reject("Non-witness UTXO does not match outpoint hash");
    if (input.previous_vout >= previous->vout.size()) Reject("Input specifies output index that does not exist");
}

// The counts are a stranger's, so these two reserve nothing.

void ReadInputs(SpanReader& stream, const Layout& layout, std::vector<PSBTInput>& inputs)
{
    for (uint64_t i{0}; i < layout.input_count; ++i) {
        // Tested before each map, so a count far beyond the data ends the loop when the bytes run
        // out.
        if (stream.empty()) Reject("Inputs provided does not match the number of inputs in transaction.");
        if (layout.tx) {
            const CTxIn& input{layout.tx->vin[i]};
            // Version 0 input maps carry no outpoint, so it is set from the unsigned transaction
            // before the map is read; `CheckPreviousTx` needs it afterwards.
            stream >> inputs.emplace_back(PSBT_VERSION_0, input.prevout.hash, input.prevout.n, input.nSequence);
        } else {
            inputs.emplace_back(stream, PSBT_VERSION_2);
        }
        CheckPreviousTx(inputs.back());
    }
}

void ReadOutputs(SpanReader& stream, const Layout& layout, std::vector<PSBTOutput>& outputs)
{
    for (uint64_t i{0}; i < layout.output_count; ++i) {
        if (stream.empty()) Reject("Outputs provided does not match the number of outputs in transaction.");
        if (layout.tx) {
            const CTxOut& output{layout.tx->vout[i]};
            stream >> outputs.emplace_back(PSBT_VERSION_0, output.nValue, output.scriptPubKey);
        } else {
            outputs.emplace_back(stream, PSBT_VERSION_2);
        }
    }
}

void WriteXpubs(MapWriter& map, const PartiallySignedTransaction& record)
{
    for (const auto& [origin, xpubs] : record.global_xpubs) {
        for (const CExtPubKey& xpub : xpubs) {
            std::array<unsigned char, ZQP32_EXTKEY_WITH_VERSION_SIZE> code;
            xpub.EncodeWithVersion(code.data());
            map.Key(PSBT_GLOBAL_XPUB, code).OriginValue(origin);
        }
    }
}

void WriteVersion2Records(MapWriter& map, const PartiallySignedTransaction& record)
{
    const uint64_t input_count{record.inputs.size()};
    const uint64_t output_count{record.outputs.size()};
    map.Key(PSBT_GLOBAL_TX_VERSION).Value(record.tx_version);
    map.WriteIfPresent(PSBT_GLOBAL_FALLBACK_LOCKTIME, record.fallback_locktime);
    map.Key(PSBT_GLOBAL_INPUT_COUNT).Value(AsCompactSize(input_count));
    map.Key(PSBT_GLOBAL_OUTPUT_COUNT).Value(AsCompactSize(output_count));
    if (record.tx_modifiable) {
        map.Key(PSBT_GLOBAL_TX_MODIFIABLE).Value(static_cast<uint8_t>(record.tx_modifiable->to_ulong()));
    }
    // The only place that writes a version record: version 0 is written without one, even if it
    // was read with one.
    map.Key(PSBT_GLOBAL_VERSION).Value(record.GetVersion());
}

} // namespace

// Appends to the inputs and outputs and clears nothing, so it expects a newly made object. If it
// throws, the object is left partly filled.
void PartiallySignedTransaction::Unserialize(SpanReader& stream)
{
    Magic magic;
    stream >> magic;
    if (magic != PSBT_MAGIC) Reject("Invalid PSQT magic bytes");

    Layout layout;
    MapReader map{stream, "global", "the global map"};
    while (map.Next())
        ReadRecord(map, *this, layout);
    CheckRecordsFitVersion(map, layout);
    m_version = layout.version;
    ReadInputs(stream, layout, inputs);
    ReadOutputs(stream, layout, outputs);
}

void PartiallySignedTransaction::Serialize(DataStream& stream) const
{
    stream << PSBT_MAGIC;
    MapWriter map{stream};
    if (GetVersion() == PSBT_VERSION_0) {
        const CMutableTransaction tx{GetUnsignedTx().value()};
        map.Key(PSBT_GLOBAL_UNSIGNED_TX).Value(WITHOUT_WITNESS(tx));
    }
    WriteXpubs(map, *this);
    if (GetVersion() == PSBT_VERSION_2) WriteVersion2Records(map, *this);
    map.WriteProprietary(proprietary);
    map.Finish(unknown);

    for (const PSBTInput& input : inputs)
        stream << input;
    for (const PSBTOutput& output : outputs)
        stream << output;
}

util::Result<PartiallySignedTransaction> ParsePsbtBytes(std::span<const std::byte> bytes)
{
    PartiallySignedTransaction record;
    SpanReader stream{bytes};
    try {
        stream >> record;
    } catch (const std::exception& failure) {
        return util::Error{Untranslated(failure.what())};
    }
    // The bytes must hold exactly one record, so whatever follows the last map is an error.
    if (!stream.empty()) return util::Error{Untranslated("extra data after PSQT")};
    return record;
}

util::Result<PartiallySignedTransaction> ParsePsbtFromBase64(std::string_view text)
{
    const auto bytes{Base64Decode(text)};
    if (!bytes) return util::Error{Untranslated("invalid base64")};
    return ParsePsbtBytes(std::as_bytes(std::span{*bytes}));
}

std::string EncodePsbtBase64(const PartiallySignedTransaction& psbt)
{
    DataStream stream;
    stream << psbt;
    return Base64Encode(std::span<const std::byte>{stream.data(), stream.size()});
}
