/*
 * Presents the options as the rows of a list model, so that a view can read and write them by row
 * number. Reads come in through data and writes through setData, which hand the row to getOption
 * and setOption. Those two serve the interface's own options from members backed by QSettings, and
 * pass every other option to the node's settings. Init has to run first: it loads the members from
 * the store and tries out the node settings. A failed write is remembered until submit reports it.
 */
#include "qt/models/optionsmodel.h"

#include "common/args.h"
#include "interfaces/node.h"
#include "qt/widgets/guiutil.h"
#include "util/format.h"
#include "util/translation.h"

#include <QSettings>

#include <exception>
#include <utility>
#include <vector>

namespace {
/// The text form of a font choice under "FontForMoney".
QString FontChoiceToString(const OptionsModel::FontChoice& choice)
{
    if (std::holds_alternative<OptionsModel::FontChoiceAbstract>(choice)) {
        return std::get<OptionsModel::FontChoiceAbstract>(choice) == OptionsModel::FontChoiceAbstract::BestSystemFont
                   ? QStringLiteral("best_system")
                   : QStringLiteral("embedded");
    }
    // The prefix tells a font description from the two fixed words, and FontChoiceFromString takes
    // off exactly this text, so the two must change together.
    return QStringLiteral("custom, ") + std::get<QFont>(choice).toString();
}

// Reverses FontChoiceToString. The prefix is 8 characters long, so everything from position 8 on
// goes to QFont as the description. Text that matches none of the three forms gives the embedded
// font.
OptionsModel::FontChoice FontChoiceFromString(const QString& text)
{
    if (text == QLatin1String("best_system")) return OptionsModel::FontChoiceAbstract::BestSystemFont;
    if (text == QLatin1String("embedded")) return OptionsModel::FontChoiceAbstract::EmbeddedFont;
    static const QString custom_prefix{QStringLiteral("custom, ")};
    if (text.startsWith(custom_prefix)) {
        QFont font;
        font.fromString(text.mid(custom_prefix.size()));
        return font;
    }
    return OptionsModel::FontChoiceAbstract::EmbeddedFont;
}

/// Writes `value` under `key` unless the store already has the key.
void SetDefault(QSettings& settings, const QString& key, const QVariant& value)
{
    // The test is for the key and not for its value, so a stored false or empty text counts as a
    // choice and stays.
    if (!settings.contains(key)) settings.setValue(key, value);
}
} // namespace

OptionsModel::OptionsModel(interfaces::Node& node, QObject* parent) : QAbstractListModel(parent), m_node{node} {}

OptionsModel::~OptionsModel()
{
    // The windows store their own settings as they close, which a reset must not leave behind: the model outlives
    // every window.
    if (m_reset_data_dir) forgetWindowSettings();
}

// Returns false at the first node setting that cannot be read, with `error` filled in; the
// settings below the loop, such as the money font, are then not loaded.
bool OptionsModel::Init(bilingual_str& error)
{
    try {
        m_language = QString::fromStdString(SettingToString(m_node.getPersistentSetting("lang"), ""));
    } catch (const std::exception&) {
        // Reported below, where every node setting is read in turn.
    }
    // The destructor forgets the window settings when this is set, so a fresh start begins without
    // it.
    m_reset_data_dir.reset();
    checkAndMigrate();

    QSettings settings;
    // The flag lives in the store and so outlasts the run that set it; this start is the restart
    // it asked for.
    setRestartRequired(false);

    SetDefault(settings, "fHideTrayIcon", false);
    // The store keeps the opposite of the member: a stored false for "fHideTrayIcon" gives a shown
    // icon. setOption turns the value round again when it writes.
    m_show_tray_icon = !settings.value("fHideTrayIcon").toBool();
    Q_EMIT showTrayIconChanged(m_show_tray_icon);
    SetDefault(settings, "fMinimizeToTray", false);
    // Without an icon there is nothing to minimize to, so a stored true counts as false while the
    // icon is hidden. The stored value itself is left alone.
    m_minimize_to_tray = settings.value("fMinimizeToTray").toBool() && m_show_tray_icon;
    SetDefault(settings, "fMinimizeOnClose", false);
    m_minimize_on_close = settings.value("fMinimizeOnClose").toBool();

    SetDefault(settings, "DisplayQuorvaneUnit", QVariant::fromValue(QuorvaneUnit::QZN));
    const QVariant unit = settings.value("DisplayQuorvaneUnit");
    // A stored value that is no unit is replaced in the store as well, so the next start reads a
    // valid one.
    if (unit.canConvert<QuorvaneUnit>()) {
        m_display_unit = unit.value<QuorvaneUnit>();
    } else {
        m_display_unit = QuorvaneUnit::QZN;
        settings.setValue("DisplayQuorvaneUnit", QVariant::fromValue(m_display_unit));
    }

    SetDefault(settings, "strThirdPartyTxUrls", QString());
    m_third_party_tx_urls = settings.value("strThirdPartyTxUrls", QString()).toString();
    SetDefault(settings, "fCoinControlFeatures", false);
    m_coin_control_features = settings.value("fCoinControlFeatures", false).toBool();
    SetDefault(settings, "enable_psbt_controls", false);
    m_enable_psbt_controls = settings.value("enable_psbt_controls", false).toBool();

    std::vector<std::string> names;
    for (const OptionID option : NODE_OPTIONS_READ_AT_INIT) {
        const std::string name{SettingName(option)};
        names.push_back(name);
        if (option == UseProxy) {
            // A proxy on the command line overrides the dialog's only past a negation there; otherwise the dialog's
            // takes its place, as the node reads them.
            if (const QString entries{ProxyOfCommandLine()}; !entries.isEmpty()) {
                // The entries are joined into one text, each followed by a space that parts it
                // from the next.
                m_overridden_by_command_line += entries + " ";
            } else if (const auto in_use{CommandLineProxyInUse()}) {
                // With no proxy kept by the dialog, the command line's is the one in use.
                m_overridden_by_command_line += QString::fromStdString("-proxy=" + *in_use) + " ";
            }
        } else if (m_node.isSettingOverridden(name)) {
            addOverriddenOption(name);
        }
        try {
            // A trial read: the value is dropped, and only an exception matters here, as it names
            // the setting that the user has to correct.
            getOption(option);
        } catch (const std::exception& e) {
            error.untranslated = strprintf("Could not read setting \"%s\", %s.", name, e.what());
            error.translated =
                tr("Could not read setting \"%1\", %2.").arg(QString::fromStdString(name), e.what()).toStdString();
            return false;
        }
    }

    // Gives the list of names away, so this has to follow the loop that fills it.
    m_set_in_config_file = SetInConfigFile(std::move(names));

    SetDefault(settings, "strDataDir", GUIUtil::getDefaultDataDirectory());
    SetDefault(settings, "SubFeeFromAmount", false);
    m_sub_fee_from_amount = settings.value("SubFeeFromAmount", false).toBool();

    // "FontForMoney" wins where both keys exist. The yes-or-no key is read only in its absence:
    // false there gives the best system font. With neither key the member keeps the value it had.
    if (settings.contains("FontForMoney")) {
        m_font_money = FontChoiceFromString(settings.value("FontForMoney").toString());
    } else if (settings.contains("UseEmbeddedMonospacedFont")) {
        m_font_money = settings.value("UseEmbeddedMonospacedFont").toBool() ? FontChoiceAbstract::EmbeddedFont
                                                                            : FontChoiceAbstract::BestSystemFont;
    }
    Q_EMIT fontForMoneyChanged(getFontForMoney());

    m_mask_values = settings.value("mask_values", false).toBool();
    return true;
}

int OptionsModel::rowCount(const QModelIndex& /*parent*/) const
{
    return OptionIDRowCount;
}

QVariant OptionsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::EditRole) return {};
    // The row number is the OptionID itself, so the order of that enumeration is the order of the
    // rows.
    return getOption(static_cast<OptionID>(index.row()));
}

bool OptionsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    bool successful{true};
    if (role == Qt::EditRole) successful = setOption(static_cast<OptionID>(index.row()), value);
    // Kept for submit, which answers for all the writes since its last call. If the second of
    // three writes fails, submit returns false even though the third succeeded.
    if (!successful) m_write_failed = true;
    Q_EMIT dataChanged(index, index);
    return successful;
}

bool OptionsModel::submit()
{
    // Read before it is cleared, so that one failure is reported once and the next round of writes
    // starts afresh.
    const bool written = !m_write_failed;
    m_write_failed = false;
    return written;
}

QFont OptionsModel::getFontForChoice(const FontChoice& fc)
{
    if (std::holds_alternative<FontChoiceAbstract>(fc)) {
        // The argument is true for the embedded font and false for the best system font. Both are
        // made bold here, whereas a custom font below keeps the weight the user chose.
        QFont font = GUIUtil::fixedPitchFont(std::get<FontChoiceAbstract>(fc) != FontChoiceAbstract::BestSystemFont);
        font.setWeight(QFont::Bold);
        return font;
    }
    return std::get<QFont>(fc);
}

QFont OptionsModel::getFontForMoney() const
{
    return getFontForChoice(m_font_money);
}

QVariant OptionsModel::getOption(OptionID option, const std::string& suffix) const
{
    QSettings settings;
    switch (option) {
    case StartOnSystemStartup: return GUIUtil::GetStartOnSystemStartup();
    case ShowTrayIcon: return m_show_tray_icon;
    case MinimizeToTray: return m_minimize_to_tray;
    case MinimizeOnClose: return m_minimize_on_close;
    case DisplayUnit: return QVariant::fromValue(m_display_unit);
    case ThirdPartyTxUrls: return m_third_party_tx_urls;
    case FontForMoney: return QVariant::fromValue(m_font_money);
    case CoinControlFeatures: return m_coin_control_features;
    case SubFeeFromAmount: return m_sub_fee_from_amount;
    // Comes from the store and not from the member; Init puts a default there and setOption writes
    // both, so the two agree.
    case EnablePSBTControls: return settings.value("enable_psbt_controls");
    case MaskValues: return m_mask_values;
    case OptionIDRowCount: return {};
    // `suffix` matters only to node options; the cases above ignore it.
    default: return getNodeOption(option, suffix);
    }
}

// Returns whether the write succeeded. Where a case sends a signal, it does so after both the
// member and the store have the new value, so a slot that asks the model back gets the new state.
bool OptionsModel::setOption(OptionID option, const QVariant& value, const std::string& suffix)
{
    QSettings settings;
    switch (option) {
    case StartOnSystemStartup: return GUIUtil::SetStartOnSystemStartup(value.toBool());
    case ShowTrayIcon:
        m_show_tray_icon = value.toBool();
        settings.setValue("fHideTrayIcon", !m_show_tray_icon);
        Q_EMIT showTrayIconChanged(m_show_tray_icon);
        return true;
    case MinimizeToTray:
        m_minimize_to_tray = value.toBool();
        settings.setValue("fMinimizeToTray", m_minimize_to_tray);
        return true;
    case MinimizeOnClose:
        m_minimize_on_close = value.toBool();
        settings.setValue("fMinimizeOnClose", m_minimize_on_close);
        return true;
    case DisplayUnit: setDisplayUnit(value); return true;
    case ThirdPartyTxUrls:
        // Only a real change asks for a restart; writing the same text again leaves the flag as it
        // is.
        if (m_third_party_tx_urls != value.toString()) {
            m_third_party_tx_urls = value.toString();
            settings.setValue("strThirdPartyTxUrls", m_third_party_tx_urls);
            setRestartRequired(true);
        }
        return true;
    case FontForMoney: {
        const auto new_choice = value.value<FontChoice>();
        // An equal choice counts as written, without a signal that would make the listeners set
        // the same font again.
        if (m_font_money == new_choice) return true;
        settings.setValue("FontForMoney", FontChoiceToString(new_choice));
        m_font_money = new_choice;
        Q_EMIT fontForMoneyChanged(getFontForMoney());
        return true;
    }
    case CoinControlFeatures:
        m_coin_control_features = value.toBool();
        settings.setValue("fCoinControlFeatures", m_coin_control_features);
        Q_EMIT coinControlFeaturesChanged(m_coin_control_features);
        return true;
    case SubFeeFromAmount:
        m_sub_fee_from_amount = value.toBool();
        settings.setValue("SubFeeFromAmount", m_sub_fee_from_amount);
        return true;
    case EnablePSBTControls:
        m_enable_psbt_controls = value.toBool();
        settings.setValue("enable_psbt_controls", m_enable_psbt_controls);
        return true;
    case MaskValues:
        m_mask_values = value.toBool();
        settings.setValue("mask_values", m_mask_values);
        return true;
    case OptionIDRowCount: return true;
    default: return setNodeOption(option, value, suffix);
    }
}

void OptionsModel::setDisplayUnit(const QVariant& new_unit)
{
    // A null value has to be caught first: converted, it would yield the enumeration's zero value
    // and could pass for a choice of unit.
    if (new_unit.isNull() || new_unit.value<QuorvaneUnit>() == m_display_unit) return;
    m_display_unit = new_unit.value<QuorvaneUnit>();
    QSettings settings;
    settings.setValue("DisplayQuorvaneUnit", QVariant::fromValue(m_display_unit));
    Q_EMIT displayUnitChanged(m_display_unit);
}

void OptionsModel::setRestartRequired(bool fRequired)
{
    QSettings settings;
    // Kept in the store and not in a member, so it holds until the next Init clears it.
    settings.setValue("fRestartRequired", fRequired);
}

bool OptionsModel::getRestartRequired() const
{
    QSettings settings;
    return settings.value("fRestartRequired", false).toBool();
}

bool OptionsModel::HasSignerOption() const
{
    // Reads the program's arguments directly. An option given with an empty value counts the same
    // as one not given.
    return !gArgs.GetArg("-signer", "").empty();
}
