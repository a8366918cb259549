#pragma once

#include "interfaces/tip_info.h"
#include "qt/app/initexecutor.h"

#include <QApplication>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ClientModel;
class NetworkStyle;
class OptionsModel;
class PaymentServer;
class PlatformStyle;
class QTimer;
class QuorvaneGUI;
class SplashScreen;
class WalletController;

namespace interfaces {
class Init;
class Node;
} // namespace interfaces

/// The node's and the wallet's messages in the GUI's language: the installed catalogues' translation of `text` under
/// the context "quorvane-core", or `text` itself where none has one. Any thread may call it.
std::string TranslateNodeText(const char* text);

/// Gives `application` the look that -qzntheme names: exactly "dark" is the Fusion style with the dark palette, the
/// look's typeface as the default font and the dark style sheet; any other value leaves the platform's look as it is.
/// Fonts that the program sets on its widgets keep winning over the look's typeface. False when `theme` names neither
/// look, "dark" nor "system".
bool ApplyTheme(QApplication& application, const std::string& theme);
/// The warning that an unknown -qzntheme value `theme` gets: it names the value and the two looks.
std::string UnknownThemeWarning(const std::string& theme);

/// Keeps the toolkit's latest warning, for the line that says why the toolkit ends the program, if it does.
void NoteToolkitWarning(const std::string& warning);

/// Ends the process with `status` at once, as `exit` does, but as the program's own end: nothing is said of the
/// toolkit, and nothing more is stopped.
[[noreturn]] void ExitAtOnce(int status);

/// The graphical program's application object. It owns the node interface and the long-lived windows and models,
/// applies the look, runs the node's initialisation and shutdown on the init executor and reacts to their results,
/// and is where escaped exceptions are shown. Everything here runs on the GUI thread.
///
/// The program quits only through `requestShutdown`: a quit event starts it, and the end of the node's shutdown
/// leaves the event loop.
class QuorvaneApplication : public QApplication
{
    Q_OBJECT

public:
    QuorvaneApplication();
    ~QuorvaneApplication() override;

    /// The set-up, in the order in which the start-up calls it.
    /// Before any window: from then on each box that waits for the user is closed unanswered once SIGINT or SIGTERM
    /// has asked for the stop.
    void createNode(interfaces::Init& init);
    /// Warns in the log and in a box when -qzntheme names no look.
    void setupPlatformStyle();
    void createPaymentServer();
    /// Needs the node interface: applies the logging options and the options' interaction.
    void parameterSetup();
    void createSplashScreen(const NetworkStyle* network_style);
    /// False after telling the user why the settings could not be used.
    [[nodiscard]] bool createOptionsModel(bool reset_settings);
    /// Stores a prune size chosen in the first-run dialog, as whole GB rounded up.
    void InitPruneSetting(int64_t prune_MiB);
    void createWindow(const NetworkStyle* network_style);
    [[nodiscard]] bool baseInitialize();
    void requestInitialize();

    /// The main window's native handle, made if need be; 0 without a main window.
    quintptr getMainWinId() const;

    /// From here until the application goes, a process that the toolkit ends by `exit`, as it ends one whose
    /// connection to the display was lost, says so on standard error and in the log, and takes away the socket on
    /// which a second instance hands over its payment requests. Before `shutDownIfTheToolkitExits` nothing of the node
    /// runs, and there is nothing more to stop. Called once the node interface exists.
    void reportIfTheToolkitExits();
    /// From here on, such an `exit` first shuts the node down as a stop does, on the GUI thread where the toolkit calls
    /// `exit`: the chain state and the wallets are written whole. The runaway exception's end does not.
    void shutDownIfTheToolkitExits();

    interfaces::Node& node() const;
    OptionsModel* getOptionsModel() const { return m_options_model; }
    const PlatformStyle* platformStyle() const { return m_platform_style; }

public Q_SLOTS:
    void initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info);
    /// Runs once; later calls do nothing.
    void requestShutdown();
    /// Shows the fatal-error box and ends the process with status 1.
    void handleRunawayException(const QString& message);
    /// Shows the internal-error box; the program goes on.
    void handleNonFatalException(const QString& message);

Q_SIGNALS:
    void requestedInitialize();
    void requestedShutdown();
    void windowShown(QuorvaneGUI* window);

protected:
    bool event(QEvent* event) override;

private:
    void startThread();
    /// The part of `requestShutdown` that needs no window: asks the node to stop and lets the models go, which lets the
    /// wallets go.
    void stopNodeAndDropModels();
    /// For `shutDownIfTheToolkitExits`: runs the node's shutdown, as `requestShutdown` does, and waits for it.
    void shutDownBeforeExit();
    /// What `exit` runs: says why, shuts the node down on the GUI thread once it runs, and takes the payment
    /// server's socket away.
    static void shutDownAtExit();
    struct ShutDownAtExitOfTheGUIThread;
    /// `requestShutdown` once no modal box is open: the shutdown hides every window, and a node thread's message
    /// reaches the window without waiting for its answer.
    void requestShutdownWhenAnswered();
    /// Once SIGINT or SIGTERM asked for the stop, closes every box that waits for the user, unanswered, as often as
    /// one opens: the stop goes on from the box's caller, as after Cancel.
    void closeBoxesOnceTerminated();

    std::optional<InitExecutor> m_executor;
    OptionsModel* m_options_model{nullptr};
    ClientModel* m_client_model{nullptr};
    QuorvaneGUI* m_window{nullptr};
    QTimer* m_poll_shutdown_timer{nullptr};
    QTimer* m_termination_timer{nullptr};
    PaymentServer* m_payment_server{nullptr};
    WalletController* m_wallet_controller{nullptr};
    const PlatformStyle* m_platform_style{nullptr};
    std::unique_ptr<QWidget> m_shutdown_window;
    SplashScreen* m_splash{nullptr};
    std::unique_ptr<interfaces::Node> m_node;
    bool m_shutdown_requested{false};
};
