/*
 * Walks a partially signed transaction from loading through signing to broadcast, copy or save.
 * openWithPSBT stores the transaction in `m_transaction_data`, and the other actions return at
 * once while that is empty. Loading, counting and signing all go through fillTransaction, which
 * has the wallet work on that stored transaction. After a successful load or fill for signing,
 * refreshView writes the description and then a status drawn from the transaction's analysis. The
 * status line holds one message, so a later one replaces an earlier one and the order of calls
 * decides what the user reads.
 */
#include "qt/wallet/psbtoperationsdialog.h"

#include "common/messages.h"
#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "policy/fee_rate.h"
#include "policy/policy.h"
#include "psbt/analysis.h"
#include "qt/forms/ui_psbtoperationsdialog.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/quorvaneunits.h"
#include "serialize/streams.h"
#include "util/encodings.h"

#include <QStringList>

#include <fstream>
#include <string>

namespace {

// The highest fee rate at which the dialog lets the node broadcast, per 1000 virtual bytes: 0.1 QZN.
constexpr CAmount MAX_BROADCAST_FEE_RATE{10000000};

// The fill options of the three uses: loading and counting look without signing, and only loading and signing add
// key origins.
constexpr PSBTFillOptions LOAD_OPTIONS{
    .sign = false, .sighash_type = std::nullopt, .finalize = true, .zqp32_derivs = true};
constexpr PSBTFillOptions COUNT_OPTIONS{
    .sign = false, .sighash_type = std::nullopt, .finalize = true, .zqp32_derivs = false};
constexpr PSBTFillOptions SIGN_OPTIONS{
    .sign = true, .sighash_type = std::nullopt, .finalize = true, .zqp32_derivs = true};

// Gives the binary form that copying and saving share. Neither finalizes the transaction first, so
// what leaves the dialog is `m_transaction_data` as it stands, partial signatures included.
DataStream Serialized(const PartiallySignedTransaction& psbt)
{
    DataStream stream;
    stream << psbt;
    return stream;
}

QString ErrorText(common::PSBTError error)
{
    return QString::fromStdString(common::PSBTErrorString(error).translated);
}

// Empty for a script that has no address form. Callers put the result into text unchecked, so such
// an output reads "Sends … to " with nothing after it, and its part of a suggested file name
// starts with the dash.
QString OutputAddress(const PSBTOutput& out)
{
    CTxDestination destination;
    if (!ExtractDestination(out.script, destination)) return {};
    return QString::fromStdString(EncodeDestination(destination));
}

} // namespace

// The models are kept as plain pointers and not deleted here, so they must outlive their use by
// the dialog. `client_model` is dereferenced unchecked for broadcasting, for the suggested file
// name and for the total amount, so it must not be null by then.
PSBTOperationsDialog::PSBTOperationsDialog(QWidget* parent, WalletModel* wallet_model, ClientModel* client_model)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui{new Ui_PSBTOperationsDialog},
      m_wallet_model{wallet_model},
      m_client_model{client_model}
{
    m_ui->setupUi(this);
    connect(m_ui->signTransactionButton, &QPushButton::clicked, this, &PSBTOperationsDialog::signTransaction);
    connect(m_ui->broadcastTransactionButton, &QPushButton::clicked, this, &PSBTOperationsDialog::broadcastTransaction);
    connect(m_ui->copyToClipboardButton, &QPushButton::clicked, this, &PSBTOperationsDialog::copyToClipboard);
    connect(m_ui->saveButton, &QPushButton::clicked, this, &PSBTOperationsDialog::saveTransaction);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &PSBTOperationsDialog::close);
    // Both buttons stay off until openWithPSBT has judged a transaction.
    m_ui->signTransactionButton->setEnabled(false);
    m_ui->broadcastTransactionButton->setEnabled(false);
}

// Defined here because the header merely declares Ui_PSBTOperationsDialog, and deleting it needs
// the full class. The widgets that setupUi made belong to the dialog and go with it.
PSBTOperationsDialog::~PSBTOperationsDialog()
{
    delete m_ui;
}

void PSBTOperationsDialog::openWithPSBT(PartiallySignedTransaction psbt)
{
    m_transaction_data = psbt;
    // This finalizes the parameter, a separate copy from the one stored above, to learn whether
    // the signatures already present suffice. Without a wallet that answer decides the broadcast
    // button; with one, the fill below gets `complete` to set again.
    bool complete{FinalizePSBT(psbt)};
    if (m_wallet_model) {
        size_t n_could_sign{0};
        if (const auto error{fillTransaction(LOAD_OPTIONS, n_could_sign, complete)}) {
            setStatusMessage(tr("Failed to load transaction: %1").arg(ErrorText(*error)), StatusLevel::ERR);
            return;
        }
        // Three things must hold: something is left to sign, the wallet may hold private keys, and
        // the fill without signing found at least one input it could sign.
        m_ui->signTransactionButton->setEnabled(!complete && !m_wallet_model->wallet().privateKeysDisabled() &&
                                                n_could_sign > 0);
    } else {
        m_ui->signTransactionButton->setEnabled(false);
    }
    m_ui->broadcastTransactionButton->setEnabled(complete);
    refreshView();
}

void PSBTOperationsDialog::signTransaction()
{
    if (!m_wallet_model || !m_transaction_data) return;
    // The context is a named local so that it lasts until the method returns, past the fill that
    // needs the keys. A refused unlock does not end the method: the fill still runs, and the lock
    // is reported further down if the transaction is still incomplete.
    const WalletModel::UnlockContext unlock{m_wallet_model->requestUnlock()};
    size_t n_signed{0};
    bool complete{false};
    if (const auto error{fillTransaction(SIGN_OPTIONS, n_signed, complete)}) {
        setStatusMessage(tr("Failed to sign transaction: %1").arg(ErrorText(*error)), StatusLevel::ERR);
        return;
    }

    // Must come before the messages below. It ends in describeStatus, which writes the status line
    // too and would otherwise overwrite the outcome of this signing.
    refreshView();

    // The cases run from the most specific cause to the most general. A locked wallet would
    // normally also have signed nothing, so testing the count first would hide the real reason.
    if (!complete && !unlock.isValid()) {
        setStatusMessage(tr("Cannot sign inputs while wallet is locked."), StatusLevel::WARN);
    } else if (!complete && n_signed < 1) {
        setStatusMessage(tr("Could not sign any more inputs."), StatusLevel::WARN);
    } else if (!complete) {
        setStatusMessage(
            tr("Signed %n input(s), but more signatures are still required.", "", static_cast<int>(n_signed)),
            StatusLevel::INFO);
    } else {
        setStatusMessage(tr("Signed transaction successfully. Transaction is ready to broadcast."), StatusLevel::INFO);
        m_ui->broadcastTransactionButton->setEnabled(true);
    }
}

void PSBTOperationsDialog::broadcastTransaction()
{
    if (!m_transaction_data) return;
    CMutableTransaction mtx;
    // Finalizes again on its own, since the stored transaction may have all its signatures without
    // their being combined yet. `mtx` is usable just when this succeeds.
    if (!FinalizeAndExtractPSBT(*m_transaction_data, mtx)) {
        setStatusMessage(tr("Unknown error processing transaction."), StatusLevel::ERR);
        return;
    }
    const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
    // The node takes the most it may pay in all, so the rate is applied to this transaction's size.
    const CAmount max_fee{CFeeRate{MAX_BROADCAST_FEE_RATE}.GetFee(GetVirtualTransactionSize(*tx))};
    std::string error_text;
    const node::TransactionError error{m_client_model->node().broadcastTransaction(tx, max_fee, error_text)};
    if (error == node::TransactionError::OK) {
        setStatusMessage(tr("Transaction broadcast successfully! Transaction ID: %1")
                             .arg(QString::fromStdString(tx->GetHash().GetHex())),
                         StatusLevel::INFO);
    } else {
        setStatusMessage(tr("Transaction broadcast failed: %1")
                             .arg(QString::fromStdString(common::TransactionErrorString(error).translated)),
                         StatusLevel::ERR);
    }
}

void PSBTOperationsDialog::copyToClipboard()
{
    if (!m_transaction_data) return;
    const DataStream stream{Serialized(*m_transaction_data)};
    GUIUtil::setClipboard(
        QString::fromStdString(Base64Encode(std::span<const std::byte>{stream.data(), stream.size()})));
    setStatusMessage(tr("PSBT copied to clipboard."), StatusLevel::INFO);
}

void PSBTOperationsDialog::saveTransaction()
{
    if (!m_transaction_data) return;
    // The bytes are taken before the file dialog opens, so the file holds the transaction as it
    // was when saving was asked for.
    const DataStream stream{Serialized(*m_transaction_data)};

    const QuorvaneUnit unit{m_client_model->getOptionsModel()->getDisplayUnit()};
    QStringList parts;
    for (const PSBTOutput& out : m_transaction_data->outputs) {
        // Each output adds its address and amount, and the parts are joined by dashes: outputs of
        // 1 to A and 2 to B suggest a name of the form A-1-B-2.psbt, with the amounts in the
        // display unit.
        parts << OutputAddress(out) % "-" % QuorvaneUnits::format(unit, out.amount);
    }
    const QString suggested{parts.join("-") % ".psbt"};
    const QString filename{GUIUtil::getSaveFileName(this, tr("Save Transaction Data"), suggested,
                                                    tr("Partially Signed Transaction (Binary)") + " (*.psbt)")};
    // An empty name means the user cancelled, so the status line keeps its earlier message.
    if (filename.isEmpty()) return;

    // Binary mode keeps the platform from translating bytes that look like line ends, which would
    // corrupt the transaction. An existing file is emptied first.
    std::ofstream file{filename.toLocal8Bit().toStdString(), std::ios::out | std::ios::trunc | std::ios::binary};
    file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    file.close();
    // Tested after close, because buffered bytes may reach the disk no earlier than that. The one
    // test covers a failed open, write or close, as a stream keeps its failure state.
    if (!file) {
        setStatusMessage(tr("PSBT could not be saved to %1.").arg(filename), StatusLevel::ERR);
        return;
    }
    setStatusMessage(tr("PSBT saved to disk."), StatusLevel::INFO);
}

void PSBTOperationsDialog::setStatusMessage(const QString& message, StatusLevel level)
{
    m_ui->statusBar->setText(message);
    // There is no default case: a new level without its own case would leave the colour of the
    // previous message.
    switch (level) {
    case StatusLevel::INFO: m_ui->statusBar->setStyleSheet("QLabel { background-color : lightgreen }"); break;
    case StatusLevel::WARN: m_ui->statusBar->setStyleSheet("QLabel { background-color : orange }"); break;
    case StatusLevel::ERR: m_ui->statusBar->setStyleSheet("QLabel { background-color : red }"); break;
    }
    m_ui->statusBar->show();
}

// Zero stands for no wallet and for a failed fill as well as for no matching key, so a caller that
// must tell these apart has to check the wallet itself, as describeStatus does.
size_t PSBTOperationsDialog::countSignableInputs()
{
    if (!m_wallet_model) return 0;
    size_t n_signable{0};
    bool complete{false};
    if (fillTransaction(COUNT_OPTIONS, n_signable, complete)) return 0;
    return n_signable;
}

// Dereferences both the wallet model and the stored transaction unchecked. Its callers test for a
// wallet first and run once a transaction is stored.
std::optional<common::PSBTError> PSBTOperationsDialog::fillTransaction(const PSBTFillOptions& options, size_t& n_signed,
                                                                       bool& complete)
{
    return m_wallet_model->wallet().fillPSBT(options, &n_signed, *m_transaction_data, complete);
}

QString PSBTOperationsDialog::renderTransaction(const PartiallySignedTransaction& psbt)
{
    QString text;
    // Sums the outputs alone, including those that return to this wallet. Outputs of 1 and 2 QZN
    // with a fee of 0.01 give a total of 3; the fee is shown on its own line and not added.
    CAmount total{0};
    for (const PSBTOutput& out : psbt.outputs) {
        text += " * ";
        text +=
            tr("Sends %1 to %2").arg(QuorvaneUnits::formatWithUnit(QuorvaneUnit::QZN, out.amount), OutputAddress(out));
        if (m_wallet_model && m_wallet_model->wallet().txoutIsMine(CTxOut{out.amount, out.script})) {
            text += " (" + tr("own address") + ")";
        }
        text += "<br>";
        total += out.amount;
    }

    const PSBTAnalysis analysis{AnalyzePSBT(psbt)};
    text += " * ";
    // The fee is optional in the analysis. Without it the total is left out too, although it has
    // been summed by now.
    if (!analysis.fee) {
        text += tr("Unable to calculate transaction fee or total transaction amount.");
    } else {
        text += tr("Pays transaction fee: ");
        text += QuorvaneUnits::formatWithUnit(QuorvaneUnit::QZN, *analysis.fee);
        text += GUIUtil::HorizontalRule(m_ui->transactionDescription->palette(), QPalette::Base);
        const QuorvaneUnit unit{m_client_model->getOptionsModel()->getDisplayUnit()};
        text += QString("<b>%1</b>: <b>%2</b>").arg(tr("Total Amount"), QuorvaneUnits::formatHtmlWithUnit(unit, total));
        QStringList alternatives;
        // Repeats the total in the units other than the display unit, so that a reader used to
        // another unit can check the amount.
        for (const QuorvaneUnit other : QuorvaneUnits::availableUnits()) {
            if (other != unit) alternatives << QuorvaneUnits::formatHtmlWithUnit(other, total);
        }
        text += QString("<br /><span style='font-size:10pt; font-weight:normal;'>(=%1)</span>")
                    .arg(alternatives.join(" " + tr("or") + " "));
    }

    const size_t unsigned_inputs{CountPSBTUnsignedInputs(psbt)};
    if (unsigned_inputs > 0) {
        text += "<br><br>";
        text += tr("Transaction has %n unsigned input(s).", "", static_cast<int>(unsigned_inputs));
    }
    return text;
}

void PSBTOperationsDialog::describeStatus(const PartiallySignedTransaction& psbt)
{
    const PSBTAnalysis analysis{AnalyzePSBT(psbt)};
    // Called from refreshView, `psbt` is the stored transaction itself, which this count passes
    // through the wallet. The analysis above was made before that.
    const size_t n_signable{countSignableInputs()};
    switch (analysis.next) {
    case PSBTRole::UPDATER:
        setStatusMessage(tr("Transaction is missing some information about inputs."), StatusLevel::WARN);
        break;
    case PSBTRole::SIGNER: {
        QString text{tr("Transaction still needs signature(s).")};
        StatusLevel level{StatusLevel::INFO};
        // The order matters: `n_signable` is also zero without a wallet, and may be for a wallet
        // without private keys, so these are ruled out before the keys are called wrong.
        if (!m_wallet_model) {
            text += " " + tr("(But no wallet is loaded.)");
            level = StatusLevel::WARN;
        } else if (m_wallet_model->wallet().privateKeysDisabled()) {
            text += " " + tr("(But this wallet cannot sign transactions.)");
            level = StatusLevel::WARN;
        } else if (n_signable == 0) {
            text += " " + tr("(But this wallet does not have the right keys.)");
            level = StatusLevel::WARN;
        }
        setStatusMessage(text, level);
        break;
    }
    // A transaction that still has to be finalized counts as ready too, because
    // broadcastTransaction does that step itself.
    case PSBTRole::FINALIZER:
    case PSBTRole::EXTRACTOR:
        setStatusMessage(tr("Transaction is fully signed and ready for broadcast."), StatusLevel::INFO);
        break;
    default: setStatusMessage(tr("Transaction status is unknown."), StatusLevel::ERR); break;
    }
}

// Needs a stored transaction, as it dereferences it unchecked. openWithPSBT and signTransaction
// make sure of that.
void PSBTOperationsDialog::refreshView()
{
    m_ui->transactionDescription->setText(renderTransaction(*m_transaction_data));
    describeStatus(*m_transaction_data);
}
