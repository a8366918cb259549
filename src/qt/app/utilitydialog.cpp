/*
 * Builds the text and windows for the about box, the option help and the wait during shutdown. One
 * plain-text source, made from the version line, the licence or the registered options, serves
 * both terminal output and the dialog, which adds its own markup on top. The dialog fills one of
 * two areas of its form and hides the other. The two text edits at the end change only what leaves
 * them by copy or drag.
 */
#include "qt/app/utilitydialog.h"

#include "common/args.h"
#include "common/license_info.h"
#include "qt/forms/ui_helpmessagedialog.h"
#include "qt/widgets/guiutil.h"
#include "util/build_settings.h"
#include "util/client_version.h"
#include "util/text.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextTable>
#include <QVBoxLayout>

#include <cassert>
#include <cstdio>
#include <memory>

namespace {

constexpr char HEADER[]{
    "The quorvane-qt application provides a graphical interface for interacting with Quorvane Core.\n\n"
    "It combines the core functionalities of quorvaned with a user-friendly interface for wallet management, "
    "transaction history, and network statistics.\n\n"
    "It is suitable for users who prefer a graphical over a command-line interface.\n\n"
    "You can optionally specify a payment [URI], in e.g. the ZQP21 URI format.\n\n"
    "Usage: quorvane-qt [options] [URI]\n\n"};

// A free function has no translation context of its own, so it borrows that of HelpMessageDialog.
QString VersionLine()
{
    return QString{build::PRODUCT_NAME} + " " + HelpMessageDialog::tr("version") + " " +
           QString::fromStdString(FullVersionString());
}

QString OptionsText()
{
    return QString::fromStdString(gArgs.GetHelpMessage());
}

/// Writes the options text into `cursor` as tables of option and description under bold headings.
void WriteOptionsTables(QTextCursor& cursor, const QString& options)
{
    // Borderless tables, with 35 percent of the width for the option and 65 for its description,
    // keep the columns aligned from one heading's table to the next.
    QTextTableFormat table_format;
    table_format.setBorder(0);
    table_format.setCellPadding(2);
    table_format.setColumnWidthConstraints(
        {QTextLength(QTextLength::PercentageLength, 35), QTextLength(QTextLength::PercentageLength, 65)});
    QTextCharFormat heading_format;
    heading_format.setFontWeight(QFont::Bold);

    // The indentation decides the case: two spaces and a dash start an option, three spaces carry
    // description text, and any other line that is not empty is a heading. A heading must come
    // before the first option, because the option case writes into the table that the heading
    // opened.
    for (const QString& line : options.split("\n")) {
        if (line.startsWith("  -")) {
            cursor.currentTable()->appendRows(1);
            // After an option the cursor rests in the description cell. Stepping back to the
            // option cell first makes the move down land in the option column of the new row.
            cursor.movePosition(QTextCursor::PreviousCell);
            cursor.movePosition(QTextCursor::NextRow);
            cursor.insertText(GUIUtil::UnbrokenOptions(line.trimmed()));
            cursor.movePosition(QTextCursor::NextCell);
        } else if (line.startsWith("   ")) {
            // A help text that names another option keeps it whole on its line, as the option's own name is.
            cursor.insertText(GUIUtil::UnbrokenOptions(line.trimmed()) + ' ');
        } else if (!line.isEmpty()) {
            if (cursor.currentTable()) cursor.currentTable()->appendRows(1);
            cursor.movePosition(QTextCursor::Down);
            cursor.insertText(line.trimmed(), heading_format);
            cursor.insertTable(1, 2, table_format);
        }
    }
}

} // namespace

QString HelpMessageDialog::plainText(bool about)
{
    // The licence is wrapped here because a terminal does not reflow it; the about box takes it
    // unwrapped and lets its label wrap the words.
    if (about) return VersionLine() + "\n" + QString::fromStdString(WrapParagraph(LicenseInfo()));
    return VersionLine() + "\n\n" + HEADER + "\n" + OptionsText();
}

HelpMessageDialog::HelpMessageDialog(QWidget* parent, bool about)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui{std::make_unique<Ui::HelpMessageDialog>()}
{
    m_ui->setupUi(this);
    // The plain form is kept for writeTextToStdout, so the markup added below never reaches the
    // terminal.
    m_text = plainText(about);
    if (about) {
        setWindowTitle(tr("About %1").arg(build::PRODUCT_NAME));
        // Escaping must come before any tag is added, or the tags would be escaped too. For
        // example, "<x>" becomes "&lt;x&gt;" and then a link to x. The inverted greediness ends
        // each match at the nearest closing bracket, so two addresses on a line give two links.
        QString licence{QString::fromStdString(LicenseInfo()).toHtmlEscaped()};
        // The escaping above turned the brackets around each address into entities.
        licence.replace(QRegularExpression("&lt;(.*)&gt;", QRegularExpression::InvertedGreedinessOption),
                        "<a href=\"\\1\">\\1</a>");
        // Rich text ignores plain newlines. They are replaced after the links, since a dot in the
        // pattern does not match a newline and so a link cannot span lines.
        licence.replace("\n", "<br>");
        m_ui->aboutMessage->setTextFormat(Qt::RichText);
        m_ui->scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_ui->aboutMessage->setText(VersionLine() + "<br><br>" + licence);
        m_ui->aboutMessage->setWordWrap(true);
        m_ui->helpMessage->setVisible(false);
    } else {
        setWindowTitle(tr("Command-line options"));
        QTextCursor cursor{m_ui->helpMessage->document()};
        cursor.insertText(VersionLine());
        cursor.insertBlock();
        cursor.insertText(HEADER);
        cursor.insertBlock();
        WriteOptionsTables(cursor, OptionsText());
        // Puts the edit's own cursor at the top, so that the help opens at its beginning.
        m_ui->helpMessage->moveCursor(QTextCursor::Start);
        m_ui->scrollArea->setVisible(false);
        m_ui->aboutLogo->setVisible(false);
    }
    GUIUtil::handleCloseWindowShortcut(this);
}

// Defined here, where the generated form class is complete, because the header only declares it
// and the unique_ptr needs the full type to delete it.
HelpMessageDialog::~HelpMessageDialog() = default;

void HelpMessageDialog::writeTextToStdout() const
{
    std::fputs(m_text.toLocal8Bit().constData(), stdout);
}

void HelpMessageDialog::present()
{
    exec();
}

// No connect call here names this slot. Its name follows the pattern of object and signal by which
// Qt connects slots automatically, so renaming it would break the link.
void HelpMessageDialog::on_okButton_accepted()
{
    close();
}

ShutdownWindow::ShutdownWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    auto* const layout{new QVBoxLayout()};
    // The label is created without a parent; setLayout below makes this window its parent, which
    // then deletes it.
    layout->addWidget(new QLabel(tr("%1 is shutting down…").arg(build::PRODUCT_NAME) + "<br /><br />" +
                                 tr("Do not shut down the computer until this window disappears.")));
    setLayout(layout);
    GUIUtil::handleCloseWindowShortcut(this);
}

QWidget* ShutdownWindow::showCentredOn(QMainWindow* window)
{
    assert(window != nullptr);
    auto* const shutdown_window{new ShutdownWindow()};
    shutdown_window->setWindowTitle(window->windowTitle());
    // Until it is laid out a new widget has a default size, which would put it off the centre.
    shutdown_window->adjustSize();
    // Takes the middle of `window` in screen coordinates, then steps back by half the new widget's
    // size. If the middle is at (500, 400) and the widget measures 300 by 100, its corner goes to
    // (350, 350).
    const QPoint global{window->mapToGlobal(QPoint((window->width() - 1) / 2, (window->height() - 1) / 2))};
    shutdown_window->move(global - QPoint(shutdown_window->width() / 2, shutdown_window->height() / 2));
    shutdown_window->show();
    return shutdown_window;
}

// Ignoring the event keeps the window open. Deleting the widget sends no close event, so the owner
// can still remove it.
void ShutdownWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

QMimeData* PlainCopyTextEdit::createMimeDataFromSelection() const
{
    auto* const data{new QMimeData()};
    data->setText(textCursor().selection().toPlainText());
    return data;
}

QMimeData* OptionsTextEdit::createMimeDataFromSelection() const
{
    // The base class hands over a raw object. The unique_ptr frees it once the cleaned copy
    // exists, and the copy is released to the caller, who owns it.
    const std::unique_ptr<QMimeData> data{QTextEdit::createMimeDataFromSelection()};
    return GUIUtil::MimeDataWithoutBreaks(*data).release();
}
