#pragma once

#include "qt/widgets/sendcoinsrecipient.h"

#include <QDialog>
#include <QString>

class WalletModel;

namespace Ui {
class ReceiveRequestDialog;
} // namespace Ui

/// One payment request as its maker hands it on: the URI as a link and as a QR code, the address, and the amount,
/// label, message and wallet when there are any.
class ReceiveRequestDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReceiveRequestDialog(QWidget* parent = nullptr);
    ~ReceiveRequestDialog() override;

    void setModel(WalletModel* model);
    /// Needs the wallet model.
    void setInfo(const SendCoinsRecipient& info);

private Q_SLOTS:
    void on_btnCopyURI_clicked();
    void on_btnCopyAddress_clicked();
    void updateDisplayUnit();

private:
    /// The narrowest that the texts beside the captions are held to, however small the screen.
    static constexpr int MIN_CONTENT_WIDTH{300};
    /// The least height of the code and the information when they scroll, however short the screen.
    static constexpr int MIN_SCROLLED_HEIGHT{150};

    /// Holds the texts beside the captions to a width that keeps the dialog within its screen, within which they wrap,
    /// and lets the code and the information scroll above the buttons where the screen is not high enough for them.
    void fitToScreen();

    Ui::ReceiveRequestDialog* m_ui;
    WalletModel* m_model{nullptr};
    SendCoinsRecipient m_info;
};
