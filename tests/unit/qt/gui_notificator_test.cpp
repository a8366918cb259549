#include "qt/wallet/notificator.h"
#include "qt/widgets/guiutil.h"
#include "unit/qt/looks.h"
#include "unit/qt/qt_application.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

/// Made as the toolkit makes its tray balloon, which it shows only where a tray exists: a tooltip window in its own
/// pale yellow with black text, whose message label is measured, and so styled, before the layout takes it in. The
/// class name is the toolkit's, as the style sheet picks the balloon out by it.
class QBalloonTip : public QWidget
{
    Q_OBJECT

public:
    QBalloonTip(const QString& title, const QString& message) : QWidget(nullptr, Qt::ToolTip)
    {
        auto* title_label{new QLabel(title)};
        auto* message_label{new QLabel(message)};
        message_label->sizeHint();
        auto* layout{new QGridLayout};
        layout->addWidget(title_label, 0, 0);
        layout->addWidget(message_label, 1, 0);
        setLayout(layout);
        QPalette balloon{palette()};
        balloon.setColor(QPalette::Window, QColor(0xff, 0xff, 0xe1));
        balloon.setColor(QPalette::WindowText, Qt::black);
        setPalette(balloon);
    }
};

namespace {

/// The contrast of the balloon's texts against its background, shown in the look that is applied now.
std::vector<double> BalloonContrasts()
{
    QBalloonTip balloon{"Sent transaction", "Amount: 1.00 QZN\nType: Sent"};
    balloon.show();
    QApplication::processEvents();
    std::vector<double> contrasts;
    for (const QLabel* label : balloon.findChildren<QLabel*>())
        contrasts.push_back(GUIUtil::ContrastRatio(label->palette().color(label->foregroundRole()),
                                                   balloon.palette().color(QPalette::Window)));
    return contrasts;
}

TEST(GuiNotificator, ATrayMessageReadsInBothLooks)
{
    GuiTestApplication();
    for (const bool dark : {false, true}) {
        const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
        const std::vector<double> contrasts{BalloonContrasts()};
        ASSERT_EQ(contrasts.size(), 2u);
        for (const double contrast : contrasts)
            EXPECT_GE(contrast, 7) << (dark ? "dark" : "plain") << " look";
    }
}

/// The lines that `text` takes when it is wrapped at word boundaries to `width` pixels in `font`, as a word-wrapped
/// label lays out plain text: each with its text and the width it is drawn in.
std::vector<std::pair<QString, qreal>> WrappedLines(const QString& text, const QFont& font, int width)
{
    std::vector<std::pair<QString, qreal>> lines;
    for (const QString& paragraph : text.split('\n')) {
        QTextLayout layout{paragraph, font};
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line{layout.createLine()}; line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.emplace_back(paragraph.mid(line.textStart(), line.textLength()), line.naturalTextWidth());
        }
        layout.endLayout();
    }
    return lines;
}

/// `text` with each two of its characters parted by a zero-width space, written out for the comparison.
QString ApartByZeroWidthSpaces(const QString& text)
{
    QStringList characters;
    for (const QChar character : text)
        characters << character;
    return characters.join(QChar{0x200B});
}

TEST(GuiNotificator, ABalloonShowsALongAddressOrNameWholeWithinItsWidth)
{
    GuiTestApplication();
    // The toolkit's balloon fixes its word-wrapped message at a third of the screen's width, 426 pixels on a screen
    // 1280 wide, and cuts what runs past it.
    constexpr int width{1280 / 3};
    const QString address{"qzn1pqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0s0ld6l0"};
    const QString label{"SavingsForTheNewRoofAndTheGardenShedBehindTheSummerHouseByTheLake"};
    const QString file{"/home/satoshi/QuorvaneWalletBackupBeforeMovingEverythingToTheNewLaptop20260503.dat"};
    const struct {
        QString text;
        QString run;
    } messages[]{
        {"Date: 5/3/26 10:00\nAmount: -1.00000000 QZN\nType: Sent to\nAddress: " + address + "\n", address},
        {"Date: 5/3/26 10:00\nAmount: +0.25000000 QZN\nType: Received with\nLabel: " + label + "\n", label},
        {"The wallet data was successfully saved to " + file + ".", file.mid(file.lastIndexOf('/') + 1) + "."},
    };
    for (const bool dark : {false, true}) {
        const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
        const QFont font{QApplication::font("QLabel")};
        for (const auto& [text, run] : messages) {
            SCOPED_TRACE((dark ? "dark look: " : "plain look: ") + run.toStdString());
            ASSERT_GT(QFontMetricsF{font}.horizontalAdvance(run), width) << "the run must be too wide for a line";
            const QString balloon{TrayBalloonText(text, font, width)};
            EXPECT_EQ(QString(balloon).remove(QChar{0x200B}).toStdString(), text.toStdString());

            const std::vector<std::pair<QString, qreal>> lines{WrappedLines(balloon, font, width)};
            QString read;
            for (const auto& [line, drawn_width] : lines) {
                EXPECT_LE(drawn_width, width) << line.toStdString();
                // The breaks draw nothing: the line is as wide as its visible characters.
                const QString visible{QString(line).remove(QChar{0x200B})};
                EXPECT_NEAR(drawn_width, QFontMetricsF{font}.horizontalAdvance(visible.trimmed()), 1)
                    << line.toStdString();
                read += visible;
            }
            // Read line after line, the message gives back every character of the run, in order.
            EXPECT_TRUE(read.contains(run)) << read.toStdString();

            // A word-wrapped label of the balloon's width takes the text without being made any wider.
            QLabel shown{balloon};
            shown.setWordWrap(true);
            EXPECT_LE(shown.minimumSizeHint().width(), width);
        }
        // Only the run that does not fit is broken, and between each two of its characters.
        const QString sent{messages[0].text};
        EXPECT_EQ(TrayBalloonText(sent, font, width).toStdString(),
                  QString(sent).replace(address, ApartByZeroWidthSpaces(address)).toStdString());
        const QString fits{
            "Date: 5/3/26 10:00\nType: Sent to\nAddress: qvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7k8e9z4e\n"};
        EXPECT_EQ(TrayBalloonText(fits, font, width).toStdString(), fits.toStdString());
    }
}

TEST(GuiNotificator, ABalloonWrapsAtAThirdOfTheScreenUnderANewWindowsFrameAndNotTheTrays)
{
    // Desktops on which the toolkit's balloon was seen to wrap at these widths, each a third of one screen's free
    // width: the screen under the middle of a new window's frame, whether or not the tray or the primary screen is
    // there, and the primary one only when no screen is.
    GuiTestApplication();
    const QRect new_frame{0, 0, 640, 480};
    ASSERT_EQ(QWidget{}.geometry(), new_frame) << "the desktops below were seen with this frame";
    const struct {
        const char* desktop;
        std::vector<BalloonScreen> screens;
        int width;
    } desktops[]{
        {"one screen, a panel along its foot", {{{0, 0, 1280, 800}, 1280}}, 1280 / 3},
        {"one screen, a panel down its left side", {{{0, 0, 1280, 800}, 980}}, 980 / 3},
        {"the tray on the primary screen, a narrower one at the top left",
         {{{1280, 0, 1920, 1080}, 1920}, {{0, 0, 1280, 800}, 1280}},
         1280 / 3},
        {"the tray on the primary screen, a narrower one lower down at the left",
         {{{1280, 0, 1920, 1080}, 1920}, {{0, 200, 1280, 800}, 1280}},
         1280 / 3},
        {"the tray on a narrow primary screen, a wider one at the top left",
         {{{1920, 0, 1280, 800}, 1280}, {{0, 0, 1920, 1080}, 1920}},
         1920 / 3},
        {"a narrow primary screen at the top left, the frame's middle on the next one",
         {{{0, 0, 300, 800}, 300}, {{300, 0, 1920, 1080}, 1920}},
         1920 / 3},
        {"no screen under the frame's middle, the narrow one primary",
         {{{0, 0, 300, 800}, 300}, {{400, 0, 1920, 1080}, 1920}},
         300 / 3},
        {"no screen under the frame's middle, the wide one primary",
         {{{400, 0, 1920, 1080}, 1920}, {{0, 0, 300, 800}, 300}},
         1920 / 3},
        {"no screen at all", {}, std::numeric_limits<int>::max()},
    };
    for (const auto& [desktop, screens, width] : desktops) {
        EXPECT_EQ(TrayBalloonWidth(screens, new_frame), width) << desktop;
    }
}

TEST(GuiNotificator, WithoutATrayOnlyCriticalNotificationsShowAsABox)
{
    GuiTestApplication();
    QWidget window;
    Notificator notificator{"quorvane-qt", nullptr, &window};
    // The box wraps its text itself, so it is given the text as it stands.
    const QString text{"Address: qzn1pqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0s0ld6l0"};
    QStringList boxes;
    // Records and closes every box that opens while a notification is shown.
    const auto close_boxes = [&] {
        QTimer::singleShot(0, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    boxes << box->windowTitle() + ": " + box->text();
                    box->accept();
                }
            }
        });
    };
    for (const auto cls : {Notificator::Information, Notificator::Warning, Notificator::Critical}) {
        close_boxes();
        notificator.notify(cls, QString("title %1").arg(cls), text);
        QApplication::processEvents();
    }
    EXPECT_EQ(boxes, QStringList{"title 2: " + text});
}

} // namespace

#include "gui_notificator_test.moc"
