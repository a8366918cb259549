#pragma once

#include <QDialog>

#include <memory>
#include <vector>

namespace interfaces {
class ExternalSigner;
} // namespace interfaces

namespace Ui {
class CreateWalletDialog;
} // namespace Ui

/// Asks for the name of a new wallet and how to make it. It creates nothing: the caller reads the answers once the
/// dialog is accepted. Its check boxes keep the choices consistent: an encrypted wallet has private keys and no
/// signer, a wallet without private keys is neither blank nor encrypted, and a signer's wallet has no private keys.
class CreateWalletDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CreateWalletDialog(QWidget* parent);
    ~CreateWalletDialog() override;

    /// `signers` holds none or one; with one, the dialog proposes a wallet on it.
    void setSigners(const std::vector<std::unique_ptr<interfaces::ExternalSigner>>& signers);

    QString walletName() const;
    bool isEncryptWalletChecked() const;
    bool isDisablePrivateKeysChecked() const;
    bool isMakeBlankWalletChecked() const;
    bool isExternalSignerChecked() const;

private:
    Ui::CreateWalletDialog* ui;
    bool m_has_signers{false};
};
