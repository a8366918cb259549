/*
 * Writes transactions as hex and reads transactions, block headers and blocks back. Each decoder
 * checks the hex before parsing it, and a stream exception becomes a plain failure in TryRead.
 * Transactions must use up all their bytes and may be tried in two serializations, while headers
 * and blocks share a simpler path through DecodeHexPrefix.
 */
#include "common/hex_forms.h"

#include "primitives/block.h"
#include "primitives/transaction.h"
#include "serialize/streams.h"
#include "util/encodings.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace {

// The forwarding reference lets a temporary wrapper such as `form(tx)` bind here and still fill
// the object it wraps.
bool TryRead(SpanReader& reader, auto&& value)
{
    try {
        reader >> value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DecodeHexPrefix(std::string_view hex, auto&& value)
{
    if (!IsHex(hex)) return false;
    const auto bytes{ParseHex(hex)};
    SpanReader reader{bytes};
    return TryRead(reader, value);
}

std::optional<CMutableTransaction> ReadWholeTransaction(std::span<const unsigned char> bytes, const TxSerParams& form)
{
    CMutableTransaction tx;
    SpanReader reader{bytes};
    // Leftover bytes count as failure, which helps to rule out the wrong one of the two forms.
    if (!TryRead(reader, form(tx)) || !reader.empty()) return std::nullopt;
    return tx;
}

bool IsSaneScript(const CScript& script)
{
    return script.size() <= MAX_SCRIPT_SIZE && script.HasValidOps();
}

bool CheckTxScriptsSanity(const CMutableTransaction& tx)
{
    // The input script of a coinbase is never run and may hold anything.
    const bool coinbase{tx.vin.size() == 1 && tx.vin.front().prevout.IsNull()};
    return (coinbase || std::ranges::all_of(tx.vin, IsSaneScript, &CTxIn::scriptSig)) &&
           std::ranges::all_of(tx.vout, IsSaneScript, &CTxOut::scriptPubKey);
}

std::optional<CMutableTransaction> DecodeTx(std::span<const unsigned char> bytes, bool try_without_witness,
                                            bool try_with_witness)
{
    auto extended{try_with_witness ? ReadWholeTransaction(bytes, WITH_WITNESS) : std::nullopt};
    // Returning before the basic form is tried is what makes the witness reading win a tie.
    if (extended && CheckTxScriptsSanity(*extended)) return extended;

    auto basic{try_without_witness ? ReadWholeTransaction(bytes, WITHOUT_WITNESS) : std::nullopt};
    // Here the extended reading is missing or has odd scripts. If it is missing, the basic one is
    // returned whatever its scripts look like, or nothing if that failed too.
    if (!extended || (basic && CheckTxScriptsSanity(*basic))) return basic;
    return extended;
}

} // namespace

std::string EncodeHexTx(const CTransaction& tx)
{
    DataStream stream;
    stream << WITH_WITNESS(tx);
    return HexStr(stream);
}

bool DecodeHexTx(CMutableTransaction& tx, std::string_view hex, bool try_without_witness, bool try_with_witness)
{
    if (!IsHex(hex)) return false;
    auto decoded{DecodeTx(ParseHex(hex), try_without_witness, try_with_witness)};
    if (!decoded) return false;
    // The caller's object is assigned only once decoding has succeeded.
    tx = std::move(*decoded);
    return true;
}

bool DecodeHexBlockHeader(CBlockHeader& header, std::string_view hex)
{
    return DecodeHexPrefix(hex, header);
}

bool DecodeHexBlk(CBlock& block, std::string_view hex)
{
    return DecodeHexPrefix(hex, WITH_WITNESS(block));
}
