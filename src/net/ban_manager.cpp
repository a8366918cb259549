#include "net/ban_manager.h"

#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "util/overflow.h"
#include "util/time.h"
#include "util/translation.h"

#include <algorithm>

namespace {

constexpr uint32_t DISCOURAGED_CAPACITY{50'000};
constexpr double DISCOURAGED_FALSE_POSITIVE_RATE{0.000'001};

/// Keeps an older copy of the list from being written after a newer one. Taken before the manager's own lock.
Mutex g_dump_mutex;

} // namespace

BanMan::BanMan(const fs::path& base_path, NodeUiSignals* ui, int64_t default_ban_time)
    : m_ui{ui},
      m_ban_db{base_path},
      m_default_ban_time{default_ban_time},
      m_discouraged{DISCOURAGED_CAPACITY, DISCOURAGED_FALSE_POSITIVE_RATE}
{
    LoadBanlist();
    DumpBanlist();
}

BanMan::~BanMan()
{
    DumpBanlist();
}

void BanMan::LoadBanlist()
{
    LOCK(m_mutex);
    if (m_ui) m_ui->InitMessage(Translate("Loading banlist…").Translation());

    const auto start{SteadyClock::now()};
    if (!m_ban_db.Read(m_banned)) {
        LogInfo("Recreating the banlist database");
        m_banned.clear();
        m_dirty = true;
        return;
    }
    SweepBanned();
    LogDebug(QZLog::NET, "Loaded %d banned node addresses/subnets %dms", m_banned.size(),
             Ticks<std::chrono::milliseconds>(SteadyClock::now() - start));
}

void BanMan::DumpBanlist()
{
    LOCK(g_dump_mutex);
    banmap_t bans;
    {
        LOCK(m_mutex);
        SweepBanned();
        if (!m_dirty) return;
        bans = m_banned;
        m_dirty = false;
    }

    const auto start{SteadyClock::now()};
    if (!m_ban_db.Write(bans)) WITH_LOCK(m_mutex, m_dirty = true);
    LogDebug(QZLog::NET, "Flushed %d banned node addresses/subnets to disk %dms", bans.size(),
             Ticks<std::chrono::milliseconds>(SteadyClock::now() - start));
}

void BanMan::SweepBanned()
{
    const size_t removed{std::erase_if(m_banned, [now = GetTimeSeconds()](const auto& ban) {
        const auto& [subnet, entry]{ban};
        if (subnet.IsValid() && entry.banned_until >= now) return false;
        LogDebug(QZLog::NET, "Removed banned node address/subnet: %s\n", subnet.ToString());
        return true;
    })};
    if (removed == 0) return;
    m_dirty = true;
    NotifyBanListChanged();
}

void BanMan::NotifyBanListChanged() const
{
    if (m_ui) m_ui->BannedListChanged();
}

void BanMan::BanSubnet(const CSubNet& subnet, int64_t ban_time, bool since_unix_epoch)
{
    const int64_t now{GetTimeSeconds()};
    const int64_t until{ban_time <= 0      ? SaturatingAdd(now, m_default_ban_time)
                        : since_unix_epoch ? ban_time
                                           : SaturatingAdd(now, ban_time)};
    {
        LOCK(m_mutex);
        BanEntry& entry{m_banned[subnet]};
        if (entry.banned_until >= until) return;
        entry = BanEntry{now, until};
        m_dirty = true;
    }
    NotifyBanListChanged();
    DumpBanlist();
}

void BanMan::BanAddress(const CNetAddr& address, int64_t ban_time, bool since_unix_epoch)
{
    BanSubnet(CSubNet{address}, ban_time, since_unix_epoch);
}

bool BanMan::UnbanSubnet(const CSubNet& subnet)
{
    {
        LOCK(m_mutex);
        if (m_banned.erase(subnet) == 0) return false;
        m_dirty = true;
    }
    NotifyBanListChanged();
    DumpBanlist();
    return true;
}

bool BanMan::UnbanAddress(const CNetAddr& address)
{
    return UnbanSubnet(CSubNet{address});
}

void BanMan::ClearAll()
{
    {
        LOCK(m_mutex);
        m_banned.clear();
        m_dirty = true;
    }
    DumpBanlist();
    NotifyBanListChanged();
}

bool BanMan::IsSubnetBanned(const CSubNet& subnet) const
{
    const int64_t now{GetTimeSeconds()};
    LOCK(m_mutex);
    const auto ban{m_banned.find(subnet)};
    return ban != m_banned.end() && now < ban->second.banned_until;
}

bool BanMan::IsAddressBanned(const CNetAddr& address) const
{
    const int64_t now{GetTimeSeconds()};
    LOCK(m_mutex);
    return std::ranges::any_of(
        m_banned, [&](const auto& ban) { return now < ban.second.banned_until && ban.first.Match(address); });
}

void BanMan::CopyBanMap(banmap_t& bans)
{
    LOCK(m_mutex);
    SweepBanned();
    bans = m_banned;
}

void BanMan::MarkDiscouraged(const CNetAddr& address)
{
    LOCK(m_mutex);
    m_discouraged.insert(address.GetAddrBytes());
}

bool BanMan::IsMarkedDiscouraged(const CNetAddr& address) const
{
    LOCK(m_mutex);
    return m_discouraged.contains(address.GetAddrBytes());
}
