#pragma once

#include "primitives/txid.h"

#include <QDialog>
#include <QString>

class ClientModel;
class PlatformStyle;
class QLabel;
class WalletModel;
struct SendCoinsRecipient;

/// The send page of a wallet.
///
/// So far this is the page's frame only, so that the wallet view can place and address it: the recipient entries,
/// the fee section, coin control, the confirmation and the sending itself are still to come.
class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~SendCoinsDialog() override;

    void setClientModel(ClientModel* client_model);
    void setModel(WalletModel* model);
    /// Puts `address` into the first recipient entry.
    void setAddress(const QString& address);
    /// Takes a payment request into a recipient entry; false if it cannot be paid from this wallet.
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);

Q_SIGNALS:
    void coinsSent(const Txid& txid);
    void message(const QString& title, const QString& message, unsigned int style);

private:
    const PlatformStyle* const m_platform_style;
    ClientModel* m_client_model{nullptr};
    WalletModel* m_model{nullptr};
};
