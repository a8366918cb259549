#pragma once

#include "qt/widgets/quorvaneunits.h"

#include <QAbstractListModel>
#include <QFont>
#include <QString>

struct bilingual_str;

namespace interfaces {
class Node;
} // namespace interfaces

/// The GUI's options and the node settings that the GUI may change, for the options dialog and the windows.
/// One model exists per run; `Init` must run before any other use.
///
/// Only what start-up needs is here so far: the stored options, the options dialog's rows and the migration of node
/// settings are still to come.
class OptionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    /// `node` must outlive the model.
    explicit OptionsModel(interfaces::Node& node, QObject* parent = nullptr);

    /// Loads the options, giving each missing one its default. False, with both texts of `error` filled, when a node
    /// setting cannot be read.
    [[nodiscard]] bool Init(bilingual_str& error);
    /// Backs up and clears the GUI settings, and resets the node settings.
    void Reset();
    /// The prune target chosen at the first start, in GB.
    void SetPruneTargetGB(int prune_target_gb);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    bool getMinimizeToTray() const { return m_minimize_to_tray; }
    QuorvaneUnit getDisplayUnit() const { return m_display_unit; }
    interfaces::Node& node() const { return m_node; }

Q_SIGNALS:
    void displayUnitChanged(QuorvaneUnit unit);
    void coinControlFeaturesChanged(bool);
    void showTrayIconChanged(bool);
    void fontForMoneyChanged(const QFont&);

private:
    interfaces::Node& m_node;
    bool m_minimize_to_tray{false};
    QuorvaneUnit m_display_unit{QuorvaneUnit::QZN};
};
