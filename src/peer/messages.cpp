/*
 * Builds "headers" messages and sends inventory entries in batches, where Add collects entries,
 * flushing at the limit, and a final Flush has to send the rest.
 */
#include "peer/messages.h"

#include "net/connman/connman.h"
#include "primitives/block.h"

#include <algorithm>

namespace {

struct EmptyBlockFormatter {
    static void Write(auto& stream, const CBlockHeader& header)
    {
        Serialize(stream, header);
        WriteCompactSize(stream, 0);
    }
};

} // namespace

CSerializedNetMsg MakeHeadersMessage(std::span<const CBlockHeader> headers)
{
    return MakeMessage(NetMsgType::HEADERS, WithFormatter<EachElementFormatter<EmptyBlockFormatter>>(headers));
}

void InventoryBatch::Reserve(size_t count)
{
    // With a limit of 1000 and 990 entries waiting, a count of 50 reserves 1000, not 1040.
    m_entries.reserve(std::min(m_limit, m_entries.size() + count));
}

void InventoryBatch::Add(const CInv& entry)
{
    m_entries.push_back(entry);
    if (m_entries.size() >= m_limit) Flush();
}

void InventoryBatch::Flush()
{
    if (m_entries.empty()) return;
    m_connections.PushMessage(m_node, MakeMessage(m_type, m_entries));
    m_entries.clear();
}
