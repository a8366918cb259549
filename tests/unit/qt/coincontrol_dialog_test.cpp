/*
 * Runs the coin selection dialog against a mock wallet whose coins the tests file themselves, and
 * once against a real wallet in a database on disk. Tests file coins first, then open the dialog,
 * act on its rows, buttons, header and context menu, and check both what it shows and what ends up
 * in the coin control it was given. That coin control belongs to the test and outlives the dialog,
 * so picks can be made before it opens and read after it closes. Wallet changes reach an open
 * dialog when the test polls the model.
 */
#include "keys/destination.h"
#include "keys/key_io.h"
#include "qt/wallet/coincontroldialog.h"
#include "qt/wallet/coincontroltreewidget.h"
#include "qt/wallet/sendcoinsdialog.h"
#include "script/script.h"
#include "unit/qt/coin_wallet.h"
#include "unit/qt/looks.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/real_wallet_model.h"
#include "unit/support/temp_directory.h"
#include "unit/support/wallet_fixture.h"
#include "wallet/db/database.h"
#include "wallet/db/records.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/wallet.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The transaction id is made from one small number, so Outpoint(1, 0) and Outpoint(1, 1) are two
// outputs of the same transaction.
COutPoint Outpoint(uint8_t tx, uint32_t n)
{
    return COutPoint{Txid::FromUint256(uint256{tx}), n};
}

// Coins paid here are version 0 witness outputs, which the expected byte counts of the summary
// depend on.
CTxDestination Address(uint8_t seed)
{
    return WitnessV0KeyHash{uint160{seed}};
}

/// A coin of `value` paid to `paid_to`, received at `time` and `depth` blocks deep.
interfaces::WalletTxOut PaidCoin(CAmount value, const CTxDestination& paid_to, int64_t time = 1700000000, int depth = 6)
{
    return {CTxOut{value, GetScriptForDestination(paid_to)}, time, depth};
}

// Adds to the shared fixture a standard set of coins, a way to open the dialog, and lookups that
// find its widgets by object name and its rows by outpoint.
class CoinControlDialogTest : public CoinControlTest
{
protected:
    /// Files three coins: a labelled address with a coin of its own and one of change, and an unlabelled address.
    void AddThreeCoins()
    {
        m_wallet->addresses.push_back({Address(1), true, wallet::AddressPurpose::RECEIVE, "rent"});
        m_wallet->Add(Address(1), Outpoint(1, 0), PaidCoin(200'000'000, Address(1), 1700000300, 3));
        // Filed under address 1 but paid to address 9, which is not in the wallet's address list;
        // the dialog shows such a coin as change. Amounts, times and depths of the three coins all
        // differ, so an ordering by any of them has one right answer.
        m_wallet->Add(Address(1), Outpoint(1, 1), PaidCoin(1'000'000'000, Address(9), 1700000100, 10));
        m_wallet->Add(Address(2), Outpoint(2, 0), PaidCoin(30'000'000, Address(2), 1700000200, 1));
    }

    // The first call also builds the models through Model(). The dialog keeps working on
    // m_coin_control, so a dialog opened later in the same test sees the picks left by an earlier
    // one.
    std::unique_ptr<CoinControlDialog> Open()
    {
        auto dialog{std::make_unique<CoinControlDialog>(m_coin_control, &Model(), m_platform_style)};
        dialog->show();
        return dialog;
    }

    static QTreeWidget& Tree(QDialog& dialog) { return *dialog.findChild<QTreeWidget*>("treeWidget"); }
    static std::string Label(QDialog& dialog, const char* name)
    {
        return dialog.findChild<QLabel*>(name)->text().toStdString();
    }

    /// The row of `outpoint`, wherever it sits in the tree.
    static QTreeWidgetItem* Row(QDialog& dialog, const COutPoint& outpoint)
    {
        // Coin rows keep their transaction id and output index as data on column 3. A null result
        // means that the coin is not listed, which one test relies on after a coin is spent.
        for (QTreeWidgetItemIterator it{&Tree(dialog)}; *it; ++it) {
            if ((*it)->data(3, Qt::UserRole).toString().toStdString() == outpoint.hash.GetHex() &&
                (*it)->data(3, Qt::UserRole + 1).toUInt() == outpoint.n) {
                return *it;
            }
        }
        return nullptr;
    }

    /// Opens the row's context menu and triggers the entry `text`; answers whether the entry was enabled.
    static bool Choose(QDialog& dialog, QTreeWidgetItem* item, const QString& text)
    {
        QTreeWidget& tree{Tree(dialog)};
        // The menu is asked for at the middle of the row, so the row has to be scrolled into view
        // first.
        tree.scrollToItem(item);
        bool enabled{false};
        // Queued before the menu is asked for, because emitting the signal does not return while
        // the menu is open; the timer fires inside the menu's own event loop. The lambda may
        // capture locals by reference since it runs before this method returns.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) {
                if (action->text() != text) continue;
                enabled = action->isEnabled();
                // The menu is closed even when the entry is disabled, or the call that opened it
                // would not return. `text` has to match the entry exactly, its ampersand included.
                menu->close();
                if (enabled) action->trigger();
            }
        });
        Q_EMIT tree.customContextMenuRequested(tree.visualItemRect(item).center());
        return enabled;
    }
};

TEST_F(CoinControlDialogTest, ListAndTreeModesShowLabelsChangeAndGroupSums)
{
    AddThreeCoins();
    const auto dialog{Open()};
    QTreeWidget& tree{Tree(*dialog)};
    const std::string rent{EncodeDestination(Address(1))};
    const std::string change{EncodeDestination(Address(9))};

    // List mode, by amount descending: the change coin, the labelled coin, the unlabelled one.
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("radioListMode")->isChecked());
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    // Amount, label, address and confirmations, which are columns 1, 2, 3 and 5. The confirmations
    // are the depths the coins were filed with.
    const std::vector<std::vector<std::string>> list{
        {"10.00000000", "(change)", change, "10"},
        {"2.00000000", "rent", rent, "3"},
        {"0.30000000", "(no label)", EncodeDestination(Address(2)), "1"},
    };
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem* row{tree.topLevelItem(i)};
        EXPECT_EQ((std::vector<std::string>{row->text(1).toStdString(), row->text(2).toStdString(),
                                            row->text(3).toStdString(), row->text(5).toStdString()}),
                  list[i]);
    }
    // The tooltip of a change coin names the address it was filed under, not the one it was paid
    // to.
    EXPECT_EQ(tree.topLevelItem(0)->toolTip(2).toStdString(), "change from rent (" + rent + ")");
    EXPECT_FALSE(dialog->findChild<QLabel*>("labelLocked")->isVisible());

    dialog->findChild<QRadioButton*>("radioTreeMode")->click();
    // Three coins under two addresses make two groups. The first sums 2 and 10 to 12 and so stays
    // ahead of the group worth 0.3.
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    QTreeWidgetItem* group{tree.topLevelItem(0)};
    EXPECT_EQ(group->text(0), "(2)");
    EXPECT_EQ(group->text(1), "12.00000000");
    EXPECT_EQ(group->text(2), "rent");
    EXPECT_EQ(group->text(3).toStdString(), rent);
    // Rows inside a collapsed group have no place on screen, and Choose needs one to open the menu
    // at.
    tree.expandAll();
    QTreeWidgetItem* own{Row(*dialog, Outpoint(1, 0))};
    ASSERT_EQ(own->parent(), group);
    // A coin paid to its group's own address leaves label and address blank; the change coin below
    // shows its address because it differs from the group's.
    EXPECT_TRUE(own->text(2).isEmpty() && own->text(3).isEmpty());
    EXPECT_EQ(Row(*dialog, Outpoint(1, 1))->text(3).toStdString(), change);

    // Copying from a coin row that shows no address or label takes its group's.
    EXPECT_TRUE(Choose(*dialog, own, "&Copy address"));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), rent);
    EXPECT_TRUE(Choose(*dialog, own, "Copy &label"));
    EXPECT_EQ(QApplication::clipboard()->text(), "rent");
    EXPECT_TRUE(Choose(*dialog, own, "Copy transaction &ID and output index"));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Outpoint(1, 0).hash.GetHex() + ":0");
    EXPECT_TRUE(Choose(*dialog, Row(*dialog, Outpoint(1, 1)), "Copy &amount"));
    EXPECT_EQ(QApplication::clipboard()->text(), "10.00000000");
    // A group row has no outpoint to copy, lock or unlock.
    for (const char* entry : {"Copy transaction &ID and output index", "L&ock unspent", "&Unlock unspent"}) {
        EXPECT_FALSE(Choose(*dialog, group, entry)) << entry;
    }
    EXPECT_TRUE(Choose(*dialog, group, "&Copy address"));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), rent);
}

TEST_F(CoinControlDialogTest, InTheDarkLookEachRowIsTallerThanItsCheckBox)
{
    AddThreeCoins();
    const DarkLook dark;
    const auto dialog{Open()};
    // Lets the pending layout run, so that the row positions measured below are final.
    QApplication::processEvents();
    QTreeWidget& tree{Tree(*dialog)};
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    const QRect first{tree.visualItemRect(tree.topLevelItem(0))};
    const QRect second{tree.visualItemRect(tree.topLevelItem(1))};
    QStyleOptionViewItem option;
    option.initFrom(&tree);
    option.rect = first;
    // The style is asked where it would draw the check box, and it reserves room for one only when
    // the item is said to have it.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box{tree.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &tree)};
    // Boxes of neighbouring rows keep some room between them.
    EXPECT_GE(second.top() - first.top(), box.height() + 4)
        << "rows " << second.top() - first.top() << " apart, boxes " << box.height() << " high";
}

TEST_F(CoinControlDialogTest, TickingACoinPicksItAndTheSummaryFollows)
{
    m_wallet->Add(Address(1), Outpoint(1, 0), PaidCoin(10'000'000, Address(1)));
    // This list is shared by the whole class and is the dialog's only knowledge of the payment;
    // the fixture clears it around each test. The payment here is 0.001 QZN.
    CoinControlDialog::recipientAmounts = {100000};
    const auto dialog{Open()};
    QTreeWidgetItem* row{Row(*dialog, Outpoint(1, 0))};
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Label(*dialog, "labelCoinControlQuantity"), "0");

    row->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(m_coin_control.IsSelected(Outpoint(1, 0)));
    // One version 0 witness input, the recipient and the change: 67 + 2 * 34 + 12 + 1.
    EXPECT_EQ(Label(*dialog, "labelCoinControlBytes"), "\u2248148");
    EXPECT_EQ(Label(*dialog, "labelCoinControlFee"), "\u22480.00000148 QZN");
    // At one zequin per byte the 148 bytes cost 148. From the coin's 10,000,000, the payment of
    // 100,000 and this fee leave 9,899,852.
    EXPECT_EQ(Label(*dialog, "labelCoinControlChange"), "\u22480.09899852 QZN");
    EXPECT_TRUE(dialog->findChild<QLabel*>("labelCoinControlChangeText")->isEnabled());

    // The copy actions of the summary keep the digits and drop the approximation sign and the unit.
    const auto copy{[&](const char* name) {
        dialog->findChild<QLabel*>(name)->actions().front()->trigger();
        return QApplication::clipboard()->text().toStdString();
    }};
    EXPECT_EQ(copy("labelCoinControlQuantity"), "1");
    EXPECT_EQ(copy("labelCoinControlBytes"), "148");
    EXPECT_EQ(copy("labelCoinControlFee"), "0.00000148");
    EXPECT_EQ(copy("labelCoinControlAmount"), "0.10000000");

    // Space on the current row unticks it as a click would.
    Tree(*dialog).setCurrentItem(row);
    // The key acts on the current row, which is why that row is made current first.
    QTest::keyClick(&Tree(*dialog), Qt::Key_Space);
    EXPECT_FALSE(m_coin_control.IsSelected(Outpoint(1, 0)));
    EXPECT_EQ(Label(*dialog, "labelCoinControlQuantity"), "0");

    // Escape in the tree closes the dialog as OK does.
    QTest::keyClick(&Tree(*dialog), Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(CoinControlDialogTest, TheSendPageSummaryFollowsAPickedCoinThatABlockSpends)
{
    m_wallet->Add(Address(1), Outpoint(1, 0), PaidCoin(50 * COIN, Address(1)));
    m_wallet->Add(Address(2), Outpoint(2, 0), PaidCoin(50 * COIN, Address(2)));
    // The balance is what is left unspent, as the wallet counts it.
    ON_CALL(*m_wallet, tryGetBalances(testing::_, testing::_))
        .WillByDefault([this](interfaces::WalletBalances& balances, uint256&) {
            // The sum is taken afresh from the filed coins at each call, so filing one of the two
            // as spent brings the balance from 100 down to 50 and gives the poll a change to find.
            balances = {};
            for (const auto& [_, coins] : m_wallet->groups) {
                for (const auto& [outpoint, coin] : coins)
                    if (!coin.is_spent) balances.balance += coin.txout.nValue;
            }
            return true;
        });
    // Both calls are made by hand and the checks follow without running the event loop, so the
    // summary has to be up to date when they return.
    const auto poll{[&] {
        Model().updateTransaction();
        Model().pollBalanceChanged();
    }};
    poll();
    SendCoinsDialog page{m_platform_style};
    page.setModel(&Model());
    const auto summary{[&](const char* name) { return page.findChild<QLabel*>(name)->text().toStdString(); }};

    // Both coins are picked in the page's own coin selection, as a user does with Inputs.
    page.findChild<QPushButton*>("pushButtonCoinControl")->click();
    CoinControlDialog* dialog{nullptr};
    // The page makes this dialog itself and hands out no pointer to it, so it is searched for
    // among the top-level windows; the visible one is the one just opened.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<CoinControlDialog*>(widget); found && found->isVisible()) dialog = found;
    }
    ASSERT_NE(dialog, nullptr);
    for (const COutPoint& outpoint : {Outpoint(1, 0), Outpoint(2, 0)}) {
        ASSERT_NE(Row(*dialog, outpoint), nullptr);
        Row(*dialog, outpoint)->setCheckState(0, Qt::Checked);
    }
    dialog->accept();
    EXPECT_EQ(summary("labelCoinControlQuantity"), "2");
    EXPECT_EQ(summary("labelCoinControlAmount"), "100.00000000 QZN");

    // A block spends one of them: the summary drops it at once, without the selection being opened again.
    m_wallet->Add(Address(1), Outpoint(1, 0),
                  {CTxOut{50 * COIN, GetScriptForDestination(Address(1))}, 1700000000, 7, /*is_spent=*/true});
    // The refiled record replaces the unspent one. The mock wallet then leaves the coin out of its
    // list but still returns it, marked as spent, when asked for by outpoint.
    poll();
    EXPECT_EQ(summary("labelCoinControlQuantity"), "1");
    EXPECT_EQ(summary("labelCoinControlAmount"), "50.00000000 QZN");

    // So does the selection while it is open: the spent coin leaves its list, and its summary counts the other.
    m_wallet->Add(Address(1), Outpoint(1, 0), PaidCoin(50 * COIN, Address(1)));
    poll();
    m_coin_control.UnSelectAll();
    const auto open{Open()};
    for (const COutPoint& outpoint : {Outpoint(1, 0), Outpoint(2, 0)})
        Row(*open, outpoint)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Label(*open, "labelCoinControlQuantity"), "2");
    m_wallet->Add(Address(1), Outpoint(1, 0),
                  {CTxOut{50 * COIN, GetScriptForDestination(Address(1))}, 1700000000, 7, /*is_spent=*/true});
    poll();
    // The row is looked up again rather than kept from before the poll, because the row of a spent
    // coin is gone by now and an old pointer to it would dangle.
    EXPECT_EQ(Row(*open, Outpoint(1, 0)), nullptr);
    EXPECT_EQ(Label(*open, "labelCoinControlQuantity"), "1");
    EXPECT_FALSE(m_coin_control.IsSelected(Outpoint(1, 0)));
    // Objects that were told to delete themselves later are deleted here, while the page and the
    // model are still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CoinControlDialogTest, ALockedCoinCannotBePicked)
{
    AddThreeCoins();
    m_wallet->locked.insert(Outpoint(1, 1));
    // Picked straight in the coin control, before there is a dialog that could refuse it.
    m_coin_control.Select(Outpoint(1, 1));
    const auto dialog{Open()};

    // The lock wins over a pick made before the dialog opened.
    EXPECT_FALSE(m_coin_control.IsSelected(Outpoint(1, 1)));
    QTreeWidgetItem* locked{Row(*dialog, Outpoint(1, 1))};
    EXPECT_TRUE(locked->isDisabled());
    EXPECT_FALSE(locked->icon(0).isNull());
    EXPECT_EQ(Label(*dialog, "labelLocked"), "(1 locked)");
    EXPECT_TRUE(dialog->findChild<QLabel*>("labelLocked")->isVisible());

    // Select all picks every coin but the locked one; pressed again it clears the whole pick.
    auto* select_all = dialog->findChild<QPushButton*>("pushButtonSelectAll");
    select_all->click();
    EXPECT_EQ(m_coin_control.ListSelected(), (std::vector<COutPoint>{Outpoint(1, 0), Outpoint(2, 0)}));
    EXPECT_EQ(locked->checkState(0), Qt::Unchecked);
    EXPECT_EQ(Label(*dialog, "labelCoinControlQuantity"), "2");
    select_all->click();
    EXPECT_FALSE(m_coin_control.HasSelected());

    // Ticking its group in tree mode leaves it out too; the group still counts it.
    dialog->findChild<QRadioButton*>("radioTreeMode")->click();
    QTreeWidgetItem* group{Tree(*dialog).topLevelItem(0)};
    // Two coins are counted although one is locked; the lock takes a coin out of reach but not out
    // of its group.
    EXPECT_EQ(group->text(0), "(2)");
    group->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(m_coin_control.IsSelected(Outpoint(1, 0)));
    EXPECT_FALSE(m_coin_control.IsSelected(Outpoint(1, 1)));
    EXPECT_EQ(Row(*dialog, Outpoint(1, 1))->checkState(0), Qt::Unchecked);
}

TEST_F(CoinControlDialogTest, LockingFromTheMenuUnpicksAndUnlockingReleases)
{
    AddThreeCoins();
    const auto dialog{Open()};
    QTreeWidgetItem* row{Row(*dialog, Outpoint(2, 0))};
    // The same row pointer is used down to the end of the test, so locking and unlocking must
    // change the row in place and not rebuild the list.
    row->setCheckState(0, Qt::Checked);
    ASSERT_TRUE(m_coin_control.IsSelected(Outpoint(2, 0)));

    // The menu offers one of the two entries at a time: a coin that is not locked cannot be
    // unlocked, and a locked one cannot be locked again.
    EXPECT_FALSE(Choose(*dialog, row, "&Unlock unspent"));
    EXPECT_TRUE(Choose(*dialog, row, "L&ock unspent"));
    EXPECT_TRUE(m_wallet->locked.contains(Outpoint(2, 0)));
    EXPECT_FALSE(m_coin_control.IsSelected(Outpoint(2, 0)));
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(row->isDisabled());
    EXPECT_EQ(Label(*dialog, "labelCoinControlQuantity"), "0");
    EXPECT_EQ(Label(*dialog, "labelLocked"), "(1 locked)");

    EXPECT_FALSE(Choose(*dialog, row, "L&ock unspent"));
    EXPECT_TRUE(Choose(*dialog, row, "&Unlock unspent"));
    EXPECT_TRUE(m_wallet->locked.empty());
    EXPECT_FALSE(row->isDisabled());
    EXPECT_TRUE(row->icon(0).isNull());
    // Unlocking frees the coin but does not bring back the pick that the lock took away.
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(dialog->findChild<QLabel*>("labelLocked")->isVisible());
}

TEST_F(CoinControlDialogTest, HeadersSortByValueAndTheViewIsRemembered)
{
    AddThreeCoins();
    auto dialog{Open()};
    QTreeWidget& tree{Tree(*dialog)};
    QHeaderView& header{*tree.header()};
    const auto amounts{[&] {
        std::vector<std::string> out;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            out.push_back(tree.topLevelItem(i)->text(1).toStdString());
        return out;
    }};
    // By value, not by text, in which "10" would come before "2".
    Q_EMIT header.sectionClicked(1);
    // The list starts out by amount descending, so the first click on that column turns the order
    // around.
    EXPECT_EQ(amounts(), (std::vector<std::string>{"0.30000000", "2.00000000", "10.00000000"}));
    EXPECT_EQ(header.sortIndicatorOrder(), Qt::AscendingOrder);
    Q_EMIT header.sectionClicked(1);
    EXPECT_EQ(amounts(), (std::vector<std::string>{"10.00000000", "2.00000000", "0.30000000"}));
    Q_EMIT header.sectionClicked(2);
    EXPECT_EQ(tree.topLevelItem(0)->text(2), "(change)");
    EXPECT_EQ(tree.topLevelItem(2)->text(2), "rent");
    Q_EMIT header.sectionClicked(0);
    // A click on the check box column sorts nothing, and the indicator stays on the label column.
    EXPECT_EQ(header.sortIndicatorSection(), 2);
    // The date column starts descending; a second click makes it ascending.
    Q_EMIT header.sectionClicked(4);
    Q_EMIT header.sectionClicked(4);
    // Oldest first: the three coins were received at 100, 200 and 300 seconds past the same base
    // time.
    EXPECT_EQ(amounts(), (std::vector<std::string>{"10.00000000", "0.30000000", "2.00000000"}));

    dialog->findChild<QRadioButton*>("radioTreeMode")->click();
    // The old dialog is destroyed before the next one is made, so the new one can know the view
    // only from what was stored. Assigning over it would build the new dialog first. `tree` and
    // `header` refer to the old dialog and must not be used after this.
    dialog.reset();
    dialog = Open();
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("radioTreeMode")->isChecked());
    EXPECT_EQ(Tree(*dialog).topLevelItemCount(), 2);
    EXPECT_EQ(Tree(*dialog).header()->sortIndicatorSection(), 4);
    EXPECT_EQ(Tree(*dialog).header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(CoinControlDialogTest, TheHeaderReachesTheListsRightEdgeAtEverySize)
{
    AddThreeCoins();
    const auto dialog{Open()};
    QTreeWidget& tree{Tree(*dialog)};
    for (const bool tree_mode : {false, true}) {
        if (tree_mode) dialog->findChild<QRadioButton*>("radioTreeMode")->click();
        for (const QSize size : {QSize{1000, 500}, QSize{1400, 700}, QSize{1900, 700}}) {
            SCOPED_TRACE(testing::Message() << (tree_mode ? "tree " : "list ") << size.width());
            dialog->resize(size);
            // The resize has to be processed before the header can be measured. Equal lengths mean
            // neither a gap at the right edge nor columns running past it.
            QApplication::processEvents();
            EXPECT_EQ(tree.header()->length(), tree.viewport()->width());
        }
    }
}

/// Whether the dialog offers `outpoint` for picking: shown, enabled, and picked by "(un)select all".
bool Pickable(QDialog& dialog, wallet::CCoinControl& coin_control, const COutPoint& outpoint)
{
    // Earlier picks are dropped, so that the answer depends on the button alone. Callers lose
    // whatever they had picked in this coin control.
    coin_control.UnSelectAll();
    auto* select_all = dialog.findChild<QPushButton*>("pushButtonSelectAll");
    select_all->click();
    const bool picked{coin_control.IsSelected(outpoint)};
    // The button toggles: with something picked, this second press clears it again. With nothing
    // picked there is nothing to undo, as when the wallet's single coin is locked.
    if (coin_control.HasSelected()) select_all->click();
    return picked;
}

TEST(CoinControlDialogWallet, ALockedCoinStaysLockedAfterARestartAndAFailedLockIsNotShown)
{
    GuiTestApplication();
    QSettings().clear();
    WalletFixture node;
    TempDirectory dir;
    const auto open_database{[&](bool create) {
        // Exactly one of the two demands holds: the first call must create the file, and the later
        // one must find it already there.
        wallet::DatabaseOptions options{.require_existing = !create, .require_create = create};
        wallet::DatabaseStatus status;
        bilingual_str error;
        auto database{wallet::MakeDatabase(dir / "w", options, status, error)};
        EXPECT_TRUE(database) << error.untranslated;
        return database;
    }};
    auto faulty{std::make_unique<FaultyDatabase>(open_database(true))};
    // Taken out before the database moves into the wallet, since this is how the test makes writes
    // fail and succeed again later on.
    const auto switches{faulty->switches};
    auto funded{node.CreateFundedWallet(std::move(faulty))};
    wallet::CCoinControl coin_control;

    {
        // The models and the dialog live in a block of their own, so that they are gone before the
        // wallet under them is unloaded.
        RealWalletModel models{node, funded.wallet};
        CoinControlDialog dialog{coin_control, models.model.get(), models.platform_style};
        dialog.show();
        QTreeWidget& tree{*dialog.findChild<QTreeWidget*>("treeWidget")};
        ASSERT_EQ(tree.topLevelItemCount(), 1);
        QTreeWidgetItem* row{tree.topLevelItem(0)};
        EXPECT_TRUE(Pickable(dialog, coin_control, funded.coin));

        const auto lock{[&] {
            QString warning;
            QTimer timer;
            // A warning box would block the call that locks the coin, so a repeating timer looks
            // for one, keeps its text and accepts it. If no box appears, the returned text is
            // empty, which the second call below takes as success.
            QObject::connect(&timer, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    warning = box->text();
                    box->accept();
                }
            });
            timer.start(10);
            // Chooses the entry once the menu is open; the emit below returns only when the menu
            // and any warning are closed.
            QTimer::singleShot(0, [] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                ASSERT_NE(menu, nullptr);
                for (QAction* action : menu->actions()) {
                    if (action->text() != "L&ock unspent") continue;
                    menu->close();
                    action->trigger();
                }
            });
            Q_EMIT tree.customContextMenuRequested(tree.visualItemRect(row).center());
            return warning;
        }};

        // A lock whose record cannot be written would be gone after a restart, so the wallet refuses it and the
        // dialog says so and keeps offering the coin.
        switches->FailRecords({wallet::DBKeys::LOCKED_UTXO});
        EXPECT_EQ(lock(), "The wallet could not store the lock on this coin, so it is not locked.");
        EXPECT_FALSE(row->isDisabled());
        EXPECT_TRUE(Pickable(dialog, coin_control, funded.coin));

        // With no record type set to fail, the same action now goes through, which shows that the
        // refusal before came from the write.
        switches->FailRecords({});
        EXPECT_TRUE(lock().isEmpty());
        EXPECT_TRUE(row->isDisabled());
        EXPECT_FALSE(Pickable(dialog, coin_control, funded.coin));
    }

    // The first wallet has to let go of the database before the same file is opened again.
    node.Unload(funded.wallet);
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    auto reloaded{wallet::CWallet::LoadExisting(node.wallet_context, "", open_database(false), error, warnings)};
    ASSERT_TRUE(reloaded) << error.untranslated;
    {
        RealWalletModel models{node, reloaded};
        // Picks the coin in advance, so that the dialog has to drop it on the strength of a lock
        // read from the file alone.
        coin_control.Select(funded.coin);
        CoinControlDialog dialog{coin_control, models.model.get(), models.platform_style};
        dialog.show();
        EXPECT_FALSE(coin_control.IsSelected(funded.coin));
        QTreeWidget& tree{*dialog.findChild<QTreeWidget*>("treeWidget")};
        ASSERT_EQ(tree.topLevelItemCount(), 1);
        EXPECT_TRUE(tree.topLevelItem(0)->isDisabled());
        EXPECT_EQ(dialog.findChild<QLabel*>("labelLocked")->text(), "(1 locked)");
        EXPECT_FALSE(Pickable(dialog, coin_control, funded.coin));
    }
    // This wallet is not unloaded through the node as the first one was, so its link to the chain
    // is cut by hand before both are destroyed.
    reloaded->DisconnectChainNotifications();
}

} // namespace
