#include "qt/widgets/guiutil.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>

#include <algorithm>
#include <cmath>

namespace GUIUtil {

namespace {

/// Small text needs this contrast against its background to read easily.
constexpr double READABLE_CONTRAST{4.5};
/// A thin line this far from its background can be seen.
constexpr double VISIBLE_LINE_CONTRAST{2.0};
/// A control's edge, or a line that parts a text, needs this contrast to stand out.
constexpr double EDGE_CONTRAST{3.0};

/// The relative luminance of an sRGB colour, from 0 (black) to 1 (white).
double Luminance(const QColor& colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

/// A rule for rich text on `surface`: `text` faded towards `surface` until the two contrast as a control's edge does.
QString EdgeRule(const QColor& surface, const QColor& text)
{
    // In whole steps of the channels, so that the colour written into the text is the one measured here.
    const auto towards = [](int from, int to, int percent) { return from + (to - from) * percent / 100; };
    QColor line{surface};
    for (int percent = 0; percent <= 100; percent += 2) {
        line = QColor(towards(surface.red(), text.red(), percent), towards(surface.green(), text.green(), percent),
                      towards(surface.blue(), text.blue(), percent));
        if (ContrastRatio(line, surface) >= EDGE_CONTRAST) break;
    }
    return QStringLiteral("<hr style=\"background-color:%1;\" />").arg(line.name());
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

QString HorizontalRule(const QPalette& palette, QPalette::ColorRole background, const QString& plain)
{
    const QColor surface{palette.color(background)};
    if (ContrastRatio(palette.color(QPalette::Dark), surface) >= VISIBLE_LINE_CONTRAST) return plain;
    return EdgeRule(surface, palette.color(QPalette::WindowText));
}

void ShowWarnings(QLabel& strip, const QString& warnings)
{
    // The colours that the strip's style sheet gives it are in its palette only once it is polished.
    strip.ensurePolished();
    const QPalette& colours{strip.palette()};
    strip.setVisible(!warnings.isEmpty());
    // A warning that names an option, as one that asks for a restart with -reindex does, keeps its name on one line.
    ShowOptionsWhole(
        strip, QString(warnings).replace(QStringLiteral("<hr />"), EdgeRule(colours.color(QPalette::Window),
                                                                            colours.color(QPalette::WindowText))));
}

} // namespace GUIUtil
