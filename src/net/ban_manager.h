#pragma once

#include "net/ban_db.h"
#include "net/rolling_bloom_filter.h"
#include "netbase/ban_entry.h"
#include "netbase/net_address.h"
#include "netbase/subnet.h"
#include "util/fs.h"
#include "util/sync.h"

#include <chrono>
#include <cstdint>

struct NodeUiSignals;

/// The default of -bantime, in seconds.
inline constexpr int64_t DEFAULT_BAN_TIME{24 * 60 * 60};
/// How often the owner should call `BanMan::DumpBanlist`, so that expired bans leave the file.
inline constexpr std::chrono::minutes DUMP_BANS_INTERVAL{15};

/// Knows the peers that are unwelcome, in two degrees.
///
/// A *ban* is the operator's decision: it covers a subnet, lasts until a set time and survives a restart.
/// *Discouragement* is earned by misbehaviour: the address is never dialled or passed on, and is the first to lose an
/// inbound slot. Attackers can earn it without end, so it is kept only in a fixed-size filter in memory.
///
/// Any thread may call any member. Handlers of the interface's signals must not call back in.
class BanMan
{
public:
    /// Loads the list at `base_path` (see `CBanDB`), recreating it if it is missing or damaged. `ui` may be null.
    BanMan(const fs::path& base_path, NodeUiSignals* ui, int64_t default_ban_time);
    ~BanMan();

    /// Bans for `ban_time` seconds or, with `since_unix_epoch`, until that time; 0 or less means the default duration.
    /// A ban is never shortened. Like every change to the list, it is written to disk at once.
    void BanSubnet(const CSubNet& subnet, int64_t ban_time = 0, bool since_unix_epoch = false);
    void BanAddress(const CNetAddr& address, int64_t ban_time = 0, bool since_unix_epoch = false);

    /// Lifts the ban of exactly this subnet, and returns whether there was one.
    bool UnbanSubnet(const CSubNet& subnet);
    bool UnbanAddress(const CNetAddr& address);

    /// Lifts every ban. Discouragement stays.
    void ClearAll();

    /// Whether exactly this subnet is banned.
    bool IsSubnetBanned(const CSubNet& subnet) const;
    /// Whether any ban covers the address.
    bool IsAddressBanned(const CNetAddr& address) const;

    /// Replaces `bans` by the current list.
    void CopyBanMap(banmap_t& bans);

    void MarkDiscouraged(const CNetAddr& address);
    /// Wrongly true about once in a million.
    bool IsMarkedDiscouraged(const CNetAddr& address) const;

    /// Drops expired bans, and writes the list if it has changed.
    void DumpBanlist();

private:
    void LoadBanlist();
    void SweepBanned() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void NotifyBanListChanged() const;

    NodeUiSignals* const m_ui;
    const CBanDB m_ban_db;
    const int64_t m_default_ban_time;

    mutable Mutex m_mutex;
    banmap_t m_banned GUARDED_BY(m_mutex);
    /// `m_banned` differs from the file.
    bool m_dirty GUARDED_BY(m_mutex){false};
    CRollingBloomFilter m_discouraged GUARDED_BY(m_mutex);
};
