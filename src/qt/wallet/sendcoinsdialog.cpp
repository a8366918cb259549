/*
 * Drives the page on which payments are entered, confirmed and sent from one wallet. The visible
 * rows become recipients, PrepareSendText turns them into a prepared transaction and a question,
 * and sendButtonClicked acts on the answer by broadcasting, handing the work to an external signer
 * or presenting a PSBT. The fee section and coin control write their choices into the shared
 * m_coin_control, which the fee estimate, the coin summary and the sending read. The constructor
 * builds the page with one empty row; setModel must follow before a payment can be sent, as the
 * send slot returns at once without a model.
 */
#include "qt/wallet/sendcoinsdialog.h"

#include "common/fee_modes.h"
#include "common/messages.h"
#include "consensus/chain_params.h"
#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "kernel/notifications.h"
#include "keys/key_io.h"
#include "policy/fee_rate.h"
#include "psbt/psbt.h"
#include "qt/forms/ui_sendcoinsdialog.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/preparedtransaction.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/wallet/coincontroldialog.h"
#include "qt/wallet/sendcoinsentry.h"
#include "qt/wallet/sendconfirmationdialog.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneunits.h"
#include "serialize/streams.h"
#include "util/build_settings.h"
#include "wallet/spend/coincontrol.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QStringList>
#include <QtDebug>

#include <algorithm>
#include <cassert>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr unsigned int MSG_INFORMATION{0};
constexpr unsigned int MSG_WARNING{0x10000401};
constexpr unsigned int MSG_ERROR{0x10000402};

// The size handed to the wallet when asking for a fee. As it is one kilobyte, the fee that comes
// back can be shown as a rate per kvB and used as the minimum of the custom rate.
constexpr unsigned int FEE_RATE_BYTES{1000};

const QString APPROXIMATELY{QString::fromUtf8("\u2248")};

/// What a copy action of the coin control summary copies: the figure without the approximation sign, and without
/// its unit when `number_only`.
QString Figure(const QLabel* label, bool number_only)
{
    QString text{label->text()};
    text.remove(APPROXIMATELY);
    // The number ends at the first space, so "≈12.5 X" gives "12.5". Without a space indexOf
    // returns -1, for which left returns the whole text.
    if (number_only) text = text.left(text.indexOf(' '));
    return text;
}

/// A watch-only fill adds what the wallet knows of the inputs and outputs without signing, and finalises nothing
/// that it could not. Nothing, with `failure` set to why, when the wallet cannot fill the transaction in: the wallet
/// and the chain may have moved since it was made, as when a coin it spends left the wallet meanwhile.
std::optional<PartiallySignedTransaction> UnsignedPSBT(interfaces::Wallet& wallet, const CTransaction& tx,
                                                       QString& failure)
{
    PartiallySignedTransaction psbt{CMutableTransaction{tx}, /*version=*/2};
    // A transaction whose inputs need no signature comes back complete, which is a PSBT as good as any other.
    bool complete{false};
    // The wallet can fail in two ways, by returning an error or by throwing. Both end in `failure`
    // and an empty result, so the caller has one case to handle.
    std::optional<common::PSBTError> error;
    try {
        error = wallet.fillPSBT(PSBTFillOptions{.sign = false, .finalize = true, .zqp32_derivs = true},
                                /*n_signed=*/nullptr, psbt, complete);
    } catch (const std::runtime_error& e) {
        failure = QString::fromStdString(e.what());
        return std::nullopt;
    }
    if (error) {
        failure = QString::fromStdString(common::PSBTErrorString(*error).translated);
        return std::nullopt;
    }
    return psbt;
}

} // namespace

// Runs before a wallet is known: whatever depends on the model waits for setModel, which also
// hands the model to the row added here.
SendCoinsDialog::SendCoinsDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui{new Ui_SendCoinsDialog},
      m_coin_control{std::make_unique<wallet::CCoinControl>()},
      platformStyle{platform_style}
{
    ui->setupUi(this);

    if (platformStyle->getImagesOnButtons()) {
        ui->addButton->setIcon(platformStyle->SingleColorIcon(":/icons/add"));
        ui->clearButton->setIcon(platformStyle->SingleColorIcon(":/icons/remove"));
        ui->sendButton->setIcon(platformStyle->SingleColorIcon(":/icons/send"));
    } else {
        ui->addButton->setIcon(QIcon());
        ui->clearButton->setIcon(QIcon());
        ui->sendButton->setIcon(QIcon());
    }

    GUIUtil::setupAddressWidget(ui->lineEditCoinControlChange, this);

    addEntry();

    connect(ui->addButton, &QPushButton::clicked, this, &SendCoinsDialog::addEntry);
    connect(ui->clearButton, &QPushButton::clicked, this, &SendCoinsDialog::clear);
    connect(ui->pushButtonCoinControl, &QPushButton::clicked, this, &SendCoinsDialog::coinControlButtonClicked);
    connect(ui->checkBoxCoinControlChange, &QCheckBox::stateChanged, this,
            [this](int state) { coinControlChangeChecked(static_cast<Qt::CheckState>(state)); });
    connect(ui->lineEditCoinControlChange, &QLineEdit::textEdited, this, &SendCoinsDialog::coinControlChangeEdited);

    // The action belongs to the dialog and is also listed on the label, so it lives as long as the
    // page does.
    const auto add_copy_action = [this](QLabel* label, const QString& text, void (SendCoinsDialog::*slot)()) {
        auto* action = new QAction(text, this);
        connect(action, &QAction::triggered, this, slot);
        label->addAction(action);
    };
    add_copy_action(ui->labelCoinControlQuantity, tr("Copy quantity"), &SendCoinsDialog::coinControlClipboardQuantity);
    add_copy_action(ui->labelCoinControlAmount, tr("Copy amount"), &SendCoinsDialog::coinControlClipboardAmount);
    add_copy_action(ui->labelCoinControlFee, tr("Copy fee"), &SendCoinsDialog::coinControlClipboardFee);
    add_copy_action(ui->labelCoinControlAfterFee, tr("Copy after fee"), &SendCoinsDialog::coinControlClipboardAfterFee);
    add_copy_action(ui->labelCoinControlBytes, tr("Copy bytes"), &SendCoinsDialog::coinControlClipboardBytes);
    add_copy_action(ui->labelCoinControlChange, tr("Copy change"), &SendCoinsDialog::coinControlClipboardChange);

    QSettings settings;
    // Missing settings get their defaults here, so the reads below find a value. The fee kind is
    // taken over from the old custom fee before its default of 0 is written; the other way round
    // the key would exist already and the old choice would be lost.
    if (!settings.contains("fFeeSectionMinimized")) settings.setValue("fFeeSectionMinimized", true);
    // Settings from before the fee kind was stored open on the custom fee if one was set.
    if (!settings.contains("nFeeRadio") && settings.contains("nTransactionFee") &&
        settings.value("nTransactionFee").toLongLong() > 0) {
        settings.setValue("nFeeRadio", 1);
    }
    if (!settings.contains("nFeeRadio")) settings.setValue("nFeeRadio", 0);
    if (!settings.contains("nSmartFeeSliderPosition")) settings.setValue("nSmartFeeSliderPosition", 0);

    // The ids are the values stored as "nFeeRadio", 0 for the estimated fee and 1 for the custom
    // one, and must be set before a button is looked up by id. Any stored number above 0 selects
    // the custom fee, so the lookup cannot miss.
    ui->groupFee->setId(ui->radioSmartFee, 0);
    ui->groupFee->setId(ui->radioCustomFee, 1);
    ui->groupFee->button(settings.value("nFeeRadio").toInt() > 0 ? 1 : 0)->setChecked(true);
    ui->customFee->setAllowEmpty(false);
    // The stored rate goes in as it is; setModel raises it when it lies below the wallet's
    // required rate, which is not known yet.
    ui->customFee->setValue(settings.value("nTransactionFee").toLongLong());
    minimizeFeeSection(settings.value("fFeeSectionMinimized").toBool());

    GUIUtil::ExceptionSafeConnect(ui->sendButton, &QPushButton::clicked, this, &SendCoinsDialog::sendButtonClicked);
}

// Stores the state of the fee section for the next page. The values are read from the widgets
// through `ui`, so it is deleted last.
SendCoinsDialog::~SendCoinsDialog()
{
    QSettings settings;
    settings.setValue("fFeeSectionMinimized", m_fee_minimized);
    settings.setValue("nFeeRadio", ui->groupFee->checkedId());
    settings.setValue("nConfTarget", getConfTargetForIndex(ui->confTargetSelector->currentIndex()));
    settings.setValue("nTransactionFee", static_cast<qint64>(ui->customFee->value()));
    delete ui;
}

// Clamps the index to the list. A combo box without a selection reports -1, which gives the first
// target; an index past the end gives the last.
int SendCoinsDialog::getConfTargetForIndex(int index)
{
    if (index < 0) return confTargets.front();
    if (index >= static_cast<int>(confTargets.size())) return confTargets.back();
    return confTargets[index];
}

// Finds the first target that is not below the wanted one, which is the nearest such target as
// long as confTargets is in ascending order. Were the list 2, 4, 6, a wanted 3 would give index 1,
// the target 4, and a wanted 9 would give index 2, the last one.
int SendCoinsDialog::getIndexForConfTarget(int target)
{
    const auto it{std::find_if(confTargets.begin(), confTargets.end(), [&](int t) { return t >= target; })};
    if (it == confTargets.end()) return static_cast<int>(confTargets.size()) - 1;
    return static_cast<int>(it - confTargets.begin());
}

// The client model is needed for its block signal alone, which keeps the fee estimate current. A
// null pointer is accepted and also turns updateNumberOfBlocks off.
void SendCoinsDialog::setClientModel(ClientModel* client_model)
{
    clientModel = client_model;
    if (clientModel) {
        connect(clientModel, &ClientModel::numBlocksChanged, this, &SendCoinsDialog::updateNumberOfBlocks);
    }
}

void SendCoinsDialog::setModel(WalletModel* wallet_model)
{
    model = wallet_model;
    if (!model || !model->getOptionsModel()) return;
    OptionsModel* const options{model->getOptionsModel()};

    // Rows added before the wallet was known, at least the one from the constructor, were given
    // the model pointer as it was then and get the real one now.
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget())) entry->setModel(model);
    }

    connect(model, &WalletModel::balanceChanged, this, &SendCoinsDialog::setBalance);
    // The balance moves whenever the wallet's coins do, and a picked coin may have been spent since it was picked.
    connect(model, &WalletModel::balanceChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    // Slots run in the order they were connected: on a change of unit, refreshBalance updates the
    // balance, the custom fee field and the fee label first, and the coin control summary follows.
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::refreshBalance);
    refreshBalance();
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(options, &OptionsModel::coinControlFeaturesChanged, this, &SendCoinsDialog::coinControlFeatureChanged);
    ui->frameCoinControl->setVisible(options->getCoinControlFeatures());
    coinControlUpdateLabels();

    // The spacing is in seconds per block, so the product is the expected wait. At 600 seconds a
    // target of 6 blocks is offered as 3600 seconds, put into words, with the block count beside
    // it.
    const int64_t spacing{Params().GetConsensus().nPowTargetSpacing};
    for (const int target : confTargets) {
        ui->confTargetSelector->addItem(
            tr("%1 (%2 blocks)").arg(GUIUtil::formatNiceTimeOffset(target * spacing), QString::number(target)), target);
    }
    // Connected after the list is filled, because adding the first item to an empty combo box
    // already changes its current index and would start an estimate for a list still being built.
    connect(ui->confTargetSelector, &QComboBox::currentIndexChanged, this, &SendCoinsDialog::updateSmartFeeLabel);
    connect(ui->confTargetSelector, &QComboBox::currentIndexChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(ui->groupFee, &QButtonGroup::idClicked, this, &SendCoinsDialog::updateFeeSectionControls);
    connect(ui->groupFee, &QButtonGroup::idClicked, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(ui->customFee, &QuorvaneAmountField::valueChanged, this, &SendCoinsDialog::coinControlUpdateLabels);

    // The least fee for 1000 bytes is the least rate allowed. It serves as the lower bound and as
    // the step of the custom field, and a stored rate below it is raised to it.
    const CAmount required_fee{model->wallet().getRequiredFee(FEE_RATE_BYTES)};
    ui->customFee->setMinimumAmount(required_fee);
    if (ui->customFee->value() < required_fee) ui->customFee->setValue(required_fee);
    ui->customFee->setSingleStep(required_fee);
    // idClicked reports clicks by the user, not the setChecked of the constructor, so the first
    // state of the controls is set by hand.
    updateFeeSectionControls();
    updateSmartFeeLabel();

    // The external signer is tested first, since a wallet that has one may have its private keys
    // disabled too and would otherwise be offered the unsigned PSBT. A wallet with its own keys
    // keeps the button as the form defines it.
    if (model->wallet().hasExternalSigner()) {
        ui->sendButton->setText(tr("Sign on device"));
        if (options->HasSignerOption()) {
            ui->sendButton->setEnabled(true);
            ui->sendButton->setToolTip(tr("Connect your hardware wallet first."));
        } else {
            ui->sendButton->setEnabled(false);
            ui->sendButton->setToolTip(tr("Set external signer script path in Options -> Wallet"));
        }
    } else if (model->wallet().privateKeysDisabled()) {
        ui->sendButton->setText(tr("Cr&eate Unsigned"));
        ui->sendButton->setToolTip(tr("Creates a Partially Signed Quorvane Transaction (PSBT) for use with e.g. an "
                                      "offline %1 wallet, or a PSBT-compatible hardware wallet.")
                                       .arg(build::PRODUCT_NAME));
    }

    // The slider of older versions counted down from 25 blocks.
    QSettings settings;
    // A position of 10 becomes a target of 15 blocks. The old key is then removed so that it does
    // not override a target chosen later; the constructor puts it back as 0, which this test
    // skips.
    if (const int position{settings.value("nSmartFeeSliderPosition").toInt()}; position != 0) {
        settings.setValue("nConfTarget", 25 - position);
        settings.remove("nSmartFeeSliderPosition");
    }
    // A missing setting reads as 0, which no real target uses, and then the wallet's own default
    // target applies.
    const int stored_target{settings.value("nConfTarget").toInt()};
    const int target{stored_target == 0 ? static_cast<int>(model->wallet().getConfirmTarget()) : stored_target};
    // Done after the connections above, so that a selection that changes here refreshes the fee
    // label and the summary as a choice by the user would.
    ui->confTargetSelector->setCurrentIndex(getIndexForConfTarget(target));
}

// ---- Rows ----

SendCoinsEntry* SendCoinsDialog::addEntry()
{
    auto* entry = new SendCoinsEntry(platformStyle, this);
    // Before setModel has run there is no wallet to give; setModel then passes it to the rows
    // already in the layout.
    entry->setModel(model);
    ui->entries->addWidget(entry);
    connect(entry, &SendCoinsEntry::removeEntry, this, &SendCoinsDialog::removeEntry);
    connect(entry, &SendCoinsEntry::useAvailableBalance, this, &SendCoinsDialog::useAvailableBalance);
    connect(entry, &SendCoinsEntry::payAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(entry, &SendCoinsEntry::subtractFeeFromAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);

    entry->clear();
    entry->setFocus();
    ui->scrollAreaWidgetContents->resize(ui->scrollAreaWidgetContents->sizeHint());
    // The list scrolls only up and down: the page, and with it the window, is made wide enough for a whole row, and
    // high enough for one.
    ui->scrollArea->setMinimumSize(ui->scrollAreaWidgetContents->minimumSizeHint().width() +
                                       ui->scrollArea->verticalScrollBar()->sizeHint().width() +
                                       2 * ui->scrollArea->frameWidth(),
                                   entry->sizeHint().height() + 2 * ui->scrollArea->frameWidth());

    // The scroll bar learns its new range only once the layout has grown, in a later turn of the event loop.
    QMetaObject::invokeMethod(
        ui->scrollArea,
        [this] {
            // The maximum is read when the queued call runs, not when it is posted. The scroll
            // area is the context of the call, so Qt drops it if the area is destroyed first.
            if (QScrollBar* bar = ui->scrollArea->verticalScrollBar()) bar->setValue(bar->maximum());
        },
        Qt::QueuedConnection);

    updateTabsAndLabels();
    return entry;
}

// The row is hidden at once but leaves the layout only when it is deleted later. Until then the
// layout still counts it, so the loops that collect recipients and amounts skip hidden rows, and a
// count of 1 here means that the row being removed is the last one.
void SendCoinsDialog::removeEntry(SendCoinsEntry* entry)
{
    entry->hide();
    // The page always keeps a row to type into.
    if (ui->entries->count() == 1) addEntry();
    // The request comes from a signal of the row itself, whose code is still running; deleting it
    // directly would destroy the object under it.
    entry->deleteLater();
    updateTabsAndLabels();
}

void SendCoinsDialog::updateTabsAndLabels()
{
    // The chain starts from no widget, so the first row begins it.
    setupTabChain(nullptr);
    coinControlUpdateLabels();
}

// Each row links its controls after `prev` and returns its last one, from which the next row
// continues. The buttons close the chain, and the last of them is returned so that a caller can
// link further widgets behind it.
QWidget* SendCoinsDialog::setupTabChain(QWidget* prev)
{
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget())) {
            prev = entry->setupTabChain(prev);
        }
    }
    QWidget::setTabOrder(prev, ui->sendButton);
    QWidget::setTabOrder(ui->sendButton, ui->clearButton);
    QWidget::setTabOrder(ui->clearButton, ui->addButton);
    return ui->addButton;
}

// Works out the next Tab stop from the widgets as they are at the key press, rather than from Qt's
// own chain. The list holds the rows from top to bottom, then the send, clear and add buttons,
// then the other widgets of the page that take focus by Tab.
bool SendCoinsDialog::focusNextPrevChild(bool next)
{
    std::vector<QWidget*> stops;
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget())) {
            const std::vector<QWidget*> row{entry->tabStops()};
            stops.insert(stops.end(), row.begin(), row.end());
        }
    }
    stops.insert(stops.end(), {ui->sendButton, ui->clearButton, ui->addButton});
    // Climbs from the widget through its parents to the dialog. A control inside a row counts only
    // if the row named it in tabStops, so the sweep below must not add those the row left out.
    const auto in_a_row = [this](const QWidget* widget) {
        for (; widget && widget != this; widget = widget->parentWidget()) {
            if (qobject_cast<const SendCoinsEntry*>(widget)) return true;
        }
        return false;
    };
    for (QWidget* widget : findChildren<QWidget*>()) {
        // The area that scrolls the rows shows no focus of its own: Tab stops at the controls in it instead.
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && !in_a_row(widget) &&
            widget != ui->scrollArea && std::ranges::find(stops, widget) == stops.end()) {
            stops.push_back(widget);
        }
    }
    // When the focus is on something that is not in the list, or nowhere, there is no place to
    // count from and Qt's own order decides.
    const auto at{std::ranges::find(stops, QApplication::focusWidget())};
    if (at == stops.end()) return QWidget::focusNextPrevChild(next);
    const size_t count{stops.size()};
    const size_t from{static_cast<size_t>(at - stops.begin())};
    // Walks the ring once, leaving out the starting point. With 5 stops and the focus on index 0,
    // going back starts at (0 + 5 - 1) % 5 = 4, the last stop; adding the count keeps the unsigned
    // sum from going below zero. Hidden or disabled stops are passed over, which also covers rows
    // waiting to be deleted.
    for (size_t step{1}; step < count; ++step) {
        QWidget* const stop{stops[(from + (next ? step : count - step)) % count]};
        if (stop->isVisible() && stop->isEnabled()) {
            stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // No other stop can take the focus. Reporting the key as handled keeps the focus where it is.
    return true;
}

// Puts the page back to one empty row and drops the prepared transaction, so whatever is still
// needed from m_current_transaction must be read before this call. The fee choice is left alone.
void SendCoinsDialog::clear()
{
    m_current_transaction.reset();
    m_coin_control->UnSelectAll();
    // Unticking a ticked box runs coinControlChangeChecked, which takes the custom change address
    // out of m_coin_control. Clearing the text in code does not emit textEdited, so no address
    // check starts.
    ui->checkBoxCoinControlChange->setChecked(false);
    ui->lineEditCoinControlChange->clear();
    coinControlUpdateLabels();

    // takeAt removes the item from the layout at once and hands it to the caller, who must delete
    // it; it returns null when the layout is empty. The widget is a separate object and is deleted
    // later, as a signal from it may still be running.
    while (QLayoutItem* item = ui->entries->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    addEntry();
    updateTabsAndLabels();
}

// The base class is not called, because it would close the page: Escape empties the form and
// leaves it in place.
void SendCoinsDialog::reject()
{
    clear();
}

// Called after a finished send. As in reject, the page stays open and is emptied for the next
// payment.
void SendCoinsDialog::accept()
{
    clear();
}

// A page with a single untouched row has that row filled in. With two rows, or one that already
// holds something, a new row is added, so nothing typed is overwritten.
SendCoinsEntry* SendCoinsDialog::entryToFill()
{
    if (ui->entries->count() == 1) {
        auto* first = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(0)->widget());
        if (first && first->isClear()) return first;
    }
    return addEntry();
}

void SendCoinsDialog::setAddress(const QString& address)
{
    entryToFill()->setAddress(address);
}

void SendCoinsDialog::pasteEntry(const SendCoinsRecipient& rv)
{
    // While a payment is being prepared or confirmed, nested event loops can still deliver payment
    // requests. They are ignored then, as the rows must go on matching the transaction the user is
    // asked about.
    if (!m_new_recipient_allowed) return;
    entryToFill()->setValue(rv);
    updateTabsAndLabels();
}

// The answer is true even when pasteEntry ignored the request because a send is under way.
bool SendCoinsDialog::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    pasteEntry(recipient);
    return true;
}

// ---- Sending ----

bool SendCoinsDialog::PrepareSendText(QString& question_string, QString& informative_text, QString& detailed_text,
                                      std::optional<WalletModel::UnlockContext>& unlock)
{
    // On true, m_current_transaction is set, `unlock` holds the wallet open and new recipients are
    // barred; the caller has to lift that bar on each of its ways out. On false it has been lifted
    // here, or was not yet set.
    QList<SendCoinsRecipient> recipients;
    bool valid{true};
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        // A removed row stays in the layout, hidden, until it is deleted.
        if (!entry || entry->isHidden()) continue;
        // Every row is checked, so that each marks its own faults.
        if (entry->validate(model->node())) {
            recipients.append(entry->getValue());
        } else if (valid) {
            // The page scrolls to the first faulty row only. `valid` turns false there, so later
            // faults mark their rows without moving the view again.
            ui->scrollArea->ensureWidgetVisible(entry, 50, 50);
            valid = false;
        }
    }
    if (!valid || recipients.isEmpty()) return false;

    m_new_recipient_allowed = false;
    // Built in the caller's variable, because a context local to this method would end here,
    // before the transaction is confirmed and sent.
    unlock.emplace(model->requestUnlock());
    if (!unlock->isValid()) {
        m_new_recipient_allowed = true;
        return false;
    }

    m_current_transaction = std::make_unique<PreparedTransaction>(recipients);
    // The fee fields of m_coin_control can be stale, since updateSmartFeeLabel clears the custom
    // rate in it, so they are read from the widgets again before the copy is taken. The copy keeps
    // the input rule set below out of the shared object.
    updateCoinControlState();
    wallet::CCoinControl coin_control{*m_coin_control};
    // Coins picked by hand are the only ones spent.
    coin_control.m_allow_other_inputs = !coin_control.HasSelected();
    const WalletModel::SendCoinsReturn prepare_status{model->prepareTransaction(*m_current_transaction, coin_control)};

    const QuorvaneUnit unit{model->getOptionsModel()->getDisplayUnit()};
    const CAmount fee{m_current_transaction->getTransactionFee()};
    // Reports a failure to the user and does nothing on OK. The formatted fee is passed along, but
    // none of the messages uses it.
    processSendCoinsReturn(prepare_status, QuorvaneUnits::formatWithUnit(unit, fee));
    if (prepare_status.status != WalletModel::OK) {
        m_new_recipient_allowed = true;
        return false;
    }

    // Labels are filled in as arguments only, so that a "%1" inside one is shown as typed. In the question a long
    // word of a label or of the wallet's name wraps instead of running past the screen; the details wrap anyway.
    const auto recipient_line{[&](const SendCoinsRecipient& rcp, bool in_question) -> QString {
        // The break points go in before the escaping, so that none of them lands inside an HTML
        // entity. Escaping makes a label or wallet name appear as text and not as markup in the
        // question.
        const auto shown{[in_question](const QString& text) {
            return GUIUtil::HtmlEscape(in_question ? GUIUtil::BreakableLongWords(text) : text);
        }};
        QString amount{QuorvaneUnits::formatWithUnit(unit, rcp.amount)};
        if (model->isMultiwallet()) amount = tr("%1 from wallet '%2'").arg(amount, shown(model->getWalletName()));
        if (rcp.label.isEmpty()) return tr("%1 to %2").arg(amount, rcp.address);
        return tr("%1 to '%2'").arg(amount, shown(rcp.label)) + QLatin1String(" (") + rcp.address + QLatin1String(")");
    }};
    QStringList formatted;
    for (const SendCoinsRecipient& rcp : m_current_transaction->getRecipients()) {
        formatted.append(recipient_line(rcp, /*in_question=*/false));
    }

    interfaces::Wallet& wallet{model->wallet()};
    QString head{tr("Do you want to create this transaction?")};
    head.append("<br /><span style='font-size:10pt;'>");
    // A wallet that can neither sign nor use a signer can only produce a PSBT, so that text comes
    // first, whatever the PSBT option says. With the option on, the text offers both ways;
    // otherwise it speaks of sending alone.
    if (wallet.privateKeysDisabled() && !wallet.hasExternalSigner()) {
        head.append(tr("Please, review your transaction proposal. This will produce a Partially Signed Quorvane "
                       "Transaction (PSBT) which you can save or copy and then sign with e.g. an offline %1 wallet, "
                       "or a PSBT-compatible hardware wallet.")
                        .arg(build::PRODUCT_NAME));
    } else if (model->getOptionsModel()->getEnablePSBTControls()) {
        head.append(tr("Please, review your transaction. You can create and send this transaction or create a "
                       "Partially Signed Quorvane Transaction (PSBT), which you can save or copy and then sign with, "
                       "e.g., an offline %1 wallet, or a PSBT-compatible hardware wallet.")
                        .arg(build::PRODUCT_NAME));
    } else {
        head.append(tr("Please, review your transaction."));
    }
    head.append("</span>");

    QString tail;
    const QString rule{GUIUtil::HorizontalRule(palette(), QPalette::Window)};
    if (fee > 0) {
        tail.append(rule + "<b>");
        tail.append(tr("Transaction fee"));
        tail.append("</b>");
        // The virtual size in thousands of bytes, shown with three significant digits: 1234 bytes
        // are 1.234 and appear as 1.23 kvB.
        const double kvb{static_cast<double>(m_current_transaction->virtualSize()) / 1000};
        tail.append(" (" + tr("%1 kvB", "PSBT transaction creation").arg(kvb, 0, 'g', 3) + "): ");
        const QColor fee_colour{GUIUtil::ReadableOn(QColor(0xaa0000), palette().color(QPalette::Window))};
        tail.append("<span style='color:" + fee_colour.name() + "; font-weight:bold;'>");
        tail.append(QuorvaneUnits::formatHtmlWithUnit(unit, fee));
        tail.append("</span><br />");
    }
    tail.append("<span style='font-size:10pt; font-weight:normal;'>");
    tail.append(tr("You can increase the fee later."));
    tail.append("</span>");
    tail.append(rule);

    // The total includes the fee. It is shown in the user's unit, then once more in brackets in
    // the other available units, joined by "or".
    const CAmount total{m_current_transaction->totalAmount() + fee};
    QStringList alternatives;
    for (const QuorvaneUnit other : QuorvaneUnits::availableUnits()) {
        if (other != unit) alternatives.append(QuorvaneUnits::formatHtmlWithUnit(other, total));
    }
    tail.append(
        QString("<b>%1</b>: <b>%2</b>").arg(tr("Total Amount"), QuorvaneUnits::formatHtmlWithUnit(unit, total)));
    tail.append(QString("<br /><span style='font-size:10pt; font-weight:normal;'>(=%1)</span>")
                    .arg(alternatives.join(" " + tr("or") + " ")));

    // Several recipients would make the question too long, so they go into the details and the
    // question only points there. A single one is named in the question itself, and the other two
    // texts stay as the caller passed them. The list cannot be empty, as that case returned false
    // above.
    if (formatted.size() > 1) {
        question_string = head + tail;
        informative_text = tr("To review recipient list click \"Show Details…\"");
        detailed_text = formatted.join("\n\n");
    } else {
        question_string =
            head + "<br /><br />" + recipient_line(m_current_transaction->getRecipients().at(0), true) + tail;
    }
    return true;
}

void SendCoinsDialog::sendButtonClicked([[maybe_unused]] bool checked)
{
    if (!model || !model->getOptionsModel()) return;

    QString question_string;
    QString informative_text;
    QString detailed_text;
    // The pass phrase was typed for this payment: the wallet stays unlocked until its commit has ended, which may have
    // to sign it again when the node's chain went back below its lock time meanwhile, and is locked again when this
    // returns, whichever way the send ends.
    std::optional<WalletModel::UnlockContext> unlock;
    // On false the user has been told where needed and new recipients are allowed again, so
    // nothing is left to undo.
    if (!PrepareSendText(question_string, informative_text, detailed_text, unlock)) return;
    assert(m_current_transaction);

    interfaces::Wallet& wallet{model->wallet()};
    // Sending needs a key holder, either the wallet itself or its external signer. Without one,
    // the confirmation can only lead to a PSBT.
    const bool enable_send{!wallet.privateKeysDisabled() || wallet.hasExternalSigner()};
    const bool always_show_unsigned{model->getOptionsModel()->getEnablePSBTControls()};
    auto* confirmation =
        new SendConfirmationDialog(tr("Confirm send coins"), question_string, informative_text, detailed_text,
                                   SEND_CONFIRM_DELAY, enable_send, always_show_unsigned, this);
    // The dialog deletes itself once closed, so the answer is taken from exec and the pointer is
    // not used afterwards.
    confirmation->setAttribute(Qt::WA_DeleteOnClose);
    const auto answer{static_cast<QMessageBox::StandardButton>(confirmation->exec())};
    // Cancelling or closing the box counts as a no. The rows stay as typed, and the wallet locks
    // again as `unlock` goes out of scope.
    if (answer != QMessageBox::Yes && answer != QMessageBox::Save) {
        m_new_recipient_allowed = true;
        return;
    }

    bool send_failure{false};
    std::optional<PartiallySignedTransaction> psbt;
    // A PSBT is needed when the user asked for one, and also as the input for an external signer.
    // A wallet that signs with its own keys skips this and sends the prepared transaction
    // directly.
    if (answer == QMessageBox::Save || wallet.hasExternalSigner()) {
        QString failure;
        psbt = UnsignedPSBT(wallet, *m_current_transaction->transaction(), failure);
        if (!psbt) {
            Q_EMIT message(tr("Send Coins"),
                           tr("The wallet could not prepare the transaction: %1. Nothing was sent.").arg(failure),
                           MSG_ERROR);
            send_failure = true;
        }
    }
    if (answer == QMessageBox::Save) {
        // Presenting the PSBT counts as success even if the user does not save a file, since it is
        // on the clipboard by then. The form is emptied afterwards.
        if (psbt) presentPSBT(*psbt);
    } else if (!send_failure) {
        assert(enable_send);
        bool broadcast{true};
        // The signer can end in three ways. Fully signed, its transaction replaces the prepared
        // one and is broadcast; partly signed, the PSBT is presented for further signatures and
        // nothing is broadcast; failed, nothing more happens and the rows stay. `psbt` is filled
        // here, as a failure to make it set send_failure and skipped this branch.
        if (wallet.hasExternalSigner()) {
            CMutableTransaction mtx;
            bool complete{false};
            send_failure = !signWithExternalSigner(*psbt, mtx, complete);
            broadcast = complete && !send_failure;
            if (!send_failure) {
                if (complete) {
                    m_current_transaction->setTransaction(MakeTransactionRef(std::move(mtx)));
                } else {
                    presentPSBT(*psbt);
                }
            }
        }
        if (broadcast) {
            // A transaction that the wallet could not store was not sent, so the rows stay for another try.
            send_failure = !model->sendCoins(*m_current_transaction);
            // Must come before the form is emptied below, because clear drops
            // m_current_transaction and the hash is read from it.
            if (!send_failure) Q_EMIT coinsSent(m_current_transaction->transaction()->GetHash());
        }
    }

    // After a failed signing the rows stay as they were, for another try.
    if (!send_failure) {
        accept();
        m_coin_control->UnSelectAll();
        coinControlUpdateLabels();
    }
    // Reached after success and failure alike. A failed transaction is dropped too, so that
    // another try prepares a new one from the rows.
    m_new_recipient_allowed = true;
    m_current_transaction.reset();
}

// True means that the signer did its part without an error, not that the transaction is ready;
// `complete` tells that. `psbtx` is filled in place, so after a partial signing the caller can
// present it with the signatures gathered so far. Failures are reported to the user here.
bool SendCoinsDialog::signWithExternalSigner(PartiallySignedTransaction& psbtx, CMutableTransaction& mtx,
                                             bool& complete)
{
    std::optional<common::PSBTError> error;
    std::string signer_failure;
    try {
        error = model->wallet().fillPSBT(
            PSBTFillOptions{.sign = true, .finalize = true, .zqp32_derivs = true, .signer_failure = &signer_failure},
            /*n_signed=*/nullptr, psbtx, complete);
    } catch (const std::runtime_error& e) {
        GUIUtil::MessageBox::critical(nullptr, tr("Sign failed"), e.what());
        return false;
    }
    // An empty `error` is unequal to every error code, so success passes both comparisons. The two
    // signer errors get boxes of their own before the general case below.
    if (error == common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND) {
        const QString text{tr("External signer not found")};
        // Whether none or several are connected, as the signer's manager found.
        GUIUtil::MessageBox::critical(
            nullptr, text, signer_failure.empty() ? text : text + "\n\n" + QString::fromStdString(signer_failure));
        return false;
    }
    if (error == common::PSBTError::EXTERNAL_SIGNER_FAILED) {
        const QString text{tr("External signer failure")};
        GUIUtil::MessageBox::critical(nullptr, text, text);
        return false;
    }
    if (error) {
        qWarning() << "Failed to sign PSBT";
        processSendCoinsReturn(WalletModel::TransactionCreationFailed);
        return false;
    }
    // Replaces the value fillPSBT gave: what counts is whether all inputs could be finalised.
    // `mtx` holds the transaction to broadcast only when this is true.
    complete = FinalizeAndExtractPSBT(psbtx, mtx);
    return true;
}

// Joins label and amount of each recipient, with the address standing in for an empty label. Two
// recipients labelled Rent and Food give a name that starts with "Rent-", the first amount, then "
// - Food-" and the second amount, ending in ".psbt".
QString SuggestedPSBTFileName(const QList<SendCoinsRecipient>& recipients, QuorvaneUnit unit)
{
    QString name;
    bool first{true};
    for (const SendCoinsRecipient& rcp : recipients) {
        if (!first) name.append(" - ");
        first = false;
        name.append(rcp.label.isEmpty() ? rcp.address : rcp.label);
        name.append("-");
        name.append(QuorvaneUnits::formatWithUnit(unit, rcp.amount));
    }
    // A label comes from whoever wrote the payment request; it must not pick the directory.
    for (QChar& c : name) {
        // Runs over the joined name, so labels, addresses and amounts are all covered. A label
        // "a/b" becomes "a_b" and stays a single file name.
        if (c == '/' || c == '\\' || c == QChar::Null) c = '_';
    }
    return name + ".psbt";
}

// Needs m_current_transaction for the suggested file name, so it has to run before the form is
// emptied. The clipboard gets the Base64 text, while a saved file gets the raw bytes held in
// `stream`.
void SendCoinsDialog::presentPSBT(PartiallySignedTransaction& psbt)
{
    DataStream stream;
    stream << psbt;
    GUIUtil::setClipboard(QString::fromStdString(EncodePsbtBase64(psbt)));

    GUIUtil::MessageBox box(this);
    box.setWindowTitle(tr("Unsigned Transaction", "PSBT copied"));
    box.setText(tr("Unsigned Transaction", "PSBT copied"));
    box.setInformativeText(tr("The PSBT has been copied to the clipboard. You can also save it."));
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard);
    // Discard gives up the file, not the PSBT, which stays on the clipboard. That makes it a
    // harmless default.
    box.setDefaultButton(QMessageBox::Discard);
    box.setObjectName("psbt_copied_message");
    box.exec();
    if (box.answer() != QMessageBox::Save) return;

    const QString suggestion{
        SuggestedPSBTFileName(m_current_transaction->getRecipients(), model->getOptionsModel()->getDisplayUnit())};
    const QString filename{GUIUtil::getSaveFileName(this, tr("Save Transaction Data"), suggestion,
                                                    tr("Partially Signed Transaction (Binary)") + " (*.psbt)",
                                                    nullptr)};
    // An empty name means that the user cancelled the file dialog.
    if (filename.isEmpty()) return;
    std::ofstream out{GUIUtil::QStringToPath(filename), std::ios::out | std::ios::binary | std::ios::trunc};
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    // Closing writes out what is still buffered, and an error at that point sets the stream's
    // state too. Testing before the close would miss it; a failed open or write shows in the same
    // test.
    out.close();
    // A full disk or a directory without write access must not pass for a saved transaction.
    if (!out) {
        Q_EMIT message(tr("Save Transaction Data"), tr("The PSBT could not be written to %1.").arg(filename),
                       MSG_ERROR);
        return;
    }
    Q_EMIT message(tr("PSBT saved"), tr("PSBT saved to disk"), MSG_INFORMATION);
}

// Turns a failed status into one message for the user. Most are warnings about something the user
// can correct; a failed creation is raised to an error.
void SendCoinsDialog::processSendCoinsReturn(const WalletModel::SendCoinsReturn& send_coins_return,
                                             [[maybe_unused]] const QString& msg_arg)
{
    QString text;
    unsigned int style{MSG_WARNING};
    switch (send_coins_return.status) {
    case WalletModel::OK: return;
    case WalletModel::InvalidAmount: text = tr("The amount to pay must be larger than 0."); break;
    case WalletModel::InvalidAddress: text = tr("The recipient address is not valid. Please recheck."); break;
    case WalletModel::AmountExceedsBalance: text = tr("The amount exceeds your balance."); break;
    case WalletModel::DuplicateAddress:
        text = tr("Duplicate address found: addresses should only be used once each.");
        break;
    case WalletModel::TransactionCreationFailed:
        text = tr("Transaction creation failed!");
        style = MSG_ERROR;
        break;
    case WalletModel::AbsurdFee:
        // The figure shown is the wallet's limit, not the fee of the refused transaction.
        text = tr("A fee higher than %1 is considered an absurdly high fee.")
                   .arg(QuorvaneUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(),
                                                      model->wallet().getDefaultMaxTxFee()));
        break;
    }
    Q_EMIT message(tr("Send Coins"), text, style);
}

// ---- Fee section ----

void SendCoinsDialog::on_buttonChooseFee_clicked()
{
    // No connect call names this slot: Qt ties it to the button by its name when the form is set
    // up, so renaming the slot or the button breaks the link.
    minimizeFeeSection(false);
}

void SendCoinsDialog::on_buttonMinimizeFee_clicked()
{
    // The short label is brought up to date before it becomes visible, as typing a custom rate
    // does not refresh it.
    updateFeeMinimizedLabel();
    minimizeFeeSection(true);
}

// Shows either the short label with its button to open the section, or the full section with its
// button to close it. The state is kept in m_fee_minimized, which the destructor stores.
void SendCoinsDialog::minimizeFeeSection(bool minimize)
{
    ui->labelFeeMinimized->setVisible(minimize);
    ui->buttonChooseFee->setVisible(minimize);
    ui->buttonMinimizeFee->setVisible(!minimize);
    ui->frameFeeSelection->setVisible(!minimize);
    ui->horizontalLayoutSmartFee->setContentsMargins(0, minimize ? 0 : 6, 0, 0);
    m_fee_minimized = minimize;
}

void SendCoinsDialog::updateFeeMinimizedLabel()
{
    if (!model || !model->getOptionsModel()) return;
    if (ui->radioSmartFee->isChecked()) {
        // Copies the text of the estimate, so labelSmartFee must be set first; updateSmartFeeLabel
        // therefore calls this at its end.
        ui->labelFeeMinimized->setText(ui->labelSmartFee->text());
    } else {
        ui->labelFeeMinimized->setText(tr("%1/kvB").arg(
            QuorvaneUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), ui->customFee->value())));
    }
}

void SendCoinsDialog::updateFeeSectionControls()
{
    const bool smart{ui->radioSmartFee->isChecked()};
    ui->confTargetSelector->setEnabled(smart);
    ui->labelSmartFee->setEnabled(smart);
    ui->labelSmartFee2->setEnabled(smart);
    ui->labelSmartFee3->setEnabled(smart);
    ui->labelFeeEstimation->setEnabled(smart);
    const bool custom{ui->radioCustomFee->isChecked()};
    ui->labelCustomFeeWarning->setEnabled(custom);
    ui->labelCustomPerKilobyte->setEnabled(custom);
    ui->customFee->setEnabled(custom);
}

// Carries the fee widgets over into m_coin_control. An empty rate leaves the wallet to estimate
// one from the confirmation target, which is set in both cases. Call it before m_coin_control is
// used for a payment or a summary.
void SendCoinsDialog::updateCoinControlState()
{
    if (ui->radioCustomFee->isChecked()) {
        m_coin_control->m_fee_rate = CFeeRate{ui->customFee->value()};
    } else {
        m_coin_control->m_fee_rate.reset();
    }
    m_coin_control->m_confirm_target = getConfTargetForIndex(ui->confTargetSelector->currentIndex());
}

void SendCoinsDialog::updateSmartFeeLabel()
{
    if (!model || !model->getOptionsModel()) return;
    // Fills in the chosen confirmation target. The custom rate it may also set is cleared again
    // right after, and stays cleared until the next updateCoinControlState.
    updateCoinControlState();
    // The label shows the estimate even while a custom rate is chosen.
    m_coin_control->m_fee_rate.reset();
    std::optional<int> returned_target;
    FeeReason reason{FeeReason::ESTIMATOR};
    // Besides the fee, the wallet reports the target the estimate stands for, which can differ
    // from the chosen one, and how it came to the figure. Both decide which texts are shown below.
    const CAmount fee{model->wallet().getMinimumFee(FEE_RATE_BYTES, *m_coin_control, &returned_target, &reason)};

    ui->labelSmartFee->setText(
        tr("%1/kvB").arg(QuorvaneUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), fee)));

    // The wallet had no estimate and used its fallback rate, so the warning is shown and no
    // confirmation time is promised.
    if (reason == FeeReason::FALLBACK) {
        ui->labelSmartFee2->show();
        ui->labelFeeEstimation->setText(QString());
        ui->fallbackFeeWarningLabel->setVisible(true);
        // An orange that follows the window text, moved where it would not read on the window. The colours are
        // taken from the page, as the label's own colour is the orange of the previous estimate, which would drift
        // further at each new block.
        const int lightness{palette().color(QPalette::WindowText).lightness()};
        // With black text, lightness 0, this is (255, 176, 48). With white text, lightness 255,
        // integer division gives 255 - 51, 176 - 85 and 48 - 18, the darker (204, 91, 30).
        const QColor orange{255 - lightness / 5, 176 - lightness / 3, 48 - lightness / 14};
        const QColor colour{GUIUtil::ReadableOn(orange, palette().color(QPalette::Window))};
        ui->fallbackFeeWarningLabel->setStyleSheet("QLabel { color: " + colour.name() + "; }");
        ui->fallbackFeeWarningLabel->setIndent(
            GUIUtil::TextWidth(QFontMetrics(ui->fallbackFeeWarningLabel->font()), "x"));
    } else {
        ui->labelSmartFee2->hide();
        ui->labelFeeEstimation->setText(QString());
        // Without a returned target the line stays empty, as set just above.
        if (returned_target) {
            ui->labelFeeEstimation->setText(
                tr("Estimated to begin confirmation within %n block(s).", nullptr, *returned_target));
        }
        ui->fallbackFeeWarningLabel->setVisible(false);
    }
    updateFeeMinimizedLabel();
}

void SendCoinsDialog::updateNumberOfBlocks(int /*count*/, const QDateTime& /*blockDate*/,
                                           double /*nVerificationProgress*/, SyncType /*synctype*/,
                                           SynchronizationState sync_state)
{
    // New blocks change the estimate, but during the initial download they arrive in quick
    // succession and the label would be worked out for old blocks, so it waits until the node has
    // caught up.
    if (clientModel && sync_state == SynchronizationState::PostInit) updateSmartFeeLabel();
}

// ---- Balance ----

void SendCoinsDialog::setBalance(const interfaces::WalletBalances& balances)
{
    if (!model || !model->getOptionsModel()) return;
    if (model->wallet().hasExternalSigner()) ui->labelBalanceName->setText(tr("External balance:"));
    ui->labelBalance->setText(
        QuorvaneUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), balances.balance));
}

// Serves the first display and each change of unit: the cached balance is formatted anew without
// asking the wallet. The model is not checked here, as setModel calls and connects this only after
// checking it.
void SendCoinsDialog::refreshBalance()
{
    setBalance(model->getCachedBalance());
    ui->customFee->setDisplayUnit(model->getOptionsModel()->getDisplayUnit());
    updateSmartFeeLabel();
}

// Gives the row what the other visible rows leave. With 10 available and 3 and 2 in other rows it
// gets 5; if the others already ask for 10 or more it gets 0. As in PrepareSendText, coins picked
// by hand limit what counts as available.
void SendCoinsDialog::useAvailableBalance(SendCoinsEntry* entry)
{
    wallet::CCoinControl coin_control{*m_coin_control};
    coin_control.m_allow_other_inputs = !coin_control.HasSelected();
    CAmount amount{model->getAvailableBalance(&coin_control)};
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* other = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (other && !other->isHidden() && other != entry) amount -= other->getValue().amount;
    }
    if (amount > 0) {
        // The amount uses up the available coins, so nothing is left to pay a fee on top; it has
        // to come out of the amount.
        entry->checkSubtractFeeFromAmount();
        entry->setAmount(amount);
    } else {
        entry->setAmount(0);
    }
}

// ---- Coin control ----

void SendCoinsDialog::coinControlFeatureChanged(bool checked)
{
    ui->frameCoinControl->setVisible(checked);
    // Without the features nothing picked by hand may stay in force unseen.
    if (!checked && model) *m_coin_control = wallet::CCoinControl{};
    coinControlUpdateLabels();
}

void SendCoinsDialog::coinControlButtonClicked()
{
    auto* dialog = new CoinControlDialog(*m_coin_control, model, platformStyle);
    // The dialog is shown without waiting for it, so the summary is refreshed when it reports that
    // it has finished, whether it was accepted or not.
    connect(dialog, &QDialog::finished, this, &SendCoinsDialog::coinControlUpdateLabels);
    GUIUtil::ShowModalDialogAsynchronously(dialog);
}

void SendCoinsDialog::coinControlChangeChecked(Qt::CheckState state)
{
    if (state == Qt::Unchecked) {
        // No destination means that the wallet chooses the change address itself. The typed text
        // is kept and is checked again when the box is ticked.
        m_coin_control->m_change_dest = CNoDestination{};
        ui->labelCoinControlChangeLabel->clear();
    } else {
        // An address typed before the box was ticked is checked now.
        coinControlChangeEdited(ui->lineEditCoinControlChange->text());
    }
    ui->lineEditCoinControlChange->setEnabled(state == Qt::Checked);
}

void SendCoinsDialog::coinControlChangeEdited(const QString& text)
{
    if (!model || !model->getAddressTableModel()) return;
    QLabel* const verdict{ui->labelCoinControlChangeLabel};
    // The old address is dropped before the new text is looked at, so a half-typed or refused one
    // leaves no custom change in force. Only an address of this wallet, or a foreign one the user
    // confirms, is set again below.
    m_coin_control->m_change_dest = CNoDestination{};
    // Red is set first because most outcomes are warnings; the others reset the style.
    verdict->setStyleSheet(
        "QLabel{color:" + GUIUtil::ReadableOn(QColor(Qt::red), palette().color(QPalette::Window)).name() + ";}");

    const CTxDestination dest{DecodeDestination(text.toStdString())};
    if (text.isEmpty()) {
        verdict->setText(QString());
    } else if (!IsValidDestination(dest)) {
        verdict->setText(tr("Warning: Invalid Quorvane address"));
    } else if (!model->wallet().isSpendable(dest)) {
        verdict->setText(tr("Warning: Unknown change address"));
        const auto answer{GUIUtil::MessageBox::question(
            this, tr("Confirm custom change address"),
            tr("The address you selected for change is not part of this wallet. Any or all funds in your wallet may "
               "be sent to this address. Are you sure?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)};
        // On a yes the foreign address is used and the warning stays in view. Otherwise the field
        // is emptied; setText does not emit textEdited, so this slot does not run again.
        if (answer == QMessageBox::Yes) {
            m_coin_control->m_change_dest = dest;
        } else {
            ui->lineEditCoinControlChange->setText(QString());
            verdict->setStyleSheet(QString());
            verdict->setText(QString());
        }
    } else {
        // The page's own text colour, which is black only in a light look.
        verdict->setStyleSheet(QString());
        // An address of the wallet is answered with its label from the address table, which lets
        // the user see that it is the intended one.
        const QString label{model->getAddressTableModel()->labelForAddress(text)};
        verdict->setText(label.isEmpty() ? tr("(no label)") : label);
        m_coin_control->m_change_dest = dest;
    }
}

// The common refresh after changes to rows, fee, unit, balance or picked coins. It takes over the
// fee widgets, collects the amounts and then shows either the summary or the note that coins are
// selected automatically.
void SendCoinsDialog::coinControlUpdateLabels()
{
    if (!model || !model->getOptionsModel()) return;
    updateCoinControlState();

    // These are static members of CoinControlDialog, shared with its summary and not tied to one
    // page. They are emptied and refilled from the visible rows each time, as old amounts would
    // otherwise add up.
    CoinControlDialog::recipientAmounts.clear();
    CoinControlDialog::subtractFeeFromRecipients = false;
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (!entry || entry->isHidden()) continue;
        const SendCoinsRecipient rcp{entry->getValue()};
        CoinControlDialog::recipientAmounts.push_back(rcp.amount);
        // One row that pays the fee out of its amount is enough to set the flag; the others cannot
        // unset it.
        if (rcp.subtract_fee_from_amount) CoinControlDialog::subtractFeeFromRecipients = true;
    }

    if (m_coin_control->HasSelected()) {
        // The summary labels belong to this page, so it passes itself along to have them filled
        // in. With no coins picked by hand there is nothing to sum up and the labels are hidden,
        // the one for insufficient funds included.
        CoinControlDialog::refreshSummary(*m_coin_control, model, this);
        ui->labelCoinControlAutomaticallySelected->hide();
        ui->widgetCoinControl->show();
    } else {
        ui->labelCoinControlAutomaticallySelected->show();
        ui->widgetCoinControl->hide();
        ui->labelCoinControlInsuffFunds->hide();
    }
}

void SendCoinsDialog::coinControlClipboardQuantity()
{
    // The quantity is a plain count, so the text is copied unchanged.
    GUIUtil::setClipboard(ui->labelCoinControlQuantity->text());
}

void SendCoinsDialog::coinControlClipboardAmount()
{
    // An amount is copied without its unit, so that it can be pasted where a bare number is
    // expected; the fee, the amount after fee and the change are treated alike.
    GUIUtil::setClipboard(Figure(ui->labelCoinControlAmount, /*number_only=*/true));
}

void SendCoinsDialog::coinControlClipboardFee()
{
    GUIUtil::setClipboard(Figure(ui->labelCoinControlFee, /*number_only=*/true));
}

void SendCoinsDialog::coinControlClipboardAfterFee()
{
    GUIUtil::setClipboard(Figure(ui->labelCoinControlAfterFee, /*number_only=*/true));
}

void SendCoinsDialog::coinControlClipboardBytes()
{
    // The size carries no unit to cut off, so just the approximation sign is removed.
    GUIUtil::setClipboard(Figure(ui->labelCoinControlBytes, /*number_only=*/false));
}

void SendCoinsDialog::coinControlClipboardChange()
{
    GUIUtil::setClipboard(Figure(ui->labelCoinControlChange, /*number_only=*/true));
}
