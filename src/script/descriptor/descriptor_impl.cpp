#include "script/descriptor/descriptor_impl.h"

#include "crypto/sha256.h"
#include "support/bytes.h"
#include "util/check.h"
#include "util/text.h"

#include <algorithm>
#include <iterator>

namespace descriptor {
namespace {

template <typename T>
std::vector<T> ListOf(T item)
{
    std::vector<T> list;
    list.push_back(std::move(item));
    return list;
}

} // namespace

std::optional<std::string> TextForm::KeyText(const PubkeyProvider& key, bool& has_private_key) const
{
    switch (mode) {
    case DescriptorTextMode::PUBLIC: return key.ToString(KeyTextStyle::AS_WRITTEN);
    case DescriptorTextMode::PRIVATE: return key.ToPrivateString(secrets, has_private_key);
    case DescriptorTextMode::NORMALIZED: return key.ToNormalizedString(secrets, cache);
    case DescriptorTextMode::PUBLIC_H: return key.ToString(KeyTextStyle::H_MARKER);
    case DescriptorTextMode::PUBLIC_APOSTROPHE: return key.ToString(KeyTextStyle::APOSTROPHE_MARKER);
    }
    ThrowUnreachable();
}

DescriptorImpl::DescriptorImpl(std::string name, KeyList keys, DescriptorList subdescriptors)
    : m_name{std::move(name)}, m_key_args{std::move(keys)}, m_subdescriptor_args{std::move(subdescriptors)}
{}

DescriptorImpl::DescriptorImpl(std::string name, KeyPtr key, DescriptorList subdescriptors)
    : DescriptorImpl{std::move(name), ListOf(std::move(key)), std::move(subdescriptors)}
{}

DescriptorImpl::DescriptorImpl(std::string name, DescriptorPtr subdescriptor)
    : DescriptorImpl{std::move(name), KeyList{}, ListOf(std::move(subdescriptor))}
{}

DescriptorImpl::DescriptorImpl(const DescriptorImpl& other)
    : DescriptorImpl{other.m_name, CloneAll(other.m_key_args), CloneAll(other.m_subdescriptor_args)}
{}

std::vector<const PubkeyProvider*> DescriptorImpl::AllKeys() const
{
    std::vector<const PubkeyProvider*> keys;
    for (const KeyPtr& key : m_key_args)
        keys.push_back(key.get());
    for (const DescriptorPtr& sub : m_subdescriptor_args) {
        const auto sub_keys{sub->AllKeys()};
        keys.insert(keys.end(), sub_keys.begin(), sub_keys.end());
    }
    return keys;
}

bool DescriptorImpl::IsRange() const
{
    return std::ranges::any_of(AllKeys(), &PubkeyProvider::IsRange);
}

bool DescriptorImpl::IsSolvable() const
{
    return std::ranges::all_of(m_subdescriptor_args, &DescriptorImpl::IsSolvable);
}

bool DescriptorImpl::CanSelfExpand() const
{
    return std::ranges::all_of(AllKeys(), &PubkeyProvider::CanSelfExpand);
}

bool DescriptorImpl::HasAllPrivateKeys(const SigningProvider& provider) const
{
    if (m_key_args.empty() && m_subdescriptor_args.empty()) return false;
    return std::ranges::all_of(m_subdescriptor_args, [&](auto& sub) { return sub->HasAllPrivateKeys(provider); }) &&
           std::ranges::all_of(m_key_args, [&](auto& key) { return key->HasPrivateKey(provider); });
}

void DescriptorImpl::GetPubKeys(std::set<CPubKey>& pubkeys, std::set<CExtPubKey>& ext_pubs) const
{
    for (const PubkeyProvider* key : AllKeys()) {
        if (const auto fixed{key->GetFixedPubKey()}) pubkeys.insert(*fixed);
        if (const auto root{key->GetRootXpub()}) ext_pubs.insert(*root);
    }
}

std::vector<std::string> DescriptorImpl::GetWarnings() const
{
    std::vector<std::string> warnings;
    for (const DescriptorPtr& sub : m_subdescriptor_args)
        std::ranges::move(sub->GetWarnings(), std::back_inserter(warnings));
    return warnings;
}

uint32_t DescriptorImpl::GetMaxKeyExpr() const
{
    uint32_t highest{0};
    for (const PubkeyProvider* key : AllKeys())
        highest = std::max(highest, key->m_expr_pos);
    return highest;
}

size_t DescriptorImpl::GetKeyCount() const
{
    size_t count{0};
    for (const PubkeyProvider* key : AllKeys())
        count += key->GetKeyCount();
    return count;
}

std::optional<std::string> DescriptorImpl::ToStringHelper(const TextForm& form, bool& has_private_key) const
{
    std::vector<std::string> arguments;
    if (std::string extra{ToStringExtra()}; !extra.empty()) arguments.push_back(std::move(extra));
    for (const KeyPtr& key : m_key_args) {
        auto text{form.KeyText(*key, has_private_key)};
        if (!text) return std::nullopt;
        arguments.push_back(std::move(*text));
    }

    std::vector<std::string> sub_texts;
    for (const DescriptorPtr& sub : m_subdescriptor_args) {
        auto text{sub->ToStringHelper(form, has_private_key)};
        if (!text) return std::nullopt;
        sub_texts.push_back(std::move(*text));
    }
    if (!sub_texts.empty()) arguments.push_back(JoinSubdescriptors(sub_texts));
    return m_name + "(" + Join(arguments, ",") + ")";
}

std::string DescriptorImpl::JoinSubdescriptors(const std::vector<std::string>& texts) const
{
    return Join(texts, ",");
}

std::string DescriptorImpl::PublicText(DescriptorTextMode mode) const
{
    bool has_private_key{false};
    return AddDescriptorChecksum(ToStringHelper({.mode = mode}, has_private_key).value());
}

std::string DescriptorImpl::ToString(bool compatible) const
{
    return PublicText(compatible ? DescriptorTextMode::PUBLIC_APOSTROPHE : DescriptorTextMode::PUBLIC);
}

std::string DescriptorImpl::ToStringWithHMarkers() const
{
    return PublicText(DescriptorTextMode::PUBLIC_H);
}

bool DescriptorImpl::ToPrivateString(const SigningProvider& provider, std::string& out) const
{
    if (!IsSolvable()) return false;
    bool has_private_key{false};
    out = AddDescriptorChecksum(ToStringHelper({DescriptorTextMode::PRIVATE, provider}, has_private_key).value());
    return has_private_key;
}

bool DescriptorImpl::ToNormalizedString(const SigningProvider& provider, std::string& out,
                                        const DescriptorCache* cache) const
{
    bool has_private_key{false};
    const auto text{ToStringHelper({DescriptorTextMode::NORMALIZED, provider, cache}, has_private_key)};
    if (text) out = AddDescriptorChecksum(*text);
    return text.has_value();
}

bool DescriptorImpl::ExpandHelper(int pos, const KeySources& sources, std::vector<CScript>& output_scripts,
                                  FlatSigningProvider& out) const
{
    FlatSigningProvider collected;
    const auto keys{GetPubKeysAt(m_key_args, pos, sources, collected)};
    if (!keys) return false;

    std::vector<CScript> scripts;
    for (const DescriptorPtr& sub : m_subdescriptor_args) {
        std::vector<CScript> outscripts;
        if (!sub->ExpandHelper(pos, sources, outscripts, collected)) return false;
        Assert(outscripts.size() == 1);
        scripts.push_back(std::move(outscripts.front()));
    }
    out.Merge(std::move(collected));
    output_scripts = MakeScripts(*keys, scripts, out);
    return true;
}

bool DescriptorImpl::Expand(int pos, const SigningProvider& provider, std::vector<CScript>& output_scripts,
                            FlatSigningProvider& out, DescriptorCache* write_cache) const
{
    return ExpandHelper(pos, {.secrets = provider, .write_cache = write_cache}, output_scripts, out);
}

bool DescriptorImpl::ExpandFromCache(int pos, const DescriptorCache& read_cache, std::vector<CScript>& output_scripts,
                                     FlatSigningProvider& out) const
{
    return ExpandHelper(pos, {.read_cache = &read_cache}, output_scripts, out);
}

void DescriptorImpl::ExpandPrivate(int pos, const SigningProvider& provider, FlatSigningProvider& out,
                                   const DescriptorCache* read_cache) const
{
    for (const PubkeyProvider* key : AllKeys())
        key->DerivePrivKey(pos, provider, out, read_cache);
}

} // namespace descriptor

uint256 DescriptorID(const Descriptor& descriptor)
{
    const std::string text{descriptor.ToString(/*compatible=*/true)};
    uint256 id;
    CSHA256{}.Write(AsUChars(text).data(), text.size()).Finalize(id.data());
    return id;
}
