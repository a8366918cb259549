/*
 * Checks how OptionsModel divides its options between two stores, the GUI's QSettings and the
 * node's settings, which the tests reach directly through m_node. A test fills either store first,
 * because Init reads them, moves older GUI keys to the node and writes defaults. It then drives
 * the model through setOption, setData or Reset and compares the raw stored values with what the
 * model reads back. Pruning and the proxy keep their value under a companion name ending in
 * "-prev" while they are off. Expected calls on m_node are declared before the step that makes
 * them.
 */
#include "common/args.h"
#include "common/chain_selection.h"
#include "interfaces/handler.h"
#include "qt/models/optionsmodel.h"
#include "qt/widgets/guiutil.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/settings_node.h"
#include "unit/support/temp_directory.h"
#include "util/chain_type.h"
#include "util/translation.h"
#include "json/json_value.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

using testing::_;

namespace {

// Ties each test to m_node, whose settings the model reads and writes. What a test puts there
// before Model() is what Init finds; what it puts there later is seen by the next getOption.
class OptionsModelTest : public GuiSettingsTest
{
protected:
    /// A model on a fresh store, after a successful Init.
    std::unique_ptr<OptionsModel> Model()
    {
        auto model = std::make_unique<OptionsModel>(m_node);
        bilingual_str error;
        // A failed ASSERT returns without a value, which a function returning a pointer cannot do.
        // So a failing Init is recorded here and the test goes on with the model.
        EXPECT_TRUE(model->Init(error)) << error.untranslated;
        return model;
    }
};

TEST(OptionsModelPrune, ConvertsBetweenGigabytesAndMebibytes)
{
    // One GB is 10^9 bytes and one MiB 2^20: 2 GB = 1907.3 MiB, stored rounded down and read back rounded up.
    const std::pair<int, int64_t> cases[]{{1, 953}, {2, 1907}, {10, 9536}};
    // The two roundings must be opposite for the round trip to hold: 1 GB is 953.67 MiB, stored as
    // 953, and 953 MiB are 0.9993 GB, which rounding down would show as 0.
    for (const auto& [gb, mib] : cases) {
        EXPECT_EQ(PruneGBtoMiB(gb), mib);
        EXPECT_EQ(PruneMiBtoGB(mib), gb);
    }
    // A size that is no whole number of GB is rounded up as well: 550 MiB are 576,716,800 bytes,
    // shown as 1 GB.
    EXPECT_EQ(PruneMiBtoGB(550), 1);
}

TEST_F(OptionsModelTest, FreshStoreGetsItsDefaults)
{
    const auto model = Model();
    QSettings settings;
    // Init writes these keys even though nobody has chosen a value, so later code can rely on
    // their presence.
    for (const char* key :
         {"fHideTrayIcon", "fMinimizeToTray", "fMinimizeOnClose", "DisplayQuorvaneUnit", "strThirdPartyTxUrls",
          "fCoinControlFeatures", "enable_psbt_controls", "strDataDir", "SubFeeFromAmount", "fRestartRequired"}) {
        EXPECT_TRUE(settings.contains(key)) << key;
    }
    // These two stay absent on a fresh store. The font getter still answers, with the bold font
    // checked below.
    EXPECT_FALSE(settings.contains("FontForMoney"));
    EXPECT_FALSE(settings.contains("mask_values"));
    EXPECT_TRUE(model->getShowTrayIcon());
    EXPECT_TRUE(model->getFontForMoney().bold());
    // The number of rows is fixed here, so adding or removing an option means changing this count
    // too. The enumerator that ends the list is no option and reads as an invalid QVariant.
    EXPECT_EQ(model->rowCount(), 27);
    EXPECT_FALSE(model->getOption(OptionsModel::OptionIDRowCount).isValid());
    EXPECT_FALSE(model->data(model->index(OptionsModel::Listen), Qt::DisplayRole).isValid());
    // With nothing in the node's settings, the address, port, cache and prune size fall back to
    // defaults. The size is offered although pruning is off.
    EXPECT_EQ(model->getOption(OptionsModel::ProxyIP).toString(), "127.0.0.1");
    EXPECT_EQ(model->getOption(OptionsModel::ProxyPort).toString(), "9050");
    EXPECT_EQ(model->getOption(OptionsModel::DatabaseCache).toLongLong(), 450);
    EXPECT_EQ(model->getOption(OptionsModel::PruneSize).toInt(), 2);
}

TEST_F(OptionsModelTest, TrayIconHiddenMeansNoMinimisingToTray)
{
    QSettings settings;
    settings.setValue("fHideTrayIcon", true);
    settings.setValue("fMinimizeToTray", true);
    const auto model = Model();
    // The hidden icon overrides the choice in the getter alone: the stored value stays true.
    EXPECT_FALSE(model->getMinimizeToTray());
    EXPECT_TRUE(QSettings().value("fMinimizeToTray").toBool());
}

TEST_F(OptionsModelTest, SettingOfTheWrongKindFailsInit)
{
    // One setting is read as a number and the other as text; a JSON object can be neither.
    for (const char* name : {"par", "lang"}) {
        // Without this the object left under "par" would still be there in the second pass, and
        // the error could name the wrong setting.
        m_node.settings.clear();
        JsonValue object;
        object.SetObject();
        m_node.settings[name] = object;
        // Built directly, because Model() expects Init to succeed.
        OptionsModel model{m_node};
        bilingual_str error;
        EXPECT_FALSE(model.Init(error));
        EXPECT_THAT(error.untranslated, testing::StartsWith(std::string{"Could not read setting \""} + name + "\", "));
        EXPECT_FALSE(error.translated.empty());
    }
}

TEST_F(OptionsModelTest, PruningStoresMebibytesAsTextAndRemembersTheSize)
{
    const auto model = Model();
    EXPECT_TRUE(model->setOption(OptionsModel::Prune, true));
    EXPECT_EQ(m_node.Stored("prune"), "1907");
    // Stored() gives the same text for the number 1907 and the string "1907", so the kind needs a
    // check of its own.
    EXPECT_TRUE(m_node.settings.at("prune").IsString());
    EXPECT_TRUE(model->getRestartRequired());

    // 5 GB are 4768.37 MiB, rounded down to 4768.
    EXPECT_TRUE(model->setOption(OptionsModel::PruneSize, 5));
    EXPECT_EQ(m_node.Stored("prune"), "4768");
    // Switching off writes 0 and moves the size to the companion, from which PruneSize is still
    // read: 4768 MiB round up to 5 GB. Switching on moves it back and removes the companion, which
    // Stored() then gives as "null".
    EXPECT_TRUE(model->setOption(OptionsModel::Prune, false));
    EXPECT_EQ(m_node.Stored("prune"), "0");
    EXPECT_EQ(m_node.Stored("prune-prev"), "4768");
    EXPECT_EQ(model->getOption(OptionsModel::PruneSize).toInt(), 5);
    EXPECT_TRUE(model->setOption(OptionsModel::Prune, true));
    EXPECT_EQ(m_node.Stored("prune"), "4768");
    EXPECT_EQ(m_node.Stored("prune-prev"), "null");

    // 1 prunes, only when the node is asked to, at no size of its own: the box is ticked and the size the default.
    m_node.settings["prune"] = JsonValue{int64_t{1}};
    EXPECT_TRUE(model->getOption(OptionsModel::Prune).toBool());
    EXPECT_EQ(model->getOption(OptionsModel::PruneSize).toInt(), 2);
    // The box already reads as ticked, so this changes nothing. Writing the default size here
    // would turn pruning on request into a 1907 MiB target.
    EXPECT_TRUE(model->setOption(OptionsModel::Prune, true));
    EXPECT_EQ(m_node.Stored("prune"), "1");
}

TEST_F(OptionsModelTest, ProxyRemembersItsAddressWhileOff)
{
    m_node.settings["proxy"] = JsonValue{"10.0.0.1:1080"};
    const auto model = Model();
    EXPECT_TRUE(model->setOption(OptionsModel::UseProxy, false));
    // The proxy is switched off with an empty value instead of being removed, and the address
    // moves to the companion.
    EXPECT_EQ(m_node.Stored("proxy"), "");
    EXPECT_EQ(m_node.Stored("proxy-prev"), "10.0.0.1:1080");
    EXPECT_EQ(model->getOption(OptionsModel::ProxyIP).toString(), "10.0.0.1");
    EXPECT_EQ(model->getOption(OptionsModel::ProxyPort).toString(), "1080");
    EXPECT_TRUE(model->getRestartRequired());

    // While off, an edited host goes to the companion only, and needs no restart.
    model->setRestartRequired(false);
    // Host and port share one stored text, so changing the host has to carry the port 1080 over
    // from the companion.
    EXPECT_TRUE(model->setOption(OptionsModel::ProxyIP, "10.0.0.2"));
    EXPECT_EQ(m_node.Stored("proxy"), "");
    EXPECT_EQ(m_node.Stored("proxy-prev"), "10.0.0.2:1080");
    EXPECT_FALSE(model->getRestartRequired());

    EXPECT_TRUE(model->setOption(OptionsModel::UseProxy, true));
    EXPECT_EQ(m_node.Stored("proxy"), "10.0.0.2:1080");
    EXPECT_EQ(m_node.Stored("proxy-prev"), "null");
}

TEST_F(OptionsModelTest, ProxyHostsReadAndWriteBack)
{
    const auto model = Model();
    // An IPv6 host is stored in brackets, so that it reads back as a proxy and not as no proxy at all.
    EXPECT_TRUE(model->setOption(OptionsModel::UseProxy, true));
    EXPECT_TRUE(model->setOption(OptionsModel::ProxyIP, "::1"));
    // No port was given, so the default 9050 completes the address.
    EXPECT_EQ(m_node.Stored("proxy"), "[::1]:9050");
    EXPECT_TRUE(model->getOption(OptionsModel::UseProxy).toBool());
    EXPECT_EQ(model->getOption(OptionsModel::ProxyIP).toString(), "[::1]");

    // To count as a proxy, a text needs a numeric host and a usable port. A bare name, port 0 and
    // an empty text all read as off.
    const std::pair<const char*, bool> stored[]{
        {"[::1]:9050", true}, {"localhost", false}, {"10.0.0.1:0", false}, {"", false}};
    for (const auto& [text, is_set] : stored) {
        // Written behind the model's back: getOption must look at the node's settings each time
        // for this to be seen.
        m_node.settings["proxy"] = JsonValue{text};
        EXPECT_EQ(model->getOption(OptionsModel::UseProxy).toBool(), is_set) << text;
    }
}

TEST_F(OptionsModelTest, NumbersAreStoredAsTheirDigits)
{
    const auto model = Model();
    // A negative count is valid for this option and has to keep its sign in the text.
    for (const qlonglong threads : {4LL, -2LL}) {
        EXPECT_TRUE(model->setOption(OptionsModel::ThreadsScriptVerif, threads));
        EXPECT_TRUE(m_node.settings.at("par").IsString());
        EXPECT_EQ(m_node.Stored("par"), std::to_string(threads));
    }
}

TEST_F(OptionsModelTest, FailedSettingsWriteIsReported)
{
    const auto model = Model();
    // Set after Model(), so that Init still runs on a store that accepts writes.
    m_node.writable = false;
    EXPECT_FALSE(model->setData(model->index(OptionsModel::Listen), false, Qt::EditRole));
    EXPECT_FALSE(model->setOption(OptionsModel::Prune, true));
    // A GUI-only option does not touch the settings file.
    EXPECT_TRUE(model->setOption(OptionsModel::MinimizeOnClose, true));
}

TEST_F(OptionsModelTest, GuiOptionsSignalAndCompareAsTheyShould)
{
    const auto model = Model();
    int coin_control_signals{0};
    int font_signals{0};
    // Connected after Init, so signals sent while loading are not counted.
    QObject::connect(model.get(), &OptionsModel::coinControlFeaturesChanged, [&] { ++coin_control_signals; });
    QObject::connect(model.get(), &OptionsModel::fontForMoneyChanged, [&] { ++font_signals; });
    model->setOption(OptionsModel::CoinControlFeatures, false);
    EXPECT_EQ(coin_control_signals, 1);
    // A fresh store already uses the embedded font. Choosing it again is no change, so no signal
    // is sent and no key is written.
    model->setOption(OptionsModel::FontForMoney,
                     QVariant::fromValue(OptionsModel::FontChoice{OptionsModel::FontChoiceAbstract::EmbeddedFont}));
    EXPECT_EQ(font_signals, 0);
    EXPECT_FALSE(QSettings().contains("FontForMoney"));

    model->setOption(OptionsModel::ThirdPartyTxUrls, "");
    EXPECT_FALSE(model->getRestartRequired());
    model->setOption(OptionsModel::ThirdPartyTxUrls, "https://example.org/tx/%s");
    EXPECT_TRUE(model->getRestartRequired());

    int data_changed{0};
    QObject::connect(model.get(), &OptionsModel::dataChanged, [&] { ++data_changed; });
    // A role other than EditRole also gives true and one dataChanged signal.
    EXPECT_TRUE(model->setData(model->index(OptionsModel::Listen), false, Qt::DisplayRole));
    EXPECT_EQ(data_changed, 1);
}

TEST_F(OptionsModelTest, FontChoiceTexts)
{
    QFont custom{"DejaVu Sans", 13};
    // The prefix is matched exactly, including case and the space after the comma. A text that
    // does not match falls back to the bold embedded font instead of failing Init.
    const std::pair<QString, bool> texts[]{{"custom, " + custom.toString(), true},
                                           {"custom," + custom.toString(), false},
                                           {"Custom, " + custom.toString(), false}};
    for (const auto& [text, is_custom] : texts) {
        // The text is stored before the model is made, and each pass makes a new one, because the
        // font is read in Init.
        QSettings().setValue("FontForMoney", text);
        const auto model = Model();
        if (is_custom) {
            EXPECT_EQ(model->getFontForMoney(), custom) << text.toStdString();
        } else {
            EXPECT_TRUE(model->getFontForMoney().bold()) << text.toStdString();
        }
    }
    // With the last text gone, UseEmbeddedMonospacedFont is what decides, and false selects the
    // best system font.
    QSettings().remove("FontForMoney");
    QSettings().setValue("UseEmbeddedMonospacedFont", false);
    const auto model = Model();
    EXPECT_EQ(model->getOption(OptionsModel::FontForMoney).value<OptionsModel::FontChoice>(),
              OptionsModel::FontChoice{OptionsModel::FontChoiceAbstract::BestSystemFont});
}

TEST_F(OptionsModelTest, OldGuiSettingsMoveIntoTheNodeSettings)
{
    QSettings settings;
    settings.setValue("nDatabaseCache", 100);
    settings.setValue("fListen", false);
    // The size and the switch are two old keys but one node setting: 5 GB with pruning on becomes
    // 4768. The proxy's address and switch are joined in the same way.
    settings.setValue("nPruneSize", 5);
    settings.setValue("bPrune", true);
    settings.setValue("addrProxy", "10.0.0.1:1080");
    settings.setValue("fUseProxy", true);
    // This has no numeric port, so nothing is carried over to "onion", yet the old key is removed
    // like the others.
    settings.setValue("addrSeparateProxyTor", "127.0.0.1:%2");
    // Must stand before Model(), since the call comes from the migration inside Init.
    EXPECT_CALL(m_node, initParameterInteraction());
    const auto model = Model();

    // 100 MiB was the oldest versions' default, raised to 450, which is this machine's default too.
    EXPECT_EQ(m_node.Stored("dbcache"), "null");
    EXPECT_TRUE(m_node.settings.at("listen").IsFalse());
    EXPECT_EQ(m_node.Stored("prune"), "4768");
    EXPECT_EQ(m_node.Stored("proxy"), "10.0.0.1:1080");
    EXPECT_EQ(m_node.Stored("onion"), "null");
    for (const char* key :
         {"nDatabaseCache", "fListen", "nPruneSize", "bPrune", "addrProxy", "fUseProxy", "addrSeparateProxyTor"}) {
        EXPECT_FALSE(settings.contains(key)) << key;
    }
    EXPECT_EQ(settings.value("nSettingsVersion").toInt(), 320100);
    // Moving values that were already in force is no change by the user, so it asks for no
    // restart.
    EXPECT_FALSE(model->getRestartRequired());
}

TEST_F(OptionsModelTest, OldGuiSettingsReadBackFromTheirFileMigrateToo)
{
    // Read back from the file an older version wrote, every value is text.
    const QString path = QSettings().fileName();
    // Writes out pending changes first, so that they cannot be merged over the file that is
    // written by hand below.
    QSettings().sync();
    // Nothing has been stored yet in a test run on its own, so the settings directory may not exist.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file{path};
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\nfListen=false\nbSpendZeroConfChange=true\nnPruneSize=5\nbPrune=true\n"
               "addrProxy=10.0.0.1:1080\nfUseProxy=true\nnThreadsScriptVerif=3\nlanguage=de\n");
    file.close();
    // Makes QSettings drop what it holds in memory and load the new file.
    QSettings().sync();
    // The point of the test rests on this: a bool set in the same process would keep its type and
    // not exercise the conversion from text.
    ASSERT_EQ(QSettings().value("fListen").typeId(), QMetaType::QString);
    const auto model = Model();

    // The text "false" has to become a JSON false; taken as a string that is not empty, it could
    // pass for true.
    EXPECT_TRUE(m_node.settings.at("listen").IsFalse());
    // The same as the default: nothing to write.
    EXPECT_EQ(m_node.Stored("spendzeroconfchange"), "null");
    EXPECT_EQ(m_node.Stored("prune"), "4768");
    EXPECT_EQ(m_node.Stored("proxy"), "10.0.0.1:1080");
    EXPECT_EQ(m_node.Stored("par"), "3");
    EXPECT_EQ(m_node.Stored("lang"), "de");
    for (const char* key : {"fListen", "bSpendZeroConfChange", "nPruneSize", "bPrune", "addrProxy", "fUseProxy",
                            "nThreadsScriptVerif", "language"}) {
        EXPECT_FALSE(QSettings().contains(key)) << key;
    }
}

TEST_F(OptionsModelTest, MigrationLeavesExistingNodeSettingsAlone)
{
    // A value that the node already has wins over the old GUI key, which is removed all the same.
    m_node.settings["proxy"] = JsonValue{"10.0.0.9:9999"};
    QSettings settings;
    // With this version recorded, 100 is taken as a choice and kept as "100". In the test above,
    // where no version is stored, it is raised.
    settings.setValue("nSettingsVersion", 200000);
    settings.setValue("nDatabaseCache", 100);
    settings.setValue("addrProxy", "10.0.0.1:1080");
    const auto model = Model();
    EXPECT_EQ(m_node.Stored("proxy"), "10.0.0.9:9999");
    EXPECT_EQ(m_node.Stored("dbcache"), "100");
    EXPECT_FALSE(settings.contains("addrProxy"));
}

TEST_F(OptionsModelTest, ResetBacksUpAndKeepsTheDataDirectory)
{
    const auto model = Model();
    QSettings settings;
    // Set after Init, so these are the values that Reset finds in the store.
    settings.setValue("strDataDir", "/somewhere");
    settings.setValue("fCoinControlFeatures", true);
    EXPECT_CALL(m_node, resetSettings());
    model->Reset();

    // The two keys left are the data directory, which is put back after clearing, and the mark
    // that a reset took place.
    EXPECT_EQ(settings.allKeys().size(), 2);
    EXPECT_EQ(settings.value("strDataDir").toString(), "/somewhere");
    EXPECT_TRUE(settings.value("fReset").toBool());
    // The backup is an INI file in the network's data directory and holds the store as it was
    // before clearing, including the option that the reset dropped.
    QSettings backup{GUIUtil::PathToQString(gArgs.GetDataDirNet() / "guisettings.ini.bak"), QSettings::IniFormat};
    EXPECT_TRUE(backup.value("fCoinControlFeatures").toBool());
    EXPECT_EQ(backup.value("strDataDir").toString(), "/somewhere");
}

TEST_F(OptionsModelTest, FirstRunPruneTarget)
{
    m_node.settings["prune"] = JsonValue{int64_t{1907}};
    const auto model = Model();
    EXPECT_CALL(m_node, forceSetting("prune", _));
    // 0 GB means no pruning: the value is forced for this start as well as stored, and the old
    // 1907 moves to the companion.
    model->SetPruneTargetGB(0);
    EXPECT_EQ(m_node.Stored("prune"), "0");
    EXPECT_EQ(m_node.Stored("prune-prev"), "1907");

    // A first start's 2 GB takes the place of pruning on request, whose default size is 2 GB too.
    m_node.settings["prune"] = JsonValue{int64_t{1}};
    EXPECT_CALL(m_node, forceSetting("prune", _));
    // Unlike setOption with Prune true, which leaves a stored 1 alone, this replaces it with 1907.
    // The companion from the step above is cleared too.
    model->SetPruneTargetGB(2);
    EXPECT_EQ(m_node.Stored("prune"), "1907");
    EXPECT_EQ(m_node.Stored("prune-prev"), "null");

    m_node.settings.clear();
    EXPECT_CALL(m_node, forceSetting("prune", _));
    // With no prune setting stored, 0 changes nothing that needs keeping: the value is forced for
    // this start but not written.
    EXPECT_CALL(m_node, updateRwSetting(_, _)).Times(0);
    model->SetPruneTargetGB(0);
}

} // namespace
