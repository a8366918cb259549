// The options that are node settings: their names and stored forms, the values remembered while a proxy or pruning
// is off, the migration of older GUI settings, the reset and the prune target of the first start.

#include "qt/models/optionsmodel.h"

#include "common/args.h"
#include "common/setting_conversions.h"
#include "interfaces/node.h"
#include "logging/log.h"
#include "netbase/tor_control.h"
#include "qt/widgets/guiutil.h"
#include "util/client_version.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/parse.h"
#include "json/json_value.h"

#include <QSettings>
#include <QStringList>

#include <stdexcept>

namespace {
constexpr int64_t BYTES_PER_GB{1'000'000'000};
constexpr int64_t BYTES_PER_MIB{1024 * 1024};
// The size reported when the setting holds none, which is the case for 0 (off) and for 1.
constexpr int DEFAULT_PRUNE_TARGET_GB{2};
constexpr int SETTINGS_VERSION{CLIENT_VERSION};
const QString DEFAULT_PROXY_HOST{QStringLiteral("127.0.0.1")};
constexpr uint16_t DEFAULT_PROXY_PORT{9050};

// `ip` carries an IPv6 host in its brackets and `port` is decimal text. When `is_set` is false,
// `ParseProxyString` still fills both with the default host and port, so the fields have something
// to show.
struct ProxySetting {
    bool is_set;
    QString ip;
    QString port;
};

/// The stored form of a proxy: "host:port", or the empty text when it is off. A host with a ':' is an IPv6 address
/// and is bracketed, since "::1:9050" would read back as no proxy at all.
std::string ProxyString(bool is_set, QString ip, const QString& port)
{
    if (!is_set) return {};
    // `ParseProxyString` hands out IPv6 hosts already bracketed; testing for the bracket keeps a
    // value that is read and written again from gaining a second pair.
    if (ip.contains(':') && !ip.startsWith('[')) ip = "[" + ip + "]";
    return QString(ip + ":" + port).toStdString();
}

ProxySetting ParseProxyString(const QString& proxy)
{
    static const ProxySetting default_val{false, DEFAULT_PROXY_HOST, QString::number(DEFAULT_PROXY_PORT)};
    if (proxy.isEmpty()) return default_val;
    uint16_t port{0};
    std::string hostname;
    if (SplitHostPort(proxy.toStdString(), port, hostname) && port != 0) {
        QString host = QString::fromStdString(hostname);
        if (host.contains(':')) host = "[" + host + "]";
        return {true, host, QString::number(port)};
    }
    return default_val;
}

ProxySetting ParseProxyString(const std::string& proxy)
{
    return ParseProxyString(QString::fromStdString(proxy));
}

// The size is stored in MiB, so 2 GB becomes 1907, and 0 stands for off. A size below 1 GB must
// not come with pruning on, because 0 GB would be stored as 0 and read back as off;
// `ParsePruneSizeGB` keeps the dialog's sizes within that rule.
JsonValue PruneSetting(bool prune_enabled, int prune_size_gb)
{
    assert(!prune_enabled || prune_size_gb >= 1);
    return prune_enabled ? JsonValue{PruneGBtoMiB(prune_size_gb)} : JsonValue{int64_t{0}};
}

/// Any size prunes, and so does 1, with which the node prunes only when asked to.
bool PruneEnabled(const JsonValue& prune_setting)
{
    return SettingValueToInteger<int64_t>(prune_setting, 0) > 0;
}

// The value 1 counts as enabled and reads as the default 2 GB, just as 1907 does; this test is
// what tells the two apart.
bool PrunesOnRequestOnly(const JsonValue& prune_setting)
{
    return SettingValueToInteger<int64_t>(prune_setting, 0) == 1;
}

int PruneSizeGB(const JsonValue& prune_setting)
{
    const int64_t value = SettingValueToInteger<int64_t>(prune_setting, 0);
    return value > 1 ? PruneMiBtoGB(value) : DEFAULT_PRUNE_TARGET_GB;
}

int ParsePruneSizeGB(const QVariant& prune_size)
{
    // Text that is no number converts to 0 and so becomes 1 GB.
    return std::max(1, prune_size.toInt());
}

bool IsNumberRow(OptionsModel::OptionID option)
{
    return option == OptionsModel::ThreadsScriptVerif || option == OptionsModel::Prune ||
           option == OptionsModel::PruneSize || option == OptionsModel::DatabaseCache;
}
} // namespace

QString GetDefaultProxyAddress()
{
    return QString("%1:%2").arg(DEFAULT_PROXY_HOST).arg(DEFAULT_PROXY_PORT);
}

int64_t PruneGBtoMiB(int gb)
{
    // The widening comes before the multiplication, as 3 GB in bytes already overflows a 32-bit
    // int.
    return int64_t{gb} * BYTES_PER_GB / BYTES_PER_MIB;
}

int PruneMiBtoGB(int64_t mib)
{
    // Rounding up undoes the rounding down of `PruneGBtoMiB`: 2 GB is stored as 1907 MiB, which is
    // 1,999,634,432 bytes and reads as 2 GB again, where plain division would show 1.
    return static_cast<int>((mib * BYTES_PER_MIB + BYTES_PER_GB - 1) / BYTES_PER_GB);
}

// The switch, host and port of a proxy share one setting, as do the prune switch and size. Writing
// one of these rows therefore has to put the whole value together from the others.
const char* NodeSettingName(OptionsModel::OptionID option)
{
    switch (option) {
    case OptionsModel::UseNatpmp: return "natpmp";
    case OptionsModel::UseProxy:
    case OptionsModel::ProxyIP:
    case OptionsModel::ProxyPort: return "proxy";
    case OptionsModel::UseSeparateProxyTor:
    case OptionsModel::ProxyIPTor:
    case OptionsModel::ProxyPortTor: return "onion";
    case OptionsModel::Language: return "lang";
    case OptionsModel::ThreadsScriptVerif: return "par";
    case OptionsModel::Prune:
    case OptionsModel::PruneSize: return "prune";
    case OptionsModel::DatabaseCache: return "dbcache";
    case OptionsModel::ExternalSignerPath: return "signer";
    case OptionsModel::SpendZeroConfChange: return "spendzeroconfchange";
    case OptionsModel::Listen: return "listen";
    case OptionsModel::Server: return "server";
    default: return nullptr;
    }
}

const char* SettingName(OptionsModel::OptionID option)
{
    const char* name{NodeSettingName(option)};
    if (!name) throw std::logic_error(strprintf("GUI option %i has no corresponding node setting.", option));
    return name;
}

bool OptionsModel::writeSetting(OptionID option, const std::string& suffix, const JsonValue& value)
{
    // The suffix makes a second setting beside the first: "proxy" holds the value in force and
    // "proxy-prev" the one remembered while the proxy is off.
    const std::string name = SettingName(option) + suffix;
    // Numbers are stored as their digits, which every reader of the settings file accepts.
    if (value.IsNumber() && IsNumberRow(option)) return m_node.updateRwSetting(name, JsonValue{value.Text()});
    return m_node.updateRwSetting(name, value);
}

QVariant OptionsModel::getNodeOption(OptionID option, const std::string& suffix) const
{
    const char* name{NodeSettingName(option)};
    if (!name) return {};
    const JsonValue value{m_node.getPersistentSetting(name + suffix)};
    // Without a value of its own the option would read as its default, on, in `readNodeOption`; a
    // rule that switches it off has to be asked first. A remembered value, with a suffix, is read
    // as stored.
    if (suffix.empty() && (option == Listen || option == UseNatpmp) && value.IsNull() && getSwitchedOffBy(option)) {
        return false;
    }
    if (suffix.empty() && (option == UseProxy || option == ProxyIP || option == ProxyPort)) {
        if (const auto in_use{CommandLineProxyInUse()}) {
            // As the node reads it, a proxy without a port is on the default port of Tor's.
            std::string proxy;
            uint16_t port{DEFAULT_TOR_SOCKS_PORT};
            std::string host;
            if (NamesProxy(*in_use) && SplitHostPort(*in_use, port, host) && port != 0) {
                proxy = ProxyString(true, QString::fromStdString(host), QString::number(port));
            }
            // When the entry names no proxy, `proxy` is still empty here: the switch reads off,
            // and the host and port come from the remembered value.
            return readNodeOption(option, suffix, JsonValue{proxy}, "-prev");
        }
    }
    return readNodeOption(option, suffix, value, "-prev");
}

QVariant OptionsModel::readNodeOption(OptionID option, const std::string& suffix, const JsonValue& value,
                                      const std::string& kept_suffix) const
{
    switch (option) {
    case UseNatpmp: return SettingToBool(value, true);
    case UseProxy:
    case UseSeparateProxyTor: return ParseProxyString(SettingToString(value, "")).is_set;
    case ProxyIP:
    case ProxyIPTor:
    case ProxyPort:
    case ProxyPortTor: {
        const ProxySetting proxy = ParseProxyString(SettingToString(value, ""));
        const bool want_host = option == ProxyIP || option == ProxyIPTor;
        if (proxy.is_set) return want_host ? proxy.ip : proxy.port;
        // This lookup ends after a step or two: it may go from the value given elsewhere to the
        // dialog's own and from there to "-prev", but a read with a suffix stops at the defaults
        // below.
        if (suffix.empty()) return getOption(option, kept_suffix);
        const ProxySetting fallback = ParseProxyString(GetDefaultProxyAddress());
        return want_host ? fallback.ip : fallback.port;
    }
    case Language:
    case ExternalSignerPath: return QString::fromStdString(SettingToString(value, ""));
    case ThreadsScriptVerif: return qlonglong{SettingValueToInteger<int64_t>(value, 0)};
    case DatabaseCache:
        return qlonglong{SettingValueToInteger<int64_t>(
            value, static_cast<int64_t>(m_node.getDefaultDbCacheSize() / BYTES_PER_MIB))};
    case Prune: return PruneEnabled(value);
    case PruneSize:
        // A size of 600 MiB reads as 1 GB, and the on-request value 1 as 2 GB. When pruning is
        // off, the size comes from the remembered value.
        if (PruneEnabled(value)) return PruneSizeGB(value);
        if (suffix.empty()) return getOption(option, kept_suffix);
        return DEFAULT_PRUNE_TARGET_GB;
    case SpendZeroConfChange:
    case Listen: return SettingToBool(value, true);
    case Server: return SettingToBool(value, false);
    default: return {};
    }
}

// Writes one row of a proxy by rebuilding its whole "host:port" text. It calls itself through
// `setOption` with "-prev" to fill the remembered value. Each write is attempted even if an
// earlier one failed, and the result is true only if all succeeded.
bool OptionsModel::setProxyOption(OptionID use_row, OptionID ip_row, OptionID port_row, OptionID option,
                                  const QVariant& value, const std::string& suffix)
{
    bool written{true};
    if (option == use_row) {
        if (suffix.empty() && !value.toBool()) written &= setOption(option, true, "-prev");
        written &= writeSetting(
            option, suffix, ProxyString(value.toBool(), getOption(ip_row).toString(), getOption(port_row).toString()));
        // Cleared only after the write above, which on switching on takes host and port from
        // "-prev". It has to be cleared, because a "-prev" that still reads as on equals the value
        // set at the next switching off, and `setNodeOption` would skip it and keep an outdated
        // address.
        if (suffix.empty() && value.toBool()) written &= writeSetting(option, "-prev", JsonValue{});
        if (suffix.empty()) setRestartRequired(true);
        return written;
    }
    // A host or port edited while the proxy is off is kept for when it is switched on.
    if (suffix.empty() && !getOption(use_row).toBool()) return setOption(option, value, "-prev");
    // The half that is not edited comes from the plain row, which itself falls back to "-prev"
    // while the proxy is off. Changing just the port thus keeps the remembered host.
    const QString ip = option == ip_row ? value.toString() : getOption(ip_row).toString();
    const QString port = option == port_row ? value.toString() : getOption(port_row).toString();
    written &= writeSetting(option, suffix, ProxyString(true, ip, port));
    if (suffix.empty() && getOption(use_row).toBool()) setRestartRequired(true);
    return written;
}

// A null variant or an unchanged value succeeds without a write and without asking for a restart.
// Callers rely on this when they pass every row, changed or not.
bool OptionsModel::setNodeOption(OptionID option, const QVariant& value, const std::string& suffix)
{
    const QVariant current = getOption(option, suffix);
    if (!value.isValid() || value == current) return true;
    // Compared as text as well, so that the number 9050 beside the stored text "9050" does not
    // count as a change.
    const bool same_text = (option == ProxyPort || option == ProxyPortTor || option == ProxyIP ||
                            option == ProxyIPTor || option == Language || option == ExternalSignerPath) &&
                           value.toString() == current.toString();
    if (same_text) return true;

    switch (option) {
    case UseNatpmp: {
        const bool written = writeSetting(option, suffix, value.toBool());
        // Handed to the running node at once, even if the write failed, which is why this row asks
        // for no restart.
        m_node.mapPort(value.toBool());
        return written;
    }
    case UseProxy:
    case ProxyIP:
    case ProxyPort: return setProxyOption(UseProxy, ProxyIP, ProxyPort, option, value, suffix);
    case UseSeparateProxyTor:
    case ProxyIPTor:
    case ProxyPortTor: return setProxyOption(UseSeparateProxyTor, ProxyIPTor, ProxyPortTor, option, value, suffix);
    case Prune: {
        bool written{true};
        // Same order as in `setProxyOption`: remember the size, then write 0. The size passes
        // through whole GB on the way, so 600 MiB is remembered as 1 GB, that is 953 MiB.
        if (suffix.empty() && !value.toBool()) written &= setOption(option, true, "-prev");
        written &= writeSetting(option, suffix, PruneSetting(value.toBool(), getOption(PruneSize).toInt()));
        if (suffix.empty() && value.toBool()) written &= writeSetting(option, "-prev", JsonValue{});
        if (suffix.empty()) setRestartRequired(true);
        return written;
    }
    case PruneSize: {
        // With pruning off, a new size goes to "-prev" alone; writing it to the setting itself
        // would switch pruning on.
        if (suffix.empty() && !getOption(Prune).toBool()) return setOption(option, value, "-prev");
        const bool written = writeSetting(option, suffix, PruneSetting(true, ParsePruneSizeGB(value)));
        if (suffix.empty() && getOption(Prune).toBool()) setRestartRequired(true);
        return written;
    }
    case ThreadsScriptVerif:
    case DatabaseCache: {
        const bool written = writeSetting(option, suffix, JsonValue{int64_t{value.toLongLong()}});
        setRestartRequired(true);
        return written;
    }
    case Language:
    case ExternalSignerPath: {
        const bool written = writeSetting(option, suffix, value.toString().toStdString());
        setRestartRequired(true);
        return written;
    }
    case SpendZeroConfChange:
    case Listen:
    case Server: {
        const bool written = writeSetting(option, suffix, value.toBool());
        setRestartRequired(true);
        return written;
    }
    default: return true;
    }
}

bool OptionsModel::keepPruneSizeShown(int gb)
{
    const int size_gb{ParsePruneSizeGB(gb)};
    // Compares the exact MiB, not the rounded GB: a stored 600 shows as 1 GB but differs from 953
    // and is replaced, while 1907 shown as 2 GB is left alone. The write goes past
    // `setNodeOption`, which would see 1 GB on both sides and skip it.
    if (SettingValueToInteger<int64_t>(m_node.getPersistentSetting("prune"), 0) == PruneGBtoMiB(size_gb)) return true;
    const bool written{writeSetting(Prune, "", PruneSetting(true, size_gb))};
    setRestartRequired(true);
    return written;
}

void OptionsModel::SetPruneTargetGB(int prune_target_gb)
{
    // Taken before the writes below replace it, since it decides whether to write and may become
    // the remembered value.
    const JsonValue cur_value = m_node.getPersistentSetting("prune");
    const JsonValue new_value = PruneSetting(prune_target_gb > 0, prune_target_gb);
    m_node.forceSetting("prune", new_value);
    // Written only when it changes what the settings file says, so that a configured value is not copied into it.
    if (PruneEnabled(cur_value) != PruneEnabled(new_value) || PruneSizeGB(cur_value) != PruneSizeGB(new_value) ||
        PrunesOnRequestOnly(cur_value) != PrunesOnRequestOnly(new_value)) {
        // With 600 stored, a target of 1 GB leaves the setting as it is, since both read as 1 GB.
        // With 1 stored, a target of 2 GB is written: only the on-request test sees a difference
        // there.
        writeSetting(Prune, "", new_value);
    }
    // Switching off remembers the old value exactly as it stood, without rounding to GB. If
    // pruning was off before, an earlier remembered size stays.
    if (PruneEnabled(cur_value)) writeSetting(Prune, "-prev", PruneEnabled(new_value) ? JsonValue{} : cur_value);
}

// Moves node options out of the GUI settings store. Each old key is used at most once, and a value
// that the node already has wins over it.
void OptionsModel::checkAndMigrate()
{
    QSettings settings;
    if (settings.value("nSettingsVersion", 0).toInt() < SETTINGS_VERSION) {
        // The database cache of the oldest versions was too small, and they wrote it out as if chosen.
        if (settings.value("nSettingsVersion", 0).toInt() < 130000 && settings.contains("nDatabaseCache") &&
            settings.value("nDatabaseCache").toLongLong() == 100) {
            settings.setValue("nDatabaseCache", qint64{450});
        }
        // Raised only after the cache check, which needs the version stored before.
        settings.setValue("nSettingsVersion", SETTINGS_VERSION);
    }
    // Some versions stored the address with an unfilled port placeholder.
    for (const char* key : {"addrProxy", "addrSeparateProxyTor"}) {
        if (settings.contains(key) && settings.value(key).toString().endsWith("%2")) {
            // The host is replaced along with the port, so both return to the default.
            settings.setValue(key, GetDefaultProxyAddress());
        }
    }

    const auto migrate = [&](const QString& key, OptionID option) {
        if (!settings.contains(key)) return;
        const QVariant value = settings.value(key);
        if (m_node.getPersistentSetting(SettingName(option)).IsNull()) {
            // The old key holds host and port in one text, while the model has a row for each. An
            // address that cannot be parsed gives the default for both.
            if (option == ProxyIP || option == ProxyIPTor) {
                const ProxySetting parsed = ParseProxyString(value.toString());
                setOption(option, parsed.ip);
                setOption(option == ProxyIP ? ProxyPort : ProxyPortTor, parsed.port);
            } else {
                setOption(option, value);
            }
        }
        // Removed also when the node's own value won, so that the old one is not considered again
        // at a later start.
        settings.remove(key);
    };
    migrate("nDatabaseCache", DatabaseCache);
    migrate("nThreadsScriptVerif", ThreadsScriptVerif);
    migrate("bSpendZeroConfChange", SpendZeroConfChange);
    migrate("external_signer_path", ExternalSignerPath);
    migrate("fUseNatpmp", UseNatpmp);
    migrate("fListen", Listen);
    migrate("server", Server);
    // The size has to come before the switch. With pruning still unset, a size of 5 goes to
    // "prune-prev" as 4768 and leaves "prune" null, so `bPrune` is still taken over and picks that
    // size up. The other way round, the switch would write the default size and the old one would
    // be dropped, as "prune" then has a value.
    migrate("nPruneSize", PruneSize);
    migrate("bPrune", Prune);
    // Address before switch, for the same reason as with pruning, here and for the separate proxy
    // below.
    migrate("addrProxy", ProxyIP);
    migrate("fUseProxy", UseProxy);
    migrate("addrSeparateProxyTor", ProxyIPTor);
    migrate("fUseSeparateProxyTor", UseSeparateProxyTor);
    migrate("language", Language);

    // Comes after the moves, so that the node works out its dependent options from the migrated
    // values.
    m_node.initParameterInteraction();
}

void OptionsModel::Reset()
{
    m_node.resetSettings();

    QSettings settings;
    const fs::path backup_path = gArgs.GetDataDirNet() / "guisettings.ini.bak";
    LogInfo("Backing up GUI settings to %s\n", PathToUtf8String(backup_path));
    QSettings backup(GUIUtil::PathToQString(backup_path), QSettings::IniFormat);
    // Empties a backup left by an earlier reset, whose keys would otherwise mix with the present
    // ones.
    backup.clear();
    for (const QString& key : settings.allKeys())
        backup.setValue(key, settings.value(key));
    // Writes the backup out before the originals are cleared below.
    backup.sync();

    // Read before the store is cleared; `forgetWindowSettings` puts it back, so that the choice of
    // data directory outlives the reset.
    m_reset_data_dir = settings.value("strDataDir", GUIUtil::getDefaultDataDirectory()).toString();
    forgetWindowSettings();

    // The start-up entry is kept outside the GUI settings, so clearing them does not remove it.
    if (GUIUtil::GetStartOnSystemStartup()) (void)GUIUtil::SetStartOnSystemStartup(false);
}

// Needs `m_reset_data_dir` to hold a value, as it is dereferenced unchecked; `Reset` sets it just
// before the call. The two values are written after the clearing, which would otherwise take them
// too.
void OptionsModel::forgetWindowSettings() const
{
    QSettings settings;
    settings.clear();
    settings.setValue("strDataDir", *m_reset_data_dir);
    settings.setValue("fReset", true);
}
