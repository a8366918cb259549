/*
 * Takes its preferred width from the address column and, when shown, makes that the least width
 * layouts may give.
 */
#include "qt/wallet/transactionoverviewwidget.h"

QSize TransactionOverviewWidget::sizeHint() const
{
    return {sizeHintForColumn(ADDRESS_COLUMN), QListView::sizeHint().height()};
}

void TransactionOverviewWidget::showEvent(QShowEvent* /*event*/)
{
    QSizePolicy policy{sizePolicy()};
    policy.setHorizontalPolicy(QSizePolicy::Minimum);
    setSizePolicy(policy);
}
