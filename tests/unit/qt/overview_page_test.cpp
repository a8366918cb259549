#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/overviewpage.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneunits.h"
#include "unit/qt/looks.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/qt_application.h"
#include "unit/support/wallet_fixture.h"
#include "util/translation.h"

#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include <memory>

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

TEST_F(OverviewPageTest, TheChosenFontShowsOnTheBalancesInTheDarkLook)
{
    const DarkLook dark;
    const auto choose = [&](const QString& family, int size) {
        QFont chosen{family};
        chosen.setPointSize(size);
        m_options_model.setOption(OptionsModel::FontForMoney, QVariant::fromValue(OptionsModel::FontChoice{chosen}));
        QApplication::processEvents();
    };
    const auto expect_shown = [](const OverviewPage& page, const QString& family, int size) {
        for (const char* name : {"labelBalance", "labelUnconfirmed", "labelImmature", "labelTotal"}) {
            const QFont shown{page.findChild<QLabel*>(name)->font()};
            EXPECT_EQ(shown.family(), family) << name;
            EXPECT_EQ(shown.pointSize(), size) << name;
        }
    };
    // Chosen at an earlier start: the page takes the font before it is first shown and styled.
    choose("DejaVu Serif", 13);
    OverviewPage page{m_platform_style};
    page.setClientModel(&m_client_model);
    page.setWalletModel(m_model.get());
    page.show();
    QApplication::processEvents();
    expect_shown(page, "DejaVu Serif", 13);
    // Chosen while the page shows.
    choose("DejaVu Sans Mono", 11);
    expect_shown(page, "DejaVu Sans Mono", 11);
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
