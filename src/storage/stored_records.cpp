/*
 * Walks the records of a file through two handles on the same positions: the raw one shows the
 * bytes as they lie on disk, the keyed one yields their decoded content. A record reaches the
 * callback only after its header has been checked and the whole of it is known to fit in the file.
 */
#include "storage/stored_records.h"

#include "serialize/serialize.h"
#include "storage/block_manager.h"
#include "util/fs_helpers.h"
#include "util/signal_interrupt.h"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

namespace node {

bool ReadsAsRecords(const fs::path& path, AutoFile keyed, const MessageStartChars& expected_start, size_t trailer_size,
                    const util::SignalInterrupt& interrupt, const TakeRecord& take, uint64_t from)
try {
    AutoFile raw{OpenRegularFile(path, "rb", platform::Links::FOLLOW)};
    if (raw.IsNull() || keyed.IsNull()) return false;
    const auto length{static_cast<uint64_t>(raw.size())};
    std::vector<std::byte> body, trailer(trailer_size);
    for (uint64_t pos{from};; pos += STORAGE_HEADER_SIZE + body.size() + trailer_size) {
        if (interrupt.IsSet()) return false;
        if (pos + STORAGE_HEADER_SIZE > length) return !HoldsData(path, pos);
        std::array<std::byte, STORAGE_HEADER_SIZE> stored;
        raw.seek(static_cast<int64_t>(pos), SEEK_SET);
        raw.read(stored);
        // Tested on the raw bytes, as room never written need not read as zeros through the key.
        if (std::ranges::all_of(stored, [](std::byte b) { return b == std::byte{0}; })) return !HoldsData(path, pos);

        MessageStartChars start;
        uint32_t size;
        keyed.seek(static_cast<int64_t>(pos), SEEK_SET);
        keyed >> start >> size;
        if (start != expected_start || size > COMPACT_SIZE_LIMIT) return false;
        if (pos + STORAGE_HEADER_SIZE + size + trailer_size > length) return false;
        // The buffer is reused for the next record, so the callback must copy what it wants to
        // keep.
        body.resize(size);
        keyed.read(body);
        keyed.read(trailer);
        if (!take(pos + STORAGE_HEADER_SIZE, body, trailer)) return false;
    }
} catch (const std::exception&) {
    return false;
}

} // namespace node
