/*
 * Passes notifications to the tray icon when there is one and the system supports its messages,
 * and otherwise shows a message box for critical ones alone. That choice is made once, on
 * construction. Text for the tray is first fitted to the balloon: the screens are collected, the
 * wrapping width is taken from one of them, and runs wider than that are made breakable.
 */
#include "qt/wallet/notificator.h"

#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace {

/// A third of the available width of the screen that the balloon is measured on, as `TrayBalloonWidth` finds it.
int BalloonWidth()
{
    std::vector<BalloonScreen> screens;
    const QScreen* primary{QGuiApplication::primaryScreen()};
    // The primary screen goes in first because TrayBalloonWidth() falls back to the front of the
    // list; the loop below skips it so that it is not listed twice.
    if (primary) screens.push_back({primary->geometry(), primary->availableGeometry().width()});
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) screens.push_back({screen->geometry(), screen->availableGeometry().width()});
    }
    // A widget that was never shown still has the frame every new window starts with.
    return TrayBalloonWidth(screens, QWidget{}.geometry());
}

} // namespace

int TrayBalloonWidth(const std::vector<BalloonScreen>& screens, const QRect& new_frame)
{
    // At this width no run counts as too wide, so the text stays unchanged.
    if (screens.empty()) return std::numeric_limits<int>::max();
    const auto under_frame{std::ranges::find_if(
        screens, [&](const BalloonScreen& screen) { return screen.geometry.contains(new_frame.center()); })};
    // An available width of 1920 gives 640 pixels; a remainder is dropped.
    return (under_frame != screens.end() ? *under_frame : screens.front()).available_width / 3;
}

QString TrayBalloonText(const QString& text, const QFont& font, int width)
{
    const QFontMetricsF metrics{font};
    QString balloon;
    // Each piece runs from one break opportunity to the next, with the spaces before the next one.
    QTextBoundaryFinder breaks{QTextBoundaryFinder::Line, text};
    qsizetype from{0};
    // The finder returns -1 once there are no more boundaries, which ends the loop.
    for (qsizetype to{breaks.toNextBoundary()}; to > 0; to = breaks.toNextBoundary()) {
        qsizetype end{to};
        // Trailing spaces are left out of the measured run and added back unchanged below. In "pay
        // abc" the first piece is "pay ", of which only "pay" is measured.
        while (end > from && text.at(end - 1).isSpace())
            --end;
        const QString run{text.mid(from, end - from)};
        balloon += metrics.horizontalAdvance(run) > width ? GUIUtil::BreakableAnywhere(run) : run;
        balloon += text.mid(end, to - end);
        from = to;
    }
    return balloon;
}

Notificator::Notificator(const QString& program_name, QSystemTrayIcon* tray_icon, QWidget* parent)
    : QObject(parent), m_parent{parent}, m_program_name{program_name}, m_tray_icon{tray_icon}
{
    // This mode is set only with a tray icon present, so notify() can use the pointer without
    // testing it.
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
        // The width is measured in the application's font for labels, since a different font would
        // misjudge which runs fit.
        const QString balloon{TrayBalloonText(text, QApplication::font("QLabel"), BalloonWidth())};
        m_tray_icon->showMessage(title, balloon, tray_icon, millisTimeout);
    } else if (cls == Critical) {
        GUIUtil::MessageBox::critical(m_parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
}
