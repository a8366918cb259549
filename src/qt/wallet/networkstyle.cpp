/*
 * Looks up the chain in a fixed table and builds its application name, icons and title text from
 * the row found. One icon resource serves all networks: its pixels are recoloured by the row's two
 * numbers, and the main network's zeros leave it as drawn.
 */
#include "qt/wallet/networkstyle.h"

#include "util/chain_type.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPixmap>

#include <string>

namespace {

// The hue shift is in degrees of the colour circle; the saturation reduction is on Qt's scale of 0
// to 255.
struct NetworkStyleRow {
    ChainType chain;
    const char* app_name;
    int hue_shift;
    int saturation_reduction;
};

constexpr NetworkStyleRow NETWORK_STYLES[]{
    {ChainType::MAIN, "Quorvane-Qt", 0, 0},
    {ChainType::TESTNET, "Quorvane-Qt-testnet", 70, 30},
    {ChainType::TESTNET4, "Quorvane-Qt-testnet4", 70, 30},
    {ChainType::SIGNET, "Quorvane-Qt-signet", 35, 15},
    {ChainType::REGTEST, "Quorvane-Qt-regtest", 160, 30},
};

/// Turns every pixel's hue and lowers its saturation, keeping lightness and alpha.
void Recolour(QImage& image, int hue_shift, int saturation_reduction)
{
    // Hues wrap round at 360: with a shift of 70, a hue of 300 becomes 370 % 360 = 10.
    for (int y{0}; y < image.height(); ++y) {
        for (int x{0}; x < image.width(); ++x) {
            const QColor pixel{image.pixelColor(x, y)};
            int hue, saturation, lightness, alpha;
            pixel.getHsl(&hue, &saturation, &lightness, &alpha);
            // Grey pixels have no hue (-1); turning them would give them one.
            if (hue >= 0) hue = (hue + hue_shift) % 360;
            // A saturation no greater than the reduction is kept, so the result stays above zero:
            // with 30, 200 becomes 170 and 20 stays 20.
            if (saturation > saturation_reduction) saturation -= saturation_reduction;
            image.setPixelColor(x, y, QColor::fromHsl(hue, saturation, lightness, alpha));
        }
    }
}

} // namespace

NetworkStyle::NetworkStyle(const QString& app_name, int hue_shift, int saturation_reduction, const char* title_add_text)
    : m_app_name{app_name}, m_title_add_text{QApplication::translate("SplashScreen", title_add_text)}
{
    QPixmap pixmap{":/icons/quorvane"};
    if (hue_shift != 0 && saturation_reduction != 0) {
        // Pixels of an image with a colour table cannot be set one by one, so the icon is first
        // brought into a 32-bit format with alpha.
        QImage image{pixmap.toImage().convertToFormat(QImage::Format_ARGB32)};
        Recolour(image, hue_shift, saturation_reduction);
        pixmap = QPixmap::fromImage(image);
    }
    m_app_icon = QIcon(pixmap);
    m_tray_and_window_icon = QIcon(pixmap.scaled(QSize(256, 256)));
}

const NetworkStyle* NetworkStyle::fromChainType(ChainType chain)
{
    // This string must live until the constructor returns, which receives a bare pointer into it
    // and makes its own translated copy.
    const std::string title_add_text{chain == ChainType::MAIN ? "" : "[" + ChainTypeName(chain) + "]"};
    for (const NetworkStyleRow& row : NETWORK_STYLES) {
        if (row.chain == chain) {
            return new NetworkStyle(row.app_name, row.hue_shift, row.saturation_reduction, title_add_text.c_str());
        }
    }
    return nullptr;
}
