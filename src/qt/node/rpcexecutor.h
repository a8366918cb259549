#pragma once

#include <QObject>
#include <QString>

class JsonValue;

namespace interfaces {
class Node;
} // namespace interfaces

/// The kinds of rows the console shows; the executor answers with the last two.
enum MessageCategory { CategoryRequest = 2, CategoryReply = 3, CategoryError = 4 };

/// The console's help text, shown for "help-console" without asking the node.
QString ConsoleHelpText();

/// "message (code n)" for an error object of a call that has both, else the object itself as compact JSON.
QString RpcErrorText(const JsonValue& error);

/// Runs console lines on a thread of its own, so that a long call never blocks the window. It has no parent: the
/// console moves it to its thread and deletes it when that thread finishes.
class RPCExecutor : public QObject
{
    Q_OBJECT

public:
    /// `node` must outlive the executor.
    explicit RPCExecutor(interfaces::Node& node) : m_node{node} {}

public Q_SLOTS:
    /// Runs one line, already trimmed, against the wallet `wallet_name` (empty for none), and emits exactly one
    /// `reply`: the result, or the error of the parse, the conversion or the call.
    void request(const QString& command, const QString& wallet_name);

Q_SIGNALS:
    void reply(int category, const QString& command);

private:
    interfaces::Node& m_node;
};
