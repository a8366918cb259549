#pragma once

#include "crypto/sha512.h"

#include <type_traits>

/// Writes the bytes of `value` as they lie in memory; of a pointer, the address.
template <typename Hasher, typename T>
requires std::is_trivially_copyable_v<T>
void MixValue(Hasher& hasher, const T& value)
{
    hasher.Write(reinterpret_cast<const unsigned char*>(&value), sizeof(T));
}

/// Writes what differs from one moment to the next: the clocks, and addresses on the stack and the heap.
void AddDynamicEnvironmentEntropy(CSHA512& hasher);

/// Writes what tells this build, machine and process from others.
void AddStaticEnvironmentEntropy(CSHA512& hasher);
