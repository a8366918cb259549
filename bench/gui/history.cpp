/*
 * Compares opening the history page of a large wallet with opening that of a small one, both on
 * the same chain. Each wallet is written to disk and loaded once, before measuring. Each run then
 * builds new models and a new page over the loaded wallets, so no view state passes from one run
 * to the next.
 */
#include "bench/ratio.h"
#include "bench/wallet_node.h"
#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/transactionview.h"
#include "qt/widgets/platformstyle.h"
#include "unit/qt/qt_application.h"
#include "util/check.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>

#include <memory>
#include <string>

using namespace wallet;

namespace {

constexpr size_t SMALL_HISTORY{1000};
constexpr size_t LARGE_HISTORY{100'000};

std::shared_ptr<CWallet> MakeHistoryWallet(WalletNode& node, size_t count)
{
    const std::string name{"history-" + std::to_string(count)};
    node.MakeStoredWallet(name, [&](CWallet& wallet) { WriteHistory(node, wallet, count); });
    return node.LoadDiskWallet(name);
}

/// The time from opening the wallet's models to the history page's having drawn its first rows, newest first.
Elapsed TimeHistoryPage(WalletNode& node, ClientModel& client_model, const PlatformStyle& style,
                        const std::shared_ptr<CWallet>& wallet)
{
    // Declared outside the timed work, so that tearing them down is not timed. The page points to
    // the model and so must go first, which the reverse order of destruction ensures.
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<TransactionView> page;
    const Elapsed elapsed{Time([&] {
        model = std::make_unique<WalletModel>(MakeWallet(node.wallet_context, wallet), client_model, &style);
        page = std::make_unique<TransactionView>(&style);
        page->setModel(model.get());
        page->show();
        // Showing the page only queues its painting, so the events must be handled before the
        // clock stops.
        QApplication::processEvents();
    })};
    const auto* table{page->findChild<QTableView*>()};
    // An empty table would draw quickly and make the figure meaningless.
    Assert(table && table->model()->rowCount() > 0);
    return elapsed;
}

void HistoryGrowth(benchmark::State& state)
{
    // Qt needs its application object before any widget is made.
    GuiTestApplication();
    WalletNode node;
    node.GrowTo(HISTORY_BLOCKS);
    const auto large{MakeHistoryWallet(node, Sized(LARGE_HISTORY, 100))};
    const auto small{MakeHistoryWallet(node, Sized(SMALL_HISTORY, 10))};
    const std::unique_ptr<interfaces::Node> node_interface{interfaces::MakeNode(node.context)};
    OptionsModel options{*node_interface};
    bilingual_str error;
    Assert(options.Init(error));
    // The client model keeps using the node interface and the options, so both are declared before
    // it and outlive it.
    ClientModel client_model{*node_interface, &options};
    const std::unique_ptr<const PlatformStyle> style{PlatformStyle::fromName("other")};
    MeasureRatio(state, [&] {
        return Sides{TimeHistoryPage(node, client_model, *style, large),
                     TimeHistoryPage(node, client_model, *style, small)};
    });
}

} // namespace

MEASUREMENT(HistoryGrowth, "history_growth", 5);
