/*
 * Takes payment URIs from a dialog or from a drop and passes them on as receivedURI signals, and
 * brings the send page forward for a parsed request.
 */
#include "qt/wallet/quorvanegui.h"

#include "qt/app/openuridialog.h"
#include "qt/wallet/walletframe.h"
#include "qt/widgets/sendcoinsrecipient.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

void QuorvaneGUI::openClicked()
{
    OpenURIDialog dialog{m_platform_style, this};
    if (dialog.exec() == QDialog::Accepted) Q_EMIT receivedURI(dialog.enteredURI());
}

void QuorvaneGUI::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void QuorvaneGUI::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        // Each dropped URL gives a signal of its own, unchecked at this point.
        for (const QUrl& uri : event->mimeData()->urls())
            Q_EMIT receivedURI(uri.toString());
    }
    event->acceptProposedAction();
}

bool QuorvaneGUI::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    if (!walletFrame || !walletFrame->handlePaymentRequest(recipient)) return false;
    // The window changes only after the wallet frame has accepted the request.
    showNormalIfMinimized();
    gotoSendCoinsPage();
    return true;
}
