/*
 * Shows a wallet's balances and its newest transactions. The transactions pass from the wallet's
 * table model through a filter proxy that sorts them by date, the page hides the rows beyond
 * NUM_ITEMS, and a delegate paints the rest. The client model brings the alerts and the font for
 * amounts, the wallet model the balances, the list and the display unit. Changing the privacy
 * state uses both models without testing them, so both must be set before that.
 */
#include "qt/wallet/overviewpage.h"

#include "qt/forms/ui_overviewpage.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/transactionfilterproxy.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"

#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QStatusTipEvent>

namespace {

// Side of the square icon in pixels, and also the height of a row in sizeHint().
constexpr int DECORATION_SIZE{54};
/// The text starts this far right of the row's left edge.
constexpr int TEXT_OFFSET{DECORATION_SIZE + 8};
// Space above the first text line and below the second.
constexpr int YPAD{6};

} // namespace

TxViewDelegate::TxViewDelegate(const PlatformStyle* platform_style, QObject* parent)
    : QAbstractItemDelegate(parent), m_platform_style{platform_style}
{
    // A new width is passed on as a changed size hint, which makes the view lay out its rows
    // again.
    connect(this, &TxViewDelegate::width_changed, this, &TxViewDelegate::sizeHintChanged);
}

void TxViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The pen is changed several times below; saving and restoring the painter keeps that from
    // leaking into what the view draws next.
    painter->save();

    const QIcon icon{qvariant_cast<QIcon>(index.data(TransactionTableModel::RawDecorationRole))};
    const QRect& rect{option.rect};
    const QRect decoration_rect{rect.topLeft(), QSize(DECORATION_SIZE, DECORATION_SIZE)};
    // The padding is taken off once at the top and once at the bottom: a row 54 high leaves (54 -
    // 12) / 2 = 21 pixels for each line, so the date and amount start at 6 and the address at 27.
    const int half_height{(rect.height() - 2 * YPAD) / 2};
    const QRect amount_rect{rect.left() + TEXT_OFFSET, rect.top() + YPAD, rect.width() - TEXT_OFFSET, half_height};
    const QRect address_rect{rect.left() + TEXT_OFFSET, rect.top() + YPAD + half_height, rect.width() - TEXT_OFFSET,
                             half_height};
    m_platform_style->SingleColorIcon(icon).paint(painter, decoration_rect);

    const QDateTime date{index.data(TransactionTableModel::DateRole).toDateTime()};
    const QString address{index.data(Qt::DisplayRole).toString()};
    const qint64 amount{index.data(TransactionTableModel::AmountRole).toLongLong()};
    const bool confirmed{index.data(TransactionTableModel::ConfirmedRole).toBool()};
    const QVariant foreground{index.data(Qt::ForegroundRole)};

    const QColor text_colour{option.palette.color(QPalette::Text)};
    QColor colour{text_colour};
    // The model may give a colour of its own for the address; without one the palette's text
    // colour stays.
    if (foreground.canConvert<QBrush>()) colour = qvariant_cast<QBrush>(foreground).color();
    painter->setPen(colour);
    // A long address or label may not fit the column; it is shortened instead of being cut off at the list's edge. An
    // address keeps both of its ends, which is how one is compared; a label keeps its beginning, as the history shows
    // it.
    const QString label{index.data(TransactionTableModel::LabelRole).toString()};
    // The row is showing its label when the displayed text equals a label that is not empty.
    const Qt::TextElideMode elide{!label.isEmpty() && address == label ? Qt::ElideRight : Qt::ElideMiddle};
    painter->drawText(address_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(address, elide, address_rect.width()));

    // The sign is tested first, so an unconfirmed outgoing amount is red and not grey; the
    // brackets added below still mark it as unconfirmed.
    if (amount < 0) {
        colour = QColor(255, 0, 0);
    } else if (!confirmed) {
        colour = QColor(128, 128, 128);
    } else {
        colour = text_colour;
    }
    painter->setPen(colour);
    QString amount_text{QuorvaneUnits::formatWithUnit(m_unit, amount, true, QuorvaneUnits::DigitGrouping::ALWAYS)};
    if (!confirmed) amount_text = QString("[") + amount_text + QString("]");
    QRect amount_bounding;
    // Drawing also reports the space the text really took, from which the row's minimum width is
    // worked out below.
    painter->drawText(amount_rect, Qt::AlignRight | Qt::AlignVCenter, amount_text, &amount_bounding);

    painter->setPen(text_colour);
    QRect date_bounding;
    painter->drawText(amount_rect, Qt::AlignLeft | Qt::AlignVCenter, GUIUtil::dateTimeStr(date), &date_bounding);

    // The date counts 1.4 times to leave a gap before the amount: a date 100 pixels wide and an
    // amount of 120 need 260.
    const int minimum_width{static_cast<int>(1.4 * date_bounding.width() + amount_bounding.width())};
    const auto it{m_minimum_width.constFind(index.row())};
    // The signal is sent only for a new or different width. Sending it on every paint would cause
    // a new layout and with it another paint, without end.
    if (it == m_minimum_width.constEnd() || *it != minimum_width) {
        m_minimum_width[index.row()] = minimum_width;
        Q_EMIT width_changed(index);
    }
    painter->restore();
}

QSize TxViewDelegate::sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& index) const
{
    // The text width is known only after a row was first painted. Until then it counts as 0 and
    // the hint is 62 wide; with the 260 from the example in paint() it becomes 322.
    return {TEXT_OFFSET + m_minimum_width.value(index.row(), 0), DECORATION_SIZE};
}

OverviewPage::OverviewPage(const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent),
      m_ui(new Ui::OverviewPage),
      m_platform_style{platform_style},
      m_tx_delegate{new TxViewDelegate(platform_style, this)}
{
    m_ui->setupUi(this);
    setWarningIcons();
    m_ui->listTransactions->setItemDelegate(m_tx_delegate);
    m_ui->listTransactions->setIconSize(QSize(DECORATION_SIZE, DECORATION_SIZE));
    // Room for NUM_ITEMS rows, with 2 pixels more for each than its height.
    m_ui->listTransactions->setMinimumHeight(NUM_ITEMS * (DECORATION_SIZE + 2));
    m_ui->listTransactions->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(m_ui->listTransactions, &QListView::clicked, this, &OverviewPage::handleTransactionClicked);
    // The warnings show from the start and stay until a caller turns them off.
    showOutOfSyncWarning(true);
    connect(m_ui->labelWalletStatus, &QPushButton::clicked, this, &OverviewPage::outOfSyncWarningClicked);
    connect(m_ui->labelTransactionsStatus, &QPushButton::clicked, this, &OverviewPage::outOfSyncWarningClicked);
}

OverviewPage::~OverviewPage()
{
    // This frees only the structure that points to the widgets; the widgets are children of the
    // page and go with it.
    delete m_ui;
}

void OverviewPage::setWarningIcons()
{
    const QIcon icon{m_platform_style->SingleColorIcon(QStringLiteral(":/icons/warning"))};
    m_ui->labelTransactionsStatus->setIcon(icon);
    m_ui->labelWalletStatus->setIcon(icon);
}

void OverviewPage::showOutOfSyncWarning(bool fShow)
{
    m_ui->labelWalletStatus->setVisible(fShow);
    m_ui->labelTransactionsStatus->setVisible(fShow);
}

void OverviewPage::handleTransactionClicked(const QModelIndex& index)
{
    // The clicked index belongs to the proxy, whose rows are sorted and filtered, so it is mapped
    // back to the wallet's transaction model for the listeners.
    if (m_filter) Q_EMIT transactionClicked(m_filter->mapToSource(index));
}

void OverviewPage::setPrivacy(bool privacy)
{
    // The new state must be stored before setBalance() runs, because that reads m_privacy to
    // decide whether to mask the amounts.
    m_privacy = privacy;
    m_client_model->getOptionsModel()->setOption(OptionsModel::MaskValues, privacy);
    setBalance(m_wallet_model->getCachedBalance());
    // The delegate paints amounts without masking them, so the whole list is hidden instead.
    m_ui->listTransactions->setVisible(!m_privacy);
    const QString status_tip{m_privacy ? tr("Privacy mode activated for the Overview tab. To unmask the values, "
                                            "uncheck Settings->Mask values.")
                                       : QString()};
    setStatusTip(status_tip);
    // Setting the tip only stores it for the next time the pointer enters the page; the event sent
    // here makes the new text appear, or the old one go, at once.
    QStatusTipEvent event{status_tip};
    QApplication::sendEvent(this, &event);
}

void OverviewPage::setBalance(const interfaces::WalletBalances& balances)
{
    const QuorvaneUnit unit{m_wallet_model->getOptionsModel()->getDisplayUnit()};
    const auto show = [&](QLabel* label, CAmount amount) {
        label->setText(QuorvaneUnits::formatWithPrivacy(unit, amount, QuorvaneUnits::DigitGrouping::ALWAYS, m_privacy));
    };
    show(m_ui->labelBalance, balances.balance);
    show(m_ui->labelUnconfirmed, balances.unconfirmed_balance);
    show(m_ui->labelImmature, balances.immature_balance);
    // The total is worked out here from the three parts, so it always agrees with the labels above
    // it.
    show(m_ui->labelTotal, balances.balance + balances.unconfirmed_balance + balances.immature_balance);
    // Both the amount and its caption disappear while nothing is immature.
    const bool show_immature{balances.immature_balance != 0};
    m_ui->labelImmature->setVisible(show_immature);
    m_ui->labelImmatureText->setVisible(show_immature);
}

void OverviewPage::setClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    if (!client_model) return;
    connect(client_model, &ClientModel::alertsChanged, this, &OverviewPage::updateAlerts);
    // The signal reports only later changes, so the present warnings are fetched once here; the
    // font below is handled the same way.
    updateAlerts(client_model->getStatusBarWarnings());
    OptionsModel* options_model{client_model->getOptionsModel()};
    connect(options_model, &OptionsModel::fontForMoneyChanged, this, &OverviewPage::setMonospacedFont);
    setMonospacedFont(options_model->getFontForMoney());
}

void OverviewPage::setWalletModel(WalletModel* wallet_model)
{
    m_wallet_model = wallet_model;
    if (wallet_model && wallet_model->getOptionsModel()) {
        m_filter = std::make_unique<TransactionFilterProxy>();
        m_filter->setSourceModel(wallet_model->getTransactionTableModel());
        m_filter->setDynamicSortFilter(true);
        // Sorting goes by the model's edit values instead of the displayed text.
        m_filter->setSortRole(Qt::EditRole);
        m_filter->setShowConflicted(false);
        m_filter->sort(TransactionTableModel::Date, Qt::DescendingOrder);

        m_ui->listTransactions->setModel(m_filter.get());
        // The list shows this one column, so its text is what the delegate gets as the display
        // role and draws as the address.
        m_ui->listTransactions->setModelColumn(TransactionTableModel::ToAddress);
        // The view connected itself to the proxy in setModel() above, so it has already taken in a
        // row change by the time these slots hide rows.
        connect(m_filter.get(), &QAbstractItemModel::rowsInserted, this, &OverviewPage::LimitTransactionRows);
        connect(m_filter.get(), &QAbstractItemModel::rowsRemoved, this, &OverviewPage::LimitTransactionRows);
        connect(m_filter.get(), &QAbstractItemModel::rowsMoved, this, &OverviewPage::LimitTransactionRows);
        // Rows that were there before the connections were made need their limit too.
        LimitTransactionRows();

        setBalance(wallet_model->getCachedBalance());
        connect(wallet_model, &WalletModel::balanceChanged, this, &OverviewPage::setBalance);
        connect(wallet_model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &OverviewPage::updateDisplayUnit);
    }
    updateDisplayUnit();
}

void OverviewPage::changeEvent(QEvent* event)
{
    // The icons are made for the palette in use, so a new palette needs new ones.
    if (event->type() == QEvent::PaletteChange) setWarningIcons();
    // Under an application style sheet, styling a widget anew, as moving it into another window does, gives it back
    // the font it had when it was first styled; the amounts' labels may have been styled before their font was set.
    if (event->type() == QEvent::StyleChange && m_money_font) setMonospacedFont(*m_money_font);
    QWidget::changeEvent(event);
}

void OverviewPage::LimitTransactionRows()
{
    // The list may not be showing this proxy, and then its row numbers would mean nothing here.
    if (!m_filter || m_ui->listTransactions->model() != m_filter.get()) return;
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        // Every row is set, shown ones included: when a row goes away, the first hidden one moves
        // up within the limit and has to appear.
        m_ui->listTransactions->setRowHidden(row, row >= NUM_ITEMS);
    }
}

void OverviewPage::updateDisplayUnit()
{
    // The page can be without a wallet, as when setWalletModel() was given null.
    if (!m_wallet_model || !m_wallet_model->getOptionsModel()) return;
    setBalance(m_wallet_model->getCachedBalance());
    // The delegate keeps its own copy of the unit, which must be changed before the list is
    // repainted.
    m_tx_delegate->m_unit = m_wallet_model->getOptionsModel()->getDisplayUnit();
    m_ui->listTransactions->update();
}

void OverviewPage::updateAlerts(const QString& warnings)
{
    GUIUtil::ShowWarnings(*m_ui->labelAlerts, warnings);
}

void OverviewPage::setMonospacedFont(const QFont& font)
{
    // The font is kept for changeEvent(), which applies it again after restyling. Called from
    // there, the argument is this very member and the assignment changes nothing.
    m_money_font = font;
    m_ui->labelBalance->setFont(font);
    m_ui->labelUnconfirmed->setFont(font);
    m_ui->labelImmature->setFont(font);
    m_ui->labelTotal->setFont(font);
}
