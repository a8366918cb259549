#include "qt/widgets/guiutil_boxes.h"

#include "qt/widgets/guiutil.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLayout>
#include <QList>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <algorithm>

namespace GUIUtil {
namespace {
/// The button that Escape and the window's close button press: the box's escape button, its only button, its Cancel,
/// or else its first button that rejects or says no. Null when it has none of them.
QAbstractButton* CancelOf(const QMessageBox& box)
{
    if (box.escapeButton()) return box.escapeButton();
    const QList<QAbstractButton*> buttons{box.buttons()};
    if (buttons.size() == 1) return buttons.front();
    if (QAbstractButton * cancel{box.button(QMessageBox::Cancel)}) return cancel;
    for (const QMessageBox::ButtonRole role : {QMessageBox::RejectRole, QMessageBox::NoRole}) {
        const auto found{std::ranges::find_if(buttons, [&](QAbstractButton* b) { return box.buttonRole(b) == role; })};
        if (found != buttons.end()) return *found;
    }
    return nullptr;
}

/// A title bar's icon and buttons, and the same room on the other side of a title that the bar centres, in lines of the
/// font: eight controls of a line and a quarter each.
constexpr int TITLE_BAR_CONTROLS_IN_LINES{10};
} // namespace

int WidthForTitle(const QString& title, const QFont& font, const QScreen& screen)
{
    QFont bold{font};
    bold.setBold(true);
    const QFontMetrics metrics{bold};
    const int room{screen.availableGeometry().width() - WINDOW_FRAME_WIDTH_ALLOWANCE};
    return std::min(metrics.horizontalAdvance(title) + TITLE_BAR_CONTROLS_IN_LINES * metrics.height(), room);
}

bool MessageBox::event(QEvent* event)
{
    const bool handled{QMessageBox::event(event)};
    switch (event->type()) {
    case QEvent::Show:
        // The box has just been placed over its parent for the width that it gave itself.
        FitTitle(/*keep_centre=*/true);
        break;
    case QEvent::LayoutRequest:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::WindowTitleChange: FitTitle(/*keep_centre=*/false); break;
    default: break;
    }
    return handled;
}

void MessageBox::FitTitle(bool keep_centre)
{
    // The box has sized itself only once it shows, and sizes itself again after each of these events.
    if (!isVisible() || !layout() || !screen()) return;
    const int wanted{WidthForTitle(windowTitle(), font(), *screen())};
    if (wanted <= width()) return;
    layout()->activate();
    const int height{layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(wanted)
                                                   : layout()->totalMinimumSize().height()};
    const int grown{wanted - width()};
    setFixedSize(wanted, std::max(height, layout()->totalMinimumSize().height()));
    // The box was placed on the screen at its former width; it grows to the right, so it is moved back to the left
    // as far as its right edge has gone past the screen's, its frame included.
    const QRect available{screen()->availableGeometry()};
    const int frame{std::max(frameGeometry().width() - width(), 0)};
    const int centred{keep_centre ? x() - grown / 2 : x()};
    move(std::max(available.left(), std::min(centred, available.right() + 1 - wanted - frame)), y());
}

MessageBox::StandardButton MessageBox::Run(Icon icon, QWidget* parent, const QString& title, const QString& text,
                                           StandardButtons buttons, StandardButton default_button)
{
    MessageBox box{icon, title, text, NoButton, parent};
    for (uint mask = FirstButton; mask <= LastButton; mask <<= 1) {
        if (!(buttons & mask)) continue;
        QPushButton* const button{box.addButton(static_cast<StandardButton>(mask))};
        if (box.defaultButton()) continue;
        if (default_button == NoButton ? box.buttonRole(button) == AcceptRole : mask == uint(default_button)) {
            box.setDefaultButton(button);
        }
    }
    box.exec();
    return box.answer();
}

MessageBox::StandardButton MessageBox::answer() const
{
    // A box closed without a button, by a rejection or the end of its run as much as by its window, answers as its
    // Cancel would, so that no caller goes ahead on a box that nobody answered.
    QAbstractButton* pressed{clickedButton()};
    if (!pressed) pressed = CancelOf(*this);
    return standardButton(pressed);
}

MessageBox::StandardButton MessageBox::critical(QWidget* parent, const QString& title, const QString& text,
                                                StandardButtons buttons, StandardButton default_button)
{
    return Run(Critical, parent, title, text, buttons, default_button);
}

MessageBox::StandardButton MessageBox::warning(QWidget* parent, const QString& title, const QString& text,
                                               StandardButtons buttons, StandardButton default_button)
{
    return Run(Warning, parent, title, text, buttons, default_button);
}

MessageBox::StandardButton MessageBox::information(QWidget* parent, const QString& title, const QString& text,
                                                   StandardButtons buttons, StandardButton default_button)
{
    return Run(Information, parent, title, text, buttons, default_button);
}

MessageBox::StandardButton MessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                                StandardButtons buttons, StandardButton default_button)
{
    return Run(Question, parent, title, text, buttons, default_button);
}

} // namespace GUIUtil
