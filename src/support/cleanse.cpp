/*
 * Forwards wipes to the platform layer, skipping those of zero length.
 */
#include "support/cleanse.h"

#include "platform/memory.h"

void memory_cleanse(void* address, std::size_t length)
{
    if (length != 0) platform::WipeMemory(address, length);
}
