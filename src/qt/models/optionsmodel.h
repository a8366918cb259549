#pragma once

#include "qt/widgets/quorvaneunits.h"

#include <QAbstractListModel>
#include <QFont>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct bilingual_str;
class JsonValue;

namespace interfaces {
class Node;
} // namespace interfaces

/// The default proxy, "127.0.0.1:9050".
QString GetDefaultProxyAddress();
/// One GB is 10^9 bytes and one MiB 2^20; gigabytes round down to MiB, and MiB up to gigabytes.
int64_t PruneGBtoMiB(int gb);
int PruneMiBtoGB(int64_t mib);
/// What the configuration file gives the node settings `names` and the options that bound the dialog's choices of
/// them, as blank-separated "-name=value" entries; empty when it gives none.
QString SetInConfigFile(std::vector<std::string> names);
/// Whether the address of a proxy names one, as the node reads it: an empty one, or 0, gives its networks none.
bool NamesProxy(const std::string& address);
/// The command line's -proxy entries from its last negation on, as blank-separated "-noproxy" and "-proxy=value"
/// entries, which pass over the dialog's proxy; empty when it negates no -proxy, and the dialog's proxy then takes the
/// place of any proxy that it gives.
QString ProxyOfCommandLine();
/// The command line's last proxy for every network, as it is given there, where the node uses it: the command line
/// negates no -proxy, and neither the settings file nor the configuration file gives a proxy for every network, which
/// would come after it, which may name no proxy (`NamesProxy`). Nothing otherwise.
std::optional<std::string> CommandLineProxyInUse();

/// The GUI's options and the node settings that the GUI may change, as one row each for the options dialog, and as
/// plain getters for the windows. GUI-only options live in the GUI settings store and are cached here; node settings
/// are asked of the node at every read. One model exists per run; `Init` must run before any other use, and only the
/// GUI thread uses it.
class OptionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    /// The rows; the number is the row.
    enum OptionID {
        StartOnSystemStartup,
        ShowTrayIcon,
        MinimizeToTray,
        UseNatpmp,
        MinimizeOnClose,
        UseProxy,
        ProxyIP,
        ProxyPort,
        UseSeparateProxyTor,
        ProxyIPTor,
        ProxyPortTor,
        DisplayUnit,
        ThirdPartyTxUrls,
        Language,
        FontForMoney,
        CoinControlFeatures,
        SubFeeFromAmount,
        ThreadsScriptVerif,
        Prune,
        PruneSize,
        DatabaseCache,
        ExternalSignerPath,
        SpendZeroConfChange,
        Listen,
        Server,
        EnablePSBTControls,
        MaskValues,
        OptionIDRowCount,
    };

    enum class FontChoiceAbstract {
        EmbeddedFont,
        BestSystemFont,
    };
    using FontChoice = std::variant<FontChoiceAbstract, QFont>;
    static QFont getFontForChoice(const FontChoice& fc);

    /// `node` must outlive the model.
    explicit OptionsModel(interfaces::Node& node, QObject* parent = nullptr);
    /// After a `Reset` that no `Init` followed, forgets again what the windows stored of their own since.
    ~OptionsModel() override;

    /// Loads the options, giving each missing one its default. False, with both texts of `error` filled, when a node
    /// setting cannot be read.
    [[nodiscard]] bool Init(bilingual_str& error);
    /// Backs up the GUI settings to guisettings.ini.bak, clears them and resets the node settings. The cache is not
    /// reloaded: the program shuts down or runs `Init` next. Until `Init` runs, what the windows store as they close,
    /// such as the send page's fee choice, is forgotten again when the model goes, which is after every window.
    void Reset();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    /// False when the node's settings file could not be written; the change then lasts for this run only.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    /// False when a `setData` since the last call could not write the settings file.
    bool submit() override;

    /// A `suffix` applies to node settings only: "-prev" names the value remembered while the feature is off. Throws
    /// when a node setting holds a value of the wrong kind.
    QVariant getOption(OptionID option, const std::string& suffix = "") const;
    /// False when the start-up shortcut or the node's settings file could not be written.
    bool setOption(OptionID option, const QVariant& value, const std::string& suffix = "");
    /// Does nothing for a null variant or the current unit.
    void setDisplayUnit(const QVariant& new_unit);

    bool getShowTrayIcon() const { return m_show_tray_icon; }
    bool getMinimizeToTray() const { return m_minimize_to_tray; }
    bool getMinimizeOnClose() const { return m_minimize_on_close; }
    QuorvaneUnit getDisplayUnit() const { return m_display_unit; }
    QString getThirdPartyTxUrls() const { return m_third_party_tx_urls; }
    QFont getFontForMoney() const;
    bool getCoinControlFeatures() const { return m_coin_control_features; }
    bool getSubFeeFromAmount() const { return m_sub_fee_from_amount; }
    bool getEnablePSBTControls() const { return m_enable_psbt_controls; }
    const QString& getOverriddenByCommandLine() const { return m_overridden_by_command_line; }
    /// What the configuration file gives the dialog's node options and the options that bound them, as blank-separated
    /// "-name=value" entries; empty when it gives none. A choice made in the dialog takes the place of such a value.
    const QString& getSetInConfigFile() const { return m_set_in_config_file; }
    /// The dialog's choices that the node's start checks beside options given elsewhere.
    struct StartChoices {
        bool listen;
        bool proxy;
        bool onion;
        bool prune;
    };
    /// The options on the command line or in the configuration file beside which the next start would refuse
    /// `choices`, as blank-separated "-name=value" entries; empty when it would start. A choice equal to what the model
    /// reads leaves its setting as it is, as the dialog's OK does.
    QString getRefusedBeside(const StartChoices& choices) const;
    /// The proxy for every network that the node uses whatever the dialog keeps. The node applies the values of -proxy
    /// in the order command line, settings file, configuration file, so a proxy for every network in the configuration
    /// file takes the place of the dialog's; and a negation of -proxy on the command line ends the list there but for
    /// the configuration file's values, so that the dialog's is passed over.
    struct HeldProxy {
        /// The entry that decides: "-proxy=value", or "-noproxy" for a negation that no value follows.
        QString entry;
        /// Whether the entry is on the command line rather than in the configuration file.
        bool on_command_line;
        bool is_set;
        /// The proxy that the fields show: the one in use, or past a negation the one kept for when the box is free.
        QString ip;
        QString port;
    };
    /// Nothing when the dialog's proxy is the one that the node uses for every network.
    std::optional<HeldProxy> getHeldProxy() const;
    /// A node option that the command line decides: the node reads a value given there before the settings file's, so
    /// a choice made in the dialog would be kept and never used.
    struct HeldByCommandLine {
        /// The entry as it stands on the command line: "-natpmp=0", a bare "-server", or "-nolisten" for a negation.
        QString entry;
        /// The row's value as the node reads it from that entry.
        QVariant value;
    };
    /// Nothing for a row that is the GUI's own, for one whose node setting the command line does not give, and for the
    /// proxy for every network, which follows the dialog's past a -proxy there, as `getHeldProxy` says.
    std::optional<HeldByCommandLine> getHeldByCommandLine(OptionID option) const;
    /// The entry whose rule the node's start follows to switch off the option of `Listen` or `UseNatpmp` where no
    /// source gives that option itself, as "-connect=0", "-maxconnections=0", "-proxy=127.0.0.1:9050" or "-nolisten";
    /// those rows then read off. Nothing for any other row, and where the option is given or stays on.
    std::optional<QString> getSwitchedOffBy(OptionID option) const;
    /// The prune value that the node reads, where the size box cannot show it: 1, pruning only when asked to, or a
    /// size in MiB that is no whole number of GB, which the box shows rounded up.
    struct PruneBeyondBox {
        /// The entry that gives it, "-prune=600".
        QString entry;
        int64_t mib;
    };
    std::optional<PruneBeyondBox> getPruneBeyondBox() const;
    /// Keeps pruning on at `gb`, the size that the dialog's box shows, for a switch or size that the user chose there
    /// beside such a value: the `Prune` and `PruneSize` rows already read the value rounded, so that their writes
    /// keep it as it stands. Writes only where the value that the node reads differs from `gb` in MiB, and then asks
    /// for a restart. False when the settings file refused the write.
    [[nodiscard]] bool keepPruneSizeShown(int gb);
    /// Whether -signer has a value in any source.
    bool HasSignerOption() const;

    void setRestartRequired(bool fRequired);
    bool getRestartRequired() const;

    /// The prune target chosen at the first start, in GB; 0 switches pruning off.
    void SetPruneTargetGB(int prune_target_gb);

    interfaces::Node& node() const { return m_node; }

Q_SIGNALS:
    void displayUnitChanged(QuorvaneUnit unit);
    void coinControlFeaturesChanged(bool);
    void showTrayIconChanged(bool);
    void fontForMoneyChanged(const QFont&);

private:
    QVariant getNodeOption(OptionID option, const std::string& suffix) const;
    /// The row's value as it reads from `value`, the node setting of the row with `suffix`. The host, port or size of a
    /// feature that `value` leaves off is the row's with `kept_suffix`: for the settings file's own value the one
    /// remembered while the feature is off ("-prev"), for a value given elsewhere what the dialog keeps ("").
    QVariant readNodeOption(OptionID option, const std::string& suffix, const JsonValue& value,
                            const std::string& kept_suffix) const;
    bool setNodeOption(OptionID option, const QVariant& value, const std::string& suffix);
    bool setProxyOption(OptionID use_row, OptionID ip_row, OptionID port_row, OptionID option, const QVariant& value,
                        const std::string& suffix);
    /// False when the settings file could not be written.
    bool writeSetting(OptionID option, const std::string& suffix, const JsonValue& value);
    void checkAndMigrate();
    /// Adds the node setting `name`, as "-name=value" with the value that the command line gives it, to the options
    /// that the command line overrides.
    void addOverriddenOption(const std::string& name);
    /// Empties the GUI settings but for the data directory kept by the last `Reset`, and marks them reset.
    void forgetWindowSettings() const;

    interfaces::Node& m_node;
    bool m_show_tray_icon{false};
    bool m_minimize_to_tray{false};
    bool m_minimize_on_close{false};
    QuorvaneUnit m_display_unit{QuorvaneUnit::QZN};
    QString m_third_party_tx_urls;
    FontChoice m_font_money{FontChoiceAbstract::EmbeddedFont};
    bool m_coin_control_features{false};
    bool m_sub_fee_from_amount{false};
    bool m_enable_psbt_controls{false};
    bool m_mask_values{false};
    QString m_language;
    QString m_overridden_by_command_line;
    QString m_set_in_config_file;
    bool m_write_failed{false};
    /// The data directory that the last `Reset` kept, until `Init` runs.
    std::optional<QString> m_reset_data_dir;
};

/// The node options that the model reads at `Init`, in the order of the list of those that the command line overrides.
inline constexpr OptionsModel::OptionID NODE_OPTIONS_READ_AT_INIT[]{
    OptionsModel::DatabaseCache,
    OptionsModel::ThreadsScriptVerif,
    OptionsModel::SpendZeroConfChange,
    OptionsModel::ExternalSignerPath,
    OptionsModel::UseNatpmp,
    OptionsModel::Listen,
    OptionsModel::Server,
    OptionsModel::Prune,
    OptionsModel::UseProxy,
    OptionsModel::UseSeparateProxyTor,
    OptionsModel::Language,
};

/// The node setting of a row; null for a row that is the GUI's own.
const char* NodeSettingName(OptionsModel::OptionID option);
/// The node setting of a row; throws std::logic_error for a row that is the GUI's own.
const char* SettingName(OptionsModel::OptionID option);

Q_DECLARE_METATYPE(OptionsModel::FontChoice)
