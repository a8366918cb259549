// The encryption dialog when the node stops while the wallet's new keys are being derived.

#include "interfaces/handler.h"
#include "unit/qt/encrypt_dialog.h"
#include "unit/qt/real_wallet_model.h"
#include "unit/support/wallet_fixture.h"

#include <QDialog>
#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(AskPassphraseStop, AnEncryptionThatTheNodeStopsIsNeitherToldAsDoneNorAsAFailure)
{
    GuiTestApplication();
    QSettings().clear();
    WalletFixture node;
    const std::shared_ptr<wallet::CWallet> wallet{node.CreateWallet("w")};
    // More new keys than one batch of derivation, so that the stop is seen while they are derived.
    wallet->m_keypool_size = 2500;
    RealWalletModel models{node, wallet};
    ON_CALL(models.node_interface, shutdownRequested()).WillByDefault(testing::Return(true));
    node.context.shutdown_request();

    const auto [boxes, result]{EncryptThroughTheDialog(*models.model, "a pass phrase")};

    // The file was never encrypted, and the user is asked nothing more while the node stops.
    EXPECT_EQ(boxes.join(", ").toStdString(), "");
    EXPECT_EQ(result, QDialog::Accepted);
}

} // namespace
