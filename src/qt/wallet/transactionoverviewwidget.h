#pragma once

#include <QListView>
#include <QShowEvent>
#include <QSize>

/// The overview's list of recent transactions: as wide as its address column needs, and no wider once shown.
class TransactionOverviewWidget : public QListView
{
    Q_OBJECT

public:
    explicit TransactionOverviewWidget(QWidget* parent = nullptr) : QListView(parent) {}

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// The column of the transaction table that holds the address or label.
    static constexpr int ADDRESS_COLUMN{3};
};
