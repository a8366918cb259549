/*
 * Exercises the GUI helpers for text, fonts, colours, guarded signal connections, thread-aware
 * connection types and the desktop startup entry. Text helpers are checked with tables of input
 * and exact output, whose neighbouring rows mark where a rule changes. Some tests touch state that
 * outlives a single call: the mock time, the application's lists of reported messages and the
 * XDG_CONFIG_HOME variable. They set or clear that state before relying on it.
 */
#include "common/args.h"
#include "net/connection_type.h"
#include "qt/widgets/guiutil.h"
#include "unit/qt/qt_application.h"
#include "unit/support/temp_directory.h"
#include "util/check.h"
#include "util/time.h"

#include <QColor>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

TEST(GuiUtilText, FormatsByteCountsInDecimalUnits)
{
    // Amounts are cut down, not rounded: 999999 bytes stay at 999 kB and turn into 1 MB one byte
    // later. GB is the last unit, so the largest 64-bit value is still given in it.
    const std::pair<uint64_t, const char*> cases[]{
        {999, "999 B"},
        {1000, "1 kB"},
        {999999, "999 kB"},
        {1000000, "1 MB"},
        {999999999, "999 MB"},
        {1000000000, "1 GB"},
        {UINT64_MAX, "18446744073 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(GUIUtil::formatBytes(bytes).toStdString(), text) << bytes;
}

TEST(GuiUtilText, FormatsDurationsAndAges)
{
    // Parts that are zero are left out, but a duration with no whole second still reads "0 s".
    // 90061 s is 86400 + 3600 + 60 + 1, one of each unit. A negative duration carries its sign on
    // each part, so -90 s splits into -1 m and -30 s.
    const std::pair<std::chrono::nanoseconds, const char*> durations[]{
        {0s, "0 s"}, {1h, "1 h"}, {90061s, "1 d 1 h 1 m 1 s"}, {500ms, "0 s"}, {-90s, "-1 m -30 s"},
    };
    for (const auto& [duration, text] : durations) {
        EXPECT_EQ(GUIUtil::formatDurationStr(duration).toStdString(), text) << text;
    }
    // Zero and the largest duration both stand for no measurement. Other values are cut to whole
    // milliseconds, so 1999999 ns gives 1 ms.
    EXPECT_EQ(GUIUtil::formatPingTime(0ns).toStdString(), "N/A");
    EXPECT_EQ(GUIUtil::formatPingTime(std::chrono::nanoseconds::max()).toStdString(), "N/A");
    EXPECT_EQ(GUIUtil::formatPingTime(1999999ns).toStdString(), "1 ms");
    // The node's clock is held, so that a second passing between the two readings cannot make 59 s a minute.
    SetMockTime(1'700'000'000s);
    EXPECT_EQ(GUIUtil::FormatPeerAge(NodeClock::now() - 59s).toStdString(), "59 s");
    EXPECT_EQ(GUIUtil::FormatPeerAge(NodeClock::now() - 2h).toStdString(), "2 h");
    // The mock time is shared with later tests, so it is put back to zero. The checks above are
    // EXPECTs, which let the test reach this line even when one fails.
    SetMockTime(0s);
}

TEST(GuiUtilText, FormatsTimeOffsetsInTheirLargestUnit)
{
    GuiTestApplication();
    // Up to weeks, a unit takes over once there are two of it: 7199 s is still 119 minutes, 7200 s
    // is 2 hours. Years begin at one, and the remainder is then given in weeks.
    const std::pair<int64_t, const char*> cases[]{
        {59, "59 second(s)"}, {7199, "119 minute(s)"}, {7200, "2 hour(s)"},
        {172800, "2 day(s)"}, {1209600, "2 week(s)"},  {31556952, "1 year(s) and 0 week(s)"},
    };
    for (const auto& [secs, text] : cases)
        EXPECT_EQ(GUIUtil::formatNiceTimeOffset(secs).toStdString(), text);
}

TEST(GuiUtilText, NamesConnectionsAndEscapesHtml)
{
    EXPECT_EQ(GUIUtil::ConnectionTypeToQString(ConnectionType::INBOUND, true).toStdString(), "Inbound");
    // An inbound connection's text is nothing but its direction, so leaving the direction out
    // leaves an empty string.
    EXPECT_EQ(GUIUtil::ConnectionTypeToQString(ConnectionType::INBOUND, false).toStdString(), "");
    EXPECT_EQ(GUIUtil::ConnectionTypeToQString(ConnectionType::OUTBOUND_FULL_RELAY, true).toStdString(),
              "Outbound Full Relay");
    // In multi-line mode the <br> is added in front of the newline, which itself is kept.
    EXPECT_EQ(GUIUtil::HtmlEscape(QString("a<b&\"c\"\nd"), true).toStdString(), "a&lt;b&amp;&quot;c&quot;<br>\nd");
    EXPECT_EQ(GUIUtil::HtmlEscape(QString("x\ny"), false).toStdString(), "x\ny");
    EXPECT_EQ(
        GUIUtil::MakeHtmlLink("see https://a.org and https://a.org; not HTTPS://a.org", "https://a.org").toStdString(),
        "see <a href=\"https://a.org\">https://a.org</a> and <a href=\"https://a.org\">https://a.org</a>; not "
        "HTTPS://a.org");
    EXPECT_EQ(GUIUtil::WalletDisplayName(std::string{}).toStdString(), "[default wallet]");
}

TEST(GuiUtilText, ARunIsMadeBreakableBetweenItsCharactersAndNeverInsideOne)
{
    // A run of n characters gets n - 1 zero-width spaces, so "qzn1" gets three and a single
    // character none. Characters are counted as a reader sees them, not as UTF-16 units: a break
    // between the two units of an emoji would leave two invalid halves.
    const struct {
        QString run;
        QString breakable;
    } cases[]{
        {"", ""},
        {"q", "q"},
        {"qzn1", QStringLiteral("q\u200bz\u200bn\u200b1")},
        // An accent written as a mark of its own stays with its letter, and so do the two halves of an emoji.
        {QStringLiteral("e\u0301t\u00e9"), QStringLiteral("e\u0301\u200bt\u200b\u00e9")},
        {QStringLiteral("a\U0001F600b"), QStringLiteral("a\u200b\U0001F600\u200bb")},
    };
    for (const auto& [run, breakable] : cases) {
        EXPECT_EQ(GUIUtil::BreakableAnywhere(run).toStdString(), breakable.toStdString()) << run.toStdString();
    }
}

TEST(GuiUtilText, OnlyAWordTooLongForALineIsMadeBreakable)
{
    // Forty characters is the shortest word that is broken up, and it gets 39 breaks; the row with
    // 39 characters holds the other side of that limit.
    const QString long_word(40, u'x');
    const QString broken{QStringList(40, "x").join(QChar{0x200B})};
    const struct {
        QString text;
        QString breakable;
    } cases[]{
        {"Rent for the flat", "Rent for the flat"},
        {QString(39, u'x'), QString(39, u'x')},
        {long_word, broken},
        // The spaces around a long word stay as they are, and so do the words beside it.
        {"to " + long_word + " and\tback", "to " + broken + " and\tback"},
        {long_word + " " + long_word, broken + " " + broken},
    };
    for (const auto& [text, breakable] : cases) {
        EXPECT_EQ(GUIUtil::BreakableLongWords(text).toStdString(), breakable.toStdString()) << text.toStdString();
    }
}

TEST(GuiUtilText, EachHyphenOfAnOptionIsJoinedToWhatFollowsAndNothingElseIs)
{
    // U+2060 is the word joiner, which has no width and forbids a line break where it stands.
    // Angle brackets alone do not make a tag: the placeholder <readable-by> belongs to an option's
    // value and gets its joiner, while the style inside <p ...> must stay byte for byte or the
    // markup would change.
    const QString joiner{QChar{0x2060}};
    const struct {
        QString text;
        QString unbroken;
    } cases[]{
        {"Restart with -reindex.", "Restart with -" + joiner + "reindex."},
        {"-reindex-chainstate", "-" + joiner + "reindex-" + joiner + "chainstate"},
        // The value that an option is given with is part of it.
        {"-wallet=my-wallet -rpccookieperms=<readable-by>",
         "-" + joiner + "wallet=my-" + joiner + "wallet -" + joiner + "rpccookieperms=<readable-" + joiner + "by>"},
        // After a bracket or a quotation mark as after a space; a tag of rich text holds no option.
        {"restricted (-onlynet=onion), '-min'", "restricted (-" + joiner + "onlynet=onion), '-" + joiner + "min'"},
        {"<p style=\"-qt-block-indent:0\">-prune</p>", "<p style=\"-qt-block-indent:0\">-" + joiner + "prune</p>"},
        // Not options: a negative number, a hyphenated word, a date, a word joined by a hyphen to a letter before.
        {"not -1, re-download, 2027-01-01, x-y", "not -1, re-download, 2027-01-01, x-y"},
    };
    for (const auto& [text, unbroken] : cases) {
        EXPECT_EQ(GUIUtil::UnbrokenOptions(text).toStdString(), unbroken.toStdString()) << text.toStdString();
    }
}

TEST(GuiUtilText, FindsTheFirstSuffixOfAFilter)
{
    // The suffix of the first pattern counts, and later patterns are ignored. A filter without a
    // pattern gives an empty string.
    EXPECT_EQ(GUIUtil::ExtractFirstSuffixFromFilter("Comma separated file (*.csv)").toStdString(), "csv");
    EXPECT_EQ(GUIUtil::ExtractFirstSuffixFromFilter("Wallet (*.dat *.wallet);;").toStdString(), "dat");
    EXPECT_EQ(GUIUtil::ExtractFirstSuffixFromFilter("All files").toStdString(), "");
}

TEST(GuiUtilText, FitsAFontByHalfPoints)
{
    GuiTestApplication();
    const QFont font;
    // When not even the minimum of 4 fits, the result is half a point below it, so callers can get
    // a size under the minimum they passed. With a maximum below the minimum, as in the last
    // check, the maximum comes back. Halves are exact in floating point, so comparing for equality
    // is sound.
    EXPECT_EQ(GUIUtil::FitFontSizeToWidth(1, "wide text", font, 4, 14), 3.5);
    EXPECT_EQ(GUIUtil::FitFontSizeToWidth(100000, "x", font, 4, 14), 14);
    EXPECT_EQ(GUIUtil::FitFontSizeToWidth(100, "x", font, 4, 3), 3);
}

/// A receiver whose slot throws what it is told to.
class Thrower : public QObject
{
public:
    int calls{0};
    void fail(bool)
    {
        // Counted before the throw, so that the count shows the slot ran although it never returns
        // normally.
        ++calls;
        throw NonFatalCheckError("internal bug", std::source_location::current());
    }
};

TEST(GuiUtilColour, AColourForOneLookIsMovedOnlyAsFarAsTheOtherNeeds)
{
    // The ratio is (lighter + 0.05) / (darker + 0.05) over relative luminance: 1.05 / 0.05 = 21
    // for white and black, and 1 for a colour on itself.
    EXPECT_NEAR(GUIUtil::ContrastRatio(Qt::black, Qt::white), 21, 1e-9);
    EXPECT_NEAR(GUIUtil::ContrastRatio(QColor(0x777777), QColor(0x777777)), 1, 1e-9);
    // The dark look's window and field, and light ones like the platform's.
    const QColor backgrounds[]{QColor(0x10151c), QColor(0x161c25), QColor(Qt::white), QColor(0xefefef)};
    // Colours the program picks for a meaning: fee and error reds, success green, console teal and grey, warnings.
    const QColor colours[]{QColor(0xaa0000), QColor(Qt::red),  QColor(0x008000), QColor(0x006060),
                           QColor(0x808080), QColor(0xff6b6b), QColor(0xe0c040)};
    for (const QColor& background : backgrounds) {
        for (const QColor& colour : colours) {
            const QColor readable{GUIUtil::ReadableOn(colour, background)};
            const std::string what{colour.name().toStdString() + " on " + background.name().toStdString()};
            EXPECT_GE(GUIUtil::ContrastRatio(readable, background), 4.5) << what;
            // A grey has no hue to keep; Qt reports -1 for it. For the others, two degrees are
            // allowed because channels are rounded when a colour is converted.
            if (colour.hslSaturation() > 0) {
                EXPECT_NEAR(readable.hslHue(), colour.hslHue(), 2) << what;
            }
            // A colour that already reads stays exactly as it is.
            if (GUIUtil::ContrastRatio(colour, background) >= 4.5) {
                EXPECT_EQ(readable, colour) << what;
            }
        }
    }
    EXPECT_EQ(GUIUtil::ReadableOn(QColor(0x008000), Qt::white), QColor(0x008000));
    // The colour moves away from the background: lighter on a dark one, darker on a light one.
    EXPECT_GT(GUIUtil::ReadableOn(QColor(0xaa0000), QColor(0x10151c)).lightness(), QColor(0xaa0000).lightness());
    EXPECT_LT(GUIUtil::ReadableOn(QColor(0xe0c040), Qt::white).lightness(), QColor(0xe0c040).lightness());
}

TEST(GuiUtilConnect, AGuardedSlotReportsWhatEscapesIt)
{
    TestApplication& app{GuiTestApplication()};
    // The application object is shared between tests, so messages left by an earlier one would
    // upset the counts below.
    app.runaway_messages.clear();
    app.non_fatal_messages.clear();

    QPushButton button;
    Thrower thrower;
    GUIUtil::ExceptionSafeConnect(&button, &QPushButton::clicked, &thrower, &Thrower::fail);
    button.click();
    // The second click shows that the connection survives an exception from its slot.
    button.click();
    EXPECT_EQ(thrower.calls, 2);
    ASSERT_EQ(app.non_fatal_messages.size(), 2);
    EXPECT_TRUE(app.non_fatal_messages[0].contains("internal bug"));

    QObject sender;
    GUIUtil::ExceptionSafeConnect(&sender, &QObject::objectNameChanged, [] { throw 42; });
    sender.setObjectName("a");
    // The first slot stays connected, so the next change of name runs both, in the order they were
    // connected. That makes three messages: one from "a", then the unknown failure again and "b".
    // The names have to differ, because the signal is sent only on a change.
    GUIUtil::ExceptionSafeConnect(&sender, &QObject::objectNameChanged,
                                  [](const QString& name) { throw std::runtime_error(name.toStdString()); });
    sender.setObjectName("b");
    ASSERT_EQ(app.runaway_messages.size(), 3);
    EXPECT_EQ(app.runaway_messages[0].toStdString(), "Unknown failure occurred.");
    EXPECT_EQ(app.runaway_messages[1].toStdString(), "Unknown failure occurred.");
    EXPECT_EQ(app.runaway_messages[2].toStdString(), "b");
}

TEST(GuiUtilConnect, ReachesTheGuiThreadDirectlyOnlyFromIt)
{
    GuiTestApplication();
    // A blocking queued connection to a receiver in the calling thread would deadlock, hence the
    // direct one here.
    EXPECT_EQ(GUIUtil::blockingGUIThreadConnection(), Qt::DirectConnection);
    // Starts with the value that is wrong for another thread, so the check fails unless the thread
    // writes its result. The join comes before the read, which keeps the two from racing.
    Qt::ConnectionType from_other{Qt::DirectConnection};
    std::thread other{[&] { from_other = GUIUtil::blockingGUIThreadConnection(); }};
    other.join();
    EXPECT_EQ(from_other, Qt::BlockingQueuedConnection);
}

TEST(GuiUtilDesktop, TheStartupEntryRunsTheProgramMinimisedOnItsNetwork)
{
    GuiTestApplication();
    TempDirectory config;
    setenv("XDG_CONFIG_HOME", PathToUtf8String(config.Path()).c_str(), 1);
    const fs::path entry{config / "autostart" / "Quorvane.desktop"};
    // This is an ASSERT because the steps below create and delete files. If the path did not
    // follow the variable, going on could touch the real startup entry of whoever runs the test.
    ASSERT_EQ(GUIUtil::StartupShortcutPath(), entry);

    ASSERT_TRUE(GUIUtil::SetStartOnSystemStartup(true));
    EXPECT_TRUE(GUIUtil::GetStartOnSystemStartup());
    std::ostringstream text;
    text << std::ifstream{entry}.rdbuf();
    // The quotation mark at the start of the sought text closes the quoted program path, so the
    // options are checked to stand outside it.
    EXPECT_NE(text.str().find("\" -min -chain=main\n"), std::string::npos) << text.str();
    // When the text has an Exec= line, the positions agree if its value opens with a quotation
    // mark and a slash, which means a quoted absolute path.
    EXPECT_EQ(text.str().find("Exec=\"/"), text.str().find("Exec=")) << text.str();

    ASSERT_TRUE(GUIUtil::SetStartOnSystemStartup(false));
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());

    // An entry that cannot be removed is reported, both when turning the start off and when writing it anew.
    fs::create_directories(entry / "stuck");
    // The entry is now a directory with something in it, so it can neither be deleted like a file
    // nor opened for writing. This does not depend on permissions, which a privileged user would
    // bypass.
    EXPECT_FALSE(GUIUtil::SetStartOnSystemStartup(false));
    EXPECT_FALSE(GUIUtil::SetStartOnSystemStartup(true));
    fs::remove_all(entry);

    // A directory that cannot be made is reported, not taken for success.
    fs::remove_all(config / "autostart");
    // The temporary stream closes at the end of the statement, so the file is in place before the
    // call that needs a directory there.
    std::ofstream{config / "autostart"} << "a file where the directory should be";
    EXPECT_FALSE(GUIUtil::SetStartOnSystemStartup(true));
}

} // namespace
