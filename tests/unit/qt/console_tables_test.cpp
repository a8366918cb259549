/*
 * Checks the peer and ban table models without a view, feeding them from local containers through
 * mock callbacks. A test changes its container, calls refresh and reads the rows back, which shows
 * how the model works the node's new answer into the rows it already has. The callbacks capture
 * the containers by reference, so these are declared before the model and outlive it.
 */
#include "interfaces/handler.h"
#include "netbase/resolve.h"
#include "qt/node/bantablemodel.h"
#include "qt/node/peertablemodel.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/qt_application.h"

#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

using testing::_;
using testing::Invoke;
using testing::NiceMock;

namespace {

interfaces::PeerStats Peer(NodeId id)
{
    interfaces::PeerStats peer;
    peer.connection.m_id = id;
    return peer;
}

// Reads the ids through the model's own cells from the top row down, so both content and order are
// compared.
std::vector<qint64> Ids(const PeerTableModel& model)
{
    std::vector<qint64> ids;
    for (int row{0}; row < model.rowCount(); ++row)
        ids.push_back(model.index(row, PeerTableModel::NetNodeId).data().toLongLong());
    return ids;
}

TEST(ConsoleTables, PeerRefreshRemovesLeaversAndAppendsNewcomers)
{
    GuiTestApplication();
    NiceMock<interfaces::MockNode> node;
    std::vector<interfaces::PeerStats> peers{Peer(3), Peer(5), Peer(8)};
    ON_CALL(node, getNodesStats(_)).WillByDefault(Invoke([&](std::vector<interfaces::PeerStats>& stats) {
        stats = peers;
        return true;
    }));
    PeerTableModel model{node, nullptr};
    // No refresh has been called yet, so these rows come from the constructor's own fetch.
    ASSERT_EQ(Ids(model), (std::vector<qint64>{3, 5, 8}));
    // A cell has no children in a flat table, so a valid parent gives no rows or columns.
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.headerData(9, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("User Agent"));
    EXPECT_FALSE(model.headerData(10, Qt::Horizontal, Qt::DisplayRole).isValid());

    // Taken on peer 8 at row 2. Qt moves a persistent index along with announced row changes, so
    // it shows whether the model announces them correctly.
    const QPersistentModelIndex peer8{model.index(2, PeerTableModel::Address)};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy reset{&model, &QAbstractItemModel::modelReset};
    // Peer 5 at row 1 goes first, which leaves 3 and 8, and 9 is then added at row 2. Adding
    // before removing would have reported row 3.
    peers = {Peer(3), Peer(8), Peer(9)};
    model.refresh();
    EXPECT_EQ(Ids(model), (std::vector<qint64>{3, 8, 9}));
    ASSERT_EQ(removed.size(), 1);
    // Arguments 1 and 2 of the row signals are the first and the last row affected.
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 1);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(reset.size(), 0);
    ASSERT_TRUE(peer8.isValid());
    EXPECT_EQ(peer8.row(), 1) << "an index on a peer that stays follows it";
    EXPECT_EQ(model.index(peer8.row(), PeerTableModel::NetNodeId).data().toLongLong(), 8);

    // The spies keep what they have recorded, so they are emptied to count the next refresh alone.
    removed.clear();
    inserted.clear();
    peers.clear();
    model.refresh();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(removed.size(), 3) << "one announcement per peer that left";
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_FALSE(peer8.isValid());
}

TEST(ConsoleTables, BansKeepTheNodesOrderUntilSortedAndStaySortedAfterChanges)
{
    GuiTestApplication();
    NiceMock<interfaces::MockNode> node;
    // The times run against the address order: latest first gives .1 (3000), .3 (2000), .2 (1000),
    // so a sort by time cannot pass for one by address.
    banmap_t bans{{LookupSubNet("10.0.0.1/32"), BanEntry{0, 3000}},
                  {LookupSubNet("10.0.0.2/32"), BanEntry{0, 1000}},
                  {LookupSubNet("10.0.0.3/32"), BanEntry{0, 2000}}};
    ON_CALL(node, getBanned(_)).WillByDefault(Invoke([&](banmap_t& out) {
        out = bans;
        return true;
    }));
    BanTableModel model{node, nullptr};
    const auto column{[&](int col) {
        QStringList texts;
        for (int row{0}; row < model.rowCount(); ++row)
            texts << model.index(row, col).data().toString();
        return texts;
    }};
    // Read from the map instead of written out, so the test does not depend on how banmap_t orders
    // its keys.
    std::vector<QString> map_order;
    for (const auto& [subnet, entry] : bans)
        map_order.push_back(QString::fromStdString(subnet.ToString()));
    EXPECT_EQ(column(BanTableModel::Address), QStringList(map_order.begin(), map_order.end()));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Banned Until"));

    model.sort(BanTableModel::Bantime, Qt::DescendingOrder);
    EXPECT_EQ(column(BanTableModel::Address), (QStringList{QStringLiteral("10.0.0.1/32"), QStringLiteral("10.0.0.3/32"),
                                                           QStringLiteral("10.0.0.2/32")}));
    // 2500 lies between 3000 and 2000, so the new ban belongs in the second row. No sort is called
    // again, so refresh has to apply the last one itself.
    bans.emplace(LookupSubNet("10.0.0.4/32"), BanEntry{0, 2500});
    model.refresh();
    EXPECT_EQ(column(BanTableModel::Address),
              (QStringList{QStringLiteral("10.0.0.1/32"), QStringLiteral("10.0.0.4/32"), QStringLiteral("10.0.0.3/32"),
                           QStringLiteral("10.0.0.2/32")}));

    model.sort(BanTableModel::Address, Qt::AscendingOrder);
    EXPECT_EQ(column(BanTableModel::Address).front(), QStringLiteral("10.0.0.1/32"));
    EXPECT_EQ(column(BanTableModel::Address).back(), QStringLiteral("10.0.0.4/32"));

    EXPECT_CALL(node, unban(_)).Times(0);
    EXPECT_FALSE(model.unban(QModelIndex{})) << "no row, no question to the node";
    EXPECT_TRUE(model.shouldShow());
}

} // namespace
