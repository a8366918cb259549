/*
 * Checks the QR widget by what can be got out of it: exported, copied, saved and grabbed images.
 * Codes are read back by the external program zbarimg, so a match shows that another reader
 * understands them, not just that drawing succeeded. The other tests cover the length limit,
 * failed saves and drawing on a scaled screen. Each test first asks for the shared application
 * object, which must exist before a widget is made.
 */
#include "qt/wallet/qrimagewidget.h"
#include "qt/widgets/guiutil.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/qt_application.h"
#include "unit/support/temp_directory.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace {

/// What the bar-code reader finds in the image, or an empty string.
std::string Decode(const QImage& image, const TempDirectory& dir)
{
    // The file name is fixed, so a later call with the same directory overwrites the image. A null
    // image, a failed start of the reader and an unreadable code all give the empty string, which
    // the callers never expect.
    const std::string file{(dir / "code.png").string()};
    if (!image.save(QString::fromStdString(file))) return {};
    // pclose as deleter closes the pipe and waits for the reader on each way out; it is not called
    // for a null pipe. The path stands in single quotes for the shell and so must contain none.
    const std::unique_ptr<FILE, decltype(&pclose)> pipe{
        popen(("zbarimg --quiet --raw '" + file + "' 2>/dev/null").c_str(), "r"), &pclose};
    if (!pipe) return {};
    std::string out;
    std::array<char, 512> buffer{};
    // fgets() returns at most 511 characters a call, so a longer line arrives in pieces and is
    // joined here.
    while (fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(ReceiveQRImage, TheCodeDecodesToItsURIWithAndWithoutAnAddressLine)
{
    GuiTestApplication();
    TempDirectory dir;
    const QString uri{"quorvane:qvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7k8e9z4e?amount=0.1&label=Rent%20%C3%A9t%C3%A9"};
    QRImageWidget widget;

    ASSERT_TRUE(widget.setQR(uri));
    QImage image{widget.exportImage()};
    EXPECT_EQ(image.size(), QSize(QR_IMAGE_SIZE, QR_IMAGE_SIZE));
    EXPECT_EQ(Decode(image, dir), uri.toStdString());

    ASSERT_TRUE(widget.setQR(uri, "qvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7k8e9z4e"));
    image = widget.exportImage();
    EXPECT_EQ(image.size(), QSize(340, 340));
    EXPECT_EQ(Decode(image, dir), uri.toStdString());
    // The code's quiet zone and the margins stay white; the text goes below the code.
    EXPECT_EQ(image.pixel(5, 5) & 0xffffff, 0xffffffu);
    EXPECT_EQ(image.pixel(339, 339) & 0xffffff, 0xffffffu);
    // pixel() includes the alpha byte, which the mask removes. One pixel that is not white in rows
    // 301 to 309 is enough to show that the text was drawn.
    bool ink_under_code{false};
    for (int x = 0; x < 340 && !ink_under_code; ++x) {
        for (int y = 301; y < 310; ++y)
            ink_under_code |= (image.pixel(x, y) & 0xffffff) != 0xffffff;
    }
    EXPECT_TRUE(ink_under_code);

    // Emptied first, so an image found afterwards must come from copyImage().
    QApplication::clipboard()->clear();
    widget.copyImage();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(340, 340));
}

TEST(ReceiveQRImage, LongEmptyOrFailedDataLeavesNoImage)
{
    GuiTestApplication();
    TempDirectory dir;
    QRImageWidget widget;

    // The prefix has 9 characters, so the whole is exactly MAX_URI_LENGTH long, the last length
    // accepted.
    const QString longest{"quorvane:" + QString(MAX_URI_LENGTH - 9, 'a')};
    ASSERT_TRUE(widget.setQR(longest));
    EXPECT_EQ(Decode(widget.exportImage(), dir), longest.toStdString());

    EXPECT_FALSE(widget.setQR(longest + "a"));
    EXPECT_EQ(widget.text(), "Resulting URI too long, try to reduce the text for label / message.");
    // The widget held a good code just before, so this also shows that a refused URI does not
    // leave the old code on display.
    EXPECT_FALSE(GUIUtil::HasPixmap(&widget));
    EXPECT_TRUE(widget.exportImage().isNull());

    // Sets a code again, so that the empty URI has an image to clear. Unlike a URI that is too
    // long, it leaves no text either.
    ASSERT_TRUE(widget.setQR(longest));
    EXPECT_FALSE(widget.setQR(QString()));
    EXPECT_TRUE(widget.text().isEmpty());
    EXPECT_TRUE(widget.exportImage().isNull());

    // Without an image, copying leaves the clipboard alone and a right click opens no menu.
    QApplication::clipboard()->setText("kept");
    widget.copyImage();
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");
    bool menu_opened{false};
    // Runs as soon as an event loop does. Were a menu to open with a loop of its own, this would
    // close it, and the test would fail and not hang.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            menu_opened = true;
            menu->close();
        }
    });
    QContextMenuEvent event{QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5)};
    QApplication::sendEvent(&widget, &event);
    QApplication::processEvents();
    EXPECT_FALSE(menu_opened);
}

TEST(ReceiveQRImage, AnImageThatCannotBeWrittenIsReported)
{
    GuiTestApplication();
    TempDirectory dir;
    QRImageWidget widget;
    ASSERT_TRUE(widget.setQR("quorvane:qvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7k8e9z4e"));

    // A name typed into the save dialog, and what a box then says.
    const auto save_as = [&](const std::string& path) {
        // Two steps wait in order: the first fills in the file dialog, the second records a
        // message box. After a successful save no box comes, the second step stays unused and the
        // list is empty.
        QStringList boxes;
        ModalDriver driver;
        driver.then([&](QWidget& modal) {
            auto* file_dialog{qobject_cast<QFileDialog*>(&modal)};
            if (!file_dialog) return false;
            file_dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
            static_cast<QDialog*>(file_dialog)->done(QDialog::Accepted);
            return true;
        });
        driver.then([&](QWidget& modal) {
            auto* box{qobject_cast<QMessageBox*>(&modal)};
            if (!box) return false;
            boxes << box->windowTitle() + "|" + box->text();
            box->accept();
            return true;
        });
        widget.saveImage();
        QApplication::processEvents();
        return boxes;
    };

    // The directory "missing" does not exist, so writing fails whatever the rights of the user.
    const std::string unwritable{(dir / "missing" / "code.png").string()};
    EXPECT_EQ(save_as(unwritable), QStringList{"Save QR Code|The image could not be written to " +
                                               QString::fromStdString(unwritable) + "."});
    const std::string writable{(dir / "code.png").string()};
    EXPECT_TRUE(save_as(writable).isEmpty());
    EXPECT_EQ(QImage(QString::fromStdString(writable)).size(), QSize(QR_IMAGE_SIZE, QR_IMAGE_SIZE));
}

// The build runs this test once more on a screen scaled by two (QT_SCALE_FACTOR=2), where a code drawn at one pixel a
// point would be scaled up with smoothing and read as a blur of greys.
TEST(ReceiveQRImage, TheCodeIsDrawnSharpAtTheScreensScale)
{
    GuiTestApplication();
    TempDirectory dir;
    QRImageWidget widget;
    const QString uri{"quorvane:qvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7k8e9z4e?amount=0.1&label=Rent"};
    ASSERT_TRUE(widget.setQR(uri, "qvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7k8e9z4e"));
    // With the widget's size fixed and the image at its top left corner, a point of the image
    // times the ratio is a pixel of the grab: at a ratio of 2 the 340 points become 680 pixels.
    widget.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    widget.setFixedSize(340, 340);
    widget.show();
    QApplication::processEvents();

    const qreal ratio{widget.devicePixelRatioF()};
    const QImage shown{widget.grab().toImage()};
    ASSERT_EQ(shown.width(), qRound(340 * ratio)) << "at a scale of " << ratio;
    // Smoothing would add greys between the black and white squares, so exactly two colours mean
    // that each was drawn on whole pixels.
    std::set<QRgb> colours;
    // The code and its quiet zone, above the address line.
    for (int y = 0; y < qRound(QR_IMAGE_SIZE * 0.9 * ratio); ++y) {
        for (int x = qRound(QR_IMAGE_MARGIN * ratio); x < qRound((QR_IMAGE_MARGIN + QR_IMAGE_SIZE) * ratio); ++x)
            colours.insert(shown.pixel(x, y) & 0xffffff);
    }
    EXPECT_EQ(colours, (std::set<QRgb>{0x000000, 0xffffff})) << colours.size() << " colours at a scale of " << ratio;

    // The address line lies centred under the code, within the image's margins, as on a plain screen.
    int left{shown.width()};
    // Starting beyond both edges lets the first inked pixel set both bounds; `right` stays -1 when
    // there is none.
    int right{-1};
    for (int y = qRound(QR_IMAGE_SIZE * ratio); y < qRound((QR_IMAGE_SIZE + QR_IMAGE_TEXT_MARGIN) * ratio); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if ((shown.pixel(x, y) & 0xffffff) == 0xffffff) continue;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    ASSERT_GE(right, 0) << "no address line";
    EXPECT_GE(left, qRound(QR_IMAGE_TEXT_MARGIN * ratio) - 1);
    // Compares the white gaps on the two sides. For a width of 340 with ink from 20 to 319, both
    // are 20; a difference of up to 4 points is allowed.
    EXPECT_LE(std::abs(left - (shown.width() - 1 - right)), qRound(4 * ratio)) << left << " to " << right;
    EXPECT_EQ(Decode(widget.exportImage(), dir), uri.toStdString());
}

} // namespace
