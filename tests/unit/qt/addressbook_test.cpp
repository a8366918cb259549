/*
 * Drives the address table model, the edit dialog and the address book page against a wallet whose
 * book is a map in memory. An edit goes from the widget or model to BookWallet, which changes the
 * map and calls notify; that callback brings the change back into the table. The fixture fills the
 * map before it builds the wallet model, which takes its first rows from there. Dialogs and
 * message boxes block while they are open, so whatever answers them has to be scheduled before the
 * call that opens them.
 */
#include "common/chain_selection.h"
#include "interfaces/handler.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/addressbookpage.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/wallet/csvmodelwriter.h"
#include "qt/wallet/editaddressdialog.h"
#include "qt/widgets/platformstyle.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/qt_application.h"
#include "util/chain_type.h"
#include "wallet/address_book.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using testing::_;
using testing::NiceMock;

namespace {

/// A key-hash address made from one byte; the chain must be selected first.
QString Address(unsigned char byte)
{
    uint160 hash;
    // The other bytes stay zero, so different arguments give different addresses and the same
    // argument gives the same one in every call.
    hash.data()[0] = byte;
    return QString::fromStdString(EncodeDestination(PKHash{hash}));
}

struct BookEntry {
    std::string name;
    wallet::AddressPurpose purpose;
};

/// A wallet whose address book is a map, that reports every change as the wallet does, and can refuse writes.
class BookWallet : public NiceMock<interfaces::MockWallet>
{
public:
    BookWallet()
    {
        // The generic parameter lets one lambda stand in for subscriptions with different callback
        // types. It drops the callback, so none of these five signals reaches the models.
        const auto handler = [](auto&&...) { return interfaces::MakeCleanupHandler([] {}); };
        ON_CALL(*this, handleUnload(_)).WillByDefault(handler);
        ON_CALL(*this, handleShowProgress(_)).WillByDefault(handler);
        ON_CALL(*this, handleStatusChanged(_)).WillByDefault(handler);
        ON_CALL(*this, handleTransactionChanged(_)).WillByDefault(handler);
        ON_CALL(*this, handleCanGetAddressesChanged(_)).WillByDefault(handler);
        // This callback is the one that is kept, because the table learns of changes through it.
        ON_CALL(*this, handleAddressBookChanged(_)).WillByDefault([this](AddressBookChangedFn fn) {
            notify = std::move(fn);
            return interfaces::MakeCleanupHandler([] {});
        });
        ON_CALL(*this, getAddresses()).WillByDefault([this] {
            std::vector<interfaces::WalletAddress> all;
            for (const auto& [address, entry] : book) {
                all.push_back({DecodeDestination(address), entry.purpose == wallet::AddressPurpose::RECEIVE,
                               entry.purpose, entry.name});
            }
            return all;
        });
        // Name and purpose are optional outputs and may be null.
        ON_CALL(*this, getAddress(_, _, _))
            .WillByDefault([this](const CTxDestination& dest, std::string* name, wallet::AddressPurpose* purpose) {
                const auto found{book.find(EncodeDestination(dest))};
                if (found == book.end()) return false;
                if (name) *name = found->second.name;
                if (purpose) *purpose = found->second.purpose;
                return true;
            });
        ON_CALL(*this, setAddressBook(_, _, _))
            .WillByDefault([this](const CTxDestination& dest, const std::string& name,
                                  const std::optional<wallet::AddressPurpose>& purpose) {
                if (refuse_writes) return false;
                const std::string address{EncodeDestination(dest)};
                // This has to be asked before the assignment below, since indexing the map creates
                // the entry and each change would then look like an update.
                const bool fresh{!book.contains(address)};
                // Without a purpose the entry becomes a sending one, even if it had another
                // purpose before.
                book[address] = {name, purpose.value_or(wallet::AddressPurpose::SEND)};
                if (notify) notify(dest, name, false, book[address].purpose, fresh ? CT_NEW : CT_UPDATED);
                return true;
            });
        ON_CALL(*this, delAddressBook(_)).WillByDefault([this](const CTxDestination& dest) {
            if (refuse_writes) return false;
            const auto found{book.find(EncodeDestination(dest))};
            if (found == book.end()) return false;
            // The entry is copied because the notification goes out after the erase, when the
            // iterator is no longer valid.
            const BookEntry entry{found->second};
            book.erase(found);
            if (notify) notify(dest, entry.name, false, entry.purpose, CT_DELETED);
            return true;
        });
    }

    // Keyed by the encoded address. Filling it directly, as the fixture does, sends no
    // notification, so the models see such entries only if they are built afterwards.
    std::map<std::string, BookEntry> book;
    // Empty until a model subscribes, which is why the writers test it before calling.
    AddressBookChangedFn notify;
    // While this is set, both writers return false before they touch the book or notify.
    bool refuse_writes{false};
};

// Gives each test a fresh wallet model over four entries: a labelled and an unlabelled sending
// address, a receiving one and a refund. The wallet is handed to the model in SetUp, and m_wallet
// remains as a plain pointer for looking into the book and refusing writes. It is valid as long as
// the wallet model lives.
class AddressBookTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The application has to exist before any widget, and the chain has to be selected before
        // the first call to Address. The settings are cleared so that one test's choices do not
        // reach the next.
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        QSettings().clear();
        m_wallet->book[Address(1).toStdString()] = {"rent", wallet::AddressPurpose::SEND};
        m_wallet->book[Address(2).toStdString()] = {"", wallet::AddressPurpose::SEND};
        m_wallet->book[Address(3).toStdString()] = {"salary", wallet::AddressPurpose::RECEIVE};
        m_wallet->book[Address(4).toStdString()] = {"refund", wallet::AddressPurpose::REFUND};
        m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
        // This comes after the book is filled and empties m_owned_wallet, so from here on the
        // wallet is reached through m_wallet.
        m_wallet_model = std::make_unique<WalletModel>(std::move(m_owned_wallet), *m_client_model, m_platform_style);
    }

    AddressTableModel& Model() { return *m_wallet_model->getAddressTableModel(); }

    // The row is looked up on each call, since rows shift when entries are added, moved or
    // removed.
    QModelIndex IndexOf(const QString& address, int column)
    {
        return Model().index(Model().lookupAddress(address), column);
    }

    NiceMock<interfaces::MockNode> m_node;
    OptionsModel m_options_model{m_node};
    // Members are built in this order and destroyed in reverse. The plain pointer must therefore
    // follow the owning one it is taken from, and the wallet model goes before the client model,
    // options and node it works with.
    std::unique_ptr<BookWallet> m_owned_wallet{std::make_unique<BookWallet>()};
    BookWallet* const m_wallet{m_owned_wallet.get()};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    std::unique_ptr<ClientModel> m_client_model;
    std::unique_ptr<WalletModel> m_wallet_model;
};

/// Answers the next message box, keeping its text.
QString* AnswerNextMessageBox()
{
    // The timer is set before the box exists and fires inside the event loop that the box runs. If
    // no message box is open by then, the text stays empty. The caller owns the string and must
    // keep it until the timer has fired.
    auto* text{new QString};
    QTimer::singleShot(0, [text] {
        if (auto* box{qobject_cast<QMessageBox*>(QApplication::activeModalWidget())}) {
            *text = box->text();
            box->accept();
        }
    });
    return text;
}

TEST_F(AddressBookTest, EditsGoThroughTheWalletAndReportWhyTheyFail)
{
    ASSERT_EQ(Model().rowCount(), 4);
    // The placeholder is for display; an editor starts from the real, empty label.
    EXPECT_EQ(IndexOf(Address(2), AddressTableModel::Label).data(Qt::DisplayRole).toString(), "(no label)");
    EXPECT_EQ(IndexOf(Address(2), AddressTableModel::Label).data(Qt::EditRole).toString(), "");
    // Neither a receiving address nor the label of a refund entry can be edited in the table.
    EXPECT_FALSE(Model().flags(IndexOf(Address(3), AddressTableModel::Address)) & Qt::ItemIsEditable);
    EXPECT_FALSE(Model().flags(IndexOf(Address(4), AddressTableModel::Label)) & Qt::ItemIsEditable);

    EXPECT_TRUE(Model().setData(IndexOf(Address(1), AddressTableModel::Label), "home"));
    EXPECT_EQ(IndexOf(Address(1), AddressTableModel::Label).data().toString(), "home");

    // The same row is edited with three bad values: its own address, text that does not decode,
    // and an address the book already has. The status tells them apart, as setData returns false
    // for each.
    const struct {
        QString value;
        AddressTableModel::EditStatus status;
    } refused[]{
        {Address(1), AddressTableModel::NO_CHANGES},
        {"not an address", AddressTableModel::INVALID_ADDRESS},
        {Address(3), AddressTableModel::DUPLICATE_ADDRESS},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(Model().setData(IndexOf(Address(1), AddressTableModel::Address), r.value));
        EXPECT_EQ(Model().getEditStatus(), r.status) << r.value.toStdString();
    }

    // A failed write keeps the old entry whole.
    m_wallet->refuse_writes = true;
    // Moving an entry means a new record and the removal of the old one, so a refused write must
    // not lose Address(1).
    EXPECT_FALSE(Model().setData(IndexOf(Address(1), AddressTableModel::Address), Address(9)));
    EXPECT_EQ(Model().getEditStatus(), AddressTableModel::WALLET_WRITE_FAILURE);
    EXPECT_TRUE(m_wallet->book.contains(Address(1).toStdString()));
    EXPECT_FALSE(Model().setData(IndexOf(Address(1), AddressTableModel::Label), "other"));
    EXPECT_EQ(Model().getEditStatus(), AddressTableModel::WALLET_WRITE_FAILURE);
    m_wallet->refuse_writes = false;

    // A moved sending entry keeps its label.
    EXPECT_TRUE(Model().setData(IndexOf(Address(1), AddressTableModel::Address), Address(9)));
    EXPECT_EQ(Model().lookupAddress(Address(1)), -1);
    EXPECT_EQ(IndexOf(Address(9), AddressTableModel::Label).data().toString(), "home");

    EXPECT_FALSE(Model().removeRows(Model().lookupAddress(Address(3)), 1)) << "receiving entries stay";
    // This row could be removed alone, but a request for two rows is refused as a whole.
    EXPECT_FALSE(Model().removeRows(Model().lookupAddress(Address(2)), 2));
    EXPECT_TRUE(Model().removeRows(Model().lookupAddress(Address(4)), 1));
    EXPECT_EQ(Model().lookupAddress(Address(4)), -1);

    // An unknown type adds nothing and gives an empty address while the status stays OK, so here
    // the returned string is what shows the failure.
    EXPECT_EQ(Model().addRow("X", "", Address(5), OutputType::LEGACY), "");
    EXPECT_EQ(Model().getEditStatus(), AddressTableModel::OK);
}

TEST_F(AddressBookTest, TheEditDialogClosesOnlyWhenTheWalletTookTheChange)
{
    {
        EditAddressDialog dialog{EditAddressDialog::NewSendingAddress};
        dialog.setModel(&Model());
        dialog.findChild<QLineEdit*>("labelEdit")->setText("shop");
        dialog.findChild<QLineEdit*>("addressEdit")->setText(Address(3));
        // Scheduled first because accept() does not return until its message box has been
        // answered.
        std::unique_ptr<QString> text{AnswerNextMessageBox()};
        dialog.accept();
        // Lets the timer fire if no box opened, so that it does not write to the string after it
        // is replaced or freed.
        QApplication::processEvents();
        EXPECT_EQ(*text, QStringLiteral("Address \"%1\" already exists as a receiving address with label \"salary\" "
                                        "and so cannot be added as a sending address.")
                             .arg(Address(3)));
        EXPECT_NE(dialog.result(), QDialog::Accepted);

        // The dialog stayed open and kept its label, so just the address has to change for the
        // next attempt. The message for a sending entry differs from the one for a receiving entry
        // above.
        dialog.findChild<QLineEdit*>("addressEdit")->setText(Address(1));
        text.reset(AnswerNextMessageBox());
        dialog.accept();
        QApplication::processEvents();
        EXPECT_EQ(*text, QStringLiteral("The entered address \"%1\" is already in the address book with label "
                                        "\"rent\".")
                             .arg(Address(1)));

        m_wallet->refuse_writes = true;
        dialog.findChild<QLineEdit*>("addressEdit")->setText(Address(6));
        text.reset(AnswerNextMessageBox());
        dialog.accept();
        QApplication::processEvents();
        // For a failed write it is enough that the user is told something.
        EXPECT_FALSE(text->isEmpty());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        m_wallet->refuse_writes = false;

        // The fields are as they were in the refused attempt, so the same input is saved once the
        // wallet accepts writes.
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.getAddress(), Address(6));
        EXPECT_EQ(m_wallet->book.at(Address(6).toStdString()).name, "shop");
    }
    {
        // The address field keeps what loadRow put there. The model reports an unchanged address
        // as NO_CHANGES, and that must not hold the dialog open when the label is new.
        EditAddressDialog dialog{EditAddressDialog::EditSendingAddress};
        dialog.setModel(&Model());
        dialog.loadRow(Model().lookupAddress(Address(1)));
        EXPECT_EQ(dialog.findChild<QLineEdit*>("addressEdit")->text(), Address(1));
        dialog.findChild<QLineEdit*>("labelEdit")->setText("landlord");
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << "a new label alone saves";
        EXPECT_EQ(m_wallet->book.at(Address(1).toStdString()).name, "landlord");
    }
    {
        EditAddressDialog dialog{EditAddressDialog::EditReceivingAddress};
        dialog.setModel(&Model());
        dialog.loadRow(Model().lookupAddress(Address(3)));
        // A receiving address belongs to the wallet's own keys, so its label is the one thing to
        // edit here.
        EXPECT_FALSE(dialog.findChild<QLineEdit*>("addressEdit")->isEnabled());
        dialog.findChild<QLineEdit*>("labelEdit")->setText("wages");
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(m_wallet->book.at(Address(3).toStdString()).name, "wages");
    }
}

TEST_F(AddressBookTest, ThePageShowsOneHalfAndExportsWhatItShows)
{
    AddressBookPage page{m_platform_style, AddressBookPage::ForEditing, AddressBookPage::SendingTab};
    page.setModel(&Model());
    auto* table{page.findChild<QTableView*>("tableView")};
    ASSERT_EQ(table->model()->rowCount(), 2) << "sending entries only; the hidden refund entry is on neither tab";

    // The search treats * as a wildcard and looks at the displayed text, which is how an entry
    // with an empty label is found.
    page.findChild<QLineEdit*>("searchLineEdit")->setText("NO*BEL");
    ASSERT_EQ(table->model()->rowCount(), 1) << "the search matches (no label), ignoring case";
    EXPECT_EQ(table->model()->index(0, AddressTableModel::Address).data().toString(), Address(2));

    // The page's export asks for a file, answered here as a user would, and writes only the rows shown.
    QTemporaryDir dir;
    const QString file{dir.filePath("book.csv")};
    {
        // The driver is prepared before the click, because the file dialog blocks until it is
        // answered.
        ModalDriver driver;
        driver.thenSaveAs(file);
        page.findChild<QPushButton*>("exportButton")->click();
    }
    QFile csv{file};
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The label is written as the empty string it is, not as the placeholder that the search
    // matched.
    EXPECT_EQ(QString::fromUtf8(csv.readAll()), QStringLiteral("\"Label\",\"Address\"\n\"\",\"%1\"\n").arg(Address(2)));

    // The directory does not exist, so the file cannot be opened and write() reports it.
    CSVModelWriter unwritable{dir.filePath("missing/book.csv")};
    EXPECT_FALSE(unwritable.write());

    // An address added with the page's button is selected as soon as the book has it.
    page.findChild<QLineEdit*>("searchLineEdit")->clear();
    // The timer repeats because the dialog may not be open at the first tick; ticks that find no
    // edit dialog do nothing. The click returns after the dialog closes, and then the timer is
    // stopped so that it cannot fill in another one.
    QTimer fill;
    QObject::connect(&fill, &QTimer::timeout, [&] {
        if (auto* form{qobject_cast<EditAddressDialog*>(QApplication::activeModalWidget())}) {
            form->findChild<QLineEdit*>("labelEdit")->setText("shop");
            form->findChild<QLineEdit*>("addressEdit")->setText(Address(7));
            form->accept();
        }
    });
    fill.start(20);
    page.findChild<QPushButton*>("newAddress")->click();
    fill.stop();
    // Work still queued after the dialog has closed is done here, before the selection is read.
    QApplication::processEvents();
    EXPECT_EQ(m_wallet->book.at(Address(7).toStdString()).name, "shop");
    const QModelIndexList picked{table->selectionModel()->selectedRows(AddressTableModel::Address)};
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0].data().toString(), Address(7));

    // A page opened for selection must end with a choice. Accepting with no row selected is turned
    // into a rejection, and with a row selected its address becomes the return value.
    AddressBookPage receiving{m_platform_style, AddressBookPage::ForSelection, AddressBookPage::ReceivingTab};
    receiving.setModel(&Model());
    auto* receiving_table{receiving.findChild<QTableView*>("tableView")};
    ASSERT_EQ(receiving_table->model()->rowCount(), 1);
    receiving.done(QDialog::Accepted);
    EXPECT_EQ(receiving.result(), QDialog::Rejected) << "nothing picked";
    receiving_table->selectRow(0);
    receiving.done(QDialog::Accepted);
    EXPECT_EQ(receiving.result(), QDialog::Accepted);
    EXPECT_EQ(receiving.getReturnValue(), Address(3));
}

} // namespace
