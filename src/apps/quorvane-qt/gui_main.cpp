#include "apps/quorvane-qt/gui_main.h"

#include "apps/quorvane-qt/gui_init.h"
#include "apps/wallet_init.h"
#include "common/args.h"
#include "common/init_config.h"
#include "common/system.h"
#include "consensus/chain_params.h"
#include "init/options.h"
#include "init/process.h"
#include "init/wallet_hook.h"
#include "interfaces/handler.h"
#include "interfaces/init.h"
#include "interfaces/node.h"
#include "interfaces/ui_signals.h"
#include "logging/categories.h"
#include "logging/log.h"
#include "node/console_messages.h"
#include "platform/session_end.h"
#include "qt/app/intro.h"
#include "qt/app/paymentserver.h"
#include "qt/app/quorvane.h"
#include "qt/app/translations.h"
#include "qt/app/utilitydialog.h"
#include "qt/app/winshutdownmonitor.h"
#include "qt/models/walletcontroller.h"
#include "qt/wallet/networkstyle.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/guiutil_widgets.h"
#include "util/build_settings.h"
#include "util/exception_report.h"
#include "util/format.h"
#include "util/text.h"
#include "util/thread.h"
#include "util/translation.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QSessionManager>
#include <QSettings>
#include <QStringList>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

/// The payment-URI prefix, compared without regard to case.
constexpr char URI_PREFIX[]{"quorvane:"};

void RegisterGuiOptions(ArgsManager& args)
{
    args.AddArg("-choosedatadir", strprintf("Choose data directory on startup (default: %u)", false),
                ArgsManager::ALLOW_ANY, OptionsCategory::UI);
    args.AddArg("-lang=<lang>", "Set language, for example \"de_DE\" (default: system locale)", ArgsManager::ALLOW_ANY,
                OptionsCategory::UI);
    args.AddArg("-min", "Start minimized", ArgsManager::ALLOW_ANY, OptionsCategory::UI);
    args.AddArg("-resetguisettings", "Reset all settings changed in the GUI", ArgsManager::ALLOW_ANY,
                OptionsCategory::UI);
    args.AddArg("-splash", strprintf("Show splash screen on startup (default: %u)", true), ArgsManager::ALLOW_ANY,
                OptionsCategory::UI);
    args.AddArg("-qzntheme=<theme>",
                "Wallet app look: dark (Quorvane dark theme) or system (platform default) (default: dark)",
                ArgsManager::ALLOW_ANY, OptionsCategory::UI);
    args.AddArg(
        "-uiplatform",
        strprintf("Select platform to customize UI for (one of windows, macosx, other; default: %s)", "windows"),
        ArgsManager::ALLOW_ANY | ArgsManager::DEBUG_ONLY, OptionsCategory::UI);
}

/// The language chosen on the command line, else in the settings, else the system's.
QString LanguageTag()
{
    QString tag{QLocale::system().name()};
    if (const QString stored{QSettings().value("language", "").toString()}; !stored.isEmpty()) tag = stored;
    return QString::fromStdString(gArgs.GetArg("-lang", tag.toStdString()));
}

void DebugMessageHandler(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message)
{
    if (type == QtDebugMsg) {
        LogDebug(QZLog::QT, "GUI: %s\n", message.toStdString());
    } else {
        LogInfo("GUI: %s", message.toStdString());
        if (type != QtInfoMsg) NoteToolkitWarning(message.toStdString());
    }
}

QString SettingsDetails(const std::vector<std::string>& details)
{
    QStringList lines;
    for (const std::string& detail : details)
        lines << "- " + QString::fromStdString(detail);
    return lines.join("\n");
}

bool PromptSettingsReadError(const bilingual_str& error, const std::vector<std::string>& details)
{
    GUIUtil::MessageBox box{QMessageBox::Critical, build::PRODUCT_NAME,
                            QString::fromStdString(strprintf("%s.", error.translated)),
                            QMessageBox::Reset | QMessageBox::Abort};
    box.setInformativeText(
        QObject::tr("Do you want to reset settings to default values, or to abort without making changes?"));
    box.setDetailedText(SettingsDetails(details));
    box.setTextFormat(Qt::PlainText);
    GUIUtil::ShowOptionsWhole(box);
    box.setDefaultButton(QMessageBox::Reset);
    box.exec();
    // A box closed without a button aborts, as its Abort does.
    return box.answer() != QMessageBox::Reset;
}

void ShowSettingsWriteError(const bilingual_str& error, const std::vector<std::string>& details)
{
    GUIUtil::MessageBox box{QMessageBox::Critical, build::PRODUCT_NAME,
                            QString::fromStdString(strprintf("%s.", error.translated)), QMessageBox::Ok};
    box.setInformativeText(QObject::tr("A fatal error occurred. Check that settings file is writable, or try running "
                                       "with -nosettings."));
    box.setDetailedText(SettingsDetails(details));
    box.setTextFormat(Qt::PlainText);
    GUIUtil::ShowOptionsWhole(box);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void ShowCritical(const QString& text)
{
    GUIUtil::MessageBox box{QMessageBox::Critical, build::PRODUCT_NAME, text, QMessageBox::Ok};
    GUIUtil::ShowOptionsWhole(box);
    box.exec();
}

/// Loose words are refused, and so is an option after a payment URI. False after telling the user.
bool CheckCommandLineTokens(int argc, char* argv[])
{
    bool seen_uri{false};
    for (int i{1}; i < argc; ++i) {
        const QString token{QString::fromUtf8(argv[i])};
        bool invalid{!token.startsWith('-')};
        if (token.startsWith(URI_PREFIX, Qt::CaseInsensitive)) {
            invalid = false;
            seen_uri = true;
        }
        if (seen_uri && token.startsWith('-')) {
            InitError(Untranslated(strprintf("Options ('%s') cannot follow a ZQP-21 payment URI", argv[i])));
            ShowCritical(QString("Options ('%1') cannot follow a ZQP-21 payment URI").arg(token));
            return false;
        }
        if (invalid) {
            InitError(Untranslated(strprintf(
                "Command line contains unexpected token '%s', see quorvane-qt -h for a list of options.", argv[i])));
            ShowCritical(
                QString("Command line contains unexpected token '%1', see quorvane-qt -h for a list of options.")
                    .arg(token));
            return false;
        }
    }
    return true;
}

/// -daemon is refused, as the daemon refuses it. False after telling the user.
bool RefuseDaemon()
{
    if (!gArgs.GetBoolArg("-daemon", false) && !gArgs.GetBoolArg("-daemonwait", false)) return true;
    const std::string refusal{"-daemon is not supported on this operating system: quorvane-qt runs in the "
                              "foreground, with its window."};
    InitError(Untranslated(refusal));
    ShowCritical(QObject::tr("Error: %1").arg(QString::fromStdString(refusal)));
    return false;
}

/// The value of an environment variable, or nothing when it is unset or empty.
std::optional<std::string> Environment(const char* variable)
{
    const char* const value{std::getenv(variable)};
    if (value == nullptr || *value == '\0') return std::nullopt;
    return value;
}

/// Why the toolkit could not open a window: no platform chosen, and no display to show it on. The toolkit would abort
/// with advice that does not apply. Nothing when there may be one.
std::optional<std::string> MissingDisplay()
{
    if (Environment("QT_QPA_PLATFORM") || Environment("DISPLAY") || Environment("WAYLAND_DISPLAY")) return std::nullopt;
    return "quorvane-qt needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set. Start it in a "
           "desktop session, or run quorvaned instead.";
}

/// Why the toolkit could not open its platform, naming the display that the environment gave it. The platform is
/// the first that QT_QPA_PLATFORM names, without its options; without one the toolkit tries X and then Wayland.
std::string UnreachableDisplay()
{
    const std::string platforms{Environment("QT_QPA_PLATFORM").value_or("")};
    const std::string platform{platforms.substr(0, platforms.find_first_of(";:"))};
    std::vector<const char*> variables;
    if (platform.empty() || platform == "xcb") variables.push_back("DISPLAY");
    if (platform.empty() || platform.starts_with("wayland")) variables.push_back("WAYLAND_DISPLAY");
    if (variables.empty()) {
        return strprintf("quorvane-qt could not open its windows on the platform \"%s\" that QT_QPA_PLATFORM names.",
                         platform);
    }
    std::vector<std::string> named;
    for (const char* variable : variables) {
        if (const auto display{Environment(variable)}) named.push_back(strprintf("\"%s\" (%s)", *display, variable));
    }
    const std::string advice{" Start it in a desktop session, or run quorvaned instead."};
    if (named.empty()) {
        return strprintf("quorvane-qt could not reach a display: QT_QPA_PLATFORM asks for %s, and %s is not set.",
                         platform, variables.front()) +
               advice;
    }
    return "quorvane-qt could not reach the display " + Join(named, " or ") + "." + advice;
}

QtMessageHandler g_toolkit_handler{nullptr};

/// While the application is being made, the toolkit ends the process with a fatal message when it cannot open its
/// platform, as when no display server answers, and advises a reinstall, which would not help. The program says
/// instead which display it could not reach, and ends with status 1 as it does without any display. Other messages
/// go on to the toolkit's own handler.
void StartMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (g_toolkit_handler) g_toolkit_handler(type, context, message);
        return;
    }
    InitError(Untranslated(UnreachableDisplay()));
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

/// Until the debug log's handler takes over: the toolkit's own handler prints each message, and a warning is kept for
/// the line that says why the toolkit ends the program, if it does.
void EarlyMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) NoteToolkitWarning(message.toStdString());
    if (g_toolkit_handler) g_toolkit_handler(type, context, message);
}

/// The console handlers hear the node's user-interface signals until `GuiMain` returns, so that every start-up error
/// is logged and printed, also before a window exists.
std::vector<std::unique_ptr<interfaces::Handler>> SubscribeConsoleHandlers()
{
    std::vector<std::unique_ptr<interfaces::Handler>> handlers;
    handlers.push_back(
        interfaces::MakeSignalHandler(g_ui_signals.ThreadSafeMessageBox.connect(noui_ThreadSafeMessageBox)));
    handlers.push_back(interfaces::MakeSignalHandler(g_ui_signals.ThreadSafeQuestion.connect(noui_ThreadSafeQuestion)));
    handlers.push_back(interfaces::MakeSignalHandler(g_ui_signals.InitMessage.connect(noui_InitMessage)));
    return handlers;
}

} // namespace

int GuiMain(int argc, char* argv[])
{
    // Set before any thread starts, and never changed afterwards.
    g_translate_fn = TranslateNodeText;
    const std::unique_ptr<interfaces::Init> init{MakeGuiInit(argc, argv)};

    SetupEnvironment();
    SetInternalThreadName("main");
    // Before any window opens, so that a stop asked for by a signal ends the program in order at every moment: a
    // change to the settings under way is made whole, the boxes are closed unanswered, and the start ends before the
    // node starts.
    WatchForTermination();
    const auto console_handlers{SubscribeConsoleHandlers()};

    Q_INIT_RESOURCE(quorvane);
    Q_INIT_RESOURCE(quorvane_translations);

    // The program contains the wallet, whose options join the node's.
    g_wallet_init = &wallet::g_wallet_init_interface;
    // Help and the version are printed before the application exists, so that they need no display.
    RegisterServerOptions(gArgs, init->canListenIpc());
    RegisterGuiOptions(gArgs);
    std::string parse_error;
    const bool parsed{gArgs.ParseParameters(argc, argv, parse_error)};
    if (parsed && (HelpRequested(gArgs) || gArgs.GetBoolArg("-version", false))) {
        std::fputs(HelpMessageDialog::plainText(gArgs.GetBoolArg("-version", false)).toLocal8Bit().constData(), stdout);
        return EXIT_SUCCESS;
    }

    if (const auto missing{MissingDisplay()}) {
        InitError(Untranslated(*missing));
        return EXIT_FAILURE;
    }
    g_toolkit_handler = qInstallMessageHandler(StartMessageHandler);
    QuorvaneApplication app;
    qInstallMessageHandler(EarlyMessageHandler);
    app.createNode(*init);
    app.reportIfTheToolkitExits();
    GUIUtil::LoadFont(":/fonts/monospace");

    if (!parsed) {
        InitError(Untranslated(strprintf("Error parsing command line arguments: %s", parse_error)));
        ShowCritical(QString("Error parsing command line arguments: %1.").arg(QString::fromStdString(parse_error)));
        return EXIT_FAILURE;
    }
    if (!CheckCommandLineTokens(argc, argv)) return EXIT_FAILURE;

    app.setupPlatformStyle();
    QApplication::setOrganizationName("Quorvane");
    QApplication::setOrganizationDomain(build::ORGANIZATION_DOMAIN);
    QApplication::setApplicationName("Quorvane-Qt");

    Translators translators;
    LoadTranslations(translators, LanguageTag());

    app.installEventFilter(new GUIUtil::ToolTipToRichTextFilter(80, &app));

    // Only the command line is read yet: a -daemon there is refused before the data directory is asked for.
    if (!RefuseDaemon()) return EXIT_FAILURE;

    bool did_show_intro{false};
    int64_t prune_MiB{0};
    if (!Intro::pickDataDirectory(did_show_intro, prune_MiB)) return EXIT_SUCCESS;

    if (const auto error{common::InitConfig(gArgs, PromptSettingsReadError)}) {
        InitErrorWithDetails(error->message, error->details);
        if (error->kind == common::ConfigErrorKind::WriteFailed) {
            ShowSettingsWriteError(error->message, error->details);
        } else if (error->kind != common::ConfigErrorKind::Aborted) {
            ShowCritical(QObject::tr("Error: %1").arg(QString::fromStdString(error->message.translated)));
        }
        return EXIT_FAILURE;
    }
    // Now from the configuration file too.
    if (!RefuseDaemon()) return EXIT_FAILURE;

    PaymentServer::saveCommandLineURIs(argc, argv);

    const std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::fromChainType(Params().GetChainType())};
    assert(network_style);
    QApplication::setApplicationName(network_style->getAppName());
    LoadTranslations(translators, LanguageTag());

    if (PaymentServer::forwardSavedURIs()) ExitAtOnce(EXIT_SUCCESS);
    if (WalletEnabled()) app.createPaymentServer();

    app.installEventFilter(new GUIUtil::LabelOutOfFocusEventFilter(&app));
    // Destroyed before the application, which it leaves as it goes.
    const auto monitor{std::make_unique<WinShutdownMonitor>([&app] { app.node().startShutdown(); })};
    WinShutdownMonitor* const shutdown_monitor{monitor.get()};
    app.installNativeEventFilter(shutdown_monitor);
    // This desktop asks through its session manager, not through native messages: hand its question to the monitor.
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, &app,
        [shutdown_monitor](QSessionManager& manager) {
            platform::SessionMessage query{platform::SESSION_END_QUERY};
            qintptr result{0};
            if (shutdown_monitor->nativeEventFilter(platform::SESSION_MESSAGE_TYPE, &query, &result) && result == 0) {
                manager.cancel();
            }
        },
        Qt::DirectConnection);
    qInstallMessageHandler(DebugMessageHandler);

    app.parameterSetup();
    GUIUtil::LogQtInfo();
    if (gArgs.GetBoolArg("-splash", true) && !gArgs.GetBoolArg("-min", false)) {
        app.createSplashScreen(network_style.get());
    }

    if (!app.createOptionsModel(gArgs.GetBoolArg("-resetguisettings", false))) return EXIT_FAILURE;
    // A -prune on the command line is the user's own choice; the dialog's suggestion must not replace it, least of
    // all a manual -prune=1 by an automatic size that deletes blocks.
    if (did_show_intro && !gArgs.IsArgSet("-prune")) app.InitPruneSetting(prune_MiB);
    // Only now that the rest of the Welcome dialog's answer is stored: a start that ends before asks again.
    Intro::keepDataDirectoryChoice();
    // What the user chose is stored; the node has started nothing yet.
    if (app.node().terminationRequested()) return EXIT_SUCCESS;

    try {
        app.createWindow(network_style.get());
        if (!app.baseInitialize()) return EXIT_FAILURE;
        app.shutDownIfTheToolkitExits();
        app.requestInitialize();
        WinShutdownMonitor::registerShutdownBlockReason(
            QObject::tr("%1 didn't yet exit safely…").arg(build::PRODUCT_NAME), app.getMainWinId());
        QApplication::exec();
    } catch (const std::exception& exception) {
        PrintExceptionContinue(&exception, "Runaway exception");
        app.handleRunawayException(QString::fromStdString(app.node().getWarnings().translated));
    } catch (...) {
        PrintExceptionContinue(nullptr, "Runaway exception");
        app.handleRunawayException(QString::fromStdString(app.node().getWarnings().translated));
    }
    return app.node().getExitStatus();
}
