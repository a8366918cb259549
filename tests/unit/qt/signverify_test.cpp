/*
 * Drives the sign and verify dialog through its own widgets, over a mocked wallet that signs with
 * one real random key, so the texts, colours and signatures checked are what the dialog really
 * produces. The fixture prepares chain parameters, key, wallet answers, models and dialog, in that
 * order. Its helpers then fill the fields by object name, click, and read back the status label.
 * The wallet lists a legacy and a SegWit address of the same key, which separates a refusal of the
 * address type from a refusal for want of a key.
 */
#include "common/chain_selection.h"
#include "common/sign_message.h"
#include "interfaces/handler.h"
#include "keys/base58.h"
#include "keys/destination.h"
#include "keys/key.h"
#include "keys/key_io.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/wallet/signverifymessagedialog.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/qvalidatedlineedit.h"
#include "unit/qt/looks.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/qt_application.h"
#include "unit/support/signing_context.h"
#include "util/chain_type.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using testing::_;
using testing::NiceMock;
using testing::Return;

namespace {

class SignVerifyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        // Made before the key, which needs it to derive its public key. The check keeps the
        // context of an earlier test in the same process instead of replacing it.
        if (!g_signing_context) g_signing_context.emplace();
        m_key = GenerateRandomKey();
        // One generic lambda fits all the callback types because it ignores its arguments. Without
        // these defaults the mock would return an empty pointer; this gives a real handler whose
        // cleanup does nothing.
        const auto handler = [](auto&&...) { return interfaces::MakeCleanupHandler([] {}); };
        ON_CALL(*m_wallet, handleUnload(_)).WillByDefault(handler);
        ON_CALL(*m_wallet, handleShowProgress(_)).WillByDefault(handler);
        ON_CALL(*m_wallet, handleStatusChanged(_)).WillByDefault(handler);
        ON_CALL(*m_wallet, handleAddressBookChanged(_)).WillByDefault(handler);
        ON_CALL(*m_wallet, handleTransactionChanged(_)).WillByDefault(handler);
        ON_CALL(*m_wallet, handleCanGetAddressesChanged(_)).WillByDefault(handler);
        // Built anew at each call from m_key. The two rows are what the picker test counts on: two
        // in the wallet's table, one of them legacy.
        ON_CALL(*m_wallet, getAddresses()).WillByDefault([this] {
            return std::vector<interfaces::WalletAddress>{
                {PKHash{m_key.GetPubKey()}, true, wallet::AddressPurpose::RECEIVE, "legacy"},
                {WitnessV0KeyHash{m_key.GetPubKey()}, true, wallet::AddressPurpose::RECEIVE, "segwit"},
            };
        });
        ON_CALL(*m_wallet, signMessage(_, _, _))
            .WillByDefault([this](const std::string& message, const PKHash& pkhash, std::string& signature) {
                // Any hash but that of m_key counts as a key the wallet lacks, which is how the
                // stranger's address is refused.
                if (pkhash != PKHash{m_key.GetPubKey()}) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
                return MessageSign(m_key, message, signature) ? SigningResult::OK : SigningResult::SIGNING_FAILED;
            });
        m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
        // The wallet model takes the mock over here and m_owned_wallet becomes null. m_wallet
        // still points to the same object, but only for as long as the model keeps it.
        m_wallet_model = std::make_unique<WalletModel>(std::move(m_owned_wallet), *m_client_model, m_platform_style);
        m_dialog = std::make_unique<SignVerifyMessageDialog>(m_platform_style);
        m_dialog->setModel(m_wallet_model.get());
    }

    // findChild gives null unless a descendant has this exact object name and can be cast to T, so
    // the names used here must follow those in the dialog.
    template <typename T>
    T* Child(const char* name)
    {
        return m_dialog->findChild<T*>(QString::fromLatin1(name));
    }

    // click() emits its signal before it returns, so the label can be read at once without running
    // an event loop. A signature, if one was made, stays in signatureOut_SM for the caller.
    QString Sign(const QString& address, const QString& message)
    {
        m_dialog->showTab_SM(false);
        Child<QValidatedLineEdit>("addressIn_SM")->setText(address);
        Child<QPlainTextEdit>("messageIn_SM")->setPlainText(message);
        Child<QPushButton>("signMessageButton_SM")->click();
        return Child<QLabel>("statusLabel_SM")->text();
    }

    // All three inputs are overwritten, so nothing carries over from an earlier call. The
    // signature goes in as plain text, which lets a test pass something malformed.
    QString Verify(const QString& address, const QString& signature, const QString& message)
    {
        m_dialog->showTab_VM(false);
        Child<QValidatedLineEdit>("addressIn_VM")->setText(address);
        Child<QValidatedLineEdit>("signatureIn_VM")->setText(signature);
        Child<QPlainTextEdit>("messageIn_VM")->setPlainText(message);
        Child<QPushButton>("verifyMessageButton_VM")->click();
        return Child<QLabel>("statusLabel_VM")->text();
    }

    QString Legacy() const { return QString::fromStdString(EncodeDestination(PKHash{m_key.GetPubKey()})); }
    QString Segwit() const { return QString::fromStdString(EncodeDestination(WitnessV0KeyHash{m_key.GetPubKey()})); }

    CKey m_key;
    NiceMock<interfaces::MockNode> m_node;
    OptionsModel m_options_model{m_node};
    std::unique_ptr<NiceMock<interfaces::MockWallet>> m_owned_wallet{
        std::make_unique<NiceMock<interfaces::MockWallet>>()};
    // Declared after m_owned_wallet because members are initialised in declaration order and this
    // one reads it.
    NiceMock<interfaces::MockWallet>* const m_wallet{m_owned_wallet.get()};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    // Members are destroyed in reverse order: the dialog goes first, then the wallet model, then
    // the client model, so none outlives what it was built on.
    std::unique_ptr<ClientModel> m_client_model;
    std::unique_ptr<WalletModel> m_wallet_model;
    std::unique_ptr<SignVerifyMessageDialog> m_dialog;
};

TEST_F(SignVerifyTest, ASignedMessageVerifies)
{
    EXPECT_EQ(Sign(Legacy(), "I owe you 5"), "<nobr>Message signed.</nobr>");
    const QString signature{Child<QLineEdit>("signatureOut_SM")->text()};
    ASSERT_FALSE(signature.isEmpty());
    EXPECT_EQ(Verify(Legacy(), signature, "I owe you 5"), "<nobr>Message verified.</nobr>");
    const QColor verified{NamedColour(Child<QLabel>("statusLabel_VM")->styleSheet())};
    EXPECT_GT(verified.green(), verified.red()) << verified.name().toStdString();

    const QString other_message{Verify(Legacy(), signature, "I owe you 50")};
    // Verification recovers a public key from the signature and the message. With another message
    // that usually gives a different key, but recovery itself can fail; the key is random, so
    // either text may appear.
    EXPECT_TRUE(other_message == "<nobr>Message verification failed.</nobr>" ||
                other_message == "The signature did not match the message digest. Please check the signature and "
                                 "try again.")
        << other_message.toStdString();
    EXPECT_EQ(Verify(Legacy(), "not base64!", "I owe you 5"),
              "The signature could not be decoded. Please check the signature and try again.");
    EXPECT_TRUE(Child<QValidatedLineEdit>("signatureIn_VM")->styleSheet().contains("border")) << "marked invalid";
}

TEST_F(SignVerifyTest, TheVerdictsStayGreenAndRedAndReadInTheDarkLook)
{
    const DarkLook dark;
    // Built while the dark look is in force, unlike the fixture's dialog, which SetUp made before
    // it. Once m_dialog is reset, Child, Sign and Verify can't be used in this test.
    SignVerifyMessageDialog dialog{m_platform_style};
    dialog.setModel(m_wallet_model.get());
    m_dialog.reset();
    dialog.show();
    const auto verdict = [&](bool verifies) {
        dialog.showTab_VM(false);
        dialog.findChild<QValidatedLineEdit*>("addressIn_VM")->setText(Legacy());
        std::string signature;
        ASSERT_TRUE(MessageSign(m_key, "hello", signature));
        dialog.findChild<QValidatedLineEdit*>("signatureIn_VM")->setText(QString::fromStdString(signature));
        // The signature is always made for "hello", so the added question mark alone turns the
        // verdict.
        dialog.findChild<QPlainTextEdit*>("messageIn_VM")->setPlainText(verifies ? "hello" : "hello?");
        dialog.findChild<QPushButton*>("verifyMessageButton_VM")->click();
        const QLabel* status{dialog.findChild<QLabel*>("statusLabel_VM")};
        const QColor colour{NamedColour(status->styleSheet())};
        EXPECT_GE(GUIUtil::ContrastRatio(colour, status->palette().color(status->backgroundRole())), 4.5)
            << status->text().toStdString() << " in " << colour.name().toStdString();
        // Still the colour of its meaning: green when the message verifies, red when it does not.
        EXPECT_EQ(verifies ? colour.green() > colour.red() : colour.red() > colour.green(), true)
            << colour.name().toStdString();
    };
    verdict(true);
    verdict(false);
}

TEST_F(SignVerifyTest, OnlyLegacyKeysOfTheWalletSign)
{
    const QString not_key_hash{
        "The entered address does not refer to a legacy (P2PKH) key. Message signing for SegWit and other non-P2PKH "
        "address types is not supported in this version of Quorvane Core. Please check the address and try again."};
    EXPECT_EQ(Sign(Segwit(), "x"), not_key_hash);
    EXPECT_TRUE(Child<QValidatedLineEdit>("addressIn_SM")->styleSheet().contains("border")) << "marked invalid";
    // The signature text is no real signature, yet the address is what gets reported, so the
    // address is judged first.
    EXPECT_EQ(Verify(Segwit(), "c2ln", "x"), not_key_hash);

    const QString invalid{"The entered address is invalid. Please check the address and try again."};
    EXPECT_EQ(Sign("", "x"), invalid);
    EXPECT_EQ(Verify("", "c2ln", "x"), invalid);

    // Both address fields show an example of the kind they take: a legacy address, whose checksum alone is wrong.
    for (const char* field : {"addressIn_SM", "addressIn_VM"}) {
        const QString placeholder{Child<QValidatedLineEdit>(field)->placeholderText()};
        SCOPED_TRACE(placeholder.toStdString());
        // Skips the five characters of "e.g. ". In "(e.g. abc)" the match is at 1, so from is 6;
        // the last bracket is at 9, and mid(6, 3) gives "abc".
        const qsizetype from{placeholder.indexOf("e.g. ") + 5};
        const std::string example{placeholder.mid(from, placeholder.lastIndexOf(')') - from).toStdString()};
        EXPECT_FALSE(IsValidDestinationString(example));
        std::vector<unsigned char> data;
        ASSERT_TRUE(DecodeBase58(example, data, 64));
        // A decoded legacy address is 1 version byte, 20 bytes of hash and 4 of checksum. Cutting
        // it to 21 drops the checksum, and EncodeBase58Check appends a correct one, so the address
        // must then decode.
        ASSERT_EQ(data.size(), 25u);
        data.resize(21);
        EXPECT_TRUE(std::holds_alternative<PKHash>(DecodeDestination(EncodeBase58Check(data))));
    }

    // A well-formed legacy address of a key the wallet doesn't hold, so it passes the address
    // checks and is refused by signMessage.
    const QString stranger{QString::fromStdString(EncodeDestination(PKHash{GenerateRandomKey().GetPubKey()}))};
    EXPECT_EQ(Sign(stranger, "x"), "<nobr>Private key for the entered address is not available.</nobr>");
    EXPECT_TRUE(Child<QLineEdit>("signatureOut_SM")->text().isEmpty());
    const QColor refused{NamedColour(Child<QLabel>("statusLabel_SM")->styleSheet())};
    EXPECT_GT(refused.red(), refused.green()) << refused.name().toStdString();
}

TEST_F(SignVerifyTest, ThePickerLeavesTheWalletsTableWhole)
{
    AddressTableModel* const shared{m_wallet_model->getAddressTableModel()};
    ASSERT_EQ(shared->rowCount(), 2);
    QString* const listed{new QString};
    // Queued before the click, because the picker is modal and click() doesn't return until it
    // closes. The timer fires inside the picker's own event loop; if no dialog is active, listed
    // stays empty and the check below fails.
    QTimer::singleShot(0, [listed] {
        if (auto* page{qobject_cast<QDialog*>(QApplication::activeModalWidget())}) {
            auto* table{page->findChild<QAbstractItemView*>("tableView")};
            *listed = QString::number(table->model()->rowCount());
            table->selectionModel()->select(table->model()->index(0, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // Ends the modal loop, which lets the click below return with the selected row's
            // address in the field.
            page->accept();
        }
    });
    Child<QPushButton>("addressBookButton_SM")->click();
    EXPECT_EQ(*listed, "1") << "the picker lists the key-hash address only";
    delete listed;
    EXPECT_EQ(Child<QValidatedLineEdit>("addressIn_SM")->text(), Legacy());
    // The same model with both rows still in it shows that the picker's filtering left the shared
    // table alone.
    EXPECT_EQ(m_wallet_model->getAddressTableModel(), shared);
    EXPECT_EQ(shared->rowCount(), 2);
}

} // namespace
