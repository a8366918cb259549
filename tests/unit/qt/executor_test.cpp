#include "interfaces/handler.h"
#include "qt/app/initexecutor.h"
#include "qt/app/splashscreen.h"
#include "qt/wallet/networkstyle.h"
#include "unit/qt/looks.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/quiet_wallet_loader.h"
#include "unit/support/patience.h"
#include "util/chain_type.h"

#include <QColor>
#include <QImage>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using testing::_;
using testing::Invoke;
using testing::NiceMock;
using testing::Return;

namespace {

class InitExecutorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        qRegisterMetaType<interfaces::BlockAndHeaderTipInfo>("interfaces::BlockAndHeaderTipInfo");
        ON_CALL(m_node, getWarnings()).WillByDefault(Return(Untranslated("the node's warnings")));
    }

    NiceMock<interfaces::MockNode> m_node;
};

TEST_F(InitExecutorTest, RunsInitialisationAndShutdownOnItsOwnThread)
{
    std::thread::id init_thread;
    EXPECT_CALL(m_node, appInitMain(_)).WillOnce(Invoke([&](interfaces::BlockAndHeaderTipInfo* tip) {
        init_thread = std::this_thread::get_id();
        tip->block_height = 7;
        return true;
    }));
    EXPECT_CALL(m_node, appShutdown());

    InitExecutor executor{m_node};
    // The results are heard on this thread, as the window hears them.
    QObject window;
    std::vector<std::pair<bool, int>> initialised;
    bool shut_down{false};
    QObject::connect(&executor, &InitExecutor::initializeResult, &window,
                     [&](bool success, const interfaces::BlockAndHeaderTipInfo& tip) {
                         initialised.emplace_back(success, tip.block_height);
                     });
    QObject::connect(&executor, &InitExecutor::shutdownResult, &window, [&] { shut_down = true; });
    executor.initialize();
    // The shutdown waits for the initialisation, which the thread runs first.
    executor.shutdown();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shut_down; }, TEST_PATIENCE_MS));
    EXPECT_EQ(initialised, (std::vector<std::pair<bool, int>>{{true, 7}}));
    EXPECT_NE(init_thread, std::this_thread::get_id());
}

TEST_F(InitExecutorTest, AnExceptionBecomesOneRunawayReportAndNoResult)
{
    EXPECT_CALL(m_node, appInitMain(_)).WillOnce(Invoke([](interfaces::BlockAndHeaderTipInfo*) -> bool {
        throw std::runtime_error("disk on fire");
    }));
    InitExecutor executor{m_node};
    QObject window;
    int initialised{0};
    QStringList runaway;
    QObject::connect(&executor, &InitExecutor::initializeResult, &window, [&] { ++initialised; });
    QObject::connect(&executor, &InitExecutor::runawayException, &window,
                     [&](const QString& message) { runaway << message; });
    executor.initialize();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runaway.isEmpty(); }, TEST_PATIENCE_MS));
    QTest::qWait(50);
    EXPECT_EQ(initialised, 0);
    EXPECT_EQ(runaway, QStringList{QStringLiteral("the node's warnings")});
}

TEST(SplashScreen, TheQKeyAsksTheNodeToShutDownOnceItIsThere)
{
    GuiTestApplication();
    NiceMock<interfaces::MockNode> node;
    ON_CALL(node, handleInitMessage(_)).WillByDefault(Invoke([](auto) { return interfaces::MakeCleanupHandler({}); }));
    ON_CALL(node, handleShowProgress(_)).WillByDefault(Invoke([](auto) { return interfaces::MakeCleanupHandler({}); }));
    ON_CALL(node, handleInitWallet(_)).WillByDefault(Invoke([](auto) { return interfaces::MakeCleanupHandler({}); }));

    const std::unique_ptr<const NetworkStyle> style{NetworkStyle::fromChainType(ChainType::REGTEST)};
    SplashScreen splash{style.get()};
    EXPECT_EQ(splash.windowTitle().toStdString(), "Quorvane Core [regtest]");
    EXPECT_EQ(splash.size(), QSize(480, 320));

    // Before the node exists the request is only kept; attaching the node passes it on.
    EXPECT_CALL(node, startShutdown()).Times(0);
    QTest::keyClick(&splash, Qt::Key_Q);
    testing::Mock::VerifyAndClearExpectations(&node);
    EXPECT_CALL(node, startShutdown()).Times(3);
    splash.attachNode(node);
    QTest::keyClick(&splash, Qt::Key_Q, Qt::ShiftModifier);
    // A close request is refused, and asks again.
    splash.show();
    EXPECT_FALSE(splash.close());
    EXPECT_TRUE(splash.isVisible());
}

TEST(SplashScreen, TheDiscLeavesTheTextsUncoveredInBothLooks)
{
    GuiTestApplication();
    for (const ChainType chain : {ChainType::MAIN, ChainType::REGTEST}) {
        for (const bool dark : {false, true}) {
            const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
            const std::unique_ptr<const NetworkStyle> style{NetworkStyle::fromChainType(chain)};
            SplashScreen splash{style.get()};
            const QImage picture{splash.grab().toImage()};
            const std::string where{std::string(dark ? "dark" : "plain") + " look, " + ChainTypeName(chain)};
            int text_rows{0};
            // Row by row: the disc is coloured, the texts are grey on the pale background, and a text drawn over
            // the disc would take on its colour; so the disc has to end a little before the first grey pixel.
            for (int y = 0; y < picture.height(); ++y) {
                int disc_right{-1};
                int text_left{picture.width()};
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor pixel{picture.pixelColor(x, y)};
                    const int high{std::max({pixel.red(), pixel.green(), pixel.blue()})};
                    const int low{std::min({pixel.red(), pixel.green(), pixel.blue()})};
                    if (high - low > 40) {
                        disc_right = x;
                    } else if (high < 170) {
                        text_left = std::min(text_left, x);
                    }
                }
                if (text_left == picture.width()) continue;
                ++text_rows;
                EXPECT_LT(disc_right + 6, text_left) << where << ", row " << y;
            }
            EXPECT_GT(text_rows, 20) << where;
        }
    }
}

/// A loader that keeps the splash's load-wallet subscription, so that the test can deliver a wallet as the node does.
class KeepingWalletLoader : public QuietWalletLoader
{
public:
    std::unique_ptr<interfaces::Handler> handleLoadWallet(LoadWalletFn fn) override
    {
        m_load_wallet = std::move(fn);
        return interfaces::MakeCleanupHandler([this] { ++m_disconnected; });
    }

    LoadWalletFn m_load_wallet;
    int m_disconnected{0};
};

/// A stand-in wallet that says when it is let go.
class WatchedWallet : public NiceMock<interfaces::MockWallet>
{
public:
    explicit WatchedWallet(bool& released) : m_released{released} {}
    ~WatchedWallet() override { m_released = true; }

private:
    bool& m_released;
};

TEST(SplashScreen, AWalletThatFinishesLoadingAsTheSplashGoesIsLetGo)
{
    GuiTestApplication();
    NiceMock<interfaces::MockNode> node;
    KeepingWalletLoader loader;
    std::function<void()> init_wallet;
    ON_CALL(node, walletLoader()).WillByDefault(testing::ReturnRef(loader));
    ON_CALL(node, handleInitMessage(_)).WillByDefault(Invoke([](auto) { return interfaces::MakeCleanupHandler({}); }));
    ON_CALL(node, handleShowProgress(_)).WillByDefault(Invoke([](auto) { return interfaces::MakeCleanupHandler({}); }));
    ON_CALL(node, handleInitWallet(_)).WillByDefault(Invoke([&init_wallet](std::function<void()> fn) {
        init_wallet = std::move(fn);
        return interfaces::MakeCleanupHandler({});
    }));

    const std::unique_ptr<const NetworkStyle> style{NetworkStyle::fromChainType(ChainType::REGTEST)};
    auto splash{std::make_unique<SplashScreen>(style.get())};
    splash->attachNode(node);
    ASSERT_TRUE(init_wallet);
    init_wallet();
    ASSERT_TRUE(loader.m_load_wallet);

    // A wallet loaded while the splash is up is followed until the splash goes, and released with it.
    bool first_released{false};
    auto first{std::make_unique<WatchedWallet>(first_released)};
    int first_progress_ended{0};
    EXPECT_CALL(*first, handleShowProgress(_)).WillOnce(Invoke([&first_progress_ended](auto) {
        return interfaces::MakeCleanupHandler([&first_progress_ended] { ++first_progress_ended; });
    }));
    loader.m_load_wallet(std::move(first));
    EXPECT_FALSE(first_released);

    // The subscription ends before anything else goes; a notification already on its way finds its record still
    // there and lets its wallet go without subscribing to it.
    auto late_delivery{loader.m_load_wallet};
    splash.reset();
    EXPECT_EQ(loader.m_disconnected, 1);
    EXPECT_TRUE(first_released);
    EXPECT_EQ(first_progress_ended, 1);
    bool late_released{false};
    auto late{std::make_unique<WatchedWallet>(late_released)};
    EXPECT_CALL(*late, handleShowProgress(_)).Times(0);
    late_delivery(std::move(late));
    EXPECT_TRUE(late_released);
}

} // namespace
