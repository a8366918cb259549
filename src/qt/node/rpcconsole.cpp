#include "qt/node/rpcconsole.h"

#include "qt/models/walletmodel.h"
#include "qt/widgets/guiutil.h"

#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

RPCConsole::RPCConsole(interfaces::Node& node, const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), m_node{node}, m_platform_style{platform_style}
{
    setWindowTitle(tr("Node window"));
    auto* layout = new QVBoxLayout(this);
    m_wallet_selector = new QComboBox(this);
    m_wallet_selector->addItem(tr("(none)"));
    m_wallet_selector->hide();
    layout->addWidget(m_wallet_selector);
    m_tabs = new QTabWidget(this);
    for (const QString& title : {tr("&Information"), tr("&Console"), tr("&Network Traffic"), tr("&Peers")}) {
        m_tabs->addTab(new QWidget(m_tabs), title);
    }
    layout->addWidget(m_tabs);
    resize(740, 450);
    GUIUtil::handleCloseWindowShortcut(this);
}

RPCConsole::~RPCConsole() = default;

void RPCConsole::setClientModel(ClientModel* model, int, int64_t, double)
{
    m_client_model = model;
}

void RPCConsole::addWalletEntry(WalletModel* wallet_model)
{
    m_wallet_selector->addItem(QString(), QVariant::fromValue(static_cast<QObject*>(wallet_model)));
    if (m_wallet_selector->count() == 2) m_wallet_selector->setCurrentIndex(1);
    if (m_wallet_selector->count() > 2) m_wallet_selector->show();
}

void RPCConsole::removeWalletEntry(WalletModel* wallet_model)
{
    const int index{m_wallet_selector->findData(QVariant::fromValue(static_cast<QObject*>(wallet_model)))};
    if (index > 0) m_wallet_selector->removeItem(index);
    if (m_wallet_selector->count() == 2) m_wallet_selector->hide();
}

QString RPCConsole::tabTitle(TabTypes tab_type) const
{
    return m_tabs->tabText(static_cast<int>(tab_type));
}

QKeySequence RPCConsole::tabShortcut(TabTypes tab_type)
{
    switch (tab_type) {
    case TabTypes::INFO: return QKeySequence(tr("Ctrl+I"));
    case TabTypes::CONSOLE: return QKeySequence(tr("Ctrl+T"));
    case TabTypes::GRAPH: return QKeySequence(tr("Ctrl+N"));
    case TabTypes::PEERS: return QKeySequence(tr("Ctrl+P"));
    }
    return {};
}

void RPCConsole::message(int, const QString&, bool) {}

void RPCConsole::setTabFocus(TabTypes tab_type)
{
    m_tabs->setCurrentIndex(static_cast<int>(tab_type));
}

void RPCConsole::setCurrentWallet(WalletModel* wallet_model)
{
    const int index{m_wallet_selector->findData(QVariant::fromValue(static_cast<QObject*>(wallet_model)))};
    if (index >= 0) m_wallet_selector->setCurrentIndex(index);
}
