/*
 * Gives `Chain` merged-mining calls that throw, so that an implementation without a node in its
 * process need not override them.
 */
#include "interfaces/chain.h"

#include <stdexcept>

namespace interfaces {

JsonValue Chain::createAuxBlock(const JSONRPCRequest&, const CScript&)
{
    throw std::runtime_error{"Merged mining needs the node in this process"};
}

bool Chain::submitAuxBlock(const JSONRPCRequest&, std::string_view, std::string_view)
{
    throw std::runtime_error{"Merged mining needs the node in this process"};
}

} // namespace interfaces
