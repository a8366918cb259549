#pragma once

#include <cstddef>

/// Overwrites `length` bytes at `address` with zeros, even when the compiler can prove that nothing reads them again.
void memory_cleanse(void* address, std::size_t length);
