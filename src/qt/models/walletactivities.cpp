// The wallet activities: each asks, shows a busy dialog while the wallet loader works on the controller's activity
// thread, reports on the GUI thread, and finishes.

#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "qt/models/askpassphrasedialog.h"
#include "qt/models/createwalletdialog.h"
#include "qt/models/walletcontroller.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStringList>
#include <QTimer>

#include <stdexcept>

namespace {
// The wallet's creation flags, as the wallet loader reads them.
constexpr uint64_t FLAG_DISABLE_PRIVATE_KEYS{uint64_t{1} << 32};
// The shifted one is 64 bits wide because shifting a 32-bit int this far is undefined. Each flag
// has a bit of its own, so createWallet can combine them with a bitwise or.
constexpr uint64_t FLAG_BLANK_WALLET{uint64_t{1} << 33};
constexpr uint64_t FLAG_DESCRIPTORS{uint64_t{1} << 34};
constexpr uint64_t FLAG_EXTERNAL_SIGNER{uint64_t{1} << 35};

// Capacity that the create activity reserves for its passphrase, so that text up to this length
// does not make the string reallocate.
constexpr int MAX_PASSPHRASE_SIZE{1024};
/// The create activity leaves its busy dialog up for a moment on each side of the loader call.
constexpr int CREATE_STEP_DELAY_MS{500};

// What a migration does, said of the wallet chosen and of a wallet restored first.
const char* const MIGRATION_EXPLANATION{QT_TRANSLATE_NOOP(
    "MigrateWalletActivity",
    "Migrating the wallet will convert this wallet"
    " to one or more descriptor wallets. A new wallet backup will need to be made.\nIf this wallet contains any "
    "watchonly scripts, a new wallet will be created which contains those watchonly scripts.\nIf this wallet "
    "contains any solvable but not watched scripts, a different and new wallet will be created which contains those "
    "scripts.\n\nThe migration process will create a backup of the wallet before migrating. This backup file will "
    "be named after the last part of the wallet's path, followed by _<seconds since 1970>.legacy.bak (the default "
    "wallet's begins with default_wallet), and can be found in the wallets directory, whichever directory holds the "
    "wallet; the box that reports the migration names it. In the event "
    "of an incorrect migration, the backup can be restored and migrated again with \"Restore and Migrate Wallet "
    "File…\" in the \"Migrate Wallet\" menu.")};
// Only marked for translation here; restore_and_migrate looks it up through tr(), so the context
// named in the macro has to match that class.
const char* const RESTORE_AND_MIGRATION_EXPLANATION{QT_TRANSLATE_NOOP(
    "MigrateWalletActivity",
    "Restoring the wallet will copy the backup file to the wallets directory and place it in the standard wallet "
    "directory layout. The original file will not be modified.\n\nMigrating the wallet will convert the restored "
    "wallet"
    " to one or more descriptor wallets. A new wallet backup will need to be made.\nIf this wallet contains any "
    "watchonly scripts, a new wallet will be created which contains those watchonly scripts.\nIf this wallet "
    "contains any solvable but not watched scripts, a different and new wallet will be created which contains those "
    "scripts.\n\nThe migration process will create a backup of the wallet before migrating. This backup file will "
    "be named after the last part of the wallet's path, followed by _<seconds since 1970>.legacy.bak (the default "
    "wallet's begins with default_wallet), and can be found in the wallets directory, whichever directory holds the "
    "wallet; the box that reports the migration names it. In the event "
    "of an incorrect migration, the backup can be restored and migrated again with \"Restore and Migrate Wallet "
    "File…\" in the \"Migrate Wallet\" menu.")};
} // namespace

// The controller is the QObject parent, so an activity that never finishes is destroyed with it.
// The widget serves only as parent for the dialogs and boxes.
WalletControllerActivity::WalletControllerActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : QObject(wallet_controller), m_wallet_controller{wallet_controller}, m_parent_widget{parent_widget}
{
    // An activity frees itself, so each path through it has to end in finished(). The deletion is
    // deferred because the signal is emitted from inside the activity's own methods, which still
    // have to return.
    connect(this, &WalletControllerActivity::finished, this, &QObject::deleteLater);
}

WalletControllerActivity::~WalletControllerActivity()
{
    // The busy dialog is a child of the parent widget, not of the activity, so it would otherwise
    // outlive an activity that is destroyed before it finishes.
    closeProgressDialog();
}

void WalletControllerActivity::showProgressDialog(const QString& title_text, const QString& label_text,
                                                  bool show_minimized)
{
    // A migration after a restore calls this a second time; the first dialog goes before its
    // pointer is overwritten below.
    closeProgressDialog();
    auto* progress_dialog = new QProgressDialog(m_parent_widget);
    m_progress_dialog = progress_dialog;
    progress_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // This closes the dialog for an activity that reports nothing, such as loading the wallets,
    // where no other step takes it down before the end.
    connect(this, &WalletControllerActivity::finished, progress_dialog, &QWidget::close);

    progress_dialog->setWindowTitle(title_text);
    progress_dialog->setLabelText(label_text);
    // Equal bounds turn the bar into a busy indicator, as the loader reports no progress here. The
    // cancel button goes as well, since nothing in these activities can interrupt a loader call.
    progress_dialog->setRange(0, 0);
    progress_dialog->setCancelButton(nullptr);
    progress_dialog->setWindowModality(Qt::ApplicationModal);
    GUIUtil::PolishProgressDialog(progress_dialog);
    progress_dialog->setValue(0);
    // Shown now rather than on the dialog's own timer: the timer could fire once the report's box is up, inside
    // its event loop, and the busy dialog would then cover the box and take its keys.
    if (show_minimized) {
        progress_dialog->showMinimized();
    } else {
        progress_dialog->show();
    }
}

void WalletControllerActivity::closeProgressDialog()
{
    // Deleted at once: a deferred deletion would wait for the event loop of the box shown next.
    delete m_progress_dialog;
}

// Returns true when a box was shown or the node is stopping, so a caller may add a success box
// only on false. An error takes precedence: with one error and two warnings, only the error is
// shown. It opens boxes, so it must run on the GUI thread, after the worker has filled the
// messages.
bool WalletControllerActivity::reportErrorOrWarnings(const QString& failure_title, const QString& warning_title)
{
    closeProgressDialog();
    // A box would hold the node's stop until someone answers it, and a call that the stop cut short failed at nothing.
    if (node().shutdownRequested()) return true;
    if (!m_error_message.untranslated.empty()) {
        GUIUtil::MessageBox::critical(m_parent_widget, failure_title,
                                      QString::fromStdString(m_error_message.translated));
        return true;
    }
    if (!m_warning_message.empty()) {
        // All warnings share one box, one per line, so the user answers once however many there
        // are.
        QStringList warnings;
        for (const bilingual_str& warning : m_warning_message)
            warnings << QString::fromStdString(warning.translated);
        GUIUtil::MessageBox::warning(m_parent_widget, warning_title, warnings.join("\n"));
        return true;
    }
    return false;
}

CreateWalletActivity::CreateWalletActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{
    // Reserved before the passphrase dialog gets the string's address, so that typing a passphrase
    // does not move the text from buffer to buffer.
    m_passphrase.reserve(MAX_PASSPHRASE_SIZE);
}

CreateWalletActivity::~CreateWalletActivity()
{
    // Both dialogs are kept until the activity ends, as createWallet reads the create dialog after
    // it was accepted. One that was destroyed earlier has had its pointer nulled by its destroyed
    // handler, so it is not deleted twice.
    delete m_create_wallet_dialog;
    delete m_passphrase_dialog;
}

void CreateWalletActivity::askPassphrase()
{
    // The dialog gets the address of the member, not of a local, because show() returns at once
    // and the answer arrives long after this method has ended.
    m_passphrase_dialog = new AskPassphraseDialog(AskPassphraseDialog::Encrypt, m_parent_widget, &m_passphrase);
    m_passphrase_dialog->setWindowModality(Qt::ApplicationModal);
    m_passphrase_dialog->show();

    connect(m_passphrase_dialog, &QObject::destroyed, [this] { m_passphrase_dialog = nullptr; });
    // Connecting after show() misses nothing: the user's answer arrives through the event loop,
    // which runs again only once this method has returned.
    connect(m_passphrase_dialog, &QDialog::accepted, [this] { createWallet(); });
    connect(m_passphrase_dialog, &QDialog::rejected, [this] { Q_EMIT finished(); });
}

// Reached from the create dialog directly, or from the passphrase dialog when encryption was
// chosen. The GUI thread gathers the input, the worker creates the wallet, and finish() reports
// back on the GUI thread.
void CreateWalletActivity::createWallet()
{
    showProgressDialog(tr("Create Wallet"),
                       tr("Creating Wallet <b>%1</b>…").arg(m_create_wallet_dialog->walletName().toHtmlEscaped()));

    // Name and flags are read here and copied into the lambda, because widgets must not be touched
    // from the worker thread.
    const std::string name = m_create_wallet_dialog->walletName().toStdString();
    // A descriptor wallet is the base and each checked box adds its bit: disabled private keys and
    // a blank wallet together give 0x700000000, bits 32, 33 and 34.
    uint64_t flags{FLAG_DESCRIPTORS};
    if (m_create_wallet_dialog->isDisablePrivateKeysChecked()) flags |= FLAG_DISABLE_PRIVATE_KEYS;
    if (m_create_wallet_dialog->isMakeBlankWalletChecked()) flags |= FLAG_BLANK_WALLET;
    if (m_create_wallet_dialog->isExternalSignerChecked()) flags |= FLAG_EXTERNAL_SIGNER;

    // With the worker as context object, the lambda runs on the worker's thread. The activity
    // outlives it, since finished() is emitted only by the finish() that the lambda schedules
    // last.
    QTimer::singleShot(CREATE_STEP_DELAY_MS, worker(), [this, name, flags] {
        // The passphrase is still empty here if the encrypt box was left unchecked, as only the
        // passphrase dialog is given it to fill.
        auto wallet = node().walletLoader().createWallet(name, m_passphrase, flags, m_warning_message);
        if (wallet) {
            // This runs on the worker thread, so getOrCreateWallet is called from outside the GUI
            // thread here and in the other activities.
            m_wallet_model = m_wallet_controller->getOrCreateWallet(std::move(*wallet));
        } else {
            m_error_message = ResultErrorText(wallet);
        }
        // Using the activity as context brings the call back to the GUI thread. The results travel
        // in members without a lock: the worker writes them before posting this event, and
        // finish() reads them after it.
        QTimer::singleShot(CREATE_STEP_DELAY_MS, this, &CreateWalletActivity::finish);
    });
}

void CreateWalletActivity::finish()
{
    reportErrorOrWarnings(tr("Create wallet failed"), tr("Create wallet warning"));
    // A warning does not hold back the wallet: created() follows once the box is answered. After a
    // failure the model is null and only finished() goes out, which has to stay last because it
    // schedules the deletion.
    if (m_wallet_model) Q_EMIT created(m_wallet_model);
    Q_EMIT finished();
}

void CreateWalletActivity::create()
{
    m_create_wallet_dialog = new CreateWalletDialog(m_parent_widget);

    std::vector<std::unique_ptr<interfaces::ExternalSigner>> signers;
    // Failing to list signers does not end the activity. After the box, the create dialog opens
    // with an empty list, so wallets without a signer can still be created.
    try {
        signers = node().listExternalSigners();
    } catch (const std::runtime_error& e) {
        GUIUtil::MessageBox::critical(nullptr, tr("Can't list signers"), e.what());
    }
    // Two or more signers count as none: the list is emptied rather than cut to the first, so the
    // dialog cannot offer an arbitrary one.
    if (signers.size() > 1) {
        GUIUtil::MessageBox::critical(
            nullptr, tr("Too many external signers found"),
            QString::fromStdString("More than one external signer found. Please connect only one "
                                   "at a time."));
        signers.clear();
    }
    m_create_wallet_dialog->setSigners(signers);

    m_create_wallet_dialog->setWindowModality(Qt::ApplicationModal);
    m_create_wallet_dialog->show();

    connect(m_create_wallet_dialog, &QObject::destroyed, [this] { m_create_wallet_dialog = nullptr; });
    connect(m_create_wallet_dialog, &QDialog::rejected, [this] { Q_EMIT finished(); });
    // The accepted dialog has to stay alive past this point, as createWallet still reads the name
    // and the check boxes from it, possibly only after the passphrase was entered.
    connect(m_create_wallet_dialog, &QDialog::accepted, [this] {
        if (m_create_wallet_dialog->isEncryptWalletChecked()) {
            askPassphrase();
        } else {
            createWallet();
        }
    });
}

OpenWalletActivity::OpenWalletActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{}

void OpenWalletActivity::finish()
{
    // The result is not needed, because a wallet that opened without warnings gets no box of its
    // own.
    reportErrorOrWarnings(tr("Open wallet failed"), tr("Open wallet warning"));
    if (m_wallet_model) Q_EMIT opened(m_wallet_model);
    Q_EMIT finished();
}

void OpenWalletActivity::open(const std::string& path)
{
    // The label carries markup, so the name is escaped; a wallet called a<i>b would otherwise turn
    // part of the label italic.
    showProgressDialog(tr("Open Wallet"),
                       tr("Opening Wallet <b>%1</b>…").arg(GUIUtil::WalletDisplayName(path).toHtmlEscaped()));

    // Even with no delay the call goes through the worker's event loop, so open() returns at once
    // and the GUI can paint the busy dialog. The path is copied, since the caller's string may be
    // gone by then.
    QTimer::singleShot(0, worker(), [this, path] {
        auto wallet = node().walletLoader().loadWallet(path, m_warning_message);
        if (wallet) {
            m_wallet_model = m_wallet_controller->getOrCreateWallet(std::move(*wallet));
        } else {
            m_error_message = ResultErrorText(wallet);
        }
        QTimer::singleShot(0, this, &OpenWalletActivity::finish);
    });
}

LoadWalletsActivity::LoadWalletsActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{}

void LoadWalletsActivity::load(bool show_loading_minimized)
{
    showProgressDialog(tr("Load Wallets"), tr("Loading wallets…"), show_loading_minimized);

    QTimer::singleShot(0, worker(), [this] {
        // Nothing is loaded from disk at this point: the loop wraps the wallets that the loader
        // already holds. With none, it does nothing and the activity still finishes.
        for (auto& wallet : node().walletLoader().getWallets()) {
            m_wallet_controller->getOrCreateWallet(std::move(wallet));
        }
        // The signal is emitted from the GUI thread, as it closes the busy dialog. There is no
        // error to report, so no finish() method is needed.
        QTimer::singleShot(0, this, [this] { Q_EMIT finished(); });
    });
}

RestoreWalletActivity::RestoreWalletActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{}

void RestoreWalletActivity::restore(const fs::path& backup_file, const std::string& wallet_name)
{
    showProgressDialog(tr("Restore Wallet"),
                       tr("Restoring Wallet <b>%1</b>…").arg(QString::fromStdString(wallet_name).toHtmlEscaped()));

    QTimer::singleShot(0, worker(), [this, backup_file, wallet_name] {
        // Loading is requested along with the restore because the result has to hold a wallet for
        // the model made below.
        auto wallet = node().walletLoader().restoreWallet(backup_file, wallet_name, m_warning_message,
                                                          /*load_after_restore=*/true);
        if (wallet) {
            m_wallet_model = m_wallet_controller->getOrCreateWallet(std::move(*wallet));
        } else {
            m_error_message = ResultErrorText(wallet);
        }
        QTimer::singleShot(0, this, &RestoreWalletActivity::finish);
    });
}

void RestoreWalletActivity::finish()
{
    // False means no error, no warning and no stop, and only then does the success box appear. A
    // restore with warnings shows those instead, yet still emits restored() below.
    if (!reportErrorOrWarnings(tr("Restore wallet failed"), tr("Restore wallet warning"))) {
        GUIUtil::MessageBox::information(m_parent_widget, tr("Restore wallet message"),
                                         QString::fromStdString("Wallet restored successfully \n"));
    }
    if (m_wallet_model) Q_EMIT restored(m_wallet_model);
    Q_EMIT finished();
}

MigrateWalletActivity::MigrateWalletActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{}

// Called by migrate() directly and by restore_and_migrate() once the backup is in place. It must
// run on the GUI thread, since it may ask for the passphrase before handing the migration to the
// worker.
void MigrateWalletActivity::do_migrate(const std::string& name, bool load_after_migration)
{
    // A local is enough here, unlike in the create activity, because exec() blocks until the
    // dialog is answered; the lambda below then takes its own copy. It stays empty for a wallet
    // that is not encrypted.
    SecureString passphrase;
    if (node().walletLoader().isEncrypted(name)) {
        // The restore's busy dialog, if any, would cover the question.
        closeProgressDialog();
        AskPassphraseDialog dialog(AskPassphraseDialog::UnlockMigration, m_parent_widget, &passphrase);
        if (dialog.exec() == QDialog::Rejected) {
            // Nothing else would end the activity, and the restore before it left its busy dialog to the end.
            Q_EMIT finished();
            return;
        }
    }

    showProgressDialog(tr("Migrate Wallet"),
                       tr("Migrating Wallet <b>%1</b>…").arg(GUIUtil::HtmlEscape(QString::fromStdString(name))));

    QTimer::singleShot(0, worker(), [this, name, passphrase, load_after_migration] {
        auto res = node().walletLoader().migrateWallet(name, passphrase, load_after_migration);
        if (res) {
            // The report is built up sentence by sentence on the worker and shown later by
            // finish(). Names, paths and warnings are escaped so that none of their characters is
            // taken for markup.
            m_success_message = tr("The wallet '%1' was migrated successfully.")
                                    .arg(GUIUtil::HtmlEscape(GUIUtil::WalletDisplayName(name)));
            if (!res->backup_path.empty()) {
                m_success_message += QChar(' ') + tr("The old wallet was saved as '%1'.")
                                                      .arg(GUIUtil::HtmlEscape(PathToUtf8String(res->backup_path)));
            }
            // The name is set only if the migration made such a wallet, so it is tested before it
            // is dereferenced; the same goes for the solvable scripts below.
            if (res->watchonly_wallet_name) {
                m_success_message +=
                    QChar(' ') + tr("Watchonly scripts have been migrated to a new wallet named '%1'.")
                                     .arg(GUIUtil::HtmlEscape(GUIUtil::WalletDisplayName(*res->watchonly_wallet_name)));
            }
            if (res->solvables_wallet_name) {
                m_success_message +=
                    QChar(' ') + tr("Solvable but not watched scripts have been migrated to a new wallet named '%1'.")
                                     .arg(GUIUtil::HtmlEscape(GUIUtil::WalletDisplayName(*res->solvables_wallet_name)));
            }
            // Warnings join the success text instead of m_warning_message, so the user gets one
            // box rather than two.
            for (const bilingual_str& warning : res->warnings) {
                m_success_message += QChar(' ') + GUIUtil::HtmlEscape(QString::fromStdString(warning.translated));
            }
            // Without loading, the model stays null, so finish() does not emit migrated(), and the
            // text tells the user how to open the wallet.
            if (load_after_migration) {
                m_wallet_model = m_wallet_controller->getOrCreateWallet(std::move(res->wallet));
            } else {
                m_success_message += QChar(' ') + tr("The wallet was not loaded after migration. You can open it "
                                                     "from the \"File > Open wallet\" menu.");
            }
        } else {
            m_error_message = ResultErrorText(res);
        }
        QTimer::singleShot(0, this, &MigrateWalletActivity::finish);
    });
}

void MigrateWalletActivity::migrate(const std::string& name)
{
    GUIUtil::MessageBox box(m_parent_widget);
    box.setWindowTitle(tr("Migrate wallet"));
    box.setText(tr("Are you sure you wish to migrate the wallet <i>%1</i>?")
                    .arg(GUIUtil::HtmlEscape(GUIUtil::WalletDisplayName(name))));
    box.setInformativeText(tr(MIGRATION_EXPLANATION));
    auto* load_checkbox = new QCheckBox(tr("Load wallet after migration"));
    load_checkbox->setToolTip(tr("If the node is pruned and the wallet was created before the pruned height, the "
                                 "migration process may fail trying to load the migrated wallet."));
    load_checkbox->setChecked(true);
    // The box takes ownership of the check box. It may still be read after exec(), because the box
    // lives until this method returns.
    box.setCheckBox(load_checkbox);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Yes);
    // Any answer but Yes ends the activity here, before a busy dialog is shown or the worker is
    // involved; without the signal the object would linger until the controller goes.
    if (box.exec() != QMessageBox::Yes) {
        Q_EMIT finished();
        return;
    }
    do_migrate(name, load_checkbox->isChecked());
}

void MigrateWalletActivity::restore_and_migrate(const fs::path& path, const std::string& wallet_name)
{
    GUIUtil::MessageBox box(m_parent_widget);
    box.setWindowTitle(tr("Restore and Migrate wallet"));
    box.setText(tr("Are you sure you wish to restore the wallet file <i>%1</i> to <i>%2</i> and migrate it?")
                    .arg(GUIUtil::HtmlEscape(PathToUtf8String(path)),
                         GUIUtil::HtmlEscape(GUIUtil::WalletDisplayName(wallet_name))));
    // This box has no check box for loading, unlike the one in migrate(): a wallet restored for
    // migration is loaded afterwards in any case.
    box.setInformativeText(tr(RESTORE_AND_MIGRATION_EXPLANATION));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes) {
        Q_EMIT finished();
        return;
    }

    showProgressDialog(
        tr("Restore Wallet"),
        tr("Restoring Wallet <b>%1</b>…").arg(GUIUtil::HtmlEscape(GUIUtil::WalletDisplayName(wallet_name))));

    QTimer::singleShot(0, worker(), [this, path, wallet_name] {
        // Restored without loading: the migration loads it.
        auto res = node().walletLoader().restoreWallet(path, wallet_name, m_warning_message,
                                                       /*load_after_restore=*/false);
        // A failed restore skips the migration and goes straight to finish(), which shows the
        // restore's error under the title of a failed migration.
        if (!res) {
            m_error_message = ResultErrorText(res);
            QTimer::singleShot(0, this, &MigrateWalletActivity::finish);
            return;
        }
        // The second stage starts from the GUI thread because it may open the passphrase dialog.
        // The restore's busy dialog stays up until do_migrate closes or replaces it, so there is
        // no gap between the stages.
        QTimer::singleShot(0, this, [this, wallet_name] { do_migrate(wallet_name, /*load_after_migration=*/true); });
    });
}

// Does its own reporting instead of calling reportErrorOrWarnings, since a success is always
// announced here and its warnings are already part of the message.
void MigrateWalletActivity::finish()
{
    // As for the other activities: once the node stops, a box would hold up the stop, and a call that the stop cut
    // short failed at nothing.
    closeProgressDialog();
    if (!node().shutdownRequested()) {
        if (!m_error_message.untranslated.empty()) {
            GUIUtil::MessageBox::critical(m_parent_widget, tr("Migration failed"),
                                          QString::fromStdString(m_error_message.translated));
        } else {
            GUIUtil::MessageBox::information(m_parent_widget, tr("Migration Successful"), m_success_message);
        }
    }
    // The model is set only after a successful migration that was asked to load the wallet; in the
    // other cases listeners get finished() alone.
    if (m_wallet_model) Q_EMIT migrated(m_wallet_model);
    Q_EMIT finished();
}
