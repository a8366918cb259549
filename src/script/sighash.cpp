/*
 * Computes the hashes that transaction signatures commit to, under legacy, version 0 witness and
 * taproot rules. `PrecomputedTransactionData::Init` runs first and stores digests that the inputs
 * of one transaction share. `SignatureHash` uses them for version 0 if they are ready and
 * otherwise computes them itself, while `SignatureHashSchnorr` cannot work without them. In both,
 * `Coverage` decides from the hash type which inputs and outputs enter the message. `SigHashCache`
 * keeps the hasher's state from just before the hash type is appended, so that a repeated check
 * need not write the message again.
 */
#include "script/sighash.h"

#include "crypto/hash.h"
#include "util/check.h"

#include <functional>
#include <span>

namespace {

/// A hash type as legacy and version 0 signatures read it. Every value is allowed; undefined ones act as ALL.
struct Coverage {
    // 0x83 masks to 3 and reads as SINGLE with ANYONECANPAY, while 0 matches neither base type and
    // so covers all outputs.
    explicit Coverage(int32_t hash_type)
        : anyone_can_pay{(hash_type & SIGHASH_ANYONECANPAY) != 0},
          none{(hash_type & BASE_TYPE_MASK) == SIGHASH_NONE},
          single{(hash_type & BASE_TYPE_MASK) == SIGHASH_SINGLE}
    {}

    bool AllOutputs() const { return !none && !single; }
    // `none` and `single` exclude each other, so the slots run from 0 to 5: ALL 0, NONE 1, SINGLE
    // 2, and three more with ANYONECANPAY. Hash types that cover the same parts share a slot.
    size_t CacheSlot() const { return 3 * anyone_can_pay + 2 * single + none; }

    static constexpr int32_t BASE_TYPE_MASK{0x1f};
    const bool anyone_can_pay;
    const bool none;
    const bool single;
};

/// The single SHA-256 over one serialized field of every item.
template <typename Item, typename Field>
uint256 HashEach(const std::vector<Item>& items, Field field)
{
    // No item count goes in front, unlike when a whole vector is serialized; adding one would
    // change the hashes that signatures depend on.
    HashWriter writer;
    for (const Item& item : items) {
        writer << std::invoke(field, item);
    }
    return writer.GetSHA256();
}

uint256 GetPrevoutsSHA256(const auto& tx)
{
    return HashEach(tx.vin, &CTxIn::prevout);
}

uint256 GetSequencesSHA256(const auto& tx)
{
    return HashEach(tx.vin, &CTxIn::nSequence);
}

uint256 GetOutputsSHA256(const auto& tx)
{
    return HashEach(tx.vout, std::identity{});
}

uint256 GetSpentAmountsSHA256(const std::vector<CTxOut>& spent_outputs)
{
    return HashEach(spent_outputs, &CTxOut::nValue);
}

uint256 GetSpentScriptsSHA256(const std::vector<CTxOut>& spent_outputs)
{
    return HashEach(spent_outputs, &CTxOut::scriptPubKey);
}

/// Errs towards yes: a script that passes without being a taproot output cannot be spent with a witness anyway.
bool LooksLikeTaproot(const CScript& script)
{
    return script.size() == 2 + WITNESS_V1_TAPROOT_SIZE && script[0] == OP_1;
}

/// After a truncated push fewer bytes follow than the length announces. Existing signatures depend on that.
void WriteWithoutCodeSeparators(HashWriter& writer, const CScript& script)
{
    OpcodeType opcode;
    // The length is written before the bytes, so a first pass has to count the separators that the
    // second leaves out. For 51 ab 52 the output is length 2, then 51 and 52.
    size_t separators{0};
    for (auto pc{script.begin()}; script.GetOp(pc, opcode);) {
        separators += opcode == OP_CODESEPARATOR;
    }
    WriteCompactSize(writer, script.size() - separators);

    auto segment{script.begin()};
    auto pc{script.begin()};
    while (script.GetOp(pc, opcode)) {
        if (opcode != OP_CODESEPARATOR) continue;
        // `pc` is already past the separator, which is one byte long, so the segment ends one byte
        // earlier.
        writer << std::span{segment, pc - 1};
        segment = pc;
    }
    writer << std::span{segment, pc};
}

void WriteLegacyInputs(HashWriter& writer, const std::vector<CTxIn>& inputs, uint32_t in_pos,
                       const CScript& script_code, const Coverage& coverage)
{
    // With ANYONECANPAY the loop runs once, over the signed input alone, yet `i` stays an index
    // into the full list and still equals `in_pos`.
    const size_t first{coverage.anyone_can_pay ? in_pos : 0};
    const size_t count{coverage.anyone_can_pay ? 1 : inputs.size()};
    WriteCompactSize(writer, count);
    for (size_t i{first}; i < first + count; ++i) {
        writer << inputs[i].prevout;
        if (i == in_pos) {
            WriteWithoutCodeSeparators(writer, script_code);
        } else {
            WriteCompactSize(writer, 0);
        }
        // Under NONE and SINGLE the other inputs' sequence numbers are written as 0, so those can
        // change without breaking this signature.
        writer << (i == in_pos || coverage.AllOutputs() ? inputs[i].nSequence : uint32_t{0});
    }
}

void WriteLegacyOutputs(HashWriter& writer, const std::vector<CTxOut>& outputs, uint32_t in_pos,
                        const Coverage& coverage)
{
    if (coverage.none) {
        WriteCompactSize(writer, 0);
    } else if (coverage.single) {
        // For input 2 this writes a count of 3, two blank outputs and then output 2.
        // `SignatureHash` has already returned if that output does not exist, so the index below
        // is in range.
        WriteCompactSize(writer, uint64_t{in_pos} + 1);
        const CTxOut blank{-1, CScript{}};
        for (uint32_t i{0}; i < in_pos; ++i) {
            writer << blank;
        }
        writer << outputs[in_pos];
    } else {
        writer << outputs;
    }
}

void WriteLegacyMessage(HashWriter& writer, const auto& tx, uint32_t in_pos, const CScript& script_code,
                        const Coverage& coverage)
{
    writer << tx.version;
    WriteLegacyInputs(writer, tx.vin, in_pos, script_code, coverage);
    WriteLegacyOutputs(writer, tx.vout, in_pos, coverage);
    writer << tx.nLockTime;
}

void WriteWitnessV0Message(HashWriter& writer, const auto& tx, uint32_t in_pos, const CScript& script_code,
                           const Coverage& coverage, CAmount amount, const PrecomputedTransactionData* txdata)
{
    // Stored and freshly computed digests must agree, so `txdata` has to come from this same
    // transaction.
    const bool ready{txdata && txdata->m_segwit_v0_ready};
    // A part that the hash type leaves out stays zero and is still written, so the message keeps
    // its fixed layout.
    uint256 prevouts;
    uint256 sequences;
    uint256 outputs;
    if (!coverage.anyone_can_pay) {
        prevouts = ready ? txdata->m_prevouts_dsha : SHA256Uint256(GetPrevoutsSHA256(tx));
    }
    if (!coverage.anyone_can_pay && coverage.AllOutputs()) {
        sequences = ready ? txdata->m_sequences_dsha : SHA256Uint256(GetSequencesSHA256(tx));
    }
    if (coverage.AllOutputs()) {
        outputs = ready ? txdata->m_outputs_dsha : SHA256Uint256(GetOutputsSHA256(tx));
    } else if (coverage.single && in_pos < tx.vout.size()) {
        outputs = (HashWriter{} << tx.vout[in_pos]).GetHash();
    }

    const CTxIn& input{tx.vin[in_pos]};
    writer << tx.version << prevouts << sequences;
    // The script goes in whole, including any OP_CODESEPARATOR, which the legacy path strips. The
    // amount is committed to here and not in the legacy message.
    writer << input.prevout << script_code << amount << input.nSequence;
    writer << outputs << tx.nLockTime;
}

constexpr uint8_t TAPROOT_SIGHASH_EPOCH{0};
constexpr uint8_t TAPSCRIPT_KEY_VERSION{0};
constexpr uint8_t SPEND_TYPE_ANNEX{1};
constexpr uint8_t SPEND_TYPE_TAPSCRIPT{2};

bool IsValidTaprootHashType(uint8_t hash_type)
{
    // This admits 0 to 3 and 0x81 to 0x83. ANYONECANPAY with no base type is refused, although the
    // older rules would read it as ALL.
    return hash_type != SIGHASH_ANYONECANPAY && (hash_type & ~SIGHASH_ANYONECANPAY) <= SIGHASH_SINGLE;
}

const HashWriter& TapSighashPrefix()
{
    // The tag is hashed on the first call only. Callers copy the writer, so the shared prefix
    // stays unchanged.
    static const HashWriter prefix{TaggedHash("TapSighash")};
    return prefix;
}

} // namespace

bool HandleMissingData(MissingDataBehavior behavior)
{
    switch (behavior) {
    case MissingDataBehavior::ASSERT_FAIL: AssertionFailure(std::source_location::current(), "Missing data");
    case MissingDataBehavior::FAIL: return false;
    }
    AssertionFailure(std::source_location::current(), "Unknown MissingDataBehavior value");
}

template <typename Tx>
void PrecomputedTransactionData::Init(const Tx& tx, std::vector<CTxOut>&& spent_outputs, bool force)
{
    // Once spent outputs are stored, a second call fails here, which keeps digests of two
    // transactions from mixing.
    Assert(!m_spent_outputs_ready);
    m_spent_outputs = std::move(spent_outputs);
    m_spent_outputs_ready = !m_spent_outputs.empty();
    if (m_spent_outputs_ready) Assert(m_spent_outputs.size() == tx.vin.size());

    bool uses_v0{force};
    bool uses_taproot{force};
    // The scan stops as soon as both kinds of spend are found, since nothing more can be learned.
    for (size_t i{0}; i < tx.vin.size() && !(uses_v0 && uses_taproot); ++i) {
        if (tx.vin[i].scriptWitness.IsNull()) continue;
        // Without the spent outputs a taproot spend cannot be recognised, so each input with a
        // witness then counts as version 0.
        const bool taproot{m_spent_outputs_ready && LooksLikeTaproot(m_spent_outputs[i].scriptPubKey)};
        uses_taproot |= taproot;
        uses_v0 |= !taproot;
    }

    if (uses_v0 || uses_taproot) {
        m_prevouts_sha = GetPrevoutsSHA256(tx);
        m_sequences_sha = GetSequencesSHA256(tx);
        m_outputs_sha = GetOutputsSHA256(tx);
    }
    if (uses_v0) {
        // Version 0 wants double SHA-256, which is one more hash over the single digest that
        // taproot uses, so the transaction is walked only once.
        m_prevouts_dsha = SHA256Uint256(m_prevouts_sha);
        m_sequences_dsha = SHA256Uint256(m_sequences_sha);
        m_outputs_dsha = SHA256Uint256(m_outputs_sha);
        m_segwit_v0_ready = true;
    }
    // `force` alone is not enough here, as the amounts and scripts come from the spent outputs.
    if (uses_taproot && m_spent_outputs_ready) {
        m_spent_amounts_sha = GetSpentAmountsSHA256(m_spent_outputs);
        m_spent_scripts_sha = GetSpentScriptsSHA256(m_spent_outputs);
        m_taproot_ready = true;
    }
}

bool SigHashCache::Load(int32_t hash_type, const CScript& script_code, HashWriter& writer) const
{
    const auto& slot{m_slots[Coverage{hash_type}.CacheSlot()]};
    // The script can differ between checks in one input, for instance after OP_CODESEPARATOR. The
    // input, the amount and the signature version are not compared, so a cache must serve only one
    // combination of them.
    if (!slot || slot->script_code != script_code) return false;
    writer = slot->writer;
    return true;
}

void SigHashCache::Store(int32_t hash_type, const CScript& script_code, const HashWriter& writer)
{
    m_slots[Coverage{hash_type}.CacheSlot()] = Midstate{script_code, writer};
}

template <typename Tx>
uint256 SignatureHash(const CScript& script_code, const Tx& tx, uint32_t in_pos, int32_t hash_type, CAmount amount,
                      SigVersion sigversion, const PrecomputedTransactionData* txdata, SigHashCache* midstates)
{
    Assert(in_pos < tx.vin.size());
    const Coverage coverage{hash_type};
    // Any version other than WITNESS_V0 takes the legacy path, so the taproot versions belong in
    // `SignatureHashSchnorr`.
    const bool legacy{sigversion != SigVersion::WITNESS_V0};

    // A signature over this constant commits to nothing at all, but consensus accepts it.
    if (legacy && coverage.single && in_pos >= tx.vout.size()) return uint256::ONE;

    HashWriter writer;
    if (!midstates || !midstates->Load(hash_type, script_code, writer)) {
        if (legacy) {
            WriteLegacyMessage(writer, tx, in_pos, script_code, coverage);
        } else {
            WriteWitnessV0Message(writer, tx, in_pos, script_code, coverage, amount, txdata);
        }
        // Storing must come before the hash type is written. Types 0 and 1 share a slot but end in
        // different bytes, and so still get different hashes.
        if (midstates) midstates->Store(hash_type, script_code, writer);
    }
    return (writer << hash_type).GetHash();
}

template <typename Tx>
bool SignatureHashSchnorr(uint256& hash_out, ScriptExecutionData& execdata, const Tx& tx, uint32_t in_pos,
                          uint8_t hash_type, SigVersion sigversion, const PrecomputedTransactionData& txdata,
                          MissingDataBehavior missing_data)
{
    Assert(sigversion == SigVersion::TAPROOT || sigversion == SigVersion::TAPSCRIPT);
    Assert(in_pos < tx.vin.size());
    if (!txdata.m_taproot_ready || !txdata.m_spent_outputs_ready) return HandleMissingData(missing_data);
    if (!IsValidTaprootHashType(hash_type)) return false;
    const Coverage coverage{hash_type};
    if (coverage.single && in_pos >= tx.vout.size()) return false;
    const bool tapscript{sigversion == SigVersion::TAPSCRIPT};

    HashWriter writer{TapSighashPrefix()};
    writer << TAPROOT_SIGHASH_EPOCH << hash_type << tx.version << tx.nLockTime;
    if (!coverage.anyone_can_pay) {
        writer << txdata.m_prevouts_sha << txdata.m_spent_amounts_sha;
        writer << txdata.m_spent_scripts_sha << txdata.m_sequences_sha;
    }
    if (coverage.AllOutputs()) writer << txdata.m_outputs_sha;

    // The caller must have settled whether there is an annex before asking for a hash, because the
    // spend type commits to the answer.
    Assert(execdata.m_annex_init);
    // A tapscript spend with an annex gives 3, and a key spend without one gives 0.
    writer << static_cast<uint8_t>((tapscript ? SPEND_TYPE_TAPSCRIPT : 0) |
                                   (execdata.m_annex_present ? SPEND_TYPE_ANNEX : 0));
    if (coverage.anyone_can_pay) {
        writer << tx.vin[in_pos].prevout << txdata.m_spent_outputs[in_pos] << tx.vin[in_pos].nSequence;
    } else {
        // The digests above already cover all inputs, so the index is enough to tell which of them
        // is signed.
        writer << in_pos;
    }
    if (execdata.m_annex_present) writer << execdata.m_annex_hash;

    if (coverage.single) {
        // The hash is kept for later signatures without noting its index, so `execdata` must not
        // be carried over to another input.
        if (!execdata.m_output_hash) execdata.m_output_hash = (HashWriter{} << tx.vout[in_pos]).GetSHA256();
        writer << *execdata.m_output_hash;
    }
    if (tapscript) {
        // A key spend has no leaf and no separator position, so these are demanded only for
        // tapscript.
        Assert(execdata.m_tapleaf_hash_init);
        Assert(execdata.m_codeseparator_pos_init);
        writer << execdata.m_tapleaf_hash << TAPSCRIPT_KEY_VERSION << execdata.m_codeseparator_pos;
    }
    hash_out = writer.GetSHA256();
    return true;
}

// The templates are defined in this source file, so another transaction type needs its own
// instantiations here or it will not link.
template void PrecomputedTransactionData::Init(const CTransaction&, std::vector<CTxOut>&&, bool);
template void PrecomputedTransactionData::Init(const CMutableTransaction&, std::vector<CTxOut>&&, bool);
template uint256 SignatureHash(const CScript&, const CTransaction&, uint32_t, int32_t, CAmount, SigVersion,
                               const PrecomputedTransactionData*, SigHashCache*);
template uint256 SignatureHash(const CScript&, const CMutableTransaction&, uint32_t, int32_t, CAmount, SigVersion,
                               const PrecomputedTransactionData*, SigHashCache*);
template bool SignatureHashSchnorr(uint256&, ScriptExecutionData&, const CTransaction&, uint32_t, uint8_t, SigVersion,
                                   const PrecomputedTransactionData&, MissingDataBehavior);
template bool SignatureHashSchnorr(uint256&, ScriptExecutionData&, const CMutableTransaction&, uint32_t, uint8_t,
                                   SigVersion, const PrecomputedTransactionData&, MissingDataBehavior);
