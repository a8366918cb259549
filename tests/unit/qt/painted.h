#pragma once

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <QWidget>

#include <vector>

/// A paint device that draws nothing and keeps each run of text painted on it, with the rectangle that the whole run
/// covers: a run drawn beyond its clip is kept at its full width, so a cut text shows as one that leaves its room.
/// It has the metrics of `like`, so that a widget rendered on it lays its texts out as on the screen.
class TextRecorder : public QPaintDevice
{
public:
    struct Run {
        QString text;
        QRectF rect;
    };

    explicit TextRecorder(const QWidget& like) : m_like{like} {}
    ~TextRecorder() override = default;
    TextRecorder(const TextRecorder&) = delete;
    TextRecorder& operator=(const TextRecorder&) = delete;

    QPaintEngine* paintEngine() const override { return &m_engine; }
    /// The runs in the order in which they were painted, in the device's coordinates.
    const std::vector<Run>& Runs() const { return m_engine.runs; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_like.width();
        case PdmHeight: return m_like.height();
        case PdmWidthMM: return m_like.widthMM();
        case PdmHeightMM: return m_like.heightMM();
        case PdmNumColors: return m_like.colorCount();
        case PdmDepth: return m_like.depth();
        case PdmDpiX: return m_like.logicalDpiX();
        case PdmDpiY: return m_like.logicalDpiY();
        case PdmPhysicalDpiX: return m_like.physicalDpiX();
        case PdmPhysicalDpiY: return m_like.physicalDpiY();
        case PdmDevicePixelRatio: return static_cast<int>(m_like.devicePixelRatio());
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(m_like.devicePixelRatio() * QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice* /*device*/) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & QPaintEngine::DirtyTransform) m_transform = state.transform();
        }
        void drawPixmap(const QRectF& /*rect*/, const QPixmap& /*pixmap*/, const QRectF& /*source*/) override {}
        void drawPath(const QPainterPath& /*path*/) override {}
        void drawPolygon(const QPointF* /*points*/, int /*count*/, PolygonDrawMode /*mode*/) override {}
        void drawTextItem(const QPointF& origin, const QTextItem& item) override
        {
            const QRectF rect{origin.x(), origin.y() - item.ascent(), item.width(), item.ascent() + item.descent()};
            runs.push_back({item.text(), m_transform.mapRect(rect)});
        }
        Type type() const override { return QPaintEngine::User; }

        std::vector<Run> runs;

    private:
        QTransform m_transform;
    };

    const QWidget& m_like;
    mutable Engine m_engine;
};

/// The runs of text that `widget` itself paints, without its children, in the coordinates of `within`, one of its
/// ancestors.
inline std::vector<TextRecorder::Run> TextRuns(QWidget& widget, const QWidget& within)
{
    TextRecorder recorder{widget};
    widget.render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    std::vector<TextRecorder::Run> runs{recorder.Runs()};
    const QPointF offset{widget.mapTo(&within, QPoint(0, 0))};
    for (TextRecorder::Run& run : runs)
        run.rect.translate(offset);
    return runs;
}

/// Whether every pixel of `rect` in `image` has one colour, so that no line, box or text shows there.
inline bool Blank(const QImage& image, const QRect& rect)
{
    const QRgb first{image.pixel(rect.topLeft())};
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != first) return false;
    return true;
}
