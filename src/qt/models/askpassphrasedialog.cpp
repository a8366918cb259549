/*
 * Asks for a wallet passphrase in one of four modes: encrypting, unlocking, unlocking for a
 * migration, or changing the passphrase. The mode decides which of the three edits are shown, when
 * Ok is enabled and which step runs on acceptance. Accepting copies the edits into secure strings,
 * blanks them, and then either calls the wallet model or hands the passphrase to the caller
 * through the output pointer. Key presses are watched along the way to warn about Caps Lock.
 */
#include "qt/models/askpassphrasedialog.h"

#include "interfaces/node.h"
#include "qt/forms/ui_askpassphrasedialog.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "util/translation.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>
#include <vector>

namespace {
// Limits the characters that each edit takes, and is also the number of bytes that TakeText
// reserves. ASCII text fits that reserve; longer UTF-8 text makes the string grow.
constexpr int MAX_PASSPHRASE_SIZE{1024};

/// Overwrites the text before clearing it, so that the typed characters do not linger in the edit's buffer.
void SecureClearLineEdit(QLineEdit* edit)
{
    edit->setText(QString(" ").repeated(edit->text().size()));
    edit->clear();
}

// Searches the whole length of the string, not just up to a terminator. It is asked only after a
// passphrase has failed, to choose a more helpful message.
bool HasNullCharacter(const SecureString& text)
{
    return text.find('\0') != SecureString::npos;
}

SecureString TakeText(const QLineEdit* edit)
{
    SecureString text;
    // Reserving first means that text within the limit is written once, without leaving copies
    // behind in smaller buffers as the string grows.
    text.reserve(MAX_PASSPHRASE_SIZE);
    const QByteArray utf8 = edit->text().toUtf8();
    // The explicit length keeps a null character inside the passphrase, where a plain C string
    // copy would stop at it.
    text.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    return text;
}
} // namespace

// `passphrase_out` is optional for Encrypt and Unlock but must be set for UnlockMigration, which
// writes through it unconditionally. It must stay valid until the dialog has been accepted or
// rejected.
AskPassphraseDialog::AskPassphraseDialog(Mode mode, QWidget* parent, SecureString* passphrase_out)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(new Ui::AskPassphraseDialog),
      m_mode{mode},
      m_passphrase_out{passphrase_out}
{
    ui->setupUi(this);
    for (QLineEdit* edit : {ui->passEdit1, ui->passEdit2, ui->passEdit3}) {
        edit->setMinimumSize(edit->sizeHint());
        edit->setMaxLength(MAX_PASSPHRASE_SIZE);
        // Key presses go to the focused edit before the dialog, so the filter is what lets
        // eventFilter see the letters typed.
        edit->installEventFilter(this);
    }

    // The first edit holds the existing passphrase, the second the new one and the third its
    // repetition. Encrypt hides the first, the unlock modes hide the last two, and ChangePass
    // shows them all.
    switch (m_mode) {
    case Encrypt:
        ui->warningLabel->setText(
            tr("Enter the new passphrase for the wallet.<br/>Please use a passphrase of <b>ten or more random "
               "characters</b>, or <b>eight or more words</b>."));
        ui->passLabel1->hide();
        ui->passEdit1->hide();
        setWindowTitle(tr("Encrypt wallet"));
        break;
    case Unlock:
    case UnlockMigration:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to unlock the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Unlock wallet"));
        break;
    case ChangePass:
        setWindowTitle(tr("Change passphrase"));
        ui->warningLabel->setText(tr("Enter the old passphrase and new passphrase for the wallet."));
        break;
    }
    // Sets the initial state of the Ok button: the edits are still empty, so it starts disabled.
    // The connections below keep it up to date from then on.
    textChanged();
    connect(ui->toggleShowPasswordButton, &QCheckBox::toggled, this, &AskPassphraseDialog::toggleShowPassword);
    for (QLineEdit* edit : {ui->passEdit1, ui->passEdit2, ui->passEdit3}) {
        connect(edit, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    }
    GUIUtil::handleCloseWindowShortcut(this);
}

AskPassphraseDialog::~AskPassphraseDialog()
{
    // Must run before the form is deleted, as it writes to the edits, and their change signals
    // lead to textChanged, which uses the form as well.
    secureClearPassFields();
    delete ui;
}

// The dialog does not delete the model. Unlock and ChangePass need one, and so does Encrypt when
// there is no `passphrase_out`, since it then encrypts the wallet itself.
void AskPassphraseDialog::setModel(WalletModel* model)
{
    m_model = model;
}

void AskPassphraseDialog::accept()
{
    // Encrypt and UnlockMigration may go on without a model because they can hand the passphrase
    // to the caller instead of using a wallet.
    if (!m_model && m_mode != Encrypt && m_mode != UnlockMigration) return;

    const SecureString old_pass = TakeText(ui->passEdit1);
    const SecureString new_pass = TakeText(ui->passEdit2);
    const SecureString new_pass_repeat = TakeText(ui->passEdit3);
    // The copies above must be taken first. The edits are blank from here on whatever the outcome,
    // so after a failed attempt the user types everything again, and Ok stays disabled until then.
    secureClearPassFields();

    switch (m_mode) {
    case Encrypt: acceptEncrypt(new_pass, new_pass_repeat); break;
    case Unlock: acceptUnlock(old_pass); break;
    case UnlockMigration:
        *m_passphrase_out = old_pass;
        // The passphrase is passed on as typed, without being tried on a wallet; whether it is
        // right shows only when the caller uses it.
        QDialog::accept();
        break;
    case ChangePass: acceptChangePass(old_pass, new_pass, new_pass_repeat); break;
    }
}

// Works in two ways. With `m_passphrase_out` set, it only collects the passphrase for a wallet
// that the caller handles; without it, the model encrypts its wallet here.
void AskPassphraseDialog::acceptEncrypt(const SecureString& new_pass, const SecureString& new_pass_repeat)
{
    if (new_pass.empty() || new_pass_repeat.empty()) return;
    GUIUtil::MessageBox confirm(
        QMessageBox::Question, tr("Confirm wallet encryption"),
        tr("Warning: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL OF "
           "YOUR QUORVANES</b>!") +
            "<br><br>" + tr("Are you sure you wish to encrypt your wallet?"),
        QMessageBox::Yes | QMessageBox::Cancel, this);
    confirm.button(QMessageBox::Yes)->setText(tr("Continue"));
    confirm.button(QMessageBox::Cancel)->setText(tr("Back"));
    // Pressing Enter at once therefore goes back instead of starting the encryption.
    confirm.setDefaultButton(QMessageBox::Cancel);
    if (confirm.exec() != QMessageBox::Yes) return;

    // Returning without accept or reject leaves the dialog open for another try.
    if (new_pass != new_pass_repeat) {
        GUIUtil::MessageBox::critical(this, tr("Wallet encryption failed"),
                                      tr("The supplied passphrases do not match."));
        return;
    }
    const QString reminder = tr("Remember that encrypting your wallet cannot fully protect your coins from being "
                                "stolen by malware infecting your computer.");
    if (m_passphrase_out) {
        *m_passphrase_out = new_pass;
        // The passphrase has been stored before this question is asked, so the caller must go by
        // the dialog's result and not by whether the string is filled.
        const auto answer =
            GUIUtil::MessageBox::warning(this, tr("Wallet to be encrypted"),
                                         "<qt>" + tr("Your wallet is about to be encrypted. ") + reminder + " " +
                                             tr("Are you sure you wish to encrypt your wallet?") + "</b></qt>",
                                         QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            QDialog::accept();
        } else {
            QDialog::reject();
        }
        return;
    }
    std::vector<bilingual_str> warnings;
    const bool encrypted{m_model->setWalletEncrypted(new_pass, warnings)};
    // What the wallet said of the encryption goes below the box's own text: on success what failed afterwards, on
    // failure why, a full disk among the reasons.
    QString afterwards;
    // The messages are escaped because the boxes below show rich text, where a "<" in a path or an
    // error would be read as a tag.
    for (const bilingual_str& warning : warnings)
        afterwards += "<br><br>" + QString::fromStdString(warning.translated).toHtmlEscaped();
    if (encrypted) {
        GUIUtil::MessageBox::warning(
            this, tr("Wallet encrypted"),
            "<qt>" + tr("Your wallet is now encrypted. ") + reminder + "<br><br><b>" +
                tr("IMPORTANT: Any previous backups you have made of your wallet file should be replaced with the "
                   "newly generated, encrypted wallet file. For security reasons, previous backups of the "
                   "unencrypted wallet file will become useless as soon as you start using the new, encrypted "
                   "wallet.") +
                "</b>" + afterwards + "</qt>");
    } else if (!m_model->node().shutdownRequested()) {
        // An encryption that the node's stop cut short left the file as it was, and a box would hold up the stop.
        // Where the wallet said why, that stands in place of an internal error, and says what the wallet was left as.
        const QString failed{warnings.empty() ? tr("Wallet encryption failed due to an internal error. Your wallet "
                                                   "was not encrypted.")
                                              : tr("Wallet encryption failed.")};
        GUIUtil::MessageBox::critical(this, tr("Wallet encryption failed"), "<qt>" + failed + afterwards + "</qt>");
    }
    // Reached after success and failure alike, so an accepted dialog does not prove that the
    // wallet was encrypted.
    QDialog::accept();
}

void AskPassphraseDialog::acceptUnlock(const SecureString& old_pass)
{
    try {
        // False asks the model to unlock. A false return is treated as a wrong passphrase, and the
        // dialog stays open so that the user can try again.
        if (m_model->setWalletLocked(false, old_pass)) {
            if (m_passphrase_out) *m_passphrase_out = old_pass;
            QDialog::accept();
        } else if (HasNullCharacter(old_pass)) {
            // For a passphrase typed as "ab", a null character and "cd", this message suggests
            // trying "ab" alone. A passphrase with a null character that unlocks the wallet never
            // gets here.
            GUIUtil::MessageBox::critical(
                this, tr("Wallet unlock failed"),
                tr("The passphrase entered for the wallet decryption is incorrect. It contains a null character (ie "
                   "- a zero byte). If the passphrase was set with a version of this software prior to 25.0, please "
                   "try again with only the characters up to — but not including — the first null character. If "
                   "this is successful, please set a new passphrase to avoid this issue in the future."));
        } else {
            GUIUtil::MessageBox::critical(this, tr("Wallet unlock failed"),
                                          tr("The passphrase entered for the wallet decryption was incorrect."));
        }
    } catch (const std::runtime_error& e) {
        // Failures that the model throws are shown with their own text, as they need not mean that
        // the passphrase was wrong. The dialog stays open here too.
        GUIUtil::MessageBox::critical(this, tr("Wallet unlock failed"), e.what());
    }
}

void AskPassphraseDialog::acceptChangePass(const SecureString& old_pass, const SecureString& new_pass,
                                           const SecureString& new_pass_repeat)
{
    // Compared before the model is called, so a mistyped repetition never touches the wallet.
    if (new_pass != new_pass_repeat) {
        GUIUtil::MessageBox::critical(this, tr("Wallet encryption failed"),
                                      tr("The supplied passphrases do not match."));
        return;
    }
    // Left unset because each way past the try block assigns it: the call either returns a value
    // or throws, and the handler returns.
    bool changed;
    try {
        changed = m_model->changePassphrase(old_pass, new_pass);
    } catch (const std::runtime_error& e) {
        GUIUtil::MessageBox::critical(this, tr("Passphrase change failed"), e.what());
        return;
    }
    if (changed) {
        GUIUtil::MessageBox::information(this, tr("Wallet encrypted"),
                                         tr("Wallet passphrase was successfully changed."));
        // Only a successful change closes the dialog; every other outcome leaves it open with
        // blank edits.
        QDialog::accept();
    } else if (HasNullCharacter(old_pass)) {
        GUIUtil::MessageBox::critical(
            this, tr("Passphrase change failed"),
            tr("The old passphrase entered for the wallet decryption is incorrect. It contains a null character (ie "
               "- a zero byte). If the passphrase was set with a version of this software prior to 25.0, please try "
               "again with only the characters up to — but not including — the first null character."));
    } else {
        GUIUtil::MessageBox::critical(this, tr("Passphrase change failed"),
                                      tr("The passphrase entered for the wallet decryption was incorrect."));
    }
}

// Enables Ok only when every edit that the mode shows has text. It does not compare the new
// passphrase with its repetition; that waits until the dialog is accepted, where a mismatch gets a
// message.
void AskPassphraseDialog::textChanged()
{
    bool accept_enabled{false};
    switch (m_mode) {
    case Encrypt: accept_enabled = !ui->passEdit2->text().isEmpty() && !ui->passEdit3->text().isEmpty(); break;
    case Unlock:
    case UnlockMigration: accept_enabled = !ui->passEdit1->text().isEmpty(); break;
    case ChangePass:
        accept_enabled =
            !ui->passEdit1->text().isEmpty() && !ui->passEdit2->text().isEmpty() && !ui->passEdit3->text().isEmpty();
        break;
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(accept_enabled);
}

bool AskPassphraseDialog::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key_event = static_cast<QKeyEvent*>(event);
        // The key press does not tell whether the lock is now on, so the flag is just flipped. If
        // it started out wrong, the next letter typed into an edit corrects it in eventFilter.
        if (key_event->key() == Qt::Key_CapsLock) m_caps_lock = !m_caps_lock;
        ui->capsLabel->setText(m_caps_lock ? tr("Warning: The Caps Lock key is on!") : QString());
    }
    return QWidget::event(event);
}

void AskPassphraseDialog::toggleShowPassword(bool show)
{
    ui->toggleShowPasswordButton->setDown(show);
    // Only the display changes; the text in the edits stays as it is, so this can be switched at
    // any time while typing.
    const auto mode = show ? QLineEdit::Normal : QLineEdit::Password;
    ui->passEdit1->setEchoMode(mode);
    ui->passEdit2->setEchoMode(mode);
    ui->passEdit3->setEchoMode(mode);
}

bool AskPassphraseDialog::eventFilter(QObject* object, QEvent* event)
{
    // A letter whose case contradicts Shift means Caps Lock is on.
    if (event->type() == QEvent::KeyPress) {
        const auto* key_event = static_cast<QKeyEvent*>(event);
        const QString text = key_event->text();
        // Keys such as Shift or the arrows produce no text, so there is no first character to
        // examine.
        if (!text.isEmpty()) {
            const QChar ch = text[0];
            const bool shift = key_event->modifiers() & Qt::ShiftModifier;
            // Without Shift, "A" means that the lock is on and "a" that it is off; with Shift it
            // is the other way round. Digits and punctuation say nothing about the lock and leave
            // the warning as it was.
            if ((shift && ch >= 'a' && ch <= 'z') || (!shift && ch >= 'A' && ch <= 'Z')) {
                m_caps_lock = true;
                ui->capsLabel->setText(tr("Warning: The Caps Lock key is on!"));
            } else if (ch.isLetter()) {
                m_caps_lock = false;
                ui->capsLabel->clear();
            }
        }
    }
    // The event is only observed: the base class's answer is returned, so the key still reaches
    // the edit.
    return QDialog::eventFilter(object, event);
}

// Covers all three edits whatever the mode, so callers need not know which are hidden. It runs on
// each acceptance and again on destruction, which catches text left behind by a cancelled dialog.
void AskPassphraseDialog::secureClearPassFields()
{
    SecureClearLineEdit(ui->passEdit1);
    SecureClearLineEdit(ui->passEdit2);
    SecureClearLineEdit(ui->passEdit3);
}
