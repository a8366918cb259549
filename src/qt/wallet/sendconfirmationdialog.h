#pragma once

#include "qt/widgets/guiutil_boxes.h"

#include <QMessageBox>
#include <QString>
#include <QTimer>

class QAbstractButton;

/// Asks the user to confirm a prepared payment or fee bump. Its "Send" button and, when shown, its "Create Unsigned"
/// button stay disabled while a countdown in their texts runs out. `exec` returns `QMessageBox::Yes` for "Send",
/// `QMessageBox::Save` for "Create Unsigned", and `QMessageBox::Cancel` or another code when the box was dismissed.
class SendConfirmationDialog : public GUIUtil::MessageBox
{
    Q_OBJECT

public:
    /// "Create Unsigned" is offered when sending is not enabled or `always_show_unsigned` is set.
    SendConfirmationDialog(const QString& title, const QString& text, const QString& informative_text,
                           const QString& detailed_text, int sec_delay, bool enable_send, bool always_show_unsigned,
                           QWidget* parent = nullptr);

    int exec() override;

private Q_SLOTS:
    void countDown();
    void updateButtons();

private:
    QAbstractButton* m_yes_button;
    QAbstractButton* m_psbt_button{nullptr};
    QTimer m_countdown_timer;
    int m_sec_delay;
    QString m_confirm_button_text{tr("Send")};
    bool m_enable_send;
    QString m_psbt_button_text{tr("Create Unsigned")};
};
