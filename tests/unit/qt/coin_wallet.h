#pragma once

#include "common/chain_selection.h"
#include "interfaces/handler.h"
#include "keys/destination.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/coincontroldialog.h"
#include "qt/widgets/platformstyle.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/qt_application.h"
#include "util/chain_type.h"
#include "wallet/spend/coincontrol.h"

#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

/// A wallet whose coins sit under the destinations the test files them under, with locks kept in a set and labels in
/// a list, and whose minimum fee is one zequin per byte.
class CoinWallet : public testing::NiceMock<interfaces::MockWallet>
{
public:
    CoinWallet()
    {
        using testing::_;
        interfaces::StubNotificationHandlers(*this);
        // As a wallet lists its coins: those spent are left out, though their records still answer.
        ON_CALL(*this, listCoins()).WillByDefault([this] {
            interfaces::WalletCoinsList unspent;
            for (const auto& [group, coins] : groups) {
                for (const auto& entry : coins)
                    if (!std::get<1>(entry).is_spent) unspent[group].push_back(entry);
            }
            return unspent;
        });
        ON_CALL(*this, getCoins(_)).WillByDefault([this](const std::vector<COutPoint>& outpoints) {
            std::vector<interfaces::WalletTxOut> out;
            for (const COutPoint& outpoint : outpoints)
                out.push_back(Find(outpoint));
            return out;
        });
        ON_CALL(*this, getMinimumFee(_, _, _, _)).WillByDefault([](unsigned int bytes, auto&&...) {
            return CAmount{bytes};
        });
        ON_CALL(*this, getAddresses()).WillByDefault([this] { return addresses; });
        ON_CALL(*this, getAddress(_, _, _))
            .WillByDefault([this](const CTxDestination& dest, std::string* name, wallet::AddressPurpose* purpose) {
                for (const interfaces::WalletAddress& entry : addresses) {
                    if (entry.dest != dest) continue;
                    if (name) *name = entry.name;
                    if (purpose) *purpose = entry.purpose;
                    return true;
                }
                return false;
            });
        ON_CALL(*this, isLockedCoin(_)).WillByDefault([this](const COutPoint& o) { return locked.contains(o); });
        ON_CALL(*this, lockCoin(_, _)).WillByDefault([this](const COutPoint& o, bool) {
            return locked.insert(o), true;
        });
        ON_CALL(*this, unlockCoin(_)).WillByDefault([this](const COutPoint& o) { return locked.erase(o), true; });
        ON_CALL(*this, listLockedCoins(_)).WillByDefault([this](std::vector<COutPoint>& out) {
            out.insert(out.end(), locked.begin(), locked.end());
        });
    }

    /// Files `coin` at `outpoint` under `group`, in place of any earlier record of that outpoint.
    void Add(const CTxDestination& group, const COutPoint& outpoint, const interfaces::WalletTxOut& coin)
    {
        for (auto& [_, coins] : groups)
            std::erase_if(coins, [&](const auto& entry) { return std::get<0>(entry) == outpoint; });
        groups[group].emplace_back(outpoint, coin);
    }

    /// The unknown output for an outpoint that was never filed.
    interfaces::WalletTxOut Find(const COutPoint& outpoint) const
    {
        for (const auto& [_, coins] : groups) {
            for (const auto& [o, coin] : coins)
                if (o == outpoint) return coin;
        }
        return {};
    }

    interfaces::WalletCoinsList groups;
    std::vector<interfaces::WalletAddress> addresses;
    std::set<COutPoint> locked;
};

/// The models over a `CoinWallet`, a coin control to pick into, and the summary's class-wide inputs reset around
/// each test. The node's dust relay rate is the default one.
class CoinControlTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        QSettings().clear();
        ON_CALL(m_node, getDustRelayFee()).WillByDefault(testing::Return(CFeeRate{3000}));
        CoinControlDialog::recipientAmounts.clear();
        CoinControlDialog::subtractFeeFromRecipients = false;
    }

    void TearDown() override
    {
        CoinControlDialog::recipientAmounts.clear();
        CoinControlDialog::subtractFeeFromRecipients = false;
        QSettings().clear();
    }

    /// Made on first use, so that a test can file coins and labels before the models read them.
    WalletModel& Model()
    {
        if (!m_wallet_model) {
            m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
            m_wallet_model =
                std::make_unique<WalletModel>(std::move(m_owned_wallet), *m_client_model, m_platform_style);
        }
        return *m_wallet_model;
    }

    testing::NiceMock<interfaces::MockNode> m_node;
    OptionsModel m_options_model{m_node};
    std::unique_ptr<CoinWallet> m_owned_wallet{std::make_unique<CoinWallet>()};
    CoinWallet* const m_wallet{m_owned_wallet.get()};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    std::unique_ptr<ClientModel> m_client_model;
    std::unique_ptr<WalletModel> m_wallet_model;
    wallet::CCoinControl m_coin_control;
};
