#include "common/args.h"
#include "common/chain_selection.h"
#include "interfaces/handler.h"
#include "interfaces/tip_info.h"
#include "interfaces/ui_signals.h"
#include "qt/models/askpassphrasedialog.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletcontroller.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/networkstyle.h"
#include "qt/wallet/quorvanegui.h"
#include "qt/wallet/walletview.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/guiutil_widgets.h"
#include "qt/widgets/platformstyle.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/quiet_wallet_loader.h"
#include "unit/support/patience.h"
#include "util/chain_type.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

using testing::_;
using testing::NiceMock;
using testing::Return;

namespace {

using namespace std::chrono_literals;

/// Runs the GUI's event loop until `done` holds, for as long as `TEST_PATIENCE` at most.
bool ProcessEventsUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + TEST_PATIENCE;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/// Whether the title of `box` shows whole in its title bar. Title bars draw the title, often in bold, beside the
/// window's icon and up to three buttons, and those that centre it keep as much room on its other side: four controls
/// at each end, each at least a line of the font wide.
testing::AssertionResult TitleShowsWhole(const QWidget& box)
{
    QFont bold{box.font()};
    bold.setBold(true);
    const QFontMetrics metrics{bold};
    const int needed{metrics.horizontalAdvance(box.windowTitle()) + 8 * metrics.height()};
    if (box.width() >= needed) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the box \"" << box.windowTitle().toStdString() << "\" is " << box.width()
                                       << " wide, and its title needs " << needed;
}

/// The wallet side as the node has it: a list of loaded wallets under a lock, which is held while the GUI hears of a
/// newly loaded wallet, and taken again to unload one. The GUI must never wait for its own thread under that lock.
class FakeWalletLoader : public QuietWalletLoader
{
public:
    /// A loaded wallet: the interface handed out is a mock whose name is fixed and whose unload the test triggers.
    struct Loaded {
        std::string name;
        std::function<void()> unload;
    };

    util::Result<std::unique_ptr<interfaces::Wallet>> loadWallet(const std::string& name,
                                                                 std::vector<bilingual_str>&) override
    {
        if (name == unreadable) return util::Error{Untranslated("Wallet file verification failed: cut short")};
        return Load(name);
    }
    util::Result<std::unique_ptr<interfaces::Wallet>> restoreWallet(const fs::path&, const std::string& name,
                                                                    std::vector<bilingual_str>&, bool load) override
    {
        if (!restorable) return util::Error{Untranslated("not here")};
        if (load) return Load(name);
        return std::unique_ptr<interfaces::Wallet>{};
    }
    util::Result<interfaces::WalletMigrationResult> migrateWallet(const std::string& name, const SecureString&,
                                                                  bool load) override
    {
        if (migrated_backup.empty()) return util::Error{Untranslated("not here")};
        interfaces::WalletMigrationResult result;
        if (load) result.wallet = Load(name);
        result.watchonly_wallet_name = name + "_watchonly";
        result.backup_path = migrated_backup;
        return result;
    }
    bool isEncrypted(const std::string&) override { return encrypted; }
    std::vector<std::pair<std::string, std::string>> listWalletDir() override { return wallet_dir; }
    std::vector<std::unique_ptr<interfaces::Wallet>> getWallets() override { return {}; }
    std::unique_ptr<interfaces::Handler> handleLoadWallet(LoadWalletFn fn) override
    {
        m_load_fn = std::move(fn);
        return interfaces::MakeCleanupHandler([this] { m_load_fn = nullptr; });
    }

    /// Loads a wallet as the node's loader does: the notification runs under the list's lock, on the caller's thread,
    /// and the caller gets an interface of its own.
    std::unique_ptr<interfaces::Wallet> Load(const std::string& name)
    {
        std::unique_lock lock{m_wallets_mutex};
        Announce(name);
        return MakeWallet(name);
    }

    /// The part of a load that runs under the list's lock, which the caller holds.
    void Announce(const std::string& name)
    {
        m_loaded.try_emplace(name, std::make_shared<Loaded>(Loaded{name, nullptr}));
        if (m_load_fn) m_load_fn(MakeWallet(name));
    }

    /// Unloads a wallet as the node does: under the list's lock, then tells whoever listens.
    void Unload(const std::string& name)
    {
        std::shared_ptr<Loaded> loaded;
        {
            std::unique_lock lock{m_wallets_mutex, std::defer_lock};
            // A GUI that waits for itself under this lock would keep it here for ever. The deadline is on the
            // system clock: the thread checker does not see a lock taken against the steady one, and would then
            // take the list's every use for a race.
            if (!lock.try_lock_until(std::chrono::system_clock::now() + TEST_PATIENCE)) {
                ++m_lock_timeouts;
                return;
            }
            const auto it = m_loaded.find(name);
            if (it == m_loaded.end()) return;
            loaded = it->second;
            m_loaded.erase(it);
        }
        if (loaded->unload) loaded->unload();
    }

    std::timed_mutex m_wallets_mutex;
    std::atomic<int> m_lock_timeouts{0};
    /// A backup restores, and loads when asked to.
    bool restorable{false};
    /// Where a migration says that it kept the old wallet; a migration fails while it is empty.
    fs::path migrated_backup;
    /// The wallets in the wallet directory, each with its format.
    std::vector<std::pair<std::string, std::string>> wallet_dir;
    bool encrypted{false};
    /// The wallet whose file is damaged: loading it fails at once.
    std::string unreadable{"cut"};

private:
    std::unique_ptr<interfaces::Wallet> MakeWallet(const std::string& name)
    {
        auto wallet = std::make_unique<NiceMock<interfaces::MockWallet>>();
        interfaces::StubNotificationHandlers(*wallet);
        ON_CALL(*wallet, getWalletName()).WillByDefault(Return(name));
        ON_CALL(*wallet, remove()).WillByDefault([this, name] {
            Unload(name);
            return std::vector<bilingual_str>{};
        });
        const std::shared_ptr<Loaded> loaded = m_loaded.at(name);
        ON_CALL(*wallet, handleUnload(_)).WillByDefault([loaded](interfaces::Wallet::UnloadFn fn) {
            loaded->unload = std::move(fn);
            return interfaces::MakeCleanupHandler([loaded] { loaded->unload = nullptr; });
        });
        return wallet;
    }

    LoadWalletFn m_load_fn;
    std::map<std::string, std::shared_ptr<Loaded>> m_loaded;
};

class WalletControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        // The application registers it, so that a model made on another thread can be announced.
        qRegisterMetaType<WalletModel*>();
        SelectParams(ChainType::REGTEST);
        QSettings().clear();
        gArgs.ForceSetArg("-disablewallet", "0");
        ON_CALL(m_node, walletLoader()).WillByDefault(testing::ReturnRef(m_loader));

        m_network_style.reset(NetworkStyle::fromChainType(ChainType::REGTEST));
        m_window = std::make_unique<QuorvaneGUI>(m_node, m_platform_style, m_network_style.get());
        m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
        interfaces::BlockAndHeaderTipInfo tip;
        tip.block_height = tip.header_height = 1;
        tip.block_time = tip.header_time = QDateTime::currentSecsSinceEpoch();
        tip.verification_progress = 1.0;
        m_window->setClientModel(m_client_model.get(), &tip);
        m_controller = new WalletController(*m_client_model, m_platform_style, m_window.get());
        m_window->setWalletController(m_controller, /*show_loading_minimized=*/false);
        // Shown, so that the focus comes back to it when a dialog closes.
        m_window->show();
        // The start-up load finds no wallet and ends with its busy dialog.
        ASSERT_TRUE(ProcessEventsUntil([] { return !QApplication::activeModalWidget(); }));
    }

    void TearDown() override
    {
        m_window.reset();
        m_client_model.reset();
    }

    int Views() const { return m_window->findChildren<WalletView*>().size(); }

    /// The wallets that the tool bar's selector offers.
    QStringList SelectorEntries() const
    {
        for (QLabel* label : m_window->findChildren<QLabel*>()) {
            if (auto* selector = qobject_cast<QComboBox*>(label->buddy())) {
                QStringList names;
                for (int i = 0; i < selector->count(); ++i)
                    names << selector->itemText(i);
                return names;
            }
        }
        ADD_FAILURE() << "no wallet selector";
        return {};
    }

    QComboBox* Selector() const
    {
        for (QLabel* label : m_window->findChildren<QLabel*>()) {
            if (auto* selector = qobject_cast<QComboBox*>(label->buddy())) return selector;
        }
        return nullptr;
    }

    /// The entries of the file menu's submenu under `entry`, as it is about to show, each marked when disabled.
    QStringList SubmenuEntries(const QString& entry) const
    {
        for (QAction* action : m_window->menuBar()->actions()[0]->menu()->actions()) {
            if (action->text() != entry || !action->menu()) continue;
            Q_EMIT action->menu()->aboutToShow();
            QStringList entries;
            for (QAction* item : action->menu()->actions()) {
                entries << (item->isSeparator() ? QString{"-"} : item->text() + (item->isEnabled() ? "" : " [off]"));
            }
            return entries;
        }
        ADD_FAILURE() << "no submenu " << entry.toStdString();
        return {};
    }

    /// Loads from another thread, as a command of the RPC server would, and waits until the window has heard of it.
    void LoadElsewhere(const std::string& name)
    {
        std::thread{[&] { m_loader.Load(name); }}.join();
    }
    void UnloadElsewhere(const std::string& name)
    {
        std::thread{[&] { m_loader.Unload(name); }}.join();
    }

    NiceMock<interfaces::MockNode> m_node;
    FakeWalletLoader m_loader;
    OptionsModel m_options_model{m_node};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    std::unique_ptr<ClientModel> m_client_model;
    /// Made once the application exists, since its icons need it; it outlives the window.
    std::unique_ptr<const NetworkStyle> m_network_style;
    std::unique_ptr<QuorvaneGUI> m_window;
    WalletController* m_controller{nullptr};
};

TEST_F(WalletControllerTest, EachLoadAddsOneViewAndEachUnloadRemovesIt)
{
    EXPECT_EQ(Views(), 0);
    LoadElsewhere("first");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 1; }));
    LoadElsewhere("second");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 2; }));
    EXPECT_EQ(SelectorEntries(), (QStringList{"first", "second"}));

    // A wallet announced twice, by its notification and by whoever loaded it, still has one model and one view.
    std::vector<bilingual_str> warnings;
    auto again = m_loader.loadWallet("first", warnings);
    ASSERT_TRUE(again);
    WalletModel* const model = m_controller->getOrCreateWallet(std::move(*again));
    QApplication::processEvents();
    EXPECT_EQ(model->getWalletName(), "first");
    EXPECT_EQ(Views(), 2);
    EXPECT_EQ(SelectorEntries(), (QStringList{"first", "second"}));

    UnloadElsewhere("first");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 1; }));
    EXPECT_EQ(SelectorEntries(), QStringList{"second"});
    for (int round = 0; round < 3; ++round) {
        LoadElsewhere("first");
        ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 2; }));
        UnloadElsewhere("first");
        ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 1; }));
    }
    UnloadElsewhere("second");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 0; }));
    EXPECT_TRUE(SelectorEntries().isEmpty());
    EXPECT_EQ(m_loader.m_lock_timeouts, 0);
}

/// German for the window's two wallet-menu texts.
class MarkCatalogue : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (std::strcmp(context, "QuorvaneGUI") != 0) return {};
        if (std::strcmp(source, " (needs migration)") == 0) return QString::fromUtf8(" (zu migrieren)");
        if (std::strcmp(source, "No wallets available") == 0) return QString::fromUtf8("Keine Wallets");
        return {};
    }
};

TEST_F(WalletControllerTest, TheSelectorShowsWithTwoWalletsAndALegacyWalletNeedsMigration)
{
    QComboBox* const selector{Selector()};
    ASSERT_TRUE(selector);
    QLabel* caption{nullptr};
    for (QLabel* label : m_window->findChildren<QLabel*>()) {
        if (label->buddy() == selector) caption = label;
    }
    ASSERT_TRUE(caption);
    const auto shown = [&] {
        EXPECT_EQ(caption->isVisible(), selector->isVisible());
        return selector->isVisible();
    };
    EXPECT_FALSE(shown());
    LoadElsewhere("first");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 1; }));
    EXPECT_FALSE(shown());
    LoadElsewhere("second");
    // The tool bar shows or hides the selector's widget at its next layout, after the view is in.
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 2 && selector->isVisible(); }));
    EXPECT_TRUE(shown());
    // Closing the wallet not shown leaves the status icons of the one shown.
    GUIUtil::ThemedLabel* hd_icon{nullptr};
    for (auto* label : m_window->statusBar()->findChildren<GUIUtil::ThemedLabel*>()) {
        if (label->toolTip().contains("HD key generation")) hd_icon = label;
    }
    ASSERT_TRUE(hd_icon);
    EXPECT_TRUE(hd_icon->isVisible());
    UnloadElsewhere("second");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 1 && !selector->isVisible(); }));
    EXPECT_FALSE(shown());
    EXPECT_TRUE(hd_icon->isVisible());

    m_loader.wallet_dir = {{"a&b", "sqlite"}, {"first", "sqlite"}, {"old", "bdb"}};
    EXPECT_EQ(SubmenuEntries("Open Wallet"), (QStringList{"a&&b", "first [off]", "old (needs migration) [off]"}));
    EXPECT_EQ(SubmenuEntries("Migrate Wallet"), (QStringList{"old", "-", "Restore and Migrate Wallet File…"}));
    m_loader.wallet_dir = {{"new", "sqlite"}};
    EXPECT_EQ(SubmenuEntries("Migrate Wallet"),
              (QStringList{"No wallets available [off]", "-", "Restore and Migrate Wallet File…"}));

    // A catalogue that has the mark leaves it in English, and still translates the menu's own texts.
    MarkCatalogue catalogue;
    QCoreApplication::installTranslator(&catalogue);
    m_loader.wallet_dir = {{"old", "bdb"}};
    EXPECT_EQ(SubmenuEntries("Open Wallet"), QStringList{"old (needs migration) [off]"});
    m_loader.wallet_dir = {};
    EXPECT_EQ(SubmenuEntries("Open Wallet"), QStringList{"Keine Wallets [off]"});
    QCoreApplication::removeTranslator(&catalogue);
}

TEST_F(WalletControllerTest, AWalletNameTooLongForTheScreenShowsItsEndsInTheMenusAndWholeInTheirToolTips)
{
    const std::string name{std::string(60, 'a') + "&" + std::string(54, 'm') + "-z-end"};
    ASSERT_EQ(name.size(), 121u);
    m_loader.wallet_dir = {{name, "sqlite"}, {"old" + name, "bdb"}, {"short", "sqlite"}};
    QMenu& file{*m_window->menuBar()->actions()[0]->menu()};
    const int screen{file.screen()->availableGeometry().width()};
    for (const QString entry : {"Open Wallet", "Migrate Wallet"}) {
        SCOPED_TRACE(entry.toStdString());
        SubmenuEntries(entry);
        QMenu* menu{nullptr};
        for (QAction* action : file.actions()) {
            if (action->text() == entry) menu = action->menu();
        }
        ASSERT_TRUE(menu);
        // The submenu opens beside the file menu, and the two fit side by side on the screen.
        EXPECT_LE(file.sizeHint().width() + menu->sizeHint().width(), screen)
            << menu->sizeHint().width() << " beside " << file.sizeHint().width();
        for (QAction* item : menu->actions()) {
            const QString text{item->text()};
            if (item->isSeparator() || text.startsWith("Restore") || text == "short") continue;
            // Its start and its end, with what is left out between them marked.
            const std::string wallet{text.startsWith("old") ? "old" + name : name};
            EXPECT_TRUE(text.startsWith(QString::fromStdString(wallet.substr(0, 8)))) << text.toStdString();
            EXPECT_NE(text.indexOf(QString::fromUtf8("…")), -1) << text.toStdString();
            EXPECT_NE(text.indexOf("-z-end"), -1) << text.toStdString();
            EXPECT_EQ(item->toolTip().toStdString(), wallet);
        }
        EXPECT_TRUE(menu->toolTipsVisible());
    }
    EXPECT_EQ(SubmenuEntries("Open Wallet").filter("short"), QStringList{"short"});
}

TEST_F(WalletControllerTest, ClosingAllWhileAnotherThreadLoadsDoesNotDeadlock)
{
    LoadElsewhere("first");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 1; }));

    // The loading thread holds the wallet list's lock while the GUI hears of the new wallet; meanwhile the GUI thread
    // closes every wallet, which takes that lock. Neither may wait for the other.
    std::mutex started_mutex;
    std::condition_variable started_cv;
    bool started{false};
    std::atomic<bool> loaded{false};
    std::thread loader{[&] {
        std::unique_lock list_lock{m_loader.m_wallets_mutex};
        {
            std::lock_guard lock{started_mutex};
            started = true;
        }
        started_cv.notify_one();
        // Give the GUI thread time to reach the lock, then announce the wallet while still holding it.
        std::this_thread::sleep_for(200ms);
        m_loader.Announce("second");
        list_lock.unlock();
        loaded = true;
    }};
    {
        std::unique_lock lock{started_mutex};
        started_cv.wait(lock, [&] { return started; });
    }
    QTimer::singleShot(0, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->button(QMessageBox::Yes)->click();
        }
    });
    m_controller->closeAllWallets();
    EXPECT_TRUE(ProcessEventsUntil([&] { return loaded.load(); }));
    loader.join();
    EXPECT_EQ(m_loader.m_lock_timeouts, 0);
    EXPECT_TRUE(ProcessEventsUntil([&] { return SelectorEntries() == QStringList{"second"}; }));
    EXPECT_EQ(Views(), 1);
}

TEST_F(WalletControllerTest, AnUnloadWaitsForAnOpenDialogButNotForABusyDialog)
{
    LoadElsewhere("first");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 1; }));

    int views_while_open{-1};
    int views_after_load{-1};
    QTimer::singleShot(0, [&] {
        // Loaded and unloaded while a box waits for the user: the view comes at once, and goes once the box is gone.
        LoadElsewhere("second");
        ProcessEventsUntil([&] { return Views() == 2; });
        views_after_load = Views();
        UnloadElsewhere("second");
        QApplication::processEvents();
        views_while_open = Views();
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    QMessageBox::information(m_window.get(), "waiting", "for the user");
    EXPECT_EQ(views_after_load, 2);
    EXPECT_EQ(views_while_open, 2);
    EXPECT_TRUE(ProcessEventsUntil([&] { return Views() == 1; }));
    EXPECT_EQ(SelectorEntries(), QStringList{"first"});

    // Behind a busy dialog, such as an activity's, the wallet goes at once.
    QProgressDialog busy{m_window.get()};
    busy.setWindowModality(Qt::ApplicationModal);
    busy.setMinimumDuration(0);
    busy.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return QApplication::activeModalWidget() == &busy; }));
    UnloadElsewhere("first");
    EXPECT_TRUE(ProcessEventsUntil([&] { return Views() == 0; }));
    busy.close();
}

TEST_F(WalletControllerTest, AFailedLoadIsAnsweredInItsOwnBoxAndLeavesNoBusyDialog)
{
    // The load fails before the busy dialog has come up: the GUI thread is held until the failure is posted.
    for (const bool restore : {false, true}) {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(testing::Message() << (restore ? "restore" : "open") << " round " << round);
            WalletControllerActivity* activity{nullptr};
            if (restore) {
                auto* restoring = new RestoreWalletActivity(m_controller, m_window.get());
                restoring->restore("/nowhere/cut.bak", "cut");
                activity = restoring;
            } else {
                auto* opening = new OpenWalletActivity(m_controller, m_window.get());
                opening->open("cut");
                activity = opening;
            }
            bool finished{false};
            QObject::connect(activity, &WalletControllerActivity::finished, [&] { finished = true; });
            std::this_thread::sleep_for(200ms);

            // The user answers whatever window holds the focus: Return on the failure box, or, on a busy dialog,
            // the only way out that it has, Escape. The first window answered is the one that counts.
            QString answered;
            QTimer answerer;
            QObject::connect(&answerer, &QTimer::timeout, [&] {
                QWidget* modal{QApplication::activeModalWidget()};
                if (!modal) return;
                QString name{modal->metaObject()->className()};
                if (qobject_cast<QMessageBox*>(modal)) name += ": " + modal->windowTitle();
                if (answered.isEmpty()) answered = name;
                QTest::keyClick(modal, qobject_cast<QMessageBox*>(modal) ? Qt::Key_Return : Qt::Key_Escape);
            });
            answerer.start(20);
            ASSERT_TRUE(ProcessEventsUntil([&] { return finished; }));
            EXPECT_EQ(answered.toStdString(),
                      restore ? "QMessageBox: Restore wallet failed" : "QMessageBox: Open wallet failed");
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
            QStringList busy;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<QProgressDialog*>(widget) && widget->isVisible()) busy << widget->windowTitle();
            }
            EXPECT_EQ(busy.join(", ").toStdString(), "");
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            EXPECT_EQ(Views(), 0);
        }
    }
}

TEST_F(WalletControllerTest, TheBoxesOfARestoreAndOfTheLongestTitleShowTheirTitlesWhole)
{
    // Each box is looked at as it shows, and answered.
    QStringList seen;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box{qobject_cast<QMessageBox*>(QApplication::activeModalWidget())};
        if (!box || !box->isVisible()) return;
        seen << box->windowTitle() + ": " + box->text().trimmed();
        EXPECT_TRUE(TitleShowsWhole(*box));
        box->button(QMessageBox::Ok)->click();
    });
    answerer.start(20);

    m_loader.restorable = true;
    auto* restoring = new RestoreWalletActivity(m_controller, m_window.get());
    bool finished{false};
    QObject::connect(restoring, &WalletControllerActivity::finished, [&] { finished = true; });
    restoring->restore("/nowhere/kept.bak", "kept");
    ASSERT_TRUE(ProcessEventsUntil([&] { return finished && !QApplication::activeModalWidget(); }));

    // The payment server's warning of a request file, in the window's box, has the longest title of all.
    m_window->message("Payment request file handling", "A short text.", NodeUiSignals::MSG_WARNING, nullptr);
    EXPECT_EQ(seen.join("; ").toStdString(), "Restore wallet message: Wallet restored successfully; "
                                             "Quorvane Core - Payment request file handling: A short text.");
}

TEST_F(WalletControllerTest, TheBoxesWidenedToTheirTitlesStayOnTheScreenOverAWindowAtEitherEdge)
{
    const QRect room{QApplication::primaryScreen()->availableGeometry()};
    for (const bool at_right : {true, false}) {
        QWidget window;
        window.resize(room.width() / 3, room.height() / 3);
        window.move(at_right ? room.right() + 1 - window.width() : room.left(), room.top());
        window.show();
        QRect shown;
        QTimer::singleShot(0, [&] {
            auto* box{qobject_cast<QMessageBox*>(QApplication::activeModalWidget())};
            if (!box) return;
            EXPECT_TRUE(TitleShowsWhole(*box));
            shown = box->frameGeometry();
            box->button(QMessageBox::Ok)->click();
        });
        GUIUtil::MessageBox::warning(&window, "Quorvane Core - Payment request file handling", "A short text.");
        EXPECT_TRUE(room.contains(shown))
            << (at_right ? "at the right: " : "at the left: ") << shown.x() << "," << shown.y() << " " << shown.width()
            << "x" << shown.height() << " for a screen of " << room.width() << "x" << room.height();
    }
}

TEST_F(WalletControllerTest, ClosingAWalletAsksFirstAndLeavesTheRemovalToTheUnload)
{
    LoadElsewhere("first");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 1; }));
    WalletModel* const model = m_controller->getOrCreateWallet(m_loader.Load("first"));
    const auto answer = [](QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [button] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->button(button)->click();
            }
        });
    };

    answer(QMessageBox::Cancel);
    m_controller->closeWallet(model, m_window.get());
    QApplication::processEvents();
    EXPECT_EQ(Views(), 1);

    answer(QMessageBox::Yes);
    m_controller->closeWallet(model, m_window.get());
    // The wallet is gone from the node, but its view goes only when the unload notification comes round.
    EXPECT_EQ(Views(), 1);
    EXPECT_TRUE(ProcessEventsUntil([&] { return Views() == 0; }));
    EXPECT_TRUE(SelectorEntries().isEmpty());
}

TEST_F(WalletControllerTest, CancellingThePassphraseOfARestoredWalletLeavesNoDialogBehind)
{
    m_loader.restorable = true;
    m_loader.encrypted = true;
    auto* activity = new MigrateWalletActivity(m_controller, m_window.get());
    bool finished{false};
    QObject::connect(activity, &WalletControllerActivity::finished, [&] { finished = true; });

    // Answers the question with Yes and the pass phrase with Cancel, as a user who changed their mind would.
    QString question;
    bool asked_passphrase{false};
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                question = box->informativeText();
                box->button(QMessageBox::Yes)->click();
            } else if (auto* dialog = qobject_cast<AskPassphraseDialog*>(widget)) {
                asked_passphrase = true;
                dialog->reject();
            }
        }
    });
    answerer.start(20);
    activity->restore_and_migrate("/nowhere/old.bak", "restored");
    EXPECT_TRUE(ProcessEventsUntil([&] { return finished && !QApplication::activeModalWidget(); }))
        << "left behind: " << (QApplication::activeModalWidget() ? "a dialog" : "nothing");
    EXPECT_TRUE(asked_passphrase);
    EXPECT_TRUE(question.startsWith("Restoring the wallet will copy the backup file to the wallets directory"));
    EXPECT_TRUE(question.contains("\n\nMigrating the wallet will convert the restored wallet to one or more "
                                  "descriptor wallets."))
        << question.toStdString();
}

TEST_F(WalletControllerTest, AProgressBoxIsTitledWithWhatItShows)
{
    LoadElsewhere("tour");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Views() == 1; }));
    WalletView* const view{m_window->findChild<WalletView*>()};
    const auto open_boxes{[] {
        QStringList boxes;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog{qobject_cast<QProgressDialog*>(widget)};
            if (!dialog || !dialog->isVisible()) continue;
            EXPECT_TRUE(TitleShowsWhole(*dialog));
            const auto* cancel{dialog->findChild<QPushButton*>()};
            boxes << dialog->windowTitle() + ": " + dialog->labelText() +
                         (cancel && cancel->isVisible() ? QString{" [" + cancel->text() + "]"} : QString{});
        }
        return boxes.join("; ").toStdString();
    }};

    // A wallet's rescan can be cancelled; the node's long steps cannot.
    const std::vector<std::tuple<std::function<void(const QString&, int)>, QString, std::string>> cases{
        {[&](const QString& title, int percent) { view->showProgress(title, percent); }, "[tour] Rescanning…",
         "[tour] Rescanning…: [tour] Rescanning… [Cancel]"},
        {[&](const QString& title, int percent) { m_window->showProgress(title, percent); }, "Verifying blocks…",
         "Verifying blocks…: Verifying blocks…"},
    };
    for (const auto& [show, title, expected] : cases) {
        show(title, 0);
        EXPECT_TRUE(ProcessEventsUntil([&] { return !open_boxes().empty(); }));
        EXPECT_EQ(open_boxes(), expected);
        show(title, 15);
        EXPECT_EQ(open_boxes(), expected);
        show(title, 100);
        EXPECT_TRUE(ProcessEventsUntil([&] { return open_boxes().empty(); })) << open_boxes();
    }
}

TEST_F(WalletControllerTest, TheMigrationsQuestionSaysWhereTheBackupGoesAndItsReportNamesTheFileMade)
{
    m_loader.migrated_backup = "/home/user/.quorvane/regtest/wallets/legacy_1798976608.legacy.bak";
    QStringList seen;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box{qobject_cast<QMessageBox*>(QApplication::activeModalWidget())};
        if (!box || !box->isVisible()) return;
        seen << box->windowTitle() + ": " + box->text() + " | " + box->informativeText();
        (box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok))->click();
    });
    answerer.start(20);

    auto* activity = new MigrateWalletActivity(m_controller, m_window.get());
    bool finished{false};
    QObject::connect(activity, &WalletControllerActivity::finished, [&] { finished = true; });
    activity->migrate("oldsub/legacy");
    ASSERT_TRUE(ProcessEventsUntil([&] { return finished && !QApplication::activeModalWidget(); }));

    ASSERT_EQ(seen.size(), 2) << seen.join("\n").toStdString();
    const std::string question{seen[0].toStdString()};
    EXPECT_TRUE(
        question.starts_with("Migrate wallet: Are you sure you wish to migrate the wallet <i>oldsub/legacy</i>?"))
        << question;
    EXPECT_NE(question.find("This backup file will be named after the last part of the wallet's path, followed by "
                            "_<seconds since 1970>.legacy.bak (the default wallet's begins with default_wallet), and "
                            "can be found in the wallets directory, whichever directory holds the wallet; the box "
                            "that reports the migration names it."),
              std::string::npos)
        << question;
    EXPECT_EQ(seen[1].toStdString(),
              "Migration Successful: The wallet 'oldsub/legacy' was migrated successfully. The old wallet was saved as "
              "'/home/user/.quorvane/regtest/wallets/legacy_1798976608.legacy.bak'. Watchonly scripts have been "
              "migrated to a new wallet named 'oldsub/legacy_watchonly'. | ");
}

TEST_F(WalletControllerTest, AMigrationThatTheNodeStopsShowsNoBoxThatWouldHoldUpTheStop)
{
    // Every call of the loader fails, as one that the stop cut short does once the node stops.
    ON_CALL(m_node, shutdownRequested()).WillByDefault(Return(true));
    for (const bool restore : {false, true}) {
        auto* activity = new MigrateWalletActivity(m_controller, m_window.get());
        bool finished{false};
        QObject::connect(activity, &WalletControllerActivity::finished, [&] { finished = true; });
        // The user's own question is answered; any box after it would wait for an answer while the node stops.
        QStringList boxes;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                if (box->button(QMessageBox::Yes)) {
                    box->button(QMessageBox::Yes)->click();
                } else {
                    boxes << box->windowTitle();
                    box->close();
                }
            }
        });
        answerer.start(20);
        if (restore) {
            activity->restore_and_migrate("/nowhere/old.bak", "restored");
        } else {
            activity->migrate("old");
        }
        EXPECT_TRUE(ProcessEventsUntil([&] { return finished && !QApplication::activeModalWidget(); })) << restore;
        EXPECT_EQ(boxes.join(", ").toStdString(), "") << restore;
    }
}

} // namespace
