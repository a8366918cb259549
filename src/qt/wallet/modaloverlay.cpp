/*
 * Keeps a layer the size of its parent by filtering the parent's events, and shows or hides it by
 * sliding its position between the top and just below the parent's lower edge. Header and tip
 * updates arrive separately: the highest header is stored, and each tip update compares it with
 * the tip to see whether the number of blocks left can be given. After sliding out the widget is
 * still visible to Qt, so m_layer_shown, not isVisible(), tells whether the user sees it.
 */
#include "qt/wallet/modaloverlay.h"

#include "consensus/chain_params.h"
#include "qt/forms/ui_modaloverlay.h"
#include "qt/widgets/guiutil.h"
#include "util/build_settings.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QResizeEvent>

ModalOverlay::ModalOverlay(bool enable_wallet, QWidget* parent) : QWidget(parent), m_ui(new Ui::ModalOverlay)
{
    m_ui->setupUi(this);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &ModalOverlay::closeClicked);
    if (parent) {
        parent->installEventFilter(this);
        raise();
    }
    // The button's own events are watched as well, to hold the keyboard focus on it while the
    // layer is shown.
    m_ui->closeButton->installEventFilter(this);
    m_progress_samples.clear();
    setVisible(false);
    if (!enable_wallet) {
        m_ui->infoText->setVisible(false);
        m_ui->infoTextStrong->setText(tr("%1 is currently syncing.  It will download headers and blocks from peers and "
                                         "validate them until reaching the tip of the block chain.")
                                          .arg(build::PRODUCT_NAME));
    }
    m_slide_animation.setTargetObject(this);
    // Only the position is animated; the size is left to the resize handling in eventFilter().
    m_slide_animation.setPropertyName("pos");
    m_slide_animation.setDuration(300);
    m_slide_animation.setEasingCurve(QEasingCurve::OutQuad);
}

ModalOverlay::~ModalOverlay()
{
    delete m_ui;
}

bool ModalOverlay::eventFilter(QObject* obj, QEvent* ev)
{
    if (obj == parent()) {
        if (ev->type() == QEvent::Resize) {
            const QSize size{static_cast<QResizeEvent*>(ev)->size()};
            resize(size);
            // A layer that is out of sight is parked one height down. Had it stayed at y = 600
            // while the window grew to 800, its top 200 pixels would show.
            if (!m_layer_shown) setGeometry(0, height(), width(), height());
            // An end value above 0 belongs to a slide outwards, which must now end at the new
            // height. Before the first slide the end value is empty and reads as (0, 0), so
            // nothing changes.
            if (m_slide_animation.endValue().toPoint().y() > 0) m_slide_animation.setEndValue(QPoint(0, height()));
        } else if (ev->type() == QEvent::ChildAdded) {
            // A new child is placed above its siblings and would cover the layer.
            raise();
        }
    }
    if (obj == m_ui->closeButton && ev->type() == QEvent::FocusOut && m_layer_shown) {
        // Taking the focus back keeps key presses from going to the pages underneath.
        m_ui->closeButton->setFocus(Qt::OtherFocusReason);
    }
    return QWidget::eventFilter(obj, ev);
}

bool ModalOverlay::event(QEvent* ev)
{
    // This event comes while parent() is still the old parent, the last chance to remove the
    // filter from it; ParentChange comes when the new one is in place.
    if (ev->type() == QEvent::ParentAboutToChange) {
        if (parent()) parent()->removeEventFilter(this);
    } else if (ev->type() == QEvent::ParentChange) {
        if (parent()) {
            parent()->installEventFilter(this);
            raise();
        }
    }
    return QWidget::event(ev);
}

int ModalOverlay::EstimatedHeadersLeft(const QDateTime& header_time, const QDateTime& now)
{
    // With a spacing of 600 s, for example, a header 6500 s old gives 10, since the fraction is
    // cut off.
    return static_cast<int>(header_time.secsTo(now) / Params().GetConsensus().nPowTargetSpacing);
}

void ModalOverlay::showHeaderProgress(const char* text, int height, const QDateTime& header_time)
{
    const int left{EstimatedHeadersLeft(header_time, QDateTime::currentDateTime())};
    // The share is the height out of the height plus the estimate: 900 headers with 100 left give
    // 90.0. The text is translated here, so callers mark their literals with QT_TR_NOOP.
    m_ui->numberOfBlocksLeft->setText(
        tr(text).arg(QString::number(height), QString::number(100.0 / (height + left) * height, 'f', 1)));
}

void ModalOverlay::refreshHeaderSyncLabel()
{
    showHeaderProgress(QT_TR_NOOP("Unknown. Syncing Headers (%1, %2%)…"), m_best_header_height, m_best_header_time);
}

void ModalOverlay::refreshHeaderPresyncLabel(int height, const QDateTime& blockDate)
{
    showHeaderProgress(QT_TR_NOOP("Unknown. Pre-syncing Headers (%1, %2%)…"), height, blockDate);
}

void ModalOverlay::updateBestHeader(int count, const QDateTime& blockDate, bool presync)
{
    if (presync) {
        refreshHeaderPresyncLabel(count, blockDate);
    } else if (count > m_best_header_height) {
        // Lower or equal heights are ignored, so the stored header and its label never go back.
        m_best_header_height = count;
        m_best_header_time = blockDate;
        refreshHeaderSyncLabel();
    }
}

void ModalOverlay::tipUpdate(int count, const QDateTime& blockDate, double nVerificationProgress)
{
    const QDateTime now{QDateTime::currentDateTime()};
    m_progress_samples.push_front({now.toMSecsSinceEpoch(), nVerificationProgress});

    if (m_progress_samples.size() >= 2) {
        const double remaining_progress{1.0 - nVerificationProgress};
        // The rate is measured over about the last 500 s: the newest sample older than that, or the oldest one.
        qsizetype chosen{1};
        while (chosen + 1 < m_progress_samples.size() &&
               m_progress_samples[chosen].first >= now.toMSecsSinceEpoch() - 500 * 1000) {
            ++chosen;
        }
        const double progress_delta{m_progress_samples[0].second - m_progress_samples[chosen].second};
        const int64_t time_delta{m_progress_samples[0].first - m_progress_samples[chosen].first};
        double progress_per_hour{0};
        // A negative time stands for no estimate and is shown as "unknown"; it stays so when there
        // was no progress to divide by.
        int64_t remaining_msecs{-1};
        if (progress_delta > 0) {
            // A gain of 0.01 in 360,000 ms is 0.1 per hour, shown as 10.00%. With 0.5 still to go,
            // the time left is 0.5 / 0.01 * 360,000 ms, which is 5 hours.
            progress_per_hour = progress_delta / static_cast<double>(time_delta) * 1000 * 3600;
            remaining_msecs =
                static_cast<int64_t>(remaining_progress / progress_delta * static_cast<double>(time_delta));
        }
        m_ui->progressIncreasePerH->setText(QString::number(progress_per_hour * 100, 'f', 2) + "%");
        m_ui->expectedTimeLeft->setText(remaining_msecs < 0 ? QObject::tr("unknown")
                                                            : GUIUtil::formatNiceTimeOffset(remaining_msecs / 1000));
        // Shrinking the list drops the oldest samples, which are at its end.
        if (m_progress_samples.size() > MAX_SAMPLES) m_progress_samples.resize(MAX_SAMPLES);
    }

    m_ui->newestBlockDate->setText(blockDate.toString());
    m_ui->percentageProgress->setText(QString::number(nVerificationProgress * 100, 'f', 2) + "%");

    if (!m_best_header_time.isValid()) return;
    const int headers_left{EstimatedHeadersLeft(m_best_header_time, now)};
    // When the headers are themselves about 24 blocks or more behind, the distance to the tip of
    // the chain is not known yet, so the time worked out above is replaced too. A stored header
    // below the tip would give a negative count.
    if (headers_left >= 24 || m_best_header_height < count) {
        refreshHeaderSyncLabel();
        m_ui->expectedTimeLeft->setText(tr("Unknown…"));
    } else {
        m_ui->numberOfBlocksLeft->setText(QString::number(m_best_header_height - count));
    }
}

void ModalOverlay::toggleVisibility()
{
    // Passing the present state as "hide" is what makes this a toggle.
    showOrHide(m_layer_shown, true);
    if (!m_layer_shown) m_user_closed = true;
}

void ModalOverlay::showOrHide(bool hide, bool userRequested)
{
    // Nothing happens when the layer is already where it should be, or when an automatic request
    // would show it after the user closed it.
    if ((m_layer_shown && !hide) || (!m_layer_shown && hide) || (!hide && m_user_closed && !userRequested)) return;
    Q_EMIT triggered(hide);
    if (!isVisible() && !hide) setVisible(true);
    m_slide_animation.setStartValue(QPoint(0, hide ? 0 : height()));
    // The animation ends at the top of the window, or just below its edge when the overlay slides away.
    m_slide_animation.setEndValue(QPoint(0, hide ? height() : 0));
    // The animation is a member and is used again for the next slide, so it must not delete itself
    // when it stops.
    m_slide_animation.start(QAbstractAnimation::KeepWhenStopped);
    m_layer_shown = !hide;
    if (m_layer_shown) m_ui->closeButton->setFocus(Qt::OtherFocusReason);
}

void ModalOverlay::closeClicked()
{
    showOrHide(true);
    m_user_closed = true;
}
