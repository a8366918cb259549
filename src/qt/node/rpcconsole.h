#pragma once

#include <QKeySequence>
#include <QString>
#include <QWidget>

#include <string>

class ClientModel;
class PlatformStyle;
class QComboBox;
class QTabWidget;
class WalletModel;

namespace interfaces {
class Node;
} // namespace interfaces

/// The node window: information about the node, the command console, the traffic graph and the peers. With the
/// wallet enabled it is a window of its own; without it the main window shows it as its central widget.
///
/// So far this is the window's frame only: the four tabs with their titles and shortcuts, and the wallet selector
/// that the main window feeds. The information tab's figures, the console and its executor, the traffic graph,
/// the peer and ban tables and the persisted settings are still to come.
class RPCConsole : public QWidget
{
    Q_OBJECT

public:
    /// The tabs in the order of the tab widget; the values are the tab indexes.
    enum class TabTypes { INFO = 0, CONSOLE = 1, GRAPH = 2, PEERS = 3 };

    /// `node` and `platform_style` must outlive the window.
    RPCConsole(interfaces::Node& node, const PlatformStyle* platform_style, QWidget* parent);
    ~RPCConsole() override;

    /// Null detaches the model.
    void setClientModel(ClientModel* model, int bestblock_height = 0, int64_t bestblock_date = 0,
                        double verification_progress = 0.0);
    /// Called by the main window when a wallet is added to it or removed from it.
    void addWalletEntry(WalletModel* wallet_model);
    void removeWalletEntry(WalletModel* wallet_model);

    /// The tab's title as its tab shows it.
    QString tabTitle(TabTypes tab_type) const;
    /// The keyboard shortcut that opens the tab.
    static QKeySequence tabShortcut(TabTypes tab_type);

    /// Splits a console line into calls, in the plain form ("getblockhash 0") or the nested one
    /// ("getblock(getblockhash(0),1)[tx][0]"), and with `execute` runs them through `node`, which must then be given.
    /// The last top-level result's text goes to `result_text`, which is left alone otherwise. With `filtered_out`
    /// it receives the line with the arguments of commands that take secrets replaced by "(…)". A non-empty
    /// `wallet_name` sends every call to that wallet's endpoint. Returns whether the line was complete; throws
    /// `std::runtime_error` for a syntax error and passes on what the conversion or the call throws.
    static bool ParseCommandLine(interfaces::Node* node, std::string& result_text, const std::string& command_line,
                                 bool execute, std::string* filtered_out = nullptr, const QString& wallet_name = {});

public Q_SLOTS:
    /// Prints a message into the console.
    void message(int category, const QString& msg, bool html = false);
    void setTabFocus(TabTypes tab_type);
    void setCurrentWallet(WalletModel* wallet_model);

private:
    interfaces::Node& m_node;
    const PlatformStyle* const m_platform_style;
    ClientModel* m_client_model{nullptr};
    QTabWidget* m_tabs{nullptr};
    QComboBox* m_wallet_selector{nullptr};
};
