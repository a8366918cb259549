/*
 * Presents one wallet to the GUI as a Qt object. Wallet callbacks may come from other threads, so
 * they are passed on as slot calls to the thread the model lives on, and a timer there compares
 * the wallet's balances with a cached copy and signals a difference. A payment goes through
 * `prepareTransaction`, which builds it and reports problems as a status, and then `sendCoins`,
 * which commits it and updates the address book. Signing a fee bump takes an `UnlockContext`,
 * which locks the wallet again at its end if it was locked before.
 */
#include "qt/models/walletmodel.h"

#include "interfaces/handler.h"
#include "interfaces/node.h"
#include "keys/key_io.h"
#include "psbt/psbt.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/preparedtransaction.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/wallet/recentrequeststablemodel.h"
#include "qt/wallet/sendconfirmationdialog.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/quorvaneunits.h"
#include "serialize/streams.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"

#include <QDebug>
#include <QMessageBox>
#include <QTimer>

#include <cassert>
#include <set>
#include <stdexcept>

namespace {
// A transaction notification merely raises a flag, so a changed balance can take this long to
// show, and longer while the wallet cannot answer `tryGetBalances`.
constexpr int POLL_INTERVAL_MS{250};
constexpr unsigned int MODAL_ERROR_STYLE{0x10000402};
constexpr unsigned int MODAL_INFORMATION_STYLE{0x10000000};
/// Seconds for which the fee bump's confirm buttons stay disabled.
constexpr int BUMP_CONFIRM_DELAY_SECONDS{3};

/// The first of the wallet's errors, or nothing when it gave none.
QString FirstError(const std::vector<bilingual_str>& errors)
{
    return errors.empty() ? QString() : QString::fromStdString(errors.front().translated);
}
} // namespace

// May run on a thread other than the GUI's, after which the creator moves the model over. The
// timer is a child and moves along, but it is not started here: a `QTimer` has to be started on
// the thread it lives on, which `startPollBalance` sees to.
WalletModel::WalletModel(std::unique_ptr<interfaces::Wallet> wallet, ClientModel& client_model,
                         const PlatformStyle* platform_style, QObject* parent)
    : QObject(parent),
      m_wallet{std::move(wallet)},
      m_client_model{&client_model},
      m_node{client_model.node()},
      m_options_model{client_model.getOptionsModel()},
      m_timer{new QTimer(this)}
{
    // Queued calls and signals copy their arguments, which Qt can do only for types it knows.
    // `updateAddressBook` receives its purpose this way.
    qRegisterMetaType<interfaces::WalletBalances>("interfaces::WalletBalances");
    qRegisterMetaType<wallet::AddressPurpose>("wallet::AddressPurpose");
    qRegisterMetaType<SendCoinsRecipient>("SendCoinsRecipient");
    m_address_table_model = new AddressTableModel(this, false);
    m_transaction_table_model = new TransactionTableModel(platform_style, this);
    m_recent_requests_table_model = new RecentRequestsTableModel(this);
    // Comes last, because a notification can arrive as soon as a handler exists, and the slots it
    // leads to use the table models made above.
    subscribeToCoreSignals();
}

WalletModel::~WalletModel()
{
    // The callbacks hold a bare `this`, so they are cut off before any part of the model goes.
    unsubscribeFromCoreSignals();
    // Dropped by hand while `m_wallet`, which handed them out, still exists, so that the order
    // does not depend on how the members are declared.
    m_handler_can_get_addrs_changed.reset();
    m_handler_show_progress.reset();
    m_handler_transaction_changed.reset();
    m_handler_address_book_changed.reset();
    m_handler_status_changed.reset();
    m_handler_unload.reset();
}

// Invoked by name, so that it runs on the model's thread whichever thread made the model. Call it
// once: a second call would connect the timer again and double the polls of each tick.
void WalletModel::startPollBalance()
{
    pollBalanceChanged();
    connect(m_timer, &QTimer::timeout, this, &WalletModel::timerTimeout);
    // Qt does not support exceptions that leave a slot, and the poll calls into the wallet; hence
    // the guarded connection, reached through a signal of the model.
    GUIUtil::ExceptionSafeConnect(this, &WalletModel::timerTimeout, this, &WalletModel::pollBalanceChanged);
    m_timer->start(POLL_INTERVAL_MS);
}

// Null detaches the model: polling stops and `getLastBlockProcessed` answers with a zero hash.
// Setting another client model later does not start the timer again.
void WalletModel::setClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    if (!m_client_model) m_timer->stop();
}

void WalletModel::updateStatus()
{
    if (getEncryptionStatus() != m_recorded_status) Q_EMIT encryptionStatusChanged();
}

// Asks the wallet for balances only after a new tip or a changed transaction, so most idle ticks
// cost one hash comparison.
void WalletModel::pollBalanceChanged()
{
    // Neither a new block nor a changed transaction: the balances cannot have moved, and the wallet is not asked.
    if (!m_force_check_balance_changed && m_cached_last_update_tip == getLastBlockProcessed()) return;

    interfaces::WalletBalances new_balances;
    uint256 block_hash;
    // On failure the flag and the cached tip stay as they are, so the next tick tries again.
    if (!m_wallet->tryGetBalances(new_balances, block_hash)) return;

    // The wallet may lag behind the node. With tip A cached and the node at B, a wallet still at A
    // returns A: nothing is updated, and the next tick asks again. Once it returns B, B is cached
    // and the polling goes quiet.
    if (m_force_check_balance_changed || block_hash != m_cached_last_update_tip) {
        // No change is lost by clearing the flag after the balances were read: `updateTransaction`
        // is queued to this same thread, so it raises the flag again after this poll.
        m_force_check_balance_changed = false;
        m_cached_last_update_tip = block_hash;
        checkBalanceChanged(new_balances);
        // Needed even when the balances are equal, since a new block alone adds a confirmation to
        // older transactions.
        if (m_transaction_table_model) m_transaction_table_model->updateConfirmations();
    }
}

// Shared by the poll and `sendCoins`. Comparing with the cache keeps the poll after a payment from
// announcing the same balances twice.
void WalletModel::checkBalanceChanged(const interfaces::WalletBalances& new_balances)
{
    if (new_balances == m_cached_balances) return;
    m_cached_balances = new_balances;
    Q_EMIT balanceChanged(new_balances);
}

// Does no work itself, so that a burst of notifications, say 500 within one tick, leads to a
// single balance query.
void WalletModel::updateTransaction()
{
    m_force_check_balance_changed = true;
}

void WalletModel::updateAddressBook(const QString& address, const QString& label, bool isMine,
                                    wallet::AddressPurpose purpose, int status)
{
    if (m_address_table_model) m_address_table_model->updateEntry(address, label, isMine, purpose, status);
}

// With coins selected by hand the wallet is asked for their sum; otherwise the answer is the
// cached balance, which may be one poll old. `coin_control` may be null.
CAmount WalletModel::getAvailableBalance(const wallet::CCoinControl* coin_control)
{
    if (coin_control && coin_control->HasSelected()) return m_wallet->getAvailableBalance(*coin_control);
    return m_cached_balances.balance;
}

bool WalletModel::validateAddress(const QString& address) const
{
    return IsValidDestinationString(address.toStdString());
}

// Encryption is tested first, so an encrypted wallet without private keys counts as `Locked` or
// `Unlocked`, never as `NoKeys`. Code that cares about the keys must ask for them separately, as
// `requestUnlock` does.
WalletModel::EncryptionStatus WalletModel::getEncryptionStatus() const
{
    if (m_wallet->isCrypted()) return m_wallet->isLocked() ? Locked : Unlocked;
    return m_wallet->privateKeysDisabled() ? NoKeys : Unencrypted;
}

bool WalletModel::setWalletEncrypted(const SecureString& passphrase, std::vector<bilingual_str>& warnings)
{
    return m_wallet->encryptWallet(passphrase, warnings);
}

bool WalletModel::setWalletLocked(bool locked, const SecureString& pass_phrase)
{
    if (locked) return m_wallet->lock();
    return m_wallet->unlock(pass_phrase);
}

// A wallet that the user had unlocked is locked first, and nothing here unlocks it again.
bool WalletModel::changePassphrase(const SecureString& old_pass, const SecureString& new_pass)
{
    m_wallet->lock();
    return m_wallet->changeWalletPassphrase(old_pass, new_pass);
}

WalletModel::UnlockContext WalletModel::requestUnlock()
{
    // A wallet without private keys has nothing to unlock, whatever its encryption flags say.
    if (m_wallet->privateKeysDisabled()) return UnlockContext(this, true, false);
    const bool was_locked = getEncryptionStatus() == Locked;
    // The status is read again straight after this, so the passphrase must be asked in a directly
    // connected slot that returns when the user is done. If the user cancels, the wallet is still
    // `Locked` and the context is invalid.
    if (was_locked) Q_EMIT requireUnlock();
    const bool valid = getEncryptionStatus() != Locked;
    // A wallet that was already unlocked gets no relock, so it stays as the user left it.
    return UnlockContext(this, valid, was_locked);
}

WalletModel::UnlockContext::UnlockContext(WalletModel* wallet, bool valid, bool relock)
    : m_wallet{wallet}, m_valid{valid}, m_relock{relock}
{}

// Locks only what the request unlocked: after a cancelled request `m_relock` is set but `m_valid`
// is not, and nothing happens.
WalletModel::UnlockContext::~UnlockContext()
{
    if (m_wallet && m_valid && m_relock) m_wallet->setWalletLocked(true);
}

WalletModel::UnlockContext::UnlockContext(UnlockContext&& other) noexcept
    : m_wallet{other.m_wallet}, m_valid{other.m_valid}, m_relock{other.m_relock}
{
    // Only one of the two may lock the wallet when it ends.
    other.m_relock = false;
}

WalletModel::UnlockContext& WalletModel::UnlockContext::operator=(UnlockContext&& other) noexcept
{
    // Without this test, assigning a context to itself would lock the wallet while it is still in
    // use.
    if (this != &other) {
        // The context being overwritten ends here, so it settles its own relock as the destructor
        // would.
        if (m_wallet && m_valid && m_relock) m_wallet->setWalletLocked(true);
        m_wallet = other.m_wallet;
        m_valid = other.m_valid;
        m_relock = other.m_relock;
        other.m_relock = false;
    }
    return *this;
}

uint256 WalletModel::getLastBlockProcessed() const
{
    return m_client_model ? m_client_model->getBestBlockHash() : uint256{};
}

QString WalletModel::getWalletName() const
{
    return QString::fromStdString(m_wallet->getWalletName());
}

QString WalletModel::getDisplayName() const
{
    return GUIUtil::WalletDisplayName(getWalletName());
}

bool WalletModel::isMultiwallet() const
{
    return m_node.walletLoader().getWallets().size() > 1;
}

// A signer can fail in two ways, by a returned error or by a `std::runtime_error`, and each gets
// its own box.
void WalletModel::displayAddress(const std::string& address) const
{
    const CTxDestination dest = DecodeDestination(address);
    try {
        util::Result<void> result = m_wallet->displayAddress(dest);
        if (!result) {
            GUIUtil::MessageBox::warning(nullptr, tr("Signer error"),
                                         QString::fromStdString(ResultErrorText(result).translated));
        }
    } catch (const std::runtime_error& e) {
        GUIUtil::MessageBox::critical(nullptr, tr("Can't display address"), e.what());
    }
}

// Later address book notifications reach only the new table, so whoever shows the old one must
// fetch the model again.
void WalletModel::refresh(bool pk_hash_only)
{
    m_address_table_model = new AddressTableModel(this, pk_hash_only);
}

// Builds the transaction without committing it. The checks run from cheap to costly, and the first
// failure decides the status.
WalletModel::SendCoinsReturn WalletModel::prepareTransaction(PreparedTransaction& transaction,
                                                             const wallet::CCoinControl& coin_control)
{
    // Cleared first, so that a failed attempt does not leave the transaction of an earlier one
    // behind.
    transaction.transaction().reset();
    const QList<SendCoinsRecipient> recipients = transaction.getRecipients();
    // `OK` here comes with no transaction, so the status alone does not mean there is something to
    // send.
    if (recipients.empty()) return OK;

    CAmount total{0};
    bool subtract_fee{false};
    std::vector<wallet::CRecipient> vec_send;
    std::set<QString> addresses;
    int count{0};
    for (const SendCoinsRecipient& rcp : recipients) {
        if (rcp.subtract_fee_from_amount) subtract_fee = true;
        if (!IsValidDestinationString(rcp.address.toStdString())) return InvalidAddress;
        if (rcp.amount <= 0) return InvalidAmount;
        addresses.insert(rcp.address);
        ++count;
        vec_send.push_back({DecodeDestination(rcp.address.toStdString()), rcp.amount, rcp.subtract_fee_from_amount});
        total += rcp.amount;
    }
    // The set drops repeats: recipients A, B, A give two addresses against a count of three.
    if (static_cast<int>(addresses.size()) != count) return DuplicateAddress;
    // The fee is not counted yet. With a balance of 10, payments of 10 pass here, and it is left
    // to `createTransaction` to find room for the fee.
    if (total > getAvailableBalance(&coin_control)) return AmountExceedsBalance;

    try {
        auto& new_tx = transaction.transaction();
        // A wallet without private keys cannot sign, so it is not asked to.
        auto result =
            m_wallet->createTransaction(vec_send, coin_control, !m_wallet->privateKeysDisabled(), std::nullopt);
        if (!result) {
            // This failure is explained to the user here, whereas codes such as `InvalidAddress`
            // are returned silently and left to the caller to word.
            Q_EMIT message(tr("Send Coins"), QString::fromStdString(ResultErrorText(result).translated),
                           MODAL_ERROR_STYLE);
            return TransactionCreationFailed;
        }
        new_tx = result->tx;
        transaction.setFee(result->fee);
        if (subtract_fee && new_tx) {
            // When recipients bear the fee they get less than was typed, so their amounts are
            // taken over from the built transaction. The change position tells which output
            // belongs to no recipient; -1 stands for no change.
            transaction.assignRecipientAmounts(result->change_pos ? static_cast<int>(*result->change_pos) : -1);
        }
        // Tested after the transaction and fee were stored, so the caller still has both with
        // `AbsurdFee`. A fee equal to the limit passes.
        if (result->fee > m_wallet->getDefaultMaxTxFee()) return AbsurdFee;
    } catch (const std::runtime_error& err) {
        Q_EMIT message(tr("Send Coins"), QString::fromStdString(err.what()), MODAL_ERROR_STYLE);
        return TransactionCreationFailed;
    }
    return OK;
}

// Expects a transaction from `prepareTransaction`. Once the commit has succeeded the answer is
// true, whatever becomes of the address book entries.
bool WalletModel::sendCoins(PreparedTransaction& transaction)
{
    std::vector<std::string> messages;
    for (const SendCoinsRecipient& rcp : transaction.getRecipients()) {
        if (!rcp.message.isEmpty()) messages.push_back(rcp.message.toStdString());
    }
    const auto committed{m_wallet->commitTransaction(transaction.transaction(), std::move(messages))};
    if (!committed) {
        Q_EMIT message(tr("Send Coins"), QString::fromStdString(ResultErrorText(committed).translated),
                       MODAL_ERROR_STYLE);
        return false;
    }
    // The wallet makes the payment again where the chain went back under its lock time, under another txid.
    transaction.setTransaction(*committed);
    // The bytes for `coinsSent` are made from the committed transaction, which may differ from the
    // prepared one.
    const CTransactionRef tx = *committed;

    DataStream stream;
    stream << WITH_WITNESS(*tx);
    const QByteArray serialized(reinterpret_cast<const char*>(stream.data()), static_cast<qsizetype>(stream.size()));

    for (const SendCoinsRecipient& rcp : transaction.getRecipients()) {
        const CTxDestination dest = DecodeDestination(rcp.address.toStdString());
        const std::string label = rcp.label.toStdString();
        std::string name;
        if (!m_wallet->getAddress(dest, &name, nullptr)) {
            // An unknown address is added even when its label is empty.
            m_wallet->setAddressBook(dest, label, wallet::AddressPurpose::SEND);
        } else if (name != label) {
            // Changes the label without naming a purpose, so that paying one of the wallet's own
            // receiving addresses does not turn it into a sending address.
            m_wallet->setAddressBook(dest, label, std::nullopt);
        }
        // Emitted per recipient with the same bytes, so a payment to three recipients signals
        // three times.
        Q_EMIT coinsSent(this, rcp, serialized);
    }
    // Unlike the poll, this does not give up when the wallet is busy, so the new balance shows
    // without waiting for a tick.
    checkBalanceChanged(m_wallet->getBalances());
    return true;
}

// True means either a committed replacement or a PSBT copied to the clipboard; `new_hash` is
// passed on only to the commit, so the draft path leaves it untouched. False after a cancelled
// question comes without an error box.
bool WalletModel::bumpFee(Txid hash, Txid& new_hash)
{
    std::vector<bilingual_str> errors;
    CAmount old_fee{0};
    CAmount new_fee{0};
    CMutableTransaction mtx;
    if (!m_wallet->createBumpTransaction(hash, wallet::CCoinControl{}, errors, old_fee, new_fee, mtx)) {
        GUIUtil::MessageBox::critical(nullptr, tr("Fee bump error"),
                                      tr("Increasing transaction fee failed") + "<br />(" + FirstError(errors) + ")");
        return false;
    }

    const QuorvaneUnit unit{m_options_model->getDisplayUnit()};
    const auto amount{[unit](CAmount value) {
        return QuorvaneUnits::formatHtmlWithUnit(unit, value, false, QuorvaneUnits::DigitGrouping::STANDARD);
    }};
    QString question{tr("Do you want to increase the fee?")};
    question.append("<br />");
    question.append("<table style=\"text-align: left;\">");
    question.append("<tr><td>");
    question.append(tr("Current fee:"));
    question.append("</td><td>");
    question.append(amount(old_fee));
    question.append("</td></tr><tr><td>");
    question.append(tr("Increase:"));
    question.append("</td><td>");
    question.append(amount(new_fee - old_fee));
    question.append("</td></tr><tr><td>");
    question.append(tr("New fee:"));
    question.append("</td><td>");
    question.append(amount(new_fee));
    question.append("</td></tr></table>");
    if (m_options_model->getCoinControlFeatures()) {
        question.append("<br><br>");
        question.append(tr("Warning: This may pay the additional fee by reducing change outputs or adding inputs, "
                           "when necessary. It may add a new change output if one does not already exist. These "
                           "changes may potentially leak privacy."));
    }

    // Without private keys the bump can be sent only through an external signer; otherwise the
    // dialog's draft option is what remains.
    const bool enable_send{!m_wallet->privateKeysDisabled() || m_wallet->hasExternalSigner()};
    auto* confirmation{new SendConfirmationDialog(tr("Confirm fee bump"), question, QString(), QString(),
                                                  BUMP_CONFIRM_DELAY_SECONDS, enable_send,
                                                  m_options_model->getEnablePSBTControls(), nullptr)};
    // The dialog is gone when `exec()` returns, so only the copied answer may be used after it.
    confirmation->setAttribute(Qt::WA_DeleteOnClose);
    const int answer{confirmation->exec()};
    if (answer != QMessageBox::Yes && answer != QMessageBox::Save) return false;

    if (answer == QMessageBox::Save) {
        PartiallySignedTransaction psbtx(mtx, /*version=*/2);
        bool complete{false};
        // Filling without signing needs no unlocked wallet, which is why this branch ends before
        // `requestUnlock`.
        const std::optional<common::PSBTError> err{m_wallet->fillPSBT(
            PSBTFillOptions{.sign = false, .sighash_type = std::nullopt, .finalize = true, .zqp32_derivs = true},
            nullptr, psbtx, complete)};
        // A transaction that is complete without any signature of ours is no draft that anyone needs to sign.
        if (err || complete) {
            GUIUtil::MessageBox::critical(nullptr, tr("Fee bump error"), tr("Can't draft transaction."));
            return false;
        }
        GUIUtil::setClipboard(QString::fromStdString(EncodePsbtBase64(psbtx)));
        Q_EMIT message(tr("PSBT copied"), tr("Fee-bump PSBT copied to clipboard"), MODAL_INFORMATION_STYLE);
        return true;
    }

    // Has to be a named variable that lives to the end of the function: a temporary would lock the
    // wallet again before the signing below.
    const UnlockContext ctx{requestUnlock()};
    if (!ctx.isValid()) return false;
    if (!m_wallet->signBumpTransaction(mtx)) {
        GUIUtil::MessageBox::critical(nullptr, tr("Fee bump error"), tr("Can't sign transaction."));
        return false;
    }
    if (!m_wallet->commitBumpTransaction(hash, std::move(mtx), errors, new_hash)) {
        GUIUtil::MessageBox::critical(nullptr, tr("Fee bump error"),
                                      tr("Could not commit transaction") + "<br />(" + FirstError(errors) + ")");
        return false;
    }
    return true;
}

// The callbacks may run on the thread that raised the notification, so they leave the model's
// state alone and invoke a slot. Slots are found by name at run time; the asserts catch one that
// was renamed or whose arguments no longer match.
void WalletModel::subscribeToCoreSignals()
{
    m_handler_unload = m_wallet->handleUnload([this] {
        qDebug() << "NotifyUnload";
        // On the model's own thread this emits at once, inside the wallet's notification. The
        // controller therefore listens through a queued connection, so that the model is not
        // deleted while its callback still runs.
        const bool invoked = QMetaObject::invokeMethod(this, "unload");
        assert(invoked);
    });
    m_handler_status_changed = m_wallet->handleStatusChanged([this] {
        qDebug() << "NotifyKeyStoreStatusChanged";
        const bool invoked = QMetaObject::invokeMethod(this, "updateStatus", Qt::QueuedConnection);
        assert(invoked);
    });
    m_handler_address_book_changed =
        m_wallet->handleAddressBookChanged([this](const CTxDestination& address, const std::string& label, bool is_mine,
                                                  wallet::AddressPurpose purpose, ChangeType status) {
            // Converted to strings here, since the references need not outlive the callback while
            // the slot may run later.
            const QString str_address = QString::fromStdString(EncodeDestination(address));
            const QString str_label = QString::fromStdString(label);
            qDebug() << "NotifyAddressBookChanged: " + str_address + " " + str_label +
                            " isMine=" + QString::number(is_mine) +
                            " purpose=" + QString::number(static_cast<uint8_t>(purpose)) +
                            " status=" + QString::number(status);
            const bool invoked = QMetaObject::invokeMethod(this, "updateAddressBook", Q_ARG(QString, str_address),
                                                           Q_ARG(QString, str_label), Q_ARG(bool, is_mine),
                                                           Q_ARG(wallet::AddressPurpose, purpose), Q_ARG(int, status));
            assert(invoked);
        });
    // Which transaction changed does not matter, as the next poll reads the balances as a whole.
    m_handler_transaction_changed = m_wallet->handleTransactionChanged([this](const Txid&, ChangeType) {
        const bool invoked = QMetaObject::invokeMethod(this, "updateTransaction", Qt::QueuedConnection);
        assert(invoked);
    });
    m_handler_show_progress = m_wallet->handleShowProgress([this](const std::string& title, int progress) {
        const bool invoked =
            QMetaObject::invokeMethod(this, "showProgress", Qt::QueuedConnection,
                                      Q_ARG(QString, QString::fromStdString(title)), Q_ARG(int, progress));
        assert(invoked);
    });
    m_handler_can_get_addrs_changed = m_wallet->handleCanGetAddressesChanged([this] {
        const bool invoked = QMetaObject::invokeMethod(this, "canGetAddressesChanged");
        assert(invoked);
    });
}

// Needs all six handlers set, as `subscribeToCoreSignals` leaves them. Slot calls already queued
// are not withdrawn here; Qt discards them when the model is destroyed.
void WalletModel::unsubscribeFromCoreSignals()
{
    m_handler_unload->disconnect();
    m_handler_status_changed->disconnect();
    m_handler_address_book_changed->disconnect();
    m_handler_transaction_changed->disconnect();
    m_handler_show_progress->disconnect();
    m_handler_can_get_addrs_changed->disconnect();
}
