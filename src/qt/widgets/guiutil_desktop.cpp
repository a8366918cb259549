/*
 * Connects the widgets with the desktop and with the GUI thread. One part wraps file dialogs, the
 * clipboard, the autostart entry, window placement and shortcuts in free functions that keep no
 * state between calls. The other part carries work from other threads to the GUI thread:
 * `CallOnGUIThreadUnlessItEnds` posts a call to the application object and sleeps on a shared
 * `GUIThreadWaits` until the call has run or `EndWaitsForTheGUIThread` has released the sleepers
 * for good. `ReportSlotException` takes that path to show a failure, whichever thread it was
 * thrown on.
 */
#include "common/args.h"
#include "logging/log.h"
#include "logging/logger.h"
#include "platform/executable.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "support/mutex.h"
#include "util/chain_type.h"
#include "util/exception_report.h"
#include "util/sync.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDataStream>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPluginLoader>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

namespace GUIUtil {

namespace {

/// The text that the desktop entry's Exec line needs for one argument: in double quotes, with the characters that
/// are special inside them escaped.
std::string QuoteExecArgument(const std::string& argument)
{
    std::string quoted{"\""};
    for (const char c : argument) {
        // A backslash goes before each special character, so /opt/a$b comes out as "/opt/a\$b",
        // with the outer quotes included.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// An XDG_CONFIG_HOME that is set but empty counts as unset, as the XDG base directory rules ask,
// and the path then falls back to .config under HOME.
fs::path AutostartDirectory()
{
    const char* const config_home{std::getenv("XDG_CONFIG_HOME")};
    if (config_home && *config_home) return fs::path{config_home} / "autostart";
    const char* const home{std::getenv("HOME")};
    return fs::path{home ? home : ""} / ".config" / "autostart";
}

/// How the program was linked with Qt.
#ifdef QT_STATIC
constexpr char QT_LINKAGE[]{"static"};
#else
constexpr char QT_LINKAGE[]{"dynamic"};
#endif

// Qt's "minimal" platform plugin draws nothing on a real screen. `PopupMenu` and `LoadFont` return
// early under it.
bool IsMinimalPlatform()
{
    return QGuiApplication::platformName() == QLatin1String("minimal");
}

} // namespace

// Returns an empty string when the user cancels. `selected_suffix_out` may be null; otherwise it
// receives the suffix of the chosen filter, also after a cancel.
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out)
{
    QString selected_filter;
    const QString start{dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : dir};
    QString result{
        QDir::toNativeSeparators(QFileDialog::getSaveFileName(parent, caption, start, filter, &selected_filter))};

    const QString selected_suffix{ExtractFirstSuffixFromFilter(selected_filter)};
    // A suffix is added only to a name that has none. With the filter "Text (*.txt)", both "notes"
    // and "notes." become "notes.txt", while "notes.log" stays as typed. The test for a trailing
    // dot keeps the second case from ending in two dots.
    if (!result.isEmpty() && QFileInfo(result).suffix().isEmpty() && !selected_suffix.isEmpty()) {
        if (!result.endsWith('.')) result.append('.');
        result.append(selected_suffix);
    }
    if (selected_suffix_out) *selected_suffix_out = selected_suffix;
    return result;
}

// Works like `getSaveFileName`, except that the name is returned as the dialog gave it: it denotes
// an existing file, so no suffix may be added to it.
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out)
{
    QString selected_filter;
    const QString start{dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : dir};
    const QString result{
        QDir::toNativeSeparators(QFileDialog::getOpenFileName(parent, caption, start, filter, &selected_filter))};
    if (selected_suffix_out) *selected_suffix_out = ExtractFirstSuffixFromFilter(selected_filter);
    return result;
}

QString ExtractFirstSuffixFromFilter(const QString& filter)
{
    // The inverted greediness makes each .* stop as early as it can. "Images (*.png *.jpg)"
    // therefore yields "png"; a greedy match would run on to the closing bracket and yield "png
    // *.jpg". A filter such as "All files (*)" has no "*." and yields a null string.
    const QRegularExpression pattern{".* \\(\\*\\.(.*)[ \\)]", QRegularExpression::InvertedGreedinessOption};
    const QRegularExpressionMatch match{pattern.match(filter)};
    return match.hasMatch() ? match.captured(1) : QString();
}

void setClipboard(const QString& text)
{
    QClipboard* const clipboard{QGuiApplication::clipboard()};
    clipboard->setText(text, QClipboard::Clipboard);
    // X11 has a second clipboard, pasted with the middle mouse button. Platforms without one
    // report that here and are skipped.
    if (clipboard->supportsSelection()) clipboard->setText(text, QClipboard::Selection);
}

// Holds one index, in the given column, for each row that is selected as a whole; a row with only
// some of its cells selected is not in it. A null view, or one without a selection model, gives an
// empty list.
QList<QModelIndex> getEntryData(const QAbstractItemView* view, int column)
{
    if (!view || !view->selectionModel()) return {};
    return view->selectionModel()->selectedRows(column);
}

// Looks at the first selected row only, the same one that `copyEntryData` copies, so a caller can
// use this to decide whether to offer the copy.
bool hasEntryData(const QAbstractItemView* view, int column, int role)
{
    const QList<QModelIndex> selection{getEntryData(view, column)};
    return !selection.isEmpty() && !selection.at(0).data(role).toString().isEmpty();
}

// With nothing selected the clipboard keeps what it holds. A selected row whose text is empty
// still replaces it.
void copyEntryData(const QAbstractItemView* view, int column, int role)
{
    const QList<QModelIndex> selection{getEntryData(view, column)};
    if (!selection.isEmpty()) setClipboard(selection.at(0).data(role).toString());
}

void openDebugLogfile()
{
    const fs::path path{GlobalLogger().m_file_path};
    if (fs::exists(path)) QDesktopServices::openUrl(QUrl::fromLocalFile(PathToQString(path)));
}

bool openQuorvaneConf()
{
    const fs::path path{gArgs.GetConfigFilePath()};
    // Opening for appending creates the file if it does not exist and leaves existing content
    // alone, so the desktop has a file to open. It also finds out early that the file cannot be
    // written.
    std::ofstream file{path, std::ios_base::app};
    if (!file.good()) return false;
    // Closed before the desktop is asked to open it, so that this handle is gone when an editor
    // starts.
    file.close();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(PathToQString(path)));
}

// The chain is part of the file name, so entries for different chains can exist side by side, and
// switching one on or off leaves the others as they are.
fs::path StartupShortcutPath()
{
    const ChainType chain{gArgs.GetChainType()};
    if (chain == ChainType::MAIN) return AutostartDirectory() / "Quorvane.desktop";
    if (chain == ChainType::TESTNET) return AutostartDirectory() / "Quorvane (testnet).desktop";
    return AutostartDirectory() / ("Quorvane (" + ChainTypeName(chain) + ").desktop");
}

bool GetStartOnSystemStartup()
{
    // With an error code passed in, a path that cannot be examined counts as no entry instead of
    // throwing.
    std::error_code error;
    return fs::exists(StartupShortcutPath(), error);
}

// Removes the old entry first and writes a new one only if `auto_start` is set, so an entry with
// an outdated program path is replaced. Returns true only when the wanted state was reached. A
// failure after the removal leaves autostart off.
bool SetStartOnSystemStartup(bool auto_start)
{
    const fs::path shortcut{StartupShortcutPath()};
    // An entry that cannot be removed would go on starting the program: that is a failure, not an exception.
    std::error_code error;
    // Removing a file that does not exist is no error, so switching off twice succeeds both times.
    fs::remove(shortcut, error);
    if (error) return false;
    if (!auto_start) return true;

    const std::string program{platform::ExecutablePath()};
    if (program.empty()) return false;
    // The return value is of no use here: it is false as well when the directories already exist.
    // Only `error` tells a failure.
    fs::create_directories(shortcut.parent_path(), error);
    if (error) return false;

    std::ofstream file{shortcut, std::ios_base::out | std::ios_base::trunc};
    // The Exec line names the chain explicitly, so that the login session starts the program on
    // the chain this entry was made for.
    file << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name="
         << (gArgs.GetChainType() == ChainType::MAIN ? std::string{"Quorvane"}
                                                     : "Quorvane (" + gArgs.GetChainTypeString() + ")")
         << "\n"
         << "Exec=" << QuoteExecArgument(program) << " -min -chain=" << gArgs.GetChainTypeString() << "\n"
         << "Terminal=false\n"
         << "Hidden=false\n";
    // Output is buffered, so a full disk may show only when the buffer is flushed on closing. The
    // stream is therefore tested after `close`, and a half-written entry is deleted so that
    // `GetStartOnSystemStartup` does not report it.
    file.close();
    if (file.fail()) {
        fs::remove(shortcut, error);
        return false;
    }
    return true;
}

void bringToFront(QWidget* widget)
{
    if (!widget) return;
    // `show` leaves a minimized window minimized; `showNormal` is needed to restore it. A window
    // that is not minimized goes through `show` instead, which keeps it maximized if it was.
    if (widget->isMinimized()) {
        widget->showNormal();
    } else {
        widget->show();
    }
    widget->activateWindow();
    widget->raise();
}

namespace {

/// The frame's extent on each side, as `QWidget::saveGeometry` stored it: the outer and the inner rectangle follow
/// its mark and version. Null when `stored` holds no such pair.
std::optional<QMargins> StoredFrame(const QByteArray& stored)
{
    QDataStream in{stored};
    quint32 mark{0};
    quint16 major{0}, minor{0};
    QRect outer, inner;
    in >> mark >> major >> minor >> outer >> inner;
    // An empty or truncated array puts the stream into an error state and ends here. The
    // containment test keeps the margins of proper rectangles from being negative.
    if (in.status() != QDataStream::Ok || mark != 0x1D9D0CB || !outer.contains(inner)) return std::nullopt;
    // For an outer rectangle with corners (100,100) and (903,731) and an inner one with (102,130)
    // and (901,729), the margins are 2, 30, 2 and 2.
    return QMargins{inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom()};
}

} // namespace

// Moves the window, and shrinks it if need be, so that it lies with its frame inside the available
// area of its screen. `stored` is consulted only for the frame's extent; the position and size are
// those the window has now.
void FitOnScreen(QWidget& window, const QByteArray& stored)
{
    // No screen contains the centre if, for instance, the monitor that the window was last on is
    // gone. The window's own screen is used then.
    QScreen* screen{QGuiApplication::screenAt(window.geometry().center())};
    if (!screen) screen = window.screen();
    if (!screen) return;
    const QRect room{screen->availableGeometry()};
    // A window that has not been shown yet has no frame; room is kept for the one that it had when it was stored,
    // or else for the style's borders and title bar.
    const QRect inner{window.geometry()};
    QMargins margins{inner.left() - window.frameGeometry().left(), inner.top() - window.frameGeometry().top(),
                     window.frameGeometry().right() - inner.right(), window.frameGeometry().bottom() - inner.bottom()};
    // Before the window is shown its frame geometry equals its geometry, so all four differences
    // are zero.
    if (margins.isNull()) {
        const int border{window.style()->pixelMetric(QStyle::PM_DefaultFrameWidth)};
        margins = StoredFrame(stored).value_or(
            QMargins{border, border + window.style()->pixelMetric(QStyle::PM_TitleBarHeight), border, border});
    }
    const QSize frame{margins.left() + margins.right(), margins.top() + margins.bottom()};
    // The minimum size is applied last and wins over the room: a window whose minimum does not fit
    // stays too large, and the clamping below decides which part of it remains visible.
    const QSize size{inner.size().boundedTo(room.size() - frame).expandedTo(window.minimumSize())};
    const QRect outer{inner.topLeft() - QPoint{margins.left(), margins.top()}, size + frame};
    // Taking the maximum last puts the left edge on the screen even when the window is wider than
    // the room. With a room from 0 to 1920, a left edge at 1500 and an outer width of 804, x
    // becomes 1920 - 804 = 1116. The sum of left and width is used because `QRect::right` is one
    // less.
    const int x{std::max(room.left(), std::min(outer.left(), room.left() + room.width() - outer.width()))};
    const int y{std::max(room.top(), std::min(outer.top(), room.top() + room.height() - outer.height()))};
    // The geometry is that of the inside of the frame.
    window.setGeometry(QRect{QPoint{x + margins.left(), y + margins.top()}, size});
}

// Probes the four corners and the centre, and reports the widget as obscured as soon as one of
// them shows something else. `widget` has to be a top-level window, since it is compared with the
// window of whatever is found at each point.
bool isObscured(QWidget* widget)
{
    const auto visible_at{[widget](const QPoint& point) {
        const QWidget* const found{QApplication::widgetAt(widget->mapToGlobal(point))};
        return found && found->window() == widget;
    }};
    const int w{widget->width()};
    const int h{widget->height()};
    return !(visible_at(QPoint(0, 0)) && visible_at(QPoint(w - 1, 0)) && visible_at(QPoint(0, h - 1)) &&
             visible_at(QPoint(w - 1, h - 1)) && visible_at(QPoint(w / 2, h / 2)));
}

void handleCloseWindowShortcut(QWidget* widget)
{
    // The shortcut is a child of the widget and is deleted with it. The window context lets it act
    // while a child of the window has the focus.
    auto* const shortcut{new QShortcut(QKeySequence(QObject::tr("Ctrl+W")), widget)};
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, widget, &QWidget::close);
}

void AddButtonShortcut(QAbstractButton* button, const QKeySequence& shortcut)
{
    auto* const key{new QShortcut(shortcut, button)};
    key->setContext(Qt::WindowShortcut);
    // `animateClick` shows the button going down and then clicks it, and does nothing while the
    // button is disabled, so the shortcut follows the button's state.
    QObject::connect(key, &QShortcut::activated, button, [button] { button->animateClick(); });
}

// Returns at once, unlike `exec`; results arrive through the dialog's signals. The dialog has to
// be allocated with new, as it deletes itself on closing, and the caller must not use the pointer
// after that.
void ShowModalDialogAsynchronously(QDialog* dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

void PolishProgressDialog(QProgressDialog* dialog)
{
    // Qt would otherwise hold the dialog back for its default of four seconds, and for a short
    // task not show it at all.
    dialog->setMinimumDuration(0);
}

void PopupMenu(QMenu* menu, const QPoint& point, QAction* at_action)
{
    if (IsMinimalPlatform()) return;
    menu->popup(point, at_action);
}

bool HasPixmap(const QLabel* label)
{
    return !label->pixmap().isNull();
}

// Either type makes the slot finish before the emitting code goes on. A blocking queued connection
// within one thread would deadlock, hence the direct one there. The choice is made for the thread
// that calls this, so it has to be the thread that emits the signal.
Qt::ConnectionType blockingGUIThreadConnection()
{
    if (QThread::currentThread() != qApp->thread()) return Qt::BlockingQueuedConnection;
    return Qt::DirectConnection;
}

namespace {

/// What the waits of `CallOnGUIThreadUnlessItEnds` wait for.
struct GUIThreadWaits {
    Mutex mutex{LockRank::LEAF};
    std::condition_variable changed;
    // Goes from false to true once and is not reset, so later waits end at once too.
    bool ended GUARDED_BY(mutex){false};
};

GUIThreadWaits& Waits()
{
    // Never destroyed: a thread may still wait on it while `exit` destroys the static objects.
    static auto* const waits{new GUIThreadWaits};
    return *waits;
}

} // namespace

// Returns true once `call` has run on the GUI thread, and false if the waits were ended first.
// After false, `call` may still be pending or running, so it must own what it uses and not refer
// to the caller's locals.
bool CallOnGUIThreadUnlessItEnds(std::function<void()> call)
{
    // Waiting for a posted event on the thread that has to deliver it would never end, so the call
    // is made directly here.
    if (QThread::currentThread() == qApp->thread()) {
        call();
        return true;
    }
    GUIThreadWaits& waits{Waits()};
    // Shared between this frame and the posted call, because the posted call can outlive this
    // frame when the waits are ended early.
    const auto done{std::make_shared<bool>(false)};
    const bool invoked{QMetaObject::invokeMethod(
        qApp,
        [call = std::move(call), done, &waits] {
            // Runs without the mutex held. It may take long or open a dialog, and
            // `EndWaitsForTheGUIThread` must be able to get the mutex in the meantime.
            call();
            {
                LOCK(waits.mutex);
                *done = true;
            }
            waits.changed.notify_all();
        },
        Qt::QueuedConnection)};
    assert(invoked);
    lock_order::Waiting(LockRank::LEAF);
    WAIT_LOCK(waits.mutex, lock);
    // The condition is tested before sleeping and after each wake-up, which covers a call that
    // finished before the wait began, a spurious wake-up, and a notification meant for another
    // waiting thread.
    waits.changed.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(waits.mutex) { return *done || waits.ended; });
    return *done;
}

void EndWaitsForTheGUIThread()
{
    GUIThreadWaits& waits{Waits()};
    {
        LOCK(waits.mutex);
        // Set under the mutex, so that a waiter cannot test the condition, miss this change and
        // then go to sleep after the notification.
        waits.ended = true;
    }
    waits.changed.notify_all();
}

QStringList CloseModalWindowsUnanswered()
{
    // A rejection runs its caller's slots, which may delete other windows.
    QList<QPointer<QWidget>> modal;
    // The windows are collected first and closed in a second pass, so that the list being walked
    // does not depend on what closing one of them does.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isModal()) modal.append(widget);
    }
    QStringList titles;
    for (const QPointer<QWidget>& widget : modal) {
        // The pointer is null if closing an earlier window deleted this one; a window may also
        // have been hidden by then. Neither is listed.
        if (!widget || !widget->isVisible()) continue;
        // The title is read before closing, after which the window may no longer exist.
        titles.append(widget->windowTitle());
        if (auto* dialog{qobject_cast<QDialog*>(widget.data())}) {
            // Rejecting takes the same path as pressing Escape, so code waiting for the dialog
            // learns that it was not accepted.
            dialog->reject();
        } else {
            widget->close();
        }
    }
    return titles;
}

// Calls `then` at most once, from the event loop and never from inside this function. If `context`
// is destroyed first, the pending call or timer goes with it and `then` is dropped.
void WhenQueuedBoxesAreAnswered(QObject* context, int poll_ms, std::function<void()> then)
{
    // Posted events of one priority are delivered in the order they were posted, so this call comes after every
    // box already queued; a box it finds open runs its own event loop, and this call may be delivered inside it.
    QMetaObject::invokeMethod(
        context,
        [context, poll_ms, then = std::move(then)]() mutable {
            if (!QApplication::activeModalWidget()) return then();
            // Starts over with a newly posted call, so boxes queued in the meantime are let
            // through first. With `poll_ms` at 100, a box open for 250 ms is noticed as gone at
            // about 300 ms.
            QTimer::singleShot(poll_ms, context, [context, poll_ms, then = std::move(then)]() mutable {
                WhenQueuedBoxesAreAnswered(context, poll_ms, std::move(then));
            });
        },
        Qt::QueuedConnection);
}

// `receiver` may be null, as for a connection to a plain lambda, but `sender` may not. The
// description reads, for example, "QPushButton->anonymous function".
void PrintSlotException(const std::exception* exception, const QObject* sender, const QObject* receiver)
{
    std::string description{sender->metaObject()->className()};
    description += "->";
    description += receiver ? receiver->metaObject()->className() : "anonymous function";
    PrintExceptionContinue(exception, description);
}

void ReportSlotException(const std::exception* exception, bool non_fatal, const QObject* sender,
                         const QObject* receiver)
{
    // Logged first, on the throwing thread, so that a record exists even if the GUI thread never
    // gets to show the message.
    PrintSlotException(exception, sender, receiver);
    const QString text{exception ? QString::fromStdString(exception->what()) : QString("Unknown failure occurred.")};
    // The text is captured by value, because the exception may be gone by the time the call runs.
    CallOnGUIThreadUnlessItEnds([non_fatal, text] {
        // The handler is looked up by name at run time, so the application object has to offer
        // both names as invokable methods taking a QString; otherwise the assertion fails.
        const bool invoked{QMetaObject::invokeMethod(qApp,
                                                     non_fatal ? "handleNonFatalException" : "handleRunawayException",
                                                     Qt::DirectConnection, Q_ARG(QString, text))};
        assert(invoked);
    });
}

void LoadFont(const QString& file_name)
{
    if (IsMinimalPlatform()) return;
    // Qt returns -1 for a font that it cannot load. This is only logged, and the program goes on.
    if (QFontDatabase::addApplicationFont(file_name) < 0) {
        LogWarning("GUI: Could not load the font %s; the system's fixed-pitch font is used instead",
                   file_name.toStdString());
    }
}

// Needs the application object to exist, as the platform name, the style and the screens come from
// it.
void LogQtInfo()
{
    const std::string plugin{QGuiApplication::platformName().toStdString()};
    // `qVersion` gives the version of the library in use at run time, which under dynamic linking
    // can differ from the one compiled against.
    LogInfo("Qt %s (%s), plugin=%s\n", qVersion(), QT_LINKAGE, plugin);
    const QList<QStaticPlugin> plugins{QPluginLoader::staticPlugins()};
    if (plugins.empty()) {
        LogInfo("No static plugins.\n");
    } else {
        LogInfo("Static plugins:\n");
        for (const QStaticPlugin& entry : plugins) {
            const QJsonObject metadata{entry.metaData()};
            LogInfo(" %s, version %d\n", metadata.value("className").toString().toStdString(),
                    metadata.value("version").toInt());
        }
    }
    LogInfo("Style: %s / %s\n", QApplication::style()->objectName().toStdString(),
            QApplication::style()->metaObject()->className());
    LogInfo("System: %s, %s\n", QSysInfo::prettyProductName().toStdString(), QSysInfo::buildAbi().toStdString());
    for (const QScreen* screen : QGuiApplication::screens()) {
        LogInfo("Screen: %s %dx%d, pixel ratio=%.1f\n", screen->name().toStdString(), screen->size().width(),
                screen->size().height(), screen->devicePixelRatio());
    }
}

} // namespace GUIUtil
