#pragma once

#include "primitives/txid.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/quorvaneunits.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class ClientModel;
class PartiallySignedTransaction;
class PlatformStyle;
class PreparedTransaction;
class SendCoinsEntry;
class QDateTime;
class Ui_SendCoinsDialog;
enum class SyncType;
enum class SynchronizationState;
struct CMutableTransaction;
struct SendCoinsRecipient;

namespace wallet {
class CCoinControl;
} // namespace wallet

/// The send page of one wallet: a list of recipient rows, the coin control frame, the fee section and the balance.
/// Pressing send validates the rows, unlocks the wallet for as long as the transaction is being made, asks the user
/// to confirm, and then broadcasts it, has an external signer sign it, or hands out a partially signed transaction.
/// The page never closes itself: accepting or rejecting it only empties it.
///
/// The fee choice (collapsed or not, recommended or custom, the target and the custom rate) is read from the GUI
/// settings when the page is made and written back when it is destroyed. GUI thread only.
class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    /// The confirmation targets offered, in blocks.
    static constexpr std::array<int, 9> confTargets{2, 4, 6, 12, 24, 48, 144, 504, 1008};
    /// Seconds during which the confirmation box keeps its send buttons disabled.
    static constexpr int SEND_CONFIRM_DELAY{3};

    explicit SendCoinsDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~SendCoinsDialog() override;

    /// Null is allowed.
    void setClientModel(ClientModel* client_model);
    /// Null is allowed, and leaves the page without a wallet.
    void setModel(WalletModel* model);

    /// Orders the tab chain through the rows after `prev`, then the three buttons; returns the last.
    QWidget* setupTabChain(QWidget* prev);

    /// Puts `address` into the only row while it is clear, otherwise into a new row.
    void setAddress(const QString& address);
    /// Fills a row with `rv` as `setAddress` picks one, unless a send is being prepared or confirmed.
    void pasteEntry(const SendCoinsRecipient& rv);
    /// Takes a payment request that has already been checked; always true.
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);

    /// The target for a selector index: indices outside the list give its first or last target.
    static int getConfTargetForIndex(int index);
    /// The first index whose target is at least `target`, the last one when none is.
    static int getIndexForConfTarget(int target);

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;
    SendCoinsEntry* addEntry();
    void updateTabsAndLabels();
    void setBalance(const interfaces::WalletBalances& balances);

Q_SIGNALS:
    void coinsSent(const Txid& txid);
    void message(const QString& title, const QString& message, unsigned int style);

private Q_SLOTS:
    void sendButtonClicked(bool checked);
    void on_buttonChooseFee_clicked();
    void on_buttonMinimizeFee_clicked();
    void removeEntry(SendCoinsEntry* entry);
    void useAvailableBalance(SendCoinsEntry* entry);
    void refreshBalance();
    void coinControlFeatureChanged(bool checked);
    void coinControlButtonClicked();
    void coinControlChangeChecked(Qt::CheckState state);
    void coinControlChangeEdited(const QString& text);
    void coinControlUpdateLabels();
    void coinControlClipboardQuantity();
    void coinControlClipboardAmount();
    void coinControlClipboardFee();
    void coinControlClipboardAfterFee();
    void coinControlClipboardBytes();
    void coinControlClipboardChange();
    void updateFeeSectionControls();
    void updateNumberOfBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, SyncType synctype,
                              SynchronizationState sync_state);
    void updateSmartFeeLabel();

protected:
    /// Tab and Shift+Tab go round the page's controls, each once: the rows' in their order, Send, Clear All and Add
    /// Recipient, then the page's others in the form's order. The window's own chain is not followed: rows that come
    /// and go leave it in pieces, which Tab went round without reaching the rest.
    bool focusNextPrevChild(bool next) override;

private:
    /// The only row while it is clear, otherwise a new one.
    SendCoinsEntry* entryToFill();
    /// Validates the rows, unlocks the wallet and has it make the transaction, and writes the three texts of the
    /// confirmation box. False when there is nothing to confirm: invalid rows, a refused unlock or a failed
    /// preparation, which has been reported. `unlock` receives the unlock, whose end locks again a wallet that it
    /// unlocked; the caller holds it for as long as the payment may need the keys.
    bool PrepareSendText(QString& question_string, QString& informative_text, QString& detailed_text,
                         std::optional<WalletModel::UnlockContext>& unlock);
    /// Has the external signer sign `psbtx`; false, with the failure shown, when it could not.
    bool signWithExternalSigner(PartiallySignedTransaction& psbtx, CMutableTransaction& mtx, bool& complete);
    /// Puts `psbt` on the clipboard in Base64 and offers to save it to a file in binary.
    void presentPSBT(PartiallySignedTransaction& psbt);
    /// Reports why a preparation failed; nothing for success.
    void processSendCoinsReturn(const WalletModel::SendCoinsReturn& send_coins_return,
                                const QString& msg_arg = QString());
    void minimizeFeeSection(bool minimize);
    void updateFeeMinimizedLabel();
    /// Copies the fee choice of the form into the coin control.
    void updateCoinControlState();

    Ui_SendCoinsDialog* ui;
    ClientModel* clientModel{nullptr};
    WalletModel* model{nullptr};
    std::unique_ptr<wallet::CCoinControl> m_coin_control;
    std::unique_ptr<PreparedTransaction> m_current_transaction;
    bool m_new_recipient_allowed{true};
    bool m_fee_minimized{true};
    const PlatformStyle* platformStyle;
};

/// The file name offered for a partially signed transaction to `recipients`: each one's label, or its address without
/// one, a dash and its amount in `unit`, joined by " - ", then ".psbt". Separators and NUL characters that a payment
/// request may have put into a label become underscores, so that the name stays one file in the chosen directory.
QString SuggestedPSBTFileName(const QList<SendCoinsRecipient>& recipients, QuorvaneUnit unit);
