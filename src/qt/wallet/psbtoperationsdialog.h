#pragma once

#include "psbt/psbt.h"

#include <QDialog>

class ClientModel;
class QPlainTextEdit;
class WalletModel;

/// Shows a partially signed transaction and offers to sign, save, copy and broadcast it.
///
/// So far it only shows the transaction in its Base64 form: the summary, the signing, the saving, the copying and
/// the broadcast are still to come.
class PSBTOperationsDialog : public QDialog
{
    Q_OBJECT

public:
    /// `wallet_model` may be null: the transaction can then be looked at but not signed.
    PSBTOperationsDialog(QWidget* parent, WalletModel* wallet_model, ClientModel* client_model);
    ~PSBTOperationsDialog() override;

    void openWithPSBT(PartiallySignedTransaction psbt);

private:
    WalletModel* const m_wallet_model;
    ClientModel* const m_client_model;
    PartiallySignedTransaction m_transaction_data;
    QPlainTextEdit* m_text{nullptr};
};
