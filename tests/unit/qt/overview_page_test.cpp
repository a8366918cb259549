#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "keys/destination.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/overviewpage.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/wallet/walletview.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneunits.h"
#include "unit/qt/looks.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/painted.h"
#include "unit/qt/qt_application.h"
#include "unit/support/wallet_fixture.h"
#include "util/translation.h"

#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <variant>

using testing::NiceMock;

namespace {

/// A wallet with one spendable coin and seven coinbases still maturing, eight transactions in all, on the overview.
class OverviewPageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QSettings().clear();
        for (int block = 0; block < 7; ++block)
            m_chain.MineTo(m_chain.NewScript(*m_funded.wallet));
        // The wallet model asks for the balances only once the node reports a tip that it has not seen.
        ON_CALL(m_node, getBestBlockHash()).WillByDefault([this] {
            LOCK(cs_main);
            return m_chain.Tip().GetBlockHash();
        });
        m_model = std::make_unique<WalletModel>(wallet::MakeWallet(m_chain.wallet_context, m_funded.wallet),
                                                m_client_model, m_platform_style);
        m_model->startPollBalance();
        m_page = std::make_unique<OverviewPage>(m_platform_style);
        m_page->setClientModel(&m_client_model);
        m_page->setWalletModel(m_model.get());
    }

    /// A new page on the wallet, shown as wide as the main window starts.
    std::unique_ptr<OverviewPage> ShownPage()
    {
        auto page{std::make_unique<OverviewPage>(m_platform_style)};
        page->setClientModel(&m_client_model);
        page->setWalletModel(m_model.get());
        page->resize(850, 600);
        page->show();
        QApplication::processEvents();
        return page;
    }

    QString Text(const char* name) const { return m_page->findChild<QLabel*>(name)->text(); }
    QListView* List() const { return m_page->findChild<QListView*>("listTransactions"); }

    /// What a balance label shows for `amount`, masked or not.
    static QString Shown(CAmount amount, bool masked)
    {
        return QuorvaneUnits::formatWithPrivacy(QuorvaneUnit::QZN, amount, QuorvaneUnits::DigitGrouping::ALWAYS,
                                                masked);
    }

    // First, since the client model below starts its poll thread, whose event loop needs the application.
    TestApplication& m_application{GuiTestApplication()};
    WalletFixture m_chain;
    WalletFixture::FundedWallet m_funded{m_chain.CreateFundedWallet()};
    NiceMock<interfaces::MockNode> m_node;
    OptionsModel m_options_model{m_node};
    ClientModel m_client_model{m_node, &m_options_model};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    std::unique_ptr<WalletModel> m_model;
    std::unique_ptr<OverviewPage> m_page;
};

TEST_F(OverviewPageTest, TheBalancesAndTheFiveNewestTransactionsShow)
{
    const interfaces::WalletBalances balances{m_model->getCachedBalance()};
    ASSERT_EQ(balances.balance, m_funded.value);
    ASSERT_GT(balances.immature_balance, 0);
    EXPECT_EQ(Text("labelBalance"), Shown(balances.balance, false));
    EXPECT_EQ(Text("labelUnconfirmed"), Shown(0, false));
    EXPECT_EQ(Text("labelImmature"), Shown(balances.immature_balance, false));
    EXPECT_EQ(Text("labelTotal"), Shown(balances.balance + balances.immature_balance, false));
    EXPECT_FALSE(m_page->findChild<QLabel*>("labelImmature")->isHidden());
    EXPECT_FALSE(m_page->findChild<QLabel*>("labelImmatureText")->isHidden());

    QListView* const list{List()};
    ASSERT_EQ(list->model()->rowCount(), 8);
    int shown{0};
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        EXPECT_EQ(list->isRowHidden(row), row >= 5) << "row " << row;
        shown += !list->isRowHidden(row);
    }
    EXPECT_EQ(shown, 5);
    // Newest first: the oldest transaction, the matured coin, is the last row and hidden.
    const auto date = [&](int row) {
        return list->model()->index(row, 0).data(TransactionTableModel::DateRole).toDateTime();
    };
    for (int row = 1; row < 8; ++row)
        EXPECT_GE(date(row - 1), date(row));
}

TEST_F(OverviewPageTest, MaskingHidesTheAmountsAndTheListAndIsStored)
{
    const interfaces::WalletBalances balances{m_model->getCachedBalance()};
    m_page->setPrivacy(true);
    for (const char* name : {"labelBalance", "labelUnconfirmed", "labelImmature", "labelTotal"}) {
        EXPECT_EQ(Text(name), Shown(0, true)) << name;
        EXPECT_TRUE(Text(name).contains('#')) << name;
    }
    EXPECT_TRUE(List()->isHidden());
    EXPECT_EQ(m_page->statusTip(), "Privacy mode activated for the Overview tab. To unmask the values, uncheck "
                                   "Settings->Mask values.");

    // The choice outlives the program: the next start reads it back.
    OptionsModel next_start{m_node};
    bilingual_str error;
    ASSERT_TRUE(next_start.Init(error)) << error.untranslated;
    EXPECT_TRUE(next_start.getOption(OptionsModel::MaskValues).toBool());

    m_page->setPrivacy(false);
    EXPECT_EQ(Text("labelBalance"), Shown(balances.balance, false));
    EXPECT_EQ(Text("labelTotal"), Shown(balances.balance + balances.immature_balance, false));
    EXPECT_FALSE(List()->isHidden());
    EXPECT_TRUE(m_page->statusTip().isEmpty());
    OptionsModel after{m_node};
    ASSERT_TRUE(after.Init(error)) << error.untranslated;
    EXPECT_FALSE(after.getOption(OptionsModel::MaskValues).toBool());
}

/// The span of the columns of a picture in which it differs from its top left pixel, its background.
int InkWidth(const QImage& image)
{
    const QRgb background{image.pixel(0, 0)};
    int left{image.width()}, right{-1};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return right < left ? 0 : right - left + 1;
}

/// How wide `text` is when drawn in `font`.
int InkWidth(const QString& text, const QFont& font)
{
    const QFontMetrics metrics{font};
    QImage image{metrics.horizontalAdvance(text) + 20, metrics.height() + 8, QImage::Format_RGB32};
    image.fill(Qt::white);
    QPainter painter{&image};
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(10, 4 + metrics.ascent()), text);
    painter.end();
    return InkWidth(image);
}

TEST_F(OverviewPageTest, TheChosenFontShowsOnTheBalancesInTheDarkLook)
{
    const DarkLook dark;
    const auto choose = [&](const OptionsModel::FontChoice& choice) {
        m_options_model.setOption(OptionsModel::FontForMoney, QVariant::fromValue(choice));
        QApplication::processEvents();
    };
    const auto custom = [](const QString& family, int size) {
        QFont chosen{family};
        chosen.setPointSize(size);
        return OptionsModel::FontChoice{chosen};
    };
    // The labels both report the chosen font and draw in it: the drawn text is as wide as the chosen font makes it.
    // `distinct` is whether that width differs enough from the look's own typeface's to tell the two apart.
    const auto expect_shown = [](const OverviewPage& page, const QFont& chosen, bool distinct) {
        for (const char* name : {"labelBalance", "labelUnconfirmed", "labelImmature", "labelTotal"}) {
            QLabel& label{*page.findChild<QLabel*>(name)};
            EXPECT_EQ(label.font().family(), chosen.family()) << name;
            if (chosen.resolveMask() & QFont::SizeResolved) {
                EXPECT_EQ(label.font().pointSize(), chosen.pointSize()) << name;
            }
            EXPECT_EQ(label.font().weight(), chosen.weight()) << name;
            const int wanted{InkWidth(label.text(), chosen.resolve(QApplication::font()))};
            const int otherwise{InkWidth(label.text(), QApplication::font())};
            if (distinct) {
                ASSERT_GT(std::abs(wanted - otherwise), 20) << name;
            }
            const int drawn{InkWidth(label.grab().toImage())};
            EXPECT_LE(std::abs(drawn - wanted), 2) << name << ": drawn " << drawn << " wide, " << wanted
                                                   << " in the chosen font, " << otherwise << " in the look's";
        }
    };
    // Chosen at an earlier start: the page takes the font before it is first shown and styled.
    choose(custom("DejaVu Serif", 13));
    {
        OverviewPage page{m_platform_style};
        page.setClientModel(&m_client_model);
        page.setWalletModel(m_model.get());
        page.show();
        QApplication::processEvents();
        expect_shown(page, m_options_model.getFontForMoney(), true);
        // Chosen while the page shows.
        choose(custom("DejaVu Sans Mono", 11));
        expect_shown(page, m_options_model.getFontForMoney(), true);
    }
    // As in the main window: the page is styled inside its wallet view, takes the font from the client model, and the
    // view is then placed in the shown window, which styles the whole view anew.
    for (const OptionsModel::FontChoice& choice :
         {custom("DejaVu Serif", 13), OptionsModel::FontChoice{OptionsModel::FontChoiceAbstract::EmbeddedFont}}) {
        choose(choice);
        QStackedWidget window;
        window.show();
        auto* const view{new WalletView(m_model.get(), m_platform_style, nullptr)};
        view->setClientModel(&m_client_model);
        window.addWidget(view);
        window.setCurrentWidget(view);
        QApplication::processEvents();
        expect_shown(*view->findChild<OverviewPage*>(), m_options_model.getFontForMoney(),
                     std::holds_alternative<QFont>(choice));
        // A later change of the choice shows as well.
        choose(custom("DejaVu Sans Mono", 11));
        expect_shown(*view->findChild<OverviewPage*>(), m_options_model.getFontForMoney(), true);
    }
}

TEST_F(OverviewPageTest, TheRuleBetweenTwoWarningsShowsInBothLooks)
{
    for (const bool dark : {false, true}) {
        const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
        OverviewPage page{m_platform_style};
        ASSERT_TRUE(QMetaObject::invokeMethod(&page, "updateAlerts", Q_ARG(QString, TWO_WARNINGS)));
        ExpectTheRuleBetweenTwoWarningsShows(page, "labelAlerts", dark);
    }
}

TEST_F(OverviewPageTest, EveryRecentTransactionTextIsWholeOrElidedAndClearOfTheEdgesInBothLooks)
{
    // A coin mined to a taproot address, the longest kind, then one to an address with a label longer than the row:
    // the newest two rows.
    m_chain.MineTo(m_chain.NewScript(*m_funded.wallet, OutputType::BECH32M));
    const QString label{"Rent for the flat on the third floor, paid to the landlord on the first day of every month "
                        "until the lease runs out next spring"};
    const auto labelled{m_funded.wallet->GetNewDestination(OutputType::BECH32M, label.toStdString())};
    ASSERT_TRUE(labelled);
    m_chain.MineTo(GetScriptForDestination(*labelled));
    QApplication::processEvents();
    // Room a text keeps between itself and a line the look draws beside it.
    constexpr int GAP{4};
    for (const bool dark : {false, true}) {
        const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
        const std::unique_ptr<OverviewPage> shown_page{ShownPage()};
        OverviewPage& page{*shown_page};
        QListView& list{*page.findChild<QListView*>("listTransactions")};
        ASSERT_EQ(list.model()->rowCount(), 10);
        ASSERT_EQ(list.model()->index(0, list.modelColumn()).data().toString(), label);
        for (const int row : {0, 1}) {
            const QString text{list.model()->index(row, list.modelColumn()).data().toString()};
            ASSERT_GT(QFontMetrics(list.font()).horizontalAdvance(text), list.viewport()->width())
                << text.toStdString();
        }

        const QImage shown{page.grab().toImage()};
        const QRectF room{list.viewport()->mapTo(&page, QPoint(0, 0)), list.viewport()->size()};
        int texts{0}, elided_addresses{0}, elided_labels{0};
        for (const TextRecorder::Run& run : TextRuns(*list.viewport(), page)) {
            const std::string what{(dark ? "dark: " : "platform: ") + run.text.toStdString()};
            ++texts;
            if (!run.text.contains(QChar(0x2026))) continue;
            // An address keeps both of its ends, a label its beginning, as the history shows it.
            if (run.text.startsWith(" (qvrt1") && run.text.endsWith(')')) {
                ++elided_addresses;
            } else {
                ++elided_labels;
                EXPECT_TRUE(run.text.endsWith(QChar(0x2026)) && label.startsWith(run.text.chopped(1))) << what;
            }
            EXPECT_GE(run.rect.left(), room.left()) << what;
            EXPECT_LE(run.rect.right(), room.right()) << what;
            // Nothing that the look draws, such as a frame, comes this close after the text.
            const QRect after{static_cast<int>(std::ceil(run.rect.right())), static_cast<int>(run.rect.top()), GAP,
                              static_cast<int>(run.rect.height())};
            EXPECT_TRUE(Blank(shown, after)) << what;
        }
        // A date, an amount and an address or label in each of the five rows; the taproot address at least is
        // shortened in its middle, the label at its end.
        EXPECT_EQ(texts, 3 * OverviewPage::NUM_ITEMS) << dark;
        EXPECT_GE(elided_addresses, 1) << dark;
        EXPECT_EQ(elided_labels, 1) << dark;
    }
}

TEST_F(OverviewPageTest, TheBalancesAndTheRecentTransactionsSitInLikePanelsInTheDarkLook)
{
    const DarkLook look;
    const std::unique_ptr<OverviewPage> shown_page{ShownPage()};
    OverviewPage& page{*shown_page};
    const QImage shown{page.grab().toImage()};
    const QWidget& balances{*page.findChild<QFrame*>("frame")};
    const QWidget& recent{*page.findChild<QFrame*>("frame_2")};
    // The edge at the middle of each panel's top, and a point just below it, above the panel's heading.
    const auto at = [&](const QWidget& panel, int y) {
        return QColor(shown.pixel(panel.mapTo(&page, QPoint(panel.width() / 2, y))));
    };
    for (const int y : {0, 4}) {
        EXPECT_EQ(at(recent, y).name().toStdString(), at(balances, y).name().toStdString()) << y;
    }
    EXPECT_NE(at(recent, 4).name().toStdString(), page.palette().color(QPalette::Window).name().toStdString())
        << "the panel stands out from the page";
}

/// Whether the image holds a pixel of exactly this colour.
bool HasColour(const QImage& image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) | 0xff000000) == (colour | 0xff000000)) return true;
    return false;
}

TEST(TxViewDelegate, AmountsAreColouredByTheirSignAndStateAndARowAsksForItsWidthOnce)
{
    GuiTestApplication();
    TxViewDelegate delegate{TestPlatformStyle(), nullptr};
    QSignalSpy widths{&delegate, &TxViewDelegate::width_changed};
    const QRgb red{qRgb(255, 0, 0)}, grey{qRgb(128, 128, 128)}, text{qRgb(0, 0, 255)};

    // The text colour is one that antialiasing on white never turns into the red or the grey.
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 600, 54);
    option.palette.setColor(QPalette::Text, QColor(text));

    struct Case {
        CAmount amount;
        bool confirmed;
        QRgb amount_colour;
    };
    const Case cases[]{
        {-150000000, true, red},
        {-150000000, false, red},
        {150000000, false, grey},
        {150000000, true, text},
    };
    QStandardItemModel model{1, 1};
    const QModelIndex index{model.index(0, 0)};
    model.setData(index, QDateTime::fromSecsSinceEpoch(1700000000), TransactionTableModel::DateRole);
    model.setData(index, "qvrt1 address", Qt::DisplayRole);
    EXPECT_EQ(delegate.sizeHint(option, index), QSize(62, 54));

    int emitted{0};
    int confirmed_width{0}, unconfirmed_width{0};
    for (const Case& c : cases) {
        model.setData(index, QVariant::fromValue<qint64>(c.amount), TransactionTableModel::AmountRole);
        model.setData(index, c.confirmed, TransactionTableModel::ConfirmedRole);
        for (int pass = 0; pass < 2; ++pass) {
            QImage image{option.rect.size(), QImage::Format_ARGB32};
            image.fill(Qt::white);
            QPainter painter{&image};
            delegate.paint(&painter, option, index);
            painter.end();
            EXPECT_EQ(HasColour(image, red), c.amount_colour == red) << c.amount << c.confirmed;
            EXPECT_EQ(HasColour(image, grey), c.amount_colour == grey) << c.amount << c.confirmed;
            EXPECT_TRUE(HasColour(image, text));
        }
        // A width that changed is told once, not again for the same texts.
        if (widths.count() > emitted) {
            EXPECT_EQ(widths.count(), emitted + 1);
            EXPECT_EQ(widths.last().at(0).value<QModelIndex>(), index);
        }
        emitted = static_cast<int>(widths.count());
        const int width{delegate.sizeHint(option, index).width()};
        (c.confirmed ? confirmed_width : unconfirmed_width) = width;
    }
    EXPECT_GE(emitted, 2);
    // The brackets around an unconfirmed amount widen the row.
    EXPECT_GT(unconfirmed_width, confirmed_width);
    EXPECT_GT(confirmed_width, 62);
}

} // namespace
