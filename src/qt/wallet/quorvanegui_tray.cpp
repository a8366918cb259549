/*
 * Runs the tray icon and its menu, and decides when the main window hides, comes back, minimizes
 * or asks the application to quit. createTrayIcon comes before createTrayIconMenu, which does
 * nothing without an icon and copies its entries from the window's own actions, so those must
 * exist by then. Quitting is requested through the quitRequested signal, from closeEvent or from
 * detectShutdown.
 */
#include "qt/wallet/quorvanegui.h"

#include "interfaces/node.h"
#include "qt/models/optionsmodel.h"
#include "qt/node/rpcconsole.h"
#include "qt/wallet/networkstyle.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/platformstyle.h"
#include "util/build_settings.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

void QuorvaneGUI::createTrayIcon()
{
    // The caller has to check for a system tray beforehand. The icon is a child of the window and
    // is deleted with it.
    assert(QSystemTrayIcon::isSystemTrayAvailable());
    m_tray_icon = new QSystemTrayIcon(m_network_style->getTrayAndWindowIcon(), this);
    m_tray_icon->setToolTip(tr("%1 client").arg(build::PRODUCT_NAME) + " " + m_network_style->getTitleAddText());
}

void QuorvaneGUI::createTrayIconMenu()
{
    if (!m_tray_icon) return;
    // The tray icon does not take ownership of the menu, which stays with m_tray_icon_menu.
    m_tray_icon->setContextMenu(m_tray_icon_menu.get());
    connect(m_tray_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) toggleHidden();
    });

    QAction* show_hide{m_tray_icon_menu->addAction(QString(), this, &QuorvaneGUI::toggleHidden)};
    m_tray_icon_menu->addSeparator();
    // The text is copied once, here, while a click is passed on to the main action, so both run
    // the same code. The enabled state is copied later, each time the menu is about to show.
    const auto mirror = [this](QAction* main_action) {
        return m_tray_icon_menu->addAction(main_action->text(), main_action, &QAction::trigger);
    };
    QAction* send{nullptr};
    QAction* receive{nullptr};
    QAction* sign{nullptr};
    QAction* verify{nullptr};
    if (m_enable_wallet) {
        send = mirror(m_send_coins_action);
        receive = mirror(m_receive_coins_action);
        m_tray_icon_menu->addSeparator();
        sign = mirror(m_sign_message_action);
        verify = mirror(m_verify_message_action);
        m_tray_icon_menu->addSeparator();
    }
    QAction* options{mirror(m_options_action)};
    options->setMenuRole(QAction::PreferencesRole);
    QAction* node_window{mirror(m_open_rpc_console_action)};
    m_tray_icon_menu->addSeparator();
    QAction* quit{mirror(m_quit_action)};

    connect(m_tray_icon_menu.get(), &QMenu::aboutToShow,
            [this, show_hide, send, receive, sign, verify, options, node_window, quit] {
                if (m_node.shutdownRequested()) return;
                // This is the same test as in showNormalIfMinimized, so the text matches what the
                // click will do.
                show_hide->setText(!isHidden() && !isMinimized() && !GUIUtil::isObscured(this) ? tr("&Hide")
                                                                                               : tr("S&how"));
                // While a modal dialog is open no entry may be used, quit included. The lines
                // below enable them again at the next opening without a dialog.
                if (QApplication::activeModalWidget()) {
                    for (QAction* action : m_tray_icon_menu->actions())
                        action->setEnabled(false);
                    return;
                }
                show_hide->setEnabled(true);
                // The four wallet entries are null unless this flag was set when the menu was
                // built.
                if (m_enable_wallet) {
                    send->setEnabled(m_send_coins_action->isEnabled());
                    receive->setEnabled(m_receive_coins_action->isEnabled());
                    sign->setEnabled(m_sign_message_action->isEnabled());
                    verify->setEnabled(m_verify_message_action->isEnabled());
                }
                options->setEnabled(m_options_action->isEnabled());
                node_window->setEnabled(m_open_rpc_console_action->isEnabled());
                quit->setEnabled(true);
            });
}

void QuorvaneGUI::showNormalIfMinimized(bool fToggleHidden)
{
    if (!m_client_model) return;
    if (fToggleHidden && !isHidden() && !isMinimized() && !GUIUtil::isObscured(this)) {
        hide();
    } else {
        GUIUtil::bringToFront(this);
    }
}

void QuorvaneGUI::toggleHidden()
{
    showNormalIfMinimized(true);
}

void QuorvaneGUI::detectShutdown()
{
    // The thread that asked for the shutdown may have posted a fatal error's box just before; the window stays until
    // the user has read it.
    if (m_shutdown_detected || !m_node.shutdownRequested()) return;
    // Set before the wait, so that another call while a box is still open does not lead to a
    // second quitRequested.
    m_shutdown_detected = true;
    GUIUtil::WhenQueuedBoxesAreAnswered(this, SHUTDOWN_POLLING_DELAY, [this] {
        m_rpc_console->hide();
        Q_EMIT quitRequested();
    });
}

void QuorvaneGUI::showEvent(QShowEvent* event)
{
    m_open_rpc_console_action->setEnabled(true);
    m_about_action->setEnabled(true);
    m_options_action->setEnabled(true);
    QMainWindow::showEvent(event);
}

void QuorvaneGUI::changeEvent(QEvent* event)
{
    // The icons are drawn in a single colour, so they are made anew when the palette changes.
    if (event->type() == QEvent::PaletteChange) {
        m_overview_action->setIcon(m_platform_style->SingleColorIcon(":/icons/overview"));
        m_send_coins_action->setIcon(m_platform_style->SingleColorIcon(":/icons/send"));
        m_receive_coins_action->setIcon(m_platform_style->SingleColorIcon(":/icons/receiving_addresses"));
        m_history_action->setIcon(m_platform_style->SingleColorIcon(":/icons/history"));
    }
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        OptionsModel* options_model{optionsModel()};
        if (options_model && options_model->getMinimizeToTray()) {
            const auto* state_event = static_cast<QWindowStateChangeEvent*>(event);
            // Comparing old and new state picks out the moves into and out of the minimized state;
            // going from maximized to full screen matches neither branch. The zero timer puts off
            // hide and show until the event loop runs again, after this state change has been
            // handled.
            if (!(state_event->oldState() & Qt::WindowMinimized) && isMinimized()) {
                QTimer::singleShot(0, this, &QuorvaneGUI::hide);
                event->ignore();
            } else if ((state_event->oldState() & Qt::WindowMinimized) && !isMinimized()) {
                QTimer::singleShot(0, this, &QuorvaneGUI::show);
                event->ignore();
            }
        }
    }
}

void QuorvaneGUI::closeEvent(QCloseEvent* event)
{
    OptionsModel* options_model{optionsModel()};
    if (!options_model) return;
    if (!options_model->getMinimizeOnClose()) {
        m_rpc_console->close();
        Q_EMIT quitRequested();
    } else {
        // Ignoring the event keeps the window from closing. The state change also reaches
        // changeEvent, which hides the window if minimizing to the tray is on.
        showMinimized();
        event->ignore();
    }
}
