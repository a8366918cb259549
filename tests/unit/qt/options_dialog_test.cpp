#include "common/args.h"
#include "common/chain_selection.h"
#include "interfaces/chain.h"
#include "interfaces/node.h"
#include "node/context.h"
#include "qt/models/optionsdialog.h"
#include "qt/models/optionsmodel.h"
#include "qt/wallet/sendcoinsdialog.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/settings_node.h"
#include "unit/support/temp_directory.h"
#include "util/chain_type.h"
#include "util/translation.h"
#include "wallet/lifecycle.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

TEST(ProxyAddressValidator, TakesNumericAddressesWithoutAPort)
{
    // This test has no fixture to set up Qt for it, so it asks for the application itself before
    // it makes a validator.
    GuiTestApplication();
    ProxyAddressValidator validator{nullptr};
    const std::pair<const char*, QValidator::State> cases[]{
        {"127.0.0.1", QValidator::Acceptable}, {"::1", QValidator::Acceptable},
        {"[::1]", QValidator::Acceptable},     {"127.0.0.1:9050", QValidator::Invalid},
        {"127.0.0.1:0", QValidator::Invalid},  {"localhost", QValidator::Invalid},
        {"0.0.0.0", QValidator::Invalid},      {"10.0.0.300", QValidator::Invalid},
    };
    for (const auto& [text, state] : cases) {
        // `validate` takes the text and the cursor position by reference and may change both, so
        // every case gets fresh variables.
        QString input{text};
        int pos{0};
        EXPECT_EQ(validator.validate(input, pos), state) << text;
    }
}

// Gives each test a dialog on an initialised model over `m_node`. The dialog is never shown here,
// so a test that depends on real visibility has to call `show()` itself.
class OptionsDialogTest : public GuiSettingsTest
{
protected:
    void SetUp() override
    {
        GuiSettingsTest::SetUp();
        bilingual_str error;
        // The model is initialised before the dialog gets it, because the dialog fills its
        // controls from the model. A failure here is fatal, and GoogleTest then skips the test
        // body, which would otherwise use a null `m_dialog`.
        ASSERT_TRUE(m_model.Init(error));
        m_dialog = std::make_unique<OptionsDialog>(nullptr, /*enable_wallet=*/true);
        m_dialog->setModel(&m_model);
    }

    // Looks a widget up by object name and type together, so a control that changes its class is
    // reported like one that is renamed. EXPECT is used since ASSERT can't stand in a function
    // that returns a value.
    template <typename T>
    T* Find(const char* name)
    {
        T* widget = m_dialog->findChild<T*>(name);
        EXPECT_TRUE(widget) << name;
        return widget;
    }

    /// Answers the next message box once it shows.
    static void AnswerNextBox()
    {
        // A zero timer fires once an event loop runs, which is the message box's own loop while
        // the click that opened it is still blocked. It must therefore be queued before that
        // click. If no message box is active by then, nothing is accepted.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
    }

    // Declared before the dialog so that it is destroyed after it: the dialog holds a plain
    // pointer to this model.
    OptionsModel m_model{m_node};
    std::unique_ptr<OptionsDialog> m_dialog;
};

// Two dialogs share one model here. The first has edits waiting while the second is cancelled, so
// the check after the cancel shows both that Cancel stores nothing and that edits stay in their
// dialog until OK.
TEST_F(OptionsDialogTest, OkWritesTheEditsAndCancelNothing)
{
    Find<QCheckBox>("prune")->setChecked(true);
    // The control counts in GB and the node in MiB: 2,000,000,000 / 1,048,576 is 1907.3, stored as
    // 1907.
    Find<QSpinBox>("pruneSize")->setValue(2);
    Find<QCheckBox>("connectSocks")->setChecked(true);
    Find<QLineEdit>("proxyIp")->setText("10.0.0.1");
    Find<QLineEdit>("proxyPort")->setText("1080");
    Find<QCheckBox>("coinControlFeatures")->setChecked(true);

    OptionsDialog cancelled{nullptr, true};
    cancelled.setModel(&m_model);
    cancelled.findChild<QCheckBox*>("prune")->setChecked(true);
    cancelled.findChild<QPushButton*>("cancelButton")->click();
    // `Stored` gives "null" for a setting that the node doesn't hold.
    EXPECT_EQ(m_node.Stored("prune"), "null");
    EXPECT_FALSE(m_model.getCoinControlFeatures());

    Find<QPushButton>("okButton")->click();
    EXPECT_EQ(m_node.Stored("prune"), "1907");
    EXPECT_EQ(m_node.Stored("proxy"), "10.0.0.1:1080");
    EXPECT_TRUE(m_model.getCoinControlFeatures());
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
}

// Guards against OK rewriting a value just because the control shows it differently. For example,
// a stored `dbcache` of "3" has to stay "3" although the control can't show less than 4.
TEST_F(OptionsDialogTest, OkWithNothingChangedWritesNothingWhateverTheFilesHold)
{
    // What the files may hold for each option, above all values that the node reads otherwise than the dialog shows
    // them: below or above a control's range, empty, or in another form of the same choice.
    struct Case {
        // Names the option that the case is about, for the trace and the coverage check at the
        // end. It doesn't restrict what is compared: every case checks all the settings.
        OptionsModel::OptionID option;
        std::map<std::string, JsonValue> node;
        std::map<QString, QVariant> gui;
    };
    const Case cases[]{
        {OptionsModel::StartOnSystemStartup, {}, {}},
        {OptionsModel::ShowTrayIcon, {}, {{"fHideTrayIcon", true}}},
        {OptionsModel::MinimizeToTray, {}, {{"fMinimizeToTray", true}, {"fHideTrayIcon", true}}},
        {OptionsModel::UseNatpmp, {{"natpmp", JsonValue{""}}}, {}},
        {OptionsModel::UseNatpmp, {{"natpmp", JsonValue{"1"}}}, {}},
        {OptionsModel::MinimizeOnClose, {}, {{"fMinimizeOnClose", "true"}}},
        {OptionsModel::UseProxy, {{"proxy", JsonValue{""}}, {"proxy-prev", JsonValue{"10.0.0.1"}}}, {}},
        {OptionsModel::ProxyIP, {{"proxy", JsonValue{"127.0.0.1"}}}, {}},
        {OptionsModel::ProxyPort, {{"proxy", JsonValue{"[::1]:09050"}}}, {}},
        {OptionsModel::UseSeparateProxyTor, {{"onion", JsonValue{""}}}, {}},
        {OptionsModel::ProxyIPTor, {{"onion", JsonValue{"127.0.0.1"}}}, {}},
        {OptionsModel::ProxyPortTor, {{"onion", JsonValue{"127.0.0.1:9150"}}}, {}},
        {OptionsModel::DisplayUnit, {}, {{"DisplayQuorvaneUnit", 2}}},
        {OptionsModel::ThirdPartyTxUrls, {}, {{"strThirdPartyTxUrls", " https://example.org/tx/%s "}}},
        {OptionsModel::Language, {{"lang", JsonValue{"de_DE"}}}, {}},
        {OptionsModel::Language, {{"lang", JsonValue{"xx"}}}, {}},
        {OptionsModel::FontForMoney, {}, {{"FontForMoney", "best_system"}}},
        {OptionsModel::FontForMoney, {}, {{"UseEmbeddedMonospacedFont", false}}},
        {OptionsModel::CoinControlFeatures, {}, {{"fCoinControlFeatures", "1"}}},
        {OptionsModel::SubFeeFromAmount, {}, {{"SubFeeFromAmount", true}}},
        {OptionsModel::ThreadsScriptVerif, {{"par", JsonValue{""}}}, {}},
        {OptionsModel::ThreadsScriptVerif, {{"par", JsonValue{"100"}}}, {}},
        {OptionsModel::ThreadsScriptVerif, {{"par", JsonValue{"-1000"}}}, {}},
        {OptionsModel::Prune, {{"prune", JsonValue{""}}}, {}},
        {OptionsModel::Prune, {{"prune", JsonValue{"1"}}}, {}},
        {OptionsModel::PruneSize, {{"prune", JsonValue{"600"}}}, {}},
        {OptionsModel::PruneSize, {{"prune", JsonValue{"550"}}, {"prune-prev", JsonValue{"5000"}}}, {}},
        {OptionsModel::DatabaseCache, {{"dbcache", JsonValue{""}}}, {}},
        {OptionsModel::DatabaseCache, {{"dbcache", JsonValue{"0"}}}, {}},
        {OptionsModel::DatabaseCache, {{"dbcache", JsonValue{"3"}}}, {}},
        {OptionsModel::DatabaseCache, {{"dbcache", JsonValue{"-100"}}}, {}},
        {OptionsModel::DatabaseCache, {{"dbcache", JsonValue{"99999999999"}}}, {}},
        {OptionsModel::ExternalSignerPath, {{"signer", JsonValue{""}}}, {}},
        {OptionsModel::SpendZeroConfChange, {{"spendzeroconfchange", JsonValue{"0"}}}, {}},
        {OptionsModel::SpendZeroConfChange, {{"spendzeroconfchange", JsonValue{""}}}, {}},
        {OptionsModel::Listen, {{"listen", JsonValue{""}}}, {}},
        {OptionsModel::Listen, {{"listen", JsonValue{"0"}}}, {}},
        {OptionsModel::Server, {{"server", JsonValue{""}}}, {}},
        {OptionsModel::EnablePSBTControls, {}, {{"enable_psbt_controls", "true"}}},
        {OptionsModel::MaskValues, {}, {{"mask_values", true}}},
    };
    // Collects the options that have a case, so that an option added to the model without one
    // fails the last loop.
    std::set<int> covered;
    for (const Case& c : cases) {
        covered.insert(c.option);
        std::string what{std::to_string(c.option)};
        for (const auto& [name, value] : c.node)
            what += " " + name + "=" + value.Write();
        for (const auto& [key, value] : c.gui)
            what += " " + key.toStdString() + "=" + value.toString().toStdString();
        SCOPED_TRACE(what);

        // Both stores are replaced before the model is made, since the model reads them in `Init`.
        // Clearing QSettings also drops what the previous case and the fixture's own model left
        // there.
        QSettings gui;
        gui.clear();
        for (const auto& [key, value] : c.gui)
            gui.setValue(key, value);
        m_node.settings = c.node;
        OptionsModel model{m_node};
        bilingual_str error;
        ASSERT_TRUE(model.Init(error));
        OptionsDialog dialog{nullptr, /*enable_wallet=*/true};
        dialog.setModel(&model);
        // Reads the settings anew at each call, as text, so that the same lambda serves for the
        // state before and after OK.
        const auto stored{[&gui] {
            std::map<std::string, std::string> all;
            for (const QString& key : gui.allKeys())
                all[key.toStdString()] = gui.value(key).toString().toStdString();
            return all;
        }};
        // Taken after the model and dialog are set up, so that anything they store while starting
        // isn't blamed on OK. The list of written names is emptied next for the same reason.
        const auto shown{stored()};
        m_node.written.clear();

        dialog.findChild<QPushButton*>("okButton")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // An empty container prints as "{}"; comparing the printed form makes a failure list the
        // names that were written.
        EXPECT_EQ(testing::PrintToString(m_node.written), "{}");
        const auto text{[](const std::map<std::string, JsonValue>& settings) {
            std::string all;
            for (const auto& [name, value] : settings)
                all += name + "=" + value.Write() + " ";
            return all;
        }};
        // Compares with the case's own input rather than with a later snapshot, so starting the
        // model must leave the node's settings alone too.
        EXPECT_EQ(text(m_node.settings), text(c.node));
        EXPECT_EQ(stored(), shown);
    }
    for (int row{0}; row < OptionsModel::OptionIDRowCount; ++row)
        EXPECT_TRUE(covered.contains(row)) << "no case for option " << row;
}

// The counterpart of the test above: one changed control is written, and only that one. `par`
// holds 100 throughout and must come out as 100, whatever its control shows.
TEST_F(OptionsDialogTest, AnEditWrittenOnOkIsTheValueThatTheControlShows)
{
    // The control of an option that the file holds below the least that the node takes shows that least; once the
    // user changes it, OK writes what it then shows.
    m_node.settings = {{"dbcache", JsonValue{""}}, {"par", JsonValue{"100"}}};
    OptionsModel model{m_node};
    bilingual_str error;
    ASSERT_TRUE(model.Init(error));
    OptionsDialog dialog{nullptr, /*enable_wallet=*/true};
    dialog.setModel(&model);
    auto* cache = dialog.findChild<QSpinBox*>("databaseCache");
    // The empty `dbcache` is shown as 4, so setting 5 is a real change. Setting 4 would change
    // nothing in the control.
    EXPECT_EQ(cache->value(), 4);
    cache->setValue(5);
    dialog.findChild<QPushButton*>("okButton")->click();
    EXPECT_EQ(testing::PrintToString(m_node.written), "{ \"dbcache\" }");
    EXPECT_EQ(m_node.Stored("dbcache"), "5");
    EXPECT_EQ(m_node.Stored("par"), "100");
}

// The dialog is shown first because `isVisible()` is false for a dialog that was never shown, and
// the test has to tell an open dialog from a closed one. The answer to the error box is queued
// before the click, which blocks until the box is closed.
TEST_F(OptionsDialogTest, AFailedSettingsWriteKeepsTheDialogOpen)
{
    m_node.writable = false;
    m_dialog->show();
    Find<QCheckBox>("allowIncoming")->setChecked(false);
    AnswerNextBox();
    Find<QPushButton>("okButton")->click();
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_NE(m_dialog->result(), QDialog::Accepted);
}

// The message and the button move together: an empty port disables OK and sets the text, and a
// valid port undoes both without a further click.
TEST_F(OptionsDialogTest, InvalidProxyBlocksOk)
{
    auto* ok = Find<QPushButton>("okButton");
    auto* status = Find<QLabel>("statusLabel");
    Find<QCheckBox>("connectSocks")->setChecked(true);
    Find<QLineEdit>("proxyPort")->setText("");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(status->text(), "The supplied proxy address is invalid.");
    Find<QLineEdit>("proxyPort")->setText("9050");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(status->text().isEmpty());
}

TEST_F(OptionsDialogTest, APortOutOfRangeStaysAsTypedAndBlocksOk)
{
    // A locale that groups thousands, in which 65536 would be written 65,536.
    const QLocale before;
    // A widget takes the default locale when it is constructed, so the default is changed only
    // around the dialog's construction and then put back for the tests that follow.
    QLocale::setDefault(QLocale{QLocale::English, QLocale::UnitedStates});
    OptionsDialog dialog{nullptr, /*enable_wallet=*/true};
    dialog.setModel(&m_model);
    QLocale::setDefault(before);
    auto* ok = dialog.findChild<QPushButton*>("okButton");
    auto* status = dialog.findChild<QLabel*>("statusLabel");
    for (const auto& [box, field] : {std::pair{"connectSocks", "proxyPort"}, {"connectSocksTor", "proxyPortTor"}}) {
        SCOPED_TRACE(field);
        dialog.findChild<QCheckBox*>(box)->setChecked(true);
        auto* port = dialog.findChild<QLineEdit*>(field);
        port->clear();
        // Real key events pass through the field's validator, which `setText` does not. Return
        // then ends the editing, the point at which a field might reformat or correct its text.
        QTest::keyClicks(port, "65536");
        QTest::keyClick(port, Qt::Key_Return);
        EXPECT_EQ(port->text(), "65536");
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_EQ(status->text(), "The supplied proxy address is invalid.");
        // 65535 is the highest port, one below the refused value. Each pass ends with a valid
        // field, so in the second pass OK reacts to the second port alone.
        port->setText("65535");
        EXPECT_TRUE(ok->isEnabled());
    }
}

TEST_F(OptionsDialogTest, RestartWarnings)
{
    auto* status = Find<QLabel>("statusLabel");
    EXPECT_TRUE(status->text().isEmpty());
    auto* prune = Find<QCheckBox>("prune");
    auto* warning = Find<QLabel>("pruneWarning");
    // `isVisibleTo` tells whether the label would show if the dialog did; plain `isVisible()`
    // would be false throughout, as this dialog isn't shown. The starting state is kept so that
    // the test needn't assume it.
    const bool warned = warning->isVisibleTo(m_dialog.get());
    prune->click();
    EXPECT_EQ(status->text(), "Client restart required to activate changes.");
    EXPECT_NE(warning->isVisibleTo(m_dialog.get()), warned);
    // The second click brings the box back to where it began, so the firm message gives way to the
    // milder one and the prune warning returns to its first state.
    prune->click();
    EXPECT_EQ(status->text(), "This change would require a client restart.");
    EXPECT_EQ(warning->isVisibleTo(m_dialog.get()), warned);
    // A spin box signals only when its value changes. Going through 0 first makes sure that
    // setting 2 is a change, even if the control already stood at 2.
    Find<QSpinBox>("threadsScriptVerif")->setValue(0);
    Find<QSpinBox>("threadsScriptVerif")->setValue(2);
    EXPECT_EQ(status->text(), "Client restart required to activate changes.");
}

/// The dialog over a configuration file that sets options beside which some of its choices would leave a client that
/// refuses to start: incoming connections switched off beside -bind, -whitebind or -listenonion=1, and pruning switched
/// on beside an index of every transaction.
class OptionsDialogBesideConfigFileTest : public GuiSettingsTest
{
protected:
    void SetUp() override
    {
        GuiSettingsTest::SetUp();
        gArgs.SetDefaultFlags(ArgsManager::ALLOW_ANY);
    }
    // Reading an empty text replaces the configuration of the last case, and the default flags are
    // unset again. Both live in the global `gArgs` and would otherwise reach later tests.
    void TearDown() override
    {
        EXPECT_TRUE(gArgs.ReadConfigText(""));
        gArgs.SetDefaultFlags(std::nullopt);
        GuiSettingsTest::TearDown();
    }
};

TEST_F(OptionsDialogBesideConfigFileTest, NoChoiceLeavesAClientThatWillNotStart)
{
    // `held_by` is the text expected in the tool tip of a box that is locked, and null where the
    // user may still choose. `checked` is the box's state before the click, and `foot` is the
    // whole list shown for the file.
    struct Case {
        const char* config;
        const char* box;
        bool checked;
        const char* held_by;
        const char* setting;
        const char* foot;
    };
    // A value counts, not just a name: `listenonion=1` locks the box for incoming connections, and
    // `listenonion=0` leaves it open. The foot lists all that the file sets, locking or not, in an
    // order that need not be the file's: `txindex` stands before `dbcache` in the text and after
    // it in the foot.
    const Case cases[]{
        {"bind=127.0.0.1", "allowIncoming", true, "-bind=127.0.0.1", "listen", "-bind=127.0.0.1"},
        {"bind=127.0.0.1\nbind=[::1]:1\nlisten=1", "allowIncoming", true, "-bind=127.0.0.1 -bind=[::1]:1", "listen",
         "-bind=127.0.0.1 -bind=[::1]:1 -listen=1"},
        {"whitebind=noban@127.0.0.1:1", "allowIncoming", true, "-whitebind=noban@127.0.0.1:1", "listen",
         "-whitebind=noban@127.0.0.1:1"},
        {"listenonion=1", "allowIncoming", true, "-listenonion=1", "listen", "-listenonion=1"},
        {"txindex=1\ndbcache=300", "prune", false, "-txindex=1", "prune", "-dbcache=300 -txindex=1"},
        {"txospenderindex=1", "prune", false, "-txospenderindex=1", "prune", "-txospenderindex=1"},
        // What leaves the node able to start leaves the choice open.
        {"listenonion=0\nlisten=1", "allowIncoming", true, nullptr, "listen", "-listen=1 -listenonion=0"},
        {"txindex=0", "prune", false, nullptr, "prune", "-txindex=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // The open cases store a value on OK, so the node's settings are emptied before each case
        // for the "null" checks to mean something.
        m_node.settings.clear();
        ASSERT_TRUE(gArgs.ReadConfigText(c.config));
        OptionsModel model{m_node};
        bilingual_str error;
        ASSERT_TRUE(model.Init(error));
        OptionsDialog dialog{nullptr, /*enable_wallet=*/true};
        dialog.setModel(&model);
        auto* box = dialog.findChild<QCheckBox*>(c.box);
        EXPECT_EQ(box->isChecked(), c.checked);

        // The foot names what the configuration file sets, beside what the command line overrides.
        const QString foot = dialog.findChild<QLabel*>("setInConfigFileLabel")->accessibleName();
        // The accessible name is compared because it holds the options as plain text; the label's
        // own text may contain invisible word joiners that keep an option on one line.
        EXPECT_EQ(foot.toStdString(), c.foot);

        // `click()` does nothing on a disabled box. A held choice therefore stays as it was and OK
        // stores nothing for it, while an open one is toggled and stored.
        box->click();
        dialog.findChild<QPushButton*>("okButton")->click();
        if (c.held_by) {
            EXPECT_FALSE(box->isEnabled());
            EXPECT_TRUE(box->toolTip().contains(c.held_by)) << box->toolTip().toStdString();
            EXPECT_EQ(m_node.Stored(c.setting), "null");
        } else {
            EXPECT_TRUE(box->isEnabled());
            EXPECT_NE(m_node.Stored(c.setting), "null");
        }
    }
}

TEST_F(OptionsDialogTest, ResetGoesAheadOnlyOnYes)
{
    // Gives the reset a stored value to remove; its absence at the end shows that Yes really
    // cleared the settings.
    QSettings{}.setValue("fCoinControlFeatures", true);
    QSignalSpy quits{m_dialog.get(), &OptionsDialog::quitOnReset};
    // Each way of closing the question without Yes, then Yes.
    const std::function<void(QMessageBox&)> answers[]{
        // Yes has to stay last: the loop expects no reset to have happened before each answer,
        // which would fail after a Yes.
        [](QMessageBox& box) { box.button(QMessageBox::Cancel)->click(); },
        [](QMessageBox& box) { box.close(); },
        [](QMessageBox& box) { box.reject(); },
        [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); },
    };
    for (const auto& answer : answers) {
        ModalDriver driver;
        // The step is queued before the button is clicked, since the click doesn't return until
        // the question is answered. It returns false for a modal widget that isn't a message box,
        // so only an answered question counts.
        driver.then([&](QWidget& modal) {
            auto* box{qobject_cast<QMessageBox*>(&modal)};
            if (box) answer(*box);
            return box != nullptr;
        });
        EXPECT_EQ(QSettings{}.value("fReset").toBool(), false);
        Find<QPushButton>("resetButton")->click();
        EXPECT_TRUE(driver.done());
    }
    // One signal for four questions: the three ways of declining sent none.
    EXPECT_EQ(quits.count(), 1);
    EXPECT_TRUE(QSettings{}.value("fReset").toBool());
    EXPECT_FALSE(QSettings{}.contains("fCoinControlFeatures"));
}

// The order of destruction is what is tested. The page writes its fee choice as it goes, after the
// reset, and the settings are read only once the model is gone too.
TEST_F(OptionsDialogTest, ResetForgetsWhatTheWindowsStoreAsTheyCloseAfterIt)
{
    QSettings settings;
    // The value 1 selects the custom fee, as the check of `radioCustomFee` below confirms.
    settings.setValue("nFeeRadio", 1);
    settings.setValue("nTransactionFee", 3000);
    const QString data_dir{settings.value("strDataDir").toString()};
    ASSERT_FALSE(data_dir.isEmpty());
    {
        OptionsModel model{m_node};
        bilingual_str error;
        ASSERT_TRUE(model.Init(error));
        // The send page shows the custom fee, and stores its choice again when the program's shutdown closes it.
        auto page{std::make_unique<SendCoinsDialog>(TestPlatformStyle())};
        ASSERT_TRUE(page->findChild<QAbstractButton*>("radioCustomFee")->isChecked());
        // Resets while the page is still alive, so that the page's closing write comes after the
        // reset and would bring `nFeeRadio` back if nothing dropped it.
        model.Reset();
        page.reset();
    }
    // Compares the complete list of keys, so any other leftover fails as well. The data directory
    // is the one earlier value that survives a reset.
    EXPECT_EQ(settings.allKeys().join(" ").toStdString(), "fReset strDataDir");
    EXPECT_EQ(settings.value("strDataDir").toString(), data_dir);
    // The next run's page starts from the default fee choice.
    settings.remove("fReset");
    SendCoinsDialog next{TestPlatformStyle()};
    EXPECT_TRUE(next.findChild<QAbstractButton*>("radioSmartFee")->isChecked());

    // A run that goes on after the reset, as one with -resetguisettings does, keeps what its windows store later.
    {
        // Here `Reset` comes before `Init`, the reverse of the first block. A value stored after
        // that `Init` has to outlive the model, whose end closes the scope.
        OptionsModel model{m_node};
        model.Reset();
        bilingual_str error;
        ASSERT_TRUE(model.Init(error));
        settings.setValue("nFeeRadio", 1);
    }
    EXPECT_EQ(settings.value("nFeeRadio").toInt(), 1);
}

// The fixture reads no configuration and forces no option, so both lists are empty and show a word
// in place of a blank.
TEST_F(OptionsDialogTest, TheFootSaysWhenTheConfigurationFileSetsNothing)
{
    EXPECT_EQ(Find<QLabel>("setInConfigFileLabel")->text(), "none");
    EXPECT_EQ(Find<QLabel>("overriddenByCommandLineLabel")->text(), "none");
}

/// The dialog on a node interface of its own, which keeps the node's settings in the settings file of a data
/// directory of the test's own.
class OptionsDialogSettingsFileTest : public GuiSettingsTest
{
protected:
    void SetUp() override
    {
        GuiSettingsTest::SetUp();
        // The directory has to exist first, because an output stream creates a file but not its
        // parents.
        fs::create_directories(gArgs.GetDataDirNet());
        // A proxy in use, and pruning off, as an earlier run left them.
        std::ofstream{SettingsFile()} << R"({"proxy": "10.0.0.1:1080"})";
        // The temporary stream above is closed at the end of its statement, so the whole text is
        // on disk when it is read here. The read comes before the node and model are made, which
        // then start with the proxy in use.
        ASSERT_TRUE(gArgs.ReadSettingsFile());
        m_context.args = &gArgs;
        m_real_node = interfaces::MakeNode(m_context);
        m_model = std::make_unique<OptionsModel>(*m_real_node);
        bilingual_str error;
        ASSERT_TRUE(m_model->Init(error)) << error.untranslated;
    }
    void TearDown() override
    {
        // The settings read from the file live in the global `gArgs`, beyond the life of this
        // fixture, and would show up in the next test's model.
        gArgs.LockSettings([](common::Settings& settings) { settings.rw_settings.clear(); });
        GuiSettingsTest::TearDown();
    }

    fs::path SettingsFile() const { return gArgs.GetDataDirNet() / "settings.json"; }
    std::string SettingsText() const
    {
        // Opens the file anew at each call, so the result is what is on disk at that moment and
        // not what `gArgs` holds in memory.
        std::ostringstream text;
        text << std::ifstream{SettingsFile()}.rdbuf();
        return text.str();
    }
    // Parses the file as it stands; text that isn't valid JSON fails the test and is printed.
    JsonValue Settings() const
    {
        JsonValue settings;
        EXPECT_TRUE(settings.Read(SettingsText())) << SettingsText();
        return settings;
    }

    /// A dialog on the model with pruning switched on at 2 GB and the proxy switched off.
    std::unique_ptr<OptionsDialog> EditedDialog()
    {
        auto dialog = std::make_unique<OptionsDialog>(nullptr, /*enable_wallet=*/true);
        dialog->setModel(m_model.get());
        dialog->findChild<QCheckBox*>("prune")->setChecked(true);
        dialog->findChild<QSpinBox*>("pruneSize")->setValue(2);
        // The file has a proxy set, so unchecking this box is a real change, just as switching
        // pruning on is.
        dialog->findChild<QCheckBox*>("connectSocks")->setChecked(false);
        return dialog;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // model goes before the node that it refers to, and the node before its context.
    node::NodeContext m_context;
    std::unique_ptr<interfaces::Node> m_real_node;
    std::unique_ptr<OptionsModel> m_model;
};

TEST_F(OptionsDialogSettingsFileTest, OkWritesTheSettingsFileAndCancelLeavesIt)
{
    const std::string before = SettingsText();
    // The dialog is a temporary that lives to the end of this statement, so it is gone before the
    // second one is made on the same model.
    EditedDialog()->findChild<QPushButton*>("cancelButton")->click();
    EXPECT_EQ(SettingsText(), before);

    const auto dialog = EditedDialog();
    dialog->findChild<QPushButton*>("okButton")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const JsonValue settings = Settings();
    // 2 GB is 1907 MiB, kept as text; the proxy switched off is remembered for when it is switched on again.
    EXPECT_EQ(settings["prune"].Text(), "1907");
    // `Text()` alone doesn't tell the string "1907" from a number, so the type is checked
    // separately.
    EXPECT_TRUE(settings["prune"].IsString());
    EXPECT_EQ(settings["proxy"].Text(), "");
    EXPECT_EQ(settings["proxy-prev"].Text(), "10.0.0.1:1080");
    EXPECT_TRUE(m_model->getRestartRequired());
}

// Follows a failed save in two stages: the changes hold in memory for this run, and later
// successful writes must not carry them into the file.
TEST_F(OptionsDialogSettingsFileTest, AChangeThatCouldNotBeSavedStaysOutOfLaterWrites)
{
    const std::string before = SettingsText();
    const fs::path blocker{gArgs.GetDataDirNet() / "settings.json.tmp"};
    // A directory in the place of the temporary file makes the save fail, since a directory can't
    // be opened for writing as a file. Removing it later is all it takes to make saving work
    // again.
    fs::create_directory(blocker);
    const auto dialog = EditedDialog();
    dialog->findChild<QSpinBox*>("databaseCache")->setValue(1000);
    dialog->show();
    QString said;
    // Queued before OK is clicked because the box blocks that click. The texts are copied while
    // the box is open and checked once it has closed.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            said = box->text() + "\n" + box->informativeText();
            box->accept();
        }
    });
    dialog->findChild<QPushButton*>("okButton")->click();
    // The program goes on, with the change in force for this run, and the box says no more than that.
    EXPECT_TRUE(said.startsWith("Settings file could not be written")) << said.toStdString();
    EXPECT_FALSE(said.contains("fatal", Qt::CaseInsensitive)) << said.toStdString();
    EXPECT_TRUE(said.contains("this run only")) << said.toStdString();
    dialog->findChild<QPushButton*>("cancelButton")->click();
    EXPECT_EQ(SettingsText(), before);
    // The file is unchanged, yet the model reports pruning as on: the failed write did not roll
    // back the value in memory.
    EXPECT_TRUE(m_model->getOption(OptionsModel::Prune).toBool());

    // Once the file can be written again, a write of another setting, by the wallet or by the dialog, saves that
    // setting beside what the file held, and the unsaved changes stay out of it.
    fs::remove(blocker);
    // A second context on the same `gArgs` lets the wallet code write to the same settings file as
    // the dialog's node.
    node::NodeContext node;
    node.args = &gArgs;
    const auto chain = interfaces::MakeChain(node);
    ASSERT_TRUE(wallet::AddWalletSetting(*chain, "w2"));
    ASSERT_TRUE(m_model->setOption(OptionsModel::Listen, false));
    const JsonValue settings = Settings();
    EXPECT_EQ(settings["wallet"].Write(), R"(["w2"])");
    // A missing value is not true either, so the type check below is needed to show that an actual
    // `false` was stored.
    EXPECT_FALSE(settings["listen"].IsTrue());
    EXPECT_TRUE(settings["listen"].IsBool());
    // The proxy still has the address that the file held at the start, not the empty text that the
    // unsaved edit gave it. The settings that the file never held are absent, which reads as null.
    EXPECT_EQ(settings["proxy"].Text(), "10.0.0.1:1080");
    EXPECT_TRUE(settings["prune"].IsNull()) << SettingsText();
    EXPECT_TRUE(settings["dbcache"].IsNull()) << SettingsText();
    EXPECT_TRUE(settings["proxy-prev"].IsNull()) << SettingsText();
}

} // namespace
