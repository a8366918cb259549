/*
 * Measures the memory that queued messages occupy: struct, type string and payload.
 */
#include "net/net_message.h"

#include "support/memory_usage.h"

size_t NetMessageMemoryUsage(const CNetMessage& message)
{
    // While a worker holds the payload, `m_payload` no longer shows its size.
    const size_t payload{message.m_work ? message.m_work->PayloadMemoryUsage() : message.m_payload.GetMemoryUsage()};
    return sizeof(message) + memusage::DynamicUsage(message.m_type) + payload;
}

size_t SerializedNetMsgMemoryUsage(const CSerializedNetMsg& message)
{
    return sizeof(message) + memusage::DynamicUsage(message.m_type) + memusage::DynamicUsage(message.m_payload);
}
