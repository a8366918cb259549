#include "qt/wallet/walletframe.h"

#include "psbt/psbt.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/overviewpage.h"
#include "qt/wallet/psbtoperationsdialog.h"
#include "qt/wallet/walletview.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/sendcoinsrecipient.h"
#include "util/encodings.h"
#include "util/result.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cstdint>
#include <string>
#include <vector>

namespace {

/// The largest transaction file that is read, less one byte.
constexpr int64_t MAX_PSBT_FILE_SIZE{100000000};
constexpr unsigned int MSG_ERROR{0x10000402};

QSize OverviewSizeHint(const PlatformStyle* platform_style)
{
    const OverviewPage page{platform_style, nullptr};
    return page.sizeHint();
}

} // namespace

WalletFrame::WalletFrame(const PlatformStyle* platform_style, QWidget* parent)
    : QFrame(parent),
      m_wallet_stack{new QStackedWidget(this)},
      m_platform_style{platform_style},
      m_size_hint{OverviewSizeHint(platform_style)}
{
    auto* layout = new QHBoxLayout(this);
    setContentsMargins(0, 0, 0, 0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_wallet_stack);

    auto* no_wallet_group = new QGroupBox(m_wallet_stack);
    auto* no_wallet_layout = new QVBoxLayout(no_wallet_group);
    auto* no_wallet_label =
        new QLabel(tr("No wallet has been loaded.\nGo to File > Open Wallet to load a wallet.\n- OR -"));
    no_wallet_label->setAlignment(Qt::AlignCenter);
    no_wallet_layout->addWidget(no_wallet_label, 0, Qt::AlignHCenter | Qt::AlignBottom);
    auto* create_wallet_button = new QPushButton(tr("Create a new wallet"));
    connect(create_wallet_button, &QPushButton::clicked, this, &WalletFrame::createWalletButtonClicked);
    no_wallet_layout->addWidget(create_wallet_button, 0, Qt::AlignHCenter | Qt::AlignTop);
    m_wallet_stack->addWidget(no_wallet_group);
}

WalletFrame::~WalletFrame() = default;

void WalletFrame::setClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    for (WalletView* view : m_wallet_views)
        view->setClientModel(client_model);
}

bool WalletFrame::addView(WalletView* wallet_view)
{
    if (!m_client_model || m_wallet_views.contains(wallet_view->getWalletModel())) return false;
    wallet_view->setClientModel(m_client_model);
    wallet_view->showOutOfSyncWarning(m_out_of_sync);
    if (WalletView* current = currentWalletView()) {
        wallet_view->setCurrentIndex(current->currentIndex());
    } else {
        wallet_view->gotoOverviewPage();
    }
    m_wallet_stack->addWidget(wallet_view);
    m_wallet_views[wallet_view->getWalletModel()] = wallet_view;
    return true;
}

void WalletFrame::setCurrentWallet(WalletModel* wallet_model)
{
    const auto it{m_wallet_views.constFind(wallet_model)};
    if (it == m_wallet_views.constEnd()) return;
    // A hidden view must not keep the stack as wide as itself.
    if (WalletView* current = currentWalletView()) {
        current->setSizePolicy(QSizePolicy::Ignored, current->sizePolicy().verticalPolicy());
    }
    WalletView* view{*it};
    view->setSizePolicy(QSizePolicy::Preferred, view->sizePolicy().verticalPolicy());
    view->updateGeometry();
    m_wallet_stack->setCurrentWidget(view);
    Q_EMIT currentWalletSet();
}

void WalletFrame::removeWallet(WalletModel* wallet_model)
{
    WalletView* view{m_wallet_views.take(wallet_model)};
    if (!view) return;
    m_wallet_stack->removeWidget(view);
    delete view;
}

void WalletFrame::removeAllWallets()
{
    for (WalletView* view : m_wallet_views)
        m_wallet_stack->removeWidget(view);
    m_wallet_views.clear();
}

bool WalletFrame::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    WalletView* view{currentWalletView()};
    return view && view->handlePaymentRequest(recipient);
}

void WalletFrame::showOutOfSyncWarning(bool fShow)
{
    m_out_of_sync = fShow;
    for (WalletView* view : m_wallet_views)
        view->showOutOfSyncWarning(fShow);
}

WalletView* WalletFrame::currentWalletView() const
{
    return qobject_cast<WalletView*>(m_wallet_stack->currentWidget());
}

WalletModel* WalletFrame::currentWalletModel() const
{
    WalletView* view{currentWalletView()};
    return view ? view->getWalletModel() : nullptr;
}

void WalletFrame::gotoOverviewPage()
{
    for (WalletView* view : m_wallet_views)
        view->gotoOverviewPage();
}

void WalletFrame::gotoHistoryPage()
{
    for (WalletView* view : m_wallet_views)
        view->gotoHistoryPage();
}

void WalletFrame::gotoReceiveCoinsPage()
{
    for (WalletView* view : m_wallet_views)
        view->gotoReceiveCoinsPage();
}

void WalletFrame::gotoSendCoinsPage(QString addr)
{
    for (WalletView* view : m_wallet_views)
        view->gotoSendCoinsPage(addr);
}

void WalletFrame::gotoSignMessageTab(QString addr)
{
    if (WalletView* view = currentWalletView()) view->gotoSignMessageTab(addr);
}

void WalletFrame::gotoVerifyMessageTab(QString addr)
{
    if (WalletView* view = currentWalletView()) view->gotoVerifyMessageTab(addr);
}

void WalletFrame::gotoLoadPSBT(bool from_clipboard)
{
    std::vector<unsigned char> data;
    if (from_clipboard) {
        const std::string text{QApplication::clipboard()->text().toStdString()};
        const auto decoded{Base64Decode(text)};
        if (!decoded) {
            Q_EMIT message(tr("Error"), tr("Unable to decode PSBT from clipboard (invalid base64)"), MSG_ERROR);
            return;
        }
        data = *decoded;
    } else {
        const QString filename{GUIUtil::getOpenFileName(this, tr("Load Transaction Data"), QString(),
                                                        tr("Partially Signed Transaction (*.psbt)"), nullptr)};
        if (filename.isEmpty()) return;
        QFile file{filename};
        if (file.size() >= MAX_PSBT_FILE_SIZE) {
            Q_EMIT message(tr("Error"), tr("PSBT file must be smaller than 100 MiB"), MSG_ERROR);
            return;
        }
        // A file that cannot be opened reads as no bytes, which the parser then refuses.
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes{file.readAll()};
            data.assign(bytes.begin(), bytes.end());
        }
        // A file of Base64 text, as saved by other programs, often ends in a line break.
        std::string text(data.begin(), data.end());
        text.erase(text.find_last_not_of(" \t\n\v\f\r") + 1);
        if (auto decoded = Base64Decode(text)) data = std::move(*decoded);
    }

    auto psbt{ParsePsbtBytes(std::as_bytes(std::span{data}))};
    if (!psbt) {
        Q_EMIT message(tr("Error"),
                       tr("Unable to decode PSBT") + "\n" + QString::fromStdString(ResultErrorText(psbt).untranslated),
                       MSG_ERROR);
        return;
    }
    auto* dialog = new PSBTOperationsDialog(this, currentWalletModel(), m_client_model);
    dialog->openWithPSBT(*psbt);
    GUIUtil::ShowModalDialogAsynchronously(dialog);
}

void WalletFrame::encryptWallet()
{
    if (WalletView* view = currentWalletView()) view->encryptWallet();
}

void WalletFrame::backupWallet()
{
    if (WalletView* view = currentWalletView()) view->backupWallet();
}

void WalletFrame::changePassphrase()
{
    if (WalletView* view = currentWalletView()) view->changePassphrase();
}

void WalletFrame::unlockWallet()
{
    if (WalletView* view = currentWalletView()) view->unlockWallet();
}

void WalletFrame::usedSendingAddresses()
{
    if (WalletView* view = currentWalletView()) view->usedSendingAddresses();
}

void WalletFrame::usedReceivingAddresses()
{
    if (WalletView* view = currentWalletView()) view->usedReceivingAddresses();
}
