#include "fuzz/fuzz.h"
#include "keys/ext_key.h"
#include "keys/key_io.h"
#include "script/descriptor/cache.h"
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

/// A descriptor that parses prints a text that parses to itself, and can be sized, expanded and inferred again. What
/// an expansion writes to a cache expands to the same scripts from the cache alone, and a cache merged with itself
/// gains nothing.
void FuzzOne(FuzzedDataProvider& input)
{
    const int position{input.ConsumeIntegralInRange<int>(0, 3)};
    FlatSigningProvider keys;
    std::string error;
    for (const auto& descriptor : Parse(SpellKeys(input.ConsumeBytesAsString(400)), keys, error)) {
        const std::string text{descriptor->ToString()};
        const auto again{Parse(text, keys, error, /*require_checksum=*/true)};
        Assert(again.size() == 1 && again[0]->ToString() == text);

        // The private text may spell a key otherwise (a private key stands for a key in hex of either length), so it
        // need not give the same public text, but it must give the same scripts.
        std::string other_form;
        std::unique_ptr<Descriptor> from_private;
        FlatSigningProvider private_keys;
        if (descriptor->ToPrivateString(keys, other_form)) {
            auto private_again{Parse(other_form, private_keys, error, /*require_checksum=*/true)};
            Assert(private_again.size() == 1);
            from_private = std::move(private_again.front());
        }
        descriptor->ToNormalizedString(keys, other_form);
        descriptor->MaxSatisfactionWeight(/*use_max_sig=*/true);

        std::vector<CScript> scripts;
        FlatSigningProvider expanded;
        DescriptorCache cache;
        if (!descriptor->Expand(position, keys, scripts, expanded, &cache)) continue;
        for (const CScript& script : scripts)
            InferDescriptor(script, expanded)->ToString();

        if (from_private) {
            std::vector<CScript> private_scripts;
            FlatSigningProvider ignored;
            Assert(from_private->Expand(position, private_keys, private_scripts, ignored) &&
                   private_scripts == scripts);
        }

        std::vector<CScript> from_cache;
        FlatSigningProvider cached_keys;
        Assert(descriptor->ExpandFromCache(position, cache, from_cache, cached_keys));
        Assert(from_cache == scripts);
        std::string normalized;
        if (descriptor->ToNormalizedString(FlatSigningProvider{}, normalized, &cache)) {
            FlatSigningProvider ignored;
            Assert(Parse(normalized, ignored, error, /*require_checksum=*/true).size() == 1);
        }
        FlatSigningProvider derived_private_keys;
        descriptor->ExpandPrivate(position, keys, derived_private_keys, &cache);
        DescriptorCache copy{cache};
        const DescriptorCache added{copy.MergeAndDiff(cache)};
        Assert(added.GetCachedParentExtPubKeys().empty() && added.GetCachedDerivedExtPubKeys().empty() &&
               added.GetCachedLastHardenedExtPubKeys().empty());
    }
}
