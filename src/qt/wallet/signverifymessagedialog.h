#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class PlatformStyle;
class WalletModel;

namespace Ui {
class SignVerifyMessageDialog;
} // namespace Ui

/// Signs a message with the key of one of the wallet's legacy key-hash addresses, and verifies anyone's signed
/// message. GUI thread only; signing asks for the wallet to be unlocked and locks it again afterwards.
class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    /// `platform_style` must outlive the dialog.
    explicit SignVerifyMessageDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~SignVerifyMessageDialog() override;

    /// Not owned; without one only verifying works.
    void setModel(WalletModel* model);
    void setAddress_SM(const QString& address);
    void setAddress_VM(const QString& address);
    /// Selects the signing tab, and shows the dialog when `show` is true.
    void showTab_SM(bool show);
    /// Selects the verifying tab, and shows the dialog when `show` is true.
    void showTab_VM(bool show);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void changeEvent(QEvent* e) override;

private Q_SLOTS:
    void on_addressBookButton_SM_clicked();
    void on_pasteButton_SM_clicked();
    void on_signMessageButton_SM_clicked();
    void on_copySignatureButton_SM_clicked();
    void on_clearButton_SM_clicked();
    void on_addressBookButton_VM_clicked();
    void on_verifyMessageButton_VM_clicked();
    void on_clearButton_VM_clicked();

private:
    void setButtonIcons();

    std::unique_ptr<Ui::SignVerifyMessageDialog> ui;
    WalletModel* m_model{nullptr};
    const PlatformStyle* const m_platform_style;
};
