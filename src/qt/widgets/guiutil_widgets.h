#pragma once

#include <QItemDelegate>
#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QProgressBar>
#include <QString>

class PlatformStyle;
class QLineEdit;
class QWidget;

namespace GUIUtil {

/// A label whose single-colour icon is recoloured whenever the palette changes.
class ThemedLabel : public QLabel
{
    Q_OBJECT

public:
    /// `platform_style` must not be null, and must outlive the label.
    explicit ThemedLabel(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    void setThemedPixmap(const QString& image_filename, int width, int height);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateThemedPixmap();

    const PlatformStyle* m_platform_style;
    QString m_image_filename;
    int m_pixmap_width{0};
    int m_pixmap_height{0};
};

class ClickableLabel : public ThemedLabel
{
    Q_OBJECT

public:
    explicit ClickableLabel(const PlatformStyle* platform_style, QWidget* parent = nullptr);

Q_SIGNALS:
    /// Where the mouse button was released, in the label's coordinates.
    void clicked(const QPoint& point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class ClickableProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit ClickableProgressBar(QWidget* parent = nullptr) : QProgressBar(parent) {}

Q_SIGNALS:
    void clicked(const QPoint& point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

/// Tells of the Escape key, which the base class still handles.
class ItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit ItemDelegate(QObject* parent) : QItemDelegate(parent) {}

Q_SIGNALS:
    void keyEscapePressed();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};

/// Turns a plain tool tip longer than the threshold into rich text, which Qt wraps, with each command-line option in it
/// kept whole (`UnbrokenOptions`). Installed on the application.
class ToolTipToRichTextFilter : public QObject
{
    Q_OBJECT

public:
    ToolTipToRichTextFilter(int size_threshold, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    int m_size_threshold;
};

/// Clears the text selection of a label that loses focus, unless a pop-up took it. Installed on the application.
class LabelOutOfFocusEventFilter : public QObject
{
    Q_OBJECT

public:
    explicit LabelOutOfFocusEventFilter(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

/// Keeps `window`, which has a layout, from being made shorter than its layout needs at its width. A word-wrapped
/// label takes more lines as the window narrows, and the least height that Qt gives a window leaves those lines out,
/// so that the rest of the layout would be squeezed below what it needs to be drawn. A second call changes nothing.
void KeepRoomForWrappedText(QWidget* window);

/// Widens `field`, and never narrows it, so that `widest`, the widest text that it is meant to hold, shows whole in
/// its font and look (call it once the look is set) rather than being scrolled to keep the cursor in sight.
void FitWidthToText(QLineEdit* field, const QString& widest);

} // namespace GUIUtil
