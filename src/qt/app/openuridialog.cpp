/*
 * Takes a payment URI by typing or pasting and tests it in accept(), which overrides the usual
 * closing so that a text that does not parse keeps the dialog open for correction.
 */
#include "qt/app/openuridialog.h"

#include "qt/forms/ui_openuridialog.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/sendcoinsrecipient.h"

#include <QAbstractButton>
#include <QEvent>

OpenURIDialog::OpenURIDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui{std::make_unique<Ui::OpenURIDialog>()},
      m_platform_style{platform_style}
{
    m_ui->setupUi(this);
    m_ui->pasteButton->setIcon(m_platform_style->SingleColorIcon(":/icons/editpaste"));
    connect(m_ui->pasteButton, &QAbstractButton::clicked, m_ui->uriEdit, &QLineEdit::paste);
    GUIUtil::handleCloseWindowShortcut(this);
}

OpenURIDialog::~OpenURIDialog() = default;

QString OpenURIDialog::enteredURI()
{
    return m_ui->uriEdit->text();
}

void OpenURIDialog::accept()
{
    // Needed only as the parser's output and then dropped: the result of the dialog is the raw
    // text from enteredURI().
    SendCoinsRecipient recipient;
    if (GUIUtil::parseQuorvaneURI(enteredURI(), &recipient)) {
        QDialog::accept();
    } else {
        m_ui->uriEdit->setValid(false);
    }
}

void OpenURIDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        m_ui->pasteButton->setIcon(m_platform_style->SingleColorIcon(":/icons/editpaste"));
    }
    // The base class gets every change event, the palette's included, so its own handling still
    // takes place.
    QDialog::changeEvent(event);
}
