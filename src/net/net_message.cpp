#include "net/net_message.h"

#include "support/memory_usage.h"

size_t NetMessageMemoryUsage(const CNetMessage& message)
{
    return sizeof(message) + memusage::DynamicUsage(message.m_type) + message.m_payload.GetMemoryUsage();
}

size_t SerializedNetMsgMemoryUsage(const CSerializedNetMsg& message)
{
    return sizeof(message) + memusage::DynamicUsage(message.m_type) + memusage::DynamicUsage(message.m_payload);
}
