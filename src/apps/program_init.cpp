#include "apps/program_init.h"

#include "init/process.h"
#include "interfaces/chain.h"
#include "interfaces/echo.h"
#include "interfaces/mining.h"
#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "node/context.h"
#include "util/check.h"

ProgramInit::ProgramInit(node::NodeContext& node, const char* exe_name) : m_node{node}, m_exe_name{exe_name}
{
    InitContext(m_node);
    m_node.init = this;
}

std::unique_ptr<interfaces::Node> ProgramInit::makeNode()
{
    return interfaces::MakeNode(m_node);
}

std::unique_ptr<interfaces::Chain> ProgramInit::makeChain()
{
    return interfaces::MakeChain(m_node);
}

std::unique_ptr<interfaces::Mining> ProgramInit::makeMining()
{
    return interfaces::MakeMining(m_node, /*wait_loaded=*/true);
}

std::unique_ptr<interfaces::WalletLoader> ProgramInit::makeWalletLoader(interfaces::Chain& chain)
{
    return wallet::MakeWalletLoader(chain, *Assert(m_node.args));
}

std::unique_ptr<interfaces::Echo> ProgramInit::makeEcho()
{
    return interfaces::MakeEcho();
}
