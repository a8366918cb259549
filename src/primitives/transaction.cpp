/*
 * Hashes, measures, sums and prints transactions. Hashes and sizes both run
 * `SerializeTransaction`, with parameters that include or leave out the witnesses, into a sink
 * that hashes or one that counts. A `CTransaction` computes its two hashes once, during
 * construction, while a `CMutableTransaction` computes its hash afresh on each call. The texts
 * nest: a transaction prints its inputs and outputs, and an input prints its outpoint.
 */
#include "primitives/transaction.h"

#include "crypto/hash_writer.h"
#include "util/encodings.h"
#include "util/format.h"

#include <algorithm>
#include <stdexcept>

namespace {
// How much of a hash or a script the debug texts show, in characters.
constexpr size_t SHOWN_HASH_LENGTH{10};
// Scripts are shown in hex, two characters a byte, so this is the first 12 bytes.
constexpr size_t SHOWN_INPUT_SCRIPT_LENGTH{24};
constexpr size_t SHOWN_OUTPUT_SCRIPT_LENGTH{30};

bool AnyWitness(const std::vector<CTxIn>& inputs)
{
    return std::ranges::any_of(inputs, [](const CTxIn& input) { return !input.scriptWitness.IsNull(); });
}

// A template so that mutable and immutable transactions are hashed by the same code and agree on
// the txid.
template <typename Transaction>
uint256 HashTransaction(const Transaction& tx, const TxSerParams& params)
{
    HashWriter hasher;
    SerializeTransaction(tx, hasher, params);
    return hasher.GetHash();
}

unsigned int CountBytes(const CTransaction& tx, const TxSerParams& params)
{
    SizeComputer counter;
    SerializeTransaction(tx, counter, params);
    return static_cast<unsigned int>(counter.size());
}
} // namespace

std::string COutPoint::ToString() const
{
    return strprintf("COutPoint(%s, %u)", hash.ToString().substr(0, SHOWN_HASH_LENGTH), n);
}

CTxIn::CTxIn(const COutPoint& outpoint, CScript script, uint32_t sequence)
    : prevout{outpoint}, scriptSig{std::move(script)}, nSequence{sequence}
{}

CTxIn::CTxIn(const Txid& txid, uint32_t index, CScript script, uint32_t sequence)
    : CTxIn{COutPoint{txid, index}, std::move(script), sequence}
{}

bool CTxIn::operator==(const CTxIn& other) const
{
    // The witness is not compared: inputs that differ only there are equal.
    return prevout == other.prevout && scriptSig == other.scriptSig && nSequence == other.nSequence;
}

std::string CTxIn::ToString() const
{
    std::string text{"CTxIn(" + prevout.ToString()};
    // A null outpoint marks a coinbase input, whose script is shown in full.
    if (prevout.IsNull()) {
        text += strprintf(", coinbase %s", HexStr(scriptSig));
    } else {
        text += strprintf(", scriptSig=%s", HexStr(scriptSig).substr(0, SHOWN_INPUT_SCRIPT_LENGTH));
    }
    if (nSequence != SEQUENCE_FINAL) text += strprintf(", nSequence=%u", nSequence);
    return text + ")";
}

std::string CTxOut::ToString() const
{
    // The remainder is padded to eight digits, so 150000000 base units print as 1.50000000.
    return strprintf("CTxOut(nValue=%d.%08d, scriptPubKey=%s)", nValue / COIN, nValue % COIN,
                     HexStr(scriptPubKey).substr(0, SHOWN_OUTPUT_SCRIPT_LENGTH));
}

CMutableTransaction::CMutableTransaction(const CTransaction& tx)
    : vin{tx.vin}, vout{tx.vout}, version{tx.version}, nLockTime{tx.nLockTime}
{}

Txid CMutableTransaction::GetHash() const
{
    return Txid::FromUint256(HashTransaction(*this, WITHOUT_WITNESS));
}

bool CMutableTransaction::HasWitness() const
{
    return AnyWitness(vin);
}

// Copies first and delegates to the moving constructor, so that one place computes the hashes.
CTransaction::CTransaction(const CMutableTransaction& tx) : CTransaction{CMutableTransaction{tx}} {}

// The order matters: both hashes read the fields already moved in, and the witness hash also needs
// `m_witness_present` and `m_txid`. Members are initialized in the order the class declares them,
// so that order must respect this too. `AnyWitness` reads the member `vin`, as the argument's list
// has been moved from.
CTransaction::CTransaction(CMutableTransaction&& tx)
    : vin{std::move(tx.vin)},
      vout{std::move(tx.vout)},
      version{tx.version},
      nLockTime{tx.nLockTime},
      m_witness_present{AnyWitness(vin)},
      m_txid{ComputeHash()},
      m_wtxid{ComputeWitnessHash()}
{}

Txid CTransaction::ComputeHash() const
{
    return Txid::FromUint256(HashTransaction(*this, WITHOUT_WITNESS));
}

Wtxid CTransaction::ComputeWitnessHash() const
{
    // Without any witness both serializations are the same, so the txid is reused and a second
    // hashing saved.
    return Wtxid::FromUint256(HasWitness() ? HashTransaction(*this, WITH_WITNESS) : m_txid.ToUint256());
}

CAmount CTransaction::GetValueOut() const
{
    CAmount sum{0};
    for (const CTxOut& output : vout) {
        // The output is checked first, so the sum adds two amounts already in range and cannot
        // overflow. With no outputs the total is zero.
        if (!MoneyRange(output.nValue) || !MoneyRange(sum + output.nValue)) {
            throw std::runtime_error{"GetValueOut: value out of range"};
        }
        sum += output.nValue;
    }
    return sum;
}

unsigned int CTransaction::ComputeTotalSize() const
{
    return CountBytes(*this, WITH_WITNESS);
}

unsigned int CTransaction::ComputeStrippedSize() const
{
    return CountBytes(*this, WITHOUT_WITNESS);
}

std::string CTransaction::ToString() const
{
    std::string text{strprintf("CTransaction(hash=%s, ver=%u, vin.size=%u, vout.size=%u, nLockTime=%u)\n",
                               m_txid.ToString().substr(0, SHOWN_HASH_LENGTH), version, vin.size(), vout.size(),
                               nLockTime)};
    const auto add_line{[&](const auto& item) { text += "    " + item.ToString() + "\n"; }};
    for (const CTxIn& input : vin)
        add_line(input);
    // A separate pass puts the witnesses after all inputs, one line for each input even if its
    // witness is empty, so that the nth witness line belongs to the nth input.
    for (const CTxIn& input : vin)
        add_line(input.scriptWitness);
    for (const CTxOut& output : vout)
        add_line(output);
    return text;
}
