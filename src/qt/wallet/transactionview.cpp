#include "qt/wallet/transactionview.h"

#include <QTableView>
#include <QVBoxLayout>

TransactionView::TransactionView(const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), m_platform_style{platform_style}
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_transaction_view = new QTableView(this);
    m_transaction_view->setObjectName("transactionView");
    layout->addWidget(m_transaction_view);
}

TransactionView::~TransactionView() = default;

void TransactionView::setModel(WalletModel* model)
{
    m_model = model;
}

void TransactionView::exportClicked() {}

void TransactionView::closeOpenedDialogs() {}

void TransactionView::focusTransaction(const QModelIndex&) {}

void TransactionView::focusTransaction(const Txid&) {}
