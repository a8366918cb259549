/*
 * Builds the form and wires its four check boxes so that ticking one disables and clears those
 * that cannot go with it. The handlers set off one another, since `setChecked` emits `toggled`
 * when it changes a box, and they settle because setting a box to the state it already has emits
 * nothing. `setSigners` fills in the form for a signer, and the getters just read the widgets.
 */
#include "qt/models/createwalletdialog.h"

#include "interfaces/node.h"
#include "qt/forms/ui_createwalletdialog.h"

#include <QPushButton>

CreateWalletDialog::CreateWalletDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(new Ui::CreateWalletDialog)
{
    ui->setupUi(this);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Create"));
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    ui->wallet_name_line_edit->setFocus(Qt::ActiveWindowFocusReason);

    // `textEdited` fires for typing only, not for `setText`, so code that fills in the name must
    // enable the button itself.
    connect(ui->wallet_name_line_edit, &QLineEdit::textEdited,
            [this](const QString& text) { ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty()); });

    connect(ui->encrypt_wallet_checkbox, &QCheckBox::toggled, [this](bool checked) {
        ui->disable_privkeys_checkbox->setEnabled(!checked);
        ui->external_signer_checkbox->setEnabled(m_has_signers && !checked);
        // A box that cannot be changed any more must not keep a choice the user can no longer see through.
        if (!ui->disable_privkeys_checkbox->isEnabled()) ui->disable_privkeys_checkbox->setChecked(false);
        if (!ui->external_signer_checkbox->isEnabled()) ui->external_signer_checkbox->setChecked(false);
    });

    connect(ui->disable_privkeys_checkbox, &QCheckBox::toggled, [this](bool checked) {
        ui->encrypt_wallet_checkbox->setEnabled(!checked);
        ui->blank_wallet_checkbox->setEnabled(!checked);
        // The clearing matters: with the blank box ticked, ticking and then unticking encryption
        // leaves `disable_privkeys_checkbox` enabled, and both could end up ticked otherwise.
        if (checked) ui->blank_wallet_checkbox->setChecked(false);
        if (!ui->encrypt_wallet_checkbox->isEnabled()) ui->encrypt_wallet_checkbox->setChecked(false);
    });

    // Leaves encryption alone, so a wallet may be both blank and encrypted.
    connect(ui->blank_wallet_checkbox, &QCheckBox::toggled, [this](bool checked) {
        ui->disable_privkeys_checkbox->setEnabled(!checked);
        if (checked) ui->disable_privkeys_checkbox->setChecked(false);
    });

    connect(ui->external_signer_checkbox, &QCheckBox::toggled, [this](bool checked) {
        ui->encrypt_wallet_checkbox->setEnabled(!checked);
        ui->blank_wallet_checkbox->setEnabled(!checked);
        ui->disable_privkeys_checkbox->setEnabled(!checked);
        // A signer holds the keys, so its wallet has none, and there is nothing to encrypt.
        ui->encrypt_wallet_checkbox->setChecked(false);
        // Unticking the signer clears this box too, and its handler then frees the encrypt and
        // blank boxes.
        ui->disable_privkeys_checkbox->setChecked(checked);
        ui->blank_wallet_checkbox->setChecked(false);
    });
}

CreateWalletDialog::~CreateWalletDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void CreateWalletDialog::setSigners(const std::vector<std::unique_ptr<interfaces::ExternalSigner>>& signers)
{
    // Set before any box is touched, as the encrypt handler reads it to decide whether the signer
    // box may be enabled.
    m_has_signers = !signers.empty();
    if (!m_has_signers) {
        ui->external_signer_checkbox->setEnabled(false);
        return;
    }
    ui->external_signer_checkbox->setEnabled(true);
    ui->external_signer_checkbox->setChecked(true);
    // The signer handler has set these boxes already, unless the signer box was ticked before,
    // when no signal comes; writing the states out covers both cases.
    ui->encrypt_wallet_checkbox->setEnabled(false);
    ui->encrypt_wallet_checkbox->setChecked(false);
    ui->blank_wallet_checkbox->setEnabled(false);
    ui->blank_wallet_checkbox->setChecked(false);
    ui->disable_privkeys_checkbox->setEnabled(false);
    ui->disable_privkeys_checkbox->setChecked(true);
    ui->wallet_name_line_edit->setText(QString::fromStdString(signers[0]->getName()));
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

// Returned as it stands in the field, with no trimming.
QString CreateWalletDialog::walletName() const
{
    return ui->wallet_name_line_edit->text();
}

bool CreateWalletDialog::isEncryptWalletChecked() const
{
    return ui->encrypt_wallet_checkbox->isChecked();
}

bool CreateWalletDialog::isDisablePrivateKeysChecked() const
{
    return ui->disable_privkeys_checkbox->isChecked();
}

bool CreateWalletDialog::isMakeBlankWalletChecked() const
{
    return ui->blank_wallet_checkbox->isChecked();
}

bool CreateWalletDialog::isExternalSignerChecked() const
{
    return ui->external_signer_checkbox->isChecked();
}
