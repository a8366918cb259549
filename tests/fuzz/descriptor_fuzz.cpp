#include "fuzz/fuzz.h"
#include "keys/ext_key.h"
#include "keys/key_io.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "util/check.h"
#include "util/encodings.h"

namespace {

/// Random bytes never spell a key, so each byte from 0x80 up stands for one: public, private, x-only or extended.
const std::vector<std::string>& KeyTexts()
{
    static const std::vector<std::string> texts{[] {
        std::vector<std::string> all;
        for (uint8_t seed = 1; seed <= 8; ++seed) {
            CExtKey root;
            root.SetSeed(std::vector(32, std::byte{seed}));
            const CPubKey pubkey{root.key.GetPubKey()};
            all.insert(all.end(), {HexStr(pubkey), HexStr(XOnlyPubKey{pubkey}), EncodeSecret(root.key),
                                   EncodeExtKey(root), EncodeExtPubKey(root.Neuter())});
        }
        return all;
    }()};
    return texts;
}

std::string SpellKeys(std::string_view pattern)
{
    std::string text;
    for (const char character : pattern) {
        const auto byte{static_cast<uint8_t>(character)};
        text += byte < 0x80 ? std::string(1, character) : KeyTexts()[byte % KeyTexts().size()];
    }
    return text;
}

} // namespace

/// A descriptor that parses prints a text that parses to itself, and can be sized, expanded and inferred again.
void FuzzOne(FuzzedDataProvider& input)
{
    FlatSigningProvider keys;
    std::string error;
    for (const auto& descriptor : Parse(SpellKeys(input.ConsumeBytesAsString(400)), keys, error)) {
        const std::string text{descriptor->ToString()};
        const auto again{Parse(text, keys, error, /*require_checksum=*/true)};
        Assert(again.size() == 1 && again[0]->ToString() == text);

        std::string other_form;
        descriptor->ToPrivateString(keys, other_form);
        descriptor->ToNormalizedString(keys, other_form);
        descriptor->MaxSatisfactionWeight(/*use_max_sig=*/true);

        std::vector<CScript> scripts;
        FlatSigningProvider expanded;
        if (!descriptor->Expand(0, keys, scripts, expanded)) continue;
        for (const CScript& script : scripts)
            InferDescriptor(script, expanded)->ToString();
    }
}
