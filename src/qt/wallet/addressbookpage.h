#pragma once

#include <QDialog>
#include <QSortFilterProxyModel>
#include <QString>

#include <memory>

class AddressTableModel;
class PlatformStyle;
class QMenu;

namespace Ui {
class AddressBookPage;
} // namespace Ui

/// Keeps the rows of one kind of address-book entry ("S" or "R") whose address or label matches the filter.
class AddressBookSortFilterProxyModel : public QSortFilterProxyModel
{
public:
    AddressBookSortFilterProxyModel(const QString& type, QObject* parent);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    const QString m_type;
};

/// One half of a wallet's address book, the sending or the receiving addresses: an editing window with search,
/// copy, edit, add, delete and export, or a dialog that hands back the address the user picks.
class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Tabs { SendingTab = 0, ReceivingTab = 1 };
    enum Mode { ForSelection = 0, ForEditing = 1 };

    /// `platform_style` must outlive the page.
    AddressBookPage(const PlatformStyle* platform_style, Mode mode, Tabs tab, QWidget* parent = nullptr);
    ~AddressBookPage() override;

    /// Not owned; must outlive the page. Null detaches nothing and is ignored.
    void setModel(AddressTableModel* model);
    /// The address the user picked, once the dialog was accepted.
    const QString& getReturnValue() const { return m_return_value; }

Q_SIGNALS:
    void sendCoins(const QString& address);

public Q_SLOTS:
    /// Takes the selected address as the answer; with none the dialog ends rejected.
    void done(int result) override;

private Q_SLOTS:
    void on_deleteAddress_clicked();
    void on_newAddress_clicked();
    void on_copyAddress_clicked();
    void onCopyLabelAction();
    void onEditAction();
    void on_exportButton_clicked();
    void selectionChanged();
    void contextualMenu(const QPoint& point);
    void selectNewAddress(const QModelIndex& parent, int begin, int end);

private:
    std::unique_ptr<Ui::AddressBookPage> ui;
    AddressTableModel* m_model{nullptr};
    const Mode m_mode;
    const Tabs m_tab;
    QString m_return_value;
    AddressBookSortFilterProxyModel* m_proxy_model{nullptr};
    QMenu* m_context_menu{nullptr};
    QString m_new_address_to_select;
};
