#pragma once

#include "keys/key.h"
#include "script/execution_data.h"
#include "script/script.h"
#include "util/encodings.h"

#include <array>
#include <sstream>
#include <stdexcept>
#include <string>

/// Repeats the bytes of `hex`, as in "00", or "ab*520" for 520 of them.
inline StackElement RepeatedBytes(const std::string& hex)
{
    const size_t star{hex.find('*')};
    const StackElement unit{ParseHexBytes<uint8_t>(hex.substr(0, star)).value()};
    StackElement bytes;
    for (int left{star == std::string::npos ? 1 : std::stoi(hex.substr(star + 1))}; left > 0; --left) {
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

inline OpcodeType OpcodeNamed(const std::string& name)
{
    for (int code{OP_RESERVED}; code <= OP_INVALIDOPCODE; ++code) {
        if (GetOpName(static_cast<OpcodeType>(code)) == "OP_" + name) return static_cast<OpcodeType>(code);
    }
    throw std::invalid_argument{"no opcode " + name};
}

/// Assembles words: a number, an opcode without its "OP_", "#hex" for a push and "=hex" for raw bytes.
inline CScript Asm(const std::string& text)
{
    CScript script;
    std::istringstream words{text};
    for (std::string word; words >> word;) {
        if (word[0] == '#') {
            script << RepeatedBytes(word.substr(1));
        } else if (word[0] == '=') {
            const StackElement raw{RepeatedBytes(word.substr(1))};
            script.insert(script.end(), raw.begin(), raw.end());
        } else if (word.find_first_not_of("-0123456789") == std::string::npos) {
            script.PushInt64(std::stoll(word));
        } else {
            script << OpcodeNamed(word);
        }
    }
    return script;
}

/// The word that makes `Asm` push `bytes`.
inline std::string Push(std::span<const uint8_t> bytes)
{
    return " #" + HexStr(bytes) + " ";
}

/// The private key whose every byte is `seed`.
inline CKey KeyFromSeed(uint8_t seed, bool compressed = true)
{
    std::array<uint8_t, CKey::SECRET_SIZE> secret;
    secret.fill(seed);
    CKey key;
    key.Set(secret, compressed);
    return key;
}
