// How large an input or a whole transaction will be once signed, from the descriptors that describe the spent outputs.

#include "wallet/spend/spend.h"

#include "consensus/limits.h"
#include "policy/policy.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "serialize/integers.h"
#include "util/check.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/wallet.h"

namespace wallet {
namespace {

/// Outpoint, index and sequence.
constexpr int64_t INPUT_FIXED_BYTES{32 + 4 + 4};

// A descriptor without a known output type counts as legacy, so its input is weighed as a
// scriptSig spend.
bool IsSegwit(const Descriptor& descriptor)
{
    const auto type{descriptor.GetOutputType()};
    return type && *type != OutputType::LEGACY;
}

// Eight bytes of value, the script's length prefix and the script: a 22-byte script gives 8 + 1 +
// 22 = 31 bytes. The caller scales this to weight, since outputs are not witness data.
int64_t SizeOfOutput(const CTxOut& txout)
{
    return 8 + CompactSizeLength(txout.scriptPubKey.size()) + txout.scriptPubKey.size();
}

} // namespace

// Upper bound on the signed input's weight, or nothing when the descriptor cannot bound its
// satisfaction. `txin` serves only to look up its outpoint in `coin_control`; scripts already in
// it are not measured.
std::optional<int64_t> MaxInputWeight(const Descriptor& descriptor, const std::optional<CTxIn>& txin,
                                      const CCoinControl* coin_control, bool tx_is_segwit, bool can_grind_r)
{
    // An external input is signed elsewhere, so a ground low R cannot be counted on.
    const bool use_max_sig{!can_grind_r || (coin_control && txin && coin_control->IsExternalSelected(txin->prevout))};
    const auto satisfaction_weight{descriptor.MaxSatisfactionWeight(use_max_sig)};
    const auto elements{descriptor.MaxSatisfactionElems()};
    if (!satisfaction_weight || !elements) return std::nullopt;

    // With 2 stack elements and a satisfaction weight of 107, the result is 41 * 4 + 1 + 107 =
    // 272.
    if (IsSegwit(descriptor)) {
        // The empty scriptSig takes one byte of length.
        return (INPUT_FIXED_BYTES + 1) * WITNESS_SCALE_FACTOR + CompactSizeLength(*elements) + *satisfaction_weight;
    }
    // Here the satisfaction sits in the scriptSig, so its weight is divided by four to get the
    // bytes that the length prefix describes. A weight of 428 means 107 bytes and a one-byte
    // prefix; from 253 bytes on the prefix takes three.
    const int64_t script_length_bytes{CompactSizeLength(*satisfaction_weight / WITNESS_SCALE_FACTOR)};
    // Once the transaction has witnesses, every input carries at least the count of an empty stack.
    return (INPUT_FIXED_BYTES + script_length_bytes) * WITNESS_SCALE_FACTOR + *satisfaction_weight +
           (tx_is_segwit ? 1 : 0);
}

// Virtual size of one input, or -1 when there is no provider, no descriptor or no bound on the
// satisfaction.
int CalculateMaximumSignedInputSize(const CTxOut& txout, const COutPoint& outpoint, const SigningProvider* provider,
                                    bool can_grind_r, const CCoinControl* coin_control)
{
    if (!provider) return -1;
    const std::unique_ptr<Descriptor> descriptor{InferDescriptor(txout.scriptPubKey, *provider)};
    if (!descriptor) return -1;
    const CTxIn txin{outpoint, CScript{}, CTxIn::SEQUENCE_FINAL};
    // The rest of the transaction is unknown here, so it is taken to have witnesses, which costs a
    // legacy input one more weight unit.
    const auto weight{MaxInputWeight(*descriptor, txin, coin_control, true, can_grind_r)};
    if (!weight) return -1;
    return static_cast<int>(GetVirtualTransactionSize(*weight, 0, 0));
}

int CalculateMaximumSignedInputSize(const CTxOut& txout, const CWallet* wallet, const CCoinControl* coin_control)
{
    AssertLockHeld(wallet->cs_wallet);
    const std::unique_ptr<SigningProvider> provider{wallet->GetSolvingProvider(txout.scriptPubKey)};
    // A wallet without private keys does not sign itself, so the larger signature size is assumed.
    return CalculateMaximumSignedInputSize(txout, COutPoint{}, provider.get(), wallet->PrivateKeysEnabled(),
                                           coin_control);
}

// Merges what every matching script manager knows with the caller's external data, so that outputs
// foreign to the wallet can be described too.
std::unique_ptr<Descriptor> InferInputDescriptor(const CWallet* wallet, const CCoinControl* coin_control,
                                                 const CScript& script)
{
    AssertLockHeld(wallet->cs_wallet);
    MultiSigningProvider providers;
    for (const ScriptPubKeyMan* spkm : wallet->GetScriptPubKeyMans(script)) {
        if (auto provider{spkm->GetSolvingProvider(script)}) providers.AddProvider(std::move(provider));
    }
    if (coin_control) providers.AddProvider(std::make_unique<FlatSigningProvider>(coin_control->m_external_provider));
    return InferDescriptor(script, providers);
}

// `txouts[i]` must be the output that `tx.vin[i]` spends. One input that cannot be sized makes the
// whole result the default `TxSize`, which callers recognise by a `vsize` of -1.
TxSize CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* wallet, const std::vector<CTxOut>& txouts,
                                    const CCoinControl* coin_control)
{
    int64_t weight{(4 + 4 + CompactSizeLength(tx.vin.size()) + CompactSizeLength(tx.vout.size())) *
                   WITNESS_SCALE_FACTOR};

    // This must be settled before any input is weighed, because one segwit input adds a byte to
    // each legacy one.
    bool is_segwit{false};
    for (const CTxOut& txout : txouts) {
        const auto descriptor{InferInputDescriptor(wallet, coin_control, txout.scriptPubKey)};
        if (descriptor && IsSegwit(*descriptor)) {
            is_segwit = true;
            break;
        }
    }
    // The marker and the flag.
    if (is_segwit) weight += 2;

    for (const CTxOut& txout : tx.vout) {
        weight += SizeOfOutput(txout) * WITNESS_SCALE_FACTOR;
    }

    for (size_t i = 0; i < tx.vin.size(); ++i) {
        const CTxIn& txin{tx.vin[i]};
        std::optional<int64_t> txin_weight;
        // A weight set beforehand wins and needs no descriptor; the fee bumper passes its measured
        // foreign inputs this way.
        if (coin_control) txin_weight = coin_control->GetInputWeight(txin.prevout);
        if (!txin_weight) {
            const auto descriptor{InferInputDescriptor(wallet, coin_control, txouts[i].scriptPubKey)};
            if (!descriptor) return {};
            txin_weight = MaxInputWeight(*descriptor, txin, coin_control, is_segwit, wallet->PrivateKeysEnabled());
            if (!txin_weight) return {};
        }
        Assert(*txin_weight > -1);
        weight += *txin_weight;
    }
    // Rounding up to virtual bytes happens once, on the sum, so fractions of single inputs do not
    // pile up.
    return {GetVirtualTransactionSize(weight, 0, 0), weight};
}

// Finds the spent outputs in input order, first among the wallet's transactions, then among the
// external outputs of `coin_control`. An input found in neither gives the default result.
TxSize CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* wallet, const CCoinControl* coin_control)
{
    AssertLockHeld(wallet->cs_wallet);
    std::vector<CTxOut> txouts;
    txouts.reserve(tx.vin.size());
    for (const CTxIn& input : tx.vin) {
        if (const auto it{wallet->mapWallet.find(input.prevout.hash)}; it != wallet->mapWallet.end()) {
            const CTransactionRef& prev{it->second.GetCanonicalTx()};
            Assert(input.prevout.n < prev->vout.size());
            txouts.push_back(prev->vout[input.prevout.n]);
            continue;
        }
        if (!coin_control) return {};
        const auto txout{coin_control->GetExternalOutput(input.prevout)};
        if (!txout) return {};
        txouts.push_back(*txout);
    }
    return CalculateMaximumSignedTxSize(tx, wallet, txouts, coin_control);
}

} // namespace wallet
