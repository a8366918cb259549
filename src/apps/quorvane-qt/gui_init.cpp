#include "apps/quorvane-qt/gui_init.h"

#include "init/process.h"
#include "interfaces/chain.h"
#include "interfaces/echo.h"
#include "interfaces/init.h"
#include "interfaces/mining.h"
#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "node/context.h"
#include "util/check.h"

namespace {

class QuorvaneQtInit final : public interfaces::Init
{
public:
    QuorvaneQtInit()
    {
        InitContext(m_node);
        m_node.init = this;
    }

    std::unique_ptr<interfaces::Node> makeNode() override { return interfaces::MakeNode(m_node); }
    std::unique_ptr<interfaces::Chain> makeChain() override { return interfaces::MakeChain(m_node); }
    std::unique_ptr<interfaces::Mining> makeMining() override
    {
        return interfaces::MakeMining(m_node, /*wait_loaded=*/true);
    }
    std::unique_ptr<interfaces::WalletLoader> makeWalletLoader(interfaces::Chain& chain) override
    {
        return wallet::MakeWalletLoader(chain, *Assert(m_node.args));
    }
    std::unique_ptr<interfaces::Echo> makeEcho() override { return interfaces::MakeEcho(); }
    const char* exeName() override { return "quorvane-qt"; }

private:
    node::NodeContext m_node;
};

} // namespace

std::unique_ptr<interfaces::Init> MakeGuiInit(int /*argc*/, char* /*argv*/[])
{
    return std::make_unique<QuorvaneQtInit>();
}
