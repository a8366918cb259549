/*
 * Feeds TrafficGraphWidget byte totals from a mock node and checks the rates made from them, how
 * many are kept and what clearing forgets. The test calls updateRates itself, and each call after
 * the model is set stands for one sample interval.
 */
#include "interfaces/handler.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/node/trafficgraphwidget.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/qt_application.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>

using testing::NiceMock;
using testing::Return;

namespace {

TEST(ConsoleTrafficGraph, KeepsTheNewest800RatesInKilobytesPerSecond)
{
    GuiTestApplication();
    NiceMock<interfaces::MockNode> node;
    uint64_t received{1000};
    uint64_t sent{0};
    ON_CALL(node, getTotalBytesRecv()).WillByDefault([&] { return static_cast<int64_t>(received); });
    ON_CALL(node, getTotalBytesSent()).WillByDefault([&] { return static_cast<int64_t>(sent); });

    TrafficGraphWidget graph;
    graph.updateRates();
    EXPECT_TRUE(graph.samplesIn().empty()) << "no model, no sample";

    OptionsModel options{node};
    ClientModel model{node, &options};
    graph.setClientModel(&model);
    graph.setGraphRange(std::chrono::minutes{30});
    // 30 minutes are 1,800,000 ms, and spread over 800 samples that makes 2250 ms each.
    EXPECT_EQ(graph.sampleInterval(), std::chrono::milliseconds{2250});

    // 2250 bytes in one interval of 2250 ms are 1 kB/s.
    for (int i{0}; i < 801; ++i) {
        received += 2250;
        // 4500 bytes in the first interval are 2 kB/s. The 801st sample pushes that one out, so
        // the maximum falls back to 1.
        sent += i == 0 ? 4500 : 0;
        graph.updateRates();
    }
    ASSERT_EQ(graph.samplesIn().size(), 800u);
    ASSERT_EQ(graph.samplesOut().size(), 800u);
    EXPECT_FLOAT_EQ(graph.samplesIn().front(), 1.0f);
    EXPECT_FLOAT_EQ(graph.samplesOut().front(), 0.0f);
    EXPECT_FLOAT_EQ(graph.maxRate(), 1.0f) << "the 2 kB/s sent first has been pushed out";

    graph.resize(400, 200);
    QImage image{graph.size(), QImage::Format_ARGB32};
    graph.render(&image);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black));

    // Arrives between the last sample and the clear. If clear did not take a new starting total,
    // the next rate would be 102250 / 2250, about 45 kB/s.
    received += 100000;
    graph.clear();
    EXPECT_TRUE(graph.samplesIn().empty());
    EXPECT_EQ(graph.maxRate(), 0.0f);
    received += 2250;
    graph.updateRates();
    EXPECT_FLOAT_EQ(graph.samplesIn().front(), 1.0f) << "only what arrived after the clear";
    // The model is declared after the graph and so destroyed before it; the graph has to let go of
    // it first.
    graph.setClientModel(nullptr);
}

} // namespace
