#pragma once

#include "interfaces/init.h"

namespace node {
struct NodeContext;
} // namespace node

/// The init object of a program that contains the node and the wallet: it hands out their interfaces over one node
/// context, which must outlive it. Making it runs `InitContext` on the context, which then points back to it.
class ProgramInit : public interfaces::Init
{
public:
    /// `exe_name` is the program's name, a literal.
    ProgramInit(node::NodeContext& node, const char* exe_name);

    std::unique_ptr<interfaces::Node> makeNode() override;
    std::unique_ptr<interfaces::Chain> makeChain() override;
    std::unique_ptr<interfaces::Mining> makeMining() override;
    std::unique_ptr<interfaces::WalletLoader> makeWalletLoader(interfaces::Chain& chain) override;
    std::unique_ptr<interfaces::Echo> makeEcho() override;
    const char* exeName() override { return m_exe_name; }

private:
    node::NodeContext& m_node;
    const char* const m_exe_name;
};
