#include "qt/wallet/quorvanegui.h"

#include "interfaces/handler.h"
#include "interfaces/node.h"
#include "interfaces/ui_signals.h"
#include "interfaces/wallet.h"
#include "qt/wallet/notificator.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/quorvaneunits.h"
#include "util/build_settings.h"
#include "util/translation.h"

#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <memory>

namespace {

using Style = NodeUiSignals::MessageStyle;

/// Hands a node message to the window on the GUI thread. A question waits for its answer and is true if OK was
/// pressed; a question that the program's end leaves unanswered is false, as a box closed without OK is. Any other
/// message only waits when it comes from the GUI thread: a node thread that reports a failure may hold a lock that the
/// GUI thread is waiting for, so it must go on and let that lock go while the box is shown.
bool messageFromOtherThread(QuorvaneGUI* gui, const bilingual_str& message, unsigned int style, bool question)
{
    const bool modal{(style & Style::MODAL) != 0};
    const bool wait{modal && (question || QThread::currentThread() == gui->thread())};
    style &= ~(Style::SECURE | Style::LOGGED);
    QString detailed_message;
    if (message.untranslated != message.translated) {
        detailed_message = QuorvaneGUI::tr("Original message:") + "\n" + QString::fromStdString(message.untranslated);
    }
    const QString text{QString::fromStdString(message.translated)};
    if (!wait) {
        const bool invoked{QMetaObject::invokeMethod(gui, "message", Qt::QueuedConnection, Q_ARG(QString, QString()),
                                                     Q_ARG(QString, text), Q_ARG(unsigned int, style),
                                                     Q_ARG(bool*, nullptr), Q_ARG(QString, detailed_message))};
        assert(invoked);
        return false;
    }
    // The answer lives as long as the call that writes it, which may outlast this frame at the program's end.
    const auto answer{std::make_shared<bool>(false)};
    const QPointer<QuorvaneGUI> window{gui};
    GUIUtil::CallOnGUIThreadUnlessItEnds([window, text, style, detailed_message, answer] {
        if (window) window->message(QString(), text, style, answer.get(), detailed_message);
    });
    return *answer;
}

} // namespace

void QuorvaneGUI::message(const QString& title, QString message, unsigned int style, bool* ret,
                          const QString& detailed_message)
{
    QString caption{build::PRODUCT_NAME};
    QString kind{title};
    if (kind.isEmpty()) {
        if (style == Style::MSG_ERROR) {
            kind = tr("Error");
            message = tr("Error: %1").arg(message);
        } else if (style == Style::MSG_WARNING) {
            kind = tr("Warning");
            message = tr("Warning: %1").arg(message);
        } else if (style == Style::MSG_INFORMATION) {
            kind = tr("Information");
        }
    }
    if (!kind.isEmpty()) caption += " - " + kind;

    QMessageBox::Icon icon{QMessageBox::Information};
    Notificator::Class notification{Notificator::Information};
    if (style & Style::ICON_ERROR) {
        icon = QMessageBox::Critical;
        notification = Notificator::Critical;
    } else if (style & Style::ICON_WARNING) {
        icon = QMessageBox::Warning;
        notification = Notificator::Warning;
    }

    if (style & Style::MODAL) {
        QMessageBox::StandardButtons buttons{QMessageBox::StandardButtons::fromInt(style & Style::BTN_MASK)};
        if (!buttons) buttons = QMessageBox::Ok;
        showNormalIfMinimized();
        GUIUtil::MessageBox box{icon, caption, message, buttons, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint};
        box.setTextFormat(Qt::PlainText);
        box.setDetailedText(detailed_message);
        // The node's messages name options, as a refused start names what refused it.
        GUIUtil::ShowOptionsWhole(box);
        const int answer{box.exec()};
        if (ret) *ret = answer == QMessageBox::Ok;
    } else {
        m_notificator->notify(notification, caption, message);
    }
}

void QuorvaneGUI::subscribeToCoreSignals()
{
    m_handler_message_box = m_node.handleMessageBox([this](const bilingual_str& message, uint32_t style) {
        messageFromOtherThread(this, message, style, /*question=*/false);
    });
    m_handler_question =
        m_node.handleQuestion([this](const bilingual_str& message, const std::string&, uint32_t style) {
            return messageFromOtherThread(this, message, style, /*question=*/true);
        });
}

void QuorvaneGUI::unsubscribeFromCoreSignals()
{
    if (m_handler_message_box) m_handler_message_box->disconnect();
    if (m_handler_question) m_handler_question->disconnect();
}

void QuorvaneGUI::incomingTransaction(const QString& date, QuorvaneUnit unit, const CAmount& amount,
                                      const QString& type, const QString& address, const QString& label,
                                      const QString& walletName)
{
    QString msg{tr("Date: %1\n").arg(date)};
    msg += tr("Amount: %1\n").arg(QuorvaneUnits::formatWithUnit(unit, amount, true));
    if (m_node.walletLoader().getWallets().size() > 1 && !walletName.isEmpty()) {
        msg += tr("Wallet: %1\n").arg(walletName);
    }
    msg += tr("Type: %1\n").arg(type);
    if (!label.isEmpty()) {
        msg += tr("Label: %1\n").arg(label);
    } else if (!address.isEmpty()) {
        msg += tr("Address: %1\n").arg(address);
    }
    message(amount < 0 ? tr("Sent transaction") : tr("Incoming transaction"), msg, Style::MSG_INFORMATION);
}
