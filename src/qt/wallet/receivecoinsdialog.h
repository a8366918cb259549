#pragma once

#include <QDialog>

class PlatformStyle;
class WalletModel;

/// The receive page of a wallet.
///
/// So far this is the page's frame only, so that the wallet view can place it: the request form, the table of
/// earlier requests and the request dialog with its QR code are still to come.
class ReceiveCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReceiveCoinsDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~ReceiveCoinsDialog() override;

    void setModel(WalletModel* model);

private:
    const PlatformStyle* const m_platform_style;
    WalletModel* m_model{nullptr};
};
