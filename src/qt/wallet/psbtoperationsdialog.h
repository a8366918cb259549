#pragma once

#include "psbt/psbt.h"

#include <QDialog>
#include <QString>

#include <optional>

class ClientModel;
class WalletModel;
class Ui_PSBTOperationsDialog;

/// Shows a partially signed transaction, what it pays and how far its signing has come, and offers to sign it with
/// the current wallet, broadcast it once complete, copy it as Base64 or save it as a binary file.
///
/// Every outcome, failures included, is reported in the dialog's status line; nothing closes the dialog but its
/// close button.
class PSBTOperationsDialog : public QDialog
{
    Q_OBJECT

public:
    /// `wallet_model` may be null: the transaction can then be looked at, copied, saved and broadcast but not
    /// signed. `client_model` gives the node that broadcasts and the display unit.
    PSBTOperationsDialog(QWidget* parent, WalletModel* wallet_model, ClientModel* client_model);
    ~PSBTOperationsDialog() override;

    /// Shows `psbt` in place of any earlier one and sets the buttons by what the wallet can do with it.
    void openWithPSBT(PartiallySignedTransaction psbt);

public Q_SLOTS:
    void signTransaction();
    void broadcastTransaction();
    void copyToClipboard();
    void saveTransaction();

private:
    enum class StatusLevel { INFO, WARN, ERR };

    void setStatusMessage(const QString& message, StatusLevel level);
    size_t countSignableInputs();
    /// Fills the stored PSBT through the wallet, which there must be; `n_signed` counts the inputs it signed or
    /// could sign.
    std::optional<common::PSBTError> fillTransaction(const PSBTFillOptions& options, size_t& n_signed, bool& complete);
    QString renderTransaction(const PartiallySignedTransaction& psbt);
    void describeStatus(const PartiallySignedTransaction& psbt);
    void refreshView();

    Ui_PSBTOperationsDialog* m_ui;
    std::optional<PartiallySignedTransaction> m_transaction_data;
    WalletModel* m_wallet_model;
    ClientModel* m_client_model;
};
