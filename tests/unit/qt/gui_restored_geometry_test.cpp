/*
 * Checks that the main window and the node window, made anew, come back within the screen, and
 * unchanged where they fitted. Each case makes a window, moves it, shows it and destroys it, then
 * makes a second one that can know of the first only through what was stored. QSettings is the
 * state that passes between the two, so it is emptied before and after each test and before each
 * case.
 */
#include "common/args.h"
#include "common/chain_selection.h"
#include "interfaces/handler.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/node/rpcconsole.h"
#include "qt/wallet/networkstyle.h"
#include "qt/wallet/quorvanegui.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/qt_application.h"
#include "util/chain_type.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testing::NiceMock;

namespace {

class RestoredGeometryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        QSettings().clear();
        gArgs.ForceSetArg("-disablewallet", "0");
        m_network_style.reset(NetworkStyle::fromChainType(ChainType::REGTEST));
    }
    void TearDown() override { QSettings().clear(); }

    /// Each of the two windows that store their place and size, made afresh.
    std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> Windows()
    {
        return {
            {"main window",
             [this] { return std::make_unique<QuorvaneGUI>(m_node, TestPlatformStyle(), m_network_style.get()); }},
            {"node window", [this] { return std::make_unique<RPCConsole>(m_node, TestPlatformStyle(), nullptr); }},
        };
    }

    NiceMock<interfaces::MockNode> m_node;
    std::unique_ptr<const NetworkStyle> m_network_style;
};

::testing::AssertionResult Within(const QRect& rect, const QRect& room)
{
    // QRect::contains accepts shared edges but no null rectangle, so a size of 0x0 fails here too.
    if (room.contains(rect)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height()
                                         << " is not within " << room.x() << "," << room.y() << " " << room.width()
                                         << "x" << room.height();
}

TEST_F(RestoredGeometryTest, AWindowStoredLargerOrFurtherThanTheScreenComesBackOnIt)
{
    for (const auto& [name, make] : Windows()) {
        SCOPED_TRACE(name);
        const QRect room{QGuiApplication::primaryScreen()->availableGeometry()};
        struct Stored {
            const char* what;
            QRect geometry;
        };
        // In a room of 800x600 at 0,0 the first case is 1100x800 at 20,30, and the second is
        // 400x300 at 599,499, since a QRect's bottom right is its last pixel, 799,599.
        for (const Stored& stored : {
                 Stored{"larger than the screen",
                        QRect{room.topLeft() + QPoint{20, 30}, room.size() + QSize{300, 200}}},
                 Stored{"past its corner", QRect{room.bottomRight() - QPoint{200, 100}, room.size() / 2}},
             }) {
            SCOPED_TRACE(stored.what);
            QSettings().clear();
            {
                // The block destroys this window before the next is made, so all that it stores,
                // even on its way out, is there to be read.
                const auto first{make()};
                first->setGeometry(stored.geometry);
                first->show();
                QApplication::processEvents();
            }
            const auto window{make()};
            window->show();
            QApplication::processEvents();
            EXPECT_TRUE(Within(window->frameGeometry(), room));
            // The least that the window can be made fits the screen too.
            EXPECT_TRUE(
                Within(QRect{room.topLeft(), window->minimumSizeHint().expandedTo(window->minimumSize())}, room));
        }
        // A window stored where it fits keeps its place and size.
        QSettings().clear();
        QRect kept;
        {
            const auto first{make()};
            first->setGeometry(QRect{room.topLeft() + QPoint{40, 50}, room.size() / 2});
            first->show();
            QApplication::processEvents();
            // Read back from the window and not taken from the rectangle asked for, because a
            // minimum size above half the screen would have changed it.
            kept = first->geometry();
        }
        const auto window{make()};
        window->show();
        QApplication::processEvents();
        EXPECT_EQ(window->geometry(), kept);
    }
}

} // namespace
