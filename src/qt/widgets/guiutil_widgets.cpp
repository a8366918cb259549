/*
 * Adjusts widgets through event filters and overridden event handlers. The filters make windows
 * tall enough for wrapped text, turn long plain tool tips into rich text that can wrap, and drop a
 * label's selection when it loses the focus. The labels redraw their icon when the palette changes
 * or report clicks as signals. A filter acts only on objects it has been installed on.
 */
#include "qt/widgets/guiutil_widgets.h"

#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>

#include <algorithm>
#include <cassert>
#include <cmath>

namespace GUIUtil {

namespace {

// `KeepRoomForWrappedText` finds the filter it has already installed on a window by this object
// name.
const char* const WRAPPED_TEXT_ROOM{"wrappedTextRoom"};

/// Watches one window, and raises or lowers its least height to what its layout needs at its width whenever either
/// may have changed: the window was resized, or what its layout holds asks for another layout.
class WrappedTextRoom : public QObject
{
public:
    explicit WrappedTextRoom(QWidget* window) : QObject(window) { setObjectName(WRAPPED_TEXT_ROOM); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            // The cast relies on `KeepRoomForWrappedText`, which installs this filter on a widget.
            // The event is then passed on, as the window still has to handle it.
            Fit(*static_cast<QWidget*>(watched));
        }
        return false;
    }

    static void Fit(QWidget& window)
    {
        const QLayout& layout{*window.layout()};
        // Wrapped text needs more height the narrower it is. If the plain minimum is 120 and the
        // text needs 180 at the present width, the result is 180; widening the window can lower it
        // again.
        const int needed{
            std::max(layout.totalMinimumSize().height(), layout.totalMinimumHeightForWidth(window.width()))};
        // A new minimum may itself resize the window and lead back here. The comparison ends that
        // once the height has settled.
        if (window.minimumHeight() != needed) window.setMinimumHeight(needed);
    }
};

} // namespace

// The window needs its layout before this is called. Further calls do nothing, and the filter is
// owned by the window. The first fit is made directly, without waiting for an event.
void KeepRoomForWrappedText(QWidget* window)
{
    assert(window->layout());
    if (window->findChild<QObject*>(WRAPPED_TEXT_ROOM, Qt::FindDirectChildrenOnly)) return;
    window->installEventFilter(new WrappedTextRoom(window));
    WrappedTextRoom::Fit(*window);
}

void FitWidthToText(QLineEdit* field, const QString& widest)
{
    // Applies the style and its font now; before the first showing the field might otherwise be
    // measured with a different font.
    field->ensurePolished();
    // The frame as the field draws it.
    QStyleOptionFrame frame;
    frame.initFrom(field);
    frame.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, field) : 0;
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    frame.features = QStyleOptionFrame::None;
    // Inside its frame the field keeps two pixels clear on either side of the text, and the cursor after it takes one.
    constexpr int CLEAR_OF_TEXT{2 + 2 + 1};
    const QMargins margins{field->textMargins()};
    // The advance is rounded up so that no fraction is cut off: 100.2 becomes 101, plus 5 clear
    // pixels, plus the field's own margins.
    const QSize text{static_cast<int>(std::ceil(QFontMetricsF{field->font()}.horizontalAdvance(widest))) +
                         CLEAR_OF_TEXT + margins.left() + margins.right(),
                     field->fontMetrics().height()};
    const int width{field->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, text, field).width()};
    // The minimum only ever grows, and a smaller maximum is raised along with it so that the two
    // do not conflict.
    field->setMinimumWidth(std::max(field->minimumWidth(), width));
    field->setMaximumWidth(std::max(field->maximumWidth(), width));
}

ThemedLabel::ThemedLabel(const PlatformStyle* platform_style, QWidget* parent)
    : QLabel(parent), m_platform_style{platform_style}
{
    assert(m_platform_style);
}

// The name and size are kept because `changeEvent` has to build the pixmap again from them.
void ThemedLabel::setThemedPixmap(const QString& image_filename, int width, int height)
{
    m_image_filename = image_filename;
    m_pixmap_width = width;
    m_pixmap_height = height;
    updateThemedPixmap();
}

void ThemedLabel::changeEvent(QEvent* event)
{
    // The icon is drawn in a single colour, so it is made anew when the palette changes.
    if (event->type() == QEvent::PaletteChange) updateThemedPixmap();
    QLabel::changeEvent(event);
}

void ThemedLabel::updateThemedPixmap()
{
    setPixmap(m_platform_style->SingleColorIcon(m_image_filename)
                  .pixmap(m_pixmap_width, m_pixmap_height, QIcon::Normal, QIcon::Off));
}

ClickableLabel::ClickableLabel(const PlatformStyle* platform_style, QWidget* parent)
    : ThemedLabel(platform_style, parent)
{}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Sent for the release of any mouse button, with the position relative to the label.
    Q_EMIT clicked(event->position().toPoint());
}

void ClickableProgressBar::mouseReleaseEvent(QMouseEvent* event)
{
    Q_EMIT clicked(event->position().toPoint());
}

bool ItemDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // The signal is sent in addition to the usual handling, in which Escape closes the editor
        // without saving.
        Q_EMIT keyEscapePressed();
    }
    return QItemDelegate::eventFilter(object, event);
}

ToolTipToRichTextFilter::ToolTipToRichTextFilter(int size_threshold, QObject* parent)
    : QObject(parent), m_size_threshold{size_threshold}
{}

bool ToolTipToRichTextFilter::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::ToolTipChange) {
        auto* const widget{static_cast<QWidget*>(object)};
        const QString tooltip{widget->toolTip()};
        // `setToolTip` below sends another ToolTipChange through this filter. The new text starts
        // with "<qt", so it passes the second time and the filter does not loop.
        if (tooltip.size() > m_size_threshold && !tooltip.startsWith("<qt") && !Qt::mightBeRichText(tooltip)) {
            // A tool tip that names an option, as that of a choice that one holds does, keeps it whole on its line.
            widget->setToolTip("<qt>" + HtmlEscape(UnbrokenOptions(tooltip), true) + "</qt>");
            // The event for the plain text ends here, as the one for the rich text has already
            // been sent.
            return true;
        }
    }
    return QObject::eventFilter(object, event);
}

LabelOutOfFocusEventFilter::LabelOutOfFocusEventFilter(QObject* parent) : QObject(parent) {}

bool LabelOutOfFocusEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Opening a context menu also takes the focus, with the popup reason. The selection has to
    // survive that, or the menu's copy action would have nothing to copy.
    if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        if (auto* const label{qobject_cast<QLabel*>(watched)}) {
            const Qt::TextInteractionFlags flags{label->textInteractionFlags()};
            // Switching text interaction off discards the selection; the label's own flags are
            // then put back so that text can be selected again.
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            label->setTextInteractionFlags(flags);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace GUIUtil
