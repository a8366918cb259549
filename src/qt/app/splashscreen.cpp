/*
 * Paints the start-up artwork once into a pixmap, then shows it in a fixed-size window with the
 * node's latest progress text drawn over it. Node and wallet callbacks don't touch the window
 * directly: they queue `showMessage`, which stores the text and asks for a repaint. Pressing q or
 * closing the window asks the node to stop, but the window stays until its owner destroys it. The
 * node may be attached after the window is shown, and a stop asked for before then is remembered
 * and passed on. The destructor ends the subscriptions, because their callbacks hold a plain
 * pointer to the window.
 */
#include "qt/app/splashscreen.h"

#include "common/license_info.h"
#include "interfaces/handler.h"
#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "qt/models/walletcontroller.h"
#include "qt/wallet/networkstyle.h"
#include "qt/widgets/guiutil.h"
#include "util/build_settings.h"
#include "util/client_version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>

#include <algorithm>
#include <cassert>

namespace {

/// Bottom, horizontally centred.
constexpr int MESSAGE_ALIGNMENT{Qt::AlignBottom | Qt::AlignHCenter};

} // namespace

SplashScreen::SplashScreen(const NetworkStyle* network_style)
    : QWidget(), m_connected_wallets{std::make_shared<ConnectedWallets>()}
{
    const QString title_text{build::PRODUCT_NAME};
    const QString version_text{QString("Version %1").arg(QString::fromStdString(FullVersionString()))};
    const QString copyright_text{QString::fromUtf8(
        CopyrightHolders(strprintf("\xc2\xa9 %u-%u ", build::COPYRIGHT_FIRST_YEAR, build::COPYRIGHT_LAST_YEAR))
            .c_str())};
    const QString& title_add_text{network_style->getTitleAddText()};

    // The pixmap is sized in device pixels, but once the ratio is set the painter works in logical
    // ones: at ratio 2 it holds 960x640 pixels and is drawn on as 480x320.
    const float ratio{static_cast<float>(qApp->devicePixelRatio())};
    m_pixmap = QPixmap(static_cast<int>(480 * ratio), static_cast<int>(320 * ratio));
    m_pixmap.setDevicePixelRatio(ratio);
    const int width{m_pixmap.width()};
    const int height{m_pixmap.height()};
    const int logical_width{static_cast<int>(width / ratio)};

    QPainter painter{&m_pixmap};
    painter.setPen(QColor(100, 100, 100));

    QRadialGradient gradient{QPointF(0, 0), width / ratio};
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, QColor(247, 247, 247));
    painter.fillRect(QRect(0, 0, width, height), gradient);

    // Each text in the look's typeface, of which a family list keeps every fallback.
    const auto font = [families{QApplication::font().families()}](int point_size) {
        QFont sized;
        sized.setFamilies(families);
        sized.setPointSize(point_size);
        return sized;
    };

    // The texts are measured first, so that the artwork can be kept clear of their column.
    float font_factor{1.0};
    painter.setFont(font(33));
    // A title wider than 176 shrinks all the texts by one factor: measured at 220 it gives 0.8, so
    // the title drops from 33 to 26 points, the fraction being cut off.
    if (const int measured{GUIUtil::TextWidth(painter.fontMetrics(), title_text)}; measured > 176) {
        font_factor = 176.0f / measured;
    }
    const QFont title_font{font(static_cast<int>(33 * font_factor))};
    painter.setFont(title_font);
    const int title_width{GUIUtil::TextWidth(painter.fontMetrics(), title_text)};
    // Measured again at the final size, so that the column ends 50 short of the right edge: a
    // title 176 wide starts at 480 - 176 - 50 = 254.
    const int text_left{logical_width - title_width - 50};

    // The artwork's square ends a margin short of the texts, so that the disc covers no letter of them.
    constexpr int ICON_LEFT{-150};
    constexpr int ICON_TOP{-122};
    constexpr int ICON_MARGIN{12};
    // With the texts at 254 the square is 254 - 12 + 150 = 392 wide and ends at 242. The cap of
    // 430 takes over once the texts start at 292 or further right.
    const int icon_size{std::min(430, text_left - ICON_MARGIN - ICON_LEFT)};
    const QPixmap icon{network_style->getAppIcon().pixmap(QSize(1024, 1024), QIcon::Normal, QIcon::Off)};
    painter.drawPixmap(QRect(ICON_LEFT, ICON_TOP, icon_size, icon_size), icon);

    painter.setFont(title_font);
    painter.drawText(text_left, 50, title_text);

    painter.setFont(font(static_cast<int>(15 * font_factor)));
    int version_y{67};
    // A version text that would run more than 40 past the title gets the smaller font and a
    // baseline 5 higher.
    if (GUIUtil::TextWidth(painter.fontMetrics(), version_text) > title_width + 40) {
        painter.setFont(font(static_cast<int>(10 * font_factor)));
        version_y = 62;
    }
    painter.drawText(text_left + 2, version_y, version_text);

    painter.setFont(font(static_cast<int>(10 * font_factor)));
    painter.drawText(QRect(QPoint(text_left, 90), QPoint(width - 51, height - 1)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, copyright_text);

    if (!title_add_text.isEmpty()) {
        QFont bold{font(static_cast<int>(10 * font_factor))};
        bold.setWeight(QFont::Bold);
        painter.setFont(bold);
        const int add_width{GUIUtil::TextWidth(painter.fontMetrics(), title_add_text)};
        painter.drawText(logical_width - add_width - 10, 15, title_add_text);
    }
    painter.end();

    setWindowTitle(title_text + " " + title_add_text);
    const QSize size{logical_width, static_cast<int>(height / ratio)};
    resize(size);
    setFixedSize(size);
    const QPoint centre{QGuiApplication::primaryScreen()->geometry().center()};
    // For 480x320 the offset is (239, 159), which puts the window's own centre pixel, as QRect
    // rounds it, on the screen's.
    move(centre - QPoint((size.width() - 1) / 2, (size.height() - 1) / 2));

    installEventFilter(this);
    GUIUtil::handleCloseWindowShortcut(this);
}

SplashScreen::~SplashScreen()
{
    // Without a node nothing was subscribed, and the handlers that the release dereferences are
    // still null.
    if (m_node) releaseCoreSignals();
}

// Callable once. A stop asked for before the node was known is handed over last, when the
// subscriptions already stand.
void SplashScreen::attachNode(interfaces::Node& node)
{
    assert(!m_node);
    m_node = &node;
    subscribeToCoreSignals();
    if (m_shutdown) m_node->startShutdown();
}

bool SplashScreen::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Q) initiateShutdown();
    // The base returns false, so the key press still reaches the window after the filter has seen
    // it.
    return QObject::eventFilter(object, event);
}

void SplashScreen::initiateShutdown()
{
    m_shutdown = true;
    if (m_node) m_node->startShutdown();
}

// Queued, so that a node thread can call it without waiting for the GUI thread. The slot is found
// by name at run time: renaming `showMessage` or changing its parameter types still compiles, but
// trips the assert.
void SplashScreenShowMessage(SplashScreen* splash, const std::string& message)
{
    const bool invoked{QMetaObject::invokeMethod(splash, "showMessage", Qt::QueuedConnection,
                                                 Q_ARG(QString, QString::fromStdString(message)),
                                                 Q_ARG(int, MESSAGE_ALIGNMENT), Q_ARG(QColor, QColor(55, 55, 55)))};
    assert(invoked);
}

// Gives three lines: for "Verifying" at 42 they are the title, the hint about q, and "42%".
QString SplashProgressText(const QString& title, int percent, bool resume_possible)
{
    const QString hint{resume_possible ? SplashScreen::tr("(press q to shutdown and continue later)")
                                       : SplashScreen::tr("press q to shutdown")};
    return title + "\n" + hint + "\n" + QString::number(percent) + "%";
}

void ShowProgress(SplashScreen* splash, const std::string& title, int percent, bool resume_possible)
{
    SplashScreenShowMessage(splash,
                            SplashProgressText(QString::fromStdString(title), percent, resume_possible).toStdString());
}

void SplashScreen::subscribeToCoreSignals()
{
    m_handler_init_message =
        m_node->handleInitMessage([this](const std::string& message) { SplashScreenShowMessage(this, message); });
    m_handler_show_progress =
        m_node->handleShowProgress([this](const std::string& title, int percent, bool resume_possible) {
            ShowProgress(this, title, percent, resume_possible);
        });
    // The wallet loader is asked for only when this signal arrives, not at subscription.
    m_handler_init_wallet = m_node->handleInitWallet([this] { handleLoadWallet(); });
}

void SplashScreen::handleLoadWallet()
{
    if (!WalletEnabled()) return;
    // The callback shares ownership of the record, so its mutex outlives the window if a wallet
    // arrives during the release.
    m_handler_load_wallet = m_node->walletLoader().handleLoadWallet(
        [this, connected = m_connected_wallets](std::unique_ptr<interfaces::Wallet> wallet) {
            const std::lock_guard lock{connected->mutex};
            // Must come before any use of `this`, which may be gone once the flag is set. The late
            // wallet is simply let go.
            if (connected->released) return;
            connected->handlers.emplace_back(wallet->handleShowProgress(
                [this](const std::string& title, int percent) { ShowProgress(this, title, percent, false); }));
            connected->wallets.emplace_back(std::move(wallet));
        });
}

void SplashScreen::releaseCoreSignals()
{
    // The subscriptions that add wallets end first, so that no new wallet arrives while the others are let go.
    if (m_handler_init_wallet) m_handler_init_wallet->disconnect();
    if (m_handler_load_wallet) m_handler_load_wallet->disconnect();
    m_handler_init_message->disconnect();
    m_handler_show_progress->disconnect();
    // Waits for a callback that is just adding a wallet, so that its entry is cleared below too;
    // one that gets the lock later sees `released` and adds nothing.
    const std::lock_guard lock{m_connected_wallets->mutex};
    m_connected_wallets->released = true;
    for (const auto& handler : m_connected_wallets->handlers)
        handler->disconnect();
    // The handlers go before the wallets that they were obtained from.
    m_connected_wallets->handlers.clear();
    m_connected_wallets->wallets.clear();
}

void SplashScreen::showMessage(const QString& message, int alignment, const QColor& color)
{
    m_current_message = message;
    m_current_alignment = alignment;
    m_current_color = color;
    // Only schedules a repaint: of several messages that arrive before it, just the last is seen.
    update();
}

void SplashScreen::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter{this};
    painter.drawPixmap(0, 0, m_pixmap);
    const QRect area{rect().adjusted(5, 5, -5, -5)};
    painter.setPen(m_current_color);
    painter.drawText(area, m_current_alignment, m_current_message);
}

void SplashScreen::closeEvent(QCloseEvent* event)
{
    initiateShutdown();
    // An accepted close would hide the window while the node is still stopping and has progress to
    // show.
    event->ignore();
}
