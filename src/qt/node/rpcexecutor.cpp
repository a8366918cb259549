/*
 * Answers one console line with text for the window. A request is either the fixed help text or a
 * run of `RPCConsole::ParseCommandLine`, which parses the line and calls the node. Results, parse
 * failures and exceptions each end in a reply signal with a category, so no standard exception or
 * JSON error from the parse leaves the slot.
 */
#include "qt/node/rpcexecutor.h"

#include "interfaces/node.h"
#include "qt/node/rpcconsole.h"
#include "json/json_value.h"

#include <QStringList>

#include <exception>
#include <string>

// The empty entries become blank lines when joined: one before the text, and two line ends after
// it.
QString ConsoleHelpText()
{
    static const QStringList lines{
        QString(),
        QStringLiteral("This console accepts RPC commands using the standard syntax."),
        QStringLiteral("   example:    getblockhash 0"),
        QString(),
        QStringLiteral("This console can also accept RPC commands using the parenthesized syntax."),
        QStringLiteral("   example:    getblockhash(0)"),
        QString(),
        QStringLiteral("Commands may be nested when specified with the parenthesized syntax."),
        QStringLiteral("   example:    getblock(getblockhash(0) 1)"),
        QString(),
        QStringLiteral("A space or a comma can be used to delimit arguments for either syntax."),
        QStringLiteral("   example:    getblockhash 0"),
        QStringLiteral("               getblockhash,0"),
        QString(),
        QStringLiteral("Named results can be queried with a non-quoted key string in brackets using the parenthesized "
                       "syntax."),
        QStringLiteral("   example:    getblock(getblockhash(0) 1)[tx]"),
        QString(),
        QStringLiteral(
            "Results without keys can be queried with an integer in brackets using the parenthesized syntax."),
        QStringLiteral("   example:    getblock(getblockhash(0),1)[tx][0]"),
        QString(),
        QString(),
    };
    return lines.join(QLatin1Char('\n'));
}

// A code of -8 with the message "Invalid parameter" gives "Invalid parameter (code -8)".
QString RpcErrorText(const JsonValue& error)
{
    const JsonValue& code{error["code"]};
    const JsonValue& message{error["message"]};
    // Both types are checked first, so an error object of another shape falls through to the JSON
    // below.
    if (code.IsNumber() && message.IsString()) {
        try {
            return QString::fromStdString(message.GetString()) + QStringLiteral(" (code ") +
                   QString::number(code.GetInt<int32_t>()) + QStringLiteral(")");
        } catch (const std::exception&) {
            // A code that is no 32-bit integer is shown as part of the whole object.
        }
    }
    return QString::fromStdString(error.Write());
}

void RPCExecutor::request(const QString& command, const QString& wallet_name)
{
    // The line end terminates the last word for the parser, and is therefore part of the
    // comparison below.
    const std::string line{command.toStdString() + "\n"};
    if (line == "help-console\n") {
        Q_EMIT reply(CategoryReply, ConsoleHelpText());
        return;
    }
    try {
        std::string result;
        // False means that the line ended in an unfinished state, such as an open quote; other
        // failures arrive as exceptions. No filtered copy is requested here.
        if (!RPCConsole::ParseCommandLine(&m_node, result, line, true, nullptr, wallet_name)) {
            Q_EMIT reply(CategoryError, QStringLiteral("Parse error: unbalanced ' or \""));
            return;
        }
        Q_EMIT reply(CategoryReply, QString::fromStdString(result));
    } catch (const JsonValue& error) {
        // The error object of a call is thrown as a JSON value and needs its own handler to keep
        // its code and message.
        Q_EMIT reply(CategoryError, RpcErrorText(error));
    } catch (const std::exception& e) {
        Q_EMIT reply(CategoryError, QStringLiteral("Error: ") + QString::fromStdString(e.what()));
    }
}
