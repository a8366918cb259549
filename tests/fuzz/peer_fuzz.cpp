#include "fuzz/fuzz.h"
#include "net/addrman/addrman.h"
#include "net/connman/connman.h"
#include "net/net_group.h"
#include "net/node.h"
#include "net/transport/v1_transport.h"
#include "netbase/resolve.h"
#include "peer/compact_block.h"
#include "peer/messages.h"
#include "peer/peer_manager.h"
#include "peer/versions.h"
#include "unit/support/node_fixture.h"

namespace {

constexpr auto SERVICES{static_cast<ServiceFlags>(NODE_NETWORK | NODE_WITNESS | NODE_BLOOM)};
constexpr size_t BUFFER_LIMIT{100'000'000};
/// A chain is too slow to build for every input. A fault that needs the state of earlier inputs shows up again only if
/// the whole corpus is replayed.
constexpr int INPUTS_PER_CHAIN{200};
constexpr int MESSAGES_PER_INPUT{50};

struct Chain {
    NodeFixture node;
    std::vector<CTransactionRef> coinbases{node.MatureCoinbases(10)};
};

/// Makes up what a peer might say: noise, or a well-formed message about real coins and blocks with a few bytes
/// changed.
class Speaker
{
public:
    Speaker(FuzzedDataProvider& input, Chain& chain) : m_input{input}, m_node{chain.node}, m_txs{chain.coinbases}
    {
        BuildBlock();
    }

    CSerializedNetMsg Next()
    {
        if (m_input.ConsumeBool()) {
            const char* type{m_input.PickValueInArray(ALL_NET_MESSAGE_TYPES)};
            return CSerializedNetMsg{type, ConsumeByteString(m_input)};
        }
        if (m_input.ConsumeBool()) m_input.ConsumeBool() ? BuildTransaction() : BuildBlock();
        CSerializedNetMsg message{WellFormed()};
        while (m_input.ConsumeIntegralInRange(0, 3) == 3)
            Pick(message.m_payload) ^= m_input.ConsumeIntegral<uint8_t>();
        return message;
    }

private:
    template <typename T>
    T& Pick(std::vector<T>& items)
    {
        return items[items.size() - 1 - m_input.ConsumeIntegralInRange<size_t>(0, items.size() - 1)];
    }

    void BuildTransaction()
    {
        const CTransactionRef parent{Pick(m_txs)};
        m_txs.push_back(SpendAnyone(parent, m_input.ConsumeIntegral<uint16_t>()));
    }

    void BuildBlock()
    {
        const CBlockIndex& tip{m_node.Tip()};
        const CBlockIndex& prev{*tip.GetAncestor(tip.nHeight - m_input.ConsumeIntegralInRange(0, 2))};
        std::vector<CTransactionRef> txs;
        while (txs.size() < 8 && m_input.ConsumeBool())
            txs.push_back(Pick(m_txs));
        m_blocks.push_back(m_node.BuildBlock(prev, txs));
    }

    CSerializedNetMsg WellFormed()
    {
        const CTransactionRef tx{Pick(m_txs)};
        const CBlock& block{Pick(m_blocks)};
        const uint256 hash{m_input.ConsumeBool() ? block.GetHash() : m_node.Tip().GetBlockHash()};
        switch (m_input.ConsumeIntegralInRange(0, 7)) {
        case 0: return MakeMessage(NetMsgType::TX, WITH_WITNESS(tx));
        case 1: return MakeMessage(NetMsgType::BLOCK, WITH_WITNESS(block));
        case 2: return MakeHeadersMessage({&static_cast<const CBlockHeader&>(block), 1});
        case 3: return MakeMessage(NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs{block, /*nonce=*/0});
        case 4:
            return MakeMessage(NetMsgType::BLOCKTXN, BlockTransactions{hash, {block.vtx.begin() + 1, block.vtx.end()}});
        case 5: return MakeMessage(NetMsgType::GETBLOCKTXN, BlockTransactionsRequest{hash, {0}});
        case 6:
            return MakeMessage(m_input.PickValueInArray({NetMsgType::GETHEADERS, NetMsgType::GETBLOCKS}),
                               CBlockLocator{{block.hashPrevBlock}}, hash);
        default:
            const std::vector<CInv> entries{{m_input.ConsumeIntegralInRange<uint32_t>(2, 4), hash},
                                            {INV_TX, tx->GetHash().ToUint256()},
                                            {INV_WTX, tx->GetWitnessHash().ToUint256()}};
            return MakeMessage(m_input.PickValueInArray({NetMsgType::INV, NetMsgType::GETDATA, NetMsgType::NOTFOUND}),
                               entries);
        }
    }

    FuzzedDataProvider& m_input;
    NodeFixture& m_node;
    std::vector<CTransactionRef> m_txs;
    std::vector<CBlock> m_blocks;
};

/// A peer manager whose peers have no sockets: they are handed their messages, and what they are sent piles up.
class SocketlessPeers
{
public:
    explicit SocketlessPeers(NodeFixture& node)
        : m_node{node},
          m_manager{PeerManager::Create(m_connman, m_addrman, nullptr, node.Chainman(), node.Mempool(),
                                        *node.context.warnings, {.tx_reconciliation = true, .fixed_randomness = true})}
    {
        ConnmanOptions options;
        options.services = SERVICES;
        options.send_buffer_limit = BUFFER_LIMIT;
        m_connman.ApplyOptions(options);
        m_node.Signals().RegisterValidationInterface(m_manager.get());
    }

    ~SocketlessPeers()
    {
        m_node.Signals().SyncWithValidationInterfaceQueue();
        m_node.Signals().UnregisterValidationInterface(m_manager.get());
        for (const auto& peer : m_peers)
            m_manager->FinalizeNode(*peer);
    }

    CNode& Connect(ConnectionType type, NetPermissionFlags permissions)
    {
        const auto id{static_cast<NodeId>(m_peers.size())};
        const CAddress address{LookupNumeric(strprintf("127.0.0.%d", id + 1), 1), SERVICES};
        m_peers.push_back(
            std::make_unique<CNode>(id, nullptr, address, 0, 0, CService{}, "", type, /*inbound_onion=*/false, 0,
                                    CNodeOptions{.permissions = permissions, .recv_flood_limit = BUFFER_LIMIT}));
        m_manager->InitializeNode(*m_peers.back(), SERVICES);
        return *m_peers.back();
    }

    /// `peer` sends `message`, which the node reads at the next `Process`.
    void Deliver(CNode& peer, CSerializedNetMsg message)
    {
        if (peer.m_disconnect) return;
        V1Transport framer{0};
        Assert(framer.QueueMessageToSend(message));
        for (std::span<const std::byte> bytes; !(bytes = framer.PeekBytesToSend(false).bytes).empty();) {
            bool complete{false};
            Assert(peer.FeedReceivedBytes(bytes, complete));
            framer.MarkBytesSent(bytes.size());
        }
    }

    /// The node takes in what `peer` has sent so far, handles it message by message, and then answers every peer.
    /// Messages that arrived together are all seen on their arrival, before the first is handled, as when they come
    /// in one read from a socket.
    void Process(CNode& peer)
    {
        if (peer.m_disconnect) return;
        peer.MoveReceivedToProcessQueue(*m_manager);

        LOCK(g_message_processing_mutex);
        std::atomic<bool> interrupt{false};
        while (m_manager->ProcessMessages(peer, interrupt) && !peer.m_disconnect) {
        }
        for (const auto& other : m_peers) {
            if (!other->m_disconnect) m_manager->SendMessages(*other);
        }
    }

    void Receive(CNode& peer, CSerializedNetMsg message)
    {
        Deliver(peer, std::move(message));
        Process(peer);
    }

private:
    NodeFixture& m_node;
    const NetGroupManager m_groups{};
    AddrMan m_addrman{m_groups, /*deterministic=*/true, /*check_ratio=*/0};
    CConnman m_connman{0, 0, m_addrman, m_groups, m_node.GetParams()};
    const std::unique_ptr<PeerManager> m_manager;
    std::vector<std::unique_ptr<CNode>> m_peers;
};

void ShakeHands(FuzzedDataProvider& input, SocketlessPeers& network, CNode& peer)
{
    const std::array<uint8_t, 26> no_address{};
    network.Receive(peer, MakeMessage(NetMsgType::VERSION, PROTOCOL_VERSION, uint64_t{SERVICES}, int64_t{0}, no_address,
                                      no_address, uint64_t{1}, std::string{}, int32_t{0}, true));
    if (input.ConsumeBool()) network.Receive(peer, MakeMessage(NetMsgType::WTXIDRELAY));
    if (input.ConsumeBool()) return;
    network.Receive(peer, MakeMessage(NetMsgType::VERACK));
    network.Receive(peer, MakeMessage(NetMsgType::SENDCMPCT, input.ConsumeBool(), COMPACT_BLOCK_ENCODING));
}

Chain& CurrentChain()
{
    // Never destroyed, since the globals that its threads use would go first.
    static auto& chain{*new std::optional<Chain>};
    static int inputs{0};
    if (inputs++ % INPUTS_PER_CHAIN == 0) chain.emplace();
    return *chain;
}

} // namespace

/// Nothing that three peers say, in any order and at any time, harms the node.
void FuzzOne(FuzzedDataProvider& input)
{
    Chain& chain{CurrentChain()};
    SetMockTime(std::chrono::seconds{chain.node.Tip().nTime} + 1min);
    SocketlessPeers network{chain.node};
    std::array<CNode*, 3> peers;
    for (CNode*& peer : peers) {
        const auto type{input.PickValueInArray({ConnectionType::INBOUND, ConnectionType::OUTBOUND_FULL_RELAY,
                                                ConnectionType::MANUAL, ConnectionType::BLOCK_RELAY_ONLY,
                                                ConnectionType::ADDR_FETCH, ConnectionType::PRIVATE_BROADCAST})};
        peer = &network.Connect(type, input.ConsumeBool() ? NetPermissionFlags::All : NetPermissionFlags::None);
        if (input.ConsumeIntegralInRange(0, 7) < 7) ShakeHands(input, network, *peer);
    }

    Speaker speaker{input, chain};
    for (int said = 0; said < MESSAGES_PER_INPUT && input.remaining_bytes() > 0;) {
        SetMockTime(NowSeconds().time_since_epoch() + std::chrono::seconds{input.PickValueInArray({0, 1, 7, 61, 700})});
        CNode& peer{*input.PickValueInArray(peers)};
        // Several messages at once let the blocks among them be read ahead while the node handles those before them,
        // and more blocks than are read ahead at a time.
        do {
            network.Deliver(peer, speaker.Next());
        } while (++said < MESSAGES_PER_INPUT && input.ConsumeBool());
        network.Process(peer);
    }
    Assert(chain.node.FatalErrors().empty());
}
