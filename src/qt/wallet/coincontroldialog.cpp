/*
 * Fills a tree with the wallet's unspent coins, turns ticks on its rows into changes of a shared
 * coin control object, and estimates the payment that the ticked coins would fund. reloadCoins
 * rebuilds the rows from the wallet and ticks them again from the coin control, so the pick
 * outlives a rebuild while row objects do not. A tick goes through viewItemChanged, which changes
 * the pick and then calls refreshSummary to rewrite the labels. Disabling the tree is the signal,
 * shared by reloadCoins, buttonSelectAllClicked and viewItemChanged, that many ticks are coming
 * and the summary should wait. The context menu and the copy actions read back what the rows and
 * labels show.
 */
#include "qt/wallet/coincontroldialog.h"

#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "keys/pubkey.h"
#include "policy/policy.h"
#include "qt/forms/ui_coincontroldialog.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneunits.h"
#include "script/script.h"
#include "wallet/spend/coincontrol.h"

#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>

#include <iterator>
#include <numeric>
#include <optional>

// Both values are static because refreshSummary is static too and has no dialog object to read
// them from. Changing them recalculates nothing by itself; the labels keep the old figures until
// refreshSummary runs again.
std::vector<CAmount> CoinControlDialog::recipientAmounts;
bool CoinControlDialog::subtractFeeFromRecipients{false};

namespace {

// Virtual bytes that the summary counts per input, per output and for the rest of a transaction.
constexpr unsigned int WITNESS_V0_INPUT_BYTES{67};
constexpr unsigned int WITNESS_V1_INPUT_BYTES{57};
constexpr unsigned int COMPRESSED_KEY_INPUT_BYTES{148};
constexpr unsigned int UNCOMPRESSED_KEY_INPUT_BYTES{180};
constexpr unsigned int OUTPUT_BYTES{34};
constexpr unsigned int FIXED_BYTES{10};
// Takes the place of FIXED_BYTES when at least one input has a witness; the two are not added
// together.
constexpr unsigned int FIXED_WITNESS_BYTES{12};

/// The estimated size of an input that spends `out`. Witness programs of versions not yet defined are counted like
/// any script the summary cannot size, rather than refusing the whole pick.
unsigned int InputBytes(interfaces::Wallet& wallet, const CTxOut& out, bool& witness)
{
    int version{0};
    std::vector<unsigned char> program;
    // `witness` is only ever set here, never cleared, so one flag passed along for all inputs
    // tells at the end whether any was a witness input. An undefined version leaves it as it was.
    if (out.scriptPubKey.IsWitnessProgram(version, program)) {
        if (version == 0 || version == 1) {
            witness = true;
            return version == 0 ? WITNESS_V0_INPUT_BYTES : WITNESS_V1_INPUT_BYTES;
        }
        return COMPRESSED_KEY_INPUT_BYTES;
    }
    CTxDestination destination;
    if (ExtractDestination(out.scriptPubKey, destination)) {
        // A key hash does not reveal whether the key behind it was compressed, so the wallet is
        // asked for the key itself. If it has none to give, the compressed size is assumed.
        if (const auto* key_hash{std::get_if<PKHash>(&destination)}) {
            CPubKey pub_key;
            if (wallet.getPubKey(out.scriptPubKey, ToKeyID(*key_hash), pub_key)) {
                return pub_key.IsCompressed() ? COMPRESSED_KEY_INPUT_BYTES : UNCOMPRESSED_KEY_INPUT_BYTES;
            }
        }
    }
    return COMPRESSED_KEY_INPUT_BYTES;
}

QLabel* Label(QDialog* dialog, const char* name)
{
    // Finds the label by object name and gives null if the dialog has no such child, so renaming a
    // label in a form breaks the lookup at run time and not at compile time.
    return dialog->findChild<QLabel*>(name);
}

} // namespace

// Works in three steps: count the picked coins, estimate size, fee and change, then write the
// labels. Apart from the insufficient-funds label, each label looked up here is used without a
// null check, so `dialog` must contain all of them. A null `model` leaves the labels as they are.
void CoinControlDialog::refreshSummary(wallet::CCoinControl& coin_control, WalletModel* model, QDialog* dialog)
{
    if (!model) return;

    const CAmount pay_amount{std::accumulate(recipientAmounts.begin(), recipientAmounts.end(), CAmount{0})};
    CAmount amount{0};
    CAmount fee{0};
    CAmount after_fee{0};
    CAmount change{0};
    unsigned int bytes{0};
    unsigned int input_bytes{0};
    unsigned int quantity{0};
    bool witness{false};

    // A copy of the pick, so that UnSelect can be called inside the loop without disturbing the
    // iteration. Coins and outpoints are paired by index, which is why skipped coins still advance
    // `i`.
    const std::vector<COutPoint> selected{coin_control.ListSelected()};
    const std::vector<interfaces::WalletTxOut> coins{model->wallet().getCoins(selected)};
    for (size_t i = 0; i < coins.size() && i < selected.size(); ++i) {
        const interfaces::WalletTxOut& coin{coins[i]};
        // This test comes before the spent test, so a coin with negative depth is passed over
        // without being dropped from the pick.
        if (coin.depth_in_main_chain < 0) continue;
        if (coin.is_spent) {
            coin_control.UnSelect(selected[i]);
            continue;
        }
        ++quantity;
        amount += coin.txout.nValue;
        input_bytes += InputBytes(model->wallet(), coin.txout, witness);
    }

    // With nothing counted, all figures stay zero. Change is then zero and not negative, so the
    // insufficient-funds label stays hidden even if recipients have amounts.
    if (quantity > 0) {
        // One output more than there are recipients, for change; with no recipients yet, one
        // payment and one change output are assumed. Two version 0 witness inputs and one
        // recipient give 2 * 67 + 2 * 34 + 12 + 2 = 216 bytes, and one compressed key input with
        // one recipient gives 148 + 68 + 10 = 226.
        const unsigned int output_bytes{recipientAmounts.empty()
                                            ? 2 * OUTPUT_BYTES
                                            : static_cast<unsigned int>(recipientAmounts.size() + 1) * OUTPUT_BYTES};
        bytes = input_bytes + output_bytes + (witness ? FIXED_WITNESS_BYTES + quantity : FIXED_BYTES);
        // Paying the exact amount with the fee taken from the recipients leaves no change output.
        if (subtractFeeFromRecipients && amount == pay_amount) bytes -= OUTPUT_BYTES;

        // The fee is asked for once, at the size known so far. Later reductions of `bytes` for a
        // missing change output do not lower it again.
        fee = model->wallet().getMinimumFee(bytes, coin_control, nullptr, nullptr);

        // Without an amount to pay there is no change to work out, and the size keeps its change
        // output.
        if (pay_amount > 0) {
            change = amount - pay_amount;
            // With 1000 picked, 900 to pay and a fee of 150, change is -50 and the funds fall
            // short. If the recipients bear the fee, change is 100 whatever the fee is.
            if (!subtractFeeFromRecipients) change -= fee;
            if (change > 0) {
                const CTxOut change_out{change, CScript() << std::vector<unsigned char>(24, 0)};
                if (IsDust(change_out, model->node().getDustRelayFee())) {
                    // Change too small to be worth an output goes to the fee. With 100000 picked,
                    // 99000 to pay and a fee of 800, the change of 200, if it counts as dust,
                    // raises the fee to 1000 and leaves 99000 after fee.
                    fee += change;
                    change = 0;
                    if (subtractFeeFromRecipients) bytes -= OUTPUT_BYTES;
                }
            }
            // Drops the change output for both an exact match and dust. When the recipients bear
            // the fee, those two cases have already been subtracted above, and doing it here as
            // well would count the reduction twice.
            if (change == 0 && !subtractFeeFromRecipients) bytes -= OUTPUT_BYTES;
        }
        // Held at zero, since the fee can exceed the value of the picked coins.
        after_fee = std::max<CAmount>(amount - fee, 0);
    }

    const QuorvaneUnit unit{model->getOptionsModel() ? model->getOptionsModel()->getDisplayUnit() : QuorvaneUnit::QZN};

    QLabel* quantity_label{Label(dialog, "labelCoinControlQuantity")};
    QLabel* amount_label{Label(dialog, "labelCoinControlAmount")};
    QLabel* fee_label{Label(dialog, "labelCoinControlFee")};
    QLabel* after_fee_label{Label(dialog, "labelCoinControlAfterFee")};
    QLabel* bytes_label{Label(dialog, "labelCoinControlBytes")};
    QLabel* change_label{Label(dialog, "labelCoinControlChange")};
    QLabel* change_text{Label(dialog, "labelCoinControlChangeText")};

    change_text->setEnabled(pay_amount > 0);
    change_label->setEnabled(pay_amount > 0);

    quantity_label->setText(QString::number(quantity));
    amount_label->setText(QuorvaneUnits::formatWithUnit(unit, amount));
    fee_label->setText(QuorvaneUnits::formatWithUnit(unit, fee));
    after_fee_label->setText(QuorvaneUnits::formatWithUnit(unit, after_fee));
    bytes_label->setText(bytes > 0 ? QString::fromUtf8("\u2248") + QString::number(bytes) : QString::number(bytes));
    change_label->setText(QuorvaneUnits::formatWithUnit(unit, change));
    // The sign for "approximately" is put in front of texts already set, and the clipboard methods
    // strip it again. Change gets it only when the fee comes out of the change, because otherwise
    // it does not depend on the estimate.
    if (fee > 0) {
        fee_label->setText(QString::fromUtf8("\u2248") + fee_label->text());
        after_fee_label->setText(QString::fromUtf8("\u2248") + after_fee_label->text());
        if (change > 0 && !subtractFeeFromRecipients) {
            change_label->setText(QString::fromUtf8("\u2248") + change_label->text());
        }
    }

    // This is the fee per byte, so the tooltip shows what one byte more or less in an input would
    // cost: a fee of 2160 for 216 bytes gives 10. The test for zero bytes avoids a division by
    // zero when nothing is picked.
    const double variance{bytes > 0 ? static_cast<double>(fee) / bytes : 0.0};
    const QString tool_tip{tr("Can vary +/- %1 zequin(s) per input.").arg(variance)};
    fee_label->setToolTip(tool_tip);
    after_fee_label->setToolTip(tool_tip);
    change_label->setToolTip(tool_tip);
    Label(dialog, "labelCoinControlFeeText")->setToolTip(fee_label->toolTip());
    Label(dialog, "labelCoinControlAfterFeeText")->setToolTip(after_fee_label->toolTip());
    Label(dialog, "labelCoinControlBytesText")->setToolTip(bytes_label->toolTip());
    change_text->setToolTip(change_label->toolTip());

    if (QLabel * insufficient{Label(dialog, "labelCoinControlInsuffFunds")}) insufficient->setVisible(change < 0);
}

namespace {

// The order must match the columns of the tree widget and the list of widths in the constructor,
// since the values are used directly as column numbers.
enum Column { COLUMN_CHECKBOX, COLUMN_AMOUNT, COLUMN_LABEL, COLUMN_ADDRESS, COLUMN_DATE, COLUMN_CONFIRMATIONS };

// The outpoint of a coin row, kept on its address column; a parent row of the tree has neither.
constexpr int OutpointTxidRole{Qt::UserRole};
// The index needs a role of its own because it shares the address column with the transaction ID.
// SortRole can have the same value as OutpointTxidRole because the two are stored on different
// columns.
constexpr int OutpointIndexRole{Qt::UserRole + 1};
// The number that the amount, date and confirmation columns sort by.
constexpr int SortRole{Qt::UserRole};

const char* const LOCK_ICON{":/icons/lock_closed"};

/// The outpoint of a coin row; nothing for a parent row.
std::optional<COutPoint> RowOutpoint(const QTreeWidgetItem* item)
{
    // A parent row has no data in this role, so the text is empty, does not parse as a transaction
    // ID, and yields nothing. Callers use that to tell groups from coins.
    const auto txid{Txid::FromHex(item->data(COLUMN_ADDRESS, OutpointTxidRole).toString().toStdString())};
    if (!txid) return std::nullopt;
    return COutPoint{*txid, item->data(COLUMN_ADDRESS, OutpointIndexRole).toUInt()};
}

/// The text of a summary label up to its first space, which leaves the unit behind.
QString NumberPart(const QLabel* label)
{
    // "1.5 QZN" gives "1.5". A leading approximation sign stays, which is why most callers pass
    // the result through WithoutApproximation; a text with no space is returned whole.
    const QString text{label->text()};
    const qsizetype space{text.indexOf(' ')};
    return space < 0 ? text : text.left(space);
}

QString WithoutApproximation(QString text)
{
    return text.remove(QChar(0x2248));
}

} // namespace

bool CCoinControlWidgetItem::operator<(const QTreeWidgetItem& other) const
{
    // Numbers must be compared as numbers: as text, 10 confirmations would sort before 9. Group
    // rows carry a sort number only for the amount, so by date or confirmations they all read as 0
    // and tie with one another. A row outside a tree is compared by amount.
    const int column{treeWidget() ? treeWidget()->sortColumn() : COLUMN_AMOUNT};
    if (column == COLUMN_AMOUNT || column == COLUMN_DATE || column == COLUMN_CONFIRMATIONS) {
        return data(column, SortRole).toLongLong() < other.data(column, SortRole).toLongLong();
    }
    return QTreeWidgetItem::operator<(other);
}

CoinControlDialog::CoinControlDialog(wallet::CCoinControl& coin_control, WalletModel* model,
                                     const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui{new Ui_CoinControlDialog},
      m_coin_control{coin_control},
      m_model{model},
      m_platform_style{platform_style}
{
    m_ui->setupUi(this);

    m_context_menu = new QMenu(this);
    m_context_menu->addAction(tr("&Copy address"), this, &CoinControlDialog::copyAddress);
    m_context_menu->addAction(tr("Copy &label"), this, &CoinControlDialog::copyLabel);
    m_context_menu->addAction(tr("Copy &amount"), this, &CoinControlDialog::copyAmount);
    m_copy_outpoint_action = m_context_menu->addAction(tr("Copy transaction &ID and output index"), this,
                                                       &CoinControlDialog::copyTransactionOutpoint);
    m_context_menu->addSeparator();
    m_lock_action = m_context_menu->addAction(tr("L&ock unspent"), this, &CoinControlDialog::lockCoin);
    m_unlock_action = m_context_menu->addAction(tr("&Unlock unspent"), this, &CoinControlDialog::unlockCoin);
    connect(m_ui->treeWidget, &QWidget::customContextMenuRequested, this, &CoinControlDialog::showMenu);

    // Makes an action that the dialog owns and hangs it on the label, so that each summary figure
    // has its own copy command.
    const auto attach_copy{[this](QLabel* label, const QString& text, void (CoinControlDialog::*slot)()) {
        auto* action = new QAction(text, this);
        connect(action, &QAction::triggered, this, slot);
        label->addAction(action);
    }};
    attach_copy(m_ui->labelCoinControlQuantity, tr("Copy quantity"), &CoinControlDialog::clipboardQuantity);
    attach_copy(m_ui->labelCoinControlAmount, tr("Copy amount"), &CoinControlDialog::clipboardAmount);
    attach_copy(m_ui->labelCoinControlFee, tr("Copy fee"), &CoinControlDialog::clipboardFee);
    attach_copy(m_ui->labelCoinControlAfterFee, tr("Copy after fee"), &CoinControlDialog::clipboardAfterFee);
    attach_copy(m_ui->labelCoinControlBytes, tr("Copy bytes"), &CoinControlDialog::clipboardBytes);
    attach_copy(m_ui->labelCoinControlChange, tr("Copy change"), &CoinControlDialog::clipboardChange);

    // The slots are connected before the stored settings are applied, because the click on the
    // tree mode button below relies on radioTreeMode being called.
    connect(m_ui->radioTreeMode, &QRadioButton::toggled, this, &CoinControlDialog::radioTreeMode);
    connect(m_ui->radioListMode, &QRadioButton::toggled, this, &CoinControlDialog::radioListMode);
    connect(m_ui->treeWidget, &QTreeWidget::itemChanged, this, &CoinControlDialog::viewItemChanged);
    m_ui->treeWidget->header()->setSectionsClickable(true);
    connect(m_ui->treeWidget->header(), &QHeaderView::sectionClicked, this, &CoinControlDialog::headerSectionClicked);
    connect(m_ui->buttonBox, &QDialogButtonBox::clicked, this, &CoinControlDialog::buttonBoxClicked);
    connect(m_ui->pushButtonSelectAll, &QPushButton::clicked, this, &CoinControlDialog::buttonSelectAllClicked);

    const int widths[]{84, 110, 190, 320, 130, 110};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column) {
        m_ui->treeWidget->setColumnWidth(column, widths[column]);
    }
    // The label, the one text of any length, takes the room that the others leave, so that the header always
    // reaches the list's right edge.
    m_ui->treeWidget->header()->setSectionResizeMode(COLUMN_LABEL, QHeaderView::Stretch);
    // The sort used when no stored one is found. It also sets m_sort_column and m_sort_order,
    // which the reloads below depend on.
    applySort(COLUMN_AMOUNT, Qt::DescendingOrder);

    const QSettings settings;
    // The stored value is true for list mode, so only a stored false switches to the tree. Without
    // a stored value the form's own choice stands.
    if (settings.contains("nCoinControlMode") && !settings.value("nCoinControlMode").toBool()) {
        m_ui->radioTreeMode->click();
    }
    if (settings.contains("nCoinControlSortColumn") && settings.contains("nCoinControlSortOrder")) {
        applySort(settings.value("nCoinControlSortColumn").toInt(),
                  static_cast<Qt::SortOrder>(settings.value("nCoinControlSortOrder").toInt()));
    }

    GUIUtil::handleCloseWindowShortcut(this);

    // The same conditions that reloadCoins checks. They are needed here too because
    // updateLabelLocked uses the model without testing it.
    if (m_model && m_model->getOptionsModel() && m_model->getAddressTableModel()) {
        reloadCoins();
        updateLabelLocked();
        refreshSummary(m_coin_control, m_model, this);
        // The balance moves whenever the coins do: a coin that a block spends leaves the list and the pick, and a
        // new one comes in, while the dialog is open.
        connect(m_model, &WalletModel::balanceChanged, this, [this] {
            // Rebuilding the tree empties it and loses the scroll position, so the position is
            // noted first and put back afterwards. The summary comes last, and it is
            // refreshSummary that takes coins spent meanwhile out of the pick.
            QScrollBar* scroll{m_ui->treeWidget->verticalScrollBar()};
            const int position{scroll->value()};
            reloadCoins();
            scroll->setValue(position);
            updateLabelLocked();
            refreshSummary(m_coin_control, m_model, this);
        });
    }
}

CoinControlDialog::~CoinControlDialog()
{
    // The mode is read from the form's button, so this has to happen before m_ui is deleted.
    // Deleting m_ui frees only the structure of pointers; the widgets are children of the dialog
    // and go with it.
    QSettings settings;
    settings.setValue("nCoinControlMode", m_ui->radioListMode->isChecked());
    settings.setValue("nCoinControlSortColumn", m_sort_column);
    settings.setValue("nCoinControlSortOrder", static_cast<int>(m_sort_order));
    delete m_ui;
}

void CoinControlDialog::applySort(int column, Qt::SortOrder order)
{
    // Keeps the remembered sort, the row order and the header's arrow in step. reloadCoins calls
    // it with the remembered values once the new rows are in place.
    m_sort_column = column;
    m_sort_order = order;
    m_ui->treeWidget->sortItems(column, order);
    m_ui->treeWidget->header()->setSortIndicator(column, order);
}

void CoinControlDialog::reloadCoins()
{
    if (!m_model || !m_model->getOptionsModel() || !m_model->getAddressTableModel()) return;

    const bool tree_mode{m_ui->radioTreeMode->isChecked()};
    QTreeWidget* tree{m_ui->treeWidget};
    // Removes the rows but not the pick, which lives in m_coin_control and is used further down to
    // tick the new rows.
    tree->clear();
    // Filling the tree ticks rows; with the tree disabled each tick updates the pick but not the summary.
    tree->setEnabled(false);
    tree->setAlternatingRowColors(!tree_mode);
    const QuorvaneUnit unit{m_model->getOptionsModel()->getDisplayUnit()};
    const AddressTableModel& book{*m_model->getAddressTableModel()};
    interfaces::Wallet& wallet{m_model->wallet()};

    const Qt::ItemFlags coin_flags{Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled};
    // With auto-tristate, ticking a group ticks its coins, and the group's own state follows from
    // theirs: ticked, unticked or partly ticked.
    const Qt::ItemFlags group_flags{coin_flags | Qt::ItemIsAutoTristate};

    for (const auto& [destination, coins] : wallet.listCoins()) {
        const QString group_address{QString::fromStdString(EncodeDestination(destination))};
        QString group_label{book.labelForAddress(group_address)};
        if (group_label.isEmpty()) group_label = tr("(no label)");

        CCoinControlWidgetItem* group{nullptr};
        if (tree_mode) {
            group = new CCoinControlWidgetItem(tree);
            group->setFlags(group_flags);
            group->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
            group->setText(COLUMN_LABEL, group_label);
            group->setText(COLUMN_ADDRESS, group_address);
        }

        CAmount sum{0};
        int count{0};
        for (const auto& [outpoint, coin] : coins) {
            sum += coin.txout.nValue;
            ++count;
            auto* item = group ? new CCoinControlWidgetItem(group) : new CCoinControlWidgetItem(tree);
            item->setFlags(coin_flags);
            // Must come before the outpoint is stored on the row. This call already reaches
            // viewItemChanged, which ignores a row without an outpoint; with one, it would see an
            // unticked coin and remove it from the pick before IsSelected is asked below.
            item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);

            QString address;
            CTxDestination coin_destination;
            if (ExtractDestination(coin.txout.scriptPubKey, coin_destination)) {
                address = QString::fromStdString(EncodeDestination(coin_destination));
                // In tree mode a coin at its group's own address leaves address and label blank,
                // as the parent row shows them. copyAddress and copyLabel rely on this and turn to
                // the parent when the text is empty.
                if (!tree_mode || address != group_address) item->setText(COLUMN_ADDRESS, address);
            }

            // A coin whose address differs from that of its group is shown as change. A script
            // with no extractable address leaves `address` empty, so it ends up here as well.
            if (address != group_address) {
                item->setToolTip(COLUMN_LABEL, tr("change from %1 (%2)").arg(group_label, group_address));
                item->setText(COLUMN_LABEL, tr("(change)"));
            } else if (!tree_mode) {
                const QString label{book.labelForAddress(address)};
                item->setText(COLUMN_LABEL, label.isEmpty() ? tr("(no label)") : label);
            }

            item->setText(COLUMN_AMOUNT, QuorvaneUnits::format(unit, coin.txout.nValue));
            item->setData(COLUMN_AMOUNT, SortRole, QVariant{qlonglong{coin.txout.nValue}});
            item->setText(COLUMN_DATE, GUIUtil::dateTimeStr(coin.time));
            item->setData(COLUMN_DATE, SortRole, QVariant{qlonglong{coin.time}});
            item->setText(COLUMN_CONFIRMATIONS, QString::number(coin.depth_in_main_chain));
            item->setData(COLUMN_CONFIRMATIONS, SortRole, QVariant{qlonglong{coin.depth_in_main_chain}});
            item->setData(COLUMN_ADDRESS, OutpointTxidRole, QString::fromStdString(outpoint.hash.GetHex()));
            item->setData(COLUMN_ADDRESS, OutpointIndexRole, outpoint.n);

            // Checked before the tick is restored, so a coin that was picked and then locked
            // leaves the pick and comes up unticked and disabled.
            if (wallet.isLockedCoin(outpoint)) {
                m_coin_control.UnSelect(outpoint);
                item->setDisabled(true);
                item->setIcon(COLUMN_CHECKBOX, m_platform_style->SingleColorIcon(LOCK_ICON));
            }
            if (m_coin_control.IsSelected(outpoint)) item->setCheckState(COLUMN_CHECKBOX, Qt::Checked);
        }

        if (group) {
            // The count and the sum cover all coins of the group, locked ones included.
            group->setText(COLUMN_CHECKBOX, "(" % QString::number(count) % ")");
            group->setText(COLUMN_AMOUNT, QuorvaneUnits::format(unit, sum));
            group->setData(COLUMN_AMOUNT, SortRole, QVariant{qlonglong{sum}});
        }
    }

    if (tree_mode) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* group{tree->topLevelItem(i)};
            // Opens just the groups that are partly ticked, where the group row alone does not
            // tell which coins are picked.
            if (group->checkState(COLUMN_CHECKBOX) == Qt::PartiallyChecked) group->setExpanded(true);
        }
    }

    // Sorting waits until all rows exist and carry their sort numbers.
    applySort(m_sort_column, m_sort_order);
    tree->setEnabled(true);
}

void CoinControlDialog::viewItemChanged(QTreeWidgetItem* item, int column)
{
    // Changes to texts, icons and data arrive here as well as ticks; those on other columns are
    // dropped at once, and so are group rows, whose coins report for themselves.
    if (column != COLUMN_CHECKBOX) return;
    const std::optional<COutPoint> outpoint{RowOutpoint(item)};
    if (!outpoint) return;

    if (item->checkState(COLUMN_CHECKBOX) == Qt::Unchecked) {
        m_coin_control.UnSelect(*outpoint);
    } else if (item->isDisabled()) {
        // A locked coin ticked together with the rest of its group stays out of the pick.
        item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    } else {
        m_coin_control.Select(*outpoint);
    }

    if (m_ui->treeWidget->isEnabled()) refreshSummary(m_coin_control, m_model, this);
}

void CoinControlDialog::buttonSelectAllClicked()
{
    QTreeWidget* tree{m_ui->treeWidget};
    // If any top-level row is ticked, even partly, the button clears everything; only with none
    // ticked does it tick all. With one of three groups partly ticked, the first click clears and
    // the second selects all.
    Qt::CheckState state{Qt::Checked};
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->checkState(COLUMN_CHECKBOX) != Qt::Unchecked) {
            state = Qt::Unchecked;
            break;
        }
    }
    tree->setEnabled(false);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item{tree->topLevelItem(i)};
        // Locked coins are ticked here too, but viewItemChanged unticks them at once, so a group
        // that mixes locked and unlocked coins ends up partly ticked.
        if (item->checkState(COLUMN_CHECKBOX) != state) item->setCheckState(COLUMN_CHECKBOX, state);
    }
    tree->setEnabled(true);
    // Clears the pick as a whole, which also covers picked coins that have no row in the tree.
    if (state == Qt::Unchecked) m_coin_control.UnSelectAll();
    refreshSummary(m_coin_control, m_model, this);
}

void CoinControlDialog::headerSectionClicked(int column)
{
    if (column == COLUMN_CHECKBOX) {
        // Qt moves the arrow to a clicked section before this slot runs, so it is put back on the
        // column that the rows are really sorted by.
        m_ui->treeWidget->header()->setSortIndicator(m_sort_column, m_sort_order);
        return;
    }
    if (column == m_sort_column) {
        m_sort_order = m_sort_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        m_sort_column = column;
        // A newly chosen column starts with A to Z for text and with the largest or latest first
        // for numbers and dates. A second click on the same column reverses it.
        m_sort_order = column == COLUMN_LABEL || column == COLUMN_ADDRESS ? Qt::AscendingOrder : Qt::DescendingOrder;
    }
    applySort(m_sort_column, m_sort_order);
}

void CoinControlDialog::radioTreeMode(bool checked)
{
    // Switching modes toggles both buttons, one off and one on. Testing `checked` here and in
    // radioListMode makes the tree reload once rather than twice.
    if (checked && m_model) reloadCoins();
}

void CoinControlDialog::radioListMode(bool checked)
{
    if (checked && m_model) reloadCoins();
}

void CoinControlDialog::changeEvent(QEvent* event)
{
    // The lock icons take the palette's colour, so they are drawn again when it changes.
    if (event->type() == QEvent::PaletteChange) reloadCoins();
    QDialog::changeEvent(event);
}

void CoinControlDialog::showMenu(const QPoint& point)
{
    QTreeWidgetItem* item{m_ui->treeWidget->itemAt(point)};
    if (!item) return;
    // The copy and lock slots take no row of their own and work on this one, so it must be set
    // before the menu opens. Without a model there are no rows, and the method has returned by
    // now.
    m_context_menu_item = item;
    if (const std::optional<COutPoint> outpoint{RowOutpoint(item)}) {
        m_copy_outpoint_action->setEnabled(true);
        const bool locked{m_model->wallet().isLockedCoin(*outpoint)};
        m_lock_action->setEnabled(!locked);
        m_unlock_action->setEnabled(locked);
    } else {
        m_copy_outpoint_action->setEnabled(false);
        m_lock_action->setEnabled(false);
        m_unlock_action->setEnabled(false);
    }
    m_context_menu->exec(QCursor::pos());
}

void CoinControlDialog::copyAmount()
{
    QString text{m_context_menu_item->text(COLUMN_AMOUNT)};
    // Removes ordinary and thin spaces, so that digits grouped for reading paste as one plain
    // number. The cell holds no unit name to strip.
    text.remove(' ').remove(QChar(0x2009));
    GUIUtil::setClipboard(text);
}

void CoinControlDialog::copyLabel()
{
    const QTreeWidgetItem* item{m_context_menu_item};
    if (m_ui->radioTreeMode->isChecked() && item->text(COLUMN_LABEL).isEmpty() && item->parent()) {
        item = item->parent();
    }
    GUIUtil::setClipboard(item->text(COLUMN_LABEL));
}

void CoinControlDialog::copyAddress()
{
    const QTreeWidgetItem* item{m_context_menu_item};
    if (m_ui->radioTreeMode->isChecked() && item->text(COLUMN_ADDRESS).isEmpty() && item->parent()) {
        item = item->parent();
    }
    GUIUtil::setClipboard(item->text(COLUMN_ADDRESS));
}

void CoinControlDialog::copyTransactionOutpoint()
{
    // Gives the form "txid:index". The action is enabled for coin rows only, as a group has no
    // outpoint to copy.
    GUIUtil::setClipboard(
        QString("%1:%2").arg(m_context_menu_item->data(COLUMN_ADDRESS, OutpointTxidRole).toString(),
                             m_context_menu_item->data(COLUMN_ADDRESS, OutpointIndexRole).toString()));
}

void CoinControlDialog::lockCoin()
{
    QTreeWidgetItem* item{m_context_menu_item};
    // Unticking first sends the coin through viewItemChanged, which takes it out of the pick and
    // updates the summary before the row is disabled.
    if (item->checkState(COLUMN_CHECKBOX) == Qt::Checked) item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    const std::optional<COutPoint> outpoint{RowOutpoint(item)};
    if (!outpoint) return;
    if (!m_model->wallet().lockCoin(*outpoint, /*write_to_db=*/true)) {
        GUIUtil::MessageBox::warning(this, windowTitle(),
                                     tr("The wallet could not store the lock on this coin, so it is not locked."));
    }
    showLockState(item, m_model->wallet().isLockedCoin(*outpoint));
}

void CoinControlDialog::unlockCoin()
{
    QTreeWidgetItem* item{m_context_menu_item};
    const std::optional<COutPoint> outpoint{RowOutpoint(item)};
    if (!outpoint) return;
    if (!m_model->wallet().unlockCoin(*outpoint)) {
        GUIUtil::MessageBox::warning(
            this, windowTitle(), tr("The wallet could not remove the stored lock on this coin, so it stays locked."));
    }
    // The row follows the wallet's answer and not the outcome assumed here, so after a failed
    // unlock it still shows the lock. Unlocking does not put the coin back into the pick.
    showLockState(item, m_model->wallet().isLockedCoin(*outpoint));
}

void CoinControlDialog::showLockState(QTreeWidgetItem* item, bool locked)
{
    item->setDisabled(locked);
    item->setIcon(COLUMN_CHECKBOX, locked ? m_platform_style->SingleColorIcon(LOCK_ICON) : QIcon());
    updateLabelLocked();
}

void CoinControlDialog::updateLabelLocked()
{
    std::vector<COutPoint> locked;
    // Counts the locks that the wallet reports, not the disabled rows, and hides the label when
    // there are none.
    m_model->wallet().listLockedCoins(locked);
    if (locked.empty()) {
        m_ui->labelLocked->setVisible(false);
    } else {
        m_ui->labelLocked->setText(tr("(%1 locked)").arg(locked.size()));
        m_ui->labelLocked->setVisible(true);
    }
}

void CoinControlDialog::clipboardQuantity()
{
    GUIUtil::setClipboard(m_ui->labelCoinControlQuantity->text());
}

void CoinControlDialog::clipboardAmount()
{
    GUIUtil::setClipboard(NumberPart(m_ui->labelCoinControlAmount));
}

void CoinControlDialog::clipboardFee()
{
    GUIUtil::setClipboard(WithoutApproximation(NumberPart(m_ui->labelCoinControlFee)));
}

void CoinControlDialog::clipboardAfterFee()
{
    GUIUtil::setClipboard(WithoutApproximation(NumberPart(m_ui->labelCoinControlAfterFee)));
}

void CoinControlDialog::clipboardBytes()
{
    // The size has no unit behind it, so just the approximation sign has to go.
    GUIUtil::setClipboard(WithoutApproximation(m_ui->labelCoinControlBytes->text()));
}

void CoinControlDialog::clipboardChange()
{
    GUIUtil::setClipboard(WithoutApproximation(NumberPart(m_ui->labelCoinControlChange)));
}

void CoinControlDialog::buttonBoxClicked(QAbstractButton* button)
{
    // Only a button with the accept role closes the dialog here. There is nothing to commit, since
    // each tick has already changed the coin control.
    if (m_ui->buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole) done(QDialog::Accepted);
}
