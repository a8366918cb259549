/*
 * Checks that line-break control characters put into label text for display do not leave the label
 * with it. One test wraps a long URI in plain and rich text, the other shows warnings whose option
 * names must stay whole at a line end. Both prepare a label, lay it out at a narrow width, show it
 * and let pending events run before comparing what leaves it with the untouched source string.
 */
#include "qt/widgets/guiutil.h"
#include "unit/qt/label_exits.h"
#include "unit/qt/line_ends.h"
#include "unit/qt/qt_application.h"

#include <QLabel>
#include <QString>

#include <gtest/gtest.h>

namespace {

TEST(GuiUtilBreaks, AWrappedValueLeavesItsLabelWithoutItsBreaksInEveryWay)
{
    GuiTestApplication();
    const QString uri{"quorvane:qvrt1qexample?amount=0.00125&label=Rent%20for%20the%20flat&message=see%20letter"};
    const struct {
        const char* name;
        Qt::TextFormat format;
        QString shown;
    } cases[]{
        {"plain", Qt::PlainText, GUIUtil::BreakableAnywhere(uri)},
        {"link", Qt::RichText,
         "<a href=\"" + uri + "\">" + GUIUtil::HtmlEscape(GUIUtil::BreakableAnywhere(uri)) + "</a>"},
    };
    for (const auto& [name, format, shown] : cases) {
        QLabel label;
        label.setTextFormat(format);
        label.setWordWrap(true);
        label.setTextInteractionFlags(Qt::TextSelectableByMouse);
        label.setText(shown);
        // Called twice on purpose: preparing a label again must not change what leaves it.
        GUIUtil::CopyWithoutBreaks(&label);
        GUIUtil::CopyWithoutBreaks(&label);
        label.resize(200, label.heightForWidth(200));
        label.show();
        QApplication::processEvents();
        EXPECT_TRUE(LeavesWithoutBreaks(label, uri)) << name;
    }
}

TEST(GuiUtilBreaks, AWarningStripNeverEndsALineInsideAnOptionAndGivesTheWarningOutAsItReads)
{
    GuiTestApplication();
    const QString warning{
        "Warning: The chain of block 2f0bfa4900bcc548faff5f9af6acb0b42f6a6c688ae8510d7c7230f4a532cd46 "
        "has more work than this node's, but it forks off at height 100, below the blocks that this "
        "pruned node keeps, so the node does not switch to it. Restart with -reindex to download "
        "what following that chain needs."};
    const QString other{"Disk space for the blocks is low: use -reindex-chainstate or a -prune=550 target, not -1."};
    // The second round joins two warnings with a rule, so the text holds markup as well as
    // options.
    for (const QString& warnings : {warning, QString{warning + "<hr />" + other}}) {
        QLabel strip;
        strip.setWordWrap(true);
        strip.setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Left as it is, the text does end lines at the hyphen of an option at some widths.
        ASSERT_GT(WidthsEndingALineWithAHyphen(warnings, strip.font()), 0);
        GUIUtil::ShowWarnings(strip, warnings);
        // The text is read back from the strip, so this measures what is really displayed, in the
        // same font as the check before it.
        EXPECT_EQ(WidthsEndingALineWithAHyphen(strip.text(), strip.font()), 0) << strip.text().toStdString();
        // A negative number is not an option.
        EXPECT_EQ(strip.text().contains("not -1."), warnings.contains("not -1."));
    }
    QLabel strip;
    strip.setWordWrap(true);
    strip.setTextInteractionFlags(Qt::TextSelectableByMouse);
    GUIUtil::ShowWarnings(strip, warning);
    // Showing the same warning again must give the same result as showing it once, as when a
    // status is refreshed.
    GUIUtil::ShowWarnings(strip, warning);
    strip.resize(300, strip.heightForWidth(300));
    strip.show();
    QApplication::processEvents();
    EXPECT_TRUE(LeavesWithoutBreaks(strip, warning));
}

} // namespace
