#include "qt/widgets/guiutil_widgets.h"

#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextDocument>

#include <cassert>

namespace GUIUtil {

ThemedLabel::ThemedLabel(const PlatformStyle* platform_style, QWidget* parent)
    : QLabel(parent), m_platform_style{platform_style}
{
    assert(m_platform_style);
}

void ThemedLabel::setThemedPixmap(const QString& image_filename, int width, int height)
{
    m_image_filename = image_filename;
    m_pixmap_width = width;
    m_pixmap_height = height;
    updateThemedPixmap();
}

void ThemedLabel::changeEvent(QEvent* event)
{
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
    Q_EMIT clicked(event->position().toPoint());
}

void ClickableProgressBar::mouseReleaseEvent(QMouseEvent* event)
{
    Q_EMIT clicked(event->position().toPoint());
}

bool ItemDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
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
        if (tooltip.size() > m_size_threshold && !tooltip.startsWith("<qt") && !Qt::mightBeRichText(tooltip)) {
            widget->setToolTip("<qt>" + HtmlEscape(tooltip, true) + "</qt>");
            return true;
        }
    }
    return QObject::eventFilter(object, event);
}

LabelOutOfFocusEventFilter::LabelOutOfFocusEventFilter(QObject* parent) : QObject(parent) {}

bool LabelOutOfFocusEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        if (auto* const label{qobject_cast<QLabel*>(watched)}) {
            const Qt::TextInteractionFlags flags{label->textInteractionFlags()};
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            label->setTextInteractionFlags(flags);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace GUIUtil
