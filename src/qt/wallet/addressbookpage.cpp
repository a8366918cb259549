#include "qt/wallet/addressbookpage.h"

#include <QDialogButtonBox>
#include <QTableView>
#include <QVBoxLayout>

AddressBookPage::AddressBookPage(const PlatformStyle* platform_style, Mode mode, Tabs tab, QWidget* parent)
    : QDialog(parent), m_platform_style{platform_style}, m_mode{mode}, m_tab{tab}
{
    setWindowTitle(m_tab == SendingTab ? tr("Sending addresses") : tr("Receiving addresses"));
    auto* layout = new QVBoxLayout(this);
    m_table_view = new QTableView(this);
    m_table_view->setObjectName("tableView");
    layout->addWidget(m_table_view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

AddressBookPage::~AddressBookPage() = default;

void AddressBookPage::setModel(AddressTableModel* model)
{
    m_model = model;
}

void AddressBookPage::done(int result)
{
    QDialog::done(result);
}
