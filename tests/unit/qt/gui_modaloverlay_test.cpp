/*
 * Drives a modal overlay by hand and reads back what it displays, in three independent tests. The
 * first feeds block tips and headers in a fixed order and checks the label texts after each step;
 * every expectation rests on the samples before it, so the calls can't be reordered. The second
 * counts the overlay's signal while it is shown, closed and toggled. The last renders the overlay
 * in two looks and inspects the pixels beside its warning sign.
 */
#include "common/chain_selection.h"
#include "qt/wallet/modaloverlay.h"
#include "unit/qt/looks.h"
#include "unit/qt/painted.h"
#include "unit/qt/qt_application.h"
#include "util/chain_type.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace {

QString Text(const ModalOverlay& overlay, const char* name)
{
    return overlay.findChild<QLabel*>(name)->text();
}

TEST(GuiModalOverlay, TheProgressRowsFollowTheTipsAndHeaders)
{
    GuiTestApplication();
    SelectParams(ChainType::REGTEST);
    QWidget parent;
    ModalOverlay overlay{true, &parent};
    const QDateTime now{QDateTime::currentDateTime()};

    // A single sample gives no rate yet, and with no header heard the blocks left stay unknown.
    overlay.tipUpdate(10, now.addSecs(-7200), 0.25);
    EXPECT_EQ(Text(overlay, "percentageProgress"), "25.00%");
    EXPECT_EQ(Text(overlay, "progressIncreasePerH"), "calculating…");
    EXPECT_EQ(Text(overlay, "expectedTimeLeft"), "calculating…");
    EXPECT_EQ(Text(overlay, "numberOfBlocksLeft"), "Unknown…");

    // No progress between the samples: no rate and no estimate.
    overlay.tipUpdate(10, now.addSecs(-7200), 0.25);
    EXPECT_EQ(Text(overlay, "progressIncreasePerH"), "0.00%");
    EXPECT_EQ(Text(overlay, "expectedTimeLeft"), "unknown");

    // A fresh header a few blocks ahead gives the blocks left; a pre-sync header is never stored.
    overlay.updateBestHeader(15, now, /*presync=*/false);
    overlay.updateBestHeader(900, now, /*presync=*/true);
    EXPECT_TRUE(Text(overlay, "numberOfBlocksLeft").startsWith("Unknown. Pre-syncing Headers (900, "));
    // The 3 is 15 - 12: had the pre-sync height been stored, the row would read 888.
    overlay.tipUpdate(12, now.addSecs(-3600), 0.5);
    EXPECT_EQ(Text(overlay, "numberOfBlocksLeft"), "3");
    EXPECT_EQ(Text(overlay, "percentageProgress"), "50.00%");
    EXPECT_NE(Text(overlay, "expectedTimeLeft"), "unknown");

    // An equal height changes nothing; a tip past the best header asks for the header count again.
    overlay.updateBestHeader(15, now.addSecs(-100000), false);
    overlay.tipUpdate(20, now, 0.6);
    EXPECT_EQ(Text(overlay, "numberOfBlocksLeft"), "Unknown. Syncing Headers (15, 100.0%)…");
    EXPECT_EQ(Text(overlay, "expectedTimeLeft"), "Unknown…");
}

TEST(GuiModalOverlay, AutomaticShowsStopOnceTheUserClosedIt)
{
    GuiTestApplication();
    QWidget parent;
    parent.resize(400, 300);
    ModalOverlay overlay{false, &parent};
    QSignalSpy triggered{&overlay, &ModalOverlay::triggered};
    // The parent isn't shown yet, so isVisible() would be false for any child; isHidden() tells
    // that this label itself was hidden.
    EXPECT_TRUE(overlay.findChild<QLabel*>("infoText")->isHidden());

    overlay.showOrHide(true);
    EXPECT_EQ(triggered.count(), 0);
    overlay.showOrHide(false);
    overlay.showOrHide(false);
    ASSERT_EQ(triggered.count(), 1);
    // The signal carries true for hiding and false for showing. Taking the entry out empties the
    // spy, so the next count starts from zero.
    EXPECT_FALSE(triggered.takeFirst().at(0).toBool());
    EXPECT_TRUE(overlay.isLayerShown());
    EXPECT_TRUE(overlay.isVisibleTo(&parent));

    overlay.findChild<QPushButton*>("closeButton")->click();
    EXPECT_FALSE(overlay.isLayerShown());
    ASSERT_EQ(triggered.count(), 1);
    EXPECT_TRUE(triggered.takeFirst().at(0).toBool());

    // With false as second argument the show is refused after the button was clicked, while
    // toggleVisibility() still opens the layer.
    overlay.showOrHide(false, false);
    EXPECT_FALSE(overlay.isLayerShown());
    EXPECT_EQ(triggered.count(), 0);
    overlay.toggleVisibility();
    EXPECT_TRUE(overlay.isLayerShown());
    overlay.toggleVisibility();
    overlay.showOrHide(false, false);
    EXPECT_FALSE(overlay.isLayerShown());

    // The layer follows its parent's size.
    parent.show();
    parent.resize(500, 350);
    QApplication::processEvents();
    EXPECT_EQ(overlay.size(), QSize(500, 350));
}

TEST(GuiModalOverlay, TheWarningSignStandsClearOfTheTextBesideItInBothLooks)
{
    GuiTestApplication();
    // Room, free of any line or box, between the sign and the text.
    constexpr int GAP{4};
    for (const bool dark : {false, true}) {
        // Declared ahead of the widgets, the look is destroyed after them at the end of each pass.
        const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
        QWidget parent;
        parent.resize(850, 600);
        ModalOverlay overlay{true, &parent};
        overlay.resize(parent.size());
        parent.show();
        overlay.show();
        QApplication::processEvents();
        const auto* const button{overlay.findChild<QPushButton*>("warningIcon")};
        const auto* const text{overlay.findChild<QLabel*>("infoText")};
        // The button may be larger than its icon, so the icon's rectangle is centred on the button
        // to find where the sign is drawn.
        QRect sign{QPoint(0, 0), button->iconSize()};
        sign.moveCenter(QRect(button->mapTo(&overlay, QPoint(0, 0)), button->size()).center());
        const int text_left{text->mapTo(&overlay, QPoint(0, 0)).x()};
        // Both corners belong to a QRect: a sign ending at column 99 and text starting at 110 give
        // columns 100 to 109, a width of 10.
        const QRect between{QPoint(sign.right() + 1, sign.top()), QPoint(text_left - 1, sign.bottom())};
        EXPECT_GE(between.width(), GAP) << dark;
        EXPECT_TRUE(Blank(overlay.grab().toImage(), between)) << (dark ? "dark" : "platform");
    }
}

} // namespace
