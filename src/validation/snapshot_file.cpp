/*
 * Vets the leading fields of a snapshot header, each as soon as it has been read: a match returns,
 * and anything else throws. Because the magic comes first, a file of another kind is refused
 * before its next bytes are taken for a version or a network.
 */
#include "validation/snapshot_file.h"

#include "consensus/chain_params.h"
#include "util/chain_type.h"
#include "util/format.h"

#include <ios>
#include <optional>

namespace node {

void SnapshotMetadata::CheckMagic(const std::array<uint8_t, MAGIC.size()>& magic)
{
    if (magic == MAGIC) return;
    throw std::ios_base::failure{"Invalid UTXO set snapshot magic bytes. Please check if this is indeed a snapshot "
                                 "file or if you are using an outdated snapshot format."};
}

void SnapshotMetadata::CheckVersion(uint16_t version)
{
    if (version == VERSION) return;
    throw std::ios_base::failure{
        strprintf("Version of snapshot %s does not match any of the supported versions.", version)};
}

void SnapshotMetadata::CheckNetwork(const MessageStartChars& network_magic) const
{
    if (network_magic == m_network_magic) return;
    const std::optional<ChainType> theirs{ChainTypeFromMessageStart(network_magic)};
    if (!theirs) {
        throw std::ios_base::failure{"This snapshot has been created for an unrecognized network. This could be a "
                                     "custom signet, a new testnet or possibly caused by data corruption."};
    }
    // Ours can be unknown as well, since a custom signet has a message start derived from its own
    // challenge; `theirs` is known by now.
    const std::optional<ChainType> ours{ChainTypeFromMessageStart(m_network_magic)};
    throw std::ios_base::failure{
        strprintf("The network of the snapshot (%s) does not match the network of this node (%s).",
                  ChainTypeName(*theirs), ours ? ChainTypeName(*ours) : "custom signet")};
}

} // namespace node
