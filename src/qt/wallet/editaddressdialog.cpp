/*
 * Moves an address book entry between two input fields and the address table model. A data widget
 * mapper fills the fields from a row, but saving writes to the model directly, so that the model's
 * edit status can tell why a write was refused. Accepting the dialog runs the save and closes it
 * on success; otherwise the status is turned into a message box and the dialog stays open. The
 * model has to be set before a row is loaded, because the mapper has no rows until then.
 */
#include "qt/wallet/editaddressdialog.h"

#include "qt/forms/ui_editaddressdialog.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/guiutil_widgets.h"
#include "wallet/address_book.h"

#include <QDataWidgetMapper>
#include <QMessageBox>

EditAddressDialog::EditAddressDialog(Mode mode, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui{std::make_unique<Ui::EditAddressDialog>()},
      m_mode{mode}
{
    ui->setupUi(this);
    GUIUtil::setupAddressWidget(ui->addressEdit, this);

    switch (mode) {
    case NewSendingAddress: setWindowTitle(tr("New sending address")); break;
    case EditReceivingAddress:
        setWindowTitle(tr("Edit receiving address"));
        // saveCurrentRow() reads this disabled state too: it then writes the label alone and
        // leaves the address column untouched.
        ui->addressEdit->setEnabled(false);
        break;
    case EditSendingAddress: setWindowTitle(tr("Edit sending address")); break;
    }

    m_mapper = new QDataWidgetMapper(this);
    // With the default policy the mapper would write a field to the model as soon as the user left
    // it, and cancelling could not take that back.
    m_mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    auto* delegate{new GUIUtil::ItemDelegate(m_mapper)};
    // Escape typed in a mapped field reaches the dialog through this signal of the delegate.
    connect(delegate, &GUIUtil::ItemDelegate::keyEscapePressed, this, &EditAddressDialog::reject);
    m_mapper->setItemDelegate(delegate);

    GUIUtil::handleCloseWindowShortcut(this);
}

EditAddressDialog::~EditAddressDialog() = default;

void EditAddressDialog::setModel(AddressTableModel* model)
{
    m_model = model;
    // Without a model there is nothing to map, and accept() returns at once.
    if (!model) return;
    m_mapper->setModel(model);
    m_mapper->addMapping(ui->labelEdit, AddressTableModel::Label);
    m_mapper->addMapping(ui->addressEdit, AddressTableModel::Address);
}

void EditAddressDialog::loadRow(int row)
{
    m_mapper->setCurrentIndex(row);
}

void EditAddressDialog::setAddress(const QString& address)
{
    // For a new entry this value lasts until saving, when the result of addRow() replaces it.
    m_address = address;
    ui->addressEdit->setText(address);
}

bool EditAddressDialog::saveCurrentRow()
{
    if (!m_model) return false;
    switch (m_mode) {
    case NewSendingAddress:
        // The result decides the outcome: an empty string makes the last line of this method
        // report failure, and any other becomes the address that getAddress() returns.
        m_address = m_model->addRow(AddressTableModel::Send, ui->labelEdit->text(), ui->addressEdit->text(),
                                    m_model->getDefaultAddressType());
        break;
    case EditReceivingAddress:
    case EditSendingAddress: {
        // Each column is written on its own, so that a refused or failed write keeps the dialog open with its
        // reason. An unchanged column is no failure: a new label alone leaves the address as NO_CHANGES.
        const int row{m_mapper->currentIndex()};
        // The status is read straight after each write, before the next write can replace it. It
        // is tested instead of setData()'s result because NO_CHANGES has to count as success here.
        const auto written{[this](const QModelIndex& index, const QString& text) {
            m_model->setData(index, text, Qt::EditRole);
            const AddressTableModel::EditStatus status{m_model->getEditStatus()};
            return status == AddressTableModel::OK || status == AddressTableModel::NO_CHANGES;
        }};
        if (!written(m_model->index(row, AddressTableModel::Label), ui->labelEdit->text())) return false;
        if (ui->addressEdit->isEnabled() &&
            !written(m_model->index(row, AddressTableModel::Address), ui->addressEdit->text())) {
            return false;
        }
        m_address = ui->addressEdit->text();
        break;
    }
    }
    return !m_address.isEmpty();
}

void EditAddressDialog::accept()
{
    if (!m_model) return;
    if (saveCurrentRow()) {
        QDialog::accept();
        return;
    }
    // Nothing has written to the model since the failed save, so the status still gives that
    // failure's reason.
    switch (m_model->getEditStatus()) {
    case AddressTableModel::OK:
    case AddressTableModel::NO_CHANGES: break;
    case AddressTableModel::INVALID_ADDRESS:
        GUIUtil::MessageBox::warning(
            this, windowTitle(),
            tr("The entered address \"%1\" is not a valid Quorvane address.").arg(ui->addressEdit->text()),
            QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::DUPLICATE_ADDRESS:
        GUIUtil::MessageBox::warning(this, windowTitle(), getDuplicateAddressWarning(), QMessageBox::Ok,
                                     QMessageBox::Ok);
        break;
    case AddressTableModel::WALLET_UNLOCK_FAILURE:
        GUIUtil::MessageBox::critical(this, windowTitle(), tr("Could not unlock wallet."), QMessageBox::Ok,
                                      QMessageBox::Ok);
        break;
    case AddressTableModel::KEY_GENERATION_FAILURE:
        GUIUtil::MessageBox::critical(this, windowTitle(), tr("New key generation failed."), QMessageBox::Ok,
                                      QMessageBox::Ok);
        break;
    case AddressTableModel::WALLET_WRITE_FAILURE:
        GUIUtil::MessageBox::critical(this, windowTitle(), tr("The wallet could not store the address book entry."),
                                      QMessageBox::Ok, QMessageBox::Ok);
        break;
    }
}

QString EditAddressDialog::getDuplicateAddressWarning() const
{
    // The refused text is still in the field, so the existing entry can be looked up by it.
    const QString address{ui->addressEdit->text()};
    const QString label{m_model->labelForAddress(address)};
    const std::optional<wallet::AddressPurpose> purpose{m_model->purposeForAddress(address)};
    // An address without a known purpose compares unequal to RECEIVE and so gets the general
    // message below.
    if (purpose == wallet::AddressPurpose::RECEIVE && (m_mode == NewSendingAddress || m_mode == EditSendingAddress)) {
        return tr("Address \"%1\" already exists as a receiving address with label \"%2\" and so cannot be added as a "
                  "sending address.")
            .arg(address, label);
    }
    // Both values are filled in by one call, so a label that itself contains "%1" or "%2" is shown
    // as it is and not replaced again.
    return tr("The entered address \"%1\" is already in the address book with label \"%2\".").arg(address, label);
}
