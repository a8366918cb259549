#pragma once

#include "support/secure_allocator.h"

#include <QDialog>

class QLineEdit;
class WalletModel;

namespace Ui {
class AskPassphraseDialog;
} // namespace Ui

/// Asks for a wallet's pass phrase to encrypt, unlock or change it, or for a wallet about to be migrated. It does the
/// wallet operation itself through the wallet model, or, given `passphrase_out`, hands the pass phrase back there.
/// Typed text is overwritten before its fields are cleared. GUI thread only.
class AskPassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        Encrypt,
        Unlock,
        ChangePass,
        UnlockMigration,
    };

    /// `passphrase_out`, not owned, must outlive the dialog; `UnlockMigration` needs it.
    explicit AskPassphraseDialog(Mode mode, QWidget* parent, SecureString* passphrase_out = nullptr);
    ~AskPassphraseDialog() override;

    void accept() override;
    /// Needed for `Unlock` and `ChangePass`, and for `Encrypt` without `passphrase_out`.
    void setModel(WalletModel* model);

private Q_SLOTS:
    void textChanged();
    void secureClearPassFields();
    void toggleShowPassword(bool show);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void acceptEncrypt(const SecureString& new_pass, const SecureString& new_pass_repeat);
    void acceptUnlock(const SecureString& old_pass);
    void acceptChangePass(const SecureString& old_pass, const SecureString& new_pass,
                          const SecureString& new_pass_repeat);

    Ui::AskPassphraseDialog* ui;
    Mode m_mode;
    WalletModel* m_model{nullptr};
    bool m_caps_lock{false};
    SecureString* m_passphrase_out;
};
