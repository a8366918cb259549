#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>
#include <mutex>
#include <vector>

class NetworkStyle;

namespace interfaces {
class Handler;
class Node;
class Wallet;
} // namespace interfaces

/// The window shown while the node starts: a fixed picture, and at its bottom the node's init messages and the
/// progress of long steps. Pressing q in it, or closing it, asks the node to shut down; it stays until the
/// application deletes it. It never owns the node.
class SplashScreen : public QWidget
{
    Q_OBJECT

public:
    /// `network_style` gives the icon and the title text; it is read only here.
    explicit SplashScreen(const NetworkStyle* network_style);
    ~SplashScreen() override;

    /// Once only. A shutdown already asked for is passed on at once.
    void attachNode(interfaces::Node& node);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

public Q_SLOTS:
    /// Runs on the GUI thread; the node's notifications reach it queued.
    void showMessage(const QString& message, int alignment, const QColor& color);
    /// Follows the wallets that the node loads, to show their progress.
    void handleLoadWallet();

private:
    void subscribeToCoreSignals();
    void releaseCoreSignals();
    void initiateShutdown();

    QPixmap m_pixmap;
    QString m_current_message;
    QColor m_current_color;
    int m_current_alignment{0};

    interfaces::Node* m_node{nullptr};
    bool m_shutdown{false};
    std::unique_ptr<interfaces::Handler> m_handler_init_message;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    std::unique_ptr<interfaces::Handler> m_handler_init_wallet;
    std::unique_ptr<interfaces::Handler> m_handler_load_wallet;

    /// The wallets that the node reports loaded, each with its progress subscription. They are added on the thread
    /// that loads them and released on the GUI thread. A notification that is already on its way when the splash
    /// goes shares this record, so it finds it still there, sees `released` and lets its wallet go.
    struct ConnectedWallets {
        std::mutex mutex;
        bool released{false};
        std::vector<std::unique_ptr<interfaces::Wallet>> wallets;
        std::vector<std::unique_ptr<interfaces::Handler>> handlers;
    };
    const std::shared_ptr<ConnectedWallets> m_connected_wallets;
};

/// Queues `message` for the splash's bottom line. Any thread may call it.
void SplashScreenShowMessage(SplashScreen* splash, const std::string& message);
/// Shows a progress notification of the node (which may be resumable) or of a wallet (never resumable).
void ShowProgress(SplashScreen* splash, const std::string& title, int percent, bool resume_possible);
/// The text of a progress notification: the title, the hint that q shuts down, and the percentage.
QString SplashProgressText(const QString& title, int percent, bool resume_possible);
