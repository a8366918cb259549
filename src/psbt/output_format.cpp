/*
 * Reads and writes the key-value map of one PSBT output. Unserialize hands each record to
 * ReadRecord, which picks the field by record type and rejects what the PSBT version does not
 * allow, and then checks that the required records were there. Serialize is its counterpart and
 * omits empty optional fields. The version must be set before reading starts, because both the
 * dispatch and the final check depend on it.
 */
#include "psbt/maps.h"
#include "psbt/records.h"
#include "script/taproot_builder.h"
#include "util/check.h"

using namespace psbt;

namespace {

// These values are the wire format shared with other PSBT software, so changing one makes existing
// data unreadable or gives it another meaning.
enum OutputRecordType : uint8_t {
    PSBT_OUT_REDEEM_SCRIPT = 0x00,
    PSBT_OUT_WITNESS_SCRIPT = 0x01,
    PSBT_OUT_HD_KEYPATH = 0x02,
    PSBT_OUT_AMOUNT = 0x03,
    PSBT_OUT_SCRIPT = 0x04,
    PSBT_OUT_TAP_INTERNAL_KEY = 0x05,
    PSBT_OUT_TAP_TREE = 0x06,
    PSBT_OUT_TAP_HD_KEYPATH = 0x07,
    PSBT_OUT_MUSIG2_PARTICIPANT_PUBKEYS = 0x08,
};

void ReadTaprootTree(MapReader& map, PSBTOutput& output)
{
    const Bytes value{map.CheckKeySize("Output Taproot Tree Key").ReadBytes()};
    // Checked up front because the loop below would not run at all for an empty value, leaving no
    // leaf to judge.
    if (value.empty()) Reject("Output Taproot tree must not be empty");
    TaprootBuilder builder;
    for (SpanReader leaves{value}; !leaves.empty();) {
        auto& [depth, leaf_version, script]{output.taproot_tree.emplace_back()};
        leaves >> depth >> leaf_version >> script;
        if (depth > TAPROOT_CONTROL_MAX_NODE_COUNT) {
            Reject("Output Taproot tree has as leaf greater than Taproot maximum depth");
        }
        // The mask is 0xfe, so the lowest bit must be clear: 0xc0 passes and 0xc1 is rejected.
        if (leaf_version & ~TAPROOT_LEAF_MASK) Reject("Output Taproot tree has a leaf with an invalid leaf version");
        // Only the shape is in question, so the builder need not keep the leaf and its path.
        builder.AddOmitted(depth, uint256{});
    }
    // Depths 1, 2, 2 fill a tree, while 1, 2 leave a branch without its sibling.
    // PSBTOutput::FillSignatureData asserts completeness, so a broken tree has to be stopped here.
    if (!builder.IsComplete()) Reject("Output Taproot tree is malformed");
}

void WriteTaprootTree(MapWriter& map, const PSBTOutput& output)
{
    Bytes value;
    VectorWriter leaves{value, 0};
    for (const auto& [depth, leaf_version, script] : output.taproot_tree)
        leaves << depth << leaf_version << script;
    // No leaves give no bytes and therefore no record, which matters because ReadTaprootTree
    // rejects an empty one.
    map.WriteUnlessEmpty(PSBT_OUT_TAP_TREE, value);
}

void ReadRecord(MapReader& map, PSBTOutput& output)
{
    switch (map.Type()) {
    case PSBT_OUT_REDEEM_SCRIPT:
        output.redeem_script = map.CheckKeySize("Output redeemScript").ReadBytes<CScript>();
        return;
    case PSBT_OUT_WITNESS_SCRIPT:
        output.witness_script = map.CheckKeySize("Output witnessScript").ReadBytes<CScript>();
        return;
    case PSBT_OUT_HD_KEYPATH: return map.ReadKeyPath(output.hd_keypaths);
    case PSBT_OUT_AMOUNT:
        map.CheckKeySize("Output Amount");
        // A version 0 output map does not carry this field, so the record is an error instead of
        // being kept as unknown.
        if (output.m_psbt_version == PSBT_VERSION_0) Reject("Output amount is not allowed in PSQTv0");
        return map.ReadInto(output.amount);
    case PSBT_OUT_SCRIPT:
        map.CheckKeySize("Output Script");
        if (output.m_psbt_version == PSBT_VERSION_0) Reject("Output script is not allowed in PSQTv0");
        output.script = map.ReadBytes<CScript>();
        return;
    case PSBT_OUT_TAP_INTERNAL_KEY:
        return map.CheckKeySize("Output Taproot Internal Key").ReadInto(output.taproot_internal_key);
    case PSBT_OUT_TAP_TREE: return ReadTaprootTree(map, output);
    case PSBT_OUT_TAP_HD_KEYPATH: return map.ReadTaprootKeyPath(output.taproot_hd_keypaths, "Output");
    case PSBT_OUT_MUSIG2_PARTICIPANT_PUBKEYS:
        return map.ReadMuSig2Participants(output.musig2_participant_pubkeys, "Output");
    // Types without a case are kept, so that Serialize can pass them on.
    default: return map.ReadUninterpreted(output.proprietary, output.unknown);
    }
}

} // namespace

PSBTOutput::PSBTOutput(SpanReader& stream, uint32_t psbt_version) : m_psbt_version{psbt_version}
{
    Assert(m_psbt_version == PSBT_VERSION_2);
    Unserialize(stream);
}

void PSBTOutput::Unserialize(SpanReader& stream)
{
    MapReader map{stream, "output", "an output map"};
    while (map.Next())
        ReadRecord(map, *this);
    if (m_psbt_version != PSBT_VERSION_2) return;
    // Presence is judged by the key seen and not by the value, since an amount of 0 or an empty
    // script is a legitimate value and also what an unset field holds.
    if (!map.HasSeenBareKey(PSBT_OUT_AMOUNT)) Reject("Output amount is required in PSQTv2");
    if (!map.HasSeenBareKey(PSBT_OUT_SCRIPT)) Reject("Output script is required in PSQTv2");
}

void PSBTOutput::Serialize(DataStream& stream) const
{
    MapWriter map{stream};
    map.WriteUnlessEmpty(PSBT_OUT_REDEEM_SCRIPT, redeem_script);
    map.WriteUnlessEmpty(PSBT_OUT_WITNESS_SCRIPT, witness_script);
    map.WriteKeyPaths(PSBT_OUT_HD_KEYPATH, hd_keypaths);
    // Both are written even when zero or empty, because Unserialize insists on them in version 2.
    if (m_psbt_version == PSBT_VERSION_2) {
        map.Key(PSBT_OUT_AMOUNT).Value(amount);
        map.Key(PSBT_OUT_SCRIPT).Value(Raw(script));
    }
    map.WriteProprietary(proprietary);
    map.WriteUnlessNull(PSBT_OUT_TAP_INTERNAL_KEY, taproot_internal_key);
    WriteTaprootTree(map, *this);
    map.WriteTaprootKeyPaths(PSBT_OUT_TAP_HD_KEYPATH, taproot_hd_keypaths);
    map.WriteMuSig2Participants(PSBT_OUT_MUSIG2_PARTICIPANT_PUBKEYS, musig2_participant_pubkeys);
    map.Finish(unknown);
}
