#pragma once

// The compact form in which outputs are stored: in the coins database, in snapshots and in undo data.
// Every byte of it is fixed by the files that exist.

#include "primitives/transaction.h"
#include "script/script.h"
#include "serialize/serialize.h"
#include "support/bytes.h"
#include "support/prevector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

/// Maps amounts with many trailing decimal zeros to small numbers. Reversible throughout the money range.
uint64_t CompressAmount(uint64_t amount);
uint64_t DecompressAmount(uint64_t compressed);

/// The common output scripts are stored as a kind below this number and a payload of fixed size.
inline constexpr uint32_t SPECIAL_SCRIPT_KINDS{6};
inline constexpr size_t MAX_SPECIAL_SCRIPT_PAYLOAD{32};

/// A kind byte and its payload.
using CompressedScript = prevector<1 + MAX_SPECIAL_SCRIPT_PAYLOAD, unsigned char>;

/// Nothing unless `script` pays to a key hash, a script hash or a public key that can be restored.
std::optional<CompressedScript> CompressScript(const CScript& script);

/// The payload size of a kind; 0 for a number that is no kind.
size_t GetSpecialScriptSize(uint32_t kind);

/// Rebuilds a script from a payload of the kind's size. False, with `script` untouched, for an unknown kind or a
/// coordinate that is not on the curve.
bool DecompressScript(CScript& script, uint32_t kind, std::span<const unsigned char> payload);

struct CompressedAmountFormatter {
    static void Write(auto& stream, CAmount amount)
    {
        WriteVarInt(stream, CompressAmount(static_cast<uint64_t>(amount)));
    }
    static void Read(auto& stream, CAmount& amount)
    {
        amount = static_cast<CAmount>(DecompressAmount(ReadVarInt<uint64_t>(stream)));
    }
};

/// A special script as its kind and payload; any other as its length, counted on from the kinds, and its bytes.
struct CompressedScriptFormatter {
    static void Write(auto& stream, const CScript& script)
    {
        if (const auto compressed{CompressScript(script)}) {
            stream.write(AsBytes(*compressed));
            return;
        }
        WriteVarInt(stream, static_cast<uint32_t>(script.size()) + SPECIAL_SCRIPT_KINDS);
        stream.write(AsBytes(script));
    }

    static void Read(auto& stream, CScript& script)
    {
        script.clear();
        const auto code{ReadVarInt<uint32_t>(stream)};
        if (code < SPECIAL_SCRIPT_KINDS) {
            std::array<unsigned char, MAX_SPECIAL_SCRIPT_PAYLOAD> buffer;
            const auto payload{std::span{buffer}.first(GetSpecialScriptSize(code))};
            stream.read(AsWritableBytes(payload));
            DecompressScript(script, code, payload);
            return;
        }
        const uint32_t length{code - SPECIAL_SCRIPT_KINDS};
        if (length > MAX_SCRIPT_SIZE) {
            // Too long to be spent, so a short unspendable script serves as well.
            script << OP_RETURN;
            stream.ignore(length);
            return;
        }
        script.resize_uninitialized(length);
        stream.read(AsWritableBytes(script));
    }
};

struct CompressedOutputFormatter {
    static void Write(auto& stream, const CTxOut& output)
    {
        CompressedAmountFormatter::Write(stream, output.nValue);
        CompressedScriptFormatter::Write(stream, output.scriptPubKey);
    }
    static void Read(auto& stream, CTxOut& output)
    {
        CompressedAmountFormatter::Read(stream, output.nValue);
        CompressedScriptFormatter::Read(stream, output.scriptPubKey);
    }
};
