#include "qt/models/optionsmodel.h"

#include "interfaces/node.h"
#include "util/translation.h"
#include "json/json_value.h"

#include <QSettings>

OptionsModel::OptionsModel(interfaces::Node& node, QObject* parent) : QAbstractListModel(parent), m_node{node} {}

bool OptionsModel::Init(bilingual_str& /*error*/)
{
    QSettings settings;
    if (!settings.contains("fMinimizeToTray")) settings.setValue("fMinimizeToTray", false);
    m_minimize_to_tray = settings.value("fMinimizeToTray").toBool();
    return true;
}

void OptionsModel::Reset()
{
    QSettings settings;
    settings.clear();
    m_node.resetSettings();
}

void OptionsModel::SetPruneTargetGB(int prune_target_gb)
{
    const int64_t prune_MiB{static_cast<int64_t>(prune_target_gb) * 1000 * 1000 * 1000 / (1024 * 1024)};
    m_node.updateRwSetting("prune", JsonValue{prune_MiB});
}

int OptionsModel::rowCount(const QModelIndex& /*parent*/) const
{
    return 0;
}

QVariant OptionsModel::data(const QModelIndex& /*index*/, int /*role*/) const
{
    return {};
}
