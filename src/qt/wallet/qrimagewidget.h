#pragma once

#include <QImage>
#include <QLabel>
#include <QString>

class QMenu;

/// The longest text that is drawn as a QR code, counted in UTF-16 characters.
static constexpr int MAX_URI_LENGTH{255};
/// The side of the drawn code in device-independent pixels; the image has as many more as the screen's scale.
static constexpr int QR_IMAGE_SIZE{300};
/// The margin left and right of the code when a line of text is drawn under it.
static constexpr int QR_IMAGE_MARGIN{20};
/// How far below the code the text reaches, and the text's margin on each side.
static constexpr int QR_IMAGE_TEXT_MARGIN{10};

/// A label that shows a payment URI as a QR code, with an optional line of text under it. The image can be saved,
/// copied from the context menu, or dragged out with the left button.
class QRImageWidget : public QLabel
{
    Q_OBJECT

public:
    explicit QRImageWidget(QWidget* parent = nullptr);

    /// Shows `data` as a code with `text` under it. False when the data is empty, too long or cannot be encoded;
    /// the label then shows why, or nothing.
    bool setQR(const QString& data, const QString& text = QString());
    /// The shown image, with as many pixels as the screen shows it with, or a null image when the label shows none.
    QImage exportImage();

public Q_SLOTS:
    void saveImage();
    void copyImage();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QMenu* contextMenu{nullptr};
};
