#include "interfaces/handler.h"
#include "qt/app/intro.h"
#include "qt/app/openuridialog.h"
#include "qt/app/utilitydialog.h"
#include "qt/models/askpassphrasedialog.h"
#include "qt/models/createwalletdialog.h"
#include "qt/models/optionsdialog.h"
#include "qt/models/optionsmodel.h"
#include "qt/node/rpcconsole.h"
#include "qt/wallet/addressbookpage.h"
#include "qt/wallet/coincontroldialog.h"
#include "qt/wallet/editaddressdialog.h"
#include "qt/wallet/networkstyle.h"
#include "qt/wallet/psbtoperationsdialog.h"
#include "qt/wallet/quorvanegui.h"
#include "qt/wallet/receiverequestdialog.h"
#include "qt/wallet/sendcoinsdialog.h"
#include "qt/wallet/sendconfirmationdialog.h"
#include "qt/wallet/signverifymessagedialog.h"
#include "qt/wallet/transactiondescdialog.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/wallet/walletframe.h"
#include "qt/wallet/walletview.h"
#include "unit/qt/real_wallet_model.h"
#include "util/chain_type.h"
#include "wallet/spend/coincontrol.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

/// Who answers each key in a window: "Alt+A" → {"clearButton", "addressBookButton"}.
using KeyOwners = std::map<std::string, std::vector<std::string>>;

std::string Name(const QObject& object)
{
    const QString name{object.objectName()};
    return (name.isEmpty() ? QString::fromLatin1(object.metaObject()->className()) : name).toStdString();
}

void Add(KeyOwners& owners, const QKeySequence& key, const std::string& owner)
{
    if (!key.isEmpty()) owners[key.toString(QKeySequence::PortableText).toStdString()].push_back(owner);
}

void AddActions(KeyOwners& owners, const QList<QAction*>& actions, std::set<const QAction*>& seen)
{
    for (const QAction* action : actions) {
        if (!seen.insert(action).second || !action->isVisible()) continue;
        if (action->shortcutContext() == Qt::WidgetShortcut) continue;
        for (const QKeySequence& key : action->shortcuts())
            Add(owners, key, action->text().toStdString());
        if (action->menu()) AddActions(owners, action->menu()->actions(), seen);
    }
}

/// The keys that the shown parts of `window` take: the mnemonics of buttons, of labels with a buddy, of group boxes,
/// tabs and menu titles, and the shortcuts of buttons, actions and shortcut objects. The toolkit does nothing for a
/// key that two of them take, so each must appear once. A disabled control counts as well, since a choice on the same
/// page or the desktop enables it while the rest stays in sight: on a desktop with a tray, ticking "Show tray icon"
/// enables the box that minimizes to the tray, which the tests' screen, having no tray, leaves disabled.
KeyOwners KeysOf(QWidget& window)
{
    KeyOwners owners;
    std::set<const QAction*> seen;
    QList<QWidget*> widgets{window.findChildren<QWidget*>()};
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->window() != &window) continue;
        if (const auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // Setting the text makes its mnemonic the shortcut, which a shortcut set later replaces.
            Add(owners, button->shortcut(), Name(*button));
        } else if (const auto* label = qobject_cast<QLabel*>(widget); label && label->buddy()) {
            Add(owners, QKeySequence::mnemonic(label->text()), Name(*label));
        } else if (const auto* group = qobject_cast<QGroupBox*>(widget)) {
            Add(owners, QKeySequence::mnemonic(group->title()), Name(*group));
        } else if (const auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int tab{0}; tab < tabs->count(); ++tab) {
                if (tabs->isTabVisible(tab)) {
                    Add(owners, QKeySequence::mnemonic(tabs->tabText(tab)), tabs->tabText(tab).toStdString());
                }
            }
        } else if (const auto* bar = qobject_cast<QMenuBar*>(widget)) {
            for (const QAction* menu : bar->actions()) {
                if (menu->isVisible()) Add(owners, QKeySequence::mnemonic(menu->text()), menu->text().toStdString());
            }
        }
        if (!qobject_cast<QMenu*>(widget)) AddActions(owners, widget->actions(), seen);
    }
    for (const QShortcut* shortcut : window.findChildren<QShortcut*>()) {
        const auto* parent = qobject_cast<QWidget*>(shortcut->parent());
        if (parent && parent->isVisible()) Add(owners, shortcut->key(), "a shortcut");
    }
    return owners;
}

/// Every key of `keys` taken twice, with its takers, for the failure message; empty when there is none.
std::string Doubled(const KeyOwners& keys)
{
    std::string doubled;
    for (const auto& [key, names] : keys) {
        if (names.size() < 2) continue;
        doubled += key + " by";
        for (const std::string& name : names)
            doubled += " \"" + name + "\"";
        doubled += "; ";
    }
    return doubled;
}

/// The letters taken twice in each menu of `window`, its context menus and the menus of its menu bar, for the
/// failure message; empty when there is none. An open menu only moves between two items of one letter, choosing
/// neither. Every item counts, since a menu shows or enables its items anew each time it opens.
std::string DoubledInMenus(const QWidget& window)
{
    std::string doubled;
    for (const QMenu* menu : window.findChildren<QMenu*>()) {
        if (menu->parentWidget()->window() != &window) continue;
        KeyOwners owners;
        for (const QAction* action : menu->actions())
            Add(owners, QKeySequence::mnemonic(action->text()), action->text().toStdString());
        if (const std::string keys{Doubled(owners)}; !keys.empty()) {
            doubled += "in \"" + (menu->title().isEmpty() ? Name(*menu) : menu->title().toStdString()) + "\": " + keys;
        }
    }
    return doubled;
}

/// Shows `window` and checks it with each page of each of its tab widgets in front, and checks its menus.
void ExpectEachKeyOnce(QWidget& window, const std::string& what)
{
    window.show();
    EXPECT_EQ(DoubledInMenus(window), "") << what;
    const QList<QTabWidget*> tab_widgets{window.findChildren<QTabWidget*>()};
    EXPECT_EQ(Doubled(KeysOf(window)), "") << what;
    for (QTabWidget* tabs : tab_widgets) {
        for (int tab{0}; tab < tabs->count(); ++tab) {
            if (!tabs->isTabEnabled(tab)) continue;
            tabs->setCurrentIndex(tab);
            EXPECT_EQ(Doubled(KeysOf(window)), "") << what << ", tab " << tabs->tabText(tab).toStdString();
        }
    }
    window.hide();
}

using GuiShortcutsTest = FundedWalletModelTest;

TEST_F(GuiShortcutsTest, NoWindowGivesOneKeyTwice)
{
    const PlatformStyle* const style{m_models->platform_style};
    WalletModel* const model{m_models->model.get()};

    // Each page of the wallet is checked in the main window itself, under its menus and tool bar, with the
    // optional parts of the send page shown: coin control and the fee choices.
    m_models->options_model.setOption(OptionsModel::CoinControlFeatures, true);
    const std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::fromChainType(ChainType::REGTEST)};
    QuorvaneGUI main_window{m_models->node_interface, style, network_style.get()};
    interfaces::BlockAndHeaderTipInfo tip{};
    tip.block_height = 100;
    tip.header_height = 100;
    tip.verification_progress = 1.0;
    main_window.setClientModel(&m_models->client_model, &tip);
    auto* const frame{main_window.findChild<WalletFrame*>()};
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->addView(new WalletView(model, style, nullptr)));
    frame->setCurrentWallet(model);
    main_window.show();
    for (const auto& [page, go] :
         std::vector<std::pair<std::string, void (WalletFrame::*)()>>{{"overview", &WalletFrame::gotoOverviewPage},
                                                                      {"receive", &WalletFrame::gotoReceiveCoinsPage},
                                                                      {"history", &WalletFrame::gotoHistoryPage}}) {
        (frame->*go)();
        const KeyOwners keys{KeysOf(main_window)};
        EXPECT_TRUE(keys.contains("Alt+F") && keys.contains("Alt+H")) << page << " page: the menus are seen";
        EXPECT_EQ(Doubled(keys), "") << page << " page";
    }
    frame->gotoSendCoinsPage();
    auto* const send_page{main_window.findChild<SendCoinsDialog*>()};
    ASSERT_NE(send_page, nullptr);
    send_page->findChild<QPushButton*>("buttonChooseFee")->click();
    ASSERT_TRUE(send_page->findChild<QWidget*>("frameCoinControl")->isVisible());
    ASSERT_TRUE(send_page->findChild<QWidget*>("frameFeeSelection")->isVisible());
    const KeyOwners send_keys{KeysOf(main_window)};
    EXPECT_EQ(send_keys.at("Alt+A").size(), 1u) << "the recipient's address book";
    EXPECT_EQ(Doubled(send_keys), "") << "send page";
    EXPECT_EQ(DoubledInMenus(main_window), "") << "main window";
    main_window.hide();

    RPCConsole node_window{m_models->node_interface, style, nullptr};
    node_window.setClientModel(&m_models->client_model);
    ExpectEachKeyOnce(node_window, "node window");

    SignVerifyMessageDialog sign{style, nullptr};
    sign.setModel(model);
    ExpectEachKeyOnce(sign, "sign and verify");

    OptionsDialog options{nullptr, true};
    ExpectEachKeyOnce(options, "options");

    wallet::CCoinControl coin_control;
    CoinControlDialog coins{coin_control, model, style, nullptr};
    ExpectEachKeyOnce(coins, "coin control");

    SendConfirmationDialog confirm{"Confirm send coins", "text", "informative", "detailed", 0, true, true, nullptr};
    ExpectEachKeyOnce(confirm, "send confirmation");

    PSBTOperationsDialog psbt{nullptr, model, &m_models->client_model};
    ExpectEachKeyOnce(psbt, "PSBT operations");

    ReceiveRequestDialog request{nullptr};
    ExpectEachKeyOnce(request, "payment request");

    TransactionTableModel& history{*model->getTransactionTableModel()};
    ASSERT_GT(history.rowCount(), 0);
    TransactionDescDialog details{history.index(0, 0), nullptr};
    ExpectEachKeyOnce(details, "transaction details");

    for (const auto mode : {AddressBookPage::ForSelection, AddressBookPage::ForEditing}) {
        for (const auto tab : {AddressBookPage::SendingTab, AddressBookPage::ReceivingTab}) {
            AddressBookPage book{style, mode, tab, nullptr};
            book.setModel(model->getAddressTableModel());
            ExpectEachKeyOnce(book, "address book " + std::to_string(mode) + "/" + std::to_string(tab));
        }
    }
    for (const auto mode : {EditAddressDialog::NewSendingAddress, EditAddressDialog::EditReceivingAddress,
                            EditAddressDialog::EditSendingAddress}) {
        EditAddressDialog edit{mode, nullptr};
        ExpectEachKeyOnce(edit, "edit address " + std::to_string(mode));
    }
    SecureString passphrase;
    for (const auto mode : {AskPassphraseDialog::Encrypt, AskPassphraseDialog::Unlock, AskPassphraseDialog::ChangePass,
                            AskPassphraseDialog::UnlockMigration}) {
        AskPassphraseDialog ask{mode, nullptr, &passphrase};
        ExpectEachKeyOnce(ask, "passphrase " + std::to_string(mode));
    }
    CreateWalletDialog create{nullptr};
    ExpectEachKeyOnce(create, "create wallet");
    OpenURIDialog open_uri{style, nullptr};
    ExpectEachKeyOnce(open_uri, "open URI");
    for (const bool about : {false, true}) {
        HelpMessageDialog help{nullptr, about};
        ExpectEachKeyOnce(help, about ? "about" : "command-line options");
    }
    Intro intro{nullptr};
    ExpectEachKeyOnce(intro, "intro");
}

} // namespace
