#pragma once

#include "common/chain_selection.h"
#include "keys/key_io.h"
#include "script/descriptor/descriptor.h"
#include "util/chain_type.h"
#include "util/encodings.h"
#include "util/text.h"

#include <array>
#include <stdexcept>
#include <string>

/// The private key whose secret is `number`.
inline CKey SmallKey(uint8_t number, bool compressed = true)
{
    std::array<unsigned char, CKey::SECRET_SIZE> secret{};
    secret.back() = number;
    CKey key;
    key.Set(secret, compressed);
    return key;
}

inline CExtKey MasterKey(uint8_t seed)
{
    CExtKey key;
    key.SetSeed(std::vector<unsigned char>(32, seed));
    return key;
}

/// Selects the main network, and writes out its keys in place of these names: $A, $B and $C for `SmallKey` 1 to 3,
/// $a, $b and $c for their x-only forms, $U for $A uncompressed, $W for its private key, $X and $Y for the public
/// `MasterKey` 1 and 2, and $x and $y for the private ones.
inline std::string WithKeys(std::string text)
{
    SelectParams(ChainType::MAIN);
    for (uint8_t i{0}; i < 3; ++i) {
        const std::string hex{HexStr(SmallKey(i + 1).GetPubKey())};
        ReplaceAllOccurrences(text, std::string{'$', "ABC"[i]}, hex);
        ReplaceAllOccurrences(text, std::string{'$', "abc"[i]}, hex.substr(2));
    }
    for (uint8_t i{0}; i < 2; ++i) {
        ReplaceAllOccurrences(text, std::string{'$', "XY"[i]}, EncodeExtPubKey(MasterKey(i + 1).Neuter()));
        ReplaceAllOccurrences(text, std::string{'$', "xy"[i]}, EncodeExtKey(MasterKey(i + 1)));
    }
    ReplaceAllOccurrences(text, "$U", HexStr(SmallKey(1, /*compressed=*/false).GetPubKey()));
    ReplaceAllOccurrences(text, "$W", EncodeSecret(SmallKey(1)));
    return text;
}

/// The one descriptor of a text for `WithKeys`, expanded at position 0.
struct ExpandedDescriptor {
    explicit ExpandedDescriptor(const std::string& text)
    {
        std::string error;
        auto parsed{Parse(WithKeys(text), provider, error)};
        if (parsed.size() != 1) throw std::runtime_error{text + ": " + error};
        descriptor = std::move(parsed.front());
        if (!descriptor->Expand(0, provider, scripts, provider)) throw std::runtime_error{text + " does not expand"};
        descriptor->ExpandPrivate(0, provider, provider);
    }

    std::unique_ptr<Descriptor> descriptor;
    std::vector<CScript> scripts;
    FlatSigningProvider provider;
};
