#pragma once

#include "util/amount.h"
#include "util/fs.h"
#include "util/time.h"

#include <QApplication>
#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <QMetaObject>
#include <QModelIndex>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

class QAbstractButton;
class QColor;
class QAction;
class QByteArray;
class QAbstractItemView;
class QDialog;
class QKeySequence;
class QLabel;
class QMenu;
class QMessageBox;
class QMimeData;
class QPoint;
class QProgressDialog;
class QValidatedLineEdit;
class QWidget;
struct SendCoinsRecipient;
enum class ConnectionType : int32_t;
enum Network : int32_t;

namespace interfaces {
class Node;
} // namespace interfaces

/// The GUI's shared free functions. Unless a comment says otherwise they run on the GUI thread and keep no state.
namespace GUIUtil {

// Texts of the node's values. Byte counts are decimal (1 kB = 1000 B).
QString formatBytes(uint64_t bytes);
QString formatDurationStr(std::chrono::nanoseconds duration);
QString FormatPeerAge(NodeClock::time_point connected);
/// "N/A" for 0 and for the largest value, which mean that nothing was measured.
QString formatPingTime(std::chrono::nanoseconds ping_time);
QString formatTimeOffset(int64_t time_offset);
/// A span of time in its largest fitting unit, such as how far the chain is behind.
QString formatNiceTimeOffset(int64_t secs);
/// The names of the set flags, or "None".
QString formatServicesStr(quint64 mask);
QString NetworkToQString(Network network);
QString ConnectionTypeToQString(ConnectionType type, bool prepend_direction);
QString dateTimeStr(const QDateTime& date);
QString dateTimeStr(qint64 unix_time);
QDateTime StartOfDay(const QDate& date);

/// Escapes `<`, `>`, `&` and `"`; with `multi_line` each line feed is also preceded by "<br>".
QString HtmlEscape(const QString& text, bool multi_line = false);
QString HtmlEscape(const std::string& text, bool multi_line = false);
/// `source` with every occurrence of `link` (case-sensitive) made a hyperlink to itself.
QString MakeHtmlLink(const QString& source, const QString& link);
/// `run` with an invisible break opportunity, a zero-width space (U+200B), between each two of its characters, so
/// that wrapped text breaks it where the line ends instead of cutting it. It draws and reads as before; a character
/// made of several code points, such as a letter with its accent, is never split.
QString BreakableAnywhere(const QString& run);
/// `text` with each of its words that is long enough to run past a line made `BreakableAnywhere`, so that it wraps
/// instead of being cut, as a long label or message would be; shorter words still wrap only between them.
QString BreakableLongWords(const QString& text);
/// `text` with a word joiner (U+2060), which draws as nothing, after each hyphen of every command-line option in it
/// and of the value that it is given with, so that wrapped text never ends a line at one and leaves the rest of the
/// option for the next. The tags of rich text are left as they are.
QString UnbrokenOptions(const QString& text);
/// Keeps the zero-width spaces of `BreakableAnywhere` and the word joiners of `UnbrokenOptions` out of every way the
/// selected text of `label` leaves it: the copy key, the copy of its context menu, a drag, and the selection that the
/// mouse makes. Each gives the text without them. A second call for the same label changes nothing.
void CopyWithoutBreaks(QLabel* label);
/// `data` without the breaks of `BreakableAnywhere` and the joiners of `UnbrokenOptions` in each of its formats of
/// text, its Markdown written again from the text without them; a format that is not text is left out.
std::unique_ptr<QMimeData> MimeDataWithoutBreaks(const QMimeData& data);
/// Shows `text`, which may name command-line options, in `label` with each option kept whole (`UnbrokenOptions`):
/// every place that shows an option shows it so. What the label gives out, its copies (`CopyWithoutBreaks`) and what
/// a screen reader reads of it, is `text` as it was.
void ShowOptionsWhole(QLabel& label, const QString& text);
/// The same for the text and the informative text of `box`, which must have been set.
void ShowOptionsWhole(QMessageBox& box);
/// The empty name, the default wallet's, shows as "[default wallet]".
QString WalletDisplayName(const QString& name);
QString WalletDisplayName(const std::string& name);

/// Paths are bytes, shown as UTF-8.
QString PathToQString(const fs::path& path);
fs::path QStringToPath(const QString& path);
QString getDefaultDataDirectory();

/// The kind of address that a field takes, for the example that its placeholder shows.
enum class AddressKind {
    Any,
    /// Only a legacy key-hash address, as message signing needs.
    KeyHash,
};
/// Gives `widget` the fixed-pitch font, the network's example address of `kind` as placeholder and the address
/// validators, and makes it `parent`'s focus proxy.
void setupAddressWidget(QValidatedLineEdit* widget, QWidget* parent, AddressKind kind = AddressKind::Any);
/// The embedded monospace face, or without `use_embedded_font` the system's fixed-pitch font.
QFont fixedPitchFont(bool use_embedded_font = false);
/// Whether paying `amount` to `address` would make an output too small to relay.
bool isDust(interfaces::Node& node, const QString& address, const CAmount& amount);

/// Reads a payment URI (`quorvane:` and an address, with amount, label and message). False, leaving `out`
/// untouched, for another scheme, an unreadable amount or an unknown required ("req-") parameter. Whether the
/// address is valid is for the caller to decide.
bool parseQuorvaneURI(const QUrl& uri, SendCoinsRecipient* out);
bool parseQuorvaneURI(QString uri, SendCoinsRecipient* out);
/// The URI of a payment; the address of this network's Bech32 form is written in capitals.
QString formatQuorvaneURI(const SendCoinsRecipient& info);

int TextWidth(const QFontMetrics& metrics, const QString& text);

// Colours of text.
/// The contrast of two colours: the ratio of their relative luminances, each plus 0.05, the lighter over the darker;
/// 1 for equal luminances, 21 for black against white.
double ContrastRatio(const QColor& a, const QColor& b);
/// `colour` as it is to be drawn on `background`: itself when the two contrast by at least 4.5 to 1, which small text
/// needs; otherwise the same hue, lightened on a dark background or darkened on a light one until they do. A colour
/// chosen for one look thereby keeps its meaning and stays readable in the other.
QColor ReadableOn(const QColor& colour, const QColor& background);
/// A horizontal rule for rich text shown on the `background` role of `palette`. Wherever the palette's `Dark`, in which
/// Qt draws its own rule, contrasts with the background by 2 to 1 or more (Qt's light palette has about 2.3), it is
/// `plain` as it stands, so that the text is unchanged and its rule follows the palette as Qt's does. A look whose
/// `Dark` is a shadow hardly darker than its window, as the dark look's is, gets a rule in its text colour faded
/// towards the background until the two contrast by 3 to 1, as a control's edge does.
QString HorizontalRule(const QPalette& palette, QPalette::ColorRole background,
                       const QString& plain = QStringLiteral("<hr />"));
/// Shows the node's `warnings` in the alert strip `strip`, which is hidden while there are none. The strip's style
/// sheet gives it its own text and background colours in every look, and Qt would draw the rules with which the node
/// parts the warnings in a shade of that background that can hardly be seen; they are drawn in the strip's text
/// colour faded towards its background instead, as `HorizontalRule` draws them where it must.
void ShowWarnings(QLabel& strip, const QString& warnings);
/// The largest size from `start_point_size` down, in steps of 0.5, at which `text` is narrower than `width`.
qreal FitFontSizeToWidth(int width, const QString& text, QFont font, qreal min_point_size = 4,
                         qreal start_point_size = 14);

// Dialogs, the clipboard and the desktop.

/// The chosen path (empty when cancelled), given the suffix of the chosen filter when it has none of its own.
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out = nullptr);
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out = nullptr);
/// "csv" for "Comma separated file (*.csv)"; the first of several patterns; empty without any.
QString ExtractFirstSuffixFromFilter(const QString& filter);
/// Sets the clipboard and, where there is one, the selection.
void setClipboard(const QString& text);
QList<QModelIndex> getEntryData(const QAbstractItemView* view, int column);
bool hasEntryData(const QAbstractItemView* view, int column, int role);
/// Copies the first selected row's `role` data of `column`.
void copyEntryData(const QAbstractItemView* view, int column, int role = Qt::EditRole);
void openDebugLogfile();
/// Creates the configuration file if need be and asks the desktop to open it; false if either fails.
bool openQuorvaneConf();

/// The desktop entry in the user's autostart directory that starts the program, minimised, on this network.
fs::path StartupShortcutPath();
bool GetStartOnSystemStartup();
/// Removes the start-up entry, and with `auto_start` writes it afresh. False if it cannot be written; a file that
/// exists and cannot be removed throws `fs::filesystem_error`.
[[nodiscard]] bool SetStartOnSystemStartup(bool auto_start);

void bringToFront(QWidget* widget);
/// What a window's borders and title bar take of the screen's width and height, which the window cannot know before
/// it is shown.
constexpr int WINDOW_FRAME_WIDTH_ALLOWANCE{16};
constexpr int WINDOW_FRAME_HEIGHT_ALLOWANCE{48};
/// Moves and shrinks the top-level `window`, with its frame, into the available area of the screen that it is on, so
/// that a place and size stored on another screen, or at another scale, leave none of it out of sight. It is never
/// made smaller than its minimum size. `stored`, what the window was restored from, gives the frame that it had when
/// one is not known yet.
void FitOnScreen(QWidget& window, const QByteArray& stored);
/// Whether another window covers a corner or the centre of `widget`.
bool isObscured(QWidget* widget);
/// "Ctrl+W" closes `widget`.
void handleCloseWindowShortcut(QWidget* widget);
/// `shortcut` clicks `button`.
void AddButtonShortcut(QAbstractButton* button, const QKeySequence& shortcut);
/// Shows `dialog` application-modal without waiting; it deletes itself when closed.
void ShowModalDialogAsynchronously(QDialog* dialog);
void PolishProgressDialog(QProgressDialog* dialog);
/// Does nothing without a window system.
void PopupMenu(QMenu* menu, const QPoint& point, QAction* at_action = nullptr);
bool HasPixmap(const QLabel* label);

/// Direct on the GUI thread, blocking queued from any other: a call made with it has finished when it returns.
/// Any thread may ask.
Qt::ConnectionType blockingGUIThreadConnection();
/// Runs `call` on the GUI thread and returns once it has run, as a call made with `blockingGUIThreadConnection` does,
/// unless the GUI thread ends the program first: that thread never comes back to a call that it had begun, such as a
/// box that the caller waits for, nor gets to one still queued. True when `call` ran to its end; false once
/// `EndWaitsForTheGUIThread` let the wait go. `call` must keep what it writes alive itself, since it may still run
/// after a wait that was let go. Any thread may call it.
bool CallOnGUIThreadUnlessItEnds(std::function<void()> call);
/// Lets every wait of `CallOnGUIThreadUnlessItEnds` go, those to come too. For the GUI thread as it ends the program.
void EndWaitsForTheGUIThread();
/// Rejects every modal window on the screen, as Cancel or Escape would, and closes a modal window that is no dialog;
/// gives their titles. A box run by its own event loop returns to its caller once the call that closed it has
/// returned. On the GUI thread.
QStringList CloseModalWindowsUnanswered();
/// Logs and prints what escaped a slot of `receiver` (null for a function object) called for `sender`.
/// `exception` is null for anything but a standard exception. Runs on the failing slot's thread.
void PrintSlotException(const std::exception* exception, const QObject* sender, const QObject* receiver);
/// Registers a font file with the application; logs and goes on if that fails. Does nothing without a window
/// system.
void LoadFont(const QString& file_name);
/// Logs the Qt version and linkage, the style, the system and the screens.
void LogQtInfo();

/// Reports an exception that escaped a guarded slot to the application: an internal-check failure as non-fatal, any
/// other as fatal.
void ReportSlotException(const std::exception* exception, bool non_fatal, const QObject* sender,
                         const QObject* receiver);

/// Connects `signal` to `method` of `receiver` inside a guard: an exception that escapes is logged, and shown by the
/// application (an internal-check failure as non-fatal, anything else as fatal).
template <typename Sender, typename Signal, typename Receiver, typename Slot>
QMetaObject::Connection ExceptionSafeConnect(Sender sender, Signal signal, Receiver receiver, Slot method,
                                             Qt::ConnectionType type = Qt::AutoConnection);

/// The same for a function object, run as a direct connection on `sender`.
template <typename Sender, typename Signal, typename Functor>
QMetaObject::Connection ExceptionSafeConnect(Sender sender, Signal signal, Functor function);

} // namespace GUIUtil

#include "qt/widgets/guiutil_connect.h"
