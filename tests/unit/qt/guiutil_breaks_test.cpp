#include "qt/widgets/guiutil.h"
#include "unit/qt/label_exits.h"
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
        GUIUtil::CopyWithoutBreaks(&label);
        GUIUtil::CopyWithoutBreaks(&label);
        label.resize(200, label.heightForWidth(200));
        label.show();
        QApplication::processEvents();
        EXPECT_TRUE(LeavesWithoutBreaks(label, uri)) << name;
    }
}

} // namespace
