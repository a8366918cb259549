#include "qt/wallet/receiverequestdialog.h"

#include "interfaces/wallet.h"
#include "qt/forms/ui_receiverequestdialog.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/qrimagewidget.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/quorvaneunits.h"

#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

ReceiveRequestDialog::ReceiveRequestDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui::ReceiveRequestDialog)
{
    m_ui->setupUi(this);
    GUIUtil::handleCloseWindowShortcut(this);
}

ReceiveRequestDialog::~ReceiveRequestDialog()
{
    delete m_ui;
}

void ReceiveRequestDialog::setModel(WalletModel* model)
{
    m_model = model;
    if (model) {
        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &ReceiveRequestDialog::updateDisplayUnit);
    }
    update();
}

void ReceiveRequestDialog::setInfo(const SendCoinsRecipient& info)
{
    m_info = info;
    setWindowTitle(tr("Request payment to %1").arg(info.label.isEmpty() ? info.address : info.label));
    const QString uri{GUIUtil::formatQuorvaneURI(info)};

    if (m_ui->qr_code->setQR(uri, info.address)) {
        connect(m_ui->btnSaveAs, &QPushButton::clicked, m_ui->qr_code, &QRImageWidget::saveImage);
    } else {
        m_ui->btnSaveAs->setEnabled(false);
    }

    // A URI has no spaces to wrap at, and with a label and a message it is often wider than the dialog can be: it
    // may break between any two of its characters, so that it shows whole.
    m_ui->uri_content->setText("<a href=\"" + uri + "\">" + GUIUtil::HtmlEscape(GUIUtil::BreakableAnywhere(uri)) +
                               "</a>");
    GUIUtil::CopyWithoutBreaks(m_ui->uri_content);
    m_ui->address_content->setText(info.address);

    if (!info.amount) {
        m_ui->amount_tag->hide();
        m_ui->amount_content->hide();
    }
    updateDisplayUnit();

    // A long word of the label, the message or the wallet's name wraps as the link does, and copies as typed.
    const auto show{[](QLabel* tag, QLabel* content, const QString& text) {
        if (text.isEmpty()) {
            tag->hide();
            content->hide();
            return;
        }
        content->setText(GUIUtil::BreakableLongWords(text));
        GUIUtil::CopyWithoutBreaks(content);
    }};
    show(m_ui->label_tag, m_ui->label_content, info.label);
    show(m_ui->message_tag, m_ui->message_content, info.message);
    show(m_ui->wallet_tag, m_ui->wallet_content, m_model->getWalletName());

    fitToScreen();

    m_ui->btnVerify->setVisible(m_model->wallet().hasExternalSigner());
    connect(m_ui->btnVerify, &QPushButton::clicked, [this] { m_model->displayAddress(m_info.address.toStdString()); });
}

void ReceiveRequestDialog::fitToScreen()
{
    // The dialog takes the size its labels ask for, and a label that is not held would ask for its whole text on one
    // line. The labels are held to two thirds of the screen's width, the toolkit's own measure for a new window, and
    // wrap within it: between words, and within a word too long for a line.
    const QRect available{screen()->availableGeometry()};
    const int room{available.width() * 2 / 3};
    int tag_width{0};
    for (const QLabel* tag :
         {m_ui->uri_tag, m_ui->address_tag, m_ui->amount_tag, m_ui->label_tag, m_ui->message_tag, m_ui->wallet_tag}) {
        tag_width = std::max(tag_width, tag->sizeHint().width());
    }
    const QMargins margins{m_ui->verticalLayout->contentsMargins()};
    const int content_width{room - tag_width - m_ui->gridLayout->horizontalSpacing() - margins.left() -
                            margins.right()};
    for (QLabel* content : {m_ui->uri_content, m_ui->label_content, m_ui->message_content, m_ui->wallet_content}) {
        content->setMaximumWidth(std::max(content_width, MIN_CONTENT_WIDTH));
    }

    // The code with the information under it is as high as its texts make it, which on a short screen, or at a large
    // scale, is more than the screen has room for: it scrolls then, and the buttons stay in sight below it.
    QSize wanted{m_ui->gridLayout->totalSizeHint()};
    const int height_room{available.height() - GUIUtil::WINDOW_FRAME_HEIGHT_ALLOWANCE - margins.top() -
                          margins.bottom() - m_ui->verticalLayout->spacing() -
                          m_ui->horizontalLayout->sizeHint().height()};
    if (wanted.height() > height_room) {
        wanted = {wanted.width() + m_ui->scrollArea->verticalScrollBar()->sizeHint().width(),
                  std::max(height_room, MIN_SCROLLED_HEIGHT)};
    }
    m_ui->scrollArea->setFixedSize(wanted);
}

void ReceiveRequestDialog::updateDisplayUnit()
{
    if (!m_model) return;
    m_ui->amount_content->setText(
        QuorvaneUnits::formatWithUnit(m_model->getOptionsModel()->getDisplayUnit(), m_info.amount, false));
    // The amount in another unit may be wider.
    fitToScreen();
}

void ReceiveRequestDialog::on_btnCopyURI_clicked()
{
    GUIUtil::setClipboard(GUIUtil::formatQuorvaneURI(m_info));
}

void ReceiveRequestDialog::on_btnCopyAddress_clicked()
{
    GUIUtil::setClipboard(m_info.address);
}
