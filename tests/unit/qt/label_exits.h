#pragma once

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

/// Each format of `data` with its content as text.
inline std::map<std::string, std::string> Formats(const QMimeData* data)
{
    std::map<std::string, std::string> formats;
    if (!data) return formats;
    for (const QString& format : data->formats()) {
        formats[format.toStdString()] = QString::fromUtf8(data->data(format)).toStdString();
    }
    return formats;
}

/// What `label`, its whole text selected, hands to another program in each way a user can take it out: the copy key,
/// the copy of its context menu (where it has one), a drag of the selection, and the selection that the mouse makes
/// where the screen keeps one. Each way's formats, by the name of the way; a way that gave nothing has no formats.
inline std::map<std::string, std::map<std::string, std::string>> WaysOut(QLabel& label)
{
    std::map<std::string, std::map<std::string, std::string>> ways;
    QClipboard* const clipboard{QApplication::clipboard()};
    const auto select_all{[&label] {
        label.setSelection(0,
                           static_cast<int>(label.textFormat() == Qt::PlainText
                                                ? label.text().size()
                                                : QTextDocumentFragment::fromHtml(label.text()).toPlainText().size()));
    }};

    select_all();
    clipboard->clear();
    QKeyEvent copy{QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier};
    QApplication::sendEvent(&label, &copy);
    QApplication::processEvents();
    ways["the copy key"] = Formats(clipboard->mimeData());

    select_all();
    clipboard->clear();
    const QPoint inside{label.rect().center()};
    QContextMenuEvent menu_event{QContextMenuEvent::Mouse, inside, label.mapToGlobal(inside)};
    QApplication::sendEvent(&label, &menu_event);
    QApplication::processEvents();
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* action : menu->actions()) {
            if (action->text().remove('&').startsWith("Copy") && !action->text().contains("Link")) action->trigger();
        }
        menu->close();
        QApplication::processEvents();
        ways["the context menu"] = Formats(clipboard->mimeData());
    }

    // The drag is caught as it is made, a child of the label that starts it (not yet a drag while it is being made).
    // A screen that runs the drag until the button is let go has it cancelled once its data is read.
    struct DragCatcher : QObject {
        QPointer<QObject> made;
        std::map<std::string, std::string> formats;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::ChildAdded) return false;
            made = static_cast<QChildEvent*>(event)->child();
            QTimer::singleShot(0, made, [this] {
                if (auto* drag = qobject_cast<QDrag*>(made.data())) {
                    formats = Formats(drag->mimeData());
                    if (QGuiApplication::platformName() != "offscreen") QDrag::cancel();
                }
            });
            return false;
        }
    } catcher;
    select_all();
    label.installEventFilter(&catcher);
    const QPoint from{label.contentsRect().topLeft() + QPoint{4, label.fontMetrics().height() / 2}};
    const QPoint to{from + QPoint{3 * QApplication::startDragDistance(), 0}};
    QMouseEvent press{QEvent::MouseButtonPress, from,           label.mapToGlobal(from),
                      Qt::LeftButton,           Qt::LeftButton, Qt::NoModifier};
    QApplication::sendEvent(&label, &press);
    for (const QPoint& at : {from + QPoint{1, 0}, to}) {
        QMouseEvent move{QEvent::MouseMove, at, label.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier};
        QApplication::sendEvent(&label, &move);
    }
    auto* drag = qobject_cast<QDrag*>(catcher.made.data());
    if (drag && catcher.formats.empty()) catcher.formats = Formats(drag->mimeData());
    QMouseEvent release{
        QEvent::MouseButtonRelease, to, label.mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier};
    QApplication::sendEvent(&label, &release);
    label.removeEventFilter(&catcher);
    QApplication::processEvents();
    ways["a drag"] = catcher.formats;

    if (clipboard->supportsSelection()) {
        clipboard->clear(QClipboard::Selection);
        label.setSelection(0, 0);
        const QPoint first{label.contentsRect().topLeft() + QPoint{1, label.fontMetrics().height() / 2}};
        const QPoint last{label.contentsRect().bottomRight() - QPoint{1, 1}};
        QMouseEvent down{QEvent::MouseButtonPress, first,          label.mapToGlobal(first),
                         Qt::LeftButton,           Qt::LeftButton, Qt::NoModifier};
        QMouseEvent over{QEvent::MouseMove, last,           label.mapToGlobal(last),
                         Qt::NoButton,      Qt::LeftButton, Qt::NoModifier};
        QMouseEvent up{
            QEvent::MouseButtonRelease, last, label.mapToGlobal(last), Qt::LeftButton, Qt::NoButton, Qt::NoModifier};
        for (QMouseEvent* event : {&down, &over, &up})
            QApplication::sendEvent(&label, event);
        QApplication::processEvents();
        ways["the mouse's selection"] = Formats(clipboard->mimeData(QClipboard::Selection));
    }
    return ways;
}

/// The text that `content`, given in `format`, reads as in a program that takes that format: rich text and Markdown
/// as a document made of them reads, its spaces and line ends as single spaces. Nothing for a format that is not one
/// of the three.
inline std::optional<QString> ReadAs(const std::string& format, const std::string& content)
{
    const QString given{QString::fromStdString(content)};
    QTextDocument document;
    if (format == "text/plain") {
        return given;
    } else if (format == "text/html") {
        document.setHtml(given);
    } else if (format == "text/markdown") {
        document.setMarkdown(given);
    } else {
        return std::nullopt;
    }
    return document.toPlainText().replace(QChar::Nbsp, ' ').simplified();
}

/// Whether every way out of `label` gave `text` as plain text, every other format of text that it gave reads as
/// `text`, and none holds a break.
inline ::testing::AssertionResult LeavesWithoutBreaks(QLabel& label, const QString& text)
{
    const auto ways{WaysOut(label)};
    std::string faults;
    for (const auto& [way, formats] : ways) {
        const auto plain{formats.find("text/plain")};
        if (plain == formats.end()) {
            faults += "; " + way + " gave no text";
        } else if (plain->second != text.toStdString()) {
            faults += "; " + way + " gave \"" + plain->second + "\"";
        }
        for (const auto& [format, content] : formats) {
            const QString given{QString::fromStdString(content)};
            if (given.contains(QChar{0x200B}) || given.contains(QChar{0x2060}))
                faults += "; " + way + " gave breaks or joiners in " + format;
            const std::optional<QString> read{ReadAs(format, content)};
            if (format != "text/plain" && read && *read != QString(text).simplified()) {
                faults += "; " + way + " gave " + format + " that reads \"" + read->toStdString() + "\"";
            }
        }
    }
    if (faults.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << faults.substr(2);
}
