#pragma once

#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>

#include <vector>

class QFont;
class QSystemTrayIcon;
class QWidget;

/// `text` as the tray balloon is to be given it so that it shows whole: the balloon wraps its message at `width`
/// pixels and cuts what still does not fit, so each run of `text` with no break opportunity that is wider than that in
/// `font`, such as an address, gets invisible ones between its characters (`GUIUtil::BreakableAnywhere`). It reads
/// as before; the rest of the text is unchanged.
QString TrayBalloonText(const QString& text, const QFont& font, int width);

/// A screen of the desktop as the tray balloon sees it: where it lies and how wide its part left free by panels is.
struct BalloonScreen {
    QRect geometry;
    int available_width;
};

/// The width in pixels at which the tray balloon wraps its message on a desktop of `screens`, the primary one first.
/// The balloon measures itself before it is moved beside the tray icon, with the frame that every new window has,
/// `new_frame`: it takes a third of the available width of the screen that holds the frame's centre, or of the primary
/// screen when none does, whichever screen the tray icon is on. Without screens nothing limits the width.
int TrayBalloonWidth(const std::vector<BalloonScreen>& screens, const QRect& new_frame);

/// Short desktop notifications for the main window: the tray icon's balloon messages where the tray can show them.
/// Without them a critical notification becomes a message box and the others are dropped.
class Notificator : public QObject
{
    Q_OBJECT

public:
    /// `tray_icon` may be null and is not owned; `parent` also parents the fallback message box.
    Notificator(const QString& program_name, QSystemTrayIcon* tray_icon, QWidget* parent);

    enum Class { Information = 0, Warning = 1, Critical = 2 };

public Q_SLOTS:
    /// `icon` is accepted for callers that have one; the tray shows the icon of the class.
    void notify(Class cls, const QString& title, const QString& text, const QIcon& icon = QIcon(),
                int millisTimeout = 10000);

private:
    enum class Mode { None, QSystemTray };

    QWidget* const m_parent;
    const QString m_program_name;
    Mode m_mode{Mode::None};
    QSystemTrayIcon* const m_tray_icon;
};
