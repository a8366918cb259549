#include "qt/app/quorvane.h"

#include "common/args.h"
#include "interfaces/init.h"
#include "interfaces/node.h"
#include "interfaces/ui_signals.h"
#include "kernel/notifications.h"
#include "logging/log.h"
#include "qt/app/intro.h"
#include "qt/app/paymentserver.h"
#include "qt/app/splashscreen.h"
#include "qt/app/utilitydialog.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletcontroller.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/quorvanegui.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneunits.h"
#include "support/mutex.h"
#include "util/build_settings.h"
#include "util/check.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/sync.h"
#include "util/translation.h"

#include <QApplication>
#include <QColor>
#include <QDebug>
#include <QFile>
#include <QFont>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

Q_DECLARE_METATYPE(bool*)

namespace {

/// The application whose node the toolkit's `exit` shuts down first; none once that may not happen.
std::atomic<QuorvaneApplication*> g_shut_down_at_exit{nullptr};

Mutex g_toolkit_warning_mutex{LockRank::LEAF};
/// The toolkit's latest warning, which names the cause of an `exit` that it calls, such as a lost display.
std::string g_toolkit_warning GUARDED_BY(g_toolkit_warning_mutex);

int g_qt_argc{1};
char g_qt_program_name[] = "quorvane-qt";
char* g_qt_argv[]{g_qt_program_name, nullptr};

/// The palette of the dark look; roles missing here keep Fusion's colours.
void ApplyDarkPalette()
{
    QPalette palette;
    const std::pair<QPalette::ColorRole, QColor> roles[]{
        {QPalette::Window, QColor(0x10151c)},
        {QPalette::WindowText, QColor(0xe6edf3)},
        {QPalette::Base, QColor(0x161c25)},
        {QPalette::AlternateBase, QColor(0x1a212c)},
        {QPalette::ToolTipBase, QColor(0x1e2733)},
        {QPalette::ToolTipText, QColor(0xe6edf3)},
        {QPalette::PlaceholderText, QColor(0x6b7787)},
        {QPalette::Text, QColor(0xe6edf3)},
        {QPalette::Button, QColor(0x1e2733)},
        {QPalette::ButtonText, QColor(0xe6edf3)},
        {QPalette::Highlight, QColor(0x3b82d6)},
        {QPalette::HighlightedText, QColor(Qt::white)},
        {QPalette::Link, QColor(0x5aa2ff)},
        {QPalette::LinkVisited, QColor(0x5aa2ff)},
        {QPalette::Light, QColor(0x2c3746)},
        {QPalette::Midlight, QColor(0x253041)},
        {QPalette::Mid, QColor(0x222b38)},
        {QPalette::Dark, QColor(0x0c1117)},
        {QPalette::Shadow, QColor(Qt::black)},
        {QPalette::BrightText, QColor(Qt::white)},
    };
    for (const auto& [role, colour] : roles)
        palette.setColor(QPalette::All, role, colour);
    const QBrush disabled_text{QColor(0x5c6675)};
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setBrush(QPalette::Disabled, role, disabled_text);
    }
    QApplication::setPalette(palette);
}

QString WithIssueTrackerLink(const QString& message)
{
    return GUIUtil::MakeHtmlLink(message, QString::fromUtf8(build::BUG_REPORT_URL));
}

} // namespace

QuorvaneApplication::QuorvaneApplication() : QApplication(g_qt_argc, g_qt_argv)
{
    qRegisterMetaType<bool*>();
    qRegisterMetaType<SynchronizationState>();
    qRegisterMetaType<SyncType>();
    qRegisterMetaType<WalletModel*>();
    qRegisterMetaType<wallet::AddressPurpose>();
    qRegisterMetaType<CAmount>("CAmount");
    qRegisterMetaType<size_t>("size_t");
    qRegisterMetaType<std::function<void()>>("std::function<void()>");
    qRegisterMetaType<QMessageBox::Icon>("QMessageBox::Icon");
    qRegisterMetaType<interfaces::BlockAndHeaderTipInfo>("interfaces::BlockAndHeaderTipInfo");
    qRegisterMetaType<QuorvaneUnit>("QuorvaneUnit");
    setQuitOnLastWindowClosed(false);
}

QuorvaneApplication::~QuorvaneApplication()
{
    g_shut_down_at_exit = nullptr;
    m_executor.reset();
    delete m_window;
    m_window = nullptr;
    delete m_platform_style;
    m_platform_style = nullptr;
}

std::string TranslateNodeText(const char* text)
{
    return QCoreApplication::translate("quorvane-core", text).toStdString();
}

bool ApplyTheme(QApplication& application, const std::string& theme)
{
    if (theme != "dark") return theme == "system";
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    ApplyDarkPalette();
    // The look's typeface is the default font, not a style-sheet rule: a font rule in the sheet would win over every
    // font that the program sets itself, such as the fixed-width address fields and the overview's chosen font.
    QFont font{QApplication::font()};
    font.setFamilies({"Segoe UI", "Inter", "Noto Sans", "DejaVu Sans", "sans-serif"});
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    if (QFile sheet{":/styles/qzn-dark"}; sheet.open(QIODevice::ReadOnly)) {
        application.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    return true;
}

std::string UnknownThemeWarning(const std::string& theme)
{
    return strprintf("Unknown look -qzntheme=%s: the platform's own look is used. The looks are dark and system.",
                     theme);
}

void QuorvaneApplication::setupPlatformStyle()
{
    if (const std::string theme{gArgs.GetArg("-qzntheme", "dark")}; !ApplyTheme(*this, theme)) {
        const std::string warning{UnknownThemeWarning(theme)};
        LogWarning("%s", warning);
        GUIUtil::MessageBox::warning(nullptr, build::PRODUCT_NAME, QString::fromStdString(warning));
    }
    m_platform_style = PlatformStyle::fromName(QString::fromStdString(gArgs.GetArg("-uiplatform", "windows")));
    if (!m_platform_style) m_platform_style = PlatformStyle::fromName("other");
    assert(m_platform_style);
}

void QuorvaneApplication::createPaymentServer()
{
    m_payment_server = new PaymentServer(this, /*start_local_server=*/true);
}

void QuorvaneApplication::parameterSetup()
{
    gArgs.SoftSetBoolArg("-printtoconsole", false);
    node().initLogOptions();
    node().initParameterInteraction();
}

void QuorvaneApplication::createSplashScreen(const NetworkStyle* network_style)
{
    assert(!m_splash);
    m_splash = new SplashScreen(network_style);
    m_splash->show();
    if (m_node) m_splash->attachNode(*m_node);
}

void QuorvaneApplication::createNode(interfaces::Init& init)
{
    assert(!m_node);
    m_node = init.makeNode();
    if (m_splash) m_splash->attachNode(*m_node);

    // From the first window on, and in the event loop of every box: the Welcome dialog and the boxes of the start come
    // before the event loop runs, the start's question waits for its answer, and the shutdown poll waits for every box
    // to be answered.
    m_termination_timer = new QTimer(this);
    connect(m_termination_timer, &QTimer::timeout, this, &QuorvaneApplication::closeBoxesOnceTerminated);
    m_termination_timer->start(QuorvaneGUI::SHUTDOWN_POLLING_DELAY);
}

interfaces::Node& QuorvaneApplication::node() const
{
    assert(m_node);
    return *m_node;
}

bool QuorvaneApplication::createOptionsModel(bool reset_settings)
{
    m_options_model = new OptionsModel(node(), this);
    if (reset_settings) m_options_model->Reset();
    bilingual_str error;
    if (m_options_model->Init(error)) return true;

    if (fs::path settings_path; gArgs.GetSettingsPath(&settings_path)) {
        error.untranslated += "\n";
        error.translated += "\n";
        const std::string quoted{QuotePath(PathToUtf8String(settings_path))};
        error.untranslated += strprintf("Settings file %s might be corrupt or invalid.", quoted);
        error.translated +=
            tr("Settings file %1 might be corrupt or invalid.").arg(QString::fromStdString(quoted)).toStdString();
    }
    InitError(error);
    GUIUtil::MessageBox::critical(nullptr, build::PRODUCT_NAME, QString::fromStdString(error.translated));
    return false;
}

void QuorvaneApplication::InitPruneSetting(int64_t prune_MiB)
{
    m_options_model->SetPruneTargetGB((prune_MiB * 1024 * 1024 + 1000 * 1000 * 1000 - 1) / (1000 * 1000 * 1000));
}

void QuorvaneApplication::createWindow(const NetworkStyle* network_style)
{
    m_window = new QuorvaneGUI(node(), m_platform_style, network_style, nullptr);
    connect(m_window, &QuorvaneGUI::quitRequested, this, &QuorvaneApplication::requestShutdown);

    m_poll_shutdown_timer = new QTimer(m_window);
    connect(m_poll_shutdown_timer, &QTimer::timeout, m_window, &QuorvaneGUI::detectShutdown);
}

void QuorvaneApplication::closeBoxesOnceTerminated()
{
    if (!node().terminationRequested()) return;
    for (const QString& title : GUIUtil::CloseModalWindowsUnanswered()) {
        LogInfo("GUI: The stop asked for closes the window \"%s\" unanswered", title.toStdString());
    }
}

bool QuorvaneApplication::baseInitialize()
{
    return node().baseInitialize();
}

void QuorvaneApplication::startThread()
{
    assert(!m_executor);
    m_executor.emplace(node());

    connect(&*m_executor, &InitExecutor::initializeResult, this, &QuorvaneApplication::initializeResult);
    connect(&*m_executor, &InitExecutor::shutdownResult, this, [] { QCoreApplication::exit(0); });
    connect(&*m_executor, &InitExecutor::runawayException, this, &QuorvaneApplication::handleRunawayException);
    connect(this, &QuorvaneApplication::requestedInitialize, &*m_executor, &InitExecutor::initialize);
    connect(this, &QuorvaneApplication::requestedShutdown, &*m_executor, &InitExecutor::shutdown);
}

void QuorvaneApplication::requestInitialize()
{
    qDebug() << __func__ << ": Requesting initialize";
    startThread();
    Q_EMIT requestedInitialize();
}

void QuorvaneApplication::requestShutdown()
{
    // A second request (a quit event while the node stops, say) must not queue a second shutdown.
    if (m_shutdown_requested) return;
    m_shutdown_requested = true;

    for (QWidget* widget : QApplication::topLevelWidgets())
        widget->hide();
    delete m_splash;
    m_splash = nullptr;

    m_shutdown_window.reset(ShutdownWindow::showCentredOn(m_window));

    qDebug() << __func__ << ": Requesting shutdown";
    stopNodeAndDropModels();
    Q_EMIT requestedShutdown();
}

void QuorvaneApplication::stopNodeAndDropModels()
{
    // The splash holds the wallets that the start has loaded so far, and the node's stop waits for them.
    delete m_splash;
    m_splash = nullptr;
    m_window->unsubscribeFromCoreSignals();
    node().startShutdown();
    if (m_client_model) m_client_model->stop();
    m_window->setClientModel(nullptr);
    m_poll_shutdown_timer->stop();

    delete m_wallet_controller;
    m_wallet_controller = nullptr;
    delete m_client_model;
    m_client_model = nullptr;
}

void QuorvaneApplication::shutDownAtExit()
{
    QuorvaneApplication* const app{g_shut_down_at_exit.exchange(nullptr)};
    if (!app) return;
    const std::string why{WITH_LOCK(g_toolkit_warning_mutex, return g_toolkit_warning)};
    const std::string after{why.empty() ? "" : " after its warning \"" + why + "\""};
    std::string line;
    if (app->m_executor) {
        line = strprintf("The graphical toolkit ends the program%s: the node shuts down first, as a stop does.", after);
    } else {
        line = strprintf("The graphical toolkit ends the program%s before the node started%s.", after,
                         Intro::choiceWaiting() ? ": the answer to the Welcome dialog is not kept, and the next start "
                                                  "asks again"
                                                : "");
    }
    LogWarning("%s", line);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // The windows and models are the GUI thread's, and so is the toolkit's `exit` for a lost display.
    if (QThread::currentThread() != app->thread()) {
        app->node().startShutdown();
    } else {
        app->shutDownBeforeExit();
    }
    if (app->m_payment_server) app->m_payment_server->removeSocketFile();
}

void NoteToolkitWarning(const std::string& warning)
{
    LOCK(g_toolkit_warning_mutex);
    g_toolkit_warning = warning;
}

/// `exit` first destroys the thread-local objects of the thread that calls it, before any atexit handler or static
/// object, so that the stop runs while the toolkit and every window are whole: a window destroyed later, as the
/// wallets' windows are with their models, would find the toolkit's own state gone.
struct QuorvaneApplication::ShutDownAtExitOfTheGUIThread {
    ~ShutDownAtExitOfTheGUIThread() { shutDownAtExit(); }
};

void QuorvaneApplication::reportIfTheToolkitExits()
{
    // Before the toolkit's objects of the GUI thread go, which `shutDownIfTheToolkitExits` needs, but a stop that
    // needs none of them can follow them; and for an `exit` on another thread, which leaves them alone.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(shutDownAtExit); });
    g_shut_down_at_exit = this;
}

void ExitAtOnce(int status)
{
    g_shut_down_at_exit = nullptr;
    std::exit(status);
}

void QuorvaneApplication::shutDownIfTheToolkitExits()
{
    assert(QThread::currentThread() == thread());
    reportIfTheToolkitExits();
    // The toolkit makes the GUI thread's timers of animations when the first animation runs, as a busy box's does,
    // and `exit` destroys the thread-local objects in the reverse order of their making: made before the object whose
    // destruction runs the stop, they outlive the windows that the stop destroys.
    QVariantAnimation animation;
    animation.start();
    animation.stop();
    static thread_local ShutDownAtExitOfTheGUIThread at_exit;
}

void QuorvaneApplication::shutDownBeforeExit()
{
    // Nothing of the node runs before its initialisation was asked for.
    if (!m_executor) return;
    // No event loop runs any more: what `requestShutdown` queues for the executor is asked for and waited for here.
    // A node thread that waits for the GUI thread, as the start does for the answer to its question, would hold the
    // node's stop up for good: it is let go, unanswered.
    GUIUtil::EndWaitsForTheGUIThread();
    if (!m_shutdown_requested) {
        m_shutdown_requested = true;
        stopNodeAndDropModels();
        m_executor->shutdown();
    }
    m_executor->waitForTasks();
}

void QuorvaneApplication::requestShutdownWhenAnswered()
{
    GUIUtil::WhenQueuedBoxesAreAnswered(this, QuorvaneGUI::SHUTDOWN_POLLING_DELAY, [this] { requestShutdown(); });
}

void QuorvaneApplication::initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info)
{
    qDebug() << __func__ << ": Initialization result: " << success;
    if (!success || node().shutdownRequested()) {
        // Why start-up failed may be in a box that is open now.
        requestShutdownWhenAnswered();
        return;
    }

    delete m_splash;
    m_splash = nullptr;

    qInfo() << "Platform customization:" << m_platform_style->getName();
    m_client_model = new ClientModel(node(), m_options_model);
    m_window->setClientModel(m_client_model, &tip_info);

    const bool start_minimized{gArgs.GetBoolArg("-min", false)};
    if (WalletEnabled()) {
        m_wallet_controller = new WalletController(*m_client_model, m_platform_style, this);
        m_window->setWalletController(m_wallet_controller, start_minimized);
        if (m_payment_server) m_payment_server->attachOptionsModel(m_options_model);
    }

    if (!start_minimized) {
        m_window->show();
    } else if (!(m_options_model->getMinimizeToTray() && m_window->hasTrayIcon())) {
        m_window->showMinimized();
    }
    Q_EMIT windowShown(m_window);

    if (m_payment_server) {
        connect(m_payment_server, &PaymentServer::receivedPaymentRequest, m_window, &QuorvaneGUI::handlePaymentRequest);
        connect(m_window, &QuorvaneGUI::receivedURI, m_payment_server, &PaymentServer::handleURIOrFile);
        connect(m_payment_server, &PaymentServer::message, m_window,
                [this](const QString& title, const QString& message, unsigned int style) {
                    m_window->message(title, message, style, nullptr, QString());
                });
        QTimer::singleShot(100, m_payment_server, &PaymentServer::uiReady);
    }
    m_poll_shutdown_timer->start(QuorvaneGUI::SHUTDOWN_POLLING_DELAY);
}

void QuorvaneApplication::handleRunawayException(const QString& message)
{
    GUIUtil::MessageBox::critical(
        nullptr, tr("Runaway exception"),
        tr("A fatal error occurred. %1 can no longer continue safely and will quit.").arg(build::PRODUCT_NAME) +
            QLatin1String("<br><br>") + WithIssueTrackerLink(message));
    // This end runs no further shutdown.
    ExitAtOnce(EXIT_FAILURE);
}

void QuorvaneApplication::handleNonFatalException(const QString& message)
{
    assert(QThread::currentThread() == thread());
    GUIUtil::MessageBox::warning(
        nullptr, tr("Internal error"),
        tr("An internal error occurred. %1 will attempt to continue safely. This is an unexpected bug "
           "which can be reported as described below.")
                .arg(build::PRODUCT_NAME) +
            QLatin1String("<br><br>") + WithIssueTrackerLink(message));
}

quintptr QuorvaneApplication::getMainWinId() const
{
    if (!m_window) return 0;
    return static_cast<quintptr>(m_window->winId());
}

bool QuorvaneApplication::event(QEvent* event)
{
    if (event->type() == QEvent::Quit) {
        requestShutdown();
        return true;
    }
    return QApplication::event(event);
}
