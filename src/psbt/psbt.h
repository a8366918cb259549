#pragma once

#include "keys/ext_key.h"
#include "primitives/transaction.h"
#include "psbt/maps.h"
#include "psbt/psbt_error.h"
#include "script/sighash.h"
#include "script/signing_provider.h"
#include "util/result.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// An unsigned transaction with all that its signers add to it on the way to being complete.
///
/// Version 0 is written around a whole transaction and version 2 field by field, so that it can grow. In memory both
/// have the second shape. An operation that refuses leaves the record as it was.
class PartiallySignedTransaction
{
public:
    /// The positions in `tx_modifiable` that have a meaning. The other bits are passed on.
    static constexpr size_t INPUTS_MODIFIABLE{0};
    static constexpr size_t OUTPUTS_MODIFIABLE{1};
    static constexpr size_t HAS_SIGHASH_SINGLE{2};

    /// Fit only to be read into.
    PartiallySignedTransaction() = default;
    /// Drops the scriptSigs and witnesses of `tx`. `version` must be 0 or 2.
    PartiallySignedTransaction(const CMutableTransaction& tx, uint32_t version);

    std::map<KeyOriginInfo, std::set<CExtPubKey>> global_xpubs;
    /// Version 2 only.
    std::optional<std::bitset<8>> tx_modifiable;
    std::vector<PSBTInput> inputs;
    std::vector<PSBTOutput> outputs;
    PSBTUnknownRecords unknown;
    std::set<PSBTProprietary> proprietary;
    uint32_t tx_version{0};
    /// The lock time unless an input requires one.
    std::optional<uint32_t> fallback_locktime;

    uint32_t GetVersion() const { return m_version.value_or(PSBT_VERSION_0); }

    // These three give nothing if one input insists on a time lock and another on a height lock.
    /// The least lock time that suits every input; a height if both kinds would do.
    std::optional<uint32_t> ResolveLockTime() const;
    std::optional<CMutableTransaction> GetUnsignedTx() const;
    /// Equal for records of the same transaction. In version 2 it does not depend on the sequences.
    std::optional<Txid> IdentityTxid() const;

    /// Refuses another version and a repeated outpoint. Version 0 drops the input's ECDSA signatures and final
    /// scripts. Version 2 needs INPUTS_MODIFIABLE, and refuses to break the lock time or to move one that is signed.
    bool AddInput(const PSBTInput& input);
    /// Refuses another version. Version 2 needs OUTPUTS_MODIFIABLE.
    bool AddOutput(const PSBTOutput& output);

    /// Adds what `other` knows and this record does not. Refuses another transaction or version.
    [[nodiscard]] bool Merge(const PartiallySignedTransaction& other);
    /// Adds the extended keys of `other` that are not here under any origin.
    void MergeGlobalXpubs(const PartiallySignedTransaction& other);

    void Serialize(DataStream& stream) const;
    /// Throws `std::ios_base::failure` for anything malformed; the record must then be discarded.
    void Unserialize(SpanReader& stream);

private:
    std::optional<uint32_t> m_version;
};

/// All of a non-empty list merged into its first element; nothing if one of them does not fit.
std::optional<PartiallySignedTransaction> CombinePSBTs(const std::vector<PartiallySignedTransaction>& psbts);

/// These two accept exactly one record, and never throw.
util::Result<PartiallySignedTransaction> ParsePsbtBytes(std::span<const std::byte> bytes);
util::Result<PartiallySignedTransaction> ParsePsbtFromBase64(std::string_view text);
std::string EncodePsbtBase64(const PartiallySignedTransaction& psbt);

/// The stages that a record passes, in order.
enum class PSBTRole { CREATOR, UPDATER, SIGNER, FINALIZER, EXTRACTOR };

std::string PSBTRoleName(PSBTRole role);

struct PSBTFillOptions {
    /// Whether private keys may be used. It is for the caller to hide them from the signing provider.
    bool sign{true};
    /// By default SIGHASH_DEFAULT for taproot and SIGHASH_ALL for the rest.
    std::optional<int32_t> sighash_type{};
    /// Whether a complete input gets its final scripts.
    bool finalize{true};
    /// Whether key origins may be added. It is for the caller to hide them from the signing provider.
    bool zqp32_derivs{true};
    /// Where a manager that signs on an external signer says why it found none to ask, if the caller wants to know:
    /// the error code alone does not tell a missing signer from one too many.
    std::string* signer_failure{nullptr};
};

/// The digests that signing shares between inputs; those for taproot only if every spent output is known.
/// Nothing if there is no unsigned transaction.
std::optional<PrecomputedTransactionData> PrecomputePSBTData(const PartiallySignedTransaction& psbt);

/// Whether the input has final scripts, valid or not.
bool PSBTInputSigned(const PSBTInput& input);
size_t CountPSBTUnsignedInputs(const PartiallySignedTransaction& psbt);

/// Whether the final scripts of an existing input spend its output under the standard rules. `txdata` may be null.
bool PSBTInputSignedAndVerified(const PartiallySignedTransaction& psbt, size_t input_index,
                                const PrecomputedTransactionData* txdata);

/// Adds to one input all that `provider` knows and can sign. There is no error once the input is complete;
/// INCOMPLETE is the ordinary answer before that, and the answer to final scripts that do not verify.
/// With a null `txdata` the signatures are placeholders, good only for measuring. `out_missing`, if given, receives
/// the keys, signatures and scripts that were missing. Throws `std::out_of_range` if there is no such input.
std::optional<common::PSBTError> SignPSBTInput(const SigningProvider& provider, PartiallySignedTransaction& psbt,
                                               size_t input_index, const PrecomputedTransactionData* txdata,
                                               const PSBTFillOptions& options, SignatureData* out_missing = nullptr);

/// Adds to an existing output the scripts, trees and key origins that `provider` knows of it.
void FillPSBTOutputData(const SigningProvider& provider, PartiallySignedTransaction& psbt, size_t output_index);

/// Drops every `non_witness_utxo` if all signatures will commit to all spent amounts, and otherwise none.
void DropRedundantNonWitnessUtxos(PartiallySignedTransaction& psbt);

/// Writes the final scripts of each input that has what they need; true if all have.
bool FinalizePSBT(PartiallySignedTransaction& psbt);

/// Finalises, and only if that succeeds stores the signed transaction in `result`.
bool FinalizeAndExtractPSBT(PartiallySignedTransaction& psbt, CMutableTransaction& result);
