/*
 * Tests the history's filter proxy and its details dialog on a plain QStandardItemModel, without a
 * wallet or node. Fill() gives the items the roles that the real table would, and the tests read
 * the outcome through the proxy's row count or the dialog's text. Each filter is put back before
 * the next is set, so a count shows the work of one filter alone; a new check has to do the same.
 */
#include "qt/wallet/transactiondescdialog.h"
#include "qt/wallet/transactionfilterproxy.h"
#include "qt/wallet/transactionrecord.h"
#include "qt/wallet/transactiontablemodel.h"
#include "unit/qt/qt_application.h"

#include <QStandardItemModel>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

constexpr CAmount COIN_VALUE{100000000};

// What differs between rows in a way the filters look at. Address, id and description are not held
// here, since Fill() makes them from the row's position.
struct Row {
    TransactionRecordStatus::State state;
    TransactionRecord::Type type;
    QDateTime date;
    QString label;
    CAmount amount;
};

/// The rows' roles as the transaction table gives them.
void Fill(QStandardItemModel& model, const std::vector<Row>& rows)
{
    for (size_t i{0}; i < rows.size(); ++i) {
        // Created without an owner; appendRow() below hands it to the model, which deletes it.
        auto* item{new QStandardItem};
        item->setData(rows[i].state, TransactionTableModel::StatusRole);
        item->setData(rows[i].type, TransactionTableModel::TypeRole);
        item->setData(rows[i].date, TransactionTableModel::DateRole);
        item->setData(QStringLiteral("qvrt1address%1").arg(i), TransactionTableModel::AddressRole);
        item->setData(rows[i].label, TransactionTableModel::LabelRole);
        // Row 0 gets an id of 64 times "a", row 1 of "b" and so on, so a run of one letter finds
        // exactly one row.
        item->setData(QString(64, QLatin1Char('a' + static_cast<char>(i))), TransactionTableModel::TxIdRole);
        // The type is named because the amount's own integer type may be `long` on some platforms,
        // which QVariant does not take directly.
        item->setData(QVariant::fromValue<qint64>(rows[i].amount), TransactionTableModel::AmountRole);
        item->setData(QStringLiteral("<b>row %1</b>").arg(i), TransactionTableModel::DescriptionRole);
        model.appendRow(item);
    }
}

// The four rows lie a day apart and differ in state and type, so the count expected after each
// setter can be read from the table below.
TEST(HistoryFilter, EachFilterHidesOnlyWhatFailsIt)
{
    GuiTestApplication();
    const QDateTime day{QDate(2026, 3, 1), QTime(12, 0)};
    QStandardItemModel source;
    Fill(source,
         {
             {TransactionRecordStatus::Confirmed, TransactionRecord::ReceivedWithAddress, day, "Rent", 5 * COIN_VALUE},
             {TransactionRecordStatus::Conflicted, TransactionRecord::SentToAddress, day.addDays(1), "", -COIN_VALUE},
             {TransactionRecordStatus::Abandoned, TransactionRecord::SentToOther, day.addDays(2), "", -COIN_VALUE / 2},
             {TransactionRecordStatus::Unconfirmed, TransactionRecord::Mined, day.addDays(3), "", 50 * COIN_VALUE},
         });
    TransactionFilterProxy proxy;
    proxy.setSourceModel(&source);
    EXPECT_EQ(proxy.rowCount(), 4);

    // Three rows are left: the abandoned one is not taken for a conflicted one.
    proxy.setShowConflicted(false);
    EXPECT_EQ(proxy.rowCount(), 3);
    proxy.setShowConflicted(true);

    proxy.setTypeFilter(TransactionFilterProxy::TYPE(TransactionRecord::SentToAddress) |
                        TransactionFilterProxy::TYPE(TransactionRecord::SentToOther));
    EXPECT_EQ(proxy.rowCount(), 2);
    proxy.setTypeFilter(TransactionFilterProxy::ALL_TYPES);

    // Rows 1 and 2 fall exactly on the two bounds, so leaving out either bound would give a count
    // of 1.
    proxy.setDateRange(day.addDays(1), day.addDays(2));
    EXPECT_EQ(proxy.rowCount(), 2) << "both bounds are included";
    proxy.setDateRange(std::nullopt, std::nullopt);

    // The label is "Rent", so this also needs the search to ignore case.
    proxy.setSearchString("RENT");
    EXPECT_EQ(proxy.rowCount(), 1);
    proxy.setSearchString(QString(10, QLatin1Char('c')));
    EXPECT_EQ(proxy.rowCount(), 1) << "a part of the transaction id";
    proxy.setSearchString("address3");
    EXPECT_EQ(proxy.rowCount(), 1);
    proxy.setSearchString("");

    // The limit is compared with the size of the amount, whatever its sign: of 5, -1, -0.5 and 50
    // three are at least 1.
    proxy.setMinAmount(COIN_VALUE);
    EXPECT_EQ(proxy.rowCount(), 3) << "the row of -1 stays, the one of -0.5 goes";
}

TEST(HistoryFilter, TheDetailsDialogShowsTheRowsDescription)
{
    GuiTestApplication();
    QStandardItemModel source;
    Fill(source, {{TransactionRecordStatus::Confirmed, TransactionRecord::Mined, QDateTime::currentDateTime(), "", 1}});
    TransactionDescDialog dialog{source.index(0, 0)};
    EXPECT_EQ(dialog.windowTitle(), "Details for " + QString(64, QLatin1Char('a')));
    // The description is HTML, so its bold tags must have been rendered and not shown as text.
    EXPECT_EQ(dialog.findChild<QTextEdit*>("detailText")->toPlainText(), "row 0");
}

} // namespace
