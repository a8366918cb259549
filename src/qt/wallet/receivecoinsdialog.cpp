/*
 * Runs a wallet's receive page: it turns the form's label, amount, message and address type into a
 * new address with a payment request, and lets the user show, copy or remove earlier requests. The
 * constructor prepares the widgets, and setModel then attaches the wallet, on which nearly
 * everything else depends. A new request goes from the form to the address table model, then to a
 * ReceiveRequestDialog, and last to the RecentRequestsTableModel that feeds the history. The
 * history's buttons and menu work from the table's current selection, looked up afresh at each
 * use, so no selected row is remembered between calls.
 */
#include "qt/wallet/receivecoinsdialog.h"

#include "interfaces/wallet.h"
#include "keys/output_type.h"
#include "qt/forms/ui_receivecoinsdialog.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/wallet/receiverequestdialog.h"
#include "qt/wallet/recentrequeststablemodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/platformstyle.h"

#include <QAction>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>

namespace {

// Widths in pixels for a header without a usable saved state; a state that can be restored takes
// their place.
constexpr int DATE_COLUMN_WIDTH{130};
constexpr int LABEL_COLUMN_WIDTH{120};
constexpr int AMOUNT_MINIMUM_COLUMN_WIDTH{180};
constexpr int MINIMUM_COLUMN_WIDTH{130};

/// The title of the boxes that tell how a new address and its request fared: the page is no window, and has no title
/// of its own to lend them.
QString NewAddressBoxTitle()
{
    // A free function has no tr of its own, so the class's is named, which also files the text
    // under the class's translation context.
    return ReceiveCoinsDialog::tr("New receiving address");
}

} // namespace

// Sets up what needs no wallet. The table has no model yet, and so no columns and no selection
// model; what depends on those waits for setModel.
ReceiveCoinsDialog::ReceiveCoinsDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui::ReceiveCoinsDialog),
      m_platform_style{platform_style}
{
    m_ui->setupUi(this);

    if (platform_style->getImagesOnButtons()) {
        m_ui->clearButton->setIcon(platform_style->SingleColorIcon(":/icons/remove"));
        m_ui->receiveButton->setIcon(platform_style->SingleColorIcon(":/icons/receiving_addresses"));
        m_ui->showRequestButton->setIcon(platform_style->SingleColorIcon(":/icons/eye"));
        m_ui->removeRequestButton->setIcon(platform_style->SingleColorIcon(":/icons/remove"));
    } else {
        m_ui->clearButton->setIcon(QIcon());
        m_ui->receiveButton->setIcon(QIcon());
        m_ui->showRequestButton->setIcon(QIcon());
        m_ui->removeRequestButton->setIcon(QIcon());
    }

    // The page is the menu's parent and so frees it. Three of the actions are kept in members
    // because showMenu disables them for requests that lack the field; the URI and the address can
    // be copied from any request.
    m_context_menu = new QMenu(this);
    m_context_menu->addAction(tr("Copy &URI"), this, &ReceiveCoinsDialog::copyURI);
    m_context_menu->addAction(tr("&Copy address"), this, &ReceiveCoinsDialog::copyAddress);
    m_copy_label_action = m_context_menu->addAction(tr("Copy &label"), this, &ReceiveCoinsDialog::copyLabel);
    m_copy_message_action = m_context_menu->addAction(tr("Copy &message"), this, &ReceiveCoinsDialog::copyMessage);
    m_copy_amount_action = m_context_menu->addAction(tr("Copy &amount"), this, &ReceiveCoinsDialog::copyAmount);
    connect(m_ui->recentRequestsView, &QWidget::customContextMenuRequested, this, &ReceiveCoinsDialog::showMenu);
    connect(m_ui->clearButton, &QPushButton::clicked, this, &ReceiveCoinsDialog::clear);

    QTableView* table{m_ui->recentRequestsView};
    table->verticalHeader()->hide();
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Removal hands the model one starting row and a count, which can describe a selection only if
    // it has no gaps.
    table->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // The header's widths are set once the table has its columns, in setModel.
}

ReceiveCoinsDialog::~ReceiveCoinsDialog()
{
    // The header is reached through m_ui, so its state must be saved before m_ui is deleted. The
    // view itself is a child widget and is still alive here.
    QSettings settings;
    settings.setValue("RecentRequestsViewHeaderState", m_ui->recentRequestsView->horizontalHeader()->saveState());
    delete m_ui;
}

// Attaches the wallet and fills what depends on it. It is to be called once with a model: another
// such call would append the address types a second time and double the connections. With a null
// model, or one without options, it stops after storing the pointer.
void ReceiveCoinsDialog::setModel(WalletModel* model)
{
    m_model = model;
    if (!model || !model->getOptionsModel()) return;

    model->getRecentRequestsTableModel()->sort(RecentRequestsTableModel::Date, Qt::DescendingOrder);
    connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &ReceiveCoinsDialog::updateDisplayUnit);
    updateDisplayUnit();

    QTableView* table{m_ui->recentRequestsView};
    table->setModel(model->getRecentRequestsTableModel());
    // Widths given to a header without columns would be lost, so the saved ones, or else the defaults, come now.
    // The message, the one free text, takes the room that the others leave, and the amount keeps its own width.
    QHeaderView* header{table->horizontalHeader()};
    // On a first run there is no saved value, so the array is empty and restoreState answers
    // false, which selects the defaults.
    if (!header->restoreState(QSettings().value("RecentRequestsViewHeaderState").toByteArray())) {
        table->setColumnWidth(RecentRequestsTableModel::Date, DATE_COLUMN_WIDTH);
        table->setColumnWidth(RecentRequestsTableModel::Label, LABEL_COLUMN_WIDTH);
        table->setColumnWidth(RecentRequestsTableModel::Amount, AMOUNT_MINIMUM_COLUMN_WIDTH);
        header->setMinimumSectionSize(MINIMUM_COLUMN_WIDTH);
        header->setStretchLastSection(false);
        header->setSectionResizeMode(RecentRequestsTableModel::Message, QHeaderView::Stretch);
    }
    // A restored header state brings its own sort indicator with it. Sorting after the restore
    // makes the page open with the newest request on top, whatever column was sorted last time.
    table->sortByColumn(RecentRequestsTableModel::Date, Qt::DescendingOrder);
    // The view gets its selection model from setModel on the table, so this connection cannot be
    // made any earlier.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ReceiveCoinsDialog::recentRequestsView_selectionChanged);

    const OutputType default_type{model->wallet().getDefaultAddressType()};
    // The count before the insertion is the index of the new item: the first type gets 0, the
    // second 1. The type travels as an int in the item's data, from where on_receiveButton_clicked
    // casts it back, so the order of the entries can change freely.
    const auto add_type = [&](OutputType type, const QString& text, const QString& tooltip) {
        const int index{m_ui->addressType->count()};
        m_ui->addressType->addItem(text, static_cast<int>(type));
        m_ui->addressType->setItemData(index, tooltip, Qt::ToolTipRole);
        if (type == default_type) m_ui->addressType->setCurrentIndex(index);
    };
    add_type(OutputType::LEGACY, tr("Base58 (Legacy)"),
             tr("Not recommended due to higher fees and less protection against typos."));
    add_type(OutputType::P2SH_SEGWIT, tr("Base58 (P2SH-SegWit)"),
             tr("Generates an address compatible with older wallets."));
    add_type(OutputType::BECH32, tr("Bech32 (SegWit)"),
             tr("Generates a native segwit address (ZQP-173). Some old wallets don't support it."));
    if (model->wallet().taprootEnabled()) {
        add_type(OutputType::BECH32M, tr("Bech32m (Taproot)"),
                 tr("Bech32m (ZQP-350) is an upgrade to Bech32, wallet support is still limited."));
    }

    // The signal reports only later changes, so the button's first state is set by hand.
    m_ui->receiveButton->setEnabled(model->wallet().canGetAddresses());
    connect(model, &WalletModel::canGetAddressesChanged, this,
            [this] { m_ui->receiveButton->setEnabled(m_model->wallet().canGetAddresses()); });
}

// Empties the three input fields but leaves the chosen address type, so that several requests of
// one type can be made in a row. It may run before there is a model, which updateDisplayUnit
// checks for.
void ReceiveCoinsDialog::clear()
{
    m_ui->reqAmount->clear();
    m_ui->reqLabel->setText("");
    m_ui->reqMessage->setText("");
    updateDisplayUnit();
}

// QDialog calls this on Escape. The base method, which would hide the page, is deliberately left
// out of the call.
void ReceiveCoinsDialog::reject()
{
    clear();
}

void ReceiveCoinsDialog::accept()
{
    clear();
}

void ReceiveCoinsDialog::updateDisplayUnit()
{
    if (m_model && m_model->getOptionsModel()) {
        m_ui->reqAmount->setDisplayUnit(m_model->getOptionsModel()->getDisplayUnit());
    }
}

// Makes the address first, since the request is built around it, then shows the request and stores
// it. The outcome of addRow is read from the address model's edit status, not from the returned
// text.
void ReceiveCoinsDialog::on_receiveButton_clicked()
{
    if (!m_model || !m_model->getOptionsModel() || !m_model->getAddressTableModel() ||
        !m_model->getRecentRequestsTableModel()) {
        return;
    }
    const QString label{m_ui->reqLabel->text()};
    const auto address_type{static_cast<OutputType>(m_ui->addressType->currentData().toInt())};
    AddressTableModel* addresses{m_model->getAddressTableModel()};
    const QString address{addresses->addRow(AddressTableModel::Receive, label, "", address_type)};

    switch (addresses->getEditStatus()) {
    case AddressTableModel::EditStatus::OK: {
        // The fields are copied out here because the form is emptied at the end of this method.
        SendCoinsRecipient info;
        info.address = address;
        info.label = label;
        info.amount = m_ui->reqAmount->value();
        info.message = m_ui->reqMessage->text();
        auto* dialog = new ReceiveRequestDialog(this);
        // The dialog is shown without blocking and outlives this call, so it frees itself when the
        // user closes it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The model goes in before the request, as setInfo reads the wallet's name and its
        // external signer through it.
        dialog->setModel(m_model);
        dialog->setInfo(info);
        dialog->show();
        // The dialog already shows the request: tell that it will not be in the history.
        if (!m_model->getRecentRequestsTableModel()->storeNewRequest(info)) {
            GUIUtil::MessageBox::warning(this, NewAddressBoxTitle(),
                                         tr("The request could not be stored with the wallet and is not kept in the "
                                            "history."),
                                         QMessageBox::Ok, QMessageBox::Ok);
        }
        break;
    }
    case AddressTableModel::EditStatus::WALLET_UNLOCK_FAILURE:
        GUIUtil::MessageBox::critical(this, NewAddressBoxTitle(), tr("Could not unlock wallet."), QMessageBox::Ok,
                                      QMessageBox::Ok);
        break;
    case AddressTableModel::EditStatus::KEY_GENERATION_FAILURE: {
        QString message{
            tr("Could not generate new %1 address").arg(QString::fromStdString(FormatOutputType(address_type)))};
        // The wallet's reason, such as a full disk, is what the user can act on.
        if (const QString reason{addresses->getEditError()}; !reason.isEmpty()) message += "\n\n" + reason;
        GUIUtil::MessageBox::critical(this, NewAddressBoxTitle(), message, QMessageBox::Ok, QMessageBox::Ok);
        break;
    }
    default:
        // The other states only arise when sending addresses are edited.
        assert(false);
    }
    // A reported failure ends here too, so the form is emptied then as well and the user starts
    // afresh.
    clear();
}

// Opens a separate dialog for the row at each call, which also serves
// on_showRequestButton_clicked. There is no check of the model here: an index can only come from a
// table that has one.
void ReceiveCoinsDialog::on_recentRequestsView_doubleClicked(const QModelIndex& index)
{
    const RecentRequestsTableModel* requests{m_model->getRecentRequestsTableModel()};
    auto* dialog = new ReceiveRequestDialog(this);
    dialog->setModel(m_model);
    dialog->setInfo(requests->recordAt(index.row()).recipient);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

// The arguments tell only what changed, so the whole selection is read instead. When three
// selected rows shrink to two, one is reported as deselected, yet the buttons must stay enabled.
void ReceiveCoinsDialog::recentRequestsView_selectionChanged(const QItemSelection& /*selected*/,
                                                             const QItemSelection& /*deselected*/)
{
    const bool enable{!m_ui->recentRequestsView->selectionModel()->selectedRows().isEmpty()};
    m_ui->showRequestButton->setEnabled(enable);
    m_ui->removeRequestButton->setEnabled(enable);
}

// Opens one dialog for each selected row, so three rows give three dialogs.
void ReceiveCoinsDialog::on_showRequestButton_clicked()
{
    if (!m_model || !m_model->getRecentRequestsTableModel() || !m_ui->recentRequestsView->selectionModel()) return;
    for (const QModelIndex& index : m_ui->recentRequestsView->selectionModel()->selectedRows()) {
        on_recentRequestsView_doubleClicked(index);
    }
}

// Passes the selection on as a start and a length: with rows 2, 3 and 4 selected and 2 listed
// first, the call is removeRows(2, 3). The view follows through the model's own row signals.
void ReceiveCoinsDialog::on_removeRequestButton_clicked()
{
    if (!m_model || !m_model->getRecentRequestsTableModel() || !m_ui->recentRequestsView->selectionModel()) return;
    const QModelIndexList selection{m_ui->recentRequestsView->selectionModel()->selectedRows()};
    if (selection.empty()) return;
    const QModelIndex first{selection.at(0)};
    m_model->getRecentRequestsTableModel()->removeRows(first.row(), static_cast<int>(selection.length()),
                                                       first.parent());
}

// Gives an invalid index when there is no model or nothing is selected, which the callers must
// test before they use the row.
QModelIndex ReceiveCoinsDialog::firstSelectedRow()
{
    if (!m_model || !m_model->getRecentRequestsTableModel() || !m_ui->recentRequestsView->selectionModel()) {
        return {};
    }
    const QModelIndexList selection{m_ui->recentRequestsView->selectionModel()->selectedRows()};
    if (selection.empty()) return {};
    return selection.at(0);
}

void ReceiveCoinsDialog::copySelectedCell(int column)
{
    const QModelIndex first{firstSelectedRow()};
    if (!first.isValid()) return;
    GUIUtil::setClipboard(
        m_model->getRecentRequestsTableModel()->index(first.row(), column).data(Qt::EditRole).toString());
}

// The menu serves the first selected row, even when several are selected, and opens at the mouse
// cursor, so the signal's point is not needed.
void ReceiveCoinsDialog::showMenu(const QPoint& /*point*/)
{
    const QModelIndex selection{firstSelectedRow()};
    if (!selection.isValid()) return;
    const SendCoinsRecipient& recipient{m_model->getRecentRequestsTableModel()->recordAt(selection.row()).recipient};
    // These tests match the placeholders of the table: a field that is shown as missing there
    // cannot be copied. An amount of 0 stands for no amount requested.
    m_copy_label_action->setDisabled(recipient.label.isEmpty());
    m_copy_message_action->setDisabled(recipient.message.isEmpty());
    m_copy_amount_action->setDisabled(recipient.amount == 0);
    // Blocks until the menu closes. The slot of a chosen action looks up the selected row again,
    // so nothing is handed over to it.
    m_context_menu->exec(QCursor::pos());
}

void ReceiveCoinsDialog::copyURI()
{
    const QModelIndex selection{firstSelectedRow()};
    if (!selection.isValid()) return;
    GUIUtil::setClipboard(
        GUIUtil::formatQuorvaneURI(m_model->getRecentRequestsTableModel()->recordAt(selection.row()).recipient));
}

// The address has no column in the table, so it is taken from the record and not through
// copySelectedCell.
void ReceiveCoinsDialog::copyAddress()
{
    const QModelIndex selection{firstSelectedRow()};
    if (!selection.isValid()) return;
    GUIUtil::setClipboard(m_model->getRecentRequestsTableModel()->recordAt(selection.row()).recipient.address);
}

void ReceiveCoinsDialog::copyLabel()
{
    copySelectedCell(RecentRequestsTableModel::Label);
}

void ReceiveCoinsDialog::copyMessage()
{
    copySelectedCell(RecentRequestsTableModel::Message);
}

// The number is in the display unit chosen at the moment of copying, since the model formats it on
// demand.
void ReceiveCoinsDialog::copyAmount()
{
    copySelectedCell(RecentRequestsTableModel::Amount);
}
