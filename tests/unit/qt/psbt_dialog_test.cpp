/*
 * Drives the PSBT dialog and the wallet frame's load action through their own widgets, over a
 * funded wallet on a real node, and reads the outcome from status text, buttons, files, clipboard
 * and mempool. The fixture makes an unsigned spend of the funded coin, which a test hands to a
 * dialog directly or encodes for the frame to load. File dialogs are modal and block the call that
 * opens them, so whatever answers one is a timer started before that call. Widgets are found by
 * object name, which ties these tests to the names in the dialog's form.
 */
#include "common/messages.h"
#include "interfaces/handler.h"
#include "keys/key_io.h"
#include "psbt/psbt.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/psbtoperationsdialog.h"
#include "qt/wallet/walletframe.h"
#include "qt/wallet/walletview.h"
#include "qt/widgets/guiutil.h"
#include "serialize/streams.h"
#include "unit/qt/looks.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/real_wallet_model.h"
#include "unit/support/temp_directory.h"
#include "unit/support/wallet_fixture.h"
#include "util/encodings.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Bytes(const PartiallySignedTransaction& psbt)
{
    DataStream stream;
    stream << psbt;
    return stream.str();
}

std::string ReadFile(const fs::path& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
    // empty string, so a save that never happened shows up in the caller's check of the contents.
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, {}};
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a dialog is asked to load it. Empty `bytes` still create the file.
    std::ofstream{path, std::ios::binary} << bytes;
}

/// Answers the next file dialog with `path` and hands back the name that the dialog suggested.
class FileDialogAnswer
{
public:
    // Must be constructed before the call that opens the dialog and outlive it: that call blocks,
    // and the timer fires inside the dialog's event loop, every 10 ms, until a file dialog is the
    // active modal widget.
    explicit FileDialogAnswer(const fs::path& path)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, path] {
            // No modal widget, or one of another kind, gives null here, and the next tick looks
            // again.
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // Stopped first, so that one object answers a single dialog.
            m_timer.stop();
            // Read before the name field is overwritten below, since the selection follows that
            // field.
            if (!dialog->selectedFiles().isEmpty()) suggested = dialog->selectedFiles().front();
            // The name is typed as a user would, and the dialog finished without the checks of a typed name,
            // which open boxes of their own.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path.string()));
            // done() is protected in QFileDialog and public in QDialog; the call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
        m_timer.start(10);
    }

    // Stays empty when the dialog offered no name or never came up.
    QString suggested;

private:
    QTimer m_timer;
};

// Adds a second wallet on the same node as payee, so that one output of the spend is foreign to
// the funded wallet and the other is its own.
class PSBTDialogTest : public FundedWalletModelTest
{
protected:
    void SetUp() override
    {
        // Has to come first: it makes m_funded, which the change script below is taken from.
        FundedWalletModelTest::SetUp();
        m_payee = m_node.NewScript(*m_node.CreateWallet("payee"));
        m_change = m_node.NewScript(*m_funded.wallet);
    }

    /// An unsigned spend of the funded coin: one coin to the payee, the rest less `fee` back to the wallet.
    PartiallySignedTransaction Unsigned(CAmount fee)
    {
        // The outputs fix the fee: with this fixture's coin of 50 QZN and a fee of 10000, the
        // change is 50 - 1 - 0.0001 = 48.9999 QZN. The input names the coin but not its value, so
        // the fee cannot be worked out until a wallet fills that in.
        CMutableTransaction tx;
        tx.vin.emplace_back(m_funded.coin);
        tx.vout.emplace_back(COIN, m_payee);
        tx.vout.emplace_back(m_funded.value - COIN - fee, m_change);
        return PartiallySignedTransaction{tx, 0};
    }

    // Status and Button use the child they find without a check, so the name must belong to a
    // child of that type in the dialog.
    static std::string Status(QDialog& dialog) { return dialog.findChild<QLabel*>("statusBar")->text().toStdString(); }
    static QPushButton& Button(QDialog& dialog, const char* name) { return *dialog.findChild<QPushButton*>(name); }

    CScript m_payee;
    CScript m_change;
    // The fixture is made anew for each test, so file names need to be unique within one test
    // only.
    TempDirectory m_dir;
};

// Takes each file through load, sign, save, reload and broadcast. Both files hold the same
// unsigned transaction, so in the second round the spend broadcast in the first is already in the
// mempool, and the same statuses are expected again.
TEST_F(PSBTDialogTest, BinaryAndBase64FilesLoadAreSignedSavedReloadedAndBroadcast)
{
    WalletFrame frame{m_models->platform_style, nullptr};
    frame.setClientModel(&m_models->client_model);
    // A frame with no wallet shown opens a PSBT for reading only, so the view is added and made
    // current for the Sign button to be enabled.
    ASSERT_TRUE(frame.addView(new WalletView(m_models->model.get(), m_models->platform_style, nullptr)));
    frame.setCurrentWallet(m_models->model.get());

    const PartiallySignedTransaction psbt{Unsigned(10000)};
    WriteFile(m_dir / "binary.psbt", Bytes(psbt));
    // Base64 text as other programs save it, with a line break at its end.
    WriteFile(m_dir / "text.psbt", EncodePsbtBase64(psbt) + "\n");
    // The answer exists before gotoLoadPSBT(false) blocks in the file dialog; with `true` the PSBT
    // would come from the clipboard instead. The dialog returned belongs to the frame and is the
    // first child of its type.
    const auto load{[&](const fs::path& path) {
        const FileDialogAnswer answer{path};
        frame.gotoLoadPSBT(false);
        auto* dialog = frame.findChild<PSBTOperationsDialog*>();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }};
    const auto address{[](const CScript& script) {
        CTxDestination dest;
        ExtractDestination(script, dest);
        return EncodeDestination(dest);
    }};
    const std::string payee{address(m_payee)};

    for (const char* name : {"binary.psbt", "text.psbt"}) {
        SCOPED_TRACE(name);
        PSBTOperationsDialog* dialog{load(m_dir / name)};
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(Status(*dialog), "Transaction still needs signature(s).");
        EXPECT_TRUE(Button(*dialog, "signTransactionButton").isEnabled());
        EXPECT_FALSE(Button(*dialog, "broadcastTransactionButton").isEnabled());
        const QString description{dialog->findChild<QTextEdit*>("transactionDescription")->toPlainText()};
        EXPECT_TRUE(description.contains(QString::fromStdString("Sends 1.00000000 QZN to " + payee)));
        EXPECT_TRUE(description.contains("(own address)"));
        EXPECT_TRUE(description.contains("Pays transaction fee: 0.00010000 QZN"));
        EXPECT_TRUE(description.contains("Transaction has 1 unsigned input(s)."));

        // click() runs the connected slots before it returns, so the new status can be read on the
        // next line.
        Button(*dialog, "signTransactionButton").click();
        EXPECT_EQ(Status(*dialog), "Signed transaction successfully. Transaction is ready to broadcast.");
        EXPECT_TRUE(Button(*dialog, "broadcastTransactionButton").isEnabled());

        const fs::path saved{m_dir / (std::string{"signed-"} + name)};
        {
            FileDialogAnswer answer{saved};
            Button(*dialog, "saveButton").click();
            // The name offered is each output's address and amount, in order.
            EXPECT_EQ(QFileInfo{answer.suggested}.fileName().toStdString(),
                      payee + "-1.00000000-" + address(m_change) + "-48.99990000.psbt");
        }
        EXPECT_EQ(Status(*dialog), "PSBT saved to disk.");
        const std::string bytes{ReadFile(saved)};
        // The save is binary whichever form was loaded: both rounds expect the same five leading
        // bytes. On a shorter file substr() gives what there is, so the check fails without
        // throwing.
        EXPECT_EQ(bytes.substr(0, 5), "\x70\x73\x71\x74\xff");
        // The old dialog has to be gone before the next load, or findChild() could return it in
        // place of the new one.
        dialog->close();
        QApplication::processEvents();

        dialog = load(saved);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(Status(*dialog), "Transaction is fully signed and ready for broadcast.");
        EXPECT_FALSE(Button(*dialog, "signTransactionButton").isEnabled());
        Button(*dialog, "broadcastTransactionButton").click();
        // The expected transaction ID is worked out from the saved bytes, independently of the
        // dialog that reports it.
        const auto signed_psbt{ParsePsbtBytes(std::as_bytes(std::span{bytes}))};
        ASSERT_TRUE(signed_psbt);
        CMutableTransaction tx;
        ASSERT_TRUE(FinalizeAndExtractPSBT(*const_cast<PartiallySignedTransaction*>(&*signed_psbt), tx));
        const Txid txid{CTransaction{tx}.GetHash()};
        EXPECT_EQ(Status(*dialog), "Transaction broadcast successfully! Transaction ID: " + txid.GetHex());
        EXPECT_TRUE(m_node.Mempool().exists(txid));
        dialog->close();
        QApplication::processEvents();
    }
}

// At about 200 virtual bytes the limit allows roughly 0.02 QZN, and the fee here is 1 QZN, some
// fifty times as much. Signing still succeeds; the refusal comes from the node's broadcast code,
// which the mocked node interface calls.
TEST_F(PSBTDialogTest, TheNodeRefusesAFeeAboveTheRateLimitForTheTransactionsSize)
{
    PSBTOperationsDialog dialog{nullptr, m_models->model.get(), &m_models->client_model};
    // Far above 0.1 QZN per 1000 virtual bytes for a transaction of about 200.
    dialog.openWithPSBT(Unsigned(COIN));
    Button(dialog, "signTransactionButton").click();
    // click() does nothing on a disabled button, so a failure to sign is caught here and not
    // mistaken for a wrong broadcast status.
    ASSERT_TRUE(Button(dialog, "broadcastTransactionButton").isEnabled());
    Button(dialog, "broadcastTransactionButton").click();
    EXPECT_EQ(Status(dialog), "Transaction broadcast failed: " +
                                  common::TransactionErrorString(node::TransactionError::MAX_FEE_EXCEEDED).translated);
    EXPECT_EQ(m_node.Mempool().size(), 0u);
    EXPECT_EQ(dialog.findChild<QLabel*>("statusBar")->styleSheet(), "QLabel { background-color : red }");
}

// The dialog asks for an unlock through the requireUnlock signal. The handlers here run inside the
// emitting call, so what they do to the wallet decides whether the same click goes on to sign.
TEST_F(PSBTDialogTest, SigningAskedToUnlockSignsOnlyWhenTheWalletIsUnlocked)
{
    ASSERT_TRUE(m_funded.wallet->EncryptWallet(SecureString{"secret"}));
    WalletModel& model{*m_models->model};
    ASSERT_EQ(model.getEncryptionStatus(), WalletModel::Locked);
    PSBTOperationsDialog dialog{nullptr, &model, &m_models->client_model};
    dialog.openWithPSBT(Unsigned(10000));
    // A locked wallet still offers signing; the question comes with the click.
    ASSERT_TRUE(Button(dialog, "signTransactionButton").isEnabled());

    // The user cancels the pass-phrase question.
    int asked{0};
    // Counting without unlocking is what a cancelled question looks like to the dialog. The
    // connection is kept so that it can be removed before the second attempt.
    auto cancelled{QObject::connect(&model, &WalletModel::requireUnlock, [&] { ++asked; })};
    Button(dialog, "signTransactionButton").click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Status(dialog), "Cannot sign inputs while wallet is locked.");
    EXPECT_FALSE(Button(dialog, "broadcastTransactionButton").isEnabled());
    QObject::disconnect(cancelled);

    // Answered, the signing goes through and the wallet is locked again afterwards.
    QObject::connect(&model, &WalletModel::requireUnlock,
                     [&] { model.setWalletLocked(false, SecureString{"secret"}); });
    Button(dialog, "signTransactionButton").click();
    EXPECT_EQ(Status(dialog), "Signed transaction successfully. Transaction is ready to broadcast.");
    EXPECT_TRUE(Button(dialog, "broadcastTransactionButton").isEnabled());
    // The unlock lasted for that one signing only.
    EXPECT_EQ(model.getEncryptionStatus(), WalletModel::Locked);
}

TEST_F(PSBTDialogTest, ASaveThatCannotBeWrittenIsReportedAndACancelledOneChangesNothing)
{
    PSBTOperationsDialog dialog{nullptr, m_models->model.get(), &m_models->client_model};
    dialog.openWithPSBT(Unsigned(10000));
    // Taken from the dialog, so the check after the cancelled save does not depend on the wording.
    const std::string before{Status(dialog)};
    {
        // Cancelling leaves the status as it was and writes nothing.
        QTimer::singleShot(50, [] {
            // Timer events need a running event loop, which the modal file dialog provides while
            // click() below is still waiting in it.
            if (auto* file_dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                file_dialog->reject();
            }
        });
        Button(dialog, "saveButton").click();
        EXPECT_EQ(Status(dialog), before);
    }
    // The parent directory is never created, so opening the file fails whatever rights the tests
    // run with.
    const fs::path unwritable{m_dir / "missing" / "out.psbt"};
    {
        FileDialogAnswer answer{unwritable};
        Button(dialog, "saveButton").click();
    }
    EXPECT_EQ(Status(dialog), "PSBT could not be saved to " + unwritable.string() + ".");
    EXPECT_EQ(dialog.findChild<QLabel*>("statusBar")->styleSheet(), "QLabel { background-color : red }");
    EXPECT_FALSE(fs::exists(unwritable));
}

// Opens the same transaction twice with no wallet model, once with the input data that a wallet
// added and once without, to show what the dialog can tell from the PSBT alone.
TEST_F(PSBTDialogTest, WithoutAWalletThePSBTCanBeReadButNotSigned)
{
    // Filled by the wallet, the inputs are known; a bare one lacks them.
    PSBTOperationsDialog with_wallet{nullptr, m_models->model.get(), &m_models->client_model};
    with_wallet.openWithPSBT(Unsigned(10000));
    Button(with_wallet, "copyToClipboardButton").click();
    EXPECT_EQ(Status(with_wallet), "PSBT copied to clipboard.");
    // The copy is Base64 text of the PSBT as the dialog holds it, so it carries the input data
    // that the wallet filled in on opening.
    const auto filled{ParsePsbtFromBase64(QApplication::clipboard()->text().toStdString())};
    ASSERT_TRUE(filled);

    struct Case {
        const char* what;
        PartiallySignedTransaction psbt;
        std::string status;
        QString description;
    };
    // A fee is inputs less outputs, so it can be shown only in the first case, although both spend
    // the same coin with the same fee of 10000.
    const Case cases[]{
        {"inputs known", *filled, "Transaction still needs signature(s). (But no wallet is loaded.)",
         "Pays transaction fee: 0.00010000 QZN"},
        {"inputs unknown", Unsigned(10000), "Transaction is missing some information about inputs.",
         "Unable to calculate transaction fee or total transaction amount."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second argument is the wallet model; null leaves the dialog with the client model
        // alone.
        PSBTOperationsDialog dialog{nullptr, nullptr, &m_models->client_model};
        dialog.openWithPSBT(c.psbt);
        EXPECT_EQ(Status(dialog), c.status);
        EXPECT_EQ(dialog.findChild<QLabel*>("statusBar")->styleSheet(), "QLabel { background-color : orange }");
        EXPECT_FALSE(Button(dialog, "signTransactionButton").isEnabled());
        EXPECT_FALSE(Button(dialog, "broadcastTransactionButton").isEnabled());
        EXPECT_TRUE(dialog.findChild<QTextEdit*>("transactionDescription")->toPlainText().contains(c.description));
    }
}

// Looks at the painted pixels, since the colour of the rule is not part of the plain text.
TEST_F(PSBTDialogTest, TheLineBetweenTheFeeAndTheTotalShowsInBothLooks)
{
    // Returns the rule's colour and the field's. If no rule is found, the size check has already
    // failed and an invalid colour stands in, because front() on an empty vector is undefined.
    const auto rule_on = [](const QTextEdit& description) {
        const QColor field{description.palette().color(QPalette::Base)};
        const std::vector<QColor> rules{RuleColours(description.viewport()->grab().toImage(), field)};
        EXPECT_EQ(rules.size(), 1u);
        return std::pair{rules.empty() ? QColor() : rules.front(), field};
    };
    {
        // Declared before the dialog, so that it outlives it, and gone at the end of the block,
        // before the second half reads the application's palette.
        const DarkLook dark;
        PSBTOperationsDialog dialog{nullptr, m_models->model.get(), &m_models->client_model};
        dialog.openWithPSBT(Unsigned(10000));
        dialog.show();
        QApplication::processEvents();
        auto* description{dialog.findChild<QTextEdit*>("transactionDescription")};
        ASSERT_TRUE(description->toPlainText().contains("Total Amount"));
        const auto [rule, field]{rule_on(*description)};
        EXPECT_GE(GUIUtil::ContrastRatio(rule, field), 3) << rule.name().toStdString();
    }
    // The platform's rule is Qt's own, in the palette's shade, and so follows the palette when the desktop changes it.
    const QPalette before{QApplication::palette()};
    PSBTOperationsDialog dialog{nullptr, m_models->model.get(), &m_models->client_model};
    dialog.openWithPSBT(Unsigned(10000));
    dialog.show();
    QApplication::processEvents();
    auto* description{dialog.findChild<QTextEdit*>("transactionDescription")};
    EXPECT_EQ(rule_on(*description).first.name().toStdString(), before.color(QPalette::Dark).name().toStdString());
    QPalette changed{before};
    changed.setColor(QPalette::Dark, QColor(0x40, 0x40, 0x90));
    // The dialog stays open across the change: the description already on screen must be repainted
    // in the new shade, not built again.
    QApplication::setPalette(changed);
    QApplication::processEvents();
    EXPECT_EQ(rule_on(*description).first.name().toStdString(), "#404090");
    // The application object is shared by the tests of the process, so the palette is put back for
    // those that follow.
    QApplication::setPalette(before);
}

// No view is added to this frame, so no wallet is shown. Refusals arrive through the frame's
// message signal and are collected in order as title, text and style in hexadecimal.
TEST_F(PSBTDialogTest, WhatIsNotAPSBTIsRefusedWithItsReasonAndNoDialog)
{
    WalletFrame frame{m_models->platform_style, nullptr};
    frame.setClientModel(&m_models->client_model);
    QStringList messages;
    QObject::connect(&frame, &WalletFrame::message, [&](const QString& title, const QString& text, unsigned style) {
        messages << title + "|" + text + "|" + QString::number(style, 16);
    });
    const std::string base64{EncodePsbtBase64(Unsigned(10000))};

    // The clipboard's text is taken as it is: a line break after it is not Base64.
    QApplication::clipboard()->setText(QString::fromStdString(base64 + "\n"));
    // The file loader accepts the same trailing line break, as text.psbt shows in the first test.
    frame.gotoLoadPSBT(true);
    EXPECT_EQ(messages, QStringList{"Error|Unable to decode PSBT from clipboard (invalid base64)|10000402"});

    // A file of 10^8 bytes is too big; Base64 broken over lines is read as binary, which does not parse.
    const fs::path big{m_dir / "big.psbt"};
    WriteFile(big, "");
    // Grows the empty file to its size without passing 10^8 bytes through a stream.
    std::filesystem::resize_file(big, 100000000);
    std::string broken{base64};
    // Placed inside the text, because a break at the end of a file would be accepted.
    broken.insert(40, "\n");
    WriteFile(m_dir / "broken.psbt", broken);
    for (const char* name : {"big.psbt", "broken.psbt"}) {
        const FileDialogAnswer answer{m_dir / name};
        frame.gotoLoadPSBT(false);
    }
    // One message from the clipboard and two from the files; the list is indexed below, so a wrong
    // count must stop the test.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[1], "Error|PSBT file must be smaller than 100 MiB|10000402");
    EXPECT_TRUE(messages[2].startsWith("Error|Unable to decode PSBT\n")) << messages[2].toStdString();
    // Longer than the fixed parts put together means that some reason stands between them,
    // whatever its wording.
    EXPECT_GT(messages[2].size(), QString{"Error|Unable to decode PSBT\n|10000402"}.size());
    EXPECT_EQ(frame.findChild<PSBTOperationsDialog*>(), nullptr);

    // Without a wallet shown, a good PSBT still opens, for reading.
    QApplication::clipboard()->setText(QString::fromStdString(base64));
    frame.gotoLoadPSBT(true);
    auto* dialog{frame.findChild<PSBTOperationsDialog*>()};
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(Button(*dialog, "signTransactionButton").isEnabled());
    EXPECT_EQ(messages.size(), 3);
    dialog->close();
    QApplication::processEvents();
}

} // namespace
