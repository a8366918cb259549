#pragma once

#include "crypto/hash_writer.h"
#include "primitives/transaction.h"
#include "script/execution_data.h"
#include "script/script.h"
#include "util/amount.h"
#include "util/uint256.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The templates of this file exist for CTransaction and CMutableTransaction.

/// Which parts of a transaction a signature covers.
enum : int32_t {
    SIGHASH_DEFAULT = 0,         ///< Taproot only: like SIGHASH_ALL, and saves the hash type byte.
    SIGHASH_ALL = 1,             ///< Every output.
    SIGHASH_NONE = 2,            ///< No output.
    SIGHASH_SINGLE = 3,          ///< The output with the input's index.
    SIGHASH_ANYONECANPAY = 0x80, ///< Added to one of the three above: no input but the signed one.
};

/// What happens when a signature hash needs an amount or spent outputs that were not supplied.
enum class MissingDataBehavior {
    ASSERT_FAIL, ///< Stop the process; for validation, which always has the data.
    FAIL,        ///< Treat the signature as invalid.
};

/// Applies `behavior`; false when it returns at all.
bool HandleMissingData(MissingDataBehavior behavior);

/// The digests that the signatures of all inputs of one transaction share.
/// Only read after `Init`, so one record serves checks on any number of threads.
struct PrecomputedTransactionData {
    uint256 m_prevouts_sha;
    uint256 m_sequences_sha;
    uint256 m_outputs_sha;
    uint256 m_spent_amounts_sha;
    uint256 m_spent_scripts_sha;
    /// The five single digests above are filled in.
    bool m_taproot_ready{false};

    uint256 m_prevouts_dsha;
    uint256 m_sequences_dsha;
    uint256 m_outputs_dsha;
    /// The three double digests above are filled in.
    bool m_segwit_v0_ready{false};

    std::vector<CTxOut> m_spent_outputs;
    bool m_spent_outputs_ready{false};

    PrecomputedTransactionData() = default;

    /// Initialises the record without spent outputs.
    template <typename Tx>
    explicit PrecomputedTransactionData(const Tx& tx)
    {
        Init(tx, {});
    }

    /// Computes the digests that the witnesses of `tx` call for, or with `force` all that can be computed,
    /// as a signer needs. `spent_outputs` is empty or holds one output for each input; it can be supplied once.
    template <typename Tx>
    void Init(const Tx& tx, std::vector<CTxOut>&& spent_outputs, bool force = false);
};

/// Remembers, for one input, the hasher's state just before the hash type of a legacy or version 0 signature
/// hash. It keeps an input with many signatures from hashing the transaction once for each.
class SigHashCache
{
public:
    /// Restores into `writer` the state stored for this kind of hash type and exactly this script code, if any.
    [[nodiscard]] bool Load(int32_t hash_type, const CScript& script_code, HashWriter& writer) const;
    void Store(int32_t hash_type, const CScript& script_code, const HashWriter& writer);

private:
    struct Midstate {
        CScript script_code;
        HashWriter writer;
    };

    /// ALL, NONE and SINGLE, then the same with ANYONECANPAY.
    std::array<std::optional<Midstate>, 6> m_slots;
};

/// The message of an ECDSA signature on input `in_pos`, which must exist. `amount` and `txdata` matter only to
/// SigVersion::WITNESS_V0; `txdata` and `midstates` save work and never change the result.
template <typename Tx>
uint256 SignatureHash(const CScript& script_code, const Tx& tx, uint32_t in_pos, int32_t hash_type, CAmount amount,
                      SigVersion sigversion, const PrecomputedTransactionData* txdata = nullptr,
                      SigHashCache* midstates = nullptr);

/// The message of a Schnorr signature on input `in_pos`, which must exist. Fails, leaving `hash_out` alone, for an
/// undefined hash type, for SIGHASH_SINGLE without a matching output, and when `txdata` is not ready for taproot.
template <typename Tx>
[[nodiscard]] bool SignatureHashSchnorr(uint256& hash_out, ScriptExecutionData& execdata, const Tx& tx, uint32_t in_pos,
                                        uint8_t hash_type, SigVersion sigversion,
                                        const PrecomputedTransactionData& txdata, MissingDataBehavior missing_data);
