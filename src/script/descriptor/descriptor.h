#pragma once

#include "keys/output_type.h"
#include "script/descriptor/cache.h"
#include "script/descriptor/checksum.h"
#include "script/script.h"
#include "script/signing_provider.h"
#include "util/uint256.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// A set of output scripts, together with all but the secrets that spending them takes. doc/descriptors.md describes
/// the language. A descriptor holds no private key; operations that need one ask a signing provider.
/// It takes no lock, and one that contains musig() must not be expanded by two threads at once.
class Descriptor
{
public:
    virtual ~Descriptor() = default;

    /// Whether the scripts depend on the position.
    virtual bool IsRange() const = 0;
    /// Whether it says how its scripts are spent; addr() and raw() do not.
    virtual bool IsSolvable() const = 0;
    /// False for combo(), which has several scripts at one position.
    virtual bool IsSingleType() const = 0;
    /// False for unused(), which has none.
    virtual bool HasScripts() const = 0;
    /// Whether it expands without private keys or a cache.
    virtual bool CanSelfExpand() const = 0;
    /// False also if some part of it has no key at all.
    virtual bool HasAllPrivateKeys(const SigningProvider& provider) const = 0;

    // Every text ends in its checksum.
    /// The public text. Hardened steps are marked as they were written or, outside miniscript and if `compatible` is
    /// set, with an apostrophe.
    virtual std::string ToString(bool compatible = false) const = 0;
    virtual std::string ToStringWithHMarkers() const = 0;
    /// The text with every private key that `provider` has; false if it has none.
    virtual bool ToPrivateString(const SigningProvider& provider, std::string& out) const = 0;
    /// The public text in which each extended key starts after its last hardened step. Fails if neither `cache` nor a
    /// private key of `provider` leads there.
    virtual bool ToNormalizedString(const SigningProvider& provider, std::string& out,
                                    const DescriptorCache* cache = nullptr) const = 0;

    /// Replaces `output_scripts` by the scripts at `pos`, possibly none, and adds their public keys, origins, inner
    /// scripts and trees to `out`, which may be `provider` itself. Fails, changing neither, if a hardened step needs
    /// a private key that `provider` lacks. `write_cache` receives what `ExpandFromCache` will need.
    virtual bool Expand(int pos, const SigningProvider& provider, std::vector<CScript>& output_scripts,
                        FlatSigningProvider& out, DescriptorCache* write_cache = nullptr) const = 0;
    /// The same with extended keys taken from `read_cache` alone.
    virtual bool ExpandFromCache(int pos, const DescriptorCache& read_cache, std::vector<CScript>& output_scripts,
                                 FlatSigningProvider& out) const = 0;
    /// Adds to `out` those private keys at `pos` that follow from the keys of `provider`. Public keys on the way there
    /// that `read_cache` holds, as `Expand` wrote it, are taken from it instead of being computed again.
    virtual void ExpandPrivate(int pos, const SigningProvider& provider, FlatSigningProvider& out,
                               const DescriptorCache* read_cache = nullptr) const = 0;

    virtual std::optional<OutputType> GetOutputType() const = 0;
    virtual std::optional<int64_t> ScriptSize() const = 0;
    /// The most weight that the scriptSig and witness elements of a spend take; for taproot, of a key-path spend.
    /// `use_max_sig` counts ECDSA signatures at 72 bytes instead of the 71 that our own signer stays within.
    virtual std::optional<int64_t> MaxSatisfactionWeight(bool use_max_sig) const = 0;
    virtual std::optional<int64_t> MaxSatisfactionElems() const = 0;

    /// Adds the plain keys and the extended keys as they were written, except those within musig().
    virtual void GetPubKeys(std::set<CPubKey>& pubkeys, std::set<CExtPubKey>& ext_pubs) const = 0;
    /// What is valid but probably does not mean what its author thinks.
    virtual std::vector<std::string> GetWarnings() const = 0;

    /// The highest position of a key expression, and the number of keys; musig() counts its participants and itself.
    virtual uint32_t GetMaxKeyExpr() const = 0;
    virtual size_t GetKeyCount() const = 0;
};

/// One descriptor for each alternative of the text's multipath steps, or just one if it has none. On failure there
/// is none, and `error` says why unless the fault is stray text. Private keys go to `out`, even on failure.
std::vector<std::unique_ptr<Descriptor>> Parse(std::string_view text, FlatSigningProvider& out, std::string& error,
                                               bool require_checksum = false);

/// The most specific descriptor of `script` that the knowledge of `provider` allows; at worst addr() or raw().
std::unique_ptr<Descriptor> InferDescriptor(const CScript& script, const SigningProvider& provider);

/// The hash of the compatible text. Wallet records are keyed by it, so it must never change.
uint256 DescriptorID(const Descriptor& descriptor);

/// Keys within miniscript that have a hardened step, up to which `MatchesDescriptorID` tries every way of marking them.
constexpr size_t MAX_MARKED_KEYS_SEARCHED{16};

/// Whether `id` is the `DescriptorID` of `descriptor` written with other hardened markers. Within miniscript the
/// compatible text keeps each key's markers as written, and each key writes all of its own alike, so every way of
/// marking the keys that have a hardened step is a text of the same descriptor. The work doubles with each such key,
/// so past `MAX_MARKED_KEYS_SEARCHED` of them only the text as it stands and the two markings of every key alike are
/// tried; the answer is then false for an id of keys marked some other way.
bool MatchesDescriptorID(const Descriptor& descriptor, const uint256& id);

/// As above, and adds to `tried` the number of texts whose hash it compared with `id`, which tells how much work the
/// search took.
bool MatchesDescriptorID(const Descriptor& descriptor, const uint256& id, uint64_t& tried);
