#pragma once

#include "qt/models/askpassphrasedialog.h"
#include "unit/qt/modal_driver.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <utility>

class WalletModel;

/// Encrypts the wallet of `model` as a user does through the dialog, answering its warning with Yes, and closes every
/// box that follows. The boxes, each as its title, a colon and its text, and the dialog's result.
inline std::pair<QStringList, int> EncryptThroughTheDialog(WalletModel& model, const QString& passphrase)
{
    AskPassphraseDialog dialog{AskPassphraseDialog::Encrypt, nullptr};
    dialog.setModel(&model);
    dialog.findChild<QLineEdit*>("passEdit2")->setText(passphrase);
    dialog.findChild<QLineEdit*>("passEdit3")->setText(passphrase);
    QStringList boxes;
    ModalDriver driver;
    driver.then([&](QWidget& modal) {
        auto* confirm{qobject_cast<QMessageBox*>(&modal)};
        if (!confirm) return false;
        confirm->button(QMessageBox::Yes)->click();
        return true;
    });
    driver.then([&](QWidget& modal) {
        auto* box{qobject_cast<QMessageBox*>(&modal)};
        boxes << modal.windowTitle() + ": " + (box ? box->text() : QString{});
        modal.close();
        return false;
    });
    dialog.accept();
    return {boxes, dialog.result()};
}
