/*
 * Samples the node's byte totals on a timer and draws the received and sent rates as two filled
 * curves. Each tick turns the growth of the totals into a rate, stores it at the front of its
 * deque and finds the maximum that scales the whole drawing. Setting the range fixes the sampling
 * interval, drops the old samples and starts the timer, which the constructor leaves stopped.
 */
#include "qt/node/trafficgraphwidget.h"

#include "interfaces/node.h"
#include "qt/models/clientmodel.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int MARGIN{10};

} // namespace

TrafficGraphWidget::TrafficGraphWidget(QWidget* parent) : QWidget(parent)
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &TrafficGraphWidget::updateRates);
}

void TrafficGraphWidget::setClientModel(ClientModel* model)
{
    m_client_model = model;
    // Starting from the current totals keeps the first sample from counting all the traffic before
    // it.
    if (model) {
        m_last_bytes_in = model->node().getTotalBytesRecv();
        m_last_bytes_out = model->node().getTotalBytesSent();
    }
}

std::chrono::milliseconds TrafficGraphWidget::sampleInterval() const
{
    return std::chrono::milliseconds{m_timer->interval()};
}

void TrafficGraphWidget::updateRates()
{
    if (!m_client_model) return;
    const uint64_t bytes_in = m_client_model->node().getTotalBytesRecv();
    const uint64_t bytes_out = m_client_model->node().getTotalBytesSent();
    // Bytes per millisecond are kilobytes per second.
    const float interval = m_timer->interval();
    // 5,000 bytes in 500 ms give 10 kB/s. The newest sample stands at the front.
    m_samples_in.push_front(static_cast<float>(bytes_in - m_last_bytes_in) / interval);
    m_samples_out.push_front(static_cast<float>(bytes_out - m_last_bytes_out) / interval);
    m_last_bytes_in = bytes_in;
    m_last_bytes_out = bytes_out;
    while (m_samples_in.size() > SAMPLE_COUNT)
        m_samples_in.pop_back();
    while (m_samples_out.size() > SAMPLE_COUNT)
        m_samples_out.pop_back();
    // Searched anew over both series, so the scale shrinks again once a burst has left the graph.
    float max_rate{0.0f};
    for (const float rate : m_samples_in)
        max_rate = std::max(max_rate, rate);
    for (const float rate : m_samples_out)
        max_rate = std::max(max_rate, rate);
    m_max_rate = max_rate;
    update();
}

void TrafficGraphWidget::setGraphRange(std::chrono::minutes new_range)
{
    m_range = new_range;
    m_timer->stop();
    // Spreads the range over the samples: if `SAMPLE_COUNT` were 800, 5 minutes would give 300,000
    // / 800 = 375 ms.
    m_timer->setInterval(static_cast<int>(std::chrono::milliseconds{new_range}.count() / SAMPLE_COUNT));
    // Old samples were taken at another interval and would sit at wrong times, so they are
    // dropped; this also restarts the timer.
    clear();
}

void TrafficGraphWidget::clear()
{
    m_timer->stop();
    m_samples_out.clear();
    m_samples_in.clear();
    m_max_rate = 0.0f;
    if (m_client_model) {
        m_last_bytes_in = m_client_model->node().getTotalBytesRecv();
        m_last_bytes_out = m_client_model->node().getTotalBytesSent();
    }
    m_timer->start();
}

// Needs a maximum above 0. At a height of 220 and a maximum of 50, a rate of 25 lies at 210 - 200
// * 25 / 50 = 110.
int TrafficGraphWidget::yPosition(float value) const
{
    const int h{height() - MARGIN * 2};
    const int y0{height() - MARGIN};
    return static_cast<int>(static_cast<float>(y0) - static_cast<float>(h) * value / m_max_rate);
}

void TrafficGraphWidget::drawGrid(QPainter& painter, float step, bool skip_tenths) const
{
    const QString units{tr("kB/s")};
    const float label_y{static_cast<float>(height() - MARGIN) -
                        static_cast<float>(height() - MARGIN * 2) * step / m_max_rate - 2.0f};
    // Only the first line of a grid is labelled, just above it.
    painter.drawText(MARGIN, static_cast<int>(label_y),
                     QStringLiteral("%1 %2").arg(static_cast<double>(step)).arg(units));
    int count{1};
    for (float y{step}; y < m_max_rate; y += step, ++count) {
        // Every tenth fine line coincides with a coarse one already drawn in the brighter colour.
        if (skip_tenths && count % 10 == 0) continue;
        const int y_pos{yPosition(y)};
        painter.drawLine(MARGIN, y_pos, width() - MARGIN, y_pos);
    }
}

void TrafficGraphWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Leaves the background alone when there is no traffic; the logarithm and the divisions below
    // need a positive maximum.
    if (!(m_max_rate > 0.0f)) return;

    const int y0{height() - MARGIN};
    QColor axis_colour{Qt::gray};
    painter.setPen(axis_colour);
    painter.drawLine(MARGIN, y0, width() - MARGIN, y0);

    // A maximum of 250 gives base 2 and a step of 100. As 250 / 100 is at most 3, a darker grid
    // with steps of 10 is added.
    const int base{static_cast<int>(std::floor(std::log10(m_max_rate)))};
    const float step{static_cast<float>(std::pow(10.0, base))};
    drawGrid(painter, step, false);
    if (m_max_rate / step <= 3) {
        axis_colour = axis_colour.darker(200);
        painter.setPen(axis_colour);
        drawGrid(painter, static_cast<float>(std::pow(10.0, base - 1)), true);
    }

    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_samples_in.empty()) {
        QPainterPath path;
        buildCurvePath(path, m_samples_in);
        painter.fillPath(path, QColor(0, 255, 0, 128));
        painter.setPen(Qt::green);
        painter.drawPath(path);
    }
    if (!m_samples_out.empty()) {
        QPainterPath path;
        buildCurvePath(path, m_samples_out);
        // Half transparent, so that the received curve drawn before stays visible beneath.
        painter.fillPath(path, QColor(255, 0, 0, 128));
        painter.setPen(Qt::red);
        painter.drawPath(path);
    }
}

// Runs from the lower right corner, where the newest sample lies, to the left, and returns to the
// base line so that the filled area is closed.
void TrafficGraphWidget::buildCurvePath(QPainterPath& path, const std::deque<float>& samples) const
{
    const int h{height() - MARGIN * 2};
    const int w{width() - MARGIN * 2};
    const int x0{width() - MARGIN};
    const int y0{height() - MARGIN};
    path.moveTo(x0, y0);
    int x{x0};
    for (size_t i{0}; i < samples.size(); ++i) {
        // The place depends on the index alone, so a deque that is not yet full leaves the left
        // part of the graph blank.
        x = x0 - static_cast<int>(i) * w / SAMPLE_COUNT;
        const int y{y0 - static_cast<int>(samples[i] * static_cast<float>(h) / m_max_rate)};
        path.lineTo(x, y);
    }
    path.lineTo(x, y0);
}
