#include "qt/wallet/notificator.h"
#include "qt/widgets/guiutil.h"
#include "unit/qt/looks.h"
#include "unit/qt/qt_application.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

/// Made as the toolkit makes its tray balloon, which it shows only where a tray exists: a tooltip window in its own
/// pale yellow with black text, whose message label is measured, and so styled, before the layout takes it in. The
/// class name is the toolkit's, as the style sheet picks the balloon out by it.
class QBalloonTip : public QWidget
{
    Q_OBJECT

public:
    QBalloonTip(const QString& title, const QString& message) : QWidget(nullptr, Qt::ToolTip)
    {
        auto* title_label{new QLabel(title)};
        auto* message_label{new QLabel(message)};
        message_label->sizeHint();
        auto* layout{new QGridLayout};
        layout->addWidget(title_label, 0, 0);
        layout->addWidget(message_label, 1, 0);
        setLayout(layout);
        QPalette balloon{palette()};
        balloon.setColor(QPalette::Window, QColor(0xff, 0xff, 0xe1));
        balloon.setColor(QPalette::WindowText, Qt::black);
        setPalette(balloon);
    }
};

namespace {

/// The contrast of the balloon's texts against its background, shown in the look that is applied now.
std::vector<double> BalloonContrasts()
{
    QBalloonTip balloon{"Sent transaction", "Amount: 1.00 QZN\nType: Sent"};
    balloon.show();
    QApplication::processEvents();
    std::vector<double> contrasts;
    for (const QLabel* label : balloon.findChildren<QLabel*>())
        contrasts.push_back(GUIUtil::ContrastRatio(label->palette().color(label->foregroundRole()),
                                                   balloon.palette().color(QPalette::Window)));
    return contrasts;
}

TEST(GuiNotificator, ATrayMessageReadsInBothLooks)
{
    GuiTestApplication();
    for (const bool dark : {false, true}) {
        const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
        const std::vector<double> contrasts{BalloonContrasts()};
        ASSERT_EQ(contrasts.size(), 2u);
        for (const double contrast : contrasts)
            EXPECT_GE(contrast, 7) << (dark ? "dark" : "plain") << " look";
    }
}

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

#include "gui_notificator_test.moc"
