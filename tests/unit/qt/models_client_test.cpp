/*
 * Checks how the client model turns node notifications and polled counters into Qt signals: how
 * often, on which thread and with what it caches. A mock node hands the model's callbacks to the
 * test as the model subscribes, and the test then calls them in the node's place, from the GUI
 * thread or from a thread of its own. Signals raised from another thread need the event loop, so
 * those tests wait with qWaitFor. The slots connect directly, so they run on the emitting thread
 * and can record which one it was.
 */
#include "interfaces/handler.h"
#include "kernel/notifications.h"
#include "qt/models/clientmodel.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/qt_application.h"
#include "unit/support/patience.h"
#include "util/time.h"
#include "util/translation.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using testing::_;
using testing::NiceMock;
using testing::Return;

namespace {

// Satisfies a subscription that must return a handler. Disconnecting does nothing, so the callback
// a test has captured stays callable; the tests therefore call it only while the model exists.
class NoHandler : public interfaces::Handler
{
public:
    void disconnect() override {}
};

// Builds a model on a mock node and keeps its two tip callbacks, so that a test can announce
// blocks and headers itself.
class ClientModelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        // Set before the model is made, because the model subscribes in its constructor; later,
        // the callback would already have been dropped and `m_block_tip` would be empty.
        ON_CALL(m_node, handleNotifyBlockTip(_)).WillByDefault([this](interfaces::Node::BlockTipCallback callback) {
            m_block_tip = std::move(callback);
            return std::make_unique<NoHandler>();
        });
        ON_CALL(m_node, handleNotifyHeaderTip(_)).WillByDefault([this](interfaces::Node::HeaderTipCallback callback) {
            m_header_tip = std::move(callback);
            return std::make_unique<NoHandler>();
        });
        m_model = std::make_unique<ClientModel>(m_node, nullptr);
    }

    // Derives all fields from the height: Tip(4) has time 1,700,000,004 and a hash made from 4.
    // The hash keeps only the low 8 bits, so heights that differ by 256 would share one.
    interfaces::BlockTip Tip(int height) const { return {height, 1'700'000'000 + height, uint256{uint8_t(height)}}; }

    NiceMock<interfaces::MockNode> m_node;
    interfaces::Node::BlockTipCallback m_block_tip;
    interfaces::Node::HeaderTipCallback m_header_tip;
    // Declared last so that it is destroyed first, while the node it refers to is still alive.
    std::unique_ptr<ClientModel> m_model;
};

TEST_F(ClientModelTest, TipsDuringInitialDownloadAreThrottled)
{
    QSignalSpy tips(m_model.get(), &ClientModel::numBlocksChanged);
    // The throttle's clock stands still between the calls, however long a busy machine takes over them.
    const auto held{
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()) +
        std::chrono::hours{1}};
    // One hour ahead of the real clock, so a time that the model took from the real clock earlier
    // lies well in the past.
    MockableSteadyClock::SetMockTime(held);
    // A tip after the initial download always passes, and lets the next throttled one through at once.
    m_block_tip(SynchronizationState::PostInit, Tip(1), 1.0);
    m_block_tip(SynchronizationState::InitDownload, Tip(2), 0.5);
    m_block_tip(SynchronizationState::InitDownload, Tip(3), 0.5);
    // Tips 1 and 2 are announced and tip 3, at the same mock instant as tip 2, is held back. The
    // count is read without running the event loop, so calls made on the GUI thread must signal at
    // once.
    EXPECT_EQ(tips.count(), 2);
    // 260 ms must be enough for the throttle to let tip 4 through, which brings the count to 3.
    MockableSteadyClock::SetMockTime(held + std::chrono::milliseconds{260});
    m_block_tip(SynchronizationState::InitDownload, Tip(4), 0.5);
    EXPECT_EQ(tips.count(), 3);
    // Every tip is cached, shown or not.
    EXPECT_EQ(m_model->getNumBlocks(), 4);
    EXPECT_EQ(m_model->getBestBlockHash(), Tip(4).block_hash);

    // Headers are throttled only while the block files are indexed again, apart from the blocks.
    m_header_tip(SynchronizationState::InitDownload, Tip(5), false);
    m_header_tip(SynchronizationState::InitDownload, Tip(6), false);
    // Both headers pass although no mock time has gone by: 3 + 2 = 5.
    EXPECT_EQ(tips.count(), 5);
    m_header_tip(SynchronizationState::InitReindex, Tip(7), false);
    m_header_tip(SynchronizationState::InitReindex, Tip(8), false);
    // Header 7 passes and header 8 is held back, so only one is added. The height below is still
    // 8, since caching does not wait for the signal.
    EXPECT_EQ(tips.count(), 6);
    EXPECT_EQ(m_model->getHeaderTipHeight(), 8);

    // A pre-synchronisation header is passed on but not cached.
    m_header_tip(SynchronizationState::InitDownload, Tip(100), true);
    EXPECT_EQ(tips.count(), 7);
    // Argument 3, counted from 0, is the sync type; it follows the count, the date and the
    // progress.
    EXPECT_EQ(tips.last().at(3).value<SyncType>(), SyncType::HeaderPresync);
    EXPECT_EQ(m_model->getHeaderTipHeight(), 8);
    // The mock time is set through a static call and would outlast this test. A failed EXPECT does
    // not leave the function, so this line is still reached.
    MockableSteadyClock::ClearMockTime();
}

TEST_F(ClientModelTest, AsksTheNodeOnlyUntilItKnows)
{
    // Height and time each ask once. A failed answer gives -1 and is not cached, so the second
    // getter asks again.
    EXPECT_CALL(m_node, getHeaderTip(_, _)).Times(2).WillRepeatedly(Return(false));
    EXPECT_EQ(m_model->getHeaderTipHeight(), -1);
    EXPECT_EQ(m_model->getHeaderTipTime(), -1);
    // The null hash counts as not known yet, so the second call asks again. The third must come
    // from the cache, as a third request would exceed Times(2).
    EXPECT_CALL(m_node, getBestBlockHash()).Times(2).WillOnce(Return(uint256{})).WillOnce(Return(uint256{7}));
    EXPECT_EQ(m_model->getBestBlockHash(), uint256{});
    EXPECT_EQ(m_model->getBestBlockHash(), uint256{7});
    EXPECT_EQ(m_model->getBestBlockHash(), uint256{7});
    m_model->stop();
    // Stopping a model that has already stopped must be harmless.
    m_model->stop();
}

TEST_F(ClientModelTest, CountersAreReadOffTheGuiThreadAndAnnouncedOnIt)
{
    const std::thread::id gui_thread{std::this_thread::get_id()};
    // A node of its own, because the actions must be set before a model starts to read, and the
    // fixture's model is already running on `m_node`.
    NiceMock<interfaces::MockNode> node;
    // Atomic because the action that counts here may run on the poll thread.
    std::atomic<int> reads_on_gui_thread{0};
    ON_CALL(node, getMempoolSize()).WillByDefault([&] {
        if (std::this_thread::get_id() == gui_thread) ++reads_on_gui_thread;
        return size_t{3};
    });
    ON_CALL(node, getTotalBytesRecv()).WillByDefault(Return(500));
    ON_CALL(node, getTotalBytesSent()).WillByDefault(Return(200));
    ClientModel model{node, nullptr};

    // Heard where the signal fires, so that a signal fired on the poll thread is seen there.
    std::mutex mutex;
    std::vector<std::pair<long, bool>> mempool;
    std::vector<std::pair<quint64, bool>> bytes;
    QObject::connect(
        &model, &ClientModel::mempoolSizeChanged, &model,
        [&](long count, size_t, size_t) {
            const std::lock_guard lock{mutex};
            mempool.emplace_back(count, std::this_thread::get_id() == gui_thread);
        },
        Qt::DirectConnection);
    QObject::connect(
        &model, &ClientModel::bytesChanged, &model,
        [&](quint64 in, quint64 out) {
            const std::lock_guard lock{mutex};
            bytes.emplace_back(in + out, std::this_thread::get_id() == gui_thread);
        },
        Qt::DirectConnection);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock{mutex};
            return !mempool.empty() && !bytes.empty();
        },
        TEST_PATIENCE_MS));
    // The lists are read without the lock from here on, so no signal may still be adding to them.
    model.stop();
    // Only the first entry is compared, since polling may have announced the counters more than
    // once by now. For the bytes it is 500 + 200 = 700.
    EXPECT_EQ(mempool.front(), (std::pair<long, bool>{3, true}));
    EXPECT_EQ(bytes.front(), (std::pair<quint64, bool>{700, true}));
    EXPECT_EQ(reads_on_gui_thread, 0);
}

TEST_F(ClientModelTest, ATipNotifiedOnANodeThreadIsAnnouncedOnTheGuiThread)
{
    const std::thread::id gui_thread{std::this_thread::get_id()};
    std::mutex mutex;
    std::vector<std::pair<int, bool>> tips;
    QObject::connect(
        m_model.get(), &ClientModel::numBlocksChanged, m_model.get(),
        [&](int count, const QDateTime&, double, SyncType, SynchronizationState) {
            const std::lock_guard lock{mutex};
            tips.emplace_back(count, std::this_thread::get_id() == gui_thread);
        },
        Qt::DirectConnection);
    // The join guarantees that the callback has returned before the wait starts; what remains is
    // for the event loop to deliver it.
    std::thread{[&] { m_block_tip(SynchronizationState::PostInit, Tip(9), 1.0); }}.join();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock{mutex};
            return !tips.empty();
        },
        TEST_PATIENCE_MS));
    // Comparing the whole list also catches a tip that was announced twice.
    EXPECT_EQ(tips, (std::vector<std::pair<int, bool>>{{9, true}}));
    EXPECT_EQ(m_model->getNumBlocks(), 9);
}

TEST(ClientModel, TheNodesOtherNotificationsReachTheGuiThreadInTheirOrderAndNotAModelThatIsGone)
{
    GuiTestApplication();
    NiceMock<interfaces::MockNode> node;
    interfaces::Node::ProgressCallback progress;
    std::function<void(int)> connections;
    std::function<void(bool)> network_active;
    std::function<void()> alert;
    ON_CALL(node, handleShowProgress(_)).WillByDefault([&](interfaces::Node::ProgressCallback callback) {
        progress = std::move(callback);
        return std::make_unique<NoHandler>();
    });
    ON_CALL(node, handleNotifyNumConnectionsChanged(_)).WillByDefault([&](std::function<void(int)> callback) {
        connections = std::move(callback);
        return std::make_unique<NoHandler>();
    });
    ON_CALL(node, handleNotifyNetworkActiveChanged(_)).WillByDefault([&](std::function<void(bool)> callback) {
        network_active = std::move(callback);
        return std::make_unique<NoHandler>();
    });
    ON_CALL(node, handleNotifyAlertChanged(_)).WillByDefault([&](std::function<void()> callback) {
        alert = std::move(callback);
        return std::make_unique<NoHandler>();
    });
    // The alert callback carries no text, so the model has to fetch it from here for its signal.
    ON_CALL(node, getWarnings()).WillByDefault(Return(Untranslated("disk almost full")));

    const std::thread::id gui_thread{std::this_thread::get_id()};
    auto model{std::make_unique<ClientModel>(node, nullptr)};
    std::mutex mutex;
    std::vector<std::string> heard;
    // Marks an entry heard on the wrong thread in its text, so that one comparison of the list
    // checks content, order and thread.
    const auto hear{[&](std::string what) {
        const std::lock_guard lock{mutex};
        heard.push_back(what + (std::this_thread::get_id() == gui_thread ? "" : " off the GUI thread"));
    }};
    QObject::connect(
        model.get(), &ClientModel::showProgress, model.get(),
        [&](const QString& title, int percent) { hear(title.toStdString() + " " + std::to_string(percent)); },
        Qt::DirectConnection);
    QObject::connect(
        model.get(), &ClientModel::numConnectionsChanged, model.get(),
        [&](int count) { hear("peers " + std::to_string(count)); }, Qt::DirectConnection);
    QObject::connect(
        model.get(), &ClientModel::networkActiveChanged, model.get(),
        [&](bool active) { hear(active ? "network on" : "network off"); }, Qt::DirectConnection);
    QObject::connect(
        model.get(), &ClientModel::alertsChanged, model.get(),
        [&](const QString& warnings) { hear(warnings.toStdString()); }, Qt::DirectConnection);

    // A single thread makes the four calls one after the other, which gives them a definite order
    // to keep.
    std::thread{[&] {
        progress("Verifying blocks…", 40, true);
        connections(3);
        network_active(false);
        alert();
    }}.join();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock{mutex};
            return heard.size() == 4;
        },
        TEST_PATIENCE_MS));
    EXPECT_EQ(heard, (std::vector<std::string>{"Verifying blocks… 40", "peers 3", "network off", "disk almost full"}));

    // A notification still on its way when the model goes is dropped with it.
    std::thread{[&] { connections(4); }}.join();
    // No events are processed between the join and this line, so the notification for 4 peers is
    // still pending when its model is destroyed.
    model.reset();
    // Delivers whatever is still posted. Had the notification survived the model, "peers 4" would
    // appear as a fifth entry.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.size(), 4U);
}

} // namespace
