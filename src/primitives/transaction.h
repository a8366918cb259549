#pragma once

#include "primitives/txid.h"
#include "script/script.h"
#include "serialize/serialize.h"
#include "util/amount.h"
#include "util/uint256.h"

#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/// Names one output of a transaction. The default, null outpoint is what a coinbase spends.
class COutPoint
{
public:
    static constexpr uint32_t NULL_INDEX{std::numeric_limits<uint32_t>::max()};

    Txid hash;
    uint32_t n{NULL_INDEX};

    COutPoint() = default;
    COutPoint(const Txid& txid, uint32_t index) : hash{txid}, n{index} {}

    SERIALIZE_FIELDS(hash, n)

    void SetNull() { *this = {}; }
    bool IsNull() const { return n == NULL_INDEX && hash.IsNull(); }
    auto operator<=>(const COutPoint&) const = default;
    std::string ToString() const;
};

class CTxIn
{
public:
    /// When every input has this sequence, the transaction's lock time does not apply.
    static constexpr uint32_t SEQUENCE_FINAL{0xffffffff};
    static constexpr uint32_t MAX_SEQUENCE_NONFINAL{SEQUENCE_FINAL - 1};
    /// From transaction version 2 on, a sequence without this bit is a lock relative to the spent output's block.
    static constexpr uint32_t SEQUENCE_LOCKTIME_DISABLE_FLAG{1U << 31};
    /// Set when the relative lock counts time rather than blocks.
    static constexpr uint32_t SEQUENCE_LOCKTIME_TYPE_FLAG{1U << 22};
    static constexpr uint32_t SEQUENCE_LOCKTIME_MASK{0x0000ffff};
    /// A relative time lock counts units of two to this power seconds.
    static constexpr int SEQUENCE_LOCKTIME_GRANULARITY{9};

    COutPoint prevout;
    CScript scriptSig;
    uint32_t nSequence{SEQUENCE_FINAL};
    /// Serialized by the transaction, apart from its input.
    CScriptWitness scriptWitness;

    CTxIn() = default;
    explicit CTxIn(const COutPoint& outpoint, CScript script = {}, uint32_t sequence = SEQUENCE_FINAL);
    CTxIn(const Txid& txid, uint32_t index, CScript script = {}, uint32_t sequence = SEQUENCE_FINAL);

    SERIALIZE_FIELDS(prevout, scriptSig, nSequence)

    /// Compares what the txid covers, so not the witness.
    bool operator==(const CTxIn& other) const;
    std::string ToString() const;
};

/// The default, null output has a value of -1.
class CTxOut
{
public:
    static constexpr CAmount NULL_VALUE{-1};

    CAmount nValue{NULL_VALUE};
    CScript scriptPubKey;

    CTxOut() = default;
    CTxOut(CAmount value, CScript script) : nValue{value}, scriptPubKey{std::move(script)} {}

    SERIALIZE_FIELDS(nValue, scriptPubKey)

    /// Keeps the script's storage.
    void SetNull()
    {
        nValue = NULL_VALUE;
        scriptPubKey.clear();
    }

    bool IsNull() const { return nValue == NULL_VALUE; }
    bool operator==(const CTxOut&) const = default;
    std::string ToString() const;
};

/// Whether transactions in a stream may carry witnesses. Use it as in `stream << WITH_WITNESS(block)`.
struct TxSerParams {
    bool witness_allowed;

    auto operator()(auto&& value) const { return WithParams(*this, value); }
};

inline constexpr TxSerParams WITH_WITNESS{.witness_allowed = true};
inline constexpr TxSerParams WITHOUT_WITNESS{.witness_allowed = false};

/// The one defined bit of the flag byte, which follows an empty input list in the extended form.
inline constexpr uint8_t TX_FLAG_WITNESS{0x01};

/// Writes the extended form if the transaction has a witness and `params` allows one, otherwise the basic form.
template <typename Transaction, typename Stream>
void SerializeTransaction(const Transaction& tx, Stream& stream, const TxSerParams& params)
{
    const bool extended{params.witness_allowed && tx.HasWitness()};
    Serialize(stream, tx.version);
    if (extended) SerializeMany(stream, uint8_t{0}, TX_FLAG_WITNESS);
    SerializeMany(stream, tx.vin, tx.vout);
    if (extended) {
        for (const CTxIn& input : tx.vin)
            Serialize(stream, input.scriptWitness.stack);
    }
    Serialize(stream, tx.nLockTime);
}

/// Where witnesses are allowed an empty input list announces the extended form, so a transaction that really has
/// outputs but no inputs reads back only `WITHOUT_WITNESS`.
template <typename Transaction, typename Stream>
void UnserializeTransaction(Transaction& tx, Stream& stream, const TxSerParams& params)
{
    tx.vout.clear();
    UnserializeMany(stream, tx.version, tx.vin);

    uint8_t flags{0};
    if (tx.vin.empty() && params.witness_allowed) {
        Unserialize(stream, flags);
        if (flags != 0) UnserializeMany(stream, tx.vin, tx.vout);
    } else {
        Unserialize(stream, tx.vout);
    }

    if (flags & TX_FLAG_WITNESS) {
        for (CTxIn& input : tx.vin)
            Unserialize(stream, input.scriptWitness.stack);
        if (!tx.HasWitness()) ThrowStreamFailure("Superfluous witness record");
    }
    if (flags & ~TX_FLAG_WITNESS) ThrowStreamFailure("Unknown transaction optional data");
    Unserialize(stream, tx.nLockTime);
}

class CTransaction;

/// A transaction while it is being built. It caches nothing.
struct CMutableTransaction {
    static constexpr uint32_t DEFAULT_VERSION{2};

    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    uint32_t version{DEFAULT_VERSION};
    uint32_t nLockTime{0};

    CMutableTransaction() = default;
    explicit CMutableTransaction(const CTransaction& tx);
    CMutableTransaction(FromStream, auto& stream) { Unserialize(stream); }

    void Serialize(auto& stream) const
    {
        SerializeTransaction(*this, stream, stream.template GetParams<TxSerParams>());
    }
    void Unserialize(auto& stream) { UnserializeTransaction(*this, stream, stream.template GetParams<TxSerParams>()); }

    /// Hashes the transaction anew on every call.
    Txid GetHash() const;
    bool HasWitness() const;
};

/// A finished transaction. It never changes, so it hashes itself once and threads may share it without a lock.
class CTransaction
{
public:
    const std::vector<CTxIn> vin;
    const std::vector<CTxOut> vout;
    const uint32_t version;
    const uint32_t nLockTime;

    explicit CTransaction(const CMutableTransaction& tx);
    explicit CTransaction(CMutableTransaction&& tx);
    CTransaction(FromStream tag, auto& stream) : CTransaction{CMutableTransaction{tag, stream}} {}

    void Serialize(auto& stream) const
    {
        SerializeTransaction(*this, stream, stream.template GetParams<TxSerParams>());
    }

    const Txid& GetHash() const { return m_txid; }
    /// Has the bytes of the txid when there is no witness.
    const Wtxid& GetWitnessHash() const { return m_wtxid; }
    bool HasWitness() const { return m_witness_present; }
    bool IsCoinBase() const { return vin.size() == 1 && vin.front().prevout.IsNull(); }

    /// The sum of the outputs. Throws `std::runtime_error` if one of them, or the sum, is outside the money range.
    CAmount GetValueOut() const;
    /// The serialized size with witnesses.
    unsigned int ComputeTotalSize() const;
    /// The serialized size without witnesses.
    unsigned int ComputeStrippedSize() const;

    bool operator==(const CTransaction& other) const { return m_wtxid == other.m_wtxid; }
    std::string ToString() const;

private:
    Txid ComputeHash() const;
    Wtxid ComputeWitnessHash() const;

    // Each of these is computed from the members above it.
    const bool m_witness_present;
    const Txid m_txid;
    const Wtxid m_wtxid;
};

using CTransactionRef = std::shared_ptr<const CTransaction>;

template <typename Transaction>
CTransactionRef MakeTransactionRef(Transaction&& tx)
{
    return std::make_shared<const CTransaction>(std::forward<Transaction>(tx));
}
