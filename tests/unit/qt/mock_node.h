/*
 * Replaces the node with gMock methods, so that GUI models can be tested without running one. The
 * methods have no behaviour of their own: ON_CALL gives an answer, EXPECT_CALL also demands calls,
 * and without either gMock returns the result type's default, such as 0, false or a null pointer.
 * Nothing links one method to another, so a setter does not change what the matching getter
 * returns. Actions must be in place before the calls they answer, which for the notification
 * subscriptions means before the model under test is built.
 */
#pragma once

#include "interfaces/node.h"

#include <gmock/gmock.h>

namespace interfaces {

/// A node interface whose calls the test sets up and checks.
class MockNode : public Node
{
public:
    // With `override`, a signature that no longer matches the interface fails to compile here,
    // instead of leaving a mock that the code under test never reaches.
    MOCK_METHOD(void, initLogOptions, (), (override));
    MOCK_METHOD(void, initParameterInteraction, (), (override));
    MOCK_METHOD(bilingual_str, getWarnings, (), (override));
    MOCK_METHOD(int, getExitStatus, (), (override));
    MOCK_METHOD(uint64_t, getLogCategoryMask, (), (override));
    MOCK_METHOD(bool, baseInitialize, (), (override));
    MOCK_METHOD(bool, appInitMain, (BlockAndHeaderTipInfo*), (override));
    MOCK_METHOD(void, appShutdown, (), (override));
    MOCK_METHOD(void, startShutdown, (), (override));
    MOCK_METHOD(bool, shutdownRequested, (), (override));
    MOCK_METHOD(bool, terminationRequested, (), (override));
    MOCK_METHOD(bool, isSettingOverridden, (const std::string&), (override));
    MOCK_METHOD(JsonValue, getPersistentSetting, (const std::string&), (override));
    MOCK_METHOD(bool, updateRwSetting, (const std::string&, const JsonValue&), (override));
    MOCK_METHOD(void, forceSetting, (const std::string&, const JsonValue&), (override));
    MOCK_METHOD(void, resetSettings, (), (override));
    MOCK_METHOD(void, mapPort, (bool), (override));
    MOCK_METHOD(std::optional<Proxy>, getProxy, (Network), (override));
    MOCK_METHOD(size_t, getNodeCount, (PeerDirection), (override));
    MOCK_METHOD(bool, getNodesStats, (std::vector<PeerStats>&), (override));
    MOCK_METHOD(bool, getBanned, (banmap_t&), (override));
    MOCK_METHOD(bool, ban, (const CNetAddr&, int64_t), (override));
    MOCK_METHOD(bool, unban, (const CSubNet&), (override));
    MOCK_METHOD(bool, disconnectByAddress, (const CNetAddr&), (override));
    MOCK_METHOD(bool, disconnectById, (NodeId), (override));
    MOCK_METHOD(std::vector<std::unique_ptr<ExternalSigner>>, listExternalSigners, (), (override));
    MOCK_METHOD(int64_t, getTotalBytesRecv, (), (override));
    MOCK_METHOD(int64_t, getTotalBytesSent, (), (override));
    MOCK_METHOD(size_t, getMempoolSize, (), (override));
    MOCK_METHOD(size_t, getMempoolDynamicUsage, (), (override));
    MOCK_METHOD(size_t, getMempoolMaxUsage, (), (override));
    // Left unset, this returns false and does not write to its two reference arguments. A test
    // that wants it to succeed has to fill them as well, for example with SetArgReferee<0> and
    // SetArgReferee<1> combined with Return(true) in DoAll.
    MOCK_METHOD(bool, getHeaderTip, (int&, int64_t&), (override));
    MOCK_METHOD(int, getNumBlocks, (), (override));
    // The extra parentheses are needed: the comma between the map's two template arguments would
    // otherwise split the type into two macro arguments.
    MOCK_METHOD((std::map<CNetAddr, LocalAddressInfo>), getNetLocalAddresses, (), (override));
    MOCK_METHOD(uint256, getBestBlockHash, (), (override));
    MOCK_METHOD(int64_t, getLastBlockTime, (), (override));
    MOCK_METHOD(double, getVerificationProgress, (), (override));
    MOCK_METHOD(bool, isInitialBlockDownload, (), (override));
    MOCK_METHOD(bool, isLoadingBlocks, (), (override));
    MOCK_METHOD(void, setNetworkActive, (bool), (override));
    MOCK_METHOD(bool, getNetworkActive, (), (override));
    MOCK_METHOD(CFeeRate, getDustRelayFee, (), (override));
    MOCK_METHOD(size_t, getDefaultDbCacheSize, (), (override));
    MOCK_METHOD(JsonValue, executeRpc, (const std::string&, const JsonValue&, const std::string&), (override));
    MOCK_METHOD(std::vector<std::string>, listRpcCommands, (), (override));
    MOCK_METHOD(std::optional<Coin>, getUnspentOutput, (const COutPoint&), (override));
    MOCK_METHOD(node::TransactionError, broadcastTransaction, (CTransactionRef, CAmount, std::string&), (override));
    // A reference has no built-in default value in gMock, so a test whose code reaches this call
    // must supply one, for example with ReturnRef.
    MOCK_METHOD(WalletLoader&, walletLoader, (), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleInitMessage, (std::function<void(const std::string& text)>),
                (override));
    // The parameter type is in parentheses of its own because of the comma inside the callback's
    // signature. The callbacks below with one parameter or none do not need them.
    MOCK_METHOD(std::unique_ptr<Handler>, handleMessageBox,
                ((std::function<void(const bilingual_str& message, uint32_t style)>)), (override));
    // Without an action, a subscription drops its callback and returns a null handler. To fire a
    // notification, a test moves the callback out in its action and calls it later.
    MOCK_METHOD(std::unique_ptr<Handler>, handleQuestion, (QuestionCallback), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleShowProgress, (ProgressCallback), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleInitWallet, (std::function<void()>), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleNotifyNumConnectionsChanged, (std::function<void(int count)>),
                (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleNotifyNetworkActiveChanged, (std::function<void(bool active)>),
                (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleNotifyAlertChanged, (std::function<void()>), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleBannedListChanged, (std::function<void()>), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleNotifyBlockTip, (BlockTipCallback), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleNotifyHeaderTip, (HeaderTipCallback), (override));
    MOCK_METHOD(node::NodeContext*, context, (), (override));
    MOCK_METHOD(void, setContext, (node::NodeContext*), (override));
};

} // namespace interfaces
