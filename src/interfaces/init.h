#pragma once

#include <memory>

namespace interfaces {

class Chain;
class Echo;
class Ipc;
class Mining;
class Node;
class Rpc;
class WalletLoader;

/// Hands out the interfaces of the parts that a program contains. Each program overrides what it offers; the rest
/// answer null.
class Init
{
public:
    virtual ~Init() = default;

    virtual std::unique_ptr<Node> makeNode();
    virtual std::unique_ptr<Chain> makeChain();
    virtual std::unique_ptr<Mining> makeMining();
    virtual std::unique_ptr<WalletLoader> makeWalletLoader(Chain& chain);
    virtual std::unique_ptr<Echo> makeEcho();
    virtual std::unique_ptr<Rpc> makeRpc();

    /// The link to other processes, in a program that has one.
    virtual Ipc* ipc() { return nullptr; }
    virtual bool canListenIpc() { return false; }
    virtual const char* exeName() { return nullptr; }

    /// Throws `std::runtime_error`, to tell a client of the former mining interface that it must be updated.
    virtual void makeMiningOld2();
};

} // namespace interfaces
