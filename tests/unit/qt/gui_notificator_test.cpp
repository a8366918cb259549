#include "qt/wallet/notificator.h"
#include "unit/qt/qt_application.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(GuiNotificator, WithoutATrayOnlyCriticalNotificationsShowAsABox)
{
    GuiTestApplication();
    QWidget window;
    Notificator notificator{"quorvane-qt", nullptr, &window};
    QStringList boxes;
    // Records and closes every box that opens while a notification is shown.
    const auto close_boxes = [&] {
        QTimer::singleShot(0, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    boxes << box->windowTitle() + ": " + box->text();
                    box->accept();
                }
            }
        });
    };
    for (const auto cls : {Notificator::Information, Notificator::Warning, Notificator::Critical}) {
        close_boxes();
        notificator.notify(cls, QString("title %1").arg(cls), "text");
        QApplication::processEvents();
    }
    EXPECT_EQ(boxes, QStringList{"title 2: text"});
}

} // namespace
