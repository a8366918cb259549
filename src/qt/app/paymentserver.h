#pragma once

#include "qt/widgets/sendcoinsrecipient.h"

#include <QObject>
#include <QString>

#include <string>

class OptionsModel;
class QLocalServer;

/// The one entry of payment URIs: from the command line, from a second instance of the program, from file-open
/// events and from the main window. It checks each one and hands a valid payment to the main window; until the
/// window is ready (`uiReady`) it only keeps what arrives. Runs on the GUI thread.
///
/// One instance per data directory and network listens on a local socket in the user's own runtime directory; a
/// second instance started with URIs hands them over and exits.
class PaymentServer : public QObject
{
    Q_OBJECT

public:
    /// Keeps the arguments that are payment URIs, for `forwardSavedURIs` or for later. Needs the network selected.
    static void saveCommandLineURIs(int argc, char* argv[]);
    /// Hands the kept URIs to a running instance. True when every one was delivered and this process should exit;
    /// otherwise it keeps them and handles them itself.
    [[nodiscard]] static bool forwardSavedURIs();
    /// The socket's name, from the network's data directory.
    static QString LocalServerName();

    /// Watches `parent`'s events for file-open requests; with `start_local_server` listens for other instances.
    PaymentServer(QObject* parent, bool start_local_server = true);
    ~PaymentServer() override;

    /// Removes the socket file that this server listens on, for a process that ends without destroying it; touches
    /// nothing of the toolkit, so that it may run at `exit` on any thread.
    void removeSocketFile() const;

    /// Not owned.
    void attachOptionsModel(OptionsModel* options_model) { m_options_model = options_model; }

Q_SIGNALS:
    void receivedPaymentRequest(SendCoinsRecipient);
    void message(const QString& title, const QString& message, unsigned int style);

public Q_SLOTS:
    /// Stops keeping and handles what was kept.
    void uiReady();
    void handleURIOrFile(const QString& s);

private Q_SLOTS:
    void handleURIConnection();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    bool m_defer{true};
    QLocalServer* m_local_server{nullptr};
    /// The socket file of `m_local_server`; empty when it does not listen.
    std::string m_socket_path;
    OptionsModel* m_options_model{nullptr};
};

/// Where the local socket lies: the user's runtime directory, which no other user may enter.
QString LocalServerPath();
