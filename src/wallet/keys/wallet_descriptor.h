#pragma once

#include "script/descriptor/cache.h"
#include "serialize/serialize.h"
#include "util/uint256.h"

#include <cstdint>
#include <memory>
#include <string>

class Descriptor;
enum class OutputType : int32_t;
struct CExtPubKey;

namespace wallet {

/// One output descriptor of a wallet with its bookkeeping: when it was created, which derivation indexes have been
/// expanded, which one is handed out next, and the extended public keys met while expanding it. Copies share the
/// parsed descriptor. `GetID` and serializing write the object, so whoever shares one between threads locks around it.
class WalletDescriptor
{
public:
    std::shared_ptr<Descriptor> descriptor;
    /// Seconds since the epoch.
    int64_t creation_time{0};
    /// First expanded index, inclusive.
    int32_t range_start{0};
    /// The index handed out next; the key pool is `GetEnd() - next_index`.
    int32_t next_index{0};
    /// Parent, derived and last-hardened extended public keys; stored as records of their own.
    DescriptorCache cache;

    WalletDescriptor() = default;
    /// A descriptor that is not ranged always gets the range [0, 1); `next_index` is kept as given.
    WalletDescriptor(std::shared_ptr<Descriptor> descriptor, int64_t creation_time, int32_t range_start,
                     int32_t range_end, int32_t next_index);

    /// The index after the last expanded one.
    int32_t GetEnd() const { return m_range_end; }
    /// For a descriptor that is not ranged only 1 is accepted; anything else throws `NonFatalCheckError` and
    /// changes nothing.
    void SetEnd(int32_t end);

    /// The SHA-256 of the public text with every hardened step marked h, so that the marker a user wrote does not
    /// matter. Computed on first use. Records are keyed by `DescriptorID` instead, which is another value.
    const uint256& GetID() const;
    bool operator==(const WalletDescriptor& other) const { return GetID() == other.GetID(); }

    /// Takes range, next index, creation time and cache from `other` when the two have the same identifier;
    /// otherwise changes nothing. The descriptor and the identifier stay.
    void UpdateFrom(const WalletDescriptor& other);

    template <typename Stream>
    void Serialize(Stream& stream) const
    {
        SerializeMany(stream, StoredText(), creation_time, next_index, range_start, m_range_end);
    }

    /// Requires the checksum. A text that does not parse, or parses as a multipath descriptor, throws
    /// `std::ios_base::failure`.
    template <typename Stream>
    void Unserialize(Stream& stream)
    {
        std::string text;
        int64_t stored_creation_time;
        int32_t stored_next_index;
        int32_t stored_range_start;
        int32_t stored_range_end;
        UnserializeMany(stream, text, stored_creation_time, stored_next_index, stored_range_start, stored_range_end);
        *this = FromStored(text, stored_creation_time, stored_range_start, stored_range_end, stored_next_index);
    }

private:
    const std::string& StoredText() const;
    static WalletDescriptor FromStored(const std::string& text, int64_t creation_time, int32_t range_start,
                                       int32_t range_end, int32_t next_index);

    int32_t m_range_end{0};
    mutable uint256 m_id;
    mutable bool m_id_computed{false};
    /// The stored text of `m_text_of`, kept because the record is written again at every address handed out.
    mutable std::string m_text;
    mutable std::shared_ptr<const Descriptor> m_text_of;
};

/// The default single-key descriptor of `type` below the account key of `master_xpub`: the purpose follows from the
/// type, the coin type from the selected network, and the chain is 1 for change and 0 otherwise. Its range is empty
/// and its creation time is now. `type` must not be `OutputType::UNKNOWN`.
WalletDescriptor GenerateWalletDescriptor(const CExtPubKey& master_xpub, OutputType type, bool internal);

} // namespace wallet
