#pragma once

// A snapshot file is a header, and then the coins in groups: a txid, a compact-size count, and that many times a
// compact-size output index and a coin.

#include "consensus/message_start.h"
#include "util/uint256.h"

#include <array>
#include <cstdint>

namespace node {

/// The header of a snapshot file.
class SnapshotMetadata
{
public:
    static constexpr std::array<uint8_t, 5> MAGIC{'u', 't', 'x', 'o', 0xff};
    /// The version that we write, and the only one that we read.
    static constexpr uint16_t VERSION{2};

    /// `network_magic` is that of our own network.
    explicit SnapshotMetadata(const MessageStartChars& network_magic, const uint256& base_blockhash = {},
                              uint64_t coins_count = 0)
        : m_base_blockhash{base_blockhash}, m_coins_count{coins_count}, m_network_magic{network_magic}
    {}

    void Serialize(auto& stream) const
    {
        stream << MAGIC << VERSION << m_network_magic << m_base_blockhash << m_coins_count;
    }

    /// Throws `std::ios_base::failure`, with a message for the user, unless this is a snapshot of our network.
    void Unserialize(auto& stream)
    {
        CheckMagic(Read<std::array<uint8_t, MAGIC.size()>>(stream));
        CheckVersion(Read<uint16_t>(stream));
        CheckNetwork(Read<MessageStartChars>(stream));
        stream >> m_base_blockhash >> m_coins_count;
    }

    /// The block after which the coins were taken.
    uint256 m_base_blockhash;
    uint64_t m_coins_count;

private:
    template <typename Field>
    static Field Read(auto& stream)
    {
        Field field;
        stream >> field;
        return field;
    }

    static void CheckMagic(const std::array<uint8_t, MAGIC.size()>& magic);
    static void CheckVersion(uint16_t version);
    void CheckNetwork(const MessageStartChars& network_magic) const;

    MessageStartChars m_network_magic;
};

/// Leaves `stream` at the first group of coins. Throws as `SnapshotMetadata::Unserialize` does.
void ReadSnapshotMetadata(auto& stream, SnapshotMetadata& metadata)
{
    metadata.Unserialize(stream);
}

} // namespace node
