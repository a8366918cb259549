#include "qt/widgets/guiutil.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace GUIUtil {

namespace {

/// Small text needs this contrast against its background to read easily.
constexpr double READABLE_CONTRAST{4.5};

/// The relative luminance of an sRGB colour, from 0 (black) to 1 (white).
double Luminance(const QColor& colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double first{Luminance(a)};
    const double second{Luminance(b)};
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor ReadableOn(const QColor& colour, const QColor& background)
{
    if (ContrastRatio(colour, background) >= READABLE_CONTRAST) return colour;
    // Away from the background's side of the scale, in small steps of lightness, so that the hue (the meaning) stays.
    const bool dark_background{Luminance(background) < 0.18};
    float hue, saturation, lightness, alpha;
    colour.getHslF(&hue, &saturation, &lightness, &alpha);
    QColor readable{colour};
    while (ContrastRatio(readable, background) < READABLE_CONTRAST) {
        lightness = std::clamp(lightness + (dark_background ? 0.02f : -0.02f), 0.0f, 1.0f);
        readable = QColor::fromHslF(hue, saturation, lightness, alpha);
        if (lightness == 0.0f || lightness == 1.0f) break;
    }
    return readable.toRgb();
}

} // namespace GUIUtil
