#include "qt/wallet/signverifymessagedialog.h"

#include "qt/widgets/guiutil.h"

#include <QTabWidget>
#include <QVBoxLayout>

SignVerifyMessageDialog::SignVerifyMessageDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent), m_platform_style{platform_style}
{
    setWindowTitle(tr("Signatures - Sign / Verify a Message"));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(new QWidget(m_tabs), tr("&Sign Message"));
    m_tabs->addTab(new QWidget(m_tabs), tr("&Verify Message"));
    layout->addWidget(m_tabs);
    GUIUtil::handleCloseWindowShortcut(this);
}

SignVerifyMessageDialog::~SignVerifyMessageDialog() = default;

void SignVerifyMessageDialog::setModel(WalletModel* model)
{
    m_model = model;
}

void SignVerifyMessageDialog::setAddress_SM(const QString&) {}

void SignVerifyMessageDialog::setAddress_VM(const QString&) {}

void SignVerifyMessageDialog::showTab_SM(bool show)
{
    m_tabs->setCurrentIndex(0);
    if (show) this->show();
}

void SignVerifyMessageDialog::showTab_VM(bool show)
{
    m_tabs->setCurrentIndex(1);
    if (show) this->show();
}
