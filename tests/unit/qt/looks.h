#pragma once

#include "qt/app/quorvane.h"
#include "unit/qt/qt_application.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QRegularExpression>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

#include <map>
#include <vector>

/// The program's dark look on the test application for as long as the object lives; the look that was there before
/// comes back afterwards, so that the other tests see the plain one.
class DarkLook
{
public:
    DarkLook() { ApplyTheme(GuiTestApplication(), "dark"); }
    ~DarkLook()
    {
        GuiTestApplication().setStyleSheet(m_sheet);
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
        QApplication::setStyle(QStyleFactory::create(m_style));
    }
    DarkLook(const DarkLook&) = delete;
    DarkLook& operator=(const DarkLook&) = delete;

private:
    const QString m_style{QApplication::style()->name()};
    const QString m_sheet{GuiTestApplication().styleSheet()};
    const QPalette m_palette{QApplication::palette()};
    const QFont m_font{QApplication::font()};
};

/// The first colour that a style sheet or a piece of rich text names as "color: #rrggbb"; invalid when there is none.
inline QColor NamedColour(const QString& text)
{
    const QRegularExpressionMatch match{QRegularExpression("color: ?(#[0-9a-fA-F]{6})").match(text)};
    return match.hasMatch() ? QColor(match.captured(1)) : QColor();
}

/// The colours of the rules drawn across `image`: the rows that one colour other than the background fills for more
/// than half their width.
inline std::vector<QColor> RuleColours(const QImage& image, const QColor& background)
{
    std::vector<QColor> rules;
    for (int y = 0; y < image.height(); ++y) {
        std::map<QRgb, int> counts;
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
        for (const auto& [colour, count] : counts) {
            if (colour != background.rgb() && 2 * count > image.width()) rules.emplace_back(colour);
        }
    }
    return rules;
}
