#include "common/args.h"
#include "common/chain_selection.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "qt/app/intro.h"
#include "qt/app/quorvane.h"
#include "qt/app/splashscreen.h"
#include "qt/app/utilitydialog.h"
#include "qt/wallet/coincontroltreewidget.h"
#include "qt/wallet/networkstyle.h"
#include "qt/widgets/addressvalidator.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_widgets.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/qvalidatedlineedit.h"
#include "qt/widgets/qvaluecombobox.h"
#include "unit/qt/looks.h"
#include "unit/qt/qt_application.h"
#include "unit/support/temp_directory.h"
#include "util/chain_type.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace {

TEST(AddressValidators, TheEntryValidatorDropsSpacesAndRefusesOtherMarks)
{
    GuiTestApplication();
    const QuorvaneAddressEntryValidator validator{nullptr};
    struct Case {
        const char* input;
        QValidator::State state;
        const char* output;
    };
    const Case cases[]{
        {"", QValidator::Intermediate, ""},    {" qvrt1 q\u200bpz\n", QValidator::Acceptable, "qvrt1qpz"},
        {"   ", QValidator::Acceptable, ""},   {"quorvane:abc", QValidator::Invalid, "quorvane:abc"},
        {"a-b", QValidator::Invalid, "a-b"},   {"abcO", QValidator::Invalid, "abcO"},
        {"abcI", QValidator::Invalid, "abcI"}, {"iolL", QValidator::Acceptable, "iolL"},
    };
    for (const Case& c : cases) {
        QString text{QString::fromUtf8(c.input)};
        int position{0};
        EXPECT_EQ(validator.validate(text, position), c.state) << c.input;
        EXPECT_EQ(text.toStdString(), c.output) << c.input;
    }
}

TEST(AddressValidators, ALineEditShowsInvalidUntilItsTextChanges)
{
    GuiTestApplication();
    SelectParams(ChainType::REGTEST);
    QWidget parent;
    QValidatedLineEdit edit{&parent};
    const QuorvaneAddressCheckValidator check{nullptr};
    edit.setCheckValidator(&check);
    QSignalSpy judged{&edit, &QValidatedLineEdit::validationDidChange};

    edit.setText("");
    EXPECT_TRUE(edit.styleSheet().isEmpty());
    edit.setText("notanaddress");
    EXPECT_FALSE(edit.isValid());
    EXPECT_TRUE(edit.styleSheet().contains("#FF8080"));
    // Typing takes the border away before the text is judged again.
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_TRUE(edit.styleSheet().isEmpty());
    edit.setText(QString::fromStdString(EncodeDestination(WitnessV0KeyHash{uint160{}})));
    EXPECT_TRUE(edit.isValid());
    EXPECT_TRUE(edit.styleSheet().isEmpty());
    EXPECT_EQ(judged.count(), 3);

    edit.setText("bad");
    edit.setEnabled(false);
    EXPECT_TRUE(edit.styleSheet().isEmpty());
}

TEST(ValueComboBox, HoldsTheDataOfItsCurrentItem)
{
    GuiTestApplication();
    QValueComboBox box;
    QSignalSpy changes{&box, &QValueComboBox::valueChanged};
    box.addItem("one", 1);
    box.addItem("two", 2);
    box.setValue(2);
    EXPECT_EQ(box.value().toInt(), 2);
    box.setValue(3);
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_FALSE(box.value().isValid());
    EXPECT_EQ(changes.count(), 3);
}

TEST(PlatformStyle, KnowsThreePlatformsByTheirExactNames)
{
    GuiTestApplication();
    const std::unique_ptr<const PlatformStyle> mac{PlatformStyle::fromName("macosx")};
    const std::unique_ptr<const PlatformStyle> windows{PlatformStyle::fromName("windows")};
    const std::unique_ptr<const PlatformStyle> other{PlatformStyle::fromName("other")};
    ASSERT_TRUE(mac && windows && other);
    EXPECT_FALSE(mac->getImagesOnButtons());
    EXPECT_TRUE(mac->getUseExtraSpacing());
    EXPECT_TRUE(windows->getImagesOnButtons());
    EXPECT_FALSE(other->getUseExtraSpacing());
    EXPECT_EQ(PlatformStyle::fromName("Windows"), nullptr);
    EXPECT_EQ(PlatformStyle::fromName(""), nullptr);
}

TEST(PlatformStyle, RecoloursIconsKeepingTheirTransparency)
{
    TestApplication& app{GuiTestApplication()};
    const QPalette saved{QApplication::palette()};
    QPalette palette{saved};
    palette.setColor(QPalette::WindowText, QColor(0xe6edf3));
    palette.setColor(QPalette::Highlight, QColor(0x3b82d6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(palette);

    const std::unique_ptr<const PlatformStyle> style{PlatformStyle::fromName("other")};
    // White lies nearer the light window text than the blue highlight does.
    EXPECT_EQ(style->IconColor(), QColor(Qt::white));

    QImage image{2, 1, QImage::Format_ARGB32};
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    image.setPixel(1, 0, qRgba(0, 0, 0, 128));
    TempDirectory directory;
    const QString file{QString::fromStdString(PathToUtf8String(directory / "icon.png"))};
    ASSERT_TRUE(image.save(file));
    const QImage recoloured{style->RecoloredImage(file)};
    EXPECT_EQ(qAlpha(recoloured.pixel(0, 0)), 0);
    EXPECT_EQ(recoloured.pixel(1, 0), qRgba(255, 255, 255, 128));

    QIcon icon;
    icon.addPixmap(QPixmap(16, 16));
    icon.addPixmap(QPixmap(32, 32));
    EXPECT_EQ(style->SingleColorIcon(icon).availableSizes().size(), 2);
    QApplication::setPalette(saved);
    (void)app;
}

TEST(NetworkStyle, EachNetworkHasItsNameAndTitleText)
{
    GuiTestApplication();
    const std::unique_ptr<const NetworkStyle> main{NetworkStyle::fromChainType(ChainType::MAIN)};
    const std::unique_ptr<const NetworkStyle> regtest{NetworkStyle::fromChainType(ChainType::REGTEST)};
    ASSERT_TRUE(main && regtest);
    EXPECT_EQ(main->getAppName().toStdString(), "Quorvane-Qt");
    EXPECT_TRUE(main->getTitleAddText().isEmpty());
    EXPECT_EQ(regtest->getAppName().toStdString(), "Quorvane-Qt-regtest");
    EXPECT_EQ(regtest->getTitleAddText().toStdString(), "[regtest]");
    EXPECT_FALSE(regtest->getTrayAndWindowIcon().pixmap(256, 256).isNull());
    // The regtest icon is the main one turned in hue: a coloured pixel differs.
    const QImage main_image{main->getAppIcon().pixmap(64, 64).toImage()};
    const QImage regtest_image{regtest->getAppIcon().pixmap(64, 64).toImage()};
    EXPECT_NE(main_image.pixel(32, 8), regtest_image.pixel(32, 8));
    EXPECT_EQ(qAlpha(main_image.pixel(0, 0)), qAlpha(regtest_image.pixel(0, 0)));
}

TEST(SplashScreen, ProgressTextsTellHowToStop)
{
    EXPECT_EQ(SplashProgressText("Rescanning", 45, false).toStdString(), "Rescanning\npress q to shutdown\n45%");
    EXPECT_EQ(SplashProgressText("Reindexing", 3, true).toStdString(),
              "Reindexing\n(press q to shutdown and continue later)\n3%");
}

TEST(HelpMessageDialog, ShowsTheOptionsAsATableAndTheLicenceWithLinks)
{
    GuiTestApplication();
    gArgs.AddArg("-testoption=<n>", "A test option\nspread over two lines", ArgsManager::ALLOW_ANY,
                 OptionsCategory::OPTIONS);
    const HelpMessageDialog options{nullptr, /*about=*/false};
    EXPECT_EQ(options.windowTitle().toStdString(), "Command-line options");
    const QString text{options.findChild<QTextEdit*>("helpMessage")->toPlainText().remove(QChar{0x2060})};
    EXPECT_TRUE(text.contains("-testoption=<n>"));
    EXPECT_TRUE(HelpMessageDialog::plainText(false).contains("Usage: quorvane-qt [options] [URI]"));

    const HelpMessageDialog about{nullptr, /*about=*/true};
    const QString licence{about.findChild<QLabel*>("aboutMessage")->text()};
    EXPECT_TRUE(
        licence.contains("<a href=\"https://quorvane.example.org/source\">https://quorvane.example.org/source</a>"))
        << licence.toStdString();
    EXPECT_FALSE(licence.contains("&lt;"));
}

TEST(ApplyTheme, OnlyDarkChangesTheLookAndItBringsItsPaletteAndStyleSheet)
{
    TestApplication& application{GuiTestApplication()};
    const QString style_before{QApplication::style()->metaObject()->className()};
    const QPalette palette_before{QApplication::palette()};
    const QString sheet_before{application.styleSheet()};

    // Only the two looks are known: another value is told as such.
    for (const auto& [theme, known] : {std::pair{"system", true}, {"Dark", false}, {"", false}, {"bogus", false}}) {
        EXPECT_EQ(ApplyTheme(application, theme), known) << theme;
        EXPECT_EQ(QApplication::style()->metaObject()->className(), style_before) << theme;
        EXPECT_EQ(QApplication::palette(), palette_before) << theme;
        EXPECT_EQ(application.styleSheet(), sheet_before) << theme;
    }

    EXPECT_TRUE(ApplyTheme(application, "dark"));
    const QPalette dark{QApplication::palette()};
    EXPECT_EQ(dark.color(QPalette::Active, QPalette::Window), QColor(0x10151c));
    EXPECT_EQ(dark.color(QPalette::Inactive, QPalette::Text), QColor(0xe6edf3));
    EXPECT_EQ(dark.color(QPalette::Disabled, QPalette::ButtonText), QColor(0x5c6675));
    EXPECT_EQ(dark.color(QPalette::Disabled, QPalette::Base), QColor(0x161c25));
    // The sheet is a compressed resource: it has to come out as readable rules.
    EXPECT_TRUE(application.styleSheet().contains('{')) << application.styleSheet().left(80).toStdString();

    application.setStyleSheet(sheet_before);
    QApplication::setPalette(palette_before);
}

TEST(ApplyTheme, TheDarkTypefaceIsTheDefaultAndTheProgramsOwnFontsWin)
{
    GuiTestApplication();
    const DarkLook dark;
    EXPECT_EQ(QApplication::font().families().value(0), "Segoe UI");
    QWidget window;
    auto* plain{new QLabel("plain", &window)};
    auto* fixed{new QLabel("fixed", &window)};
    const QFont fixed_font{GUIUtil::fixedPitchFont()};
    fixed->setFont(fixed_font);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(plain->font().families().value(0), "Segoe UI");
    EXPECT_EQ(fixed->font().family(), fixed_font.family());
    // The look applied again, as a second window or a changed setting may do, leaves the fixed font as it is.
    ApplyTheme(GuiTestApplication(), "dark");
    QApplication::processEvents();
    EXPECT_EQ(fixed->font().family(), fixed_font.family());
}

/// Lays `widgets` out in `window`, in order along `direction`, gives it the `size` and shows it, painted under the
/// look in force.
void ShowLaidOut(QWidget& window, QBoxLayout::Direction direction, const std::vector<QWidget*>& widgets, QSize size)
{
    auto* layout{new QBoxLayout(direction, &window)};
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    window.resize(size);
    window.show();
    QApplication::processEvents();
}

/// How many pixels of `area` in the picture stand out against `background` clearly enough to be seen.
int VisiblePixels(const QImage& image, const QRect& area, const QColor& background)
{
    int visible{0};
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            visible += GUIUtil::ContrastRatio(image.pixelColor(x, y), background) >= 3;
    return visible;
}

TEST(ApplyTheme, TheDarkLookDrawsSpinArrowsTheComboArrowAndAnUncheckedRadioRing)
{
    GuiTestApplication();
    const DarkLook dark;
    QWidget window;
    auto* spin{new QSpinBox};
    spin->setValue(5);
    auto* combo{new QComboBox};
    combo->addItem("QZN");
    auto* radio{new QRadioButton("Recommended")};
    ShowLaidOut(window, QBoxLayout::TopToBottom, {spin, combo, radio}, {240, 160});

    const QColor field{0x161c25};
    const auto grab = [](QWidget* widget) { return widget->grab().toImage(); };
    QStyleOptionSpinBox spin_option;
    spin_option.initFrom(spin);
    spin_option.subControls = QStyle::SC_All;
    spin_option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    for (const auto control : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
        const QRect button{spin->style()->subControlRect(QStyle::CC_SpinBox, &spin_option, control, spin)};
        EXPECT_GE(VisiblePixels(grab(spin), button.adjusted(1, 1, -1, -1), field), 6) << "spin button " << control;
    }
    QStyleOptionComboBox combo_option;
    combo_option.initFrom(combo);
    combo_option.subControls = QStyle::SC_All;
    const QRect arrow{
        combo->style()->subControlRect(QStyle::CC_ComboBox, &combo_option, QStyle::SC_ComboBoxArrow, combo)};
    EXPECT_GE(VisiblePixels(grab(combo), arrow.adjusted(1, 1, -1, -1), field), 6) << "combo arrow";
    QStyleOptionButton radio_option;
    radio_option.initFrom(radio);
    const QRect ring{radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &radio_option, radio)};
    EXPECT_GE(VisiblePixels(grab(radio), ring, QColor(0x10151c)), 12) << "unchecked radio ring";
}

/// The middle of the part of `area` that is filled with `fill`, such as a check box's inside away from its ring and
/// its rounded corners; empty when too little of the area has that colour to be a box's fill.
QRect MiddleOfFill(const QImage& image, const QRect& area, const QColor& fill)
{
    QRect filled;
    int count{0};
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel{image.pixelColor(x, y)};
            if (std::abs(pixel.red() - fill.red()) + std::abs(pixel.green() - fill.green()) +
                    std::abs(pixel.blue() - fill.blue()) <=
                12) {
                filled |= QRect(x, y, 1, 1);
                ++count;
            }
        }
    if (count < 12) return {};
    return filled.adjusted(filled.width() / 4, filled.height() / 4, -filled.width() / 4, -filled.height() / 4);
}

TEST(ApplyTheme, TheDarkLookTicksACheckedBoxAndBarsAPartlyCheckedOne)
{
    GuiTestApplication();
    const DarkLook dark;
    struct Case {
        const char* name;
        Qt::CheckState state;
        bool enabled;
        QColor fill;
    };
    const Case cases[]{
        {"unchecked", Qt::Unchecked, true, QColor(0x0f141b)},
        {"checked", Qt::Checked, true, QColor(0x3b82d6)},
        {"partly checked", Qt::PartiallyChecked, true, QColor(0x1d3a5f)},
        {"unchecked, disabled", Qt::Unchecked, false, QColor(0x0f141b)},
        {"checked, disabled", Qt::Checked, false, QColor(0x3b82d6)},
        {"partly checked, disabled", Qt::PartiallyChecked, false, QColor(0x1d3a5f)},
    };
    QWidget window;
    std::vector<QCheckBox*> boxes;
    // The coin tree's rows draw their boxes through the same rules; with an empty column the box is all a row shows.
    auto* tree{new CoinControlTreeWidget};
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    tree->setFocusPolicy(Qt::NoFocus);
    for (const Case& c : cases) {
        auto* box{new QCheckBox(c.name)};
        box->setTristate(c.state == Qt::PartiallyChecked);
        box->setCheckState(c.state);
        box->setEnabled(c.enabled);
        boxes.push_back(box);
        auto* row{new QTreeWidgetItem(tree)};
        row->setFlags(c.enabled ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::ItemIsUserCheckable);
        row->setCheckState(0, c.state);
    }
    std::vector<QWidget*> shown{boxes.begin(), boxes.end()};
    shown.push_back(tree);
    ShowLaidOut(window, QBoxLayout::TopToBottom, shown, {260, 480});

    const QImage rows{tree->viewport()->grab().toImage()};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c{cases[i]};
        const bool marked{c.state != Qt::Unchecked};
        QStyleOptionButton option;
        option.initFrom(boxes[i]);
        const QRect indicator{boxes[i]->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, boxes[i])};
        const QRect box_middle{MiddleOfFill(boxes[i]->grab().toImage(), indicator, c.fill)};
        ASSERT_FALSE(box_middle.isEmpty()) << "check box " << c.name << " has its fill";
        const QRect row_middle{MiddleOfFill(rows, tree->visualItemRect(tree->topLevelItem(int(i))), c.fill)};
        ASSERT_FALSE(row_middle.isEmpty()) << "coin row " << c.name << " has its fill";
        // A tick or a bar is far lighter than the fill it is drawn on; an empty box holds nothing but its fill.
        const int box_marks{VisiblePixels(boxes[i]->grab().toImage(), box_middle, c.fill)};
        const int row_marks{VisiblePixels(rows, row_middle, c.fill)};
        if (marked) {
            EXPECT_GE(box_marks, 4) << "check box " << c.name;
            EXPECT_GE(row_marks, 4) << "coin row " << c.name;
        } else {
            EXPECT_EQ(box_marks, 0) << "check box " << c.name;
            EXPECT_EQ(row_marks, 0) << "coin row " << c.name;
        }
    }
}

/// The colour that most of `area` has: the background that a row, a button or a menu entry is drawn on.
QColor MostCommonColour(const QImage& image, const QRect& area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                  })->first);
}

/// The colour of the text written in `area`: of all its pixels, the one that stands out most from `background`, which
/// is where a stroke of a letter covers a pixel whole.
QColor Ink(const QImage& image, const QRect& area, const QColor& background)
{
    QColor ink{background};
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel{image.pixelColor(x, y)};
            if (GUIUtil::ContrastRatio(pixel, background) > GUIUtil::ContrastRatio(ink, background)) ink = pixel;
        }
    return ink;
}

TEST(ApplyTheme, TheDarkLookDrawsTheTextOfADisabledButtonOrRowDimmer)
{
    GuiTestApplication();
    const DarkLook dark;
    // Each case shows the same text twice, once enabled and once not, and tells where the two were drawn.
    struct Drawn {
        QImage image;
        QRect enabled;
        QRect disabled;
    };
    QMainWindow window;
    auto* toolbar{window.addToolBar("Tabs")};
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolbar->addAction("Send");
    toolbar->addAction("Send")->setEnabled(false);
    auto* central{new QWidget};
    auto* layout{new QVBoxLayout(central)};
    auto* tree{new CoinControlTreeWidget};
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    auto* table{new QTableWidget(2, 1)};
    auto* list{new QListWidget};
    for (int row = 0; row < 2; ++row) {
        auto* coin{new QTreeWidgetItem(tree, {"(change)"})};
        auto* cell{new QTableWidgetItem("(change)")};
        auto* entry{new QListWidgetItem("(change)", list)};
        table->setItem(row, 0, cell);
        if (row == 1) {
            coin->setDisabled(true);
            cell->setFlags(cell->flags() & ~Qt::ItemIsEnabled);
            entry->setFlags(entry->flags() & ~Qt::ItemIsEnabled);
        }
    }
    for (QAbstractItemView* view : std::initializer_list<QAbstractItemView*>{tree, table, list}) {
        view->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(view);
    }
    window.setCentralWidget(central);
    window.resize(320, 520);
    window.show();
    QApplication::processEvents();

    const auto buttons = [&] {
        const QList<QAction*> actions{toolbar->actions()};
        return Drawn{toolbar->grab().toImage(), toolbar->widgetForAction(actions[0])->geometry(),
                     toolbar->widgetForAction(actions[1])->geometry()};
    };
    const auto rows = [](QAbstractItemView* view) {
        const QAbstractItemModel& model{*view->model()};
        return Drawn{view->viewport()->grab().toImage(), view->visualRect(model.index(0, 0)),
                     view->visualRect(model.index(1, 0))};
    };
    const std::pair<const char*, Drawn> cases[]{
        {"tool bar button", buttons()},
        {"coin tree row", rows(tree)},
        {"table row", rows(table)},
        {"list row", rows(list)},
    };
    for (const auto& [name, drawn] : cases) {
        const QColor background{MostCommonColour(drawn.image, drawn.enabled)};
        const QColor enabled{Ink(drawn.image, drawn.enabled, background)};
        const QColor disabled{Ink(drawn.image, drawn.disabled, background)};
        EXPECT_NE(disabled.name().toStdString(), enabled.name().toStdString()) << name;
        EXPECT_LT(GUIUtil::ContrastRatio(disabled, background), GUIUtil::ContrastRatio(enabled, background)) << name;
    }
}

TEST(ApplyTheme, TheDarkLookBoxesACheckableMenuEntryWhetherOnOrOff)
{
    GuiTestApplication();
    const DarkLook dark;
    QMenu menu;
    QAction* plain{menu.addAction("Options...")};
    QAction* off{menu.addAction("Mask values")};
    off->setCheckable(true);
    QAction* on{menu.addAction("Encrypt Wallet...")};
    on->setCheckable(true);
    on->setChecked(true);
    menu.popup(QPoint(10, 10));
    QApplication::processEvents();
    const QImage image{menu.grab().toImage()};

    // The box stands in front of the text, so only what lies left of where the entries' text begins is looked at.
    const QRect plain_entry{menu.actionGeometry(plain)};
    const QColor background{MostCommonColour(image, plain_entry)};
    int text_start{plain_entry.right()};
    for (int y = plain_entry.top(); y <= plain_entry.bottom(); ++y)
        for (int x = plain_entry.left(); x < text_start; ++x)
            if (GUIUtil::ContrastRatio(image.pixelColor(x, y), background) >= 3) text_start = x;
    const auto lead = [&](QAction* action) {
        const QRect entry{menu.actionGeometry(action)};
        return QRect(entry.left(), entry.top(), text_start - 1 - entry.left(), entry.height());
    };
    EXPECT_EQ(VisiblePixels(image, lead(plain), background), 0) << "an entry that cannot be ticked has no box";
    EXPECT_GE(VisiblePixels(image, lead(off), background), 24) << "the box of an entry that is off";
    const QRect ticked{MiddleOfFill(image, lead(on), QColor(0x3b82d6))};
    ASSERT_FALSE(ticked.isEmpty()) << "the box of an entry that is on is filled as a ticked check box";
    EXPECT_GE(VisiblePixels(image, ticked, QColor(0x3b82d6)), 4) << "and holds its tick";
}

TEST(ApplyTheme, TheDarkLooksSeparatorLinesStandOutFromTheWindow)
{
    GuiTestApplication();
    const DarkLook dark;
    QDialog window;
    auto* horizontal{new QFrame};
    horizontal->setFrameShape(QFrame::HLine);
    horizontal->setFrameShadow(QFrame::Sunken);
    auto* vertical{new QFrame};
    vertical->setFrameShape(QFrame::VLine);
    vertical->setFrameShadow(QFrame::Sunken);
    ShowLaidOut(window, QBoxLayout::LeftToRight, {horizontal, vertical}, {200, 60});

    const QColor window_colour{window.palette().color(QPalette::Window)};
    for (QFrame* line : {horizontal, vertical}) {
        const QImage image{line->grab().toImage()};
        const QColor drawn{Ink(image, image.rect(), window_colour)};
        EXPECT_GE(GUIUtil::ContrastRatio(drawn, window_colour), 3)
            << (line == horizontal ? "horizontal " : "vertical ") << drawn.name().toStdString();
    }
}

TEST(ApplyTheme, TheDarkLooksScrollBarHandleStandsOutFromItsGroove)
{
    GuiTestApplication();
    const DarkLook dark;
    QWidget window;
    // A list draws its bar on its own field; a scroll area, as the send page's recipients have, on the window.
    auto* list{new QListWidget};
    for (int row = 0; row < 60; ++row)
        list->addItem(QString::number(row));
    auto* area{new QScrollArea};
    auto* content{new QWidget};
    content->setMinimumSize(100, 1200);
    area->setWidget(content);
    ShowLaidOut(window, QBoxLayout::LeftToRight, {list, area}, {300, 200});

    for (QAbstractScrollArea* scrolled : std::initializer_list<QAbstractScrollArea*>{list, area}) {
        QScrollBar* bar{scrolled->verticalScrollBar()};
        ASSERT_TRUE(bar->isVisible());
        // At the top of its range the handle starts at the bar's top; the bar's foot is bare groove.
        const QPoint on_handle{bar->width() / 2, 8};
        const QPoint on_groove{bar->width() / 2, bar->height() - 4};
        const auto contrast = [&] {
            const QImage image{scrolled->grab().toImage()};
            return GUIUtil::ContrastRatio(image.pixelColor(bar->mapTo(scrolled, on_handle)),
                                          image.pixelColor(bar->mapTo(scrolled, on_groove)));
        };
        const char* name{scrolled == list ? "list" : "scroll area"};
        EXPECT_GE(contrast(), 3) << name << " at rest";
        QTest::mouseMove(bar, on_handle);
        QApplication::processEvents();
        EXPECT_GE(contrast(), 3) << name << " under the pointer";
        QTest::mousePress(bar, Qt::LeftButton, {}, on_handle);
        EXPECT_TRUE(bar->isSliderDown()) << name;
        EXPECT_GE(contrast(), 3) << name << " held";
        QTest::mouseRelease(bar, Qt::LeftButton, {}, on_handle);
    }
}

TEST(HelpMessageDialog, ABlockHashInADefaultStaysOnOneLine)
{
    GuiTestApplication();
    const QString hashes[]{QString(64, '0'), "0000000021df65b91665a342e26ceb05e54826ad7d8fcd40316230058fa3b865"};
    gArgs.AddArg("-testassumed=<hex>",
                 QString("Trust the scripts of this block (0 to verify all, default: %1, testnet4: %2)")
                     .arg(hashes[0], hashes[1])
                     .toStdString(),
                 ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    HelpMessageDialog options{nullptr, /*about=*/false};
    options.show();
    QApplication::processEvents();
    const QTextDocument* document{options.findChild<QTextEdit*>("helpMessage")->document()};
    for (const QString& hash : hashes) {
        const QTextCursor found{document->find(hash)};
        ASSERT_FALSE(found.isNull()) << hash.toStdString();
        const QTextLayout* layout{found.block().layout()};
        const int start{found.selectionStart() - found.block().position()};
        EXPECT_EQ(layout->lineForTextPosition(start).lineNumber(),
                  layout->lineForTextPosition(start + hash.size() - 1).lineNumber())
            << hash.toStdString();
    }
}

TEST(HelpMessageDialog, AnOptionThatTheHelpNamesIsNeverSplitAtItsHyphenAndCopiesAsItReads)
{
    GuiTestApplication();
    gArgs.AddArg("-testnamesothers-of-its-kind",
                 "Needs -txindex and -txospenderindex, and is refused beside -reindex-chainstate, -prune=550, "
                 "-wallet=my-own-wallet or -listenonion=1 (see -help-debug)",
                 ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    HelpMessageDialog options{nullptr, /*about=*/false};
    auto& help{*options.findChild<QTextEdit*>("helpMessage")};
    // At widths a few points apart, no line of the help ends inside an option: at its first hyphen, at an inner one,
    // or at one of the value that it is shown with.
    QTextDocument& document{*help.document()};
    int split{0};
    for (int width{150}; width <= 900; width += 3) {
        document.setTextWidth(width);
        std::ignore = document.size();
        for (QTextBlock block{document.begin()}; block.isValid(); block = block.next()) {
            const QTextLayout& layout{*block.layout()};
            for (int index{0}; index < layout.lineCount(); ++index) {
                const QTextLine line{layout.lineAt(index)};
                const QString last{block.text().mid(line.textStart(), line.textLength()).trimmed().split(' ').last()};
                split += last.startsWith('-') && last.endsWith('-');
            }
        }
    }
    EXPECT_EQ(split, 0);
    help.selectAll();
    help.copy();
    const QString copied{QApplication::clipboard()->text()};
    EXPECT_EQ(copied.indexOf(QChar{0x2060}), -1);
    EXPECT_NE(copied.indexOf("-testnamesothers-of-its-kind"), -1);
    EXPECT_NE(copied.indexOf("beside -reindex-chainstate, -prune=550, -wallet=my-own-wallet or -listenonion=1 (see "
                             "-help-debug)"),
              -1);
}

TEST(ShutdownWindow, StaysCentredOnTheMainWindowUntilItsOwnerDeletesIt)
{
    GuiTestApplication();
    QMainWindow main;
    main.setWindowTitle("Quorvane Core - [regtest]");
    main.setGeometry(100, 100, 800, 600);
    const std::unique_ptr<QWidget> window{ShutdownWindow::showCentredOn(&main)};
    EXPECT_EQ(window->windowTitle(), main.windowTitle());
    const QPoint centre{main.mapToGlobal(QPoint(399, 299))};
    EXPECT_EQ(window->pos(), centre - QPoint(window->width() / 2, window->height() / 2));
    EXPECT_FALSE(window->close());
    QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(window->isVisible());
}

TEST(PlainCopyTextEdit, CopiesOnlyThePlainText)
{
    GuiTestApplication();
    PlainCopyTextEdit edit;
    edit.setHtml("<b>bold</b> and <i>plain</i>");
    edit.selectAll();
    edit.copy();
    const QMimeData* data{QApplication::clipboard()->mimeData()};
    EXPECT_FALSE(data->hasHtml());
    EXPECT_EQ(data->text().toStdString(), "bold and plain");
}

/// A path query that hands out one fixed path.
class FixedPath : public FreespaceChecker::PathQuery
{
public:
    explicit FixedPath(QString path) : m_path{std::move(path)} {}
    QString takePathToCheck() override { return m_path; }

private:
    QString m_path;
};

TEST(FreespaceChecker, JudgesNewExistingAndBlockedPaths)
{
    GuiTestApplication();
    TempDirectory directory;
    std::ofstream{directory / "file"} << "x";
    struct Case {
        fs::path path;
        int status;
        const char* message_start;
    };
    const Case cases[]{
        {directory / "new" / "deeper", FreespaceChecker::ST_OK, "A new data directory will be created."},
        {directory.Path(), FreespaceChecker::ST_OK, "Directory already exists."},
        {directory / "file", FreespaceChecker::ST_ERROR, "Path already exists, and is not a directory."},
    };
    for (const Case& c : cases) {
        FixedPath query{QString::fromStdString(PathToUtf8String(c.path))};
        FreespaceChecker checker{&query};
        QSignalSpy replies{&checker, &FreespaceChecker::reply};
        checker.check();
        ASSERT_EQ(replies.count(), 1);
        EXPECT_EQ(replies.at(0).at(0).toInt(), c.status) << c.path;
        EXPECT_TRUE(replies.at(0).at(1).toString().startsWith(c.message_start))
            << replies.at(0).at(1).toString().toStdString();
        if (c.status == FreespaceChecker::ST_OK) {
            EXPECT_GT(replies.at(0).at(2).toULongLong(), 0u);
        }
    }
}

} // namespace
