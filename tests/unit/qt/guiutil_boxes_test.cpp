/*
 * Closes question boxes without pressing a button and checks which answer comes back. Four ways of
 * closing are crossed with four sets of buttons, and each pair gets its own driver. The closing
 * step is handed to the driver first, because the call that asks the question returns just after
 * the box has gone.
 */
#include "qt/widgets/guiutil_boxes.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/qt_application.h"

#include <QKeyEvent>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Button = QMessageBox::StandardButton;

TEST(GuiUtilBoxes, ABoxClosedWithoutAButtonAnswersAsItsCancelDoes)
{
    GuiTestApplication();
    struct Way {
        const char* name;
        std::function<void(QMessageBox&)> close;
    };
    const Way ways[]{
        {"the window's close button", [](QMessageBox& box) { box.close(); }},
        {"Escape",
         [](QMessageBox& box) {
             // The event can live on the stack: sendEvent delivers it before returning and does
             // not take ownership.
             QKeyEvent escape{QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier};
             QApplication::sendEvent(&box, &escape);
         }},
        {"a rejection, as a closing parent's", [](QMessageBox& box) { box.reject(); }},
        {"the end of its run", [](QMessageBox& box) { box.done(0); }},
    };
    // The fallback is passed in as the box's default button, and the answer is what closing must
    // give. The second set tells the two apart: its default is Yes, yet closing answers Cancel.
    struct Buttons {
        QMessageBox::StandardButtons offered;
        Button fallback;
        Button answer;
    };
    // A box's Cancel is its button of that name, or else the one that says no.
    const Buttons sets[]{
        {QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Cancel},
        {QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::Cancel},
        {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::No},
        {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
    };
    for (const Way& way : ways) {
        for (const Buttons& set : sets) {
            SCOPED_TRACE(testing::Message() << way.name << ", buttons " << set.offered.toInt());
            ModalDriver driver;
            driver.then([&](QWidget& modal) {
                auto* box{qobject_cast<QMessageBox*>(&modal)};
                // A modal widget of another kind is turned down by returning false, so the step
                // does not count as carried out on it.
                if (!box) return false;
                way.close(*box);
                return true;
            });
            EXPECT_EQ(GUIUtil::MessageBox::question(nullptr, "Title", "Text", set.offered, set.fallback), set.answer);
            EXPECT_TRUE(driver.done());
        }
    }
}

} // namespace
