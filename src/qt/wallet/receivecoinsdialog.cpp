#include "qt/wallet/receivecoinsdialog.h"

#include <QLabel>
#include <QVBoxLayout>

ReceiveCoinsDialog::ReceiveCoinsDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent), m_platform_style{platform_style}
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Requesting payments from this window is not available in this build yet."), this),
                      0, Qt::AlignCenter);
}

ReceiveCoinsDialog::~ReceiveCoinsDialog() = default;

void ReceiveCoinsDialog::setModel(WalletModel* model)
{
    m_model = model;
}
