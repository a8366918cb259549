#include "common/args.h"
#include "interfaces/handler.h"
#include "interfaces/node.h"
#include "kernel/block_manager_options.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/node/rpcconsole.h"
#include "qt/wallet/overviewpage.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/qt_application.h"
#include "unit/support/node_fixture.h"
#include "validation/chainstate.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

using testing::_;
using testing::NiceMock;

namespace {

/// A pruned regtest node, and what the GUI reads of it: its warnings and their changes come from the node itself,
/// the rest of what the GUI asks is a mock's default.
class NodeWarningsTest : public testing::Test
{
protected:
    NodeWarningsTest()
    {
        m_page.setClientModel(&m_client);
        // The node window shows the warnings of a node that runs without wallets; with them, the overview page does.
        gArgs.ForceSetArg("-disablewallet", "1");
        m_console.setClientModel(&m_client);
        gArgs.ForceSetArg("-disablewallet", "0");
        // As wide as the main window starts at on a 1024 by 768 screen.
        m_page.resize(1000, 600);
        m_page.show();
        m_console.show();
    }

    ~NodeWarningsTest() override
    {
        m_console.setClientModel(nullptr);
        // The chain outlives the node's warnings.
        m_chain.ReportWarningsTo(nullptr);
    }

    /// The client model subscribes to the node's changes as it is made.
    bool ForwardWarnings()
    {
        m_chain.ReportWarningsTo(m_chain.context.warnings.get());
        ON_CALL(m_node, getWarnings()).WillByDefault([this] { return m_real_node->getWarnings(); });
        ON_CALL(m_node, handleNotifyAlertChanged(_)).WillByDefault([this](std::function<void()> callback) {
            return m_real_node->handleNotifyAlertChanged(std::move(callback));
        });
        return true;
    }

    static ChainOptions Pruned()
    {
        ChainOptions options;
        options.regtest.fastprune = true;
        options.prune_target = PRUNE_TARGET_MANUAL;
        return options;
    }

    /// The warning areas of the overview page and of the node window of a node without wallets.
    std::vector<QLabel*> Areas() const
    {
        return {m_page.findChild<QLabel*>("labelAlerts"), m_console.findChild<QLabel*>("label_alerts")};
    }

    /// The text of `area` as it reads, without the joiners that keep an option's name on one line.
    static QString Reading(const QLabel& area) { return QString(area.text()).remove(QChar{0x2060}); }

    /// Waits until every warning area shows `text`, or is hidden when it is empty.
    bool AreasShow(const QString& text) const
    {
        return QTest::qWaitFor(
            [&] {
                for (const QLabel* area : Areas()) {
                    if (area->isHidden() != text.isEmpty() || (!text.isEmpty() && Reading(*area) != text)) return false;
                }
                return true;
            },
            10000);
    }

    // The application comes before the widgets, and the settings are cleared before the options model reads them.
    const bool m_clean_settings{(GuiTestApplication(), QSettings().clear(), true)};
    NodeFixture m_chain{Pruned()};
    const std::unique_ptr<interfaces::Node> m_real_node{interfaces::MakeNode(m_chain.context)};
    NiceMock<interfaces::MockNode> m_node;
    const bool m_forwarding{ForwardWarnings()};
    OptionsModel m_options{m_node};
    ClientModel m_client{m_node, &m_options};
    OverviewPage m_page{TestPlatformStyle()};
    RPCConsole m_console{m_node, TestPlatformStyle(), nullptr};
};

TEST_F(NodeWarningsTest, AChainThatThePrunedNodeCannotFollowShowsWholeOnceUntilTheNodesOwnChainHasMoreWork)
{
    // A block file holds some 250 of these blocks, so a prune to 300 takes the first file: the fork at 100 is below
    // what the node keeps.
    Chainstate& chainstate{m_chain.Chainman().ActiveChainstate()};
    m_chain.MineBlocks(600);
    PruneBlockFilesManual(chainstate, 300);
    const CBlockIndex& fork{*m_chain.Tip().GetAncestor(100)};
    ASSERT_TRUE(
        WITH_LOCK(cs_main, return m_chain.Chainman().m_blockman.IsBlockPruned(*m_chain.Tip().GetAncestor(101))));
    const CBlockIndex& kept_tip{m_chain.Tip()};

    // The branch's blocks come one by one; its tip outweighs the node's chain with its last block, and is named.
    const CBlockIndex* branch{&fork};
    while (branch->nHeight < kept_tip.nHeight + 1)
        branch = &m_chain.Entry(m_chain.MineOn(*branch));
    ASSERT_EQ(&m_chain.Tip(), &kept_tip);
    const QString warning{QString::fromStdString(
        "Warning: The chain of block " + branch->GetBlockHash().GetHex() +
        " has more work than this node's, but it forks off at height 100, below the blocks that this pruned node "
        "keeps, so the node does not switch to it. Restart with -reindex to download what following that chain "
        "needs.")};
    ASSERT_TRUE(AreasShow(warning)) << Reading(*Areas()[0]).toStdString();
    // Whole: the strip's wrapped lines all fit in its height, on the page and in the node window.
    QApplication::processEvents();
    for (QLabel* area : Areas()) {
        EXPECT_GE(area->height(), area->heightForWidth(area->width())) << area->objectName().toStdString();
    }

    // A longer branch leaves the warning as it was, not said a second time.
    branch = &m_chain.Entry(m_chain.MineOn(*branch));
    ASSERT_EQ(&m_chain.Tip(), &kept_tip);
    QApplication::processEvents();
    ASSERT_TRUE(AreasShow(warning));
    EXPECT_EQ(Reading(*Areas()[0]).count("-reindex"), 1);

    // Once the node's own chain has more work than the branch, it is on the best chain that it can follow.
    while (m_chain.Tip().nChainWork <= branch->nChainWork)
        m_chain.Mine();
    EXPECT_TRUE(AreasShow(QString{})) << Reading(*Areas()[0]).toStdString();
    EXPECT_TRUE(m_real_node->getWarnings().empty());
}

} // namespace
