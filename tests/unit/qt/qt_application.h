#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

class PlatformStyle;

/// The application object of the GUI tests. It stands in for the program's own in the two slots that guarded
/// connections call by name, and records what they were given instead of showing a box.
class TestApplication : public QApplication
{
    Q_OBJECT

public:
    TestApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    QStringList runaway_messages;
    QStringList non_fatal_messages;

public Q_SLOTS:
    void handleRunawayException(const QString& message) { runaway_messages << message; }
    void handleNonFatalException(const QString& message) { non_fatal_messages << message; }
};

/// Made on first use, offscreen unless QT_QPA_PLATFORM says otherwise, with a configuration directory of its own so
/// that no test reads or writes the user's settings.
TestApplication& GuiTestApplication();

/// The plain platform style, made once and kept until the process ends, for the widgets that borrow one.
const PlatformStyle* TestPlatformStyle();
