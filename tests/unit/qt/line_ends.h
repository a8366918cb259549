#pragma once

#include <QFont>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <tuple>

/// The widths from 150 to 900 points at which `text`, laid out as a word-wrapped label or a tool tip lays it out in
/// `font`, ends a line with a hyphen.
inline int WidthsEndingALineWithAHyphen(const QString& text, const QFont& font)
{
    int widths{0};
    for (int width{150}; width <= 900; ++width) {
        QTextDocument document;
        document.setDefaultFont(font);
        if (Qt::mightBeRichText(text)) {
            document.setHtml(text);
        } else {
            document.setPlainText(text);
        }
        document.setTextWidth(width);
        std::ignore = document.size();
        bool ends{false};
        for (QTextBlock block{document.begin()}; block.isValid(); block = block.next()) {
            const QTextLayout& layout{*block.layout()};
            for (int index{0}; index < layout.lineCount(); ++index) {
                const QTextLine line{layout.lineAt(index)};
                ends |= block.text().mid(line.textStart(), line.textLength()).trimmed().endsWith('-');
            }
        }
        widths += ends;
    }
    return widths;
}
