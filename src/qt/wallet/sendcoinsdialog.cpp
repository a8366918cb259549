#include "qt/wallet/sendcoinsdialog.h"

#include "qt/widgets/sendcoinsrecipient.h"

#include <QLabel>
#include <QVBoxLayout>

SendCoinsDialog::SendCoinsDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent), m_platform_style{platform_style}
{
    setWindowTitle(tr("Send Coins"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Sending from this window is not available in this build yet."), this), 0,
                      Qt::AlignCenter);
}

SendCoinsDialog::~SendCoinsDialog() = default;

void SendCoinsDialog::setClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
}

void SendCoinsDialog::setModel(WalletModel* model)
{
    m_model = model;
}

void SendCoinsDialog::setAddress(const QString&) {}

bool SendCoinsDialog::handlePaymentRequest(const SendCoinsRecipient&)
{
    return false;
}
