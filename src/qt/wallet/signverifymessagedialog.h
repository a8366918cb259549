#pragma once

#include <QDialog>
#include <QString>

class PlatformStyle;
class QTabWidget;
class WalletModel;

/// Signs a message with one of the wallet's addresses, and verifies a signed message.
///
/// So far this is the dialog's frame only: its two tabs, selected by the main window's actions. The fields, the
/// address pickers, the signing and the verification are still to come.
class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignVerifyMessageDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~SignVerifyMessageDialog() override;

    void setModel(WalletModel* model);
    void setAddress_SM(const QString& address);
    void setAddress_VM(const QString& address);
    /// Selects the signing tab, and shows the dialog when `show` is true.
    void showTab_SM(bool show);
    /// Selects the verifying tab, and shows the dialog when `show` is true.
    void showTab_VM(bool show);

private:
    const PlatformStyle* const m_platform_style;
    WalletModel* m_model{nullptr};
    QTabWidget* m_tabs{nullptr};
};
