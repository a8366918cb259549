#include "qt/models/walletcontroller.h"

#include "common/args.h"
#include "interfaces/handler.h"
#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "qt/models/clientmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "util/thread.h"
#include "wallet/init.h"

#include <QApplication>
#include <QMessageBox>
#include <QMutexLocker>
#include <QProgressDialog>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cassert>

bool WalletEnabled()
{
    return !gArgs.GetBoolArg("-disablewallet", wallet::DEFAULT_DISABLE_WALLET);
}

WalletController::WalletController(ClientModel& client_model, const PlatformStyle* platform_style, QObject* parent)
    : QObject(parent),
      m_activity_thread{new QThread(this)},
      m_activity_worker{new QObject},
      m_client_model{client_model},
      m_node{client_model.node()},
      m_platform_style{platform_style}
{
    m_handler_load_wallet = m_node.walletLoader().handleLoadWallet(
        [this](std::unique_ptr<interfaces::Wallet> wallet) { getOrCreateWallet(std::move(wallet)); });

    m_activity_worker->moveToThread(m_activity_thread);
    m_activity_thread->start();
    QTimer::singleShot(0, m_activity_worker, [] { RenameThread("qt-walletctrl"); });
}

WalletController::~WalletController()
{
    m_activity_thread->quit();
    m_activity_thread->wait();
    delete m_activity_worker;
    m_handler_load_wallet.reset();
    // A model whose queued re-parenting never ran is not yet a child of the controller.
    for (WalletModel* wallet_model : m_wallets) {
        if (wallet_model->parent() != this) delete wallet_model;
    }
}

std::map<std::string, std::pair<bool, std::string>> WalletController::listWalletDir() const
{
    // The directory is read before the lock is taken, so that the GUI thread never waits on the wallet side while
    // holding it.
    const auto wallet_dir = m_node.walletLoader().listWalletDir();
    std::map<std::string, std::pair<bool, std::string>> wallets;
    for (const auto& [name, format] : wallet_dir)
        wallets[name] = {false, format};
    QMutexLocker locker(&m_mutex);
    for (WalletModel* wallet_model : m_wallets) {
        const auto it = wallets.find(wallet_model->wallet().getWalletName());
        if (it != wallets.end()) it->second.first = true;
    }
    return wallets;
}

void WalletController::closeWallet(WalletModel* wallet_model, QWidget* parent)
{
    GUIUtil::MessageBox box(parent);
    box.setWindowTitle(tr("Close wallet"));
    box.setText(tr("Are you sure you wish to close the wallet <i>%1</i>?")
                    .arg(GUIUtil::HtmlEscape(wallet_model->getDisplayName())));
    box.setInformativeText(
        tr("Closing the wallet for too long can result in having to resync the entire chain if pruning is enabled."));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes) return;

    // The model goes when the node reports the unload.
    showCloseWarnings(wallet_model->wallet().remove(), parent);
}

void WalletController::closeAllWallets(QWidget* parent)
{
    const auto answer = GUIUtil::MessageBox::question(parent, tr("Close all wallets"),
                                                      tr("Are you sure you wish to close all wallets?"),
                                                      QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;

    // Unloading takes the wallet side's lock, under which the load notification may be waiting for `m_mutex`; so
    // the list is copied and the wallets are removed without the lock.
    std::vector<WalletModel*> wallets;
    {
        QMutexLocker locker(&m_mutex);
        wallets = m_wallets;
    }
    std::vector<bilingual_str> warnings;
    for (WalletModel* wallet_model : wallets) {
        for (bilingual_str& warning : wallet_model->wallet().remove())
            warnings.push_back(std::move(warning));
    }
    showCloseWarnings(std::move(warnings), parent);
}

void WalletController::showCloseWarnings(std::vector<bilingual_str> warnings, QWidget* parent)
{
    if (warnings.empty()) return;
    QStringList texts;
    for (const bilingual_str& warning : warnings)
        texts << QString::fromStdString(warning.translated);
    // Shown after the removal of the wallet's model, which the unload queued already and which an open box would hold
    // back.
    QTimer::singleShot(0, this, [this, texts, parent = QPointer<QWidget>{parent}] {
        // A box would hold the node's stop until someone answers it.
        if (m_node.shutdownRequested()) return;
        GUIUtil::MessageBox::warning(parent, tr("Close wallet warning"), texts.join("\n"));
    });
}

WalletModel* WalletController::getOrCreateWallet(std::unique_ptr<interfaces::Wallet> wallet)
{
    WalletModel* wallet_model;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_wallets.empty()) {
            const std::string name = wallet->getWalletName();
            const auto it = std::find_if(m_wallets.begin(), m_wallets.end(),
                                         [&](WalletModel* model) { return model->wallet().getWalletName() == name; });
            if (it != m_wallets.end()) return *it;
        }
        // Without a parent, since Qt moves only parentless objects to another thread.
        wallet_model = new WalletModel(std::move(wallet), m_client_model, m_platform_style, nullptr);
        // Connected before the GUI thread hears of the model: from then on that thread may already be using it.
        connect(
            wallet_model, &WalletModel::unload, this, [this, wallet_model] { handleUnload(wallet_model); },
            Qt::QueuedConnection);
        connect(wallet_model, &WalletModel::coinsSent, this, &WalletController::coinsSent);
        wallet_model->moveToThread(thread());
        m_wallets.push_back(wallet_model);
    }

    // Re-parented by a queued call, not a blocking one: the caller may hold the wallet side's lock, which the GUI
    // thread may be waiting for.
    if (QThread::currentThread() == thread()) {
        wallet_model->setParent(this);
    } else {
        QMetaObject::invokeMethod(
            this, [this, wallet_model] { wallet_model->setParent(this); }, Qt::QueuedConnection);
    }

    const bool invoked = QMetaObject::invokeMethod(wallet_model, "startPollBalance", Qt::AutoConnection);
    assert(invoked);

    Q_EMIT walletAdded(wallet_model);
    return wallet_model;
}

void WalletController::handleUnload(WalletModel* wallet_model)
{
    // A message box that waits for the user may refer to this wallet; the model goes once it is gone.
    QWidget* active_dialog = QApplication::activeModalWidget();
    if (active_dialog && dynamic_cast<QProgressDialog*>(active_dialog) == nullptr) {
        connect(
            qApp, &QGuiApplication::focusWindowChanged, wallet_model,
            [this, wallet_model] {
                if (!QApplication::activeModalWidget()) removeAndDeleteWallet(wallet_model);
            },
            Qt::QueuedConnection);
    } else {
        removeAndDeleteWallet(wallet_model);
    }
}

void WalletController::removeAndDeleteWallet(WalletModel* wallet_model)
{
    {
        QMutexLocker locker(&m_mutex);
        m_wallets.erase(std::remove(m_wallets.begin(), m_wallets.end(), wallet_model), m_wallets.end());
    }
    Q_EMIT walletRemoved(wallet_model);
    delete wallet_model;
}
