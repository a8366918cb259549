/*
 * Attaches a client through a listener that turns validation events into calls on the client, or
 * through a table entry that runs the client's command. Either way the caller receives a handler
 * that detaches again. Work already under way may outlast it: an event holds the listener by
 * shared ownership, and a request holds a shared cell that is emptied on disconnect.
 */
#include "node/client_handlers.h"

#include "rpc/errors.h"
#include "rpc/table.h"
#include "validation/signals.h"

#include <atomic>
#include <utility>

namespace node {
namespace {

class NotificationsProxy final : public CValidationInterface
{
public:
    explicit NotificationsProxy(std::shared_ptr<interfaces::Chain::Notifications> client)
        : m_notifications{std::move(client)}
    {}

private:
    void UpdatedBlockTip(const CBlockIndex*, const CBlockIndex*, bool) override { m_notifications->updatedBlockTip(); }

    void TransactionAddedToMempool(const NewMempoolTransactionInfo& info, uint64_t) override
    {
        m_notifications->transactionAddedToMempool(info.tx);
    }

    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t) override
    {
        m_notifications->transactionRemovedFromMempool(tx, reason);
    }

    void BlockConnected(const kernel::ChainstateRole& role, const std::shared_ptr<const CBlock>& block,
                        const CBlockIndex* entry) override
    {
        // The block is lent as a raw pointer, which `block` keeps valid here for the length of the
        // call.
        m_notifications->blockConnected(role, kernel::MakeBlockInfo(entry, block.get()));
    }

    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* entry) override
    {
        m_notifications->blockDisconnected(kernel::MakeBlockInfo(entry, block.get()));
    }

    void ChainStateFlushed(const kernel::ChainstateRole& role, const CBlockLocator& locator) override
    {
        m_notifications->chainStateFlushed(role, locator);
    }

    void SnapshotActivated(const CBlockIndex& base) override
    {
        m_notifications->snapshotActivated(kernel::MakeBlockInfo(&base));
    }

    // Strong, so the client lives as long as an event still holds this listener.
    const std::shared_ptr<interfaces::Chain::Notifications> m_notifications;
};

bool IsWalletNotFound(const JsonValue& error)
{
    const JsonValue& code{error["code"]};
    // The type is tested first, since a thrown value may carry no numeric code.
    return code.IsNumber() && code.GetInt<int>() == RPC_WALLET_NOT_FOUND;
}

class RpcHandlerImpl final : public interfaces::Handler
{
public:
    explicit RpcHandlerImpl(const CRPCCommand& command)
        : m_command{command}, m_wrapped_command{std::make_shared<std::atomic<const CRPCCommand*>>(&command)}
    {
        m_command.actor = [target = m_wrapped_command](const JSONRPCRequest& request, JsonValue& result,
                                                       bool last_handler) {
            // Read once, since a disconnect may clear the cell between the test and the use. A
            // null makes the request count as not handled.
            const CRPCCommand* const wrapped{*target};
            return wrapped && Forward(*wrapped, request, result, last_handler);
        };
        // The table is given the address of this member, so the object must stay in place while it
        // is entered.
        g_rpc_table.appendCommand(m_command.name, &m_command);
    }

    ~RpcHandlerImpl() override { disconnect(); }

    void disconnect() override
    {
        // The exchange lets only the first call remove the entry; the destructor's call after an
        // explicit disconnect finds null.
        if (m_wrapped_command->exchange(nullptr)) g_rpc_table.RemoveCommand(m_command.name, &m_command);
    }

private:
    static bool Forward(const CRPCCommand& command, const JSONRPCRequest& request, JsonValue& result, bool last_handler)
    {
        try {
            return command.actor(request, result, last_handler);
        } catch (const JsonValue& error) {
            // With two handlers, the first one's missing wallet leads on to the second, whose own
            // error, as the last, reaches the caller.
            if (!last_handler && IsWalletNotFound(error)) return false;
            throw;
        }
    }

    CRPCCommand m_command;
    /// Null once disconnected. It is shared with the table's copy of the actor, which a request may still be holding.
    const std::shared_ptr<std::atomic<const CRPCCommand*>> m_wrapped_command;
};

} // namespace

std::unique_ptr<interfaces::Handler> MakeNotificationsHandler(ValidationSignals& signals,
                                                              std::shared_ptr<interfaces::Chain::Notifications> client,
                                                              std::weak_ptr<CValidationInterface>& proxy)
{
    std::shared_ptr<CValidationInterface> listener{std::make_shared<NotificationsProxy>(std::move(client))};
    signals.RegisterQueuedValidationInterface(listener);
    // Set before the move below empties `listener`.
    proxy = listener;
    return interfaces::MakeCleanupHandler(
        [&signals, listener = std::move(listener)] { signals.UnregisterSharedValidationInterface(listener); });
}

std::unique_ptr<interfaces::Handler> MakeRpcHandler(const CRPCCommand& command)
{
    return std::make_unique<RpcHandlerImpl>(command);
}

} // namespace node
