// The options dialog as it is drawn: every control has the room it needs, whatever the foot lists and in either look.

#include "common/args.h"
#include "qt/models/optionsdialog.h"
#include "qt/models/optionsmodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_widgets.h"
#include "unit/qt/line_ends.h"
#include "unit/qt/looks.h"
#include "unit/qt/settings_node.h"
#include "util/translation.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

/// The dialog beside a configuration file, in the platform's look or the program's dark one.
class OptionsDialogLayoutTest : public GuiSettingsTest
{
protected:
    void SetUp() override
    {
        GuiSettingsTest::SetUp();
        gArgs.SetDefaultFlags(ArgsManager::ALLOW_ANY);
    }
    void TearDown() override
    {
        m_dialog.reset();
        m_model.reset();
        m_look.reset();
        EXPECT_TRUE(gArgs.ReadConfigText(""));
        gArgs.SetDefaultFlags(std::nullopt);
        GuiSettingsTest::TearDown();
    }

    /// The dialog shown at its default size, the configuration file holding `config`.
    OptionsDialog& Shown(const std::string& config, bool dark)
    {
        m_dialog.reset();
        m_look.reset();
        if (dark) m_look.emplace();
        EXPECT_TRUE(gArgs.ReadConfigText(config));
        m_model = std::make_unique<OptionsModel>(m_node);
        bilingual_str error;
        EXPECT_TRUE(m_model->Init(error)) << error.untranslated;
        m_dialog = std::make_unique<OptionsDialog>(nullptr, /*enable_wallet=*/true);
        m_dialog->setModel(m_model.get());
        m_dialog->show();
        QApplication::processEvents();
        return *m_dialog;
    }

    std::optional<DarkLook> m_look;
    std::unique_ptr<OptionsModel> m_model;
    std::unique_ptr<OptionsDialog> m_dialog;
};

/// The lines that `label` takes at its width.
int Lines(const QLabel& label)
{
    return label.heightForWidth(label.contentsRect().width()) / label.fontMetrics().lineSpacing();
}

/// The check boxes of each page of `dialog` that are drawn shorter than they ask to be, each named with its page.
std::string SquashedCheckBoxes(OptionsDialog& dialog)
{
    std::string squashed;
    auto& pages{*dialog.findChild<QTabWidget*>("tabWidget")};
    for (int page{0}; page < pages.count(); ++page) {
        pages.setCurrentIndex(page);
        QApplication::processEvents();
        for (const QCheckBox* box : pages.widget(page)->findChildren<QCheckBox*>()) {
            if (box->isVisible() && box->height() < box->sizeHint().height()) {
                squashed += " " + pages.widget(page)->objectName().toStdString() + "/" +
                            box->objectName().toStdString() + " " + std::to_string(box->height()) + " of " +
                            std::to_string(box->sizeHint().height());
            }
        }
    }
    pages.setCurrentIndex(0);
    return squashed;
}

TEST_F(OptionsDialogLayoutTest, EveryCheckBoxHasItsHeightWhenTheFootsListOfOptionsWraps)
{
    // Options whose list in the foot takes two lines, and three.
    const std::string configs[]{
        "bind=127.0.0.1\ntxindex=1\ndbcache=300\nspendzeroconfchange=1\nlisten=1\nserver=1\nprune=0",
        "bind=127.0.0.1\nwhitebind=noban@127.0.0.1:18444\nlistenonion=1\ntxindex=1\ndbcache=300\nprune=0\nlisten=1\n"
        "proxy=127.0.0.1:38099\nonion=127.0.0.1:38099\nspendzeroconfchange=1\nserver=1",
    };
    for (const bool dark : {false, true}) {
        for (const std::string& config : configs) {
            SCOPED_TRACE((dark ? "dark, " : "platform, ") + std::to_string(&config - configs) + ". configuration");
            OptionsDialog& dialog{Shown(config, dark)};
            const QLabel& foot{*dialog.findChild<QLabel*>("setInConfigFileLabel")};
            ASSERT_GE(Lines(foot), 2) << foot.text().toStdString();
            EXPECT_EQ(SquashedCheckBoxes(dialog), "") << "at the default size";

            // Made as small as it lets itself be at a width where the foot takes fewer lines, and again at the
            // least width, where it takes them all.
            const int least_width{dialog.minimumWidth()};
            for (const int width : {least_width + 300, least_width}) {
                dialog.resize(width, dialog.height());
                QApplication::processEvents();
                dialog.resize(width, dialog.minimumHeight());
                QApplication::processEvents();
                EXPECT_EQ(SquashedCheckBoxes(dialog), "")
                    << "at " << dialog.width() << " x " << dialog.height() << " with " << Lines(foot) << " lines";
            }
        }
    }
}

TEST_F(OptionsDialogLayoutTest, AFiveDigitPortShowsWholeInEitherPortField)
{
    for (const bool dark : {false, true}) {
        OptionsDialog& dialog{Shown("", dark)};
        for (const char* name : {"proxyPort", "proxyPortTor"}) {
            QLineEdit& field{*dialog.findChild<QLineEdit*>(name)};
            field.setText("65535");
            // Where the field draws its text: inside its frame and padding, less its margins and two pixels a side;
            // text that does not fit there, with the cursor after it, is scrolled and loses its first digit.
            QStyleOptionFrame frame;
            frame.initFrom(&field);
            frame.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, &field);
            frame.state |= QStyle::State_Sunken;
            const QRect contents{field.style()->subElementRect(QStyle::SE_LineEditContents, &frame, &field)};
            const int room{contents.marginsRemoved(field.textMargins()).width() - 2 * 2};
            EXPECT_GE(room, field.fontMetrics().horizontalAdvance(field.text()) + 1)
                << (dark ? "dark " : "platform ") << name << " is " << field.width() << " wide";
        }
    }
}

TEST_F(OptionsDialogLayoutTest, AnOptionThatTheDialogNamesIsNeverSplitAtItsHyphenAndReadsAsItIs)
{
    // Long tool tips are made rich text, which wraps, as the program makes them.
    GUIUtil::ToolTipToRichTextFilter rich_tool_tips{80};
    QApplication::instance()->installEventFilter(&rich_tool_tips);
    ON_CALL(m_node, isSettingOverridden(testing::_)).WillByDefault(testing::Return(true));
    gArgs.ForceSetArg("-dbcache", "300");
    gArgs.ForceSetArg("-listen", "1");
    OptionsDialog& dialog{Shown("bind=127.0.0.1\nwhitebind=noban@127.0.0.1:18444\nlistenonion=1\ntxindex=1\n"
                                "txospenderindex=1\nspendzeroconfchange=1",
                                /*dark=*/false)};
    QApplication::instance()->removeEventFilter(&rich_tool_tips);
    gArgs.ClearPathCache();
    for (const char* name : {"-dbcache", "-listen"}) {
        gArgs.LockSettings([&](common::Settings& settings) { settings.forced_values.erase(name + 1); });
    }

    // Each held box's tool tip with the options that hold it, and each list of the foot.
    const auto tool_tip{[&](const char* box) { return dialog.findChild<QCheckBox*>(box)->toolTip(); }};
    QLabel& overridden{*dialog.findChild<QLabel*>("overriddenByCommandLineLabel")};
    QLabel& set_in_file{*dialog.findChild<QLabel*>("setInConfigFileLabel")};
    const struct {
        const char* name;
        QString shown;
        QFont font;
        QString options;
    } places[]{
        {"allowIncoming's tool tip", tool_tip("allowIncoming"), QToolTip::font(),
         "-bind=127.0.0.1 -whitebind=noban@127.0.0.1:18444 -listenonion=1"},
        {"prune's tool tip", tool_tip("prune"), QToolTip::font(), "-txindex=1 -txospenderindex=1"},
        {"the overridden options", overridden.text(), overridden.font(), "-dbcache=300"},
        {"the configuration file's options", set_in_file.text(), set_in_file.font(),
         "-bind=127.0.0.1 -whitebind=noban@127.0.0.1:18444 -spendzeroconfchange=1 -listenonion=1 -txindex=1 "
         "-txospenderindex=1"},
    };
    for (const auto& [name, shown, font, options] : places) {
        const QString read{Qt::mightBeRichText(shown) ? QTextDocumentFragment::fromHtml(shown).toPlainText() : shown};
        EXPECT_NE(QString(read).remove(QChar{0x2060}).indexOf(options), -1) << name << ": " << read.toStdString();
        EXPECT_EQ(WidthsEndingALineWithAHyphen(shown, font), 0) << name << ": " << shown.toStdString();
    }
    // A screen reader reads the foot's lists as they are, without what keeps their options whole.
    for (QLabel* list : {&overridden, &set_in_file}) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name).toStdString(),
                  QString(list->text()).remove(QChar{0x2060}).toStdString());
    }
}

} // namespace

TEST_F(OptionsDialogLayoutTest, ADialogWithALongFootKeepsItsFrameOnTheScreenAndItsFootWhole)
{
    // Sixty addresses to listen on, each listed in the foot.
    std::string config;
    for (int i{1}; i <= 60; ++i)
        config += "bind=127.0.0." + std::to_string(i) + ":" + std::to_string(20000 + i) + "\n";
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "platform");
        OptionsDialog& dialog{Shown(config, dark)};
        const QRect room{dialog.screen()->availableGeometry()};
        // A window that the platform draws without a frame is given the room that a title bar and borders take.
        const QRect frame{dialog.frameGeometry() == dialog.geometry()
                              ? dialog.geometry().adjusted(0, -(GUIUtil::WINDOW_FRAME_HEIGHT_ALLOWANCE - 8), 0, 8)
                              : dialog.frameGeometry()};
        EXPECT_TRUE(room.contains(frame))
            << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << " x " << frame.height()
            << " on a screen of " << room.width() << " x " << room.height();
        EXPECT_EQ(SquashedCheckBoxes(dialog), "");

        // The foot, whole where the screen has the room and otherwise cut, scrolls to its last line.
        auto& foot{*dialog.findChild<QLabel*>("setInConfigFileLabel")};
        ASSERT_TRUE(foot.text().contains("127.0.0.60"));
        auto* area{dialog.findChild<QScrollArea*>("footScrollArea")};
        ASSERT_NE(area, nullptr);
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QApplication::processEvents();
        const QPoint last{foot.mapTo(area->viewport(), QPoint{0, foot.height() - 1})};
        EXPECT_LE(last.y(), area->viewport()->height()) << "the foot's last line stays below its room";
    }
}
