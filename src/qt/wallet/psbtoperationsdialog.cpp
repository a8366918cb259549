#include "qt/wallet/psbtoperationsdialog.h"

#include "qt/widgets/guiutil.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

PSBTOperationsDialog::PSBTOperationsDialog(QWidget* parent, WalletModel* wallet_model, ClientModel* client_model)
    : QDialog(parent), m_wallet_model{wallet_model}, m_client_model{client_model}
{
    setWindowTitle(tr("PSBT Operations"));
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFont(GUIUtil::fixedPitchFont());
    layout->addWidget(m_text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(585, 327);
}

PSBTOperationsDialog::~PSBTOperationsDialog() = default;

void PSBTOperationsDialog::openWithPSBT(PartiallySignedTransaction psbt)
{
    m_transaction_data = std::move(psbt);
    m_text->setPlainText(QString::fromStdString(EncodePsbtBase64(m_transaction_data)));
}
