/*
 * Drives the wallet creation and passphrase dialogs through their own widgets, without showing
 * them or loading a wallet. Each test makes the application first, since widgets cannot exist
 * before it, then finds the controls by object name and changes them. The signals run directly on
 * the test's thread, so each effect can be checked on the next line. The checks build on the state
 * left by the steps before them, so their order matters.
 */
#include "interfaces/node.h"
#include "qt/models/askpassphrasedialog.h"
#include "qt/models/createwalletdialog.h"
#include "unit/qt/qt_application.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Supplies just a name, which the creation dialog takes over as the name of the wallet.
class FakeSigner : public interfaces::ExternalSigner
{
public:
    std::string getName() override { return "device"; }
};

struct WalletChoices {
    bool encrypt, disable_keys, blank, signer;
};

WalletChoices Choices(const CreateWalletDialog& dialog)
{
    // Filled by position: the order here must match that of the fields, as four bools would swap
    // without a compile error.
    return {dialog.isEncryptWalletChecked(), dialog.isDisablePrivateKeysChecked(), dialog.isMakeBlankWalletChecked(),
            dialog.isExternalSignerChecked()};
}

TEST(CreateWalletDialog, KeepsTheChoicesConsistent)
{
    GuiTestApplication();
    CreateWalletDialog dialog{nullptr};
    std::vector<std::unique_ptr<interfaces::ExternalSigner>> signers;
    signers.push_back(std::make_unique<FakeSigner>());
    dialog.setSigners(signers);
    auto* encrypt = dialog.findChild<QCheckBox*>("encrypt_wallet_checkbox");
    auto* disable_keys = dialog.findChild<QCheckBox*>("disable_privkeys_checkbox");
    auto* blank = dialog.findChild<QCheckBox*>("blank_wallet_checkbox");
    auto* signer = dialog.findChild<QCheckBox*>("external_signer_checkbox");

    // A signer's wallet has no keys of its own, so nothing to encrypt and nothing to leave blank.
    EXPECT_EQ(dialog.walletName(), "device");
    // Nothing has been clicked yet: handing over a signer is enough to tick its box and settle the
    // other choices.
    const WalletChoices on_signer = Choices(dialog);
    EXPECT_TRUE(!on_signer.encrypt && on_signer.disable_keys && !on_signer.blank && on_signer.signer);
    EXPECT_FALSE(encrypt->isEnabled() || disable_keys->isEnabled() || blank->isEnabled());

    // Giving up the signer frees the other boxes and also takes back the tick that the signer had
    // put on disabled private keys.
    signer->setChecked(false);
    EXPECT_TRUE(encrypt->isEnabled() && disable_keys->isEnabled() && blank->isEnabled());
    EXPECT_FALSE(disable_keys->isChecked());

    // Encryption needs private keys in the wallet, so it locks both choices that would leave it
    // without them.
    encrypt->setChecked(true);
    EXPECT_FALSE(disable_keys->isEnabled());
    EXPECT_FALSE(signer->isEnabled());
    encrypt->setChecked(false);

    blank->setChecked(true);
    EXPECT_FALSE(disable_keys->isEnabled());
    blank->setChecked(false);
    // The box comes back enabled but not ticked: a lock that ends must not leave a choice that the
    // user never made.
    EXPECT_TRUE(disable_keys->isEnabled());
    EXPECT_FALSE(disable_keys->isChecked());

    // The same exclusion seen from the other side: without private keys, neither encryption nor a
    // blank wallet can be chosen.
    disable_keys->setChecked(true);
    EXPECT_FALSE(encrypt->isEnabled() || blank->isEnabled());
    EXPECT_FALSE(encrypt->isChecked() || blank->isChecked());
}

TEST(CreateWalletDialog, NeedsANameAndNoSignerDisablesThatChoice)
{
    GuiTestApplication();
    CreateWalletDialog dialog{nullptr};
    dialog.setSigners({});
    auto* ok = dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
    auto* name = dialog.findChild<QLineEdit*>("wallet_name_line_edit");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(ok->text(), "Create");
    // A single space is enough to enable the button, so the name is not trimmed before the check;
    // only removing it again disables the button.
    QTest::keyClicks(name, " ");
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("external_signer_checkbox")->isEnabled());
    // Unticking encryption enables the boxes that it had locked. The signer's box must stay out of
    // that while there is no signer to choose.
    dialog.findChild<QCheckBox*>("encrypt_wallet_checkbox")->setChecked(true);
    dialog.findChild<QCheckBox*>("encrypt_wallet_checkbox")->setChecked(false);
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("external_signer_checkbox")->isEnabled());
}

TEST(AskPassphraseDialog, MigrationHandsThePassphraseBackWithoutAWallet)
{
    GuiTestApplication();
    SecureString passphrase;
    AskPassphraseDialog dialog{AskPassphraseDialog::UnlockMigration, nullptr, &passphrase};
    auto* ok = dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
    auto* edit = dialog.findChild<QLineEdit*>("passEdit1");
    EXPECT_FALSE(ok->isEnabled());
    // The dialog is never shown, so `isVisible` would be false for every child. `isVisibleTo`
    // tells whether the field would appear along with the dialog.
    EXPECT_FALSE(dialog.findChild<QLineEdit*>("passEdit2")->isVisibleTo(&dialog));
    edit->setText(QString("p%1ss").arg(QChar(0x00e4)));
    EXPECT_TRUE(ok->isEnabled());
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The passphrase comes back as UTF-8: the one character U+00E4 becomes the two bytes C3 A4, so
    // four characters make five bytes.
    EXPECT_EQ(passphrase, SecureString{"p\xc3\xa4ss"});
    // Accepting also empties the field, so the passphrase does not stay behind in the widget.
    EXPECT_TRUE(edit->text().isEmpty());
}

// Goes through both letter cases with and without Shift. The warning must already be showing when
// the digit and the plain small letter are typed, or those steps could not tell a kept warning
// from a cleared one.
TEST(AskPassphraseDialog, WarnsOfCapsLockFromTheLettersTyped)
{
    GuiTestApplication();
    AskPassphraseDialog dialog{AskPassphraseDialog::Encrypt, nullptr};
    auto* edit = dialog.findChild<QLineEdit*>("passEdit2");
    auto* caps = dialog.findChild<QLabel*>("capsLabel");
    EXPECT_EQ(edit->maxLength(), 1024);
    // A letter whose case contradicts Shift gives Caps Lock away; a digit tells nothing.
    QTest::keyClick(edit, 'A', Qt::ShiftModifier);
    EXPECT_TRUE(caps->text().isEmpty());
    QTest::keyClick(edit, 'A');
    EXPECT_EQ(caps->text(), "Warning: The Caps Lock key is on!");
    QTest::keyClick(edit, '7');
    EXPECT_EQ(caps->text(), "Warning: The Caps Lock key is on!");
    QTest::keyClick(edit, 'a');
    EXPECT_TRUE(caps->text().isEmpty());
    QTest::keyClick(edit, 'a', Qt::ShiftModifier);
    EXPECT_EQ(caps->text(), "Warning: The Caps Lock key is on!");
}

} // namespace
