/*
 * Follows receive requests from the page's button through the table model into the wallet's
 * storage and back after a restart. Most tests use a mock wallet that keeps the serialized records
 * in a map and can be told to refuse writes; the last uses a real encrypted wallet loaded from its
 * file. Stored records are put in before the wallet model is built, as the table reads them then.
 * Later checks compare the table's rows with the map, since the two must agree even after a failed
 * write.
 */
#include "common/chain_selection.h"
#include "interfaces/handler.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/qrimagewidget.h"
#include "qt/wallet/receivecoinsdialog.h"
#include "qt/wallet/receiverequestdialog.h"
#include "qt/wallet/recentrequeststablemodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/real_wallet_model.h"
#include "unit/support/temp_directory.h"
#include "unit/support/wallet_fixture.h"
#include "unit/wallet/wallet_test_wallets.h"
#include "util/chain_type.h"
#include "util/encodings.h"
#include "wallet/keys/flags.h"
#include "wallet/wallet.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableView>

#include <array>
#include <cstdio>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

using testing::_;
using testing::NiceMock;
using testing::Return;

namespace {

/// A wallet whose stored receive requests are a map from (destination, id) to bytes, as the wallet keeps them.
class RequestWallet : public NiceMock<interfaces::MockWallet>
{
public:
    // Sets default actions only, so a test can replace any of them with its own ON_CALL.
    RequestWallet()
    {
        // One generic lambda fits all six signatures. It returns a handler that does nothing on
        // disconnecting, where the mock's own default would be a null pointer.
        const auto handler = [](auto&&...) { return interfaces::MakeCleanupHandler([] {}); };
        ON_CALL(*this, handleUnload(_)).WillByDefault(handler);
        ON_CALL(*this, handleShowProgress(_)).WillByDefault(handler);
        ON_CALL(*this, handleStatusChanged(_)).WillByDefault(handler);
        ON_CALL(*this, handleAddressBookChanged(_)).WillByDefault(handler);
        ON_CALL(*this, handleTransactionChanged(_)).WillByDefault(handler);
        ON_CALL(*this, handleCanGetAddressesChanged(_)).WillByDefault(handler);
        // Only the values are returned, ordered by the map's key: address first, then id as text,
        // so "10" comes before "2".
        ON_CALL(*this, getAddressReceiveRequests()).WillByDefault([this] {
            std::vector<std::string> values;
            for (const auto& [key, value] : stored)
                values.push_back(value);
            return values;
        });
        ON_CALL(*this, setAddressReceiveRequest(_, _, _))
            .WillByDefault([this](const CTxDestination& dest, const std::string& id, const std::string& value) {
                // Erasures count as writes too. A refused call leaves both the map and the counter
                // as they are, so refusal lasts until a test raises the counter.
                if (refuse_after == 0) return false;
                --refuse_after;
                const auto key{std::make_pair(EncodeDestination(dest), id)};
                // An empty value is the request to erase; erasing a key that is not there still
                // reports success.
                if (value.empty()) {
                    stored.erase(key);
                } else {
                    stored[key] = value;
                }
                return true;
            });
    }

    // Public, so that tests can plant records and look at what was written. The id in the key is
    // the decimal text of the record's id.
    std::map<std::pair<std::string, std::string>, std::string> stored;
    /// How many more writes succeed.
    int refuse_after{1000};
};

/// A regtest address; the chain must be selected first.
std::string Address()
{
    // The same address on each call, so the records of a test differ by id and not by address.
    return EncodeDestination(WitnessV0KeyHash{uint160{}});
}

RecentRequestRecord Record(int64_t id, const QString& label = QString(), CAmount amount = 0)
{
    RecentRequestRecord record;
    record.id = id;
    // A higher id also gets a later time, one second for each step: id 7 gives 1700000007.
    record.date = QDateTime::fromSecsSinceEpoch(1700000000 + id);
    record.recipient.address = QString::fromStdString(Address());
    record.recipient.label = label;
    record.recipient.amount = amount;
    return record;
}

// Holds the wallet until Model() hands it to a wallet model, and keeps a plain pointer to it for
// planting and checking records. A test calls Store() first and Model() once.
class ReceiveRequestsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        // Has to precede any use of Address(), whose text depends on the selected chain.
        SelectParams(ChainType::REGTEST);
        // Widths and other settings left by an earlier test would change what the page shows.
        QSettings().clear();
    }

    /// Stores `record` as an earlier run would have.
    void Store(const RecentRequestRecord& record)
    {
        m_wallet->stored[{Address(), std::to_string(record.id)}] = RecentRequestsTableModel::SerializeRecord(record);
    }

    RecentRequestsTableModel& Model()
    {
        // The wallet moves into the wallet model here, so a second call would pass on a null
        // pointer. m_wallet stays valid for as long as m_wallet_model lives.
        m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
        m_wallet_model = std::make_unique<WalletModel>(std::move(m_owned_wallet), *m_client_model, m_platform_style);
        return *m_wallet_model->getRecentRequestsTableModel();
    }

    // Members are destroyed in reverse order, so the wallet model goes before the client model,
    // and that before the options and the node it refers to. m_wallet must follow m_owned_wallet,
    // from which it is initialised.
    NiceMock<interfaces::MockNode> m_node;
    OptionsModel m_options_model{m_node};
    std::unique_ptr<RequestWallet> m_owned_wallet{std::make_unique<RequestWallet>()};
    RequestWallet* const m_wallet{m_owned_wallet.get()};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    std::unique_ptr<ClientModel> m_client_model;
    std::unique_ptr<WalletModel> m_wallet_model;
};

// Wallets already hold records in this form, so the bytes are compared one by one; a round trip
// alone would not notice a change made to reader and writer alike.
TEST_F(ReceiveRequestsTest, TheStoredFormIsTheKnownLayout)
{
    // Numbers are stored low byte first: the amount 123456789 is 0x075bcd15 and becomes 15cd5b07
    // with four zero bytes after it, and the time 1700000007 is 0x6553f107 and becomes 07f15365.
    // Text follows its length, so "rent" is 04 and four letters.
    RecentRequestRecord record{Record(7, "rent", 123456789)};
    record.recipient.message = "May";
    const std::string stored{RecentRequestsTableModel::SerializeRecord(record)};
    // version 1, id 7, time, recipient version 1, address, label, amount, message, no request data, no merchant
    const std::string expected{"01000000"
                               "0700000000000000"
                               "07f15365"
                               "01000000" +
                               HexStr(std::string(1, static_cast<char>(Address().size()))) + HexStr(Address()) +
                               "0472656e74" + "15cd5b0700000000" + "034d6179" + "00" + "00"};
    EXPECT_EQ(HexStr(stored), expected);

    const RecentRequestRecord back{RecentRequestsTableModel::DeserializeRecord(stored)};
    EXPECT_EQ(back.id, 7);
    EXPECT_EQ(back.date, record.date);
    EXPECT_EQ(back.recipient.label, "rent");
    EXPECT_EQ(back.recipient.message, "May");
    EXPECT_EQ(back.recipient.amount, 123456789);

    // Cut inside the amount.
    const std::string cut{stored.substr(0, 20 + 1 + Address().size() + 5 + 3)};
    // The piece kept has 20 bytes of versions, id and time, the address with its length byte, 5
    // bytes of label and the first 3 of the amount's 8, so reading must fail within a number and
    // not at a field's edge.
    try {
        RecentRequestsTableModel::DeserializeRecord(cut);
        FAIL() << "a cut record was read";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("SpanReader::read(): end of data"));
    }

    // A time past 2106 keeps its low 32 bits.
    record.date = QDateTime::fromSecsSinceEpoch((int64_t{1} << 32) + 10);
    EXPECT_EQ(RecentRequestsTableModel::DeserializeRecord(RecentRequestsTableModel::SerializeRecord(record))
                  .date.toSecsSinceEpoch(),
              10);
}

// Five entries lead to three rows: the record with id 0 and the damaged one are left out. The next
// id is one above the highest loaded, 7 + 1 = 8, and the damaged entry's key "9" plays no part in
// it.
TEST_F(ReceiveRequestsTest, StoredRequestsLoadAndNumberTheNextOne)
{
    Store(Record(3, "three"));
    Store(Record(7, "seven"));
    Store(Record(5, "five"));
    Store(Record(0, "never shown"));
    // A damaged entry is skipped and left as it was.
    m_wallet->stored[{Address(), "9"}] = std::string("\x01\x00\x00\x00\x09", 5);

    RecentRequestsTableModel& model{Model()};
    ASSERT_EQ(model.rowCount(), 3);
    // A cell has no children, as the model is a flat table.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(m_wallet->stored.count({Address(), "9"}), 1);

    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(Address());
    ASSERT_TRUE(model.storeNewRequest(recipient));
    // A new request goes in as the first row, whatever the order of the others.
    EXPECT_EQ(model.recordAt(0).id, 8);
    EXPECT_EQ(m_wallet->stored.count({Address(), "8"}), 1);

    // Cells: placeholders for the shown text, the plain value for editing.
    EXPECT_EQ(model.index(0, RecentRequestsTableModel::Label).data().toString(), "(no label)");
    EXPECT_EQ(model.index(0, RecentRequestsTableModel::Label).data(Qt::EditRole).toString(), "");
    EXPECT_EQ(model.index(0, RecentRequestsTableModel::Message).data().toString(), "(no message)");
    EXPECT_EQ(model.index(0, RecentRequestsTableModel::Amount).data().toString(), "(no amount requested)");
    EXPECT_EQ(model.index(0, RecentRequestsTableModel::Amount).data(Qt::EditRole).toString(), "0.00000000");
    EXPECT_EQ(model.headerData(RecentRequestsTableModel::Amount, Qt::Horizontal).toString(), "Requested (QZN)");
    // Row 9 does not exist, so index() gives an invalid index and its data is an invalid variant.
    EXPECT_FALSE(model.index(9, 0).data().isValid());

    // The empty label of the new request sorts before any text.
    model.sort(RecentRequestsTableModel::Label, Qt::AscendingOrder);
    EXPECT_EQ(model.recordAt(0).recipient.label, "");
    EXPECT_EQ(model.recordAt(1).recipient.label, "five");
    // By id the rows now run 8, 7, 5, 3.
    model.sort(4, Qt::DescendingOrder);
    EXPECT_EQ(model.recordAt(0).id, 8);
    EXPECT_EQ(model.recordAt(3).id, 3);
}

TEST_F(ReceiveRequestsTest, RefusedWritesAreReportedAndErasedRowsLeave)
{
    Store(Record(1, "a"));
    Store(Record(2, "b"));
    Store(Record(3, "c"));
    RecentRequestsTableModel& model{Model()};
    // Fixes the rows as ids 1, 2, 3, since the checks below name records by row.
    model.sort(4, Qt::AscendingOrder);

    // Rows 2 and 3 are asked for but the last row is 2, so the whole range is refused and row 2
    // stays. A count of zero is refused as well.
    EXPECT_FALSE(model.removeRows(2, 2));
    EXPECT_FALSE(model.removeRows(0, 0));
    EXPECT_EQ(m_wallet->stored.size(), 3u);

    // The second of two erasures fails: the first row is gone from the wallet and from the table.
    m_wallet->refuse_after = 1;
    // The first erasure uses up the one permitted write. The result is false although a row has
    // gone, so a caller cannot read false as "nothing changed".
    EXPECT_FALSE(model.removeRows(0, 2));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.recordAt(0).id, 2);
    EXPECT_EQ(m_wallet->stored.count({Address(), "1"}), 0);
    EXPECT_EQ(m_wallet->stored.count({Address(), "2"}), 1);

    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(Address());
    // The counter is still at zero, so the write is refused, and no row is added for a request
    // that the wallet does not hold.
    EXPECT_FALSE(model.storeNewRequest(recipient));
    EXPECT_EQ(model.rowCount(), 2);

    m_wallet->refuse_after = 1000;
    EXPECT_TRUE(model.removeRows(0, 2));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(m_wallet->stored.empty());
}

TEST_F(ReceiveRequestsTest, ARequestTheWalletDoesNotStoreIsShownWithAWarning)
{
    // The button is enabled only for a wallet that can give addresses, and the mock would answer
    // false by default.
    ON_CALL(*m_wallet, canGetAddresses()).WillByDefault(Return(true));
    ON_CALL(*m_wallet, getNewDestination(_, _)).WillByDefault([](OutputType, const std::string&) {
        return util::Result<CTxDestination>{WitnessV0KeyHash{uint160{}}};
    });
    // Called for its effect: it builds m_wallet_model, which the page needs.
    Model();
    ReceiveCoinsDialog page{m_platform_style};
    page.setModel(m_wallet_model.get());
    // Refuses the very first write, the one that the click causes.
    m_wallet->refuse_after = 0;

    QStringList boxes;
    ModalDriver driver;
    // Queued before the click, because a modal box would otherwise wait for an answer that never
    // comes.
    driver.then([&](QWidget& modal) {
        auto* box{qobject_cast<QMessageBox*>(&modal)};
        if (!box) return false;
        boxes << box->windowTitle() + ": " + box->text();
        box->accept();
        return true;
    });
    page.findChild<QPushButton*>("receiveButton")->click();
    // Lets whatever the click left in the event queue run before the results are read.
    QApplication::processEvents();

    // The request is on screen but nowhere else, and the user is told so.
    EXPECT_NE(page.findChild<ReceiveRequestDialog*>(), nullptr);
    EXPECT_EQ(boxes, QStringList{"New receiving address: The request could not be stored with the wallet and is not "
                                 "kept in the history."});
    // Table and wallet agree: neither has the request.
    EXPECT_EQ(page.findChild<QTableView*>("recentRequestsView")->model()->rowCount(), 0);
    EXPECT_TRUE(m_wallet->stored.empty());
}

TEST_F(ReceiveRequestsTest, TheHistoryGivesTheMessageTheRoomThatTheAmountDoesNotNeed)
{
    RecentRequestRecord record{Record(1, "rent", 150'000'000)};
    record.recipient.message = "Payment for the March invoice of the garden service";
    Store(record);
    Model();
    // The first page is destroyed at the end of its round, so a width seen in the second round
    // must have been kept outside the page.
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "at first");
        ReceiveCoinsDialog page{m_platform_style};
        page.setModel(m_wallet_model.get());
        // A fixed size makes the room shared by the columns the same in both rounds.
        page.resize(900, 500);
        page.show();
        QApplication::processEvents();

        // Every cell of the request reads whole, with the margins that a cell keeps on each side.
        auto* table{page.findChild<QTableView*>("recentRequestsView")};
        ASSERT_EQ(table->model()->rowCount(), 1);
        for (int column = 0; column < table->model()->columnCount(); ++column) {
            const QString text{table->model()->index(0, column).data().toString()};
            SCOPED_TRACE(text.toStdString());
            EXPECT_GE(table->columnWidth(column), table->fontMetrics().horizontalAdvance(text) + 12)
                << "column " << column;
        }
        // The amount keeps its own width; what is left goes to the message.
        EXPECT_GT(table->columnWidth(RecentRequestsTableModel::Message),
                  table->columnWidth(RecentRequestsTableModel::Amount));
        // A width that the user gives a column is the one it has at the next start.
        if (restarted) {
            EXPECT_EQ(table->columnWidth(RecentRequestsTableModel::Label), 170);
        } else {
            // Set after the checks of the first round, so those see the widths that the page chose
            // by itself.
            table->setColumnWidth(RecentRequestsTableModel::Label, 170);
        }
    }
}

/// What the bar-code reader finds in the image, or an empty string.
std::string Decode(const QImage& image)
{
    // Each call has a directory of its own, removed on return. A reader that does not start leaves
    // the pipe null; the loop is then skipped and the result is empty.
    TempDirectory dir;
    const std::string file{(dir / "code.png").string()};
    if (!image.save(QString::fromStdString(file))) return {};
    const std::unique_ptr<FILE, decltype(&pclose)> pipe{
        popen(("zbarimg --quiet --raw '" + file + "' 2>/dev/null").c_str(), "r"), &pclose};
    std::string out;
    std::array<char, 1024> buffer{};
    while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST_F(ReceiveRequestsTest, ANewAddressShowsItsURIAndCodeAndStaysAfterARestart)
{
    ON_CALL(*m_wallet, canGetAddresses()).WillByDefault(Return(true));
    ON_CALL(*m_wallet, getNewDestination(_, _)).WillByDefault([](OutputType, const std::string&) {
        return util::Result<CTxDestination>{WitnessV0KeyHash{uint160{}}};
    });
    Model();
    // Held by pointer, so that it can be destroyed before the wallet model that it uses.
    auto page{std::make_unique<ReceiveCoinsDialog>(m_platform_style)};
    page->setModel(m_wallet_model.get());
    auto* button = page->findChild<QPushButton*>("receiveButton");
    ASSERT_TRUE(button->isEnabled());
    page->findChild<QLineEdit*>("reqLabel")->setText("rent");
    button->click();

    auto* dialog = page->findChild<ReceiveRequestDialog*>();
    ASSERT_NE(dialog, nullptr);
    SendCoinsRecipient expected;
    expected.address = QString::fromStdString(Address());
    expected.label = "rent";
    // The expected text comes from the program's own formatter, while the code on screen is read
    // back by a separate program.
    const QString uri{GUIUtil::formatQuorvaneURI(expected)};
    EXPECT_EQ(dialog->windowTitle(), "Request payment to rent");
    EXPECT_EQ(Decode(dialog->findChild<QRImageWidget*>("qr_code")->exportImage()), uri.toStdString());
    EXPECT_TRUE(dialog->findChild<QPushButton*>("btnSaveAs")->isEnabled());
    EXPECT_TRUE(page->findChild<QLineEdit*>("reqLabel")->text().isEmpty());
    // Takes the dialog out of the page's children by hand, before the page itself is reset below.
    delete dialog;

    // A message that makes the URI too long for a code leaves the text and no image to save.
    ReceiveRequestDialog long_dialog;
    long_dialog.setModel(m_wallet_model.get());
    SendCoinsRecipient long_request{expected};
    long_request.label.clear();
    // 256 characters of message, with the address and prefix, exceed what setQR() accepts.
    long_request.message = QString(256, 'm');
    long_dialog.setInfo(long_request);
    EXPECT_EQ(long_dialog.findChild<QRImageWidget*>("qr_code")->text(),
              "Resulting URI too long, try to reduce the text for label / message.");
    EXPECT_FALSE(long_dialog.findChild<QPushButton*>("btnSaveAs")->isEnabled());
    // With the label cleared, the title names the address instead.
    EXPECT_EQ(long_dialog.windowTitle(), "Request payment to " + expected.address);

    // The stored request comes back with a new wallet model on the same wallet, and can be removed.
    ASSERT_EQ(m_wallet->stored.size(), 1u);
    // A copy, because the wallet that owns the map is destroyed with m_wallet_model below, after
    // which m_wallet points to nothing.
    const std::string stored{m_wallet->stored.begin()->second};
    EXPECT_EQ(RecentRequestsTableModel::DeserializeRecord(stored).recipient.label, "rent");
    page.reset();
    m_wallet_model.reset();
    auto wallet = std::make_unique<RequestWallet>();
    // The key has to match the address and id inside the record, as removal erases by these; with
    // another id the map would not end up empty.
    wallet->stored[{Address(), "1"}] = stored;
    RequestWallet* const again{wallet.get()};
    WalletModel reloaded{std::move(wallet), *m_client_model, m_platform_style};
    ReceiveCoinsDialog reloaded_page{m_platform_style};
    reloaded_page.setModel(&reloaded);
    auto* table = reloaded_page.findChild<QTableView*>("recentRequestsView");
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, RecentRequestsTableModel::Label).data().toString(), "rent");
    // Removal acts on the selected rows, and the button is enabled only once there is a selection.
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto* remove = reloaded_page.findChild<QPushButton*>("removeRequestButton");
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(table->model()->rowCount(), 0);
    EXPECT_TRUE(again->stored.empty());
}

TEST(ReceivePageWallet, ALockedWalletGivesANewAddressWithoutAskingForItsPassphrase)
{
    // A shop's wallet stays locked and is asked for addresses: after a restart its receive page makes one from the
    // keys that the wallet derived before, with no pass phrase asked for and the wallet left locked.
    GuiTestApplication();
    QSettings().clear();
    WalletFixture node;
    wallet::WalletFile file;
    // The wallet is encrypted, unloaded and opened again from the same file, which stands for a
    // restart. The first instance must be unloaded before the file is opened a second time.
    auto created{node.CreateWallet("", wallet::WALLET_FLAG_DESCRIPTORS, file.Open(true))};
    ASSERT_TRUE(created->EncryptWallet(SecureString{"secret"}));
    node.Unload(created);
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    auto reloaded{wallet::CWallet::LoadExisting(node.wallet_context, "", file.Open(false), error, warnings)};
    ASSERT_TRUE(reloaded) << error.untranslated;
    ASSERT_TRUE(reloaded->IsLocked());
    {
        // The inner block destroys the page and the models before the wallet is disconnected from
        // the chain at the end.
        RealWalletModel models{node, reloaded};
        int asked{0};
        // Counts the questions and answers none, so an address that needed the pass phrase could
        // not be made.
        QObject::connect(models.model.get(), &WalletModel::requireUnlock, [&] { ++asked; });
        QStringList boxes;
        ModalDriver driver;
        // Closes any box and notes it, so an unexpected one fails the check below and does not
        // block the test.
        driver.dismissAll(boxes);
        ReceiveCoinsDialog page{models.platform_style};
        page.setModel(models.model.get());
        page.findChild<QLineEdit*>("reqLabel")->setText("shop");
        page.findChild<QPushButton*>("receiveButton")->click();

        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(", ").toStdString();
        auto* dialog = page.findChild<ReceiveRequestDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Request payment to shop");
        const RecentRequestsTableModel& requests{*models.model->getRecentRequestsTableModel()};
        ASSERT_EQ(requests.rowCount({}), 1);
        const CTxDestination dest{DecodeDestination(requests.recordAt(0).recipient.address.toStdString())};
        // IsMine() needs the wallet's lock. Declared last in the block, the lock is released
        // before the page and the models are destroyed.
        LOCK(reloaded->cs_wallet);
        EXPECT_TRUE(reloaded->IsMine(dest));
        EXPECT_TRUE(reloaded->IsLocked());
    }
    reloaded->DisconnectChainNotifications();
}

} // namespace
