/*
 * Handles a PSBT as a whole: it derives the unsigned transaction, adds inputs and outputs, and
 * combines copies held by different parties. The lock time is central to this. ResolveLockTime
 * computes it from the inputs' requirements, GetUnsignedTx builds on that, and IdentityTxid hashes
 * the result so that Merge can tell whether two PSBTs describe the same transaction. Merge changes
 * nothing until that comparison has succeeded.
 */
#include "psbt/psbt.h"

#include "psbt/merging.h"
#include "util/check.h"

#include <algorithm>

using namespace psbt;

namespace {

/// The least lock time of each kind that suits the inputs seen so far. A kind is absent once one of them rules it out.
class LockTimeCandidates
{
public:
    /// Fails if no kind is left.
    bool Admit(const PSBTInput& input)
    {
        // An input without requirements suits either kind. Passing its two empty values to Raise
        // would close both.
        if (!input.time_locktime && !input.height_locktime) return true;
        m_time.Raise(input.time_locktime);
        m_height.Raise(input.height_locktime);
        return m_time.open || m_height.open;
    }

    bool AdmitAll(const std::vector<PSBTInput>& inputs)
    {
        return std::ranges::all_of(inputs, [&](const PSBTInput& input) { return Admit(input); });
    }

    uint32_t Choose(std::optional<uint32_t> fallback) const
    {
        // Height wins when both kinds are possible. Inputs asking for height 100 or time
        // 500000100, then for height 120 only, close time and give 120. With no requirement both
        // minimums stay 0 and the fallback applies.
        if (m_height.open && m_height.least > 0) return m_height.least;
        if (m_time.open && m_time.least > 0) return m_time.least;
        return fallback.value_or(0);
    }

private:
    /// One kind of lock time: still possible while `open`, and then no lower than `least`.
    struct Candidate {
        bool open{true};
        uint32_t least{0};

        void Raise(std::optional<uint32_t> required)
        {
            // Closing is final: once `open` is false, a later requirement of this kind lands in
            // the else branch too.
            if (open && required) {
                least = std::max(least, *required);
            } else {
                open = false;
            }
        }
    };

    Candidate m_time;
    Candidate m_height;
};

bool Allows(const PartiallySignedTransaction& psbt, size_t modification)
{
    // Version 0 has no such flags, so adding is allowed. In version 2 a missing field grants
    // nothing.
    return psbt.GetVersion() == PSBT_VERSION_0 || (psbt.tx_modifiable && psbt.tx_modifiable->test(modification));
}

/// Whether there would still be a lock time with `input` added, and the same one if it has been signed.
bool LockTimeAdmits(const PartiallySignedTransaction& psbt, const PSBTInput& input)
{
    if (!input.time_locktime && !input.height_locktime) return true;
    LockTimeCandidates candidates;
    if (!candidates.AdmitAll(psbt.inputs)) return false;
    const uint32_t before{candidates.Choose(psbt.fallback_locktime)};
    if (!candidates.Admit(input)) return false;
    // Signatures commit to the lock time. If signed inputs need height 100, a new one needing 90
    // leaves it at 100 and is admitted, while one needing 120 would move it and is refused.
    return candidates.Choose(psbt.fallback_locktime) == before ||
           std::ranges::none_of(psbt.inputs, &PSBTInput::HasAnySignature);
}

/// A permission holds only if both sides grant it, whereas the SIGHASH_SINGLE flag warns and one side is enough.
std::bitset<8> MergeModifiable(std::bitset<8> a, std::bitset<8> b)
{
    constexpr size_t SINGLE{PartiallySignedTransaction::HAS_SIGHASH_SINGLE};
    // A side without the field comes in as 0 from Merge, so it withdraws both permissions but
    // cannot clear a SIGHASH_SINGLE flag set by the other.
    return (a & b).set(SINGLE, a[SINGLE] || b[SINGLE]);
}

} // namespace

PartiallySignedTransaction::PartiallySignedTransaction(const CMutableTransaction& tx, uint32_t version)
    : tx_version{tx.version}, fallback_locktime{tx.nLockTime}, m_version{version}
{
    Assert(m_version == PSBT_VERSION_0 || m_version == PSBT_VERSION_2);
    inputs.reserve(tx.vin.size());
    for (const CTxIn& input : tx.vin)
        inputs.emplace_back(version, input.prevout.hash, input.prevout.n, input.nSequence);
    outputs.reserve(tx.vout.size());
    for (const CTxOut& output : tx.vout)
        outputs.emplace_back(version, output.nValue, output.scriptPubKey);
}

std::optional<uint32_t> PartiallySignedTransaction::ResolveLockTime() const
{
    LockTimeCandidates candidates;
    // Version 0 skips the inputs, so the untouched candidates yield the fallback, which the
    // constructor took from nLockTime.
    if (GetVersion() == PSBT_VERSION_2 && !candidates.AdmitAll(inputs)) return std::nullopt;
    return candidates.Choose(fallback_locktime);
}

std::optional<CMutableTransaction> PartiallySignedTransaction::GetUnsignedTx() const
{
    const auto lock_time{ResolveLockTime()};
    if (!lock_time) return std::nullopt;
    CMutableTransaction tx;
    tx.version = tx_version;
    tx.nLockTime = *lock_time;
    tx.vin.reserve(inputs.size());
    for (const PSBTInput& input : inputs)
        tx.vin.emplace_back(input.GetOutPoint(), CScript{}, input.sequence.value_or(CTxIn::SEQUENCE_FINAL));
    tx.vout.reserve(outputs.size());
    for (const PSBTOutput& output : outputs)
        tx.vout.emplace_back(output.amount, output.script);
    return tx;
}

std::optional<Txid> PartiallySignedTransaction::IdentityTxid() const
{
    auto tx{GetUnsignedTx()};
    if (!tx) return std::nullopt;
    if (GetVersion() == PSBT_VERSION_2) {
        // Sequences may be updated separately in version 2, so copies that differ only there must
        // still get the same identity. This hash is therefore not the txid of the final
        // transaction.
        for (CTxIn& input : tx->vin)
            input.nSequence = 0;
    }
    return tx->GetHash();
}

bool PartiallySignedTransaction::AddInput(const PSBTInput& input)
{
    if (input.m_psbt_version != GetVersion() || !Allows(*this, INPUTS_MODIFIABLE)) return false;
    // A transaction cannot spend the same outpoint twice.
    if (std::ranges::find(inputs, input.GetOutPoint(), &PSBTInput::GetOutPoint) != inputs.end()) return false;
    if (GetVersion() == PSBT_VERSION_2 && !LockTimeAdmits(*this, input)) return false;

    PSBTInput& added{inputs.emplace_back(input)};
    if (GetVersion() == PSBT_VERSION_0) {
        added.partial_sigs.clear();
        added.final_script_sig = {};
        added.final_script_witness.SetNull();
    }
    return true;
}

bool PartiallySignedTransaction::AddOutput(const PSBTOutput& output)
{
    if (output.m_psbt_version != GetVersion() || !Allows(*this, OUTPUTS_MODIFIABLE)) return false;
    outputs.push_back(output);
    return true;
}

void PartiallySignedTransaction::MergeGlobalXpubs(const PartiallySignedTransaction& other)
{
    std::set<CExtPubKey> known;
    for (const auto& [origin, xpubs] : global_xpubs)
        Unite(known, xpubs);
    for (const auto& [origin, xpubs] : other.global_xpubs) {
        for (const CExtPubKey& xpub : xpubs) {
            // An xpub stays under the origin where it was first found, so the same key never gains
            // a second origin from `other`.
            if (known.insert(xpub).second) global_xpubs[origin].insert(xpub);
        }
    }
}

bool PartiallySignedTransaction::Merge(const PartiallySignedTransaction& other)
{
    const auto identity{IdentityTxid()};
    // Equal identities also mean equal numbers of inputs and outputs, in the same order, which
    // makes the indexing into `other` below valid. They cover amounts and output scripts as well,
    // so PSBTOutput::Merge need not compare those.
    if (!identity || identity != other.IdentityTxid() || GetVersion() != other.GetVersion()) return false;

    for (size_t i{0}; i < inputs.size(); ++i)
        inputs[i].Merge(other.inputs[i]);
    for (size_t i{0}; i < outputs.size(); ++i)
        outputs[i].Merge(other.outputs[i]);
    MergeGlobalXpubs(other);
    TakeIfAbsent(fallback_locktime, other.fallback_locktime);
    if (tx_modifiable || other.tx_modifiable) {
        tx_modifiable = MergeModifiable(tx_modifiable.value_or(0), other.tx_modifiable.value_or(0));
    }
    Unite(proprietary, other.proprietary);
    Unite(unknown, other.unknown);
    return true;
}

std::optional<PartiallySignedTransaction> CombinePSBTs(const std::vector<PartiallySignedTransaction>& psbts)
{
    // An empty list makes at() throw std::out_of_range, while PSBTs that do not match give
    // nullopt. The first one has precedence where single values conflict.
    PartiallySignedTransaction combined{psbts.at(0)};
    for (const PartiallySignedTransaction& other : std::span{psbts}.subspan(1)) {
        if (!combined.Merge(other)) return std::nullopt;
    }
    return combined;
}

std::string PSBTRoleName(PSBTRole role)
{
    switch (role) {
    case PSBTRole::CREATOR: return "creator";
    case PSBTRole::UPDATER: return "updater";
    case PSBTRole::SIGNER: return "signer";
    case PSBTRole::FINALIZER: return "finalizer";
    case PSBTRole::EXTRACTOR: return "extractor";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new role has no name.
    ThrowUnreachable();
}
