#pragma once

#include <QIcon>
#include <QString>

enum class ChainType;

/// The look of one network: its application name (under which the GUI keeps its settings), its recoloured icon and
/// the text added to window titles. Built once for the selected chain and not changed afterwards.
class NetworkStyle
{
public:
    /// A new style, owned by the caller; null for a chain that has none.
    static const NetworkStyle* fromChainType(ChainType chain);

    const QString& getAppName() const { return m_app_name; }
    const QIcon& getAppIcon() const { return m_app_icon; }
    const QIcon& getTrayAndWindowIcon() const { return m_tray_and_window_icon; }
    const QString& getTitleAddText() const { return m_title_add_text; }

private:
    NetworkStyle(const QString& app_name, int hue_shift, int saturation_reduction, const char* title_add_text);

    QString m_app_name;
    QIcon m_app_icon;
    QIcon m_tray_and_window_icon;
    QString m_title_add_text;
};
