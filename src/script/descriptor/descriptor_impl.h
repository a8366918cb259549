#pragma once

#include "script/descriptor/descriptor.h"
#include "script/descriptor/pubkey_provider.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace descriptor {

/// `MARKING_TEMPLATE` is the form of `PUBLIC_APOSTROPHE` in which each key within miniscript that has a hardened step
/// is left out: its number in `TextForm::slots` stands between two `MARKING_SLOT`s instead. Miniscript turns the one
/// mode into `MARKING_SLOTS`.
enum class DescriptorTextMode {
    PUBLIC,
    PRIVATE,
    NORMALIZED,
    PUBLIC_H,
    PUBLIC_APOSTROPHE,
    MARKING_TEMPLATE,
    MARKING_SLOTS
};

/// Stands in a template for a key left out; no descriptor text holds it.
constexpr char MARKING_SLOT{'\x01'};

/// How the keys of a descriptor are to be printed.
struct TextForm {
    DescriptorTextMode mode;
    const SigningProvider& secrets{EMPTY_SIGNING_PROVIDER};
    const DescriptorCache* cache{nullptr};
    /// Receives each key left out of a template once.
    std::vector<const PubkeyProvider*>* slots{nullptr};

    /// Fails only for a key that cannot be normalised. Sets `has_private_key` if it prints one.
    std::optional<std::string> KeyText(const PubkeyProvider& key, bool& has_private_key) const;
};

class DescriptorImpl;
using DescriptorPtr = std::unique_ptr<DescriptorImpl>;
using DescriptorList = std::vector<DescriptorPtr>;

/// What all kinds of descriptor share: a name applied to key expressions and to other descriptors.
class DescriptorImpl : public Descriptor
{
public:
    bool IsRange() const final;
    bool IsSolvable() const override;
    bool IsSingleType() const override { return true; }
    bool HasScripts() const override { return true; }
    bool CanSelfExpand() const final;
    bool HasAllPrivateKeys(const SigningProvider& provider) const final;

    std::string ToString(bool compatible) const final;
    std::string ToStringWithHMarkers() const final;
    bool ToPrivateString(const SigningProvider& provider, std::string& out) const final;
    bool ToNormalizedString(const SigningProvider& provider, std::string& out,
                            const DescriptorCache* cache) const final;

    bool Expand(int pos, const SigningProvider& provider, std::vector<CScript>& output_scripts,
                FlatSigningProvider& out, DescriptorCache* write_cache) const final;
    bool ExpandFromCache(int pos, const DescriptorCache& read_cache, std::vector<CScript>& output_scripts,
                         FlatSigningProvider& out) const final;
    void ExpandPrivate(int pos, const SigningProvider& provider, FlatSigningProvider& out,
                       const DescriptorCache* read_cache = nullptr) const final;

    std::optional<OutputType> GetOutputType() const override { return std::nullopt; }
    std::optional<int64_t> ScriptSize() const override { return std::nullopt; }
    std::optional<int64_t> MaxSatisfactionWeight(bool) const override { return std::nullopt; }
    std::optional<int64_t> MaxSatisfactionElems() const override { return std::nullopt; }
    /// The most bytes that satisfy the script, wherever they are put.
    virtual std::optional<int64_t> MaxSatSize(bool /*use_max_sig*/) const { return std::nullopt; }

    void GetPubKeys(std::set<CPubKey>& pubkeys, std::set<CExtPubKey>& ext_pubs) const final;
    std::vector<std::string> GetWarnings() const override;
    uint32_t GetMaxKeyExpr() const final;
    size_t GetKeyCount() const final;

    /// The text without its checksum; see `TextForm::KeyText`.
    virtual std::optional<std::string> ToStringHelper(const TextForm& form, bool& has_private_key) const;
    virtual DescriptorPtr Clone() const = 0;

protected:
    DescriptorImpl(std::string name, KeyList keys, DescriptorList subdescriptors = {});
    DescriptorImpl(std::string name, KeyPtr key, DescriptorList subdescriptors = {});
    DescriptorImpl(std::string name, DescriptorPtr subdescriptor);
    /// A deep copy.
    DescriptorImpl(const DescriptorImpl& other);

    /// The argument that precedes the keys in the text, if any.
    virtual std::string ToStringExtra() const { return {}; }
    /// The argument that follows them, made from the texts of one or more sub-descriptors.
    virtual std::string JoinSubdescriptors(const std::vector<std::string>& texts) const;
    /// The output scripts for these keys and one script of each sub-descriptor. Adds to `out` what lies behind them.
    virtual std::vector<CScript> MakeScripts(const std::vector<CPubKey>& keys, std::span<const CScript> scripts,
                                             FlatSigningProvider& out) const = 0;

    const std::string m_name;
    const KeyList m_key_args;
    const DescriptorList m_subdescriptor_args;

private:
    bool ExpandHelper(int pos, const KeySources& sources, std::vector<CScript>& output_scripts,
                      FlatSigningProvider& out) const;
    std::string PublicText(DescriptorTextMode mode) const;
    /// The key expressions of the whole tree, each descriptor's own before those beneath it.
    std::vector<const PubkeyProvider*> AllKeys() const;
};

} // namespace descriptor
