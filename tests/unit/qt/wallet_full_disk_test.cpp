#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "keys/output_type.h"
#include "qt/models/preparedtransaction.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/wallet/receivecoinsdialog.h"
#include "qt/wallet/receiverequestdialog.h"
#include "unit/qt/encrypt_dialog.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/payments.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/real_wallet_model.h"
#include "unit/support/temp_directory.h"
#include "unit/support/wallet_fixture.h"
#include "util/fs.h"
#include "util/result.h"
#include "wallet/db/database.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/wallet.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

using testing::HasSubstr;

namespace {

/// A funded wallet in a file that takes writes until the test says that its disk is full, under the GUI's models. A
/// failure that escaped the wallet's interface here would end the graphical program, as it runs its calls on the
/// GUI thread.
class WalletFullDiskTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        QSettings().clear();
        wallet::DatabaseOptions options{.require_create = true};
        wallet::DatabaseStatus status;
        bilingual_str error;
        auto database{wallet::MakeDatabase(m_dir / "w", options, status, error)};
        ASSERT_TRUE(database) << error.untranslated;
        auto faulty{std::make_unique<FaultyDatabase>(std::move(database))};
        m_switches = faulty->switches;
        m_funded = m_node.CreateFundedWallet(std::move(faulty));
        PayFallbackFee(*m_funded.wallet, CFeeRate{20000});
        m_models = std::make_unique<RealWalletModel>(m_node, m_funded.wallet);
    }

    void FillDisk()
    {
        m_switches->no_room = true;
        m_switches->fail_writes = true;
    }
    /// Has the GUI's model make `prepared` from the funded wallet, as the send page does before it asks to send.
    void Prepare(PreparedTransaction& prepared)
    {
        Model().updateTransaction();
        Model().pollBalanceChanged();
        ASSERT_EQ(Model().prepareTransaction(prepared, wallet::CCoinControl{}).status, WalletModel::OK);
    }
    WalletModel& Model() { return *m_models->model; }

    TempDirectory m_dir;
    WalletFixture m_node;
    std::shared_ptr<FaultyDatabase::Switches> m_switches;
    WalletFixture::FundedWallet m_funded;
    std::unique_ptr<RealWalletModel> m_models;
};

TEST_F(WalletFullDiskTest, ANewReceivingAddressFailsAndHandsOutNothing)
{
    AddressTableModel& table{*Model().getAddressTableModel()};
    const int rows{table.rowCount({})};
    FillDisk();
    EXPECT_EQ(table.addRow(AddressTableModel::Receive, "on a full disk", "", OutputType::BECH32), "");
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::KEY_GENERATION_FAILURE);
    EXPECT_EQ(table.rowCount({}), rows);
    // The receive page shows this beneath its own message.
    EXPECT_THAT(table.getEditError().toStdString(),
                HasSubstr("The disk is full: no address was handed out, and the wallet is as it was."));

    // The interface says why, and once there is room again the next address is handed out as usual.
    const auto refused{Model().wallet().getNewDestination(OutputType::BECH32, "")};
    ASSERT_FALSE(refused);
    EXPECT_THAT(ResultErrorText(refused).untranslated, HasSubstr("failed"));
    EXPECT_THAT(ResultErrorText(refused).untranslated, HasSubstr("The disk is full"));
    m_switches->fail_writes = false;
    EXPECT_NE(table.addRow(AddressTableModel::Receive, "with room", "", OutputType::BECH32), "");
}

TEST_F(WalletFullDiskTest, TheReceivePageSaysThatTheDiskIsFull)
{
    ReceiveCoinsDialog page{m_models->platform_style};
    page.setModel(&Model());
    QString told;
    ModalDriver driver;
    driver.then([&](QWidget& modal) {
        auto* box{qobject_cast<QMessageBox*>(&modal)};
        if (!box) return false;
        told = box->windowTitle() + ": " + box->text();
        box->close();
        return true;
    });
    FillDisk();
    page.findChild<QPushButton*>("receiveButton")->click();
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(told.startsWith("New receiving address: Could not generate new bech32 address\n\n"))
        << told.toStdString();
    EXPECT_THAT(told.toStdString(),
                HasSubstr("The disk is full: no address was handed out, and the wallet is as it was."));
    EXPECT_EQ(page.findChild<ReceiveRequestDialog*>(), nullptr);
}

TEST_F(WalletFullDiskTest, AWatchOnlyExportWhoseTopUpFailsSaysWhyAndWritesNoFile)
{
    const fs::path destination{m_dir / "watch-only.dat"};
    FillDisk();
    const auto exported{Model().wallet().exportWatchOnlyWallet(destination)};
    ASSERT_FALSE(exported);
    EXPECT_THAT(ResultErrorText(exported).untranslated, HasSubstr("failed"));
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(WalletFullDiskTest, ASendIsRefusedWithItsReasonAndLosesNothing)
{
    // Made while there is room, committed once there is none: the change address is already written then.
    PreparedTransaction prepared{{Recipient(Payee(1), COIN)}};
    ASSERT_NO_FATAL_FAILURE(Prepare(prepared));
    QSignalSpy messages{&Model(), &WalletModel::message};
    QSignalSpy sent{&Model(), &WalletModel::coinsSent};
    FillDisk();
    EXPECT_FALSE(Model().sendCoins(prepared));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), "Send Coins");
    EXPECT_FALSE(messages.at(0).at(1).toString().isEmpty());
    EXPECT_EQ(sent.count(), 0);
    EXPECT_FALSE(
        WITH_LOCK(m_funded.wallet->cs_wallet, return m_funded.wallet->GetWalletTx(prepared.transaction()->GetHash())));
    EXPECT_EQ(m_node.Mempool().size(), 0u);

    // Without a file to write the change into, the same payment is refused before anything is made.
    PreparedTransaction again{{Recipient(Payee(1), COIN)}};
    EXPECT_EQ(Model().prepareTransaction(again, wallet::CCoinControl{}).status, WalletModel::TransactionCreationFailed);
    EXPECT_EQ(messages.count(), 2);
    EXPECT_EQ(Model().wallet().getBalance(), m_funded.value);
}

TEST_F(WalletFullDiskTest, ASendThatTheWalletStoredStandsWhenWhatFollowsThrows)
{
    PreparedTransaction prepared{{Recipient(Payee(1), COIN)}};
    ASSERT_NO_FATAL_FAILURE(Prepare(prepared));
    QSignalSpy messages{&Model(), &WalletModel::message};
    QSignalSpy sent{&Model(), &WalletModel::coinsSent};
    const Txid txid{prepared.transaction()->GetHash()};

    // A failure once the record is on disk: a send answered as failed there would invite the user to pay again.
    const auto throwing{Model().wallet().handleTransactionChanged([&](const Txid& changed, ChangeType status) {
        if (changed == txid && status == CT_NEW) throw std::runtime_error{"a listener failed"};
    })};
    EXPECT_TRUE(Model().sendCoins(prepared));
    EXPECT_EQ(messages.count(), 0);
    EXPECT_EQ(sent.count(), 1);
    EXPECT_TRUE(WITH_LOCK(m_funded.wallet->cs_wallet, return m_funded.wallet->GetWalletTx(txid)));
    EXPECT_TRUE(m_node.Mempool().exists(txid));
}

TEST_F(WalletFullDiskTest, AnEncryptionOntoAFullDiskSaysSoAndTheProgramAndTheWalletGoOnAsTheyWere)
{
    const auto encrypt{
        [&] { return EncryptThroughTheDialog(Model(), "a pass phrase").first.join("\n").toStdString(); }};
    const std::string address{EncodeDestination(*Model().wallet().getNewDestination(OutputType::BECH32, ""))};
    FillDisk();
    const std::string told{encrypt()};
    EXPECT_THAT(told, testing::StartsWith("Wallet encryption failed: ")) << told;
    EXPECT_THAT(told, HasSubstr("The disk is full: the wallet was not encrypted, and is as it was.")) << told;
    EXPECT_EQ(Model().getEncryptionStatus(), WalletModel::Unencrypted);
    // Nothing stops the program: the wallet goes on with the keys that its file holds.
    EXPECT_EQ(m_node.context.exit_status, EXIT_SUCCESS);
    EXPECT_FALSE(m_node.context.shutdown_signal->IsSet());
    EXPECT_TRUE(Model().wallet().isSpendable(DecodeDestination(address)));

    m_switches->fail_writes = false;
    EXPECT_THAT(encrypt(), testing::StartsWith("Wallet encrypted: "));
    EXPECT_EQ(Model().getEncryptionStatus(), WalletModel::Locked);
}

} // namespace
