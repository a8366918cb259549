#include "qt/wallet/transactiondescdialog.h"

#include "qt/forms/ui_transactiondescdialog.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/widgets/guiutil.h"

#include <QModelIndex>

TransactionDescDialog::TransactionDescDialog(const QModelIndex& index, QWidget* parent)
    : QDialog(parent, Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui{std::make_unique<Ui::TransactionDescDialog>()}
{
    ui->setupUi(this);
    setWindowTitle(tr("Details for %1").arg(index.data(TransactionTableModel::TxIdRole).toString()));
    ui->detailText->setHtml(index.data(TransactionTableModel::DescriptionRole).toString());
    GUIUtil::handleCloseWindowShortcut(this);
}

TransactionDescDialog::~TransactionDescDialog() = default;
