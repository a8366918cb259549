#pragma once

#include "qt/app/quorvane.h"
#include "qt/widgets/guiutil.h"
#include "unit/qt/qt_application.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QRegularExpression>
#include <QString>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <gtest/gtest.h>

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

/// The warnings that the node window and the overview show in their alert strip, two of them, parted by a rule as the
/// node joins them.
inline const QString TWO_WARNINGS{"This is a pre-release test build<hr />Unknown new rules activated"};

/// Shows `window`, whose alert strip `strip_name` has been given `TWO_WARNINGS`, and checks that the strip's text is
/// the warnings but for the colour of the rule, and that the rule is drawn across it, inside the strip's edge and
/// padding, standing out from the strip's dark amber, which is the same in every look.
inline void ExpectTheRuleBetweenTwoWarningsShows(QWidget& window, const char* strip_name, bool dark)
{
    window.resize(700, 500);
    window.show();
    QApplication::processEvents();
    QLabel& strip{*window.findChild<QLabel*>(strip_name)};
    const QRegularExpression coloured_rule{"<hr style=\"background-color:#[0-9a-f]{6};\" />"};
    EXPECT_EQ(QString(strip.text()).replace(coloured_rule, "<hr />").toStdString(), TWO_WARNINGS.toStdString());
    const QColor amber{0x3a2e12};
    const std::vector<QColor> rules{RuleColours(strip.grab(strip.contentsRect()).toImage(), amber)};
    ASSERT_EQ(rules.size(), 1u) << (dark ? "dark" : "platform");
    EXPECT_GE(GUIUtil::ContrastRatio(rules.front(), amber), 3)
        << (dark ? "dark " : "platform ") << rules.front().name().toStdString();
}
