#include "qt/widgets/guiutil.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <memory>
#include <optional>

namespace GUIUtil {

namespace {

constexpr QChar BREAK{0x200B};
constexpr QChar JOINER{0x2060};
const char* const BREAKLESS_EXITS{"breaklessExits"};

QString WithoutBreaks(QString text)
{
    return text.remove(BREAK).remove(JOINER);
}

/// `text`, as the label's selection gives it, as a copy of the selection as a document gives it: each end of a
/// paragraph or of a line a line feed, each fixed space a space, and without the breaks.
QString AsCopied(QString text)
{
    return WithoutBreaks(
        text.replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n').replace(QChar::Nbsp, ' '));
}

/// Stands beside one label whose text holds the breaks of `BreakableAnywhere` or the joiners of `UnbrokenOptions`,
/// and sees that each way its selected text leaves it gives the text without them. The copy key, the copy and
/// select-all of the label's context menu and the selection that the mouse makes (where the screen keeps one) all go
/// through the clipboard, and are rewritten there as soon as the label has put its selection on it; a drag of the
/// selection never reaches the clipboard, so the label's own drag is held back and this one is started in its place.
class BreaklessExits : public QObject
{
public:
    explicit BreaklessExits(QLabel* label) : QObject(label), m_label{label}
    {
        setObjectName(BREAKLESS_EXITS);
        QClipboard* const clipboard{QGuiApplication::clipboard()};
        connect(clipboard, &QClipboard::dataChanged, this, [this] { Rewrite(QClipboard::Clipboard); });
        connect(clipboard, &QClipboard::selectionChanged, this, [this] { Rewrite(QClipboard::Selection); });
        label->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_label) return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* press{static_cast<QMouseEvent*>(event)};
            m_press.reset();
            m_dragged = false;
            // A press on the selection leaves it as it is, and a later move may drag it; any other press changes it.
            if (press->button() == Qt::LeftButton && m_label->hasSelectedText()) {
                m_press = Press{press->position().toPoint(), m_label->selectionStart(), m_label->selectedText()};
            }
            return false;
        }
        case QEvent::MouseMove: {
            const auto* move{static_cast<QMouseEvent*>(event)};
            if (m_dragged) return true;
            if (!m_press || !(move->buttons() & Qt::LeftButton)) return false;
            if (m_label->selectionStart() != m_press->start || m_label->selectedText() != m_press->selected) {
                m_press.reset();
                return false;
            }
            if ((move->position().toPoint() - m_press->at).manhattanLength() > QApplication::startDragDistance()) {
                m_dragged = true;
                m_press.reset();
                auto* drag{new QDrag(m_label)};
                drag->setMimeData(SelectionWithoutBreaks().release());
                drag->exec(Qt::CopyAction);
            }
            return true;
        }
        case QEvent::MouseButtonRelease:
            m_press.reset();
            // After a drag the selection stays as it was, as it does after the label's own.
            if (m_dragged) {
                m_dragged = false;
                return true;
            }
            return false;
        default: return false;
        }
    }

private:
    struct Press {
        QPoint at;
        int start;
        QString selected;
    };

    /// The label's selection as text and, for a label that shows rich text, as a piece of a document, each without
    /// the breaks.
    std::unique_ptr<QMimeData> SelectionWithoutBreaks() const
    {
        auto data{std::make_unique<QMimeData>()};
        const QString selected{m_label->selectedText()};
        data->setText(AsCopied(selected));
        if (m_label->textFormat() == Qt::RichText ||
            (m_label->textFormat() == Qt::AutoText && Qt::mightBeRichText(m_label->text()))) {
            QTextDocument document;
            document.setHtml(m_label->text());
            QTextCursor cursor{&document};
            cursor.setPosition(m_label->selectionStart());
            cursor.setPosition(m_label->selectionStart() + static_cast<int>(selected.size()), QTextCursor::KeepAnchor);
            data->setHtml(WithoutBreaks(QTextDocumentFragment{cursor}.toHtml()));
        }
        return data;
    }

    /// When what `mode` holds is this label's selection with its breaks, the same without them.
    void Rewrite(QClipboard::Mode mode) const
    {
        QClipboard* const clipboard{QGuiApplication::clipboard()};
        const QMimeData* const held{clipboard->mimeData(mode)};
        if (!held || !m_label->hasSelectedText()) return;
        const QString text{held->text()};
        if ((!text.contains(BREAK) && !text.contains(JOINER)) || AsCopied(text) != AsCopied(m_label->selectedText()))
            return;
        clipboard->setMimeData(MimeDataWithoutBreaks(*held).release(), mode);
    }

    QLabel* const m_label;
    std::optional<Press> m_press;
    bool m_dragged{false};
};

} // namespace

std::unique_ptr<QMimeData> MimeDataWithoutBreaks(const QMimeData& data)
{
    const QTextDocumentFragment text{data.hasHtml() ? QTextDocumentFragment::fromHtml(WithoutBreaks(data.html()))
                                                    : QTextDocumentFragment::fromPlainText(WithoutBreaks(data.text()))};
    auto without{std::make_unique<QMimeData>()};
    for (const QString& format : data.formats()) {
        if (format == "text/plain") {
            without->setText(WithoutBreaks(data.text()));
        } else if (format == "text/markdown") {
            // Its writer wrapped its lines where a break allowed it, and a line's end inside a word reads as a space.
            without->setData(format, text.toMarkdown().toUtf8());
        } else if (format.startsWith("text/")) {
            without->setData(format, WithoutBreaks(QString::fromUtf8(data.data(format))).toUtf8());
        }
    }
    return without;
}

void CopyWithoutBreaks(QLabel* label)
{
    if (label->findChild<QObject*>(BREAKLESS_EXITS, Qt::FindDirectChildrenOnly)) return;
    new BreaklessExits(label);
}

void ShowOptionsWhole(QLabel& label, const QString& text)
{
    label.setText(UnbrokenOptions(text));
    CopyWithoutBreaks(&label);
    const bool rich{label.textFormat() == Qt::RichText ||
                    (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text))};
    label.setAccessibleName(WithoutBreaks(rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text));
}

void ShowOptionsWhole(QMessageBox& box)
{
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        if (auto* label = box.findChild<QLabel*>(name)) ShowOptionsWhole(*label, label->text());
    }
}

} // namespace GUIUtil
