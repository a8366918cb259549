#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class AddressTableModel;
class QDataWidgetMapper;

namespace Ui {
class EditAddressDialog;
} // namespace Ui

/// Adds a sending address to a wallet's book, or edits an entry's label and, for a sending entry, its address. It
/// closes only when the wallet took the change; otherwise it says why and keeps the user's input.
class EditAddressDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode { NewSendingAddress, EditReceivingAddress, EditSendingAddress };

    explicit EditAddressDialog(Mode mode, QWidget* parent = nullptr);
    ~EditAddressDialog() override;

    /// Not owned; must outlive the dialog.
    void setModel(AddressTableModel* model);
    /// Fills the fields from that row of the model.
    void loadRow(int row);
    /// Offers `address` for a new sending entry.
    void setAddress(const QString& address);
    /// The address saved, once the dialog was accepted.
    QString getAddress() const { return m_address; }

public Q_SLOTS:
    void accept() override;

private:
    bool saveCurrentRow();
    QString getDuplicateAddressWarning() const;

    std::unique_ptr<Ui::EditAddressDialog> ui;
    QDataWidgetMapper* m_mapper{nullptr};
    const Mode m_mode;
    AddressTableModel* m_model{nullptr};
    QString m_address;
};
