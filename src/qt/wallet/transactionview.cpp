/*
 * Builds the wallet's transaction list page and turns what the user does there into filter
 * settings, clipboard copies, wallet calls and an export. Rows reach the table from the wallet's
 * transaction table model through a TransactionFilterProxy that setModel creates, so the view's
 * indexes belong to the proxy, and source indexes must be mapped before the view can use them. The
 * filter slots write to that proxy and return at once while it is null. Details, label edits, fee
 * bumps and abandoning act on the first selected row. A transaction without a row yet is kept in
 * m_awaited_focus until inserted rows bring it.
 */
#include "qt/wallet/transactionview.h"

#include "interfaces/wallet.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/wallet/csvmodelwriter.h"
#include "qt/wallet/editaddressdialog.h"
#include "qt/wallet/transactiondescdialog.h"
#include "qt/wallet/transactionfilterproxy.h"
#include "qt/wallet/transactionrecord.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneunits.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDoubleValidator>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shared by the destructor, which saves the header state, and restoreColumns, which reads it back.
// Under a changed key the saved layout is no longer found, and the columns start again from the
// widths below.
const char* const HEADER_STATE_KEY{"TransactionViewHeaderState-2025"};
// These are pixel widths that restoreColumns gives the columns when no saved header state can be
// restored.
constexpr int STATUS_COLUMN_WIDTH{30};
constexpr int DATE_COLUMN_WIDTH{120};
constexpr int TYPE_COLUMN_WIDTH{113};
constexpr int AMOUNT_MINIMUM_COLUMN_WIDTH{120};
constexpr int MINIMUM_COLUMN_WIDTH{23};
/// Room beside a date for the cell's margins.
constexpr int DATE_PADDING{16};
/// The error style of the main window's messages: an error icon, an OK button, modal.
constexpr unsigned int MSG_ERROR_STYLE{0x10000402};

} // namespace

// Builds the page without a wallet: widgets, layouts, menu and connections exist from here on,
// while the table gets its model only in setModel. The slots connected here can therefore run
// before there is a proxy.
TransactionView::TransactionView(const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), m_platform_style{platform_style}
{
    setContentsMargins(0, 0, 0, 0);
    const bool extra_spacing{m_platform_style->getUseExtraSpacing()};

    auto* hlayout = new QHBoxLayout();
    hlayout->setContentsMargins(0, 0, 0, 0);
    hlayout->setSpacing(extra_spacing ? 5 : 0);
    hlayout->addSpacing(extra_spacing ? 26 : 23);

    m_date_widget = new QComboBox(this);
    m_date_widget->setFixedWidth(extra_spacing ? 121 : 120);
    // Each entry carries its DateEnum value as item data, and chooseDate switches on that value,
    // so entries can be reordered or inserted without touching the slot.
    m_date_widget->addItem(tr("All"), All);
    m_date_widget->addItem(tr("Today"), Today);
    m_date_widget->addItem(tr("This week"), ThisWeek);
    m_date_widget->addItem(tr("This month"), ThisMonth);
    m_date_widget->addItem(tr("Last month"), LastMonth);
    m_date_widget->addItem(tr("This year"), ThisYear);
    m_date_widget->addItem(tr("Range…"), Range);
    hlayout->addWidget(m_date_widget);

    m_type_widget = new QComboBox(this);
    m_type_widget->setFixedWidth(extra_spacing ? 121 : 120);
    m_type_widget->addItem(tr("All"), TransactionFilterProxy::ALL_TYPES);
    // The item data is a mask of record types, joined with a bitwise or where one entry covers two
    // of them. chooseType hands it to the proxy as it stands.
    m_type_widget->addItem(tr("Received with"), TransactionFilterProxy::TYPE(TransactionRecord::ReceivedWithAddress) |
                                                    TransactionFilterProxy::TYPE(TransactionRecord::ReceivedFromOther));
    m_type_widget->addItem(tr("Sent to"), TransactionFilterProxy::TYPE(TransactionRecord::SentToAddress) |
                                              TransactionFilterProxy::TYPE(TransactionRecord::SentToOther));
    m_type_widget->addItem(tr("Mined"), TransactionFilterProxy::TYPE(TransactionRecord::Mined));
    m_type_widget->addItem(tr("Other"), TransactionFilterProxy::TYPE(TransactionRecord::Other));
    hlayout->addWidget(m_type_widget);

    m_search_widget = new QLineEdit(this);
    m_search_widget->setObjectName("searchWidget");
    m_search_widget->setPlaceholderText(tr("Enter address, transaction id, or label to search"));
    hlayout->addWidget(m_search_widget);

    m_amount_widget = new QLineEdit(this);
    m_amount_widget->setObjectName("amountWidget");
    m_amount_widget->setPlaceholderText(tr("Min amount"));
    m_amount_widget->setFixedWidth(extra_spacing ? 97 : 100);
    // Accepts 0 to 1e20 with at most 8 decimals. The C locale fixes the point as decimal separator
    // whatever the system's language, and group separators are refused: "1000.5" is accepted,
    // "1,000.5" is not.
    auto* amount_validator = new QDoubleValidator(0, 1e20, 8, this);
    QLocale amount_locale(QLocale::C);
    amount_locale.setNumberOptions(QLocale::RejectGroupSeparator);
    amount_validator->setLocale(amount_locale);
    m_amount_widget->setValidator(amount_validator);
    hlayout->addWidget(m_amount_widget);

    // Delay the filters while the user types.
    auto* amount_typing_delay = new QTimer(this);
    amount_typing_delay->setSingleShot(true);
    amount_typing_delay->setInterval(200);
    auto* prefix_typing_delay = new QTimer(this);
    prefix_typing_delay->setSingleShot(true);
    prefix_typing_delay->setInterval(200);

    // Constructed with the page as its parent, this becomes the page's own layout. The filter
    // row's layout has no parent until addLayout places it in here.
    auto* vlayout = new QVBoxLayout(this);
    vlayout->setContentsMargins(0, 0, 0, 0);
    vlayout->setSpacing(0);

    m_transaction_view = new QTableView(this);
    m_transaction_view->setObjectName("transactionView");
    vlayout->addLayout(hlayout);
    // The date range frame is created without a parent; adding it to the page's layout makes the
    // page its owner.
    vlayout->addWidget(createDateRangeWidget());
    vlayout->addWidget(m_transaction_view);

    // The scroll bar is always shown, so the filter row can end where the table's columns end.
    const int width{m_transaction_view->verticalScrollBar()->sizeHint().width()};
    hlayout->addSpacing(extra_spacing ? width + 2 : width);
    m_transaction_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves the focus on to the next widget instead of stepping through the cells.
    m_transaction_view->setTabKeyNavigation(false);
    // With this policy the view emits customContextMenuRequested, which is connected to
    // contextualMenu below, rather than handling the request itself.
    m_transaction_view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see the table's key presses and enabled changes before the table does.
    m_transaction_view->installEventFilter(this);
    m_transaction_view->setAlternatingRowColors(true);
    m_transaction_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_transaction_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_transaction_view->setSortingEnabled(true);
    m_transaction_view->verticalHeader()->hide();
    // A cell too narrow for its text cuts it short rather than doubling the row's height.
    m_transaction_view->setWordWrap(false);

    m_context_menu = new QMenu(this);
    m_context_menu->setObjectName("contextMenu");
    // The actions kept in members are those that contextualMenu enables or disables for the
    // selected row; the others need no pointer.
    m_copy_address_action = m_context_menu->addAction(tr("&Copy address"), this, &TransactionView::copyAddress);
    m_copy_label_action = m_context_menu->addAction(tr("Copy &label"), this, &TransactionView::copyLabel);
    m_context_menu->addAction(tr("Copy &amount"), this, &TransactionView::copyAmount);
    m_context_menu->addAction(tr("Copy transaction &ID"), this, &TransactionView::copyTxID);
    m_context_menu->addAction(tr("Copy &raw transaction"), this, &TransactionView::copyTxHex);
    m_context_menu->addAction(tr("Copy full transaction &details"), this, &TransactionView::copyTxPlainText);
    m_context_menu->addAction(tr("&Show transaction details"), this, &TransactionView::showDetails);
    m_context_menu->addSeparator();
    m_bump_fee_action = m_context_menu->addAction(tr("Increase transaction &fee"));
    m_bump_fee_action->setObjectName("bumpFeeAction");
    // A fee bump calls deep into the wallet; what it throws is reported rather than left to the event loop.
    GUIUtil::ExceptionSafeConnect(m_bump_fee_action, &QAction::triggered, this, &TransactionView::bumpFee);
    m_abandon_action = m_context_menu->addAction(tr("A&bandon transaction"), this, &TransactionView::abandonTx);
    m_context_menu->addAction(tr("&Edit address label"), this, &TransactionView::editLabel);

    // activated reports a choice made by the user, also when the current entry is picked again,
    // and stays silent when code changes the index.
    connect(m_date_widget, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseDate);
    connect(m_type_widget, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseType);
    // Starting a running timer restarts it, so the filter is applied once, 200 ms after the last
    // change. With keys at 0, 150 and 300 ms, changedAmount runs at about 500 ms. The empty
    // qOverload picks the start() that takes no interval and keeps the one set above.
    connect(m_amount_widget, &QLineEdit::textChanged, amount_typing_delay, qOverload<>(&QTimer::start));
    connect(amount_typing_delay, &QTimer::timeout, this, &TransactionView::changedAmount);
    connect(m_search_widget, &QLineEdit::textChanged, prefix_typing_delay, qOverload<>(&QTimer::start));
    connect(prefix_typing_delay, &QTimer::timeout, this, &TransactionView::changedSearch);
    // The table's signal is passed on as the page's own signal of the same name, so outside
    // listeners can use it too. The page's signal then opens the details; showDetails takes no
    // index and works from the selection.
    connect(m_transaction_view, &QTableView::doubleClicked, this, &TransactionView::doubleClicked);
    connect(m_transaction_view, &QTableView::customContextMenuRequested, this, &TransactionView::contextualMenu);
    connect(this, &TransactionView::doubleClicked, this, &TransactionView::showDetails);
    // Queued, so the replacement is looked up from the event loop after bumpFee has returned. The
    // overload has to be named because focusTransaction also accepts a model index.
    connect(this, &TransactionView::bumpedFee, this, qOverload<const Txid&>(&TransactionView::focusTransaction),
            Qt::QueuedConnection);
}

// The table is a child of the page, and children are deleted only after this body has run, so its
// header can still be read here.
TransactionView::~TransactionView()
{
    QSettings settings;
    settings.setValue(HEADER_STATE_KEY, m_transaction_view->horizontalHeader()->saveState());
}

// Builds the hidden row with the two date pickers. chooseDate shows it for the Range entry and
// hides it for the others.
QWidget* TransactionView::createDateRangeWidget()
{
    m_date_range_widget = new QFrame();
    m_date_range_widget->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_date_range_widget->setContentsMargins(1, 1, 1, 1);
    auto* layout = new QHBoxLayout(m_date_range_widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(23);
    // The label gets its parent from the layout, which is already installed on the frame.
    layout->addWidget(new QLabel(tr("Range:")));

    m_date_from = new QDateTimeEdit(m_date_range_widget);
    m_date_from->setDisplayFormat("dd/MM/yy");
    m_date_from->setCalendarPopup(true);
    m_date_from->setMinimumWidth(100);
    // The range starts out as the last seven days and today: on 15 March it runs from 8 March to
    // 15 March, both included.
    m_date_from->setDate(QDate::currentDate().addDays(-7));
    layout->addWidget(m_date_from);
    layout->addWidget(new QLabel(tr("to")));

    m_date_to = new QDateTimeEdit(m_date_range_widget);
    m_date_to->setDisplayFormat("dd/MM/yy");
    m_date_to->setCalendarPopup(true);
    m_date_to->setMinimumWidth(100);
    m_date_to->setDate(QDate::currentDate());
    layout->addWidget(m_date_to);
    layout->addStretch();

    m_date_range_widget->setVisible(false);
    // Connected after the starting dates are set, so setting them does not call dateRangeChanged.
    connect(m_date_from, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    connect(m_date_to, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    return m_date_range_widget;
}

void TransactionView::setModel(WalletModel* model)
{
    m_model = model;
    if (!model) return;
    m_transaction_proxy_model = new TransactionFilterProxy(this);
    m_transaction_proxy_model->setSourceModel(model->getTransactionTableModel());
    m_transaction_proxy_model->setDynamicSortFilter(true);
    m_transaction_proxy_model->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_transaction_proxy_model->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Sorting compares the values the model gives for EditRole, not the text shown in the cells.
    m_transaction_proxy_model->setSortRole(Qt::EditRole);
    m_transaction_view->setModel(m_transaction_proxy_model);
    restoreColumns();
    // The proxy attached itself to the same signal in setSourceModel, and direct connections run
    // in the order they were made. The proxy has therefore dealt with the new rows by the time
    // focusTransaction maps them.
    connect(model->getTransactionTableModel(), &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_awaited_focus && !rowsOf(*m_awaited_focus).isEmpty()) focusTransaction(*m_awaited_focus);
    });
    // Comes after restoreColumns because a restored header state carries a sort order of its own;
    // the list opens with the newest transactions first whatever was saved.
    m_transaction_view->sortByColumn(TransactionTableModel::Date, Qt::DescendingOrder);

    if (!model->getOptionsModel()) return;
    // The option holds URL templates separated by "|". Empty parts are dropped by the split, while
    // a part made of spaces is trimmed to nothing, has no host and is skipped in the loop.
    const QStringList urls{model->getOptionsModel()->getThirdPartyTxUrls().split("|", Qt::SkipEmptyParts)};
    bool first{true};
    for (const QString& part : urls) {
        const QString url{part.trimmed()};
        const QString host{QUrl(url, QUrl::StrictMode).host()};
        if (host.isEmpty()) continue;
        // The separator goes in only once a usable URL turns up, so the menu does not end in a
        // bare line when there is none.
        if (first) m_context_menu->addSeparator();
        first = false;
        // The URL is captured by value, since the loop's variable is gone when the action is
        // triggered.
        m_context_menu->addAction(tr("Show in %1").arg(host), this, [this, url] { openThirdPartyTxUrl(url); });
    }
}

void TransactionView::restoreColumns()
{
    // The header has its columns only once the table has a model: widths given before that would be lost.
    QHeaderView* const header{m_transaction_view->horizontalHeader()};
    // restoreState returns false for an empty or unreadable state, as on a first start, and only
    // then are the first widths set. A restored state brings its own widths and resize modes.
    if (header->restoreState(QSettings().value(HEADER_STATE_KEY).toByteArray())) return;
    m_transaction_view->setColumnWidth(TransactionTableModel::Status, STATUS_COLUMN_WIDTH);
    // Dates are as wide as the system's short format makes them; a wide one still fits on one line.
    const QString widest_date{GUIUtil::dateTimeStr(QDateTime(QDate(2000, 12, 28), QTime(23, 58)))};
    // Takes the wider of the fixed width and the measured one: a date 110 pixels wide gives 126,
    // one of 100 gives 116 and so stays at 120.
    m_transaction_view->setColumnWidth(
        TransactionTableModel::Date,
        std::max(DATE_COLUMN_WIDTH, m_transaction_view->fontMetrics().horizontalAdvance(widest_date) + DATE_PADDING));
    m_transaction_view->setColumnWidth(TransactionTableModel::Type, TYPE_COLUMN_WIDTH);
    m_transaction_view->setColumnWidth(TransactionTableModel::Amount, AMOUNT_MINIMUM_COLUMN_WIDTH);
    header->setMinimumSectionSize(MINIMUM_COLUMN_WIDTH);
    // The label column, rather than the amounts, takes the room the others leave, so that labels and addresses can
    // be read; the columns still fill the table.
    header->setSectionResizeMode(TransactionTableModel::ToAddress, QHeaderView::Stretch);
}

std::optional<Txid> TransactionView::selectedTxid() const
{
    // A view without a model has no selection model, so this test covers the time before setModel.
    if (!m_transaction_view->selectionModel()) return std::nullopt;
    // selectedRows reports rows that are selected in full and gives one index per row, here in
    // column 0. Since the id is read by role, the column does not matter for the result.
    const QModelIndexList selection{m_transaction_view->selectionModel()->selectedRows(0)};
    if (selection.isEmpty()) return std::nullopt;
    return Txid::FromHex(selection.at(0).data(TransactionTableModel::TxIdRole).toString().toStdString());
}

// Brings the actions in line with the first selected row, asking the wallet anew each time because
// whether a transaction can be bumped or abandoned changes as it confirms. The clicked point only
// decides whether the menu opens and where: a click below the last row opens none.
void TransactionView::contextualMenu(const QPoint& point)
{
    const QModelIndex index{m_transaction_view->indexAt(point)};
    if (!m_model) return;
    const auto txid{selectedTxid()};
    if (!txid) return;
    m_abandon_action->setEnabled(m_model->wallet().transactionCanBeAbandoned(*txid));
    m_bump_fee_action->setEnabled(m_model->wallet().transactionCanBeBumped(*txid));
    m_copy_address_action->setEnabled(GUIUtil::hasEntryData(m_transaction_view, 0, TransactionTableModel::AddressRole));
    m_copy_label_action->setEnabled(GUIUtil::hasEntryData(m_transaction_view, 0, TransactionTableModel::LabelRole));
    if (index.isValid()) GUIUtil::PopupMenu(m_context_menu, m_transaction_view->viewport()->mapToGlobal(point));
}

// Reports only failure. With nothing selected, or once the wallet has abandoned the transaction,
// it returns without a message.
void TransactionView::abandonTx()
{
    if (!m_model) return;
    const auto txid{selectedTxid()};
    if (!txid || m_model->wallet().abandonTransaction(*txid)) return;
    Q_EMIT message(tr("Abandoning Failed"),
                   tr("The transaction could not be abandoned: it can no longer be, or the wallet file could not be "
                      "written."),
                   MSG_ERROR_STYLE);
}

// Hands the bump to the wallet model, which returns false when no replacement was made and
// otherwise leaves its id in new_hash. In the false case the selection and the list stay as they
// are.
void TransactionView::bumpFee(bool)
{
    if (!m_model) return;
    const auto txid{selectedTxid()};
    if (!txid) return;
    Txid new_hash;
    if (!m_model->bumpFee(*txid, new_hash)) return;
    m_transaction_view->selectionModel()->clearSelection();
    // The replaced transaction's row changes at once; the replacement is focused once its own row has arrived.
    m_model->getTransactionTableModel()->updateTransaction(QString::fromStdString(txid->GetHex()), CT_UPDATED, true);
    QCoreApplication::processEvents();
    Q_EMIT bumpedFee(new_hash);
}

void TransactionView::copyAddress()
{
    GUIUtil::copyEntryData(m_transaction_view, 0, TransactionTableModel::AddressRole);
}

void TransactionView::copyLabel()
{
    GUIUtil::copyEntryData(m_transaction_view, 0, TransactionTableModel::LabelRole);
}

void TransactionView::copyAmount()
{
    GUIUtil::copyEntryData(m_transaction_view, 0, TransactionTableModel::FormattedAmountRole);
}

void TransactionView::copyTxID()
{
    GUIUtil::copyEntryData(m_transaction_view, 0, TransactionTableModel::TxIdRole);
}

void TransactionView::copyTxHex()
{
    GUIUtil::copyEntryData(m_transaction_view, 0, TransactionTableModel::TxHexRole);
}

void TransactionView::copyTxPlainText()
{
    GUIUtil::copyEntryData(m_transaction_view, 0, TransactionTableModel::TxPlainTextRole);
}

// Opens the address dialog for the first selected row. Rows without an address are passed over,
// since there is nothing to attach a label to.
void TransactionView::editLabel()
{
    if (!m_transaction_view->selectionModel() || !m_model) return;
    const QModelIndexList selection{m_transaction_view->selectionModel()->selectedRows()};
    AddressTableModel* const address_book{m_model->getAddressTableModel()};
    if (selection.isEmpty() || !address_book) return;
    const QString address{selection.at(0).data(TransactionTableModel::AddressRole).toString()};
    if (address.isEmpty()) return;
    const int idx{address_book->lookupAddress(address)};
    EditAddressDialog* dlg{nullptr};
    // A negative row means the address book does not know the address, so it is offered as a new
    // sending address with the address filled in. For a known one, the entry's type decides
    // between the receiving and the sending form.
    if (idx < 0) {
        dlg = new EditAddressDialog(EditAddressDialog::NewSendingAddress, this);
        dlg->setModel(address_book);
        dlg->setAddress(address);
    } else {
        const QModelIndex model_idx{address_book->index(idx, 0)};
        const bool receiving{address_book->data(model_idx, Qt::UserRole).toString() == AddressTableModel::Receive};
        dlg = new EditAddressDialog(
            receiving ? EditAddressDialog::EditReceivingAddress : EditAddressDialog::EditSendingAddress, this);
        dlg->setModel(address_book);
        dlg->loadRow(idx);
    }
    // The page goes on drawing while the dialog is open; the dialog deletes itself when it closes.
    GUIUtil::ShowModalDialogAsynchronously(dlg);
}

void TransactionView::openThirdPartyTxUrl(const QString& url)
{
    if (!m_transaction_view->selectionModel()) return;
    const QModelIndexList selection{m_transaction_view->selectionModel()->selectedRows(0)};
    if (selection.isEmpty()) return;
    QString target{url};
    // Each "%s" in the template is replaced with the selected transaction's id; a template without
    // one opens unchanged.
    target.replace("%s", selection.at(0).data(TransactionTableModel::TxIdRole).toString());
    QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

void TransactionView::chooseDate(int idx)
{
    if (!m_transaction_proxy_model) return;
    const QDate current{QDate::currentDate()};
    // Hidden first for each choice; the Range case below shows it again.
    m_date_range_widget->setVisible(false);
    switch (m_date_widget->itemData(idx).toInt()) {
    case All: m_transaction_proxy_model->setDateRange(std::nullopt, std::nullopt); break;
    case Today: m_transaction_proxy_model->setDateRange(GUIUtil::StartOfDay(current), std::nullopt); break;
    case ThisWeek: {
        // dayOfWeek runs from 1 for Monday to 7 for Sunday, so the week starts on Monday: a
        // Wednesday goes back 3 - 1 = 2 days, a Monday none.
        const QDate start_of_week{current.addDays(-(current.dayOfWeek() - 1))};
        m_transaction_proxy_model->setDateRange(GUIUtil::StartOfDay(start_of_week), std::nullopt);
        break;
    }
    case ThisMonth:
        m_transaction_proxy_model->setDateRange(GUIUtil::StartOfDay(QDate(current.year(), current.month(), 1)),
                                                std::nullopt);
        break;
    case LastMonth: {
        // Both bounds count, so the range ends just before the current month begins.
        const QDate this_month{current.year(), current.month(), 1};
        // On 15 January, this_month is 1 January and addMonths(-1) gives 1 December of the year
        // before, so the range ends one millisecond before 1 January.
        m_transaction_proxy_model->setDateRange(GUIUtil::StartOfDay(this_month.addMonths(-1)),
                                                GUIUtil::StartOfDay(this_month).addMSecs(-1));
        break;
    }
    case ThisYear:
        m_transaction_proxy_model->setDateRange(GUIUtil::StartOfDay(QDate(current.year(), 1, 1)), std::nullopt);
        break;
    case Range:
        m_date_range_widget->setVisible(true);
        // Applies the dates already in the pickers at once, without waiting for the user to change
        // one.
        dateRangeChanged();
        break;
    }
}

void TransactionView::chooseType(int idx)
{
    if (!m_transaction_proxy_model) return;
    m_transaction_proxy_model->setTypeFilter(m_type_widget->itemData(idx).toUInt());
}

void TransactionView::changedSearch()
{
    if (!m_transaction_proxy_model) return;
    m_transaction_proxy_model->setSearchString(m_search_widget->text());
}

// Reads the text in the unit the options currently show, so the same digits stand for different
// amounts in different units. Text that does not parse counts as a minimum of 0.
void TransactionView::changedAmount()
{
    if (!m_transaction_proxy_model) return;
    CAmount amount_parsed{0};
    if (!QuorvaneUnits::parse(m_model->getOptionsModel()->getDisplayUnit(), m_amount_widget->text(), &amount_parsed)) {
        amount_parsed = 0;
    }
    m_transaction_proxy_model->setMinAmount(amount_parsed);
}

void TransactionView::dateRangeChanged()
{
    if (!m_transaction_proxy_model) return;
    // The whole to-date counts, and nothing of the day after it.
    m_transaction_proxy_model->setDateRange(GUIUtil::StartOfDay(m_date_from->date()),
                                            GUIUtil::StartOfDay(m_date_to->date().addDays(1)).addMSecs(-1));
}

void TransactionView::exportClicked()
{
    if (!m_model || !m_model->getOptionsModel()) return;
    const QString filename{GUIUtil::getSaveFileName(this, tr("Export Transaction History"), QString(),
                                                    tr("Comma separated file") + QLatin1String(" (*.csv)"), nullptr)};
    // An empty name means that the user cancelled the file dialog, so nothing is written or
    // reported.
    if (filename.isEmpty()) return;

    CSVModelWriter writer(filename);
    // The rows shown, in the order shown.
    writer.setModel(m_transaction_proxy_model);
    // Columns whose field has a role of its own are read through column 0 of each row. The type is
    // read from its own column with EditRole instead.
    writer.addColumn(tr("Confirmed"), 0, TransactionTableModel::ConfirmedRole);
    writer.addColumn(tr("Date"), 0, TransactionTableModel::DateRole);
    writer.addColumn(tr("Type"), TransactionTableModel::Type, Qt::EditRole);
    writer.addColumn(tr("Label"), 0, TransactionTableModel::LabelRole);
    writer.addColumn(tr("Address"), 0, TransactionTableModel::AddressRole);
    // The heading names the display unit, so the exported figures can be told apart when the
    // option changes between two exports.
    writer.addColumn(QuorvaneUnits::getAmountColumnTitle(m_model->getOptionsModel()->getDisplayUnit()), 0,
                     TransactionTableModel::FormattedAmountRole);
    writer.addColumn(tr("ID"), 0, TransactionTableModel::TxIdRole);

    if (!writer.write()) {
        Q_EMIT message(tr("Exporting Failed"),
                       tr("There was an error trying to save the transaction history to %1.").arg(filename),
                       MSG_ERROR_STYLE);
    } else {
        Q_EMIT message(tr("Exporting Successful"),
                       tr("The transaction history was successfully saved to %1.").arg(filename), 0);
    }
}

// Opens a dialog that does not block the page, so several can be open side by side. Each deletes
// itself on closing and is listed in m_opened_dialogs until then.
void TransactionView::showDetails()
{
    if (!m_transaction_view->selectionModel()) return;
    const QModelIndexList selection{m_transaction_view->selectionModel()->selectedRows()};
    if (selection.isEmpty()) return;
    auto* dlg = new TransactionDescDialog(selection.at(0));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    m_opened_dialogs.append(dlg);
    // By the time destroyed is emitted the dialog's own part is already gone, so the pointer is
    // only compared, never followed. Naming the page as context drops the connection if the page
    // is deleted first.
    connect(dlg, &QObject::destroyed, this, [this, dlg] { m_opened_dialogs.removeOne(dlg); });
    dlg->show();
}

void TransactionView::closeOpenedDialogs()
{
    // Closing deletes a dialog, which takes it off the list: work on a copy.
    const QList<TransactionDescDialog*> dialogs{m_opened_dialogs};
    // Emptied before the loop, so the removeOne that runs for each destroyed dialog finds nothing
    // left to remove.
    m_opened_dialogs.clear();
    for (TransactionDescDialog* dlg : dialogs)
        dlg->close();
}

bool TransactionView::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        // Ctrl+C copies the full plain-text details in place of the table's own copy of a cell;
        // returning true keeps the key from reaching the table. Since only the Ctrl flag is
        // tested, further modifiers such as Shift do not prevent the copy.
        if (ke->key() == Qt::Key_C && ke->modifiers().testFlag(Qt::ControlModifier)) {
            GUIUtil::copyEntryData(m_transaction_view, 0, TransactionTableModel::TxPlainTextRole);
            return true;
        }
    }
    // Disabling the page also disables the table, whose event arrives here. The details windows
    // are closed then, while an enabled change that leaves the page enabled keeps them open.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) closeOpenedDialogs();
    return QWidget::eventFilter(obj, event);
}

void TransactionView::focusTransaction(const QModelIndex& idx)
{
    if (!m_transaction_proxy_model) return;
    // The caller's index belongs to the source model. If the filters hide its row, the mapping
    // gives an invalid index.
    const QModelIndex target_idx{m_transaction_proxy_model->mapFromSource(idx)};
    m_transaction_view->scrollTo(target_idx);
    m_transaction_view->setCurrentIndex(target_idx);
    m_transaction_view->setFocus();
}

// Searches the source model, so rows hidden by the filters are found too, and callers must map the
// results before using them in the view. The limit of -1 asks for every match, as a transaction
// can have more than one row.
QModelIndexList TransactionView::rowsOf(const Txid& txid) const
{
    const TransactionTableModel* const table{m_model->getTransactionTableModel()};
    return table->match(table->index(0, 0), TransactionTableModel::TxIdRole, QString::fromStdString(txid.ToString()),
                        -1);
}

void TransactionView::focusTransaction(const Txid& txid)
{
    if (!m_transaction_proxy_model) return;
    // When called for newly inserted rows, txid refers to the value inside m_awaited_focus, so it
    // must not be used after that member is assigned below.
    const QModelIndexList results{rowsOf(txid)};
    // The wallet tells the list of a payment after the page that sent it asks for it.
    m_awaited_focus = results.isEmpty() ? std::optional{txid} : std::nullopt;
    m_transaction_view->setFocus();
    // Select only adds to a selection, so the old one is removed first.
    m_transaction_view->selectionModel()->clearSelection();
    for (const QModelIndex& index : results) {
        const QModelIndex target_idx{m_transaction_proxy_model->mapFromSource(index)};
        // The Rows flag widens the selection to the whole row, which selectedRows needs in order
        // to report it to the other slots. A row hidden by the filters maps to an invalid index
        // and adds nothing.
        m_transaction_view->selectionModel()->select(target_idx,
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m_transaction_view->scrollTo(target_idx);
        if (index == results[0]) m_transaction_view->scrollTo(target_idx);
    }
}
