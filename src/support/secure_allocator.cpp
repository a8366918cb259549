/*
 * Turns the pool's null result into an exception, and wipes each block before the pool can hand it
 * out again.
 */
#include "support/secure_allocator.h"

#include "support/cleanse.h"
#include "support/locked_pool.h"

void* AllocateSecureMemory(std::size_t size)
{
    void* const block{SecureLockedPool().Allocate(size)};
    if (block == nullptr) throw std::bad_alloc{};
    return block;
}

void FreeSecureMemory(void* block, std::size_t size) noexcept
{
    if (block == nullptr) return;
    memory_cleanse(block, size);
    SecureLockedPool().Free(block);
}
