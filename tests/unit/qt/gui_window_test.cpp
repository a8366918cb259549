/*
 * Drives the main window over a mocked node and checks what a user sees of it: sync progress, the
 * connections icon, the tray, menus, message boxes, dropped links and how it quits. The fixture's
 * fields stand for the node's state; a test changes them first and then calls the window, which
 * asks the node again. A modal box runs its own event loop inside the call that opens it, so the
 * code that answers a box is set up before that call. Arguments and options outlast a window, so
 * they are set or put back around the tests.
 */
#include "common/args.h"
#include "common/chain_selection.h"
#include "consensus/chain_params.h"
#include "interfaces/handler.h"
#include "interfaces/tip_info.h"
#include "interfaces/ui_signals.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/node/rpcconsole.h"
#include "qt/wallet/modaloverlay.h"
#include "qt/wallet/networkstyle.h"
#include "qt/wallet/quorvanegui.h"
#include "qt/widgets/guiutil_widgets.h"
#include "qt/widgets/platformstyle.h"
#include "unit/qt/label_exits.h"
#include "unit/qt/line_ends.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/qt_application.h"
#include "unit/support/patience.h"
#include "util/chain_type.h"
#include "util/translation.h"

#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using testing::_;
using testing::NiceMock;
using testing::Return;

namespace {

using Style = NodeUiSignals::MessageStyle;

class GuiWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        QSettings().clear();
        // The lambdas read the fields at the time of each call, so a test can change the node's
        // answers after the window is made.
        ON_CALL(m_node, getNetworkActive()).WillByDefault([this] { return m_network_active; });
        ON_CALL(m_node, getNodeCount(_)).WillByDefault([this](auto) { return m_connections; });
    }
    // gArgs is shared by the whole test program, so a window made without wallets must not leave
    // its setting to the tests that follow.
    void TearDown() override { gArgs.ForceSetArg("-disablewallet", "0"); }

    /// A window with the client model attached at a tip of the given age.
    std::unique_ptr<QuorvaneGUI> Window(int64_t tip_age, bool enable_wallet = true)
    {
        // Set before the window is made, because its menus and its central widget depend on this
        // argument.
        gArgs.ForceSetArg("-disablewallet", enable_wallet ? "0" : "1");
        if (!m_network_style) m_network_style.reset(NetworkStyle::fromChainType(ChainType::REGTEST));
        auto window = std::make_unique<QuorvaneGUI>(m_node, m_platform_style, m_network_style.get());
        // This destroys the client model of an earlier call. A test that makes two windows
        // therefore ends the first one's life in a block of its own before it asks for the second.
        m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
        interfaces::BlockAndHeaderTipInfo tip;
        tip.block_height = 100;
        // The age is in seconds: 5400 gives a tip an hour and a half old, and 0 one that is fresh.
        // Headers get the same height and time as the blocks, so the window starts with no headers
        // ahead of its blocks.
        tip.block_time = QDateTime::currentSecsSinceEpoch() - tip_age;
        tip.header_height = 100;
        tip.header_time = tip.block_time;
        tip.verification_progress = 0.5;
        window->setClientModel(m_client_model.get(), &tip);
        return window;
    }

    static GUIUtil::ClickableLabel* ConnectionsControl(QuorvaneGUI& window)
    {
        // The control has no name to look for here, so its tool tip tells it from the other
        // clickable labels of the status bar. Null means that none carries that text, and
        // ConnectionsTip then gives an empty string, which matches no expected tip.
        for (auto* label : window.statusBar()->findChildren<GUIUtil::ClickableLabel*>()) {
            if (label->toolTip().contains("Click for more actions.")) return label;
        }
        return nullptr;
    }
    static QString ConnectionsTip(QuorvaneGUI& window)
    {
        const auto* label{ConnectionsControl(window)};
        return label ? label->toolTip() : QString{};
    }
    /// Whether the connections control shows the status bar icon of that name.
    ::testing::AssertionResult ShowsIcon(QuorvaneGUI& window, const QString& name) const
    {
        const auto* label{ConnectionsControl(window)};
        if (!label) return ::testing::AssertionFailure() << "no connections control";
        const QPixmap shown{label->pixmap()};
        // The expected icon is drawn at the size of the one on show, since images of different
        // sizes never compare equal. The comparison is by pixel, so it also sees a wrong colour.
        const QImage expected{m_platform_style->SingleColorIcon(":/icons/" + name).pixmap(shown.size()).toImage()};
        if (shown.toImage() == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not the icon " << name.toStdString();
    }

    NiceMock<interfaces::MockNode> m_node;
    // Declared after the node that it refers to and before the client model that points to it,
    // since members are destroyed in reverse order.
    OptionsModel m_options_model{m_node};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    /// Made with the first window, since its icons need the application; it outlives every window.
    std::unique_ptr<const NetworkStyle> m_network_style;
    std::unique_ptr<ClientModel> m_client_model;
    bool m_network_active{true};
    size_t m_connections{0};
};

TEST_F(GuiWindowTest, AnOldTipShowsTheOverlayAndProgressUntilAFreshBlock)
{
    m_connections = 2;
    const auto window{Window(5400)};
    auto* overlay = window->findChild<ModalOverlay*>();
    auto* progress = window->statusBar()->findChild<QProgressBar*>();
    ASSERT_TRUE(overlay && progress);
    EXPECT_TRUE(overlay->isLayerShown());
    EXPECT_FALSE(progress->isHidden());
    // The window was given a progress of 0.5, so a full bar stands for 1000000000.
    EXPECT_EQ(progress->value(), 500000000);
    EXPECT_TRUE(progress->format().endsWith(" behind"));
    EXPECT_TRUE(progress->toolTip().contains("Catching up…"));
    EXPECT_TRUE(progress->toolTip().contains("Last received block was generated"));

    // One second less than the 5400 of the first tip is enough to count as caught up, which puts
    // the limit at 90 minutes.
    window->setNumBlocks(101, QDateTime::currentDateTime().addSecs(-5399), 1.0, SyncType::BlockSync,
                         SynchronizationState::PostInit);
    EXPECT_FALSE(overlay->isLayerShown());
    EXPECT_TRUE(progress->isHidden());

    // A tip in the future also counts as up to date.
    window->setNumBlocks(102, QDateTime::currentDateTime().addSecs(600), 1.0, SyncType::BlockSync,
                         SynchronizationState::PostInit);
    EXPECT_TRUE(progress->isHidden());
}

TEST_F(GuiWindowTest, HeaderUpdatesShowHowFarTheHeadersHaveCome)
{
    // The updates below need peers: with none, as the end of the test shows, header updates are
    // passed over.
    m_connections = 2;
    const auto window{Window(5400)};
    QLabel* sync_text{nullptr};
    for (auto* label : window->statusBar()->findChildren<QLabel*>()) {
        // Only a label that already has text is taken, so one that shares the tool tip but shows
        // no words is not mistaken for it.
        if (!label->text().isEmpty() && label->toolTip().contains("Catching up…")) sync_text = label;
    }
    ASSERT_TRUE(sync_text);
    const int64_t spacing{Params().GetConsensus().nPowTargetSpacing};
    const auto headers_behind = [&](int64_t missing) {
        // The extra second keeps the age just above a whole number of block intervals, so dividing
        // it by the spacing and rounding down gives exactly the number missing.
        return QDateTime::currentDateTime().addSecs(-missing * spacing - 1);
    };

    // 30 headers missing at height 970 is 97 percent of the way.
    window->setNumBlocks(970, headers_behind(30), 0.0, SyncType::HeaderPresync, SynchronizationState::InitDownload);
    // The share is the height over the height plus the missing headers: 970 / (970 + 30) = 0.97.
    EXPECT_EQ(sync_text->text(), "Pre-syncing Headers (97.0%)…");
    // Two dozen or fewer leave the text as it was.
    window->setNumBlocks(976, headers_behind(24), 0.0, SyncType::HeaderPresync, SynchronizationState::InitDownload);
    // Had this update been shown, the text would read 97.6, from 976 / (976 + 24), so the old
    // figure proves that it was passed over.
    EXPECT_EQ(sync_text->text(), "Pre-syncing Headers (97.0%)…");

    // Without peers or an import, header updates change nothing; a block update waits for peers.
    m_connections = 0;
    // The window is not told that the peers are gone; it has to ask the node while handling the
    // update. An update that got through would show about 66 percent, from 980 / (980 + 500).
    window->setNumBlocks(980, headers_behind(500), 0.0, SyncType::HeaderPresync, SynchronizationState::InitDownload);
    EXPECT_EQ(sync_text->text(), "Pre-syncing Headers (97.0%)…");
    window->setNumBlocks(101, QDateTime::currentDateTime().addSecs(-6000), 0.5, SyncType::BlockSync,
                         SynchronizationState::InitDownload);
    EXPECT_EQ(sync_text->text(), "Connecting to peers…");
}

TEST_F(GuiWindowTest, TheProgressBarShowsHowFarBehindInFull)
{
    // Fifteen years are 473040000 seconds, which still fits the int that the product is computed
    // in. So great an age makes for a long text, and the small window below leaves the bar little
    // room for it.
    const auto window{Window(15 * 365 * 24 * 3600)};
    window->resize(640, 480);
    window->show();
    // The layout gets its final widths only when the pending events have run, and the bar is
    // measured after that.
    QApplication::processEvents();
    auto* progress = window->statusBar()->findChild<QProgressBar*>();
    ASSERT_TRUE(progress && progress->isVisible());
    ASSERT_TRUE(progress->text().endsWith(" behind")) << progress->text().toStdString();
    EXPECT_GT(progress->contentsRect().width(), progress->fontMetrics().horizontalAdvance(progress->text()))
        << progress->text().toStdString();
}

TEST_F(GuiWindowTest, TheNetworkIconFollowsTheConnectionsAndTheSwitch)
{
    const auto window{Window(0)};
    EXPECT_TRUE(ConnectionsTip(*window).contains("0 active connection(s) to Quorvane network."));
    EXPECT_TRUE(ShowsIcon(*window, "connect_0"));
    // The icon has a bar for each step of three connections, and all of them from ten on.
    const std::vector<std::pair<size_t, QString>> steps{{1, "connect_1"},  {3, "connect_1"},   {4, "connect_2"},
                                                        {6, "connect_2"},  {7, "connect_3"},   {9, "connect_3"},
                                                        {10, "connect_4"}, {125, "connect_4"}, {0, "connect_0"}};
    // The counts take the first and last of each step, where an error of one would show, and the
    // closing 0 checks that the icon also goes back down.
    for (const auto& [count, icon] : steps) {
        // The node's answer and the number passed to the window are kept the same, so the result
        // does not hang on which of them the window reads.
        m_connections = count;
        window->setNumConnections(static_cast<int>(count));
        EXPECT_TRUE(
            ConnectionsTip(*window).contains(QString("%1 active connection(s) to Quorvane network.").arg(count)))
            << ConnectionsTip(*window).toStdString();
        EXPECT_TRUE(ShowsIcon(*window, icon)) << count << " connections";
    }
    // The window is never told of these 8 connections by setNumConnections. The last line of the
    // test expects connect_3 for them, so the window must ask the node for the count when the
    // network comes back, and not reuse the 0 of the loop's last step.
    m_connections = 8;
    m_network_active = false;
    window->setNetworkActive(false);
    EXPECT_TRUE(ConnectionsTip(*window).contains("Network activity disabled."));
    EXPECT_TRUE(ShowsIcon(*window, "network_disabled"));
    m_network_active = true;
    window->setNetworkActive(true);
    EXPECT_TRUE(ShowsIcon(*window, "connect_3"));
}

TEST_F(GuiWindowTest, ClosingQuitsUnlessMinimiseOnCloseIsSet)
{
    // Offscreen there is no tray, and the window makes no tray icon.
    const auto window{Window(0)};
    EXPECT_EQ(window->hasTrayIcon(), QSystemTrayIcon::isSystemTrayAvailable());
    window->show();
    QSignalSpy quits{window.get(), &QuorvaneGUI::quitRequested};

    m_options_model.setOption(OptionsModel::MinimizeOnClose, true);
    // close() returns false when the window refuses the close event; here it minimises itself
    // instead and asks for no quit.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(quits.count(), 0);
    EXPECT_TRUE(window->isMinimized());

    m_options_model.setOption(OptionsModel::MinimizeOnClose, false);
    window->showNormal();
    // The same spy has counted since before the first close, so a total of 1 means that this close
    // alone asked to quit.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(quits.count(), 1);
}

TEST_F(GuiWindowTest, DroppedLinksAreHandedOnInOrder)
{
    const auto window{Window(0)};
    EXPECT_TRUE(window->acceptDrops());
    QSignalSpy uris{window.get(), &QuorvaneGUI::receivedURI};
    // Sends the two events of a drag straight to the window and returns whether it accepted each.
    // The drop follows even when the enter event was refused, which a real drag would not do.
    const auto drop = [&](QMimeData& data) {
        QDragEnterEvent enter{{10, 10}, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier};
        QApplication::sendEvent(window.get(), &enter);
        QDropEvent dropped{QPointF{10, 10}, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier};
        QApplication::sendEvent(window.get(), &dropped);
        return std::pair{enter.isAccepted(), dropped.isAccepted()};
    };

    QMimeData links;
    links.setUrls({QUrl{"quorvane:qvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7k8e9z4e?amount=1"},
                   QUrl{"quorvane:qvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7k8e9z4e?label=Rent"}});
    EXPECT_EQ(drop(links), (std::pair{true, true}));
    ASSERT_EQ(uris.count(), 2);
    // The first index is the signal's turn and the second its argument. The links differ only in
    // their query, so this checks their order and that the query arrives whole.
    EXPECT_EQ(uris[0][0].toString(), "quorvane:qvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7k8e9z4e?amount=1");
    EXPECT_EQ(uris[1][0].toString(), "quorvane:qvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7k8e9z4e?label=Rent");

    // Plain text is not taken up.
    QMimeData text;
    text.setText("hello");
    EXPECT_FALSE(drop(text).first);
    // The drop was sent all the same, and it handed on nothing: the count is still that of the two
    // links.
    EXPECT_EQ(uris.count(), 2);
}

TEST_F(GuiWindowTest, TheTrayMenuMirrorsTheWindowAndMinimisingHidesInTheTray)
{
    // Offscreen, and on a desktop without a tray, the window makes no tray icon.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "no system tray on this display";
    const auto window{Window(0)};
    ASSERT_TRUE(window->hasTrayIcon());
    QMenu* const menu{window->findChild<QSystemTrayIcon*>()->contextMenu()};
    ASSERT_TRUE(menu);
    const auto entries = [&] {
        // The signal is emitted by hand so that the menu brings its entries up to date as it would
        // on opening, without being opened.
        Q_EMIT menu->aboutToShow();
        QStringList texts;
        for (QAction* action : menu->actions()) {
            texts << (action->isSeparator() ? QString{"-"} : action->text() + (action->isEnabled() ? "" : " [off]"));
        }
        return texts;
    };
    // Without a wallet the wallet entries are off, and the window's own entries wait for its first show.
    EXPECT_EQ(entries(),
              (QStringList{"S&how", "-", "&Send [off]", "&Receive [off]", "-", "Sign &message… [off]",
                           "&Verify message… [off]", "-", "&Options… [off]", "Node window [off]", "-", "E&xit"}));
    window->show();
    QApplication::processEvents();
    // Counting from 0 with separators included, entries 8 and 9 are the options and the node
    // window. The trigger below relies on the same position.
    EXPECT_EQ(entries().mid(8, 2), (QStringList{"&Options…", "Node window"}));

    QSignalSpy consoles{window.get(), &QuorvaneGUI::consoleShown};
    menu->actions()[9]->trigger();
    EXPECT_EQ(consoles.count(), 1);

    m_options_model.setOption(OptionsModel::MinimizeToTray, true);
    window->showMinimized();
    // Hiding may come some events after the minimising, so the test waits for it and does not look
    // at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isHidden(); }, TEST_PATIENCE_MS));
    // A click on the tray icon brings the window back.
    Q_EMIT window->findChild<QSystemTrayIcon*>()->activated(QSystemTrayIcon::Trigger);
    QApplication::processEvents();
    EXPECT_FALSE(window->isHidden());
    m_options_model.setOption(OptionsModel::MinimizeToTray, false);
}

TEST_F(GuiWindowTest, TheMaskValuesChoiceIsTakenFromTheStoredOption)
{
    m_options_model.setOption(OptionsModel::MaskValues, true);
    // The second model can learn of the choice only from what the first one stored, so this shows
    // that the option outlasts the model that set it.
    OptionsModel reloaded{m_node};
    bilingual_str error;
    ASSERT_TRUE(reloaded.Init(error)) << error.untranslated;
    ASSERT_TRUE(reloaded.getOption(OptionsModel::MaskValues).toBool());
    m_options_model.setOption(OptionsModel::MaskValues, false);
    {
        // The window takes the choice when it is made, so each value needs a window of its own.
        const auto window{Window(0)};
        EXPECT_FALSE(window->isPrivacyModeActivated());
    }
    m_options_model.setOption(OptionsModel::MaskValues, true);
    const auto window{Window(0)};
    EXPECT_TRUE(window->isPrivacyModeActivated());
    m_options_model.setOption(OptionsModel::MaskValues, false);
}

TEST_F(GuiWindowTest, ModalMessagesAreBoxesAndTheRestNeedATray)
{
    const auto window{Window(0)};
    QStringList boxes;
    // Queued before the message is sent, because message() returns only once the box is answered.
    // The timer fires inside the box's own event loop, and without the click there the test would
    // wait for good.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                boxes << box->windowTitle() + "|" + box->text();
                box->button(QMessageBox::Ok)->click();
            }
        }
    });
    bool ret{false};
    window->message("", "disk full", Style::MSG_ERROR, &ret);
    EXPECT_EQ(boxes, QStringList{"Quorvane Core - Error|Error: disk full"});
    // The answer comes back through the pointer: OK gives true, in place of the false set before.
    EXPECT_TRUE(ret);

    // Without a tray, a warning notification is dropped.
    window->message("", "slow", Style::ICON_WARNING);
    QApplication::processEvents();
    EXPECT_EQ(boxes.size(), 1);
}

TEST_F(GuiWindowTest, ARefusedStartsBoxKeepsEachOptionWholeAndGivesItOutAsItReads)
{
    const auto window{Window(0)};
    const QString refusal{"Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching the Tor "
                          "network is not provided: none of -proxy, -onion or -listenonion is given. Cannot set "
                          "-listen=0 together with -bind=127.0.0.1 or -whitebind=noban@127.0.0.1:18444."};
    const QString shown{"Error: " + refusal};
    // A failed ASSERT_TRUE in the lambda leaves only the lambda, so this flag, set near its end,
    // tells the test that the checks were made at all.
    bool looked{false};
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        QLabel& label{*box->findChild<QLabel*>("qt_msgbox_label")};
        // Left as it is, the text ends lines at the hyphen of an option at some widths.
        EXPECT_GT(WidthsEndingALineWithAHyphen(shown, label.font()), 0);
        // The text as the label holds it must have no width at which a line ends in a hyphen, so
        // an option such as -onlynet=onion is never split after its dash.
        EXPECT_EQ(WidthsEndingALineWithAHyphen(label.text(), label.font()), 0) << label.text().toStdString();
        // U+2060 is the word joiner, which is invisible and forbids a line break where it stands.
        // Taken out of the box's text, it must leave the message exactly as written.
        EXPECT_EQ(box->text().remove(QChar{0x2060}).toStdString(), shown.toStdString());
        // A screen reader is given the accessible name, which must hold the plain message without
        // the joiners.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&label)->text(QAccessible::Name).toStdString(),
                  shown.toStdString());
        EXPECT_TRUE(LeavesWithoutBreaks(label, shown));
        looked = true;
        box->button(QMessageBox::Ok)->click();
    });
    window->message("", refusal, Style::MSG_ERROR);
    EXPECT_TRUE(looked);
}

TEST_F(GuiWindowTest, AFatalErrorsBoxQueuedBeforeTheShutdownIsAnsweredBeforeTheWindowQuits)
{
    // The program registers the type that a box queued from another thread carries its answer in.
    qRegisterMetaType<bool*>();
    std::function<void(const bilingual_str&, uint32_t)> post_box;
    // Set before the window is made, so that the callback which the window registers with the node
    // is caught here. The test later calls it as the node would.
    ON_CALL(m_node, handleMessageBox(_)).WillByDefault([&](auto callback) {
        post_box = std::move(callback);
        return interfaces::MakeCleanupHandler([] {});
    });
    // Atomic because the node thread writes it while the window reads it on the GUI thread.
    std::atomic<bool> shutdown{false};
    ON_CALL(m_node, shutdownRequested()).WillByDefault([&] { return shutdown.load(); });
    const auto window{Window(0)};
    window->show();
    ASSERT_TRUE(post_box);

    QStringList seen;
    QObject::connect(window.get(), &QuorvaneGUI::quitRequested, [&] { seen << "quit"; });
    ModalDriver driver;
    driver.then([&](QWidget& modal) {
        auto* box{qobject_cast<QMessageBox*>(&modal)};
        if (!box) return false;
        seen << box->windowTitle() + "|" + box->text();
        box->button(QMessageBox::Ok)->click();
        return true;
    });

    // The GUI thread is still working through a batch of updates when a node thread reports a fatal error and then
    // asks for the shutdown; the poll looks before the box's turn in the queue has come.
    int updates{0};
    // These calls stand in the GUI thread's queue ahead of the box. No events run until the wait
    // near the end, so all 200 are still pending when the shutdown is first noticed.
    for (int i = 0; i < 200; ++i)
        QMetaObject::invokeMethod(
            window.get(), [&] { ++updates; }, Qt::QueuedConnection);
    std::thread node_thread{[&] {
        post_box(Untranslated("the wallet could not be written"), Style::MSG_ERROR);
        shutdown = true;
    }};
    // The GUI thread runs no events while it waits here, so post_box has to return without waiting
    // for the box's answer, or this join would never end.
    node_thread.join();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, window.get(), &QuorvaneGUI::detectShutdown);
    poll.start(20);
    // Called at once, at the hardest moment: the shutdown is already asked for and the box is
    // still in the queue. The timer repeats the call every 20 milliseconds, so a quit that is put
    // off gets another chance once the box is answered.
    window->detectShutdown();

    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, TEST_PATIENCE_MS);
    // The order is the point: the error has been seen and answered before the window asks to quit.
    EXPECT_EQ(seen.join(" / ").toStdString(), "Quorvane Core - Error|Error: the wallet could not be written / quit");
    EXPECT_EQ(updates, 200);
}

TEST_F(GuiWindowTest, MenusFollowWhetherWalletsAreEnabled)
{
    const auto menu_texts = [](QuorvaneGUI& window, int menu) {
        QStringList texts;
        // The menu is chosen by its place in the menu bar, from 0. Separators are left out, and
        // the texts keep their ampersands, so a changed shortcut letter fails the comparison as
        // well.
        for (QAction* action : window.menuBar()->actions()[menu]->menu()->actions()) {
            if (!action->isSeparator()) texts << action->text();
        }
        return texts;
    };
    {
        const auto window{Window(0)};
        EXPECT_EQ(menu_texts(*window, 0),
                  (QStringList{"Create Wallet…", "Open Wallet", "Close Wallet…", "Close All Wallets…", "Migrate Wallet",
                               "&Backup Wallet…", "Restore Wallet…", "Export watch-only wallet", "Open &URI…",
                               "Sign &message…", "&Verify message…", "&Load PSBT from file…",
                               "Load PSBT from &clipboard…", "E&xit"}));
        EXPECT_EQ(menu_texts(*window, 1),
                  (QStringList{"&Encrypt Wallet…", "&Change Passphrase…", "&Mask values", "&Options…"}));
        EXPECT_FALSE(window->isPrivacyModeActivated());
    }
    {
        const auto window{Window(0, /*enable_wallet=*/false)};
        EXPECT_EQ(menu_texts(*window, 0), QStringList{"E&xit"});
        EXPECT_EQ(menu_texts(*window, 1), QStringList{"&Options…"});
        // Without wallets the node window is not a separate window but fills the main one.
        EXPECT_NE(qobject_cast<RPCConsole*>(window->centralWidget()), nullptr);
        EXPECT_EQ(menu_texts(*window, 2).size(), 5);
    }
}

} // namespace
