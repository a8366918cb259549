#pragma once

#include "qt/widgets/sendcoinsrecipient.h"
#include "support/secure_allocator.h"
#include "util/fs.h"
#include "util/translation.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AskPassphraseDialog;
class ClientModel;
class CreateWalletDialog;
class PlatformStyle;
class QProgressDialog;
class QThread;
class QWidget;
class WalletControllerActivity;
class WalletModel;

namespace interfaces {
class Handler;
class Node;
class Wallet;
} // namespace interfaces

/// Whether wallets may be used at all: -disablewallet is not set.
bool WalletEnabled();

/// Gives every loaded wallet exactly one wallet model, however it was loaded (at start-up, by an activity, over RPC),
/// and deletes the model when the node unloads the wallet. It owns the thread on which the activities make their slow
/// wallet-loader calls. Lives on the GUI thread; only `getOrCreateWallet` may be called from other threads.
///
/// `m_mutex` guards the list of models and is never held while waiting for the GUI thread or the wallet side.
class WalletController : public QObject
{
    Q_OBJECT

public:
    /// `client_model` and `platform_style` must outlive the controller.
    WalletController(ClientModel& client_model, const PlatformStyle* platform_style, QObject* parent);
    /// Waits for a running activity step to end.
    ~WalletController() override;

    /// The wallet's model, made and announced with `walletAdded` the first time a wallet of that name is seen.
    WalletModel* getOrCreateWallet(std::unique_ptr<interfaces::Wallet> wallet);

    /// The wallets of the wallets directory by name, each with whether it is open and its database format.
    std::map<std::string, std::pair<bool, std::string>> listWalletDir() const;

    /// Both ask first; the models go once the node reports the unloads. What the unload could not write is shown in a
    /// box after it.
    void closeWallet(WalletModel* wallet_model, QWidget* parent = nullptr);
    void closeAllWallets(QWidget* parent = nullptr);

Q_SIGNALS:
    /// Emitted on the thread that made the model.
    void walletAdded(WalletModel* wallet_model);
    /// Emitted on the GUI thread just before the model is deleted.
    void walletRemoved(WalletModel* wallet_model);
    void coinsSent(WalletModel* wallet_model, SendCoinsRecipient recipient, QByteArray transaction);

private:
    friend class WalletControllerActivity;

    void removeAndDeleteWallet(WalletModel* wallet_model);
    void showCloseWarnings(std::vector<bilingual_str> warnings, QWidget* parent);
    /// Removes the model of an unloaded wallet, once no dialog other than a progress dialog waits for the user.
    void handleUnload(WalletModel* wallet_model);

    QThread* const m_activity_thread;
    QObject* const m_activity_worker;
    ClientModel& m_client_model;
    interfaces::Node& m_node;
    const PlatformStyle* const m_platform_style;
    mutable QMutex m_mutex;
    std::vector<WalletModel*> m_wallets;
    std::unique_ptr<interfaces::Handler> m_handler_load_wallet;
};

/// One wallet operation for the user: its questions, a busy dialog while the wallet loader works on the controller's
/// activity thread, and the report. It ends with `finished` on every path and then deletes itself.
class WalletControllerActivity : public QObject
{
    Q_OBJECT

public:
    /// `parent_widget` parents the dialogs and must outlive the activity.
    WalletControllerActivity(WalletController* wallet_controller, QWidget* parent_widget);
    /// A busy dialog still up goes with the activity.
    ~WalletControllerActivity() override;

Q_SIGNALS:
    void finished();

protected:
    interfaces::Node& node() const { return m_wallet_controller->m_node; }
    QObject* worker() const { return m_wallet_controller->m_activity_worker; }

    /// A busy dialog with no cancel button, shown at once and closed when the activity finishes or reports. It
    /// takes the place of a busy dialog that the activity still shows.
    void showProgressDialog(const QString& title_text, const QString& label_text, bool show_minimized = false);
    /// Takes the busy dialog down before the activity asks or tells the user anything, so that the box the user
    /// must answer is the one on top.
    void closeProgressDialog();
    /// Shows the error of the background step, or else its warnings; false when there was neither. Shows nothing,
    /// and answers true, once the node stops.
    bool reportErrorOrWarnings(const QString& failure_title, const QString& warning_title);

    WalletController* const m_wallet_controller;
    QWidget* const m_parent_widget;
    WalletModel* m_wallet_model{nullptr};
    bilingual_str m_error_message;
    std::vector<bilingual_str> m_warning_message;

private:
    QPointer<QProgressDialog> m_progress_dialog;
};

class CreateWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    CreateWalletActivity(WalletController* wallet_controller, QWidget* parent_widget);
    ~CreateWalletActivity() override;

    void create();

Q_SIGNALS:
    void created(WalletModel* wallet_model);

private:
    void askPassphrase();
    void createWallet();
    void finish();

    SecureString m_passphrase;
    CreateWalletDialog* m_create_wallet_dialog{nullptr};
    AskPassphraseDialog* m_passphrase_dialog{nullptr};
};

class OpenWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    OpenWalletActivity(WalletController* wallet_controller, QWidget* parent_widget);

    /// `path` is a name as `WalletController::listWalletDir` gives it.
    void open(const std::string& path);

Q_SIGNALS:
    void opened(WalletModel* wallet_model);

private:
    void finish();
};

/// Takes over the wallets that the node loaded at start-up.
class LoadWalletsActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    LoadWalletsActivity(WalletController* wallet_controller, QWidget* parent_widget);

    void load(bool show_loading_minimized);
};

class RestoreWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    RestoreWalletActivity(WalletController* wallet_controller, QWidget* parent_widget);

    void restore(const fs::path& backup_file, const std::string& wallet_name);

Q_SIGNALS:
    void restored(WalletModel* wallet_model);

private:
    void finish();
};

/// Turns a legacy wallet into descriptor wallets, either one of the wallets directory or one restored from a backup.
class MigrateWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    MigrateWalletActivity(WalletController* wallet_controller, QWidget* parent_widget);

    void migrate(const std::string& name);
    void restore_and_migrate(const fs::path& path, const std::string& wallet_name);

Q_SIGNALS:
    void migrated(WalletModel* wallet_model);

private:
    void do_migrate(const std::string& name, bool load_after_migration);
    void finish();

    QString m_success_message;
};
