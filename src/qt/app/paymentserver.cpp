/*
 * Passes payment URIs from a newly started instance to a running one over a local socket, and
 * turns URIs into payment requests for the GUI. saveCommandLineURIs() collects them and
 * forwardSavedURIs() sends them to a path that both instances compute from the data directory; the
 * instance that listens there reads them in handleURIConnection(). Socket texts, file-open events
 * and saved URIs meet in handleURIOrFile(), which stores them in PendingURIs() while m_defer is
 * set, until uiReady() replays the set.
 */
#include "qt/app/paymentserver.h"

#include "common/args.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "util/fs.h"

#include <QByteArray>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSet>
#include <QStandardPaths>
#include <QUrlQuery>

#include <optional>
#include <system_error>

namespace {

constexpr char URI_PREFIX[]{"quorvane:"};
constexpr char URI_DOUBLE_SLASH_PREFIX[]{"quorvane://"};
/// The stream version both sides speak: that of Qt 4.0.
constexpr QDataStream::Version STREAM_VERSION{QDataStream::Qt_4_0};
constexpr int CONNECT_TIMEOUT_MS{1000};
constexpr int WRITE_TIMEOUT_MS{1000};
/// How long a connecting instance may take to deliver its whole URI.
constexpr int READ_TIMEOUT_MS{30000};
/// A URI longer than this is not a payment: the sender is cut off.
constexpr quint32 MAX_URI_BYTES{1 << 16};

constexpr unsigned int STYLE_ERROR{0x10000402};
constexpr unsigned int STYLE_WARNING{1};

QSet<QString>& PendingURIs()
{
    static QSet<QString> uris;
    return uris;
}

QString PaymentRequestText()
{
    return PaymentServer::tr("Cannot process payment request because ZQP70 is not supported.") + '\n' +
           PaymentServer::tr("Due to widespread security flaws in ZQP70 it's strongly recommended that any merchant "
                             "instructions to switch wallets be ignored.") +
           '\n' +
           PaymentServer::tr("If you are receiving this error you should request the merchant provide a ZQP21 "
                             "compatible URI.");
}

/// Whether something listens at `path` now.
bool ServerAnswers(const QString& path)
{
    // Connecting and closing without a byte is enough: the live instance finds no URI in ReadURI()
    // and drops the connection.
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::WriteOnly);
    const bool answered{socket.waitForConnected(CONNECT_TIMEOUT_MS)};
    if (answered) socket.disconnectFromServer();
    return answered;
}

/// Reads one length-prefixed string of the wire format, waiting for all of it within the time-out.
std::optional<QString> ReadURI(QLocalSocket& connection)
{
    // One deadline covers both the prefix and the text, so bytes that trickle in do not extend the
    // wait.
    QDeadlineTimer deadline{READ_TIMEOUT_MS};
    const auto wait_for{[&](qint64 bytes) {
        while (connection.bytesAvailable() < bytes) {
            if (deadline.hasExpired() || !connection.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
                return false;
            }
        }
        return true;
    }};
    if (!wait_for(4)) return std::nullopt;
    char header[4];
    // Peeking leaves the prefix in the socket, because QDataStream reads it again as part of the
    // string.
    connection.peek(header, 4);
    // The length is big-endian and counts bytes, two for each UTF-16 unit, hence the test for an
    // even number below: 00 00 00 2A is 42 bytes, or 21 units.
    const quint32 length{(quint32{static_cast<uchar>(header[0])} << 24) |
                         (quint32{static_cast<uchar>(header[1])} << 16) |
                         (quint32{static_cast<uchar>(header[2])} << 8) | quint32{static_cast<uchar>(header[3])}};
    // The stream writes a null string as all ones; there is nothing to read then.
    if (length != 0xffffffff && (length > MAX_URI_BYTES || length % 2 != 0)) return std::nullopt;
    // QDataStream does not wait for a socket, so a text that has only partly arrived would fail to
    // decode.
    if (length != 0xffffffff && !wait_for(4 + qint64{length})) return std::nullopt;

    QDataStream in{&connection};
    in.setVersion(STREAM_VERSION);
    QString text;
    in >> text;
    if (in.status() != QDataStream::Ok) return std::nullopt;
    return text;
}

} // namespace

QString PaymentServer::LocalServerName()
{
    const QString data_dir{GUIUtil::PathToQString(gArgs.GetDataDirNet())};
    // The seed is fixed because two processes must arrive at the same name for the same data
    // directory.
    return QStringLiteral("QuorvaneQt") + QString::number(qHash(data_dir, 0));
}

QString LocalServerPath()
{
    const QString runtime{QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)};
    return QDir(runtime).filePath(PaymentServer::LocalServerName());
}

void PaymentServer::saveCommandLineURIs(int argc, char* argv[])
{
    for (int i{1}; i < argc; ++i) {
        const QString argument{QString::fromUtf8(argv[i])};
        if (argument.startsWith('-')) continue;
        // The prefix counts in upper or lower case, and the set keeps a URI given twice only once.
        if (argument.startsWith(URI_PREFIX, Qt::CaseInsensitive)) PendingURIs().insert(argument);
    }
}

bool PaymentServer::forwardSavedURIs()
{
    // Stays false when no URI was saved, since nothing was handed over then.
    bool result{false};
    const QString path{LocalServerPath()};
    for (const QString& uri : PendingURIs()) {
        QLocalSocket socket;
        socket.connectToServer(path, QIODevice::WriteOnly);
        // A failed return leaves PendingURIs() untouched, so uiReady() can still handle the URIs
        // in this process.
        if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) return false;

        QByteArray block;
        QDataStream out{&block, QIODevice::WriteOnly};
        out.setVersion(STREAM_VERSION);
        out << uri;
        socket.write(block);
        socket.flush();
        // Unless the bytes left, the running instance never saw this URI: keep it here.
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(WRITE_TIMEOUT_MS)) return false;
        }
        socket.disconnectFromServer();
        result = true;
    }
    return result;
}

PaymentServer::PaymentServer(QObject* parent, bool start_local_server) : QObject(parent)
{
    // macOS delivers a clicked link as a file-open event rather than on the command line;
    // eventFilter() picks it up from the parent.
    if (parent) parent->installEventFilter(this);
    if (!start_local_server) return;

    const QString path{LocalServerPath()};
    // A socket file may be left by an instance that crashed; one that answers belongs to a live instance.
    if (!ServerAnswers(path)) QLocalServer::removeServer(path);

    m_local_server = new QLocalServer(this);
    // The access option takes effect when the socket is created, so it must be set before
    // listen().
    m_local_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_local_server->listen(path)) {
        GUIUtil::MessageBox::critical(nullptr, tr("Payment request error"),
                                      tr("Cannot start quorvane: click-to-pay handler"));
        // The object goes on without a server: events and saved URIs still work, and the empty
        // m_socket_path keeps removeSocketFile() from touching a file.
        delete m_local_server;
        m_local_server = nullptr;
        return;
    }
    m_socket_path = path.toStdString();
    connect(m_local_server, &QLocalServer::newConnection, this, &PaymentServer::handleURIConnection);
}

PaymentServer::~PaymentServer() = default;

void PaymentServer::removeSocketFile() const
{
    // The path is set only after this object's own listen() succeeded, so a socket it does not own
    // is left alone.
    if (m_socket_path.empty()) return;
    std::error_code ignored;
    fs::remove(PathFromUtf8(m_socket_path), ignored);
}

bool PaymentServer::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        const auto* const open{static_cast<QFileOpenEvent*>(event)};
        if (!open->file().isEmpty()) {
            handleURIOrFile(open->file());
        } else if (!open->url().isEmpty()) {
            handleURIOrFile(open->url().toString());
        }
        return true;
    }
    return QObject::eventFilter(object, event);
}

void PaymentServer::uiReady()
{
    // Cleared before the loop, or handleURIOrFile() would insert into the very set being walked
    // and clear() would then discard the URIs unhandled.
    m_defer = false;
    for (const QString& uri : PendingURIs())
        handleURIOrFile(uri);
    PendingURIs().clear();
}

void PaymentServer::handleURIOrFile(const QString& s)
{
    if (m_defer) {
        PendingURIs().insert(s);
        return;
    }

    if (s.startsWith(URI_DOUBLE_SLASH_PREFIX, Qt::CaseInsensitive)) {
        Q_EMIT message(tr("URI handling"), tr("'quorvane://' is not a valid URI. Use 'quorvane:' instead."),
                       STYLE_ERROR);
    } else if (s.startsWith(URI_PREFIX, Qt::CaseInsensitive)) {
        SendCoinsRecipient recipient;
        if (!GUIUtil::parseQuorvaneURI(s, &recipient)) {
            Q_EMIT message(tr("URI handling"),
                           tr("URI cannot be parsed! This can be caused by an invalid Quorvane address or malformed "
                              "URI parameters."),
                           STYLE_WARNING);
            return;
        }
        std::string error;
        // Parsing accepts the form of a URI without settling the address, so the address is
        // decoded here before a request is emitted.
        const CTxDestination destination{DecodeDestination(recipient.address.toStdString(), error)};
        if (IsValidDestination(destination)) {
            Q_EMIT receivedPaymentRequest(recipient);
            return;
        }
        // Without a valid address, a URI with an `r` item gives two messages, this one and then
        // the address error; with a valid address the item is not looked at.
        if (QUrlQuery(QUrl(s, QUrl::TolerantMode)).hasQueryItem("r")) {
            Q_EMIT message(tr("URI handling"), PaymentRequestText(), STYLE_WARNING);
        }
        Q_EMIT message(tr("URI handling"), QString::fromStdString(error), STYLE_ERROR);
        return;
    }

    // A text with neither prefix gets a message only if it names an existing file; otherwise it is
    // ignored without one.
    if (QFile::exists(s)) Q_EMIT message(tr("Payment request file handling"), PaymentRequestText(), STYLE_WARNING);
}

void PaymentServer::handleURIConnection()
{
    QLocalSocket* const connection{m_local_server->nextPendingConnection()};
    if (!connection) return;
    // Connected before the read, during which the sender may disconnect. deleteLater() leaves the
    // deletion to the event loop, so the pointer stays valid for the rest of this call.
    connect(connection, &QLocalSocket::disconnected, connection, &QLocalSocket::deleteLater);
    if (const std::optional<QString> uri{ReadURI(*connection)}) {
        handleURIOrFile(*uri);
    } else {
        connection->abort();
        connection->deleteLater();
    }
}
