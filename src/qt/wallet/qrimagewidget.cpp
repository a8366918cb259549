#include "qt/wallet/qrimagewidget.h"

#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFont>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <qrencode.h>

#include <memory>

QRImageWidget::QRImageWidget(QWidget* parent) : QLabel(parent)
{
    contextMenu = new QMenu(this);
    contextMenu->addAction(tr("&Save Image…"), this, &QRImageWidget::saveImage);
    contextMenu->addAction(tr("&Copy Image"), this, &QRImageWidget::copyImage);
}

bool QRImageWidget::setQR(const QString& data, const QString& text)
{
    // Setting an empty text is ignored while the text is already empty, so the earlier image is cleared apart.
    clear();
    if (data.isEmpty()) return false;
    if (data.size() > MAX_URI_LENGTH) {
        setText(tr("Resulting URI too long, try to reduce the text for label / message."));
        return false;
    }

    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code{
        QRcode_encodeString(data.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free};
    if (!code) {
        setText(tr("Error encoding URI into QR Code."));
        return false;
    }

    // The modules, one pixel each, inside a white border of four modules.
    const int width{code->width};
    QImage modules(width + 8, width + 8, QImage::Format_RGB32);
    modules.fill(0xffffff);
    const unsigned char* module{code->data};
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x, ++module) {
            modules.setPixel(x + 4, y + 4, (*module & 1) ? 0x000000 : 0xffffff);
        }
    }

    // The image has as many pixels as the screen gives the label, so that a scaled screen shows the modules sharp:
    // drawn at one pixel a point and scaled up there, they would be smoothed into greys.
    const qreal ratio{devicePixelRatioF()};
    const auto pixels{[ratio](int points) { return qRound(points * ratio); }};
    const int margin{text.isEmpty() ? 0 : QR_IMAGE_MARGIN};
    QImage image(pixels(QR_IMAGE_SIZE + 2 * margin), pixels(QR_IMAGE_SIZE + 2 * margin), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(0xffffff);
    {
        QImage code{modules.scaled(pixels(QR_IMAGE_SIZE), pixels(QR_IMAGE_SIZE), Qt::IgnoreAspectRatio,
                                   Qt::FastTransformation)};
        code.setDevicePixelRatio(ratio);
        QPainter painter(&image);
        painter.drawImage(QPoint{margin, 0}, code);
        if (!text.isEmpty()) {
            const QRect text_rect{0, 0, QR_IMAGE_SIZE + 2 * margin, QR_IMAGE_SIZE + QR_IMAGE_TEXT_MARGIN};
            QFont font{GUIUtil::fixedPitchFont()};
            font.setStretch(QFont::SemiCondensed);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
            font.setPointSizeF(
                GUIUtil::FitFontSizeToWidth(text_rect.width() - 2 * QR_IMAGE_TEXT_MARGIN, text, font, 4.0, 14.0));
            painter.setFont(font);
            painter.drawText(text_rect, Qt::AlignBottom | Qt::AlignCenter, text);
        }
    }
    setPixmap(QPixmap::fromImage(image));
    return true;
}

QImage QRImageWidget::exportImage()
{
    if (!GUIUtil::HasPixmap(this)) return QImage();
    return pixmap().toImage();
}

void QRImageWidget::saveImage()
{
    if (!GUIUtil::HasPixmap(this)) return;
    const QString filename{GUIUtil::getSaveFileName(this, tr("Save QR Code"), QString(),
                                                    tr("PNG Image") + QLatin1String(" (*.png)"), nullptr)};
    if (filename.isEmpty()) return;
    // A full disk or a directory without write access must not pass for a saved image.
    if (!exportImage().save(filename)) {
        GUIUtil::MessageBox::critical(this, tr("Save QR Code"),
                                      tr("The image could not be written to %1.").arg(filename));
    }
}

void QRImageWidget::copyImage()
{
    if (!GUIUtil::HasPixmap(this)) return;
    QApplication::clipboard()->setImage(exportImage());
}

void QRImageWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && GUIUtil::HasPixmap(this)) {
        event->accept();
        auto* mime_data = new QMimeData;
        mime_data->setImageData(exportImage());
        auto* drag = new QDrag(this);
        drag->setMimeData(mime_data);
        drag->exec();
    } else {
        QLabel::mousePressEvent(event);
    }
}

void QRImageWidget::contextMenuEvent(QContextMenuEvent* event)
{
    if (!GUIUtil::HasPixmap(this)) return;
    contextMenu->exec(event->globalPos());
}
