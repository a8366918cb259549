#include "qt/widgets/platformstyle.h"

#include <QApplication>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <QSize>

#include <cstdlib>

namespace {

struct PlatformStyleRow {
    const char* name;
    bool images_on_buttons;
    bool colorize_icons;
    bool use_extra_spacing;
};

constexpr PlatformStyleRow PLATFORM_STYLES[]{
    {"macosx", false, true, true},
    {"windows", true, true, false},
    {"other", true, true, false},
};

/// Gives every pixel the colour's red, green and blue, keeping the pixel's own alpha.
void RecolorToSingleColor(QImage& image, const QColor& colour)
{
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb rgb{colour.rgb()};
    for (int y{0}; y < image.height(); ++y) {
        auto* line{reinterpret_cast<QRgb*>(image.scanLine(y))};
        for (int x{0}; x < image.width(); ++x)
            line[x] = qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), qAlpha(line[x]));
    }
}

/// The sizes at which an icon drawn from a scalable image, which offers no sizes of its own, is recoloured.
const QList<QSize> SCALABLE_ICON_SIZES{{16, 16}, {32, 32}, {64, 64}};

QIcon RecolorIcon(const QIcon& icon, const QColor& colour)
{
    QIcon recoloured;
    QList<QSize> sizes{icon.availableSizes(QIcon::Normal, QIcon::Off)};
    if (sizes.isEmpty() && !icon.isNull()) sizes = SCALABLE_ICON_SIZES;
    for (const QSize& size : sizes) {
        QImage image{icon.pixmap(size, QIcon::Normal, QIcon::Off).toImage()};
        RecolorToSingleColor(image, colour);
        recoloured.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
    }
    return recoloured;
}

} // namespace

PlatformStyle::PlatformStyle(const QString& name, bool images_on_buttons, bool colorize_icons, bool use_extra_spacing)
    : m_name{name},
      m_images_on_buttons{images_on_buttons},
      m_colorize_icons{colorize_icons},
      m_use_extra_spacing{use_extra_spacing}
{}

const PlatformStyle* PlatformStyle::fromName(const QString& platform_id)
{
    for (const PlatformStyleRow& row : PLATFORM_STYLES) {
        if (platform_id == QLatin1String(row.name)) {
            return new PlatformStyle(row.name, row.images_on_buttons, row.colorize_icons, row.use_extra_spacing);
        }
    }
    return nullptr;
}

QColor PlatformStyle::IconColor() const
{
    if (!m_colorize_icons) return QColor(0, 0, 0);
    const QPalette palette{QApplication::palette()};
    const QColor highlight{palette.color(QPalette::Highlight)};
    const QColor highlighted_text{palette.color(QPalette::HighlightedText)};
    const QColor text{palette.color(QPalette::WindowText)};
    const int text_lightness{text.lightness()};
    if (std::abs(text_lightness - highlight.lightness()) < std::abs(text_lightness - highlighted_text.lightness())) {
        return highlight;
    }
    return highlighted_text;
}

QImage PlatformStyle::RecoloredImage(const QString& filename) const
{
    QImage image{filename};
    if (m_colorize_icons && !image.isNull()) RecolorToSingleColor(image, IconColor());
    return image;
}

QIcon PlatformStyle::SingleColorIcon(const QString& filename) const
{
    if (!m_colorize_icons) return QIcon(filename);
    return QIcon(QPixmap::fromImage(RecoloredImage(filename)));
}

QIcon PlatformStyle::SingleColorIcon(const QIcon& icon) const
{
    if (!m_colorize_icons) return icon;
    return RecolorIcon(icon, IconColor());
}

QIcon PlatformStyle::TextColorIcon(const QIcon& icon) const
{
    return RecolorIcon(icon, QApplication::palette().color(QPalette::WindowText));
}
