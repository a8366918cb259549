/*
 * Tests the node window as a whole: its console, peer and ban tables, traffic graph and
 * information tab, and how it looks and fits in a plain and a dark style. The fixture joins a mock
 * node, a client model and an RPCConsole, with the node's answers coming from m_peers, m_bans and
 * Answer. A test changes these, refreshes a model or types a line, and reads widgets found by
 * their object names. Ordinary console lines run on another thread, so tests call WaitIdle before
 * they look at the outcome, and the recorded calls are read under m_mutex.
 */
#include "common/args.h"
#include "common/chain_selection.h"
#include "interfaces/handler.h"
#include "net/local_addresses.h"
#include "netbase/net_address.h"
#include "netbase/protocol.h"
#include "netbase/resolve.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/node/bantablemodel.h"
#include "qt/node/peertablemodel.h"
#include "qt/node/rpcconsole.h"
#include "qt/node/trafficgraphwidget.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "unit/qt/label_exits.h"
#include "unit/qt/looks.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/qt_application.h"
#include "unit/support/patience.h"
#include "unit/support/temp_directory.h"
#include "util/fs.h"
#include "json/json_value.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using testing::_;
using testing::Invoke;
using testing::NiceMock;
using testing::Return;

namespace {

// Lookup is off, so only a literal address is accepted and no name server is asked. Other text
// fails the test, yet a default address is returned so that the caller can go on.
CNetAddr Ip(const char* text)
{
    const std::vector<CNetAddr> found{LookupHost(text, 1, /*allow_lookup=*/false)};
    EXPECT_EQ(found.size(), 1u) << text;
    return found.empty() ? CNetAddr{} : found[0];
}

// The sync height is 100 plus the id, so a label that reads 103 can only mean peer 3. It is filled
// in even when state_valid is false, which lets a test notice a height shown without a valid
// state.
interfaces::PeerStats Peer(NodeId id, const char* ip, bool state_valid = true)
{
    interfaces::PeerStats peer;
    peer.connection.m_id = id;
    peer.connection.m_addr_name = ip;
    const CNetAddr addr{Ip(ip)};
    peer.connection.m_addr = CAddress{CService{addr, 8333}, NODE_NONE};
    peer.state_valid = state_valid;
    peer.state.sync_height = 100 + static_cast<int>(id);
    return peer;
}

class ConsoleWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        // The callbacks read m_peers and m_bans at the time of each call, so a test only assigns
        // them and refreshes. They are set up before the models, because the peer table model
        // already asks the node while it is constructed.
        ON_CALL(m_node, getNodesStats(_)).WillByDefault(Invoke([this](std::vector<interfaces::PeerStats>& stats) {
            stats = m_peers;
            return true;
        }));
        ON_CALL(m_node, getBanned(_)).WillByDefault(Invoke([this](banmap_t& bans) {
            bans = m_bans;
            return true;
        }));
        ON_CALL(m_node, listRpcCommands()).WillByDefault(Return(std::vector<std::string>{"getblockcount", "stop"}));
        ON_CALL(m_node, getNetworkActive()).WillByDefault(Return(true));
        ON_CALL(m_node, executeRpc(_, _, _))
            .WillByDefault(Invoke([this](const std::string& method, const JsonValue& params, const std::string&) {
                return Answer(method, params);
            }));
        m_options = std::make_unique<OptionsModel>(m_node);
        m_client = std::make_unique<ClientModel>(m_node, m_options.get());
        m_console = std::make_unique<RPCConsole>(m_node, TestPlatformStyle(), nullptr);
        m_console->setClientModel(m_client.get());
    }

    void TearDown() override
    {
        // Lets a waitforblock that is still blocked in Answer return. Without this, a test that
        // failed early would leave that thread waiting for good.
        Release();
        // The console lets go of the client model while both still exist; after that the console
        // goes before the model it was using.
        m_console->setClientModel(nullptr);
        m_console.reset();
        m_client.reset();
    }

    /// A node window given the client model, which no geometry, splitter sizes or column widths that an earlier
    /// one stored place.
    std::unique_ptr<RPCConsole> UnplacedWindow()
    {
        // Cleared before the window is built, because callers measure the size and place it takes
        // when nothing is stored. They also take the client model away again before the window
        // goes.
        QSettings settings;
        for (const char* key : {"RPCConsoleWindowGeometry", "RPCConsoleWindowPeersTabSplitterSizes",
                                "RPCConsoleWidgetPeersTabSplitterSizes", "PeersTabPeerHeaderState"}) {
            settings.remove(QString::fromLatin1(key));
        }
        auto window{std::make_unique<RPCConsole>(m_node, TestPlatformStyle(), nullptr)};
        window->setClientModel(m_client.get());
        return window;
    }

    // Runs on the thread that makes the call: the console's worker for ordinary lines, the GUI
    // thread for stop. Methods without a case of their own get a null value.
    JsonValue Answer(const std::string& method, const JsonValue& params)
    {
        {
            // Held in a scope of its own, because waitforblock locks the same mutex again below
            // and std::mutex cannot be locked twice by one thread.
            std::lock_guard lock{m_mutex};
            m_calls.push_back(method + " " + params.Write());
            m_threads.push_back(std::this_thread::get_id());
        }
        if (method == "getblockhash") return "00ab";
        if (method == "getblock") {
            JsonValue block{JsonValue::Object};
            JsonValue txs{JsonValue::Array};
            txs.Append("c0ffee");
            block.AppendMember("tx", txs);
            return block;
        }
        if (method == "waitforblock") {
            std::unique_lock lock{m_mutex};
            m_waiting = true;
            m_cv.notify_all();
            // Waiting gives up the mutex, so the test can read m_calls and Release can set the
            // flag meanwhile. Thanks to the predicate, a Release that came earlier is not missed.
            m_cv.wait(lock, [this] { return m_released; });
            return "released";
        }
        return {};
    }

    // The flag stays set, so a later waitforblock in the same test returns at once. That also
    // makes the second call from TearDown harmless.
    void Release()
    {
        std::lock_guard lock{m_mutex};
        m_released = true;
        m_cv.notify_all();
    }

    // Sends the line with a key press in the edit field, so it takes the same way as a user's
    // input, through filtering, history and execution. Text already in the field is replaced.
    void Type(const QString& line)
    {
        auto* edit{m_console->findChild<QLineEdit*>(QStringLiteral("lineEdit"))};
        edit->setText(line);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    void WaitIdle()
    {
        // Up to 500 rounds of 10 ms, about five seconds. qWait keeps the event loop going, which
        // the window needs to take in the worker's answer; a plain sleep would hold it up.
        for (int i{0}; i < 500 && m_console->isExecuting(); ++i)
            QTest::qWait(10);
        // A failed ASSERT leaves this helper only, so the calling test still runs on.
        ASSERT_FALSE(m_console->isExecuting());
    }

    /// Selects the row of peer `id`, wherever the table's sort put it.
    void SelectPeer(NodeId id)
    {
        // Searches the view's own model, since selectRow counts rows as the view shows them.
        auto* peers{m_console->findChild<QTableView*>(QStringLiteral("peerWidget"))};
        for (int row{0}; row < peers->model()->rowCount(); ++row) {
            if (peers->model()->index(row, PeerTableModel::NetNodeId).data().toLongLong() == id) {
                peers->selectRow(row);
                return;
            }
        }
        ADD_FAILURE() << "no peer " << id;
    }

    QString Screen() const { return m_console->findChild<QTextEdit*>(QStringLiteral("messagesWidget"))->toPlainText(); }

    NiceMock<interfaces::MockNode> m_node;
    std::vector<interfaces::PeerStats> m_peers;
    banmap_t m_bans;
    std::unique_ptr<OptionsModel> m_options;
    std::unique_ptr<ClientModel> m_client;
    std::unique_ptr<RPCConsole> m_console;
    // Guards m_waiting, m_released, m_calls and m_threads, which the test and the console's worker
    // both use.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Set once waitforblock has entered Answer, which tells the test that the worker is occupied.
    bool m_waiting{false};
    bool m_released{false};
    std::vector<std::string> m_calls;
    // Entry i is the thread that made the call in m_calls[i].
    std::vector<std::thread::id> m_threads;
};

TEST_F(ConsoleWindowTest, RunsNestedLinesOffTheGuiThread)
{
    Type(QStringLiteral("getblock(getblockhash(0),1)[tx][0]"));
    WaitIdle();
    EXPECT_TRUE(Screen().contains(QStringLiteral("c0ffee"))) << Screen().toStdString();
    EXPECT_FALSE(Screen().contains(QStringLiteral("Executing…")));
    std::lock_guard lock{m_mutex};
    ASSERT_EQ(m_calls.size(), 2u);
    EXPECT_EQ(m_calls[1], R"(getblock ["00ab",1])");
    // Both calls of the nested line have to come from another thread, the inner one included.
    for (const auto& id : m_threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(ConsoleWindowTest, SecretsReachTheNodeButNeitherScreenNorHistory)
{
    Type(QStringLiteral("walletpassphrase hunter2 60"));
    WaitIdle();
    ASSERT_FALSE(m_console->history().isEmpty());
    EXPECT_EQ(m_console->history().back(), QStringLiteral("walletpassphrase(…)"));
    EXPECT_TRUE(Screen().contains(QStringLiteral("walletpassphrase(…)")));
    EXPECT_FALSE(Screen().contains(QStringLiteral("hunter2")));
    std::lock_guard lock{m_mutex};
    ASSERT_EQ(m_calls.size(), 1u);
    // The node has to get the real argument, so the hiding may touch only what is shown and
    // stored, not the line that is executed.
    EXPECT_EQ(m_calls[0], R"(walletpassphrase ["hunter2",60])");
}

TEST_F(ConsoleWindowTest, CommandsErrorsAndTimesReadOnTheConsoleInBothLooks)
{
    for (const bool dark : {false, true}) {
        // Made before the console, so that the window is built under this look, and destroyed
        // after it at the end of the round.
        const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
        RPCConsole console{m_node, TestPlatformStyle(), nullptr};
        const auto* messages{console.findChild<QTextEdit*>(QStringLiteral("messagesWidget"))};
        const QString sheet{messages->document()->defaultStyleSheet()};
        for (const char* rule : {"td.time {", "td.cmd-request {", "td.cmd-error {", ".secwarning {", "b {"}) {
            // The sheet is cut at the start of the rule, so NamedColour is given the text from
            // that rule on.
            const QColor colour{NamedColour(sheet.mid(sheet.indexOf(QLatin1String(rule))))};
            ASSERT_TRUE(colour.isValid()) << rule;
            // Measured against the Base colour of the text area itself, because the background
            // differs between the looks.
            EXPECT_GE(GUIUtil::ContrastRatio(colour, messages->palette().color(QPalette::Base)), 4.5)
                << rule << (dark ? " dark" : " plain") << " look";
        }
    }
}

TEST_F(ConsoleWindowTest, TheTrafficKeyKeepsTheGraphsColoursInTheDarkLook)
{
    const DarkLook dark;
    RPCConsole console{m_node, TestPlatformStyle(), nullptr};
    auto* tabs{console.findChild<QTabWidget*>(QStringLiteral("tabWidget"))};
    // The lines are on this tab, which has to be current, shown and laid out before they can be
    // grabbed at their real size.
    tabs->setCurrentWidget(console.findChild<QWidget*>(QStringLiteral("tab_nettraffic")));
    console.resize(700, 500);
    console.show();
    QApplication::processEvents();
    // The key's lines draw the graph's colours for received and sent bytes; the look's plain grey separator is not
    // theirs.
    for (const auto& [name, colour] : {std::pair{"line", QColor(Qt::green)}, std::pair{"line_2", QColor(Qt::red)}}) {
        const QImage image{console.findChild<QFrame*>(QLatin1String(name))->grab().toImage()};
        int coloured{0};
        // Counts exact matches, so a shaded or blended pixel does not count. A line drawn one
        // pixel thick over the full width gives as many matches as the image is wide, the least
        // the check below accepts.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                coloured += image.pixelColor(x, y) == colour;
        EXPECT_GE(coloured, image.width()) << name;
    }
}

TEST_F(ConsoleWindowTest, TheRuleBetweenTwoWarningsShowsInBothLooks)
{
    for (const bool dark : {false, true}) {
        const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
        RPCConsole page{m_node, TestPlatformStyle(), nullptr};
        // The slot is called by name through Qt's meta-object system, so renaming it would still
        // compile. The returned bool is what shows that it was found.
        ASSERT_TRUE(QMetaObject::invokeMethod(&page, "updateAlerts", Q_ARG(QString, TWO_WARNINGS)));
        ExpectTheRuleBetweenTwoWarningsShows(page, "label_alerts", dark);
    }
}

TEST_F(ConsoleWindowTest, HistoryKeepsTheLast50DistinctLines)
{
    // 51 different lines are one too many, so getblockhash 0 drops out and 1 to 50 remain. Typing
    // 20 again moves it to the end instead of adding it twice, which keeps the size at 50 and 1 at
    // the front.
    for (int i{0}; i < 51; ++i) {
        Type(QStringLiteral("getblockhash %1").arg(i));
        // Each line has to finish first, because a second ordinary line does not start while one
        // is running.
        WaitIdle();
    }
    Type(QStringLiteral("getblockhash 20"));
    WaitIdle();
    const QStringList& history{m_console->history()};
    ASSERT_EQ(history.size(), 50);
    EXPECT_EQ(history.front(), QStringLiteral("getblockhash 1"));
    EXPECT_EQ(history.back(), QStringLiteral("getblockhash 20"));
    EXPECT_EQ(history.count(QStringLiteral("getblockhash 20")), 1);

    auto* edit{m_console->findChild<QLineEdit*>(QStringLiteral("lineEdit"))};
    // Text not yet sent has to survive browsing: Up replaces it with the newest entry, and Down
    // from there brings it back.
    edit->setText(QStringLiteral("half typed"));
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), QStringLiteral("getblockhash 20"));
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->text(), QStringLiteral("half typed"));
}

TEST_F(ConsoleWindowTest, StopWorksWhileALongLineRuns)
{
    Type(QStringLiteral("waitforblock"));
    {
        std::unique_lock lock{m_mutex};
        // Waits until the worker is blocked inside Answer. Otherwise the next lines might be typed
        // before the first one occupies it.
        ASSERT_TRUE(m_cv.wait_for(lock, TEST_PATIENCE, [this] { return m_waiting; }));
    }
    EXPECT_TRUE(m_console->isExecuting());
    Type(QStringLiteral("getblockcount"));
    Type(QStringLiteral("stop"));
    {
        // The scope ends before Release is called, which locks the same mutex.
        std::lock_guard lock{m_mutex};
        ASSERT_EQ(m_calls.size(), 2u) << "another line waits, but stop runs at once";
        EXPECT_EQ(m_calls[1], "stop []");
        // With the worker blocked, stop can only get through on the GUI thread, where this test
        // also runs.
        EXPECT_EQ(m_threads[1], std::this_thread::get_id());
    }
    Release();
    WaitIdle();
    EXPECT_TRUE(Screen().contains(QStringLiteral("released")));
}

TEST_F(ConsoleWindowTest, BanningListsThePeerAndUnbanningHidesTheTable)
{
    m_peers = {Peer(3, "10.0.0.3"), Peer(5, "10.0.0.5"), Peer(8, "10.0.0.8")};
    m_client->getPeerTableModel()->refresh();
    auto* peers{m_console->findChild<QTableView*>(QStringLiteral("peerWidget"))};
    auto* bans{m_console->findChild<QTableView*>(QStringLiteral("banlistWidget"))};
    m_console->show();
    EXPECT_TRUE(m_client->getPeerTableModel()->isRefreshing());
    EXPECT_TRUE(bans->isHidden());

    // Selected before the refresh, in which peer 5 leaves and 9 joins. In id order peer 8 moves
    // from row 2 to row 1 and 9 takes row 2, so a selection tied to the row number would land on
    // the wrong peer.
    SelectPeer(8);
    m_peers = {Peer(3, "10.0.0.3"), Peer(8, "10.0.0.8"), Peer(9, "10.0.0.9")};
    m_client->getPeerTableModel()->refresh();
    const QModelIndexList selected{peers->selectionModel()->selectedRows(PeerTableModel::NetNodeId)};
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].data().toLongLong(), 8) << "the selection follows its peer";

    const CNetAddr banned{Ip("10.0.0.8")};
    // 86400 seconds are one day. The action puts the ban into m_bans, where the window's next
    // fetch finds it. A subnet made from a single IPv4 address reads as /32, which is the text
    // expected in the table.
    EXPECT_CALL(m_node, ban(banned, 86400)).WillOnce(Invoke([&](const CNetAddr& addr, int64_t) {
        m_bans.emplace(CSubNet{addr}, BanEntry{0, 2000000000});
        return true;
    }));
    // Banning also has to drop the existing connection to that address.
    EXPECT_CALL(m_node, disconnectByAddress(banned)).WillOnce(Return(true));
    m_console->banSelectedNode(86400);
    EXPECT_FALSE(bans->isHidden());
    EXPECT_EQ(m_client->getBanTableModel()->rowCount(), 1);
    EXPECT_EQ(m_client->getBanTableModel()->index(0, 0).data().toString(), QStringLiteral("10.0.0.8/32"));

    // unbanSelectedNode works on the selected row, so one has to be chosen first.
    bans->selectRow(0);
    EXPECT_CALL(m_node, unban(_)).WillOnce(Invoke([&](const CSubNet& subnet) {
        // Removing the entry is what leaves the next fetch empty and lets the table hide.
        m_bans.erase(subnet);
        return true;
    }));
    m_console->unbanSelectedNode();
    EXPECT_EQ(m_client->getBanTableModel()->rowCount(), 0);
    EXPECT_TRUE(bans->isHidden());

    m_console->hide();
    EXPECT_FALSE(m_client->getPeerTableModel()->isRefreshing());
}

TEST_F(ConsoleWindowTest, PeersArePolledFourTimesASecondOnlyWhileShown)
{
    std::atomic<int> polls{0};
    // Takes precedence over the callback from SetUp, gives the same answer and counts how often it
    // is asked.
    ON_CALL(m_node, getNodesStats(_)).WillByDefault(Invoke([&](std::vector<interfaces::PeerStats>& stats) {
        ++polls;
        stats = m_peers;
        return true;
    }));
    // Longer than the 250 ms interval, so a timer running behind the hidden window would have
    // asked at least once.
    QTest::qWait(400);
    EXPECT_EQ(polls, 0) << "a hidden window asks nothing";
    QElapsedTimer shown;
    m_console->show();
    shown.start();
    // The polls keep coming however busy the machine, and never more often than the interval: a busy event loop only
    // drops some, and the timer may run a little early, for which one more is allowed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls >= 3; }, TEST_PATIENCE_MS));
    const int counted{polls};
    // The bound grows with the time that really passed: after 500 ms, for example, up to 2 + 2 = 4
    // polls are accepted.
    EXPECT_LE(counted, 2 + shown.elapsed() / 250) << "in " << shown.elapsed() << " ms";
    m_console->hide();
    // Read again after hiding, because more polls may have come in since counted was taken.
    const int shown_polls{polls};
    QTest::qWait(400);
    EXPECT_EQ(polls, shown_polls);
}

TEST_F(ConsoleWindowTest, ANewPeerDoesNotShowTheFiguresOfTheLast)
{
    m_peers = {Peer(3, "10.0.0.3"), Peer(5, "10.0.0.5", /*state_valid=*/false)};
    m_client->getPeerTableModel()->refresh();
    m_console->show();
    auto* height{m_console->findChild<QLabel*>(QStringLiteral("peerSyncHeight"))};
    SelectPeer(3);
    EXPECT_EQ(height->text(), QStringLiteral("103"));
    // Peer 5 carries a height of 105 but no valid state. N/A therefore shows that the 103 of peer
    // 3 is gone and that the 105 was not used either.
    SelectPeer(5);
    EXPECT_EQ(height->text(), QStringLiteral("N/A"));
    m_console->hide();
}

TEST_F(ConsoleWindowTest, AtItsFirstSizeThePeersTabShowsItsFirstColumnsAndThePeersDetailsWhole)
{
    interfaces::PeerStats peer{Peer(7, "203.0.113.47")};
    peer.connection.m_transport_type = TransportProtocolType::V2;
    // 64 letters without a space offer no place to wrap, so the label itself has to provide the
    // breaks if the id is to fit the pane.
    peer.connection.m_session_id = std::string(64, 'e');
    peer.connection.m_connected = NodeClock::now() - std::chrono::minutes{3};
    peer.connection.m_user_agent = "/Quorvane:32.1.0(" + std::string(90, 'u') + ")/";
    peer.state.their_services = ServiceFlags(NODE_NETWORK | NODE_BLOOM | NODE_WITNESS | NODE_COMPACT_FILTERS |
                                             NODE_NETWORK_LIMITED | NODE_P2P_V2);
    m_peers = {peer};
    m_client->getPeerTableModel()->refresh();
    for (const bool dark : {false, true}) {
        std::optional<DarkLook> look;
        if (dark) look.emplace();
        // A new window for each look, so both are measured at the first size and not at one left
        // over from the other.
        const auto unplaced{UnplacedWindow()};
        RPCConsole& window{*unplaced};
        window.findChild<QTabWidget*>(QStringLiteral("tabWidget"))
            ->setCurrentWidget(window.findChild<QWidget*>(QStringLiteral("tab_peers")));
        window.show();
        QApplication::processEvents();
        auto* table{window.findChild<QTableView*>(QStringLiteral("peerWidget"))};
        table->selectRow(0);
        // Selecting the row fills in the details, so the layout has to settle a second time before
        // it is measured.
        QApplication::processEvents();
        const char* look_name{dark ? "dark" : "platform"};

        // The table's columns up to the direction end inside its view, not cut at its edge.
        EXPECT_LE(table->columnViewportPosition(PeerTableModel::Direction) +
                      table->columnWidth(PeerTableModel::Direction),
                  table->viewport()->width())
            << look_name << " look, window " << window.width() << " wide; columns " << table->columnWidth(0) << " "
            << table->columnWidth(1) << " " << table->columnWidth(2) << " " << table->columnWidth(3);

        // The details fit their pane's width, and each value, the long ones broken over lines, shows whole.
        auto* area{window.findChild<QScrollArea*>(QStringLiteral("scrollArea"))};
        EXPECT_LE(area->widget()->width(), area->viewport()->width()) << look_name;
        for (const char* name : {"peerSessionId", "peerSubversion", "peerServices", "peerConnectionType"}) {
            const auto* value{window.findChild<QLabel*>(QString::fromLatin1(name))};
            EXPECT_TRUE(value->isVisible()) << name;
            // A smallest width above the actual one would cut the text at the side; a needed
            // height above the actual one would cut it at the bottom.
            EXPECT_LE(value->minimumSizeHint().width(), value->width()) << name << " in the " << look_name << " look";
            EXPECT_GE(value->height(), value->heightForWidth(value->width())) << name << " in the " << look_name;
        }
        // They read, copy and drag out without the breaks that let them wrap.
        auto* session{window.findChild<QLabel*>(QStringLiteral("peerSessionId"))};
        // U+200B is the zero-width space that serves as an invisible break. With those removed,
        // the id has to be exactly the one the peer was given.
        EXPECT_EQ(session->text().remove(QChar{0x200B}).toStdString(), std::string(64, 'e'));
        EXPECT_TRUE(LeavesWithoutBreaks(*session, QString(64, 'e'))) << look_name;
        EXPECT_TRUE(LeavesWithoutBreaks(*window.findChild<QLabel*>(QStringLiteral("peerSubversion")),
                                        QString::fromStdString(peer.connection.m_user_agent)))
            << look_name;
        // The window ends with this round while the client model lives on, so the two are parted
        // first, as in TearDown.
        window.setClientModel(nullptr);
    }
}

TEST_F(ConsoleWindowTest, AtItsFirstSizeTheNodeWindowFitsTheScreenAndStaysWhereItWasCentred)
{
    // The least screen the window is made for, and what a title bar and borders take of it.
    constexpr QSize SMALL_SCREEN{1024, 768};
    constexpr QSize WINDOW_FRAME{8, 40};
    const QRect room{QGuiApplication::primaryScreen()->availableGeometry()};
    // The smaller extent counts on each side, as the screen running the test may be less than 1024
    // by 768. On a larger one the window may take 1024 - 8 = 1016 by 768 - 40 = 728.
    const QSize fits{SMALL_SCREEN.boundedTo(room.size()) - WINDOW_FRAME};
    m_peers = {Peer(7, "203.0.113.47")};
    m_client->getPeerTableModel()->refresh();
    for (const bool dark : {false, true}) {
        std::optional<DarkLook> look;
        if (dark) look.emplace();
        const auto window{UnplacedWindow()};
        const char* look_name{dark ? "dark" : "platform"};
        // The window is not shown here; its first size and place are already set by the time it is
        // returned.
        const QRect placed{window->frameGeometry()};
        EXPECT_LE(placed.width(), fits.width()) << look_name << " look";
        EXPECT_LE(placed.height(), fits.height()) << look_name << " look";
        EXPECT_TRUE(room.contains(placed)) << look_name << " look";
        // Allows one pixel of rounding in each direction, since halving an odd size cannot hit the
        // exact centre.
        EXPECT_LE((placed.center() - room.center()).manhattanLength(), 2)
            << look_name << " look: centred at " << placed.center().x() << "," << placed.center().y() << " of "
            << room.center().x() << "," << room.center().y();
        window->setClientModel(nullptr);
    }
}

TEST_F(ConsoleWindowTest, TheRangeSliderSetsTheGraphSpanInStepsOfFiveMinutes)
{
    auto* label{m_console->findChild<QLabel*>(QStringLiteral("lblGraphRange"))};
    auto* slider{m_console->findChild<QSlider*>(QStringLiteral("sldGraphRange"))};
    auto* graph{m_console->findChild<TrafficGraphWidget*>(QStringLiteral("trafficGraph"))};
    EXPECT_EQ(label->text(), QStringLiteral("30 m"));
    EXPECT_EQ(graph->sampleInterval(), std::chrono::milliseconds{2250});
    // A step is five minutes, so 288 steps are 1440 minutes, one day. A minute of span spread over
    // the graph's 800 samples adds 60000 / 800 = 75 ms to the interval.
    slider->setValue(288);
    EXPECT_EQ(label->text(), QStringLiteral("1 d"));
    EXPECT_EQ(graph->sampleInterval(), std::chrono::milliseconds{1440 * 75});
    // 13 steps are 65 minutes, which gives an interval of 65 * 75 = 4875 ms.
    slider->setValue(13);
    EXPECT_EQ(label->text(), QStringLiteral("1 h 5 m"));
    EXPECT_EQ(graph->sampleInterval(), std::chrono::milliseconds{65 * 75});
}

TEST_F(ConsoleWindowTest, TheInformationTabShowsConnectionsAddressesAndMemoryPool)
{
    ON_CALL(m_node, getNodeCount(PeerDirection::Both)).WillByDefault(Return(5));
    ON_CALL(m_node, getNodeCount(PeerDirection::In)).WillByDefault(Return(2));
    ON_CALL(m_node, getNodeCount(PeerDirection::Out)).WillByDefault(Return(3));
    ON_CALL(m_node, getNetworkActive()).WillByDefault(Return(false));
    std::map<CNetAddr, LocalAddressInfo> local;
    // Captured by reference, so assigning local later changes what the node reports.
    ON_CALL(m_node, getNetLocalAddresses()).WillByDefault(Invoke([&] { return local; }));
    auto* connections{m_console->findChild<QLabel*>(QStringLiteral("numberOfConnections"))};
    auto* addresses{m_console->findChild<QLabel*>(QStringLiteral("localAddresses"))};
    // The 0 passed in does not appear in the label; the figures come from the three getNodeCount
    // answers.
    m_console->setNumConnections(0);
    EXPECT_EQ(connections->text(), QStringLiteral("5 (In: 2 / Out: 3) (Network activity disabled)"));
    EXPECT_EQ(addresses->text(), QStringLiteral("None"));
    local = {{Ip("10.0.0.1"), LocalAddressInfo{1, 8333}}, {Ip("10.0.0.2"), LocalAddressInfo{1, 18444}}};
    // The addresses are read again on this call, which is how the two new ones reach the label.
    m_console->setNetworkActive(true);
    EXPECT_EQ(addresses->text(), QStringLiteral("10.0.0.1:8333, 10.0.0.2:18444"));

    auto* mempool{m_console->findChild<QLabel*>(QStringLiteral("mempoolSize"))};
    // One byte below a megabyte the unit is still kB, and 999.999 rounds up to 1000.00. At exactly
    // 1'000'000 bytes the text changes to MB. Both units are decimal.
    m_console->setMempoolSize(0, 999'999, 300'000'000);
    EXPECT_EQ(mempool->text(), QStringLiteral("1000.00 kB / 300.00 MB"));
    m_console->setMempoolSize(7, 1'000'000, 300'000'000);
    EXPECT_EQ(mempool->text(), QStringLiteral("1.00 MB / 300.00 MB"));
    EXPECT_EQ(m_console->findChild<QLabel*>(QStringLiteral("mempoolNumberTxs"))->text(), QStringLiteral("7"));
}

TEST_F(ConsoleWindowTest, ALongDataDirectoryShowsWholeOnTheInformationTabAtTheFirstSize)
{
    TempDirectory base;
    fs::path long_path{base.Path()};
    // Eight names of 37 characters with their separators add about 300 characters, far too many
    // for one line of the label.
    for (int i{0}; i < 8; ++i)
        long_path /= "a-directory-with-a-rather-long-name-" + std::to_string(i);
    fs::create_directories(long_path / "regtest");
    // gArgs is shared by the whole test program, so the forced value, if there is one, is copied
    // here and put back at the end.
    const auto forced{gArgs.LockSettings([](const common::Settings& settings) {
        const auto found{settings.forced_values.find("datadir")};
        return found == settings.forced_values.end() ? std::optional<common::SettingsValue>{} : found->second;
    })};
    gArgs.ForceSetArg("-datadir", PathToUtf8String(long_path));
    // Paths worked out from the setting are cached, so the new directory takes effect only once
    // the cache is emptied.
    gArgs.ClearPathCache();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark look" : "platform look");
        std::optional<DarkLook> look;
        if (dark) look.emplace();
        const auto window{UnplacedWindow()};
        window->findChild<QTabWidget*>(QStringLiteral("tabWidget"))
            ->setCurrentWidget(window->findChild<QWidget*>(QStringLiteral("tab_info")));
        window->show();
        QApplication::processEvents();
        auto* label{window->findChild<QLabel*>(QStringLiteral("dataDir"))};
        ASSERT_EQ(label->text().toStdString(), PathToUtf8String(long_path / "regtest"));
        // Every line of the path has its height, and scrolls into sight where the window is too short for all.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // Goes through all the scroll areas around the label, not just the nearest, since an outer
        // one could still keep it out of sight.
        for (QWidget* parent{label->parentWidget()}; parent; parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(parent)) area->ensureWidgetVisible(label, 0, 0);
        }
        QApplication::processEvents();
        const QRect shown{label->mapTo(window.get(), QPoint{0, 0}), label->size()};
        // The visible region leaves out what parents clip, so its bounds match the label's size
        // only when the whole label is in sight.
        EXPECT_TRUE(label->visibleRegion().boundingRect().size() == label->size())
            << label->visibleRegion().boundingRect().height() << " of " << label->height() << " in sight at "
            << shown.y();
        window->setClientModel(nullptr);
    }
    gArgs.LockSettings([&](common::Settings& settings) {
        // A value that was there before is written back. If there was none, the entry is erased,
        // because even an empty one would still count as forced.
        if (forced) {
            settings.forced_values["datadir"] = *forced;
        } else {
            settings.forced_values.erase("datadir");
        }
    });
    // Later tests would otherwise go on with the cached path of the temporary directory.
    gArgs.ClearPathCache();
}

} // namespace
