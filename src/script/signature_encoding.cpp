/*
 * Checks the byte form of ECDSA signatures and their public keys, with script verification flags
 * choosing the rules that apply. CheckSignatureEncoding goes from the DER structure to the low-S
 * rule to the hash type, and the first failure decides the reported error. Input that breaks a
 * rule passes when no flag asks for that rule.
 */
#include "script/signature_encoding.h"

#include "keys/pubkey.h"
#include "script/sighash.h"

namespace {

constexpr uint8_t DER_SIGN_BIT{0x80};
constexpr uint8_t UNCOMPRESSED_KEY_HEADER{0x04};

/// Takes one non-negative integer without needless padding off the front of `der`.
bool ConsumeDerInteger(std::span<const uint8_t>& der)
{
    if (der.size() < DER_HEADER_SIZE || der[0] != DER_INTEGER) return false;
    const size_t length{der[1]};
    // The size check above keeps this subtraction from wrapping below zero.
    if (length == 0 || length > der.size() - DER_HEADER_SIZE) return false;
    const auto value{der.subspan(DER_HEADER_SIZE, length)};
    if (value[0] & DER_SIGN_BIT) return false;
    // A leading zero byte is allowed only where it keeps the value from reading as negative: 00 80
    // passes, 00 7f does not. The single byte 00 passes as zero.
    if (length > 1 && value[0] == 0 && !(value[1] & DER_SIGN_BIT)) return false;
    der = der.subspan(DER_HEADER_SIZE + length);
    return true;
}

bool IsDefinedHashType(uint8_t hash_type)
{
    // ANYONECANPAY may accompany each base type: 0x81 reduces to 1 (SIGHASH_ALL) and passes, while
    // 0x80 reduces to 0 and fails.
    const int base_type{hash_type & ~SIGHASH_ANYONECANPAY};
    return base_type >= SIGHASH_ALL && base_type <= SIGHASH_SINGLE;
}

bool IsCompressedKey(std::span<const uint8_t> pubkey)
{
    return pubkey.size() == CPubKey::COMPRESSED_SIZE && CPubKey::ValidSize(pubkey);
}

/// Leaves out the hybrid encodings, which have the same size.
bool IsUncompressedKey(std::span<const uint8_t> pubkey)
{
    return pubkey.size() == CPubKey::SIZE && pubkey[0] == UNCOMPRESSED_KEY_HEADER;
}

} // namespace

bool IsValidSignatureEncoding(std::span<const uint8_t> sig)
{
    if (sig.size() <= DER_HEADER_SIZE || sig.size() > CPubKey::SIGNATURE_SIZE + 1) return false;
    // Drops the hash type byte and the sequence header. Of a 71-byte signature 68 bytes remain, so
    // its length byte must be 68.
    auto integers{sig.first(sig.size() - 1).subspan(DER_HEADER_SIZE)};
    if (sig[0] != DER_SEQUENCE || sig[1] != integers.size()) return false;
    const bool has_r{ConsumeDerInteger(integers)};
    const bool has_s{has_r && ConsumeDerInteger(integers)};
    return has_s && integers.empty();
}

bool CheckSignatureEncoding(std::span<const uint8_t> sig, ScriptVerifyFlags flags, ScriptError_t* error)
{
    if (sig.empty()) return true;
    // The low-S flag belongs to this set so that CheckLowS below is given only well-formed DER.
    constexpr ScriptVerifyFlags STRICT_DER_FLAGS{SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_LOW_S | SCRIPT_VERIFY_STRICTENC};
    if ((flags & STRICT_DER_FLAGS) && !IsValidSignatureEncoding(sig)) {
        return ReportScriptResult(SCRIPT_ERR_SIG_DER, error);
    }
    if ((flags & SCRIPT_VERIFY_LOW_S) && !CPubKey::CheckLowS(sig.first(sig.size() - 1))) {
        return ReportScriptResult(SCRIPT_ERR_SIG_HIGH_S, error);
    }
    if ((flags & SCRIPT_VERIFY_STRICTENC) && !IsDefinedHashType(sig.back())) {
        return ReportScriptResult(SCRIPT_ERR_SIG_HASHTYPE, error);
    }
    return true;
}

bool CheckPubKeyEncoding(std::span<const uint8_t> pubkey, ScriptVerifyFlags flags, SigVersion sigversion,
                         ScriptError_t* error)
{
    // A compressed key meets both rules below, so the witness rule can reject whatever reaches it
    // without looking at the key again.
    if (IsCompressedKey(pubkey)) return true;
    if ((flags & SCRIPT_VERIFY_STRICTENC) && !IsUncompressedKey(pubkey)) {
        return ReportScriptResult(SCRIPT_ERR_PUBKEYTYPE, error);
    }
    if ((flags & SCRIPT_VERIFY_WITNESS_PUBKEYTYPE) && sigversion == SigVersion::WITNESS_V0) {
        return ReportScriptResult(SCRIPT_ERR_WITNESS_PUBKEYTYPE, error);
    }
    return true;
}
