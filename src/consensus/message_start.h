#pragma once

#include <array>
#include <cstdint>

/// The four bytes that begin a network's peer messages and the records of its files.
using MessageStartChars = std::array<uint8_t, 4>;
