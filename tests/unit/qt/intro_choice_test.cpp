/*
 * Runs the data directory dialog through a failed choice followed by a cancel, and checks that the
 * stored settings survive both. The replies are queued on the driver first, because the call that
 * opens the dialogs returns only once they are answered. They must stay in the order the dialogs
 * appear: intro, error box, intro again.
 */
#include "common/args.h"
#include "qt/app/intro.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/qt_application.h"
#include "unit/support/temp_directory.h"
#include "util/fs.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

namespace {

TEST(WelcomeDialog, ACancelAfterADirectoryThatCouldNotBeMadeLeavesTheGuiSettingsAsTheyWere)
{
    GuiTestApplication();
    const TempDirectory scratch;
    const fs::path chosen{scratch.Path() / "data"};
    fs::create_directories(chosen);
    // A directory cannot be made below a plain file.
    std::ofstream{scratch.Path() / "file"} << "not a directory\n";
    // The parent is a plain file, so creation fails whatever rights the user running the test has.
    const QString unmakeable{QString::fromStdString(PathToUtf8String(scratch.Path() / "file" / "data"))};
    {
        QSettings settings;
        settings.clear();
        settings.setValue("strDataDir", QString::fromStdString(PathToUtf8String(chosen)));
        settings.setValue("fReset", false);
    }
    gArgs.ForceSetArg("-datadir", "");
    gArgs.ForceSetArg("-chain", "regtest");
    gArgs.ForceSetArg("-choosedatadir", "1");

    ModalDriver driver;
    driver.then([&unmakeable](QWidget& modal) {
        auto* const intro{qobject_cast<Intro*>(&modal)};
        if (!intro) return false;
        // The line edit is found by its object name; renaming it in the form makes this a null
        // dereference.
        intro->findChild<QLineEdit*>("dataDirectory")->setText(unmakeable);
        intro->accept();
        return true;
    });
    // Stays false if the box shows some other error, so the wrong message fails the test too.
    bool told{false};
    driver.then([&told](QWidget& modal) {
        auto* const box{qobject_cast<QMessageBox*>(&modal)};
        if (!box) return false;
        told = box->text().contains("cannot be created");
        box->accept();
        return true;
    });
    driver.then([](QWidget& modal) {
        auto* const intro{qobject_cast<Intro*>(&modal)};
        if (!intro) return false;
        intro->reject();
        return true;
    });
    bool did_show_intro{false};
    int64_t prune_MiB{0};
    EXPECT_FALSE(Intro::pickDataDirectory(did_show_intro, prune_MiB));
    EXPECT_TRUE(did_show_intro);
    EXPECT_TRUE(told);
    // Cancelled: the next start without -choosedatadir uses the directory it used before, and asks nothing.
    QSettings settings;
    EXPECT_EQ(settings.value("strDataDir").toString().toStdString(), PathToUtf8String(chosen));
    // A missing key also passes; only a stored true fails.
    EXPECT_FALSE(settings.value("fReset", false).toBool());
    settings.clear();
    // gArgs outlives this test, so the forced choice is switched off for later ones.
    gArgs.ForceSetArg("-choosedatadir", "0");
}

} // namespace
