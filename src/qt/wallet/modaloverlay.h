#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QPropertyAnimation>
#include <QWidget>

#include <cstdint>

namespace Ui {
class ModalOverlay;
} // namespace Ui

/// A layer over the main window's pages while the node catches up with the network: blocks left, the newest block's
/// time, the progress, its rate per hour and the time it will still take. It slides in and out.
class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    /// The overlay follows `parent`'s size and stays above its other children.
    ModalOverlay(bool enable_wallet, QWidget* parent);
    ~ModalOverlay() override;

    /// A new best header; `presync` headers only update the text and are never stored.
    void updateBestHeader(int count, const QDateTime& blockDate, bool presync);
    /// A new tip; `nVerificationProgress` lies between 0 and 1.
    void tipUpdate(int count, const QDateTime& blockDate, double nVerificationProgress);
    /// Slides the overlay in or out. Once the user has closed it, only the user's requests show it again.
    void showOrHide(bool hide = false, bool userRequested = false);
    bool isLayerShown() const { return m_layer_shown; }

    /// The most progress samples that the rate is taken from.
    static constexpr int MAX_SAMPLES{5000};

Q_SIGNALS:
    /// Emitted as the overlay starts to slide; `hidden` tells which way.
    void triggered(bool hidden);

public Q_SLOTS:
    void toggleVisibility();
    void closeClicked();

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;
    bool event(QEvent* ev) override;

private:
    void refreshHeaderSyncLabel();
    void refreshHeaderPresyncLabel(int height, const QDateTime& blockDate);
    /// How many headers are missing after `header_time`, estimated from the chain's block spacing.
    static int EstimatedHeadersLeft(const QDateTime& header_time, const QDateTime& now);
    void showHeaderProgress(const char* text, int height, const QDateTime& header_time);

    Ui::ModalOverlay* m_ui;
    int m_best_header_height{0};
    QDateTime m_best_header_time;
    /// (milliseconds since the epoch, verification progress), newest first.
    QList<QPair<int64_t, double>> m_progress_samples;
    bool m_layer_shown{false};
    bool m_user_closed{false};
    QPropertyAnimation m_slide_animation;
};
