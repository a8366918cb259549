/*
 * Shows one transaction's description in its own window, sized to the text. The constructor reads
 * title and text from the index and does not keep it, then calls fitHeightToText, which needs the
 * text in place.
 */
#include "qt/wallet/transactiondescdialog.h"

#include "qt/forms/ui_transactiondescdialog.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/widgets/guiutil.h"

#include <QLayout>
#include <QModelIndex>
#include <QScreen>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

TransactionDescDialog::TransactionDescDialog(const QModelIndex& index, QWidget* parent)
    : QDialog(parent, Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui{std::make_unique<Ui::TransactionDescDialog>()}
{
    ui->setupUi(this);
    setWindowTitle(tr("Details for %1").arg(index.data(TransactionTableModel::TxIdRole).toString()));
    ui->detailText->setHtml(index.data(TransactionTableModel::DescriptionRole).toString());
    GUIUtil::handleCloseWindowShortcut(this);
    fitHeightToText();
}

void TransactionDescDialog::fitHeightToText()
{
    // The details of a mined transaction run longer than the form is high; reading them should need no scrolling
    // where the screen has the room.
    layout()->activate();
    QTextDocument* const document{ui->detailText->document()};
    // The height depends on where lines wrap, so the document gets the viewport's width before it
    // is measured.
    document->setTextWidth(ui->detailText->viewport()->width());
    const int missing{static_cast<int>(std::ceil(document->size().height())) - ui->detailText->viewport()->height()};
    if (missing <= 0) return;
    const int room{screen()->availableGeometry().height() - GUIUtil::WINDOW_FRAME_HEIGHT_ALLOWANCE};
    // Never shrinks the dialog: at height 300 with 250 missing it grows to 550, or to 400 if
    // `room` is 400, and stays at 300 if `room` is smaller.
    resize(width(), std::max(height(), std::min(height() + missing, room)));
}

TransactionDescDialog::~TransactionDescDialog() = default;
