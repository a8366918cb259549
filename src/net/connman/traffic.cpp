// The count of bytes sent, and the daily upload target.

#include "net/connman/connman.h"

#include "consensus/limits.h"

#include <algorithm>

namespace {

constexpr std::chrono::seconds UPLOAD_CYCLE{24h};
/// Room for one full block is kept for each such period left in the cycle.
constexpr auto RESERVE_PERIOD{10min};
constexpr uint64_t HISTORICAL_BLOCK_RESERVE_UNIT{MAX_BLOCK_SERIALIZED_SIZE};

} // namespace

void CConnman::RecordBytesSent(uint64_t count)
{
    const NodeSeconds now{NowSeconds()};
    LOCK(m_sent_mutex);
    m_total_bytes_sent += count;
    // The cycle rolls over only when something is sent. The reset comes before the addition, so
    // the bytes that open a new cycle count towards it.
    if (m_cycle_start + UPLOAD_CYCLE < now) {
        m_cycle_start = now;
        m_cycle_bytes_sent = 0;
    }
    m_cycle_bytes_sent += count;
}

uint64_t CConnman::TotalBytesSent() const
{
    LOCK(m_sent_mutex);
    return m_total_bytes_sent;
}

uint64_t CConnman::MaxUploadTarget() const
{
    LOCK(m_sent_mutex);
    return m_upload_target;
}

std::chrono::seconds CConnman::UploadCycleLength() const
{
    return UPLOAD_CYCLE;
}

std::chrono::seconds CConnman::UploadTimeLeftInCycle() const
{
    LOCK(m_sent_mutex);
    return UploadTimeLeftInCycleLocked();
}

// Needs m_sent_mutex held, which lets IsUploadTargetReached use it without locking twice. Gives 0
// when there is no target, and the full length before the first cycle has begun.
std::chrono::seconds CConnman::UploadTimeLeftInCycleLocked() const
{
    if (m_upload_target == 0) return 0s;
    if (m_cycle_start == NodeSeconds{}) return UPLOAD_CYCLE;
    return std::max(m_cycle_start + UPLOAD_CYCLE - NowSeconds(), 0s);
}

uint64_t CConnman::UploadBytesLeftInCycle() const
{
    LOCK(m_sent_mutex);
    // Capped so that overshooting the target gives 0 instead of wrapping round. With no target the
    // result is also 0, so it does not by itself mean that the limit is reached.
    return m_upload_target - std::min(m_upload_target, m_cycle_bytes_sent);
}

bool CConnman::IsUploadTargetReached(bool historical) const
{
    LOCK(m_sent_mutex);
    if (m_upload_target == 0) return false;
    // The division drops the remainder: 24 hours left reserve 144 blocks, 25 minutes reserve 2 and
    // 9 minutes none. Historical blocks are thus refused earlier, keeping room for new ones.
    const uint64_t blocks_to_come = historical ? UploadTimeLeftInCycleLocked() / RESERVE_PERIOD : 0;
    return m_cycle_bytes_sent + blocks_to_come * HISTORICAL_BLOCK_RESERVE_UNIT >= m_upload_target;
}
