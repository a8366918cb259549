#include "qt/wallet/quorvanegui.h"

#include "interfaces/node.h"
#include "qt/app/openuridialog.h"
#include "qt/app/utilitydialog.h"
#include "qt/wallet/networkstyle.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/sendcoinsrecipient.h"
#include "util/build_settings.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>

namespace {

/// The bits of a message style.
constexpr unsigned int ICON_WARNING{1};
constexpr unsigned int ICON_ERROR{2};
constexpr unsigned int MODAL{0x10000000};

} // namespace

QuorvaneGUI::QuorvaneGUI(interfaces::Node& node, const PlatformStyle* platform_style, const NetworkStyle* network_style,
                         QWidget* parent)
    : QMainWindow(parent), m_node{node}, m_platform_style{platform_style}, m_network_style{network_style}
{
    updateWindowTitle();
    setWindowIcon(m_network_style->getTrayAndWindowIcon());
    setCentralWidget(new QWidget(this));
    resize(850, 550);
    createActions();
    createMenuBar();
    GUIUtil::handleCloseWindowShortcut(this);
}

QuorvaneGUI::~QuorvaneGUI() = default;

void QuorvaneGUI::createActions()
{
    m_quit_action = new QAction(tr("E&xit"), this);
    m_quit_action->setStatusTip(tr("Quit application"));
    m_quit_action->setShortcut(QKeySequence(tr("Ctrl+Q")));
    m_quit_action->setMenuRole(QAction::QuitRole);
    m_about_action = new QAction(tr("&About %1").arg(build::PRODUCT_NAME), this);
    m_about_action->setStatusTip(tr("Show information about %1").arg(build::PRODUCT_NAME));
    m_about_action->setMenuRole(QAction::AboutRole);
    m_show_help_message_action = new QAction(tr("&Command-line options"), this);
    m_show_help_message_action->setMenuRole(QAction::NoRole);
    m_show_help_message_action->setStatusTip(
        tr("Show the %1 help message to get a list with possible command-line options").arg(build::PRODUCT_NAME));

    m_open_uri_action = new QAction(tr("Open &URI…"), this);
    m_open_uri_action->setStatusTip(tr("Open a quorvane: URI"));

    connect(m_quit_action, &QAction::triggered, this, &QuorvaneGUI::quitRequested);
    connect(m_open_uri_action, &QAction::triggered, this, [this] {
        OpenURIDialog dialog{m_platform_style, this};
        if (dialog.exec() == QDialog::Accepted) Q_EMIT receivedURI(dialog.enteredURI());
    });
    connect(m_about_action, &QAction::triggered, this, [this] {
        HelpMessageDialog dialog{this, /*about=*/true};
        dialog.exec();
    });
    connect(m_show_help_message_action, &QAction::triggered, this, [this] {
        auto* dialog{new HelpMessageDialog(this, /*about=*/false)};
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
    });
}

void QuorvaneGUI::createMenuBar()
{
    QMenu* file{menuBar()->addMenu(tr("&File"))};
    file->addAction(m_open_uri_action);
    file->addSeparator();
    file->addAction(m_quit_action);
    QMenu* help{menuBar()->addMenu(tr("&Help"))};
    help->addAction(m_show_help_message_action);
    help->addSeparator();
    help->addAction(m_about_action);
}

void QuorvaneGUI::updateWindowTitle()
{
    QString title{build::PRODUCT_NAME};
    if (!m_network_style->getTitleAddText().isEmpty()) title += " - " + m_network_style->getTitleAddText();
    setWindowTitle(title);
}

void QuorvaneGUI::setClientModel(ClientModel* client_model, interfaces::BlockAndHeaderTipInfo* /*tip_info*/)
{
    m_client_model = client_model;
}

void QuorvaneGUI::setWalletController(WalletController* wallet_controller, bool /*show_loading_minimized*/)
{
    m_wallet_controller = wallet_controller;
}

void QuorvaneGUI::unsubscribeFromCoreSignals() {}

void QuorvaneGUI::detectShutdown()
{
    if (m_node.shutdownRequested()) Q_EMIT quitRequested();
}

void QuorvaneGUI::message(const QString& title, QString message, unsigned int style, bool* ret,
                          const QString& detailed_message)
{
    const QString caption{title.isEmpty() ? QString{build::PRODUCT_NAME} : title};
    if (!(style & MODAL)) return;
    QMessageBox::Icon icon{QMessageBox::Information};
    if (style & ICON_ERROR) {
        icon = QMessageBox::Critical;
    } else if (style & ICON_WARNING) {
        icon = QMessageBox::Warning;
    }
    QMessageBox box{icon, caption, message, QMessageBox::Ok, this};
    box.setDetailedText(detailed_message);
    const int answer{box.exec()};
    if (ret) *ret = answer == QMessageBox::Ok;
}

bool QuorvaneGUI::handlePaymentRequest(const SendCoinsRecipient& /*recipient*/)
{
    return false;
}

void QuorvaneGUI::closeEvent(QCloseEvent* event)
{
    event->ignore();
    Q_EMIT quitRequested();
}
