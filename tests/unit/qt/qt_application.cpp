#include "unit/qt/qt_application.h"

#include "qt/widgets/platformstyle.h"
#include "unit/support/temp_directory.h"

#include <QScrollArea>

#include <cstdlib>
#include <memory>

TestApplication& GuiTestApplication()
{
    static TestApplication* application{[] {
        setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
        // Removed when the process ends, with whatever the tests stored there.
        static const TempDirectory config_home;
        static const TempDirectory runtime;
        fs::permissions(runtime.Path(), fs::perms::owner_all);
        setenv("XDG_CONFIG_HOME", PathToUtf8String(config_home.Path()).c_str(), /*overwrite=*/1);
        setenv("XDG_RUNTIME_DIR", PathToUtf8String(runtime.Path()).c_str(), /*overwrite=*/1);
        static int argc{1};
        static char name[]{"test_qt"};
        static char* argv[]{name, nullptr};
        Q_INIT_RESOURCE(quorvane);
        Q_INIT_RESOURCE(quorvane_translations);
        auto* application{new TestApplication(argc, argv)};
        // The toolkit makes its gesture manager for the first scrolling widget, and reads it without a lock on every
        // thread that runs an event loop; made here, before any test starts a thread, it is there for all of them.
        QScrollArea{};
        return application;
    }()};
    return *application;
}

const PlatformStyle* TestPlatformStyle()
{
    static const std::unique_ptr<const PlatformStyle> style{PlatformStyle::fromName("other")};
    return style.get();
}
