#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <deque>

class ClientModel;
class QPaintEvent;
class QPainterPath;
class QTimer;

/// The plot of the node's received and sent rates, in kB/s, over a chosen span of time. It samples the node's byte
/// totals 800 times per span and keeps the newest 800 rates of each direction. GUI thread only.
class TrafficGraphWidget : public QWidget
{
    Q_OBJECT

public:
    /// The number of rates kept for each direction; they span the plot's width.
    static constexpr int SAMPLE_COUNT{800};

    explicit TrafficGraphWidget(QWidget* parent = nullptr);

    /// Not owned; null detaches, after which the samples stay but no new ones are taken.
    void setClientModel(ClientModel* model);

    /// Newest first, in kB/s.
    const std::deque<float>& samplesIn() const { return m_samples_in; }
    const std::deque<float>& samplesOut() const { return m_samples_out; }
    /// The largest rate held in either direction, 0 when there is none.
    float maxRate() const { return m_max_rate; }
    /// The pause between two samples.
    std::chrono::milliseconds sampleInterval() const;

public Q_SLOTS:
    /// Takes one sample of both directions; does nothing without a client model.
    void updateRates();
    /// Sets the span shown and restarts sampling from nothing; `new_range` must not be zero.
    void setGraphRange(std::chrono::minutes new_range);
    /// Drops every sample and restarts sampling from the node's current totals.
    void clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int yPosition(float value) const;
    void drawGrid(class QPainter& painter, float step, bool skip_tenths) const;
    void buildCurvePath(QPainterPath& path, const std::deque<float>& samples) const;

    QTimer* m_timer{nullptr};
    float m_max_rate{0};
    std::chrono::minutes m_range{0};
    std::deque<float> m_samples_in;
    std::deque<float> m_samples_out;
    uint64_t m_last_bytes_in{0};
    uint64_t m_last_bytes_out{0};
    ClientModel* m_client_model{nullptr};
};
