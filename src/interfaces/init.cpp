/*
 * Answers for a program that offers none of these parts: the factories return null, so callers
 * must test the result. The bodies stand here because `unique_ptr` needs the complete type to
 * destroy its object, and the header only forward-declares them.
 */
#include "interfaces/init.h"

#include "interfaces/chain.h"
#include "interfaces/echo.h"
#include "interfaces/mining.h"
#include "interfaces/node.h"
#include "interfaces/rpc.h"
#include "interfaces/wallet.h"

#include <stdexcept>

namespace interfaces {

std::unique_ptr<Node> Init::makeNode()
{
    return nullptr;
}

std::unique_ptr<Chain> Init::makeChain()
{
    return nullptr;
}

std::unique_ptr<Mining> Init::makeMining()
{
    return nullptr;
}

std::unique_ptr<WalletLoader> Init::makeWalletLoader(Chain&)
{
    return nullptr;
}

std::unique_ptr<Echo> Init::makeEcho()
{
    return nullptr;
}

std::unique_ptr<Rpc> Init::makeRpc()
{
    return nullptr;
}

void Init::makeMiningOld2()
{
    throw std::runtime_error{"Old mining interface (@2) not supported. Please update your client!"};
}

} // namespace interfaces
