#include "qt/wallet/notificator.h"

#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QWidget>

Notificator::Notificator(const QString& program_name, QSystemTrayIcon* tray_icon, QWidget* parent)
    : QObject(parent), m_parent{parent}, m_program_name{program_name}, m_tray_icon{tray_icon}
{
    if (m_tray_icon && QSystemTrayIcon::supportsMessages()) m_mode = Mode::QSystemTray;
}

void Notificator::notify(Class cls, const QString& title, const QString& text, const QIcon& /*icon*/, int millisTimeout)
{
    if (m_mode == Mode::QSystemTray) {
        QSystemTrayIcon::MessageIcon tray_icon{QSystemTrayIcon::NoIcon};
        switch (cls) {
        case Information: tray_icon = QSystemTrayIcon::Information; break;
        case Warning: tray_icon = QSystemTrayIcon::Warning; break;
        case Critical: tray_icon = QSystemTrayIcon::Critical; break;
        }
        m_tray_icon->showMessage(title, text, tray_icon, millisTimeout);
    } else if (cls == Critical) {
        QMessageBox::critical(m_parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
}
