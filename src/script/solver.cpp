/*
 * Sorts an output script into one of the standard types, extracts its data, and builds two of the
 * forms. Solver tries the templates in turn and stops at the first that fits. The matchers write
 * to the solutions only once the whole script has matched, so a failed attempt leaves them empty
 * for the next. MatchMultiA stands apart: Solver does not call it, and the spans it returns live
 * only as long as the script.
 */
#include "script/solver.h"

#include "keys/pubkey.h"
#include "script/script_num.h"
#include "util/check.h"

namespace {

using Solutions = std::vector<std::vector<uint8_t>>;

constexpr size_t KEY_HASH_SIZE{20};

/// The number that an operation pushes, if it does so in the shortest way and the number lies in `min` to `max`.
std::optional<int> GetScriptNumber(OpcodeType opcode, const std::vector<uint8_t>& data, int min, int max)
{
    int number;
    if (opcode >= OP_1 && opcode <= OP_16) {
        number = CScript::DecodeOP_N(opcode);
    } else if (opcode > OP_0 && opcode <= OP_PUSHDATA4 && CheckMinimalPush(data, opcode)) {
        // Minimality is settled before decoding: 17 has to come as a one-byte push, while 16
        // pushed that way is refused because OP_16 exists. An operand too long for a number
        // throws, which here only means that the script does not match.
        try {
            number = CScriptNum{data, /*require_minimal=*/true}.getint();
        } catch (const scriptnum_error&) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (number < min || number > max) return std::nullopt;
    return number;
}

TxoutType SolveWitnessProgram(int version, std::vector<uint8_t>&& program, Solutions& solutions)
{
    // An anchor is itself a version 1 program, so tested later it would come out as
    // WITNESS_UNKNOWN.
    if (CScript::IsPayToAnchor(version, program)) return TxoutType::ANCHOR;

    TxoutType type{TxoutType::WITNESS_UNKNOWN};
    if (version == 0 && program.size() == WITNESS_V0_KEYHASH_SIZE) {
        type = TxoutType::WITNESS_V0_KEYHASH;
    } else if (version == 0 && program.size() == WITNESS_V0_SCRIPTHASH_SIZE) {
        type = TxoutType::WITNESS_V0_SCRIPTHASH;
    } else if (version == 0) {
        // Version 0 has just two valid lengths. Later versions stay open: version 1 with 20 bytes
        // yields {1} and the program.
        return TxoutType::NONSTANDARD;
    } else if (version == 1 && program.size() == WITNESS_V1_TAPROOT_SIZE) {
        type = TxoutType::WITNESS_V1_TAPROOT;
    } else {
        solutions.push_back({static_cast<uint8_t>(version)});
    }
    solutions.push_back(std::move(program));
    return type;
}

bool MatchPayToPubkey(std::span<const uint8_t> script, Solutions& solutions)
{
    // The length is tested first because size() - 2 is unsigned and would wrap. With a 33-byte key
    // the script has 35 bytes and its first byte, the push length, is 33.
    if (script.size() < 2 || script.front() != script.size() - 2 || script.back() != OP_CHECKSIG) return false;
    const auto key{script.subspan(1, script.size() - 2)};
    if (!CPubKey::ValidSize(key)) return false;
    solutions.emplace_back(key.begin(), key.end());
    return true;
}

bool MatchPayToPubkeyHash(std::span<const uint8_t> script, Solutions& solutions)
{
    // The fixed length of 25 makes every index below valid: 3 bytes, the hash, then the closing
    // opcodes at 23 and 24.
    if (script.size() != KEY_HASH_SIZE + 5) return false;
    if (script[0] != OP_DUP || script[1] != OP_HASH160 || script[2] != KEY_HASH_SIZE) return false;
    if (script[KEY_HASH_SIZE + 3] != OP_EQUALVERIFY || script.back() != OP_CHECKSIG) return false;
    const auto hash{script.subspan(3, KEY_HASH_SIZE)};
    solutions.emplace_back(hash.begin(), hash.end());
    return true;
}

bool MatchMultisig(const CScript& script, Solutions& solutions)
{
    if (script.empty() || script.back() != OP_CHECKMULTISIG) return false;
    auto pc{script.begin()};
    OpcodeType opcode;
    std::vector<uint8_t> data;
    if (!script.GetOp(pc, opcode, data)) return false;
    const auto required{GetScriptNumber(opcode, data, 1, MAX_PUBKEYS_PER_MULTISIG)};
    if (!required) return false;

    Solutions found{{static_cast<uint8_t>(*required)}};
    // The loop leaves the first operation that is not a key in `opcode` and `data`, where the key
    // count is read next. For 2-of-3 that is OP_3, with {2} and three keys found.
    while (script.GetOp(pc, opcode, data) && CPubKey::ValidSize(data)) {
        found.push_back(data);
    }
    const auto key_count{GetScriptNumber(opcode, data, *required, MAX_PUBKEYS_PER_MULTISIG)};
    // An empty `key_count` differs from any number, so a failed read ends here too. Exactly one
    // byte may remain, which proves that the final OP_CHECKMULTISIG is an opcode and not the tail
    // of a push.
    if (key_count != std::ssize(found) - 1 || script.end() - pc != 1) return false;

    found.push_back({static_cast<uint8_t>(*key_count)});
    solutions = std::move(found);
    return true;
}

} // namespace

std::string GetTxnOutputType(TxoutType type)
{
    switch (type) {
    case TxoutType::NONSTANDARD: return "nonstandard";
    case TxoutType::ANCHOR: return "anchor";
    case TxoutType::PUBKEY: return "pubkey";
    case TxoutType::PUBKEYHASH: return "pubkeyhash";
    case TxoutType::SCRIPTHASH: return "scripthash";
    case TxoutType::MULTISIG: return "multisig";
    case TxoutType::NULL_DATA: return "nulldata";
    case TxoutType::WITNESS_V0_SCRIPTHASH: return "witness_v0_scripthash";
    case TxoutType::WITNESS_V0_KEYHASH: return "witness_v0_keyhash";
    case TxoutType::WITNESS_V1_TAPROOT: return "witness_v1_taproot";
    case TxoutType::WITNESS_UNKNOWN: return "witness_unknown";
    }
    AssertionFailure(std::source_location::current(), "false");
}

TxoutType Solver(const CScript& script, Solutions& solutions)
{
    solutions.clear();
    if (script.IsPayToScriptHash()) {
        // Drops OP_HASH160 and the push length in front and OP_EQUAL behind, so 23 bytes leave the
        // 20 of the hash.
        solutions.emplace_back(script.begin() + 2, script.end() - 1);
        return TxoutType::SCRIPTHASH;
    }
    int version;
    std::vector<uint8_t> program;
    if (script.IsWitnessProgram(version, program)) return SolveWitnessProgram(version, std::move(program), solutions);

    if (!script.empty() && script[0] == OP_RETURN && script.IsPushOnly(script.begin() + 1)) return TxoutType::NULL_DATA;
    if (MatchPayToPubkey(script, solutions)) return TxoutType::PUBKEY;
    if (MatchPayToPubkeyHash(script, solutions)) return TxoutType::PUBKEYHASH;
    if (MatchMultisig(script, solutions)) return TxoutType::MULTISIG;
    return TxoutType::NONSTANDARD;
}

std::optional<std::pair<int, std::vector<std::span<const uint8_t>>>> MatchMultiA(const CScript& script)
{
    if (script.empty() || script[0] != XOnlyPubKey::SIZE || script.back() != OP_NUMEQUAL) return std::nullopt;

    constexpr ptrdiff_t KEY_CHECK_SIZE{1 + XOnlyPubKey::SIZE + 1};
    std::vector<std::span<const uint8_t>> keys;
    auto pc{script.begin()};
    // In a 2-of-3 script three rounds take 102 bytes. The 2 left, OP_2 and OP_NUMEQUAL, are too
    // few for another round.
    for (; script.end() - pc >= KEY_CHECK_SIZE; pc += KEY_CHECK_SIZE) {
        const OpcodeType check{keys.empty() ? OP_CHECKSIG : OP_CHECKSIGADD};
        if (pc[0] != XOnlyPubKey::SIZE || pc[KEY_CHECK_SIZE - 1] != check) return std::nullopt;
        keys.emplace_back(pc + 1, XOnlyPubKey::SIZE);
    }
    if (keys.empty() || keys.size() > MAX_PUBKEYS_PER_MULTI_A) return std::nullopt;

    OpcodeType opcode;
    std::vector<uint8_t> data;
    if (!script.GetOp(pc, opcode, data) || script.end() - pc != 1) return std::nullopt;
    const auto threshold{GetScriptNumber(opcode, data, 1, static_cast<int>(keys.size()))};
    if (!threshold) return std::nullopt;
    return std::pair{*threshold, std::move(keys)};
}

CScript GetScriptForRawPubKey(const CPubKey& pubkey)
{
    CScript script;
    script << std::span{pubkey} << OP_CHECKSIG;
    return script;
}

CScript GetScriptForMultisig(int required, const std::vector<CPubKey>& keys)
{
    CScript script;
    // A threshold of 3 over two keys is written as given, but MatchMultisig will not recognise the
    // result.
    script.PushInt64(required);
    for (const CPubKey& key : keys) {
        script << std::span{key};
    }
    script.PushInt64(std::ssize(keys));
    script << OP_CHECKMULTISIG;
    return script;
}
