#pragma once

#include <QMessageBox>
#include <QObject>

#include <functional>

class QEvent;
class QFont;
class QScreen;
class QString;
class QWidget;

namespace GUIUtil {

/// The program's message box: a `QMessageBox` that is at least as wide as its title needs, so that a window manager
/// shows the whole title in the box's title bar instead of cutting it. A box sizes itself to its texts and buttons
/// alone, so a short text under a long title made a box whose title bar had room for only the start of the title.
/// The title is measured in the box's font made bold, as title bars often draw it, with room beside it for the
/// window's icon and buttons; the box grows no wider than its screen's available width. It keeps the meta-object of
/// `QMessageBox`, so that it is found, named and answered as any box is.
class MessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

    /// Shows a modal box as `QMessageBox`'s functions of the same names do, with the same icon, buttons, default button
    /// (without one, the first button of the accepting role) and answer: the standard button pressed. A box closed
    /// without one, by its window, Escape, a rejection or the end of its run, answers as its Cancel does: its escape
    /// button, its only button, Cancel, or else its first button that rejects or says no; `NoButton` only when it has
    /// none of them.
    static StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons = Ok, StandardButton default_button = NoButton);
    static StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                  StandardButtons buttons = Ok, StandardButton default_button = NoButton);
    static StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                      StandardButtons buttons = Ok, StandardButton default_button = NoButton);
    static StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons = StandardButtons(Yes | No),
                                   StandardButton default_button = NoButton);

    /// What the box answered once `exec` has returned, as the functions above answer: the standard button pressed, or
    /// else the one that its Cancel is.
    StandardButton answer() const;

protected:
    /// After each event upon which the box sizes itself again (showing, a new layout, a new font or style), it is
    /// widened to its title.
    bool event(QEvent* event) override;

private:
    /// Runs a modal box of `icon` as the public functions describe.
    static StandardButton Run(Icon icon, QWidget* parent, const QString& title, const QString& text,
                              StandardButtons buttons, StandardButton default_button);
    /// Widens the box to its title; with `keep_centre` it also moves it left by half of what it grew. Either way the
    /// box, frame included, is kept within the width of its screen's available area.
    void FitTitle(bool keep_centre);
};

/// The width, frame excluded, that the title bar of a window in `font` needs to show `title` whole, measured as the
/// message box measures it, but no more than `screen`'s available width leaves for a window and its frame.
int WidthForTitle(const QString& title, const QFont& font, const QScreen& screen);

/// Calls `then` on `context`'s thread once every box that had been posted to that thread before this call has been
/// shown and answered. A box that another thread posts waits in the event queue behind whatever the GUI thread has
/// still to do, so a look at the open boxes alone can miss it: the first look is queued behind it, and while a box is
/// open the look comes back every `poll_ms`. Nothing is called if `context` is deleted first.
void WhenQueuedBoxesAreAnswered(QObject* context, int poll_ms, std::function<void()> then);

} // namespace GUIUtil
