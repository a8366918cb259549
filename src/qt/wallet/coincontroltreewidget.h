#pragma once

#include <QTreeWidget>

class QKeyEvent;

/// The coin tree of the coin control dialog, which is always its parent. Space ticks or unticks the current row
/// as a click would, and Escape closes the dialog as its OK button does, keeping the pick.
class CoinControlTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CoinControlTreeWidget(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
