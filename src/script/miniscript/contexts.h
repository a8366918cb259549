#pragma once

#include "script/miniscript/type.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// A tree holds key numbers only. What a number stands for is the business of these contexts: a key expression to
/// a descriptor, a full or an x-only public key to the signer.
namespace miniscript {

using Key = uint32_t;
using Bytes = std::vector<unsigned char>;

/// Hands out the key numbers of a tree that is being built.
class KeyContext
{
public:
    virtual ~KeyContext() = default;
    virtual MiniscriptContext MsContext() const = 0;
    /// A strict weak order. Two numbers stand for the same key if neither is less.
    virtual bool KeyLess(Key a, Key b) const = 0;
};

/// Reads the keys of miniscript text.
class TextKeyReader : public virtual KeyContext
{
public:
    virtual std::optional<Key> KeyFromString(std::string_view text) = 0;
};

/// Reads the keys of a script.
class ScriptKeyReader : public virtual KeyContext
{
public:
    /// `bytes` is a push of 32 or 33 bytes.
    virtual std::optional<Key> KeyFromBytes(std::span<const unsigned char> bytes) = 0;
    virtual std::optional<Key> KeyFromHash(std::span<const unsigned char, 20> hash) = 0;
};

/// Writes keys into miniscript text.
class TextKeyWriter
{
public:
    virtual ~TextKeyWriter() = default;
    /// Sets `has_private_key`, and never clears it, if the text is that of a private key.
    virtual std::optional<std::string> KeyText(Key key, bool& has_private_key) const = 0;
};

/// Writes keys into a script.
class ScriptKeyWriter
{
public:
    virtual ~ScriptKeyWriter() = default;
    virtual Bytes KeyBytes(Key key) const = 0;
    virtual Bytes KeyHashBytes(Key key) const = 0;
};

enum class Availability {
    NO,
    YES,
    MAYBE, ///< A size estimate for data that may exist later.
};

/// What is at hand to spend a script. Every question is asked once for each occurrence in the tree.
class Satisfier
{
public:
    virtual ~Satisfier() = default;
    virtual Availability MakeSignature(Key key, Bytes& signature) = 0;
    virtual Bytes KeyBytes(Key key) const = 0;
    virtual bool OlderSatisfied(uint32_t sequence) const = 0;
    virtual bool AfterSatisfied(uint32_t lock_time) const = 0;
    /// `kind` is one of the four hash fragments.
    virtual Availability LookupPreimage(Fragment kind, const Bytes& hash, Bytes& preimage) const = 0;
};

} // namespace miniscript
