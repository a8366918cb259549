/*
 * Appends messages as binary records to per-peer files, one for each direction.
 * CaptureMessageToFile builds the record before it takes the lock, so threads wait for one another
 * only during the append. A standard exception on the way ends as a log warning, and the caller
 * carries on.
 */
#include "net/message_capture.h"

#include "common/args.h"
#include "logging/log.h"
#include "netbase/protocol.h"
#include "serialize/file_streams.h"
#include "serialize/streams.h"
#include "support/bytes.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/sync.h"
#include "util/time.h"

#include <algorithm>
#include <exception>
#include <ios>

MessageCaptureFunction CaptureMessage{CaptureMessageToFile};

namespace {

fs::path CaptureFolder(const CAddress& peer)
{
    std::string name{peer.ToStringAddrPort()};
    // Windows forbids colons in file names. Those within an IPv6 address are replaced as well.
    std::ranges::replace(name, ':', '_');
    return gArgs.GetDataDirNet() / "message_capture" / PathFromUtf8(name);
}

DataStream MakeRecord(std::string type, std::span<const std::byte> payload)
{
    // Pads but never cuts: a type longer than the field would keep its length and shift everything
    // after it.
    type.resize(std::max(type.size(), CMessageHeader::MESSAGE_TYPE_SIZE), '\0');

    DataStream record;
    record << int64_t{TicksSinceEpoch<std::chrono::microseconds>(NodeClock::now())};
    record.write(AsBytes(type));
    record << static_cast<uint32_t>(payload.size());
    record.write(payload);
    return record;
}

void AppendToFile(const fs::path& path, const DataStream& record)
{
    AutoFile file{OpenFile(path, "ab")};
    file.write({record.data(), record.size()});
    // Buffered data may reach the disk only now, so a full disk can first show up here.
    if (file.close() != 0) {
        throw std::ios_base::failure{
            strprintf("Error closing %s after write, file contents are likely incomplete", PathToUtf8String(path))};
    }
}

} // namespace

void CaptureMessageToFile(const CAddress& peer, const std::string& type, std::span<const std::byte> payload,
                          bool is_incoming)
{
    // Several threads send messages, and a long record takes more than one write.
    static Mutex append_mutex;
    try {
        const DataStream record{MakeRecord(type, payload)};
        const fs::path folder{CaptureFolder(peer)};
        fs::create_directories(folder);
        LOCK(append_mutex);
        AppendToFile(folder / (is_incoming ? "msgs_recv.dat" : "msgs_sent.dat"), record);
    } catch (const std::exception& error) {
        LogWarning("Failed to capture a message: %s", error.what());
    }
}
