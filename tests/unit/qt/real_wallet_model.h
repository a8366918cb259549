#pragma once

#include "node/transaction.h"
#include "policy/policy.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/platformstyle.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/qt_application.h"
#include "unit/support/wallet_fixture.h"
#include "wallet/wallet.h"

#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

/// The models of the GUI over a real wallet of `node`. The node interface is a mock whose broadcasts and dust rate
/// come from `node` itself, so that what the GUI broadcasts reaches the fixture's mempool.
class RealWalletModel
{
public:
    RealWalletModel(WalletFixture& node, const std::shared_ptr<wallet::CWallet>& wallet)
    {
        using testing::_;
        ON_CALL(node_interface, getDustRelayFee()).WillByDefault(testing::Return(CFeeRate{DEFAULT_DUST_RELAY_FEE}));
        ON_CALL(node_interface, broadcastTransaction(_, _, _))
            .WillByDefault([&node](CTransactionRef tx, CAmount max_fee, std::string& error) {
                return node::BroadcastTransaction(node.context, tx, error, max_fee,
                                                  node::BroadcastMethod::MEMPOOL_AND_RELAY,
                                                  /*wait_for_listeners=*/true);
            });
        model = std::make_unique<WalletModel>(wallet::MakeWallet(node.wallet_context, wallet), client_model,
                                              platform_style);
    }

    testing::NiceMock<interfaces::MockNode> node_interface;
    OptionsModel options_model{node_interface};
    ClientModel client_model{node_interface, &options_model};
    const PlatformStyle* const platform_style{TestPlatformStyle()};
    std::unique_ptr<WalletModel> model;
};

/// A fresh node with one funded wallet and the GUI's models over it; the GUI settings start empty.
class FundedWalletModelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        QSettings().clear();
        m_funded = m_node.CreateFundedWallet();
        m_models = std::make_unique<RealWalletModel>(m_node, m_funded.wallet);
    }

    WalletFixture m_node;
    WalletFixture::FundedWallet m_funded;
    std::unique_ptr<RealWalletModel> m_models;
};
