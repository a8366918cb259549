/*
 * Puts real confirmation boxes through their modal loop and checks what the watched button says,
 * when it unlocks and which button exec() reports. RunWatching queues its samples and the closing
 * click as timers before it calls exec(), which blocks until that click ends the box. The
 * countdown runs in real time, so each such run takes about 3.7 seconds.
 */
#include "qt/wallet/sendconfirmationdialog.h"
#include "unit/qt/qt_application.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    std::string text;
    bool enabled;
    // Compares both text and state, so a whole run can be checked against one expected vector.
    bool operator==(const Seen&) const = default;
};

/// Runs `dialog`, noting its button's state once before each second passes and once after the countdown, then
/// clicks `click`.
int RunWatching(SendConfirmationDialog& dialog, QMessageBox::StandardButton watched, QMessageBox::StandardButton click,
                std::vector<Seen>& seen)
{
    QAbstractButton* button{dialog.button(watched)};
    for (int i = 0; i < 4; ++i) {
        // The samples at 0.5, 1.5, 2.5 and 3.5 seconds keep half a second away from the ticks, so
        // a slightly late timer still reads the same count. With a delay of 3 they see 3, 2, 1 and
        // then the bare text.
        QTimer::singleShot(500 + 1000 * i, &dialog, [&, button] {
            seen.push_back({button->text().toStdString(), button->isEnabled()});
            // Cancel has to stay the default even after the unlock, so that a stray Enter does not
            // pay.
            EXPECT_EQ(dialog.defaultButton(), dialog.button(QMessageBox::Cancel));
        });
    }
    // Qt ignores click() on a disabled button, so this must come after the unlock or exec() would
    // not return.
    QTimer::singleShot(3700, &dialog, [&dialog, click] { dialog.button(click)->click(); });
    return dialog.exec();
}

TEST(SendConfirmation, TheSendButtonCountsDownThenUnlocks)
{
    GuiTestApplication();
    SendConfirmationDialog dialog{"Confirm send coins", "Pay?", "", "", 3, true, false};
    EXPECT_EQ(dialog.button(QMessageBox::Save), nullptr);
    std::vector<Seen> seen;
    EXPECT_EQ(RunWatching(dialog, QMessageBox::Yes, QMessageBox::Yes, seen), QMessageBox::Yes);
    const std::vector<Seen> expected{{"Send (3)", false}, {"Send (2)", false}, {"Send (1)", false}, {"Send", true}};
    EXPECT_EQ(seen, expected);
}

TEST(SendConfirmation, AWalletThatCannotSignOnlyCreatesUnsigned)
{
    GuiTestApplication();
    SendConfirmationDialog dialog{"Confirm send coins", "Pay?", "", "", 3, false, false};
    ASSERT_NE(dialog.button(QMessageBox::Save), nullptr);
    std::vector<Seen> seen;
    EXPECT_EQ(RunWatching(dialog, QMessageBox::Save, QMessageBox::Save, seen), QMessageBox::Save);
    const std::vector<Seen> expected{{"Create Unsigned (3)", false},
                                     {"Create Unsigned (2)", false},
                                     {"Create Unsigned (1)", false},
                                     {"Create Unsigned", true}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(dialog.button(QMessageBox::Yes)->text(), "Send");
    EXPECT_FALSE(dialog.button(QMessageBox::Yes)->isEnabled());
}

TEST(SendConfirmation, DismissingReturnsCancelAndNoDelayUnlocksAtOnce)
{
    GuiTestApplication();
    SendConfirmationDialog dialog{"Confirm send coins", "Pay?", "", "", 3, true, true};
    std::vector<Seen> seen;
    EXPECT_EQ(RunWatching(dialog, QMessageBox::Save, QMessageBox::Cancel, seen), QMessageBox::Cancel);
    EXPECT_EQ(seen.front(), (Seen{"Create Unsigned (3)", false}));

    // This box is never run: with a delay of 0 the button must be unlocked as soon as the
    // constructor is done.
    SendConfirmationDialog at_once{"Confirm send coins", "Pay?", "", "", 0, true, false};
    EXPECT_TRUE(at_once.button(QMessageBox::Yes)->isEnabled());
    EXPECT_EQ(at_once.button(QMessageBox::Yes)->text(), "Send");
}

} // namespace
