#pragma once

#include "psbt/maps.h"
#include "serialize/serialize.h"
#include "serialize/streams.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The framing that the global, input and output maps share. A map is a run of records and then a zero byte. A record
/// is a key and a value, each behind its length, and a key begins with the record's type.
namespace psbt {

using Bytes = std::vector<unsigned char>;

/// The same in every map.
inline constexpr uint64_t PSBT_PROPRIETARY{0xfc};

/// The sizes of whole keys, by what follows their one-byte type.
inline constexpr size_t BARE_KEY_SIZE{1};
inline constexpr size_t XONLY_KEY_SIZE{BARE_KEY_SIZE + XOnlyPubKey::SIZE};
inline constexpr size_t COMPRESSED_KEY_SIZE{BARE_KEY_SIZE + CPubKey::COMPRESSED_SIZE};

/// Throws `std::ios_base::failure`, as every reader here does for malformed data.
[[noreturn]] void Reject(const std::string& message);

/// Steps through the records of one map. The caller reads each value before it asks for the next record.
class MapReader
{
public:
    /// Messages call the map `name`, such as "input", or `phrase`, such as "an input map".
    MapReader(SpanReader& stream, std::string_view name, std::string_view phrase)
        : m_stream{stream}, m_name{name}, m_phrase{phrase}
    {}

    /// Reads the next key; false at the end of the map.
    bool Next();
    uint64_t Type() const { return m_type; }
    /// What follows the type in the key.
    std::span<const unsigned char> KeyData() const { return std::span{m_key}.subspan(CompactSizeLength(m_type)); }
    bool HasSeenBareKey(uint8_t type) const { return m_seen.contains(std::string(1, static_cast<char>(type))); }

    /// Requires a whole key of `size` bytes, and returns this reader.
    MapReader& CheckKeySize(std::string_view type_name, size_t size = BARE_KEY_SIZE);
    /// The key data as a public key on the curve.
    CPubKey KeyDataAsPubKey(std::string_view type_name) const;

    /// The value as it is, in a byte vector or a script.
    template <typename ByteString = Bytes>
    ByteString ReadBytes()
    {
        ByteString bytes;
        m_stream >> bytes;
        return bytes;
    }

    /// Reads a value that is the serialization of `target` and nothing else.
    void ReadInto(auto&& target)
    {
        const uint64_t stated{ReadCompactSize(m_stream)};
        const size_t before{m_stream.size()};
        m_stream >> target;
        if (before - m_stream.size() != stated) Reject("Size of value was not the stated size");
    }

    template <typename T>
    T Read()
    {
        T value{};
        ReadInto(value);
        return value;
    }

    KeyOriginInfo ReadKeyOrigin();

    // Whole records that several maps have. `context` is "Input" or "Output".
    void ReadKeyPath(PSBTKeyPaths& paths);
    void ReadTaprootKeyPath(PSBTTaprootKeyPaths& paths, std::string_view context);
    void ReadMuSig2Participants(MuSig2Participants& participants, std::string_view context);
    /// Keeps a record of a type that the map gives no meaning to.
    void ReadUninterpreted(std::set<PSBTProprietary>& proprietary, PSBTUnknownRecords& unknown);

private:
    KeyOriginInfo ReadKeyOrigin(uint64_t length);

    SpanReader& m_stream;
    std::string_view m_name;
    std::string_view m_phrase;
    std::set<std::string> m_seen;
    Bytes m_key;
    uint64_t m_type{0};
};

/// The bytes of a key, script or byte vector, to be written without a length of their own.
std::span<const unsigned char> Raw(const auto& bytes)
{
    return {bytes.data(), bytes.size()};
}

/// Appends the records of one map: `map.Key(type, key_data...).Value(items...)`.
class MapWriter
{
public:
    explicit MapWriter(DataStream& stream) : m_stream{stream} {}

    MapWriter& Key(uint64_t type, const auto&... key_data)
    {
        SerializeToDataStream(m_stream, AsCompactSize(type), key_data...);
        return *this;
    }
    void Value(const auto&... items) { SerializeToDataStream(m_stream, items...); }
    /// The value that is `prefix` and then a key origin.
    void OriginValue(const KeyOriginInfo& origin, const auto&... prefix)
    {
        WriteCompactSize(m_stream,
                         GetSerializeSize(prefix..., origin.fingerprint) + origin.path.size() * sizeof(uint32_t));
        SerializeMany(m_stream, prefix..., origin.fingerprint);
        for (const uint32_t step : origin.path)
            m_stream << step;
    }

    // A record without key data, unless its value is absent.
    void WriteUnlessEmpty(uint64_t type, const auto& bytes)
    {
        if (!bytes.empty()) Key(type).Value(Raw(bytes));
    }
    void WriteUnlessNull(uint64_t type, const auto& value)
    {
        if (!value.IsNull()) Key(type).Value(value);
    }
    template <typename T>
    void WriteIfPresent(uint64_t type, const std::optional<T>& value)
    {
        if (value) Key(type).Value(*value);
    }

    /// Throws `std::ios_base::failure` at a key that is not valid.
    void WriteKeyPaths(uint64_t type, const PSBTKeyPaths& paths);
    void WriteTaprootKeyPaths(uint64_t type, const PSBTTaprootKeyPaths& paths);
    void WriteMuSig2Participants(uint64_t type, const MuSig2Participants& participants);
    void WriteProprietary(const std::set<PSBTProprietary>& proprietary);
    /// Writes the unknown records, which come last in every map, and ends the map.
    void Finish(const PSBTUnknownRecords& unknown);

private:
    DataStream& m_stream;
};

/// `bytes` as a compressed key on the curve; rejects anything else with `message`.
CPubKey RequireCompressedKey(std::span<const unsigned char> bytes, const std::string& message);

} // namespace psbt
