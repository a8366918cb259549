#pragma once

#include <QDialog>

#include <memory>

class QModelIndex;

namespace Ui {
class TransactionDescDialog;
} // namespace Ui

/// The description of one history row, in a window of its own.
class TransactionDescDialog : public QDialog
{
    Q_OBJECT

public:
    /// `index` is a row of the transaction table, read once.
    explicit TransactionDescDialog(const QModelIndex& index, QWidget* parent = nullptr);
    ~TransactionDescDialog() override;

private:
    /// Grows the dialog so that the whole text shows, within the height of its screen.
    void fitHeightToText();

    std::unique_ptr<Ui::TransactionDescDialog> ui;
};
