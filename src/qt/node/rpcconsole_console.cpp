/*
 * Runs the command console: it checks and hands over typed lines, prints rows, and handles fonts,
 * keys, the wallet selector and completion. A line is first parsed without being executed, which
 * finds syntax errors and yields a copy with secrets hidden; that copy goes to the screen and the
 * history, while the executor gets the full line. One line runs at a time, guarded by
 * m_is_executing. Rows are HTML tables whose look comes from the style sheet and icons that
 * clear() installs, so clear() has to run before the first message.
 */
#include "qt/node/rpcconsole.h"

#include "interfaces/node.h"
#include "qt/forms/ui_rpcconsole.h"
#include "qt/models/walletmodel.h"
#include "qt/node/rpcexecutor.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/platformstyle.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QTextDocument>
#include <QTime>
#include <QUrl>

#include <exception>
#include <stdexcept>

namespace {

constexpr int CONSOLE_HISTORY{50};
constexpr int MIN_FONT_SIZE{4};
constexpr int MAX_FONT_SIZE{40};

// Ties an image name used in the console's HTML to the resource it is drawn from.
struct ConsoleIcon {
    const char* name;
    const char* resource;
};

// The names must match what CategoryToHtmlClass() returns, because message() uses that text as the
// image source. Replies and errors share one picture and differ by text colour.
constexpr ConsoleIcon CONSOLE_ICONS[]{
    {"cmd-request", ":/icons/tx_input"},
    {"cmd-reply", ":/icons/tx_output"},
    {"cmd-error", ":/icons/tx_output"},
    {"misc", ":/icons/tx_inout"},
};

// Gives the name that serves both as a row's style class and as its icon. Categories without a
// case of their own become "misc".
QString CategoryToHtmlClass(int category)
{
    switch (category) {
    case CategoryRequest: return QStringLiteral("cmd-request");
    case CategoryReply: return QStringLiteral("cmd-reply");
    case CategoryError: return QStringLiteral("cmd-error");
    default: return QStringLiteral("misc");
    }
}

// Has to be spelled as QTextEdit::toHtml() writes it, with no space after the colon, or
// setFontSize() finds nothing to replace.
QString FontSizeText(int size)
{
    return QStringLiteral("font-size:%1pt").arg(size);
}

} // namespace

// Handles Enter in the input line. A blank line is ignored, and a faulty one is reported in a
// dialog and stays in place to be corrected.
void RPCConsole::on_lineEdit_returnPressed()
{
    const QString cmd{ui->lineEdit->text().trimmed()};
    if (cmd.isEmpty()) return;

    std::string filtered;
    try {
        std::string unused;
        // With execute false no node is needed. A false result means the line is incomplete, for
        // example an unclosed bracket; throwing sends that case to the same dialog as a syntax
        // error.
        if (!ParseCommandLine(nullptr, unused, cmd.toStdString(), false, &filtered)) {
            throw std::runtime_error("Invalid command line");
        }
    } catch (const std::exception& e) {
        GUIUtil::MessageBox::critical(this, tr("Error"), QStringLiteral("Error: ") + QString::fromStdString(e.what()));
        return;
    }

    // The node can be stopped while another line runs.
    if (cmd == QLatin1String("stop")) {
        // This call runs on the GUI thread and goes round the executor, which could be busy with
        // another line. Only the bare word matches, after trimming; "stop" with an argument takes
        // the normal path below.
        std::string unused;
        try {
            ParseCommandLine(&m_node, unused, cmd.toStdString(), true);
        } catch (const std::exception& e) {
            message(CategoryError, QStringLiteral("Error: ") + QString::fromStdString(e.what()));
        } catch (const JsonValue& error) {
            message(CategoryError, RpcErrorText(error));
        }
        return;
    }
    // Returning before the input is cleared keeps the typed line, so it can be sent once the
    // running one has replied.
    if (m_is_executing) return;

    ui->lineEdit->clear();

    // Null when the selected entry carries no wallet or nothing is selected. The name then stays
    // empty and the call is not tied to a wallet.
    WalletModel* wallet_model{ui->WalletSelector->currentData().value<WalletModel*>()};
    QString wallet_name;
    if (wallet_model) {
        wallet_name = wallet_model->getWalletName();
        // The wallet is announced only when it differs from the last line's, so a series of lines
        // on one wallet gets a single notice.
        if (wallet_model != m_last_wallet_model) {
            message(CategoryRequest, tr("Executing command using \"%1\" wallet").arg(wallet_name));
            m_last_wallet_model = wallet_model;
        }
    } else if (m_last_wallet_model) {
        message(CategoryRequest, tr("Executing command without any wallet"));
        m_last_wallet_model = nullptr;
    }

    const QString filtered_text{QString::fromStdString(filtered)};
    message(CategoryRequest, filtered_text);
    // This placeholder must be the last row added before the hand-over, since the reply handler
    // removes it with undo().
    message(CategoryReply, tr("Executing…"));
    m_is_executing = true;

    // The executor lives on another thread, so the lambda is queued there and this slot returns at
    // once. It holds copies of the line and the wallet name, which outlast this call.
    QMetaObject::invokeMethod(m_executor, [this, cmd, wallet_name] { m_executor->request(cmd, wallet_name); });

    // A repeated line moves to the end instead of appearing twice: entering A after A, B leaves B,
    // A. Setting the position to the size, here 2, makes the next Up show the line just entered.
    m_history.removeOne(filtered_text);
    m_history.append(filtered_text);
    while (m_history.size() > CONSOLE_HISTORY)
        m_history.removeFirst();
    m_history_pos = static_cast<int>(m_history.size());

    scrollToEnd();
}

// Appends one row made of time, icon and text. Plain text is escaped, so markup in a node's reply
// shows as characters; with html set, msg is inserted as it stands and the caller must have
// escaped any foreign text in it.
void RPCConsole::message(int category, const QString& msg, bool html)
{
    const QString time_text{QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))};
    const QString html_class{CategoryToHtmlClass(category)};
    QString out{QStringLiteral("<table><tr><td class=\"time\" width=\"65\">") + time_text + QStringLiteral("</td>")};
    out += QStringLiteral("<td class=\"icon\" width=\"32\"><img src=\"") + html_class + QStringLiteral("\"></td>");
    out += QStringLiteral("<td class=\"message ") + html_class + QStringLiteral("\" valign=\"middle\">");
    out += html ? msg : GUIUtil::HtmlEscape(msg, false);
    out += QStringLiteral("</td></tr></table>");
    ui->messagesWidget->append(out);
}

// Images are scaled to twice the font size, 20 by 20 pixels at 10 points, because the img tags in
// the rows give no size. Run it again after the font size or the palette changes.
void RPCConsole::registerConsoleIcons()
{
    QTextDocument* const document{ui->messagesWidget->document()};
    for (const ConsoleIcon& icon : CONSOLE_ICONS) {
        const QImage image{m_platform_style->RecoloredImage(QString::fromLatin1(icon.resource))
                               .scaled(QSize(consoleFontSize * 2, consoleFontSize * 2), Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation)};
        document->addResource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(icon.name)), image);
    }
}

void RPCConsole::clear(bool keep_prompt)
{
    ui->messagesWidget->clear();
    if (!keep_prompt) ui->lineEdit->clear();
    ui->lineEdit->setFocus(Qt::OtherFocusReason);

    registerConsoleIcons();

    const QString fixed_family{QFontInfo(GUIUtil::fixedPitchFont()).family()};
    // The colours mean the same in every look; each is moved as far as its background needs to stay readable.
    const QColor background{ui->messagesWidget->palette().color(QPalette::Base)};
    const auto colour = [&](const QColor& wanted) { return GUIUtil::ReadableOn(wanted, background).name(); };
    // A default style sheet affects only HTML added later, so it must be set before the welcome
    // text. All values are filled in by one arg() call, which keeps a percent sign in the font's
    // name from being taken for a marker.
    ui->messagesWidget->document()->setDefaultStyleSheet(
        QStringLiteral("table { }"
                       "td.time { color: %3; font-size: %2; padding-top: 3px; } "
                       "td.message { font-family: %1; font-size: %2; white-space:pre-wrap; } "
                       "td.cmd-request { color: %4; } "
                       "td.cmd-error { color: %5; } "
                       ".secwarning { color: %5; }"
                       "b { color: %4; } ")
            .arg(fixed_family, QStringLiteral("%1pt").arg(consoleFontSize), colour(QColor(0x808080)),
                 colour(QColor(0x006060)), colour(QColor(Qt::red))));

    // Built on the first call and then kept, so later changes to the shortcuts do not show up in
    // it. It contains markup and is therefore printed with html set; its line breaks survive
    // through the pre-wrap style of td.message.
    static const QString welcome{
        tr("Welcome to the %1 RPC console.\nUse up and down arrows to navigate history, and %2 to clear screen.\n"
           "Use %3 and %4 to increase or decrease the font size.\nType %5 for an overview of available commands.\n"
           "For more information on using this console, type %6.\n\n%7WARNING: Scammers have been active, telling "
           "users to type commands here, stealing their wallet contents. Do not use this console without fully "
           "understanding the ramifications of a command.%8")
            .arg(QStringLiteral("Quorvane Core"),
                 QStringLiteral("<b>") + ui->clearButton->shortcut().toString(QKeySequence::NativeText) +
                     QStringLiteral("</b>"),
                 QStringLiteral("<b>") + ui->fontBiggerButton->shortcut().toString(QKeySequence::NativeText) +
                     QStringLiteral("</b>"),
                 QStringLiteral("<b>") + ui->fontSmallerButton->shortcut().toString(QKeySequence::NativeText) +
                     QStringLiteral("</b>"),
                 QStringLiteral("<b>help</b>"), QStringLiteral("<b>help-console</b>"),
                 QStringLiteral("<span class=\"secwarning\">"), QStringLiteral("</span>"))};
    message(CategoryReply, welcome, true);
}

void RPCConsole::fontBigger()
{
    setFontSize(consoleFontSize + 1);
}

void RPCConsole::fontSmaller()
{
    setFontSize(consoleFontSize - 1);
}

// Rows already printed carry their size inline, so the saved HTML is rewritten, for example from
// font-size:10pt to font-size:11pt, and loaded again. The old size is needed for that search, so
// consoleFontSize changes only afterwards.
void RPCConsole::setFontSize(int new_size)
{
    if (new_size < MIN_FONT_SIZE || new_size > MAX_FONT_SIZE) return;
    QString content{ui->messagesWidget->toHtml()};
    content.replace(FontSizeText(consoleFontSize), FontSizeText(new_size));
    consoleFontSize = new_size;
    QSettings().setValue("consoleFontSize", consoleFontSize);

    QScrollBar* const bar{ui->messagesWidget->verticalScrollBar()};
    // An empty range keeps the top, rather than dividing by nothing.
    const float old_position{
        bar->maximum() > 0 ? 1.0f / static_cast<float>(bar->maximum()) * static_cast<float>(bar->value()) : 0.0f};
    // Called for the new style sheet and icons; the welcome text it prints is replaced by
    // setHtml() on the next line. The typed line stays.
    clear(true);
    ui->messagesWidget->setHtml(content);
    // The position is restored as a share of the range, which changes with the font: 100 of 200
    // becomes 110 of 220.
    bar->setValue(static_cast<int>(static_cast<float>(bar->maximum()) * old_position));
}

void RPCConsole::scrollToEnd()
{
    QScrollBar* const bar{ui->messagesWidget->verticalScrollBar()};
    bar->setValue(bar->maximum());
}

// Sees the keys of the input line, the output and the completion popup before they do. Returning
// true stops the key there; whatever is not handled goes on to the base class.
bool RPCConsole::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* const key_event{static_cast<QKeyEvent*>(event)};
        const int key{key_event->key()};
        const Qt::KeyboardModifiers mod{key_event->modifiers()};
        // Passing Enter on to the input line runs the command with one press, instead of the first
        // press only closing the popup.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_completer && obj == m_completer->popup()) {
            QApplication::sendEvent(ui->lineEdit, key_event);
            m_completer->popup()->hide();
            return true;
        }
        if (obj == ui->lineEdit) {
            switch (key) {
            case Qt::Key_Up: browseHistory(-1); return true;
            case Qt::Key_Down: browseHistory(1); return true;
            case Qt::Key_PageUp:
            case Qt::Key_PageDown: QApplication::sendEvent(ui->messagesWidget, key_event); return true;
            default: break;
            }
        } else if (obj == ui->messagesWidget) {
            // Unmodified typing and the paste shortcuts are sent on to the input line, so the user
            // need not click there first. Tab is left out so that it still moves the focus.
            if ((mod == Qt::NoModifier && !key_event->text().isEmpty() && key != Qt::Key_Tab) ||
                (mod == Qt::ControlModifier && key == Qt::Key_V) ||
                (mod == Qt::ShiftModifier && key == Qt::Key_Insert)) {
                ui->lineEdit->setFocus(Qt::OtherFocusReason);
                QApplication::sendEvent(ui->lineEdit, key_event);
                return true;
            }
        }
    }
    return QWidget::eventFilter(obj, event);
}

void RPCConsole::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::PaletteChange) {
        ui->clearButton->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/remove")));
        ui->fontBiggerButton->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/fontbigger")));
        ui->fontSmallerButton->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/fontsmaller")));
        ui->promptIcon->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/prompticon")));
        // Registering under the same names replaces the old images with ones recoloured for the
        // new palette.
        registerConsoleIcons();
    }
    QWidget::changeEvent(e);
}

// The counts here include one entry that stands for no wallet. At two entries the first wallet has
// just arrived and is selected; from three on there is a choice to make, so the selector appears.
void RPCConsole::addWalletEntry(WalletModel* wallet_model)
{
    ui->WalletSelector->addItem(wallet_model->getDisplayName(), QVariant::fromValue(wallet_model));
    if (ui->WalletSelector->count() == 2) {
        ui->WalletSelector->setCurrentIndex(1);
    }
    if (ui->WalletSelector->count() > 2) {
        ui->WalletSelector->setVisible(true);
        ui->WalletSelectorLabel->setVisible(true);
    }
}

// Mirrors addWalletEntry(): going from three entries to two leaves a single wallet, and the
// selector is hidden again.
void RPCConsole::removeWalletEntry(WalletModel* wallet_model)
{
    ui->WalletSelector->removeItem(ui->WalletSelector->findData(QVariant::fromValue(wallet_model)));
    if (ui->WalletSelector->count() == 2) {
        ui->WalletSelector->setVisible(false);
        ui->WalletSelectorLabel->setVisible(false);
    }
}

// Offers each command both alone and after "help ", so "help getb" completes as well, and then
// enables the input line.
void RPCConsole::setupCompleter()
{
    QStringList words;
    for (const std::string& command : m_node.listRpcCommands()) {
        words << QString::fromUtf8(command.c_str()) << QStringLiteral("help ") + QString::fromUtf8(command.c_str());
    }
    words << QStringLiteral("help-console");
    // The completer is told that the list is sorted case-sensitively and searches it on that
    // basis. Sorting it another way, or adding words after this, would make it miss matches.
    words.sort(Qt::CaseSensitive);
    m_completer = new QCompleter(words, this);
    m_completer->setModelSorting(QCompleter::CaseSensitivelySortedModel);
    ui->lineEdit->setEnabled(true);
    ui->lineEdit->setCompleter(m_completer);
    // The popup receives the keys while it is open, so eventFilter() needs this to catch Enter
    // there.
    m_completer->popup()->installEventFilter(this);
}
