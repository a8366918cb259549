// The encryption dialog when the node stops while the wallet's new keys are being derived.

#include "interfaces/handler.h"
#include "qt/models/askpassphrasedialog.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/real_wallet_model.h"
#include "unit/support/wallet_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>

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

    AskPassphraseDialog dialog{AskPassphraseDialog::Encrypt, nullptr};
    dialog.setModel(models.model.get());
    dialog.findChild<QLineEdit*>("passEdit2")->setText("a pass phrase");
    dialog.findChild<QLineEdit*>("passEdit3")->setText("a pass phrase");
    QStringList boxes;
    ModalDriver driver;
    driver.then([&](QWidget& modal) {
        auto* confirm{qobject_cast<QMessageBox*>(&modal)};
        if (!confirm) return false;
        confirm->button(QMessageBox::Yes)->click();
        return true;
    });
    driver.then([&](QWidget& modal) {
        boxes << modal.windowTitle();
        modal.close();
        return false;
    });
    dialog.accept();

    // The file was never encrypted, and the user is asked nothing more while the node stops.
    EXPECT_EQ(boxes.join(", ").toStdString(), "");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
