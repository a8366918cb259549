#pragma once

#include <QDialog>
#include <QString>

class AddressTableModel;
class PlatformStyle;
class QTableView;

/// One half of a wallet's address book, the sending or the receiving addresses: an editing window, or a dialog that
/// hands back the address the user picks.
///
/// So far this is the dialog's frame only: the table is still empty and nothing can be picked. The filtered table,
/// the search, the buttons and context menu, the edit dialog and the export are still to come.
class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Tabs { SendingTab = 0, ReceivingTab = 1 };
    enum Mode { ForSelection = 0, ForEditing = 1 };

    AddressBookPage(const PlatformStyle* platform_style, Mode mode, Tabs tab, QWidget* parent = nullptr);
    ~AddressBookPage() override;

    /// Null detaches the table.
    void setModel(AddressTableModel* model);
    /// The address the user picked, once the dialog was accepted.
    const QString& getReturnValue() const { return m_return_value; }

Q_SIGNALS:
    void sendCoins(const QString& address);

public Q_SLOTS:
    void done(int result) override;

private:
    const PlatformStyle* const m_platform_style;
    AddressTableModel* m_model{nullptr};
    const Mode m_mode;
    const Tabs m_tab;
    QString m_return_value;
    QTableView* m_table_view{nullptr};
};
