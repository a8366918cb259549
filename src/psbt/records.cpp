/*
 * Reads and writes the records of a map on a byte stream. `Next` takes in one key and its type;
 * the caller then picks the reading method for that type, which checks the key and consumes the
 * value, so that the stream stands at a key again. Malformed data ends in an exception from
 * `Reject`, which may leave a container partly filled. The writing methods append records in the
 * order of their containers, and `Finish` must come last because it ends the map.
 */
#include "psbt/records.h"

#include "util/encodings.h"
#include "util/format.h"

namespace psbt {

void Reject(const std::string& message)
{
    ThrowStreamFailure(message.c_str());
}

CPubKey RequireCompressedKey(std::span<const unsigned char> bytes, const std::string& message)
{
    const CPubKey key{bytes};
    if (!key.IsCompressed() || !key.IsFullyValid()) Reject(message);
    return key;
}

bool MapReader::Next()
{
    if (m_stream.empty()) Reject(strprintf("Separator is missing at the end of %s", m_phrase));
    m_stream >> m_key;
    if (m_key.empty()) return false;
    // Whole keys are compared, so a type may occur repeatedly as long as the key data differ. The
    // empty key that ends a map has already returned and is not recorded.
    if (!m_seen.emplace(m_key.begin(), m_key.end()).second) {
        Reject(strprintf("Duplicate Key, %s key \"%s\" already provided", m_name, HexStr(m_key)));
    }
    // The type is parsed within the key alone, so a truncated one fails here instead of running on
    // into the value.
    SpanReader key{m_key};
    m_type = ReadCompactSize(key);
    return true;
}

MapReader& MapReader::CheckKeySize(std::string_view type_name, size_t size)
{
    if (m_key.size() != size) Reject(strprintf("Size of key was not %d for the type %s", size, type_name));
    return *this;
}

CPubKey MapReader::KeyDataAsPubKey(std::string_view type_name) const
{
    const auto data{KeyData()};
    if (data.size() != CPubKey::COMPRESSED_SIZE && data.size() != CPubKey::SIZE) {
        Reject(strprintf("Size of key was not the expected size for the type %s", type_name));
    }
    const CPubKey key{data};
    if (!key.IsFullyValid()) Reject("Invalid pubkey");
    return key;
}

KeyOriginInfo MapReader::ReadKeyOrigin()
{
    return ReadKeyOrigin(ReadCompactSize(m_stream));
}

KeyOriginInfo MapReader::ReadKeyOrigin(uint64_t length)
{
    // The length is in bytes: 12 means a four-byte fingerprint and two steps of the path. Zero
    // must not pass, because the subtraction below would wrap round.
    if (length == 0 || length % sizeof(uint32_t) != 0) Reject("Invalid length for HD key path");
    KeyOriginInfo origin;
    m_stream >> origin.fingerprint;
    for (length -= sizeof(origin.fingerprint); length > 0; length -= sizeof(uint32_t))
        m_stream >> origin.path.emplace_back();
    return origin;
}

void MapReader::ReadKeyPath(PSBTKeyPaths& paths)
{
    const CPubKey key{KeyDataAsPubKey("ZQP32 keypath")};
    paths.emplace(key, ReadKeyOrigin());
}

void MapReader::ReadTaprootKeyPath(PSBTTaprootKeyPaths& paths, std::string_view context)
{
    CheckKeySize(strprintf("%s Taproot ZQP32 Keypath", context), XONLY_KEY_SIZE);
    const uint64_t length{ReadCompactSize(m_stream)};
    const size_t before{m_stream.size()};
    auto& [leaf_hashes, origin]{paths[XOnlyPubKey{KeyData()}]};
    m_stream >> leaf_hashes;
    const size_t used{before - m_stream.size()};
    // The stated length covers leaf hashes and origin together. One hash takes 33 bytes with its
    // count, so a length of 41 leaves 8: a fingerprint and one step. A larger `used` would wrap
    // the subtraction below; an equal one leaves 0, which `ReadKeyOrigin` rejects.
    if (used > length) Reject(strprintf("%s Taproot ZQP32 keypath has an invalid length", context));
    origin = ReadKeyOrigin(length - used);
}

void MapReader::ReadMuSig2Participants(MuSig2Participants& participants, std::string_view context)
{
    const std::string prefix{context};
    CheckKeySize(prefix + " MuSig2 Participants Pubkeys", COMPRESSED_KEY_SIZE);
    auto& keys{participants[RequireCompressedKey(KeyData(), prefix + " musig2 aggregate pubkey is invalid")]};
    const Bytes value{ReadBytes()};
    std::span unread{value};
    for (; unread.size() >= CPubKey::COMPRESSED_SIZE; unread = unread.subspan(CPubKey::COMPRESSED_SIZE)) {
        keys.push_back(RequireCompressedKey(unread.first(CPubKey::COMPRESSED_SIZE),
                                            prefix + " musig2 participant pubkey is invalid"));
    }
    // A value of 70 bytes gives two keys and leaves 4 bytes over.
    if (!unread.empty()) Reject(prefix + " musig2 participants pubkeys value size is not a multiple of 33");
}

void MapReader::ReadUninterpreted(std::set<PSBTProprietary>& proprietary, PSBTUnknownRecords& unknown)
{
    if (m_type != PSBT_PROPRIETARY) {
        unknown.emplace(m_key, ReadBytes());
        return;
    }
    PSBTProprietary record;
    SpanReader key_data{KeyData()};
    key_data >> record.identifier;
    record.subtype = ReadCompactSize(key_data);
    // The whole key is kept, type included, so that `WriteProprietary` can repeat it as it was
    // read.
    record.key = m_key;
    record.value = ReadBytes();
    proprietary.insert(std::move(record));
}

void MapWriter::WriteKeyPaths(uint64_t type, const PSBTKeyPaths& paths)
{
    for (const auto& [key, origin] : paths) {
        if (!key.IsValid()) Reject("Invalid CPubKey being serialized");
        Key(type, Raw(key)).OriginValue(origin);
    }
}

void MapWriter::WriteTaprootKeyPaths(uint64_t type, const PSBTTaprootKeyPaths& paths)
{
    for (const auto& [key, leaves_and_origin] : paths)
        Key(type, key).OriginValue(leaves_and_origin.second, leaves_and_origin.first);
}

void MapWriter::WriteMuSig2Participants(uint64_t type, const MuSig2Participants& participants)
{
    for (const auto& [aggregate, keys] : participants) {
        Bytes value;
        for (const CPubKey& key : keys)
            value.insert(value.end(), key.begin(), key.end());
        Key(type, Raw(aggregate)).Value(Raw(value));
    }
}

void MapWriter::WriteProprietary(const std::set<PSBTProprietary>& proprietary)
{
    for (const PSBTProprietary& record : proprietary)
        m_stream << record.key << record.value;
}

void MapWriter::Finish(const PSBTUnknownRecords& unknown)
{
    for (const auto& [key, value] : unknown)
        m_stream << key << value;
    // An empty byte vector is written as its length, a single zero byte, which `Next` takes for
    // the end of the map.
    m_stream << Bytes{};
}

} // namespace psbt
