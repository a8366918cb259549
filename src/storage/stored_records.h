#pragma once

#include "consensus/message_start.h"
#include "serialize/file_streams.h"
#include "util/fs.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace util {
class SignalInterrupt;
} // namespace util

namespace node {

/// Given the position of a record's body in its file, the body, and the bytes that follow it; false to stop.
using TakeRecord =
    std::function<bool(uint64_t body_pos, std::span<const std::byte> body, std::span<const std::byte> trailer)>;

/// Hands `take` each record of a block or undo file in turn, from the one at `from` on: the network's message start,
/// the size of the body, the body and the `trailer_size` bytes after it, read through `keyed`, which applies the
/// directory's key. True when the file holds nothing but such records, each of them taken, up to room that was set
/// aside and never written, whose bytes are all zero on disk; false at the first thing that is not one, and as soon
/// as a stop is asked for, as the file may be long.
bool ReadsAsRecords(const fs::path& path, AutoFile keyed, const MessageStartChars& expected_start, size_t trailer_size,
                    const util::SignalInterrupt& interrupt, const TakeRecord& take, uint64_t from = 0);

} // namespace node
