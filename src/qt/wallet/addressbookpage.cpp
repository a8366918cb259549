/*
 * Shows one kind of a wallet's address-book entries in a table, and turns the user's clicks into
 * changes of the book or into a picked address. Rows come from the address table model through a
 * filter proxy, which is created when the model is set. Edits, additions and deletions go back to
 * the table model, whose rows follow only when the wallet reports the change. Row numbers taken
 * from the view are the proxy's and must be mapped before the table model can use them.
 */
#include "qt/wallet/addressbookpage.h"

#include "qt/forms/ui_addressbookpage.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/wallet/csvmodelwriter.h"
#include "qt/wallet/editaddressdialog.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/platformstyle.h"

#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>

AddressBookSortFilterProxyModel::AddressBookSortFilterProxyModel(const QString& type, QObject* parent)
    : QSortFilterProxyModel(parent), m_type{type}
{
    // A reported change of label or type is filtered and sorted again at once, with no call from
    // the page.
    setDynamicSortFilter(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

bool AddressBookSortFilterProxyModel::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    const QAbstractItemModel* const model{sourceModel()};
    const QModelIndex label{model->index(row, AddressTableModel::Label, parent)};
    // Hidden entries report no type, so their text is empty here and matches neither "S" nor "R";
    // they show on neither page.
    if (model->data(label, AddressTableModel::TypeRole).toString() != m_type) return false;
    const QModelIndex address{model->index(row, AddressTableModel::Address, parent)};
    const QRegularExpression pattern{filterRegularExpression()};
    // Both texts are read in the display role, so an entry without a label is also found by
    // searching for its "(no label)" placeholder. An empty pattern matches everything.
    return model->data(address).toString().contains(pattern) || model->data(label).toString().contains(pattern);
}

AddressBookPage::AddressBookPage(const PlatformStyle* platform_style, Mode mode, Tabs tab, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui{std::make_unique<Ui::AddressBookPage>()},
      m_mode{mode},
      m_tab{tab}
{
    // Also connects the `on_<object>_clicked` slots to the form's buttons by object name. There is
    // no other connection for them, so renaming a button or such a slot on its own would cut the
    // link without a compile error.
    ui->setupUi(this);

    if (platform_style->getImagesOnButtons()) {
        ui->newAddress->setIcon(platform_style->SingleColorIcon(QStringLiteral(":/icons/add")));
        ui->copyAddress->setIcon(platform_style->SingleColorIcon(QStringLiteral(":/icons/editcopy")));
        ui->deleteAddress->setIcon(platform_style->SingleColorIcon(QStringLiteral(":/icons/remove")));
        ui->exportButton->setIcon(platform_style->SingleColorIcon(QStringLiteral(":/icons/export")));
    } else {
        ui->newAddress->setIcon(QIcon());
        ui->copyAddress->setIcon(QIcon());
        ui->deleteAddress->setIcon(QIcon());
        ui->exportButton->setIcon(QIcon());
    }

    if (mode == ForSelection) {
        setWindowTitle(tab == SendingTab ? tr("Choose the address to send coins to")
                                         : tr("Choose the address to receive coins with"));
        // `accept` calls the virtual `done`, which reads the selected row, so a double click both
        // picks and closes. In-place editing is turned off next, or the same double click could
        // open an editor.
        connect(ui->tableView, &QTableView::doubleClicked, this, &QDialog::accept);
        ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        ui->tableView->setFocus();
        ui->closeButton->setText(tr("C&hoose"));
        ui->exportButton->hide();
    }
    if (tab == SendingTab) {
        ui->labelExplanation->setText(tr("These are your Quorvane addresses for sending payments. Always check the "
                                         "amount and the receiving address before sending coins."));
        ui->deleteAddress->setVisible(true);
        ui->newAddress->setVisible(true);
    } else {
        ui->labelExplanation->setText(
            tr("These are your Quorvane addresses for receiving payments. Use the 'Create new receiving address' "
               "button in the receive tab to create new addresses.\nSigning is only possible with addresses of the "
               "type 'legacy'."));
        ui->deleteAddress->setVisible(false);
        ui->newAddress->setVisible(false);
    }

    m_context_menu = new QMenu(this);
    m_context_menu->addAction(tr("&Copy Address"), this, &AddressBookPage::on_copyAddress_clicked);
    m_context_menu->addAction(tr("Copy &Label"), this, &AddressBookPage::onCopyLabelAction);
    m_context_menu->addAction(tr("&Edit"), this, &AddressBookPage::onEditAction);
    if (tab == SendingTab) {
        m_context_menu->addAction(tr("&Delete"), this, &AddressBookPage::on_deleteAddress_clicked);
    }
    connect(ui->tableView, &QWidget::customContextMenuRequested, this, &AddressBookPage::contextualMenu);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);

    GUIUtil::handleCloseWindowShortcut(this);
}

// Defaulted here because destroying the `unique_ptr` needs the complete form type, which the
// header only declares.
AddressBookPage::~AddressBookPage() = default;

// The order of the steps matters: the view gets its selection model from `setModel`, so the
// connection to `selectionChanged` has to come after it.
void AddressBookPage::setModel(AddressTableModel* model)
{
    m_model = model;
    if (!model) return;

    m_proxy_model = new AddressBookSortFilterProxyModel(
        m_tab == ReceivingTab ? AddressTableModel::Receive : AddressTableModel::Send, this);
    m_proxy_model->setSourceModel(model);
    connect(ui->searchLineEdit, &QLineEdit::textChanged, m_proxy_model, &QSortFilterProxyModel::setFilterWildcard);

    ui->tableView->setModel(m_proxy_model);
    ui->tableView->sortByColumn(0, Qt::AscendingOrder);
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::Label, QHeaderView::Stretch);
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::Address, QHeaderView::ResizeToContents);

    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AddressBookPage::selectionChanged);
    // Connected after the proxy has attached itself to the same signal in `setSourceModel`. Slots
    // run in the order of connection, so the proxy already knows the new row when
    // `selectNewAddress` maps it.
    connect(model, &AddressTableModel::rowsInserted, this, &AddressBookPage::selectNewAddress);

    // Nothing is selected yet, so this call starts the copy and delete buttons off disabled.
    selectionChanged();
    if (m_mode == ForEditing) {
        setWindowTitle((m_tab == SendingTab ? tr("Sending addresses - %1") : tr("Receiving addresses - %1"))
                           .arg(model->getWalletDisplayName()));
    }
}

void AddressBookPage::on_copyAddress_clicked()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::Address, Qt::EditRole);
}

void AddressBookPage::onCopyLabelAction()
{
    // The edit role gives the stored label, empty if there is none, where the display role would
    // give the placeholder.
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::Label, Qt::EditRole);
}

void AddressBookPage::onEditAction()
{
    if (!m_model || !ui->tableView->selectionModel()) return;
    const QModelIndexList rows{ui->tableView->selectionModel()->selectedRows(AddressTableModel::Label)};
    if (rows.isEmpty()) return;
    // On the heap because the dialog is shown without waiting, and this method returns while it is
    // still open.
    auto* dialog{new EditAddressDialog(
        m_tab == SendingTab ? EditAddressDialog::EditSendingAddress : EditAddressDialog::EditReceivingAddress, this)};
    dialog->setModel(m_model);
    // `loadRow` is given a row of the table model, not of the view. If the table holds a receiving
    // entry at row 0 and a sending one at row 1, the sending page shows the latter at row 0, and
    // the mapping turns 0 back into 1.
    dialog->loadRow(m_proxy_model->mapToSource(rows.first()).row());
    GUIUtil::ShowModalDialogAsynchronously(dialog);
}

void AddressBookPage::on_newAddress_clicked()
{
    if (!m_model || m_tab != SendingTab) return;
    EditAddressDialog dialog{EditAddressDialog::NewSendingAddress, this};
    dialog.setModel(m_model);
    if (!dialog.exec()) return;
    m_new_address_to_select = dialog.getAddress();
    // A wallet that reports the change at once has already given the table its row, while the dialog was open.
    const int row{m_model->lookupAddress(m_new_address_to_select)};
    // With no row yet, the address stays pending and `selectNewAddress` picks it when the row is
    // inserted.
    if (row >= 0) selectNewAddress(QModelIndex(), row, row);
}

void AddressBookPage::on_deleteAddress_clicked()
{
    QItemSelectionModel* const selection{ui->tableView->selectionModel()};
    if (!selection) return;
    const QModelIndexList rows{selection->selectedRows()};
    // The view's model is the proxy, which maps the row and passes the removal on to
    // `AddressTableModel::removeRows`. Only the first selected row is deleted.
    if (!rows.isEmpty()) ui->tableView->model()->removeRow(rows.at(0).row());
}

void AddressBookPage::selectionChanged()
{
    QItemSelectionModel* const selection{ui->tableView->selectionModel()};
    if (!selection) return;
    if (selection->hasSelection()) {
        const bool sending{m_tab == SendingTab};
        ui->deleteAddress->setEnabled(sending);
        ui->deleteAddress->setVisible(sending);
        ui->copyAddress->setEnabled(true);
    } else {
        ui->deleteAddress->setEnabled(false);
        ui->copyAddress->setEnabled(false);
    }
}

// Accepting and rejecting both end here. The result is only ever turned into a rejection, so
// cancelling with a row selected still counts as rejected.
void AddressBookPage::done(int result)
{
    QItemSelectionModel* const selection{ui->tableView->selectionModel()};
    if (!selection || !ui->tableView->model()) return;
    for (const QModelIndex& index : selection->selectedRows(AddressTableModel::Address)) {
        m_return_value = ui->tableView->model()->data(index).toString();
    }
    if (m_return_value.isEmpty()) result = QDialog::Rejected;
    QDialog::done(result);
}

void AddressBookPage::on_exportButton_clicked()
{
    const QString filename{GUIUtil::getSaveFileName(this, tr("Export Address List"), QString(),
                                                    tr("Comma separated file") + QStringLiteral(" (*.csv)"), nullptr)};
    if (filename.isEmpty()) return;
    CSVModelWriter writer{filename};
    // The writer gets the proxy, so the export covers the entries of this page that pass the
    // current search, not the whole book.
    writer.setModel(m_proxy_model);
    writer.addColumn(QStringLiteral("Label"), AddressTableModel::Label, Qt::EditRole);
    writer.addColumn(QStringLiteral("Address"), AddressTableModel::Address, Qt::EditRole);
    if (!writer.write()) {
        GUIUtil::MessageBox::critical(
            this, tr("Exporting Failed"),
            tr("There was an error trying to save the address list to %1. Please try again.").arg(filename));
    }
}

void AddressBookPage::contextualMenu(const QPoint& point)
{
    // `point` is relative to the table's viewport, which suits `indexAt`, while `exec` needs a
    // screen position, hence the cursor's. Over empty space no menu opens.
    if (ui->tableView->indexAt(point).isValid()) m_context_menu->exec(QCursor::pos());
}

// Runs for each insertion in the table model, and directly from `on_newAddress_clicked`. Looking
// at `begin` alone is enough because the table inserts one row at a time. A row that the filter
// hides maps to an invalid index and is not selected.
void AddressBookPage::selectNewAddress(const QModelIndex& parent, int begin, int /*end*/)
{
    const QModelIndex index{m_proxy_model->mapFromSource(m_model->index(begin, AddressTableModel::Address, parent))};
    if (index.isValid() && index.data(Qt::EditRole).toString() == m_new_address_to_select) {
        ui->tableView->setFocus();
        ui->tableView->selectRow(index.row());
        // Cleared so that a later insertion doesn't move the selection again.
        m_new_address_to_select.clear();
    }
}
