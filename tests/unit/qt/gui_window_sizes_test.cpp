#include "interfaces/handler.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "qt/app/quorvane.h"
#include "qt/models/optionsmodel.h"
#include "qt/node/rpcconsole.h"
#include "qt/wallet/networkstyle.h"
#include "qt/wallet/quorvanegui.h"
#include "qt/wallet/receiverequestdialog.h"
#include "qt/wallet/sendcoinsdialog.h"
#include "qt/wallet/transactiondescdialog.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/wallet/walletframe.h"
#include "qt/wallet/walletview.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/sendcoinsrecipient.h"
#include "unit/qt/label_exits.h"
#include "unit/qt/real_wallet_model.h"
#include "util/chain_type.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace {

/// The smallest screen the windows are made for, less a panel of 30 pixels, and what a title bar and borders take.
constexpr QSize SMALL_SCREEN{1280, 800 - 30};
constexpr QSize WINDOW_FRAME{8, 40};

/// Whether `window`, with its frame, fits the small screen and the screen that the tests run on.
::testing::AssertionResult FitsTheScreen(const QWidget& window)
{
    const QSize room{SMALL_SCREEN.boundedTo(window.screen()->availableGeometry().size())};
    const QSize framed{window.size() + WINDOW_FRAME};
    if (framed.width() <= room.width() && framed.height() <= room.height()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << window.metaObject()->className() << " is " << window.width() << "x"
                                         << window.height() << " for a room of " << room.width() << "x"
                                         << room.height();
}

/// Whether the whole of `widget` is in sight within the viewport of `area`.
bool InSight(const QWidget& widget, const QScrollArea& area)
{
    const QRect at{widget.mapTo(area.viewport(), QPoint{0, 0}), widget.size()};
    return widget.isVisible() && area.viewport()->rect().contains(at);
}

/// The program's default look while it lives: its style sheet pads the controls, so pages need more room.
class DarkLook
{
public:
    DarkLook() { ApplyTheme(*qApp, "dark"); }
    ~DarkLook()
    {
        qApp->setStyleSheet({});
        QApplication::setPalette(m_palette);
        QApplication::setStyle(QStyleFactory::create(m_style));
    }

private:
    const QPalette m_palette{QApplication::palette()};
    const QString m_style{QApplication::style()->name()};
};

class GuiWindowSizesTest : public FundedWalletModelTest
{
protected:
    void SetUp() override
    {
        FundedWalletModelTest::SetUp();
        SelectParams(ChainType::REGTEST);
    }

    /// A main window of the regtest network that shows the funded wallet, not yet shown itself.
    std::unique_ptr<QuorvaneGUI> MainWindowWithTheWallet()
    {
        m_network_style.reset(NetworkStyle::fromChainType(ChainType::REGTEST));
        auto window{
            std::make_unique<QuorvaneGUI>(m_models->node_interface, m_models->platform_style, m_network_style.get())};
        interfaces::BlockAndHeaderTipInfo tip{};
        tip.block_height = tip.header_height = 100;
        tip.verification_progress = 1.0;
        window->setClientModel(&m_models->client_model, &tip);
        auto* frame = window->findChild<WalletFrame*>();
        EXPECT_TRUE(frame->addView(new WalletView(m_models->model.get(), m_models->platform_style, nullptr)));
        frame->setCurrentWallet(m_models->model.get());
        return window;
    }

    std::unique_ptr<const NetworkStyle> m_network_style;

    /// `request`, given an address of nobody's, shown in its dialog.
    std::unique_ptr<ReceiveRequestDialog> ShowRequest(SendCoinsRecipient& request)
    {
        auto dialog{std::make_unique<ReceiveRequestDialog>()};
        dialog->setModel(m_models->model.get());
        request.address = QString::fromStdString(EncodeDestination(PKHash{uint160{}}));
        dialog->setInfo(request);
        dialog->show();
        QApplication::processEvents();
        return dialog;
    }
};

TEST_F(GuiWindowSizesTest, ANewMainWindowShowsAWholeRecipientWithTheFeesOpen)
{
    const PlatformStyle* const style{m_models->platform_style};
    WalletModel* const model{m_models->model.get()};
    const std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::fromChainType(ChainType::REGTEST)};
    const DarkLook dark;
    QuorvaneGUI window{m_models->node_interface, style, network_style.get()};
    EXPECT_EQ(window.size(), QuorvaneGUI::DEFAULT_SIZE.boundedTo(window.screen()->availableGeometry().size()));
    // The tests' screen may be smaller than the ones the window is made for, so the rest is seen at full size.
    window.resize(QuorvaneGUI::DEFAULT_SIZE);
    EXPECT_LE(window.width() + WINDOW_FRAME.width(), SMALL_SCREEN.width());
    EXPECT_LE(window.height() + WINDOW_FRAME.height(), SMALL_SCREEN.height());

    interfaces::BlockAndHeaderTipInfo tip{};
    tip.block_height = 100;
    tip.header_height = 100;
    tip.verification_progress = 1.0;
    window.setClientModel(&m_models->client_model, &tip);
    auto* frame = window.findChild<WalletFrame*>();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->addView(new WalletView(model, style, nullptr)));
    frame->setCurrentWallet(model);
    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(EncodeDestination(PKHash{uint160{}}));
    recipient.amount = 1000;
    recipient.message = "Thanks for the coffee";
    frame->gotoSendCoinsPage();
    ASSERT_TRUE(frame->handlePaymentRequest(recipient));
    auto* page = window.findChild<SendCoinsDialog*>();
    ASSERT_NE(page, nullptr);
    page->findChild<QPushButton*>("buttonChooseFee")->click();
    window.show();
    QApplication::processEvents();

    ASSERT_TRUE(page->findChild<QWidget*>("frameFeeSelection")->isVisible()) << "the fee choices are open";
    const auto* message = page->findChild<QLabel*>("messageLabel");
    const auto* message_text = page->findChild<QLabel*>("messageTextLabel");
    const auto* area = page->findChild<QScrollArea*>("scrollArea");
    ASSERT_TRUE(message && message_text && area);
    EXPECT_EQ(message_text->text(), "Thanks for the coffee");
    EXPECT_TRUE(InSight(*message, *area))
        << "the recipient's \"Message:\" line is cut off in a window of " << window.width() << "x" << window.height()
        << ", a viewport " << area->viewport()->height() << " high";
    EXPECT_TRUE(InSight(*message_text, *area));
}

TEST_F(GuiWindowSizesTest, TheSendPageFillsTheMainWindowAndTheLeastWindowWithAllOfItOpenFitsTheScreen)
{
    OptionsModel& options{*m_models->model->getOptionsModel()};
    const DarkLook dark;
    // Coin control and the fee choices open make the send page its highest.
    options.setData(options.index(OptionsModel::CoinControlFeatures, 0), true);
    QSettings().setValue("fFeeSectionMinimized", false);
    const auto shown{MainWindowWithTheWallet()};
    QuorvaneGUI& window{*shown};
    window.findChild<WalletFrame*>()->gotoSendCoinsPage();
    window.show();
    QApplication::processEvents();
    auto* page = window.findChild<SendCoinsDialog*>();
    ASSERT_TRUE(page->findChild<QWidget*>("frameFeeSelection")->isVisible()) << "the fee choices are open";
    ASSERT_TRUE(page->findChild<QWidget*>("frameCoinControl")->isVisible());

    // At the size that the window is made for, the page fills it and nothing scrolls.
    auto* area{qobject_cast<QScrollArea*>(page->parentWidget()->parentWidget())};
    ASSERT_NE(area, nullptr) << "the page is not in a scroll area";
    window.resize(QuorvaneGUI::DEFAULT_SIZE);
    QApplication::processEvents();
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(page->size(), area->viewport()->size());

    const QSize least{window.minimumSizeHint().expandedTo(window.minimumSize())};
    window.resize(least);
    QApplication::processEvents();
    EXPECT_TRUE(FitsTheScreen(window));
    // At that size the page scrolls, and its last button comes into sight.
    auto* send{page->findChild<QWidget*>("sendButton")};
    area->ensureWidgetVisible(send, 0, 0);
    QApplication::processEvents();
    EXPECT_TRUE(InSight(*send, *area));
    options.setData(options.index(OptionsModel::CoinControlFeatures, 0), false);
    QSettings().remove("fFeeSectionMinimized");
}

TEST_F(GuiWindowSizesTest, TabGoesFromControlToControlOfEachPageAndNeverStopsOnTheAreaThatScrollsIt)
{
    const auto shown_window{MainWindowWithTheWallet()};
    QuorvaneGUI& window{*shown_window};
    auto* frame = window.findChild<WalletFrame*>();
    window.resize(QuorvaneGUI::DEFAULT_SIZE);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The sync overlay, which keeps the focus while it shows, is closed as a user closes it.
    for (auto* close : window.findChildren<QPushButton*>("closeButton")) {
        if (close->isVisible()) close->click();
    }

    const std::pair<std::function<void()>, const char*> pages[]{
        {[&] { frame->gotoSendCoinsPage(); }, "SendCoinsDialog"},
        {[&] { frame->gotoReceiveCoinsPage(); }, "ReceiveCoinsDialog"},
        {[&] { frame->gotoHistoryPage(); }, "TransactionView"}};
    for (const auto& [go, page] : pages) {
        go();
        QApplication::processEvents();
        QWidget* shown{nullptr};
        for (auto* widget : window.findChildren<QWidget*>()) {
            if (widget->isVisible() && widget->inherits(page)) shown = widget;
        }
        ASSERT_NE(shown, nullptr) << page;
        // The stack holds each page in an area of its own.
        QWidget* area{shown};
        while (area && !qobject_cast<WalletView*>(area->parentWidget()))
            area = area->parentWidget();
        ASSERT_NE(area, nullptr) << page << " is not in a scroll area";
        // Tab from a control of the page until the focus comes round again; the area itself takes no stop of it.
        QWidget* first{nullptr};
        for (auto* widget : shown->findChildren<QWidget*>()) {
            if (!first && widget->isVisible() && widget->isEnabled() && !widget->focusProxy() &&
                (widget->inherits("QLineEdit") || widget->inherits("QAbstractButton"))) {
                first = widget;
            }
        }
        ASSERT_NE(first, nullptr) << page;
        first->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), first) << page;
        QStringList stops;
        QSet<QWidget*> seen{first};
        for (int step{0}; step < 200; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* const now{QApplication::focusWidget()};
            ASSERT_NE(now, nullptr);
            if (seen.contains(now)) break;
            seen.insert(now);
            if (now == area) stops << QStringLiteral("%1's scroll area after %2").arg(page).arg(stops.size());
        }
        EXPECT_TRUE(stops.isEmpty()) << stops.join(", ").toStdString();
    }
}

TEST_F(GuiWindowSizesTest, ARequestWithALongWordStaysWithinTheScreen)
{
    SendCoinsRecipient request;
    request.amount = 100000;
    request.label = QString(120, 'L');
    request.message = QString(300, 'm');
    const auto dialog{ShowRequest(request)};
    EXPECT_TRUE(FitsTheScreen(*dialog));
    EXPECT_TRUE(dialog->findChild<QWidget*>("btnSaveAs")->isVisible());
    // Where the screen is too short for all of it, the rest scrolls into sight, the code and the last line alike.
    auto* area{dialog->findChild<QScrollArea*>("scrollArea")};
    ASSERT_NE(area, nullptr);
    for (const char* name : {"message_content", "qr_code"}) {
        auto* row{dialog->findChild<QWidget*>(name)};
        area->ensureWidgetVisible(row, 0, 0);
        QApplication::processEvents();
        EXPECT_TRUE(InSight(*row, *area)) << name;
    }
}

TEST_F(GuiWindowSizesTest, ARequestsLongWordsWrapWithinTheScreenAndShowWhole)
{
    SendCoinsRecipient request;
    request.label = QString(259, u'L') + "$END";
    request.message = "Invoice " + QString(300, u'm') + "END, thank you";
    const auto dialog{ShowRequest(request)};
    EXPECT_TRUE(FitsTheScreen(*dialog));

    // Each text wraps within its line's room, its end on screen, and reads as typed.
    for (const auto& [name, typed] :
         {std::pair{"label_content", request.label}, {"message_content", request.message}}) {
        const auto* content{dialog->findChild<QLabel*>(name)};
        ASSERT_NE(content, nullptr);
        EXPECT_LE(content->minimumSizeHint().width(), content->width()) << name;
        EXPECT_LE(content->heightForWidth(content->width()), content->height()) << name;
        EXPECT_EQ(QString{content->text()}.remove(u'\u200b').toStdString(), typed.toStdString()) << name;
        EXPECT_EQ(content->toolTip().toStdString(), "") << name;
    }
}

TEST_F(GuiWindowSizesTest, ARequestsLinkWrapsToShowWholeAndCopiesAsTheURI)
{
    SendCoinsRecipient request;
    request.amount = 125000;
    request.label = "Rent for the flat on the second floor";
    request.message = "Invoice 2026-117, see the attached letter for the terms";
    const auto dialog{ShowRequest(request)};

    auto* link = dialog->findChild<QLabel*>("uri_content");
    const QString uri{GUIUtil::formatQuorvaneURI(request)};
    ASSERT_GT(QFontMetrics{link->font()}.horizontalAdvance(uri), link->width()) << "the URI fits on one line";
    EXPECT_EQ(QTextDocumentFragment::fromHtml(link->text()).toPlainText().remove(u'\u200b').toStdString(),
              uri.toStdString());
    // Nothing of it lies past the label's edge, and the label gets the height its lines need.
    EXPECT_LE(link->minimumSizeHint().width(), link->width());
    EXPECT_GE(link->height(), link->heightForWidth(link->width()));
    EXPECT_TRUE(FitsTheScreen(*dialog));

    // What is selected and copied or dragged out is the URI, without the breaks that let it wrap.
    EXPECT_TRUE(LeavesWithoutBreaks(*link, uri));
}

TEST_F(GuiWindowSizesTest, TheDetailsOfAMinedTransactionNeedNoScrolling)
{
    const TransactionTableModel& history{*m_models->model->getTransactionTableModel()};
    ASSERT_EQ(history.rowCount(), 1) << "the funding coinbase";
    TransactionDescDialog dialog{history.index(0, 0)};
    dialog.show();
    QApplication::processEvents();
    const auto* text = dialog.findChild<QTextEdit*>("detailText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().contains("Generated")) << text->toPlainText().toStdString();
    EXPECT_EQ(text->verticalScrollBar()->maximum(), 0) << "the text scrolls in a window of " << dialog.height();
    EXPECT_TRUE(FitsTheScreen(dialog));
}

TEST_F(GuiWindowSizesTest, ThePeerDetailsWidenWithTheNodeWindow)
{
    RPCConsole window{m_models->node_interface, m_models->platform_style, nullptr};
    window.findChild<QTabWidget*>("tabWidget")->setCurrentWidget(window.findChild<QWidget*>("tab_peers"));
    auto* details = window.findChild<QWidget*>("peersTabRightPanel");
    ASSERT_NE(details, nullptr);
    details->show();
    window.resize(760, 500);
    window.show();
    QApplication::processEvents();
    const int narrow{details->width()};

    window.resize(1200, 500);
    QApplication::processEvents();
    EXPECT_GE(details->width(), narrow + 100) << "from " << narrow << " to " << details->width();
}

} // namespace
