#include "unit/qt/qt_application.h"

#include <QDir>

#include <cstdlib>
#include <string>

TestApplication& GuiTestApplication()
{
    static TestApplication* application{[] {
        setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
        static std::string config_home{QDir::tempPath().toStdString() + "/quorvane-qt-test-XXXXXX"};
        setenv("XDG_CONFIG_HOME", mkdtemp(config_home.data()), /*overwrite=*/1);
        static int argc{1};
        static char name[]{"test_qt"};
        static char* argv[]{name, nullptr};
        Q_INIT_RESOURCE(quorvane);
        Q_INIT_RESOURCE(quorvane_translations);
        return new TestApplication(argc, argv);
    }()};
    return *application;
}
