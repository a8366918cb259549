/*
 * Holds back the buttons of a confirmation box until a countdown ends. The constructor builds the
 * box, `exec` starts a one-second timer before it blocks in the base class, and each tick lowers
 * the seconds left and updates the buttons from them.
 */
#include "qt/wallet/sendconfirmationdialog.h"

#include "qt/widgets/guiutil.h"

#include <QAbstractButton>
#include <QLabel>

SendConfirmationDialog::SendConfirmationDialog(const QString& title, const QString& text,
                                               const QString& informative_text, const QString& detailed_text,
                                               int sec_delay, bool enable_send, bool always_show_unsigned,
                                               QWidget* parent)
    : GUIUtil::MessageBox(parent), m_sec_delay{sec_delay}, m_enable_send{enable_send}
{
    setIcon(QMessageBox::Question);
    setWindowTitle(title);
    setText(text);
    // A long word of the text may carry breaks that wrap it, which a copy leaves out.
    if (auto* label = findChild<QLabel*>("qt_msgbox_label")) GUIUtil::CopyWithoutBreaks(label);
    setInformativeText(informative_text);
    setDetailedText(detailed_text);
    setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    if (!enable_send || always_show_unsigned) addButton(QMessageBox::Save);
    // Pressing Enter on the freshly opened box cancels instead of sending.
    setDefaultButton(QMessageBox::Cancel);
    m_yes_button = button(QMessageBox::Yes);
    if (m_confirm_button_text.isEmpty()) m_confirm_button_text = m_yes_button->text();
    // Null when the Save button was not added above, which is why `updateButtons` tests it.
    m_psbt_button = button(QMessageBox::Save);
    updateButtons();
    connect(&m_countdown_timer, &QTimer::timeout, this, &SendConfirmationDialog::countDown);
}

// With sending enabled and a delay of 3, the box opens on "Send (3)", shows (2) and (1) a second
// apart, and enables the button on the third tick. With 0 it is enabled at once, and the first
// tick only stops the timer.
int SendConfirmationDialog::exec()
{
    updateButtons();
    m_countdown_timer.start(1000);
    return QMessageBox::exec();
}

void SendConfirmationDialog::countDown()
{
    --m_sec_delay;
    updateButtons();
    if (m_sec_delay <= 0) m_countdown_timer.stop();
}

void SendConfirmationDialog::updateButtons()
{
    if (m_sec_delay > 0) {
        const QString suffix{" (" + QString::number(m_sec_delay) + ")"};
        m_yes_button->setEnabled(false);
        // When sending is not enabled, this button stays disabled after the countdown too, so it
        // shows no seconds.
        m_yes_button->setText(m_confirm_button_text + (m_enable_send ? suffix : QString()));
        if (m_psbt_button) {
            m_psbt_button->setEnabled(false);
            m_psbt_button->setText(m_psbt_button_text + suffix);
        }
    } else {
        m_yes_button->setEnabled(m_enable_send);
        m_yes_button->setText(m_confirm_button_text);
        if (m_psbt_button) {
            m_psbt_button->setEnabled(true);
            m_psbt_button->setText(m_psbt_button_text);
        }
    }
}
