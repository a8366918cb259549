#pragma once

#include <QByteArray>
#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>

class ClientModel;
class PlatformStyle;
class QCompleter;
class QDateTime;
class QMenu;
class RPCExecutor;
class WalletModel;
enum class SyncType;

namespace Ui {
class RPCConsole;
} // namespace Ui

namespace interfaces {
class Node;
} // namespace interfaces

/// The node window: information about the node, the command console, the traffic graph and the peers. With the
/// wallet enabled it is a window of its own; without it the main window shows it as its central widget. Lives on
/// the GUI thread; console lines run on a thread of the window's own. Before shutdown the main window detaches the
/// client model, which stops that thread.
class RPCConsole : public QWidget
{
    Q_OBJECT

public:
    /// The tabs in the order of the tab widget; the values are the tab indexes.
    enum class TabTypes { INFO = 0, CONSOLE = 1, GRAPH = 2, PEERS = 3 };

    /// `node` and `platform_style` must outlive the window.
    RPCConsole(interfaces::Node& node, const PlatformStyle* platform_style, QWidget* parent);
    /// Writes the window's settings.
    ~RPCConsole() override;

    /// Attaches the client model and starts the console; null detaches it and stops the console's thread.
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

    /// The commands typed so far, oldest first, with secrets hidden; at most 50, none twice.
    const QStringList& history() const { return m_history; }
    /// Whether a console line is running.
    bool isExecuting() const { return m_is_executing; }

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private Q_SLOTS:
    void on_lineEdit_returnPressed();
    void on_tabWidget_currentChanged(int index);
    void on_openDebugLogfileButton_clicked();
    void on_sldGraphRange_valueChanged(int value);
    void updateTrafficStats(quint64 total_bytes_in, quint64 total_bytes_out);
    void showPeersTableContextMenu(const QPoint& point);
    void showBanTableContextMenu(const QPoint& point);
    void showOrHideBanTableIfRequired();
    void clearSelectedNode();
    void updateDetailWidget();

public Q_SLOTS:
    /// Empties the console and shows the welcome text; with `keep_prompt` the typed line stays.
    void clear(bool keep_prompt = false);
    void fontBigger();
    void fontSmaller();
    /// Sizes outside 4 to 40 points are ignored.
    void setFontSize(int new_size);
    /// Prints a message into the console; unless `html`, the text is shown as it stands.
    void message(int category, const QString& msg, bool html = false);
    void setNumConnections(int count);
    void setNetworkActive(bool network_active);
    void setNumBlocks(int count, const QDateTime& block_date, double verification_progress, SyncType synctype);
    void setMempoolSize(long number_of_txs, size_t dyn_usage, size_t max_usage);
    /// Moves through the history; -1 goes to older lines.
    void browseHistory(int offset);
    void scrollToEnd();
    void disconnectSelectedNode();
    /// Bans the selected peers' addresses for `bantime` seconds and disconnects them.
    void banSelectedNode(int bantime);
    void unbanSelectedNode();
    void setTabFocus(TabTypes tab_type);
    void setCurrentWallet(WalletModel* wallet_model);
    void updateAlerts(const QString& warnings);

private:
    struct TranslatedStrings {
        const QString yes{tr("Yes")};
        const QString no{tr("No")};
        const QString to{tr("To")};
        const QString from{tr("From")};
        const QString ban_for{tr("Ban for")};
        const QString na{tr("N/A")};
        const QString unknown{tr("Unknown")};
    };

    void startExecutor();
    void setGraphRangeMinutes(int mins);
    void updateNetworkState();
    void updateTitleForChain();
    void setupPeerTables();
    void setupCompleter();
    /// Registers the console's row icons at the current font size and colours.
    void registerConsoleIcons();

    const TranslatedStrings m_texts;
    interfaces::Node& m_node;
    std::unique_ptr<Ui::RPCConsole> ui;
    ClientModel* m_client_model{nullptr};
    QStringList m_history;
    int m_history_pos{0};
    QString m_line_before_browsing;
    const PlatformStyle* const m_platform_style;
    QMenu* m_peers_menu{nullptr};
    QMenu* m_bans_menu{nullptr};
    int consoleFontSize{0};
    QCompleter* m_completer{nullptr};
    QThread m_executor_thread;
    RPCExecutor* m_executor{nullptr};
    WalletModel* m_last_wallet_model{nullptr};
    bool m_is_executing{false};
    QByteArray m_peer_header_state;
    QByteArray m_ban_header_state;
    /// A window that no stored geometry placed may still widen to fit the peers table's first columns.
    bool m_first_size{false};
};
