/*
 * Implements what descriptors have in common as a tree: each node has a name, its own key
 * expressions and its subdescriptors. Questions about keys are answered over the flat list from
 * `AllKeys`, while texts and scripts are built by recursion in `ToStringHelper` and
 * `ExpandHelper`, with the public methods choosing a text form or key source for them. At the end,
 * `DescriptorID` hashes the compatible text, and `MatchesDescriptorID` looks for an id among the
 * texts that differ only in hardened markers. That search gets a template from `ToStringHelper`,
 * with slots where keys may be marked in several ways.
 */
#include "script/descriptor/descriptor_impl.h"

#include "crypto/sha256.h"
#include "support/bytes.h"
#include "util/check.h"
#include "util/text.h"

#include <algorithm>
#include <iterator>

namespace descriptor {
namespace {

// A braced initializer list would copy its element, which a move-only pointer does not permit.
template <typename T>
std::vector<T> ListOf(T item)
{
    std::vector<T> list;
    list.push_back(std::move(item));
    return list;
}

} // namespace

// Writes one key in the form's mode. `has_private_key` is handed on only in private mode, and
// `slots` must be set in slot mode. An empty result makes the whole text fail.
std::optional<std::string> TextForm::KeyText(const PubkeyProvider& key, bool& has_private_key) const
{
    switch (mode) {
    case DescriptorTextMode::PUBLIC: return key.ToString(KeyTextStyle::AS_WRITTEN);
    case DescriptorTextMode::PRIVATE: return key.ToPrivateString(secrets, has_private_key);
    case DescriptorTextMode::NORMALIZED: return key.ToNormalizedString(secrets, cache);
    case DescriptorTextMode::PUBLIC_H: return key.ToString(KeyTextStyle::H_MARKER);
    case DescriptorTextMode::PUBLIC_APOSTROPHE:
    case DescriptorTextMode::MARKING_TEMPLATE: return key.ToString(KeyTextStyle::APOSTROPHE_MARKER);
    case DescriptorTextMode::MARKING_SLOTS: {
        std::string as_written{key.ToString(KeyTextStyle::AS_WRITTEN)};
        // A key that reads the same in all three styles has no marker to vary. It stays in the
        // template as plain text and does not add to the search.
        if (as_written == key.ToString(KeyTextStyle::H_MARKER) &&
            as_written == key.ToString(KeyTextStyle::APOSTROPHE_MARKER)) {
            return as_written;
        }
        // Miniscript may ask for a key's text more than once, so a slot names its key.
        const auto known{std::ranges::find(*slots, &key)};
        // Taken before `push_back`, which may invalidate `known`. For a new key it is the old size
        // of the list, which is the place the key is about to get.
        const size_t index{static_cast<size_t>(known - slots->begin())};
        if (known == slots->end()) slots->push_back(&key);
        return MARKING_SLOT + std::to_string(index) + MARKING_SLOT;
    }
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

// Clones the keys and subdescriptors, as the lists hold pointers.
DescriptorImpl::DescriptorImpl(const DescriptorImpl& other)
    : DescriptorImpl{other.m_name, CloneAll(other.m_key_args), CloneAll(other.m_subdescriptor_args)}
{}

// Lists the node's own keys first and then those of each subdescriptor, depth first. The pointers
// are borrowed and hold only as long as the tree does.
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
    // Without any keys `any_of` is false, so such a descriptor counts as not ranged.
    return std::ranges::any_of(AllKeys(), &PubkeyProvider::IsRange);
}

bool DescriptorImpl::IsSolvable() const
{
    // True for a node without subdescriptors, so a leaf that cannot be solved has to override
    // this.
    return std::ranges::all_of(m_subdescriptor_args, &DescriptorImpl::IsSolvable);
}

bool DescriptorImpl::CanSelfExpand() const
{
    return std::ranges::all_of(AllKeys(), &PubkeyProvider::CanSelfExpand);
}

bool DescriptorImpl::HasAllPrivateKeys(const SigningProvider& provider) const
{
    // `all_of` is true for empty lists, so without this line a node with neither keys nor
    // subdescriptors would claim to have all its private keys. As subdescriptors are asked in the
    // same way, one keyless part makes the whole answer false.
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
    // This level has no warnings of its own and only gathers those from below.
    for (const DescriptorPtr& sub : m_subdescriptor_args)
        std::ranges::move(sub->GetWarnings(), std::back_inserter(warnings));
    return warnings;
}

uint32_t DescriptorImpl::GetMaxKeyExpr() const
{
    // The result is 0 both without keys and with a single key at position 0.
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

// The arguments come in a fixed order: the extra text, the keys, then the subdescriptors. With the
// name `multi`, the extra `2` and the keys `A` and `B` the result is `multi(2,A,B)`. No checksum
// is added here, because the text may become part of an outer one; the public callers append it
// once.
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
    // However many subdescriptors there are, they form a single argument, so `JoinSubdescriptors`
    // decides what stands between them.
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
    // `KeyText` has a text for every key in the public modes, so `value()` relies on there being a
    // result.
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
    // Nothing is written to `out` here, whereas below it is filled even if no private key turns up
    // and the answer is false.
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
    // On failure `out` keeps its old content.
    if (text) out = AddDescriptorChecksum(*text);
    return text.has_value();
}

bool DescriptorImpl::ExpandHelper(int pos, const KeySources& sources, std::vector<CScript>& output_scripts,
                                  FlatSigningProvider& out) const
{
    // Keys and inner scripts are gathered here first, so that a failure in this node or deeper
    // leaves `out` as it was. It also matters when `out` is the provider being read, which must
    // not change during the expansion.
    FlatSigningProvider collected;
    const auto keys{GetPubKeysAt(m_key_args, pos, sources, collected)};
    if (!keys) return false;

    std::vector<CScript> scripts;
    for (const DescriptorPtr& sub : m_subdescriptor_args) {
        std::vector<CScript> outscripts;
        // The subdescriptor merges into `collected` and not into `out`, so its success alone does
        // not reach the caller if a later sibling fails.
        if (!sub->ExpandHelper(pos, sources, outscripts, collected)) return false;
        // `MakeScripts` takes one script per subdescriptor, so a descriptor with several scripts
        // or none at a position cannot be nested here.
        Assert(outscripts.size() == 1);
        scripts.push_back(std::move(outscripts.front()));
    }
    // From here on nothing reports failure. The merge comes first, so `MakeScripts` adds to an
    // `out` that already holds what the keys and subdescriptors contributed.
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
    // Each key is tried by itself, and one whose private key cannot be derived does not stop the
    // others.
    for (const PubkeyProvider* key : AllKeys())
        key->DerivePrivKey(pos, provider, out, read_cache);
}

namespace {

/// The texts of a descriptor between which its markable keys stand, and each such key's ways of marking, among which
/// the one that gives an id is sought. The texts written so far are hashed and checksummed once for all the markings
/// that share them.
class MarkingSearch
{
public:
    // Splits the template at the slot marks, so fixed text and key numbers alternate: the pieces
    // a, 0, b, 1, c, 0, d give the segments a, b, c, d and the slot keys 0, 1, 0. The segments are
    // views and `id` and `keys` are references, so the caller must keep all three arguments alive
    // during the search.
    MarkingSearch(std::string_view template_text, const std::vector<const PubkeyProvider*>& keys, const uint256& id)
        : m_id{id}, m_keys{keys}, m_chosen(keys.size())
    {
        const auto pieces{SplitAtSeparators<std::string_view>(template_text, std::string_view{&MARKING_SLOT, 1})};
        // Each slot has a mark on both sides, so the number of pieces is odd and there is one
        // segment more than slots, which `Find` and `IsMarkedAlike` index by.
        Assert(pieces.size() % 2 == 1);
        for (size_t piece{0}; piece < pieces.size(); ++piece) {
            if (piece % 2 == 0) {
                m_segments.push_back(pieces[piece]);
            } else {
                m_slot_keys.push_back(std::stoul(std::string{pieces[piece]}));
                Assert(m_slot_keys.back() < keys.size());
            }
        }
        for (const PubkeyProvider* key : keys) {
            std::vector<std::string> ways;
            for (const KeyTextStyle style :
                 {KeyTextStyle::AS_WRITTEN, KeyTextStyle::H_MARKER, KeyTextStyle::APOSTROPHE_MARKER}) {
                std::string text{key->ToString(style)};
                // Equal texts are kept once, otherwise the same candidate would be hashed
                // repeatedly. A key written with h throughout has two ways here, not three.
                if (std::ranges::find(ways, text) == ways.end()) ways.push_back(std::move(text));
            }
            m_ways.push_back(std::move(ways));
        }
    }

    /// Whether the id is that of every key marked h, or of every key marked with an apostrophe.
    bool FindAlike() { return IsMarkedAlike(KeyTextStyle::H_MARKER) || IsMarkedAlike(KeyTextStyle::APOSTROPHE_MARKER); }

    /// Whether the id is that of some marking of the keys: twice the work for each key.
    bool FindAny() { return Find(0, CSHA256{}, DescriptorChecksumWriter{}); }

    /// The texts whose hash has been compared with the id so far.
    uint64_t Tried() const { return m_tried; }

private:
    // Builds the complete text with one style in every slot and hashes it from scratch. It needs
    // no choices from `m_chosen`, and its cost grows with the length of the text only, whatever
    // the number of keys.
    bool IsMarkedAlike(KeyTextStyle style)
    {
        ++m_tried;
        std::string payload{m_segments[0]};
        for (size_t slot{0}; slot < m_slot_keys.size(); ++slot) {
            payload += m_keys[m_slot_keys[slot]]->ToString(style);
            payload += m_segments[slot + 1];
        }
        const std::string text{AddDescriptorChecksum(payload)};
        uint256 candidate;
        CSHA256{}.Write(AsUChars(text).data(), text.size()).Finalize(candidate.data());
        return candidate == m_id;
    }

    // Goes one slot deeper with each call. The hasher and the checksum writer are passed by value,
    // so each branch continues from the shared beginning and leaves its caller's state untouched.
    bool Find(size_t slot, CSHA256 hasher, DescriptorChecksumWriter checksum)
    {
        const std::string_view segment{m_segments[slot]};
        hasher.Write(AsUChars(segment).data(), segment.size());
        if (!checksum.Write(segment)) return false;
        // After the last segment the payload is complete. The id covers the checksum too, so `#`
        // and the checksum are hashed before the comparison.
        if (slot == m_slot_keys.size()) {
            ++m_tried;
            const std::string tail{"#" + checksum.Finish()};
            uint256 candidate;
            hasher.Write(AsUChars(tail).data(), tail.size()).Finalize(candidate.data());
            return candidate == m_id;
        }
        const size_t key{m_slot_keys[slot]};
        const auto next = [&](size_t way) {
            // Copied for each way, because both must start again from the end of the segment when
            // the next way is tried.
            CSHA256 next_hasher{hasher};
            DescriptorChecksumWriter next_checksum{checksum};
            const std::string& text{m_ways[key][way]};
            next_hasher.Write(AsUChars(text).data(), text.size());
            return next_checksum.Write(text) && Find(slot + 1, next_hasher, next_checksum);
        };
        // A key that the text holds twice is marked alike in both places.
        if (m_chosen[key]) return next(*m_chosen[key]);
        for (size_t way{0}; way < m_ways[key].size(); ++way) {
            // Set before descending, so that a later slot of the same key finds the choice. With
            // slot keys 0, 1, 0 and two ways each, four texts are tried and not eight.
            m_chosen[key] = way;
            if (next(way)) return true;
        }
        // Frees the key for the next round, when an earlier key has moved on to another way.
        // Otherwise it would stay fixed at its last way and combinations would be missed.
        m_chosen[key].reset();
        return false;
    }

    const uint256& m_id;
    const std::vector<const PubkeyProvider*>& m_keys;
    std::vector<std::string_view> m_segments;
    /// The key that stands after each segment but the last.
    std::vector<size_t> m_slot_keys;
    // The distinct texts of each key, by its number in `m_keys`.
    std::vector<std::vector<std::string>> m_ways;
    // The way picked for each key on the current path; empty while no slot of that key has been
    // reached.
    std::vector<std::optional<size_t>> m_chosen;
    uint64_t m_tried{0};
};

} // namespace

} // namespace descriptor

uint256 DescriptorID(const Descriptor& descriptor)
{
    // The text includes its `#` and checksum, so a change to either would change the id as well.
    const std::string text{descriptor.ToString(/*compatible=*/true)};
    uint256 id;
    CSHA256{}.Write(AsUChars(text).data(), text.size()).Finalize(id.data());
    return id;
}

bool MatchesDescriptorID(const Descriptor& descriptor, const uint256& id)
{
    uint64_t tried{0};
    return MatchesDescriptorID(descriptor, id, tried);
}

bool MatchesDescriptorID(const Descriptor& descriptor, const uint256& id, uint64_t& tried)
{
    // Adds to the caller's count without resetting it, so one counter can span several
    // descriptors.
    ++tried;
    if (DescriptorID(descriptor) == id) return true;
    const auto* tree{dynamic_cast<const descriptor::DescriptorImpl*>(&descriptor)};
    if (!tree) return false;
    std::vector<const descriptor::PubkeyProvider*> keys;
    bool has_private_key{false};
    // Fills `keys` as it writes: the number in a slot is an index into that list. The text must
    // outlive `search`, which keeps views into it.
    const std::string template_text{
        tree->ToStringHelper({.mode = descriptor::DescriptorTextMode::MARKING_TEMPLATE, .slots = &keys},
                             has_private_key)
            .value()};
    // Without slots there is no other marking to try, and the compatible text has already been
    // compared.
    if (keys.empty()) return false;
    descriptor::MarkingSearch search{template_text, keys, id};
    // The two uniform markings cost two hashes and are tried first. For 16 keys with two ways
    // each, the full search adds up to 2^16 = 65536 texts, so a miss has counted 65539 in all with
    // the first comparison.
    const bool found{search.FindAlike() || (keys.size() <= MAX_MARKED_KEYS_SEARCHED && search.FindAny())};
    tried += search.Tried();
    return found;
}
