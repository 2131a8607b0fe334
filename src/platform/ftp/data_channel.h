#pragma once

// One FTP data connection on plain non-blocking sockets: the bytes go straight from the socket
// into the caller's device (and back) through one reused buffer, with no copy in between.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>

class QIODevice;
class QSocketNotifier;
class QTimer;
class RateBucket;

namespace ftp {

class DataChannel : public QObject
{
    Q_OBJECT
public:
    enum class Phase { Idle, Listening, Connecting, Open, Finished };

    explicit DataChannel(QObject* parent = nullptr);
    ~DataChannel() override;

    // Active mode: listens on `local` at a port the system picks and returns it. A connection
    // from any address but `allowedPeer` is refused and the channel keeps listening.
    quint16 listen(const QHostAddress& local, const QHostAddress& allowedPeer);
    // Passive mode: starts a non-blocking connect.
    void connectTo(const QHostAddress& address, quint16 port);

    // Once Open: moves bytes from the socket into dest, or from source into the socket.
    void startReceiving(QIODevice* dest, qint64 limit);
    // `expected`: the size announced for a file; fewer bytes is a file error, not a short upload
    // the server would take for complete. -1 = unknown (a stream).
    void startSending(QIODevice* source, qint64 expected);

    // The speed limits the data of this channel draws from, received and sent (nullptr: none).
    // They may be changed or swapped while data moves.
    void setRateLimits(std::shared_ptr<RateBucket> receive, std::shared_ptr<RateBucket> send);

    // Closes at once; `reset` makes the peer see an error rather than a clean end of data.
    void close(bool reset);

    Phase phase() const { return m_phase; }
    bool hasFailed() const { return m_socketError != 0 || !m_fileError.isEmpty(); }
    int socketError() const { return m_socketError; }
    QString fileError() const { return m_fileError; }
    qint64 total() const { return m_total; }
    // Of total(), what the peer has taken: an upload whose send buffer is full still moves while
    // this grows, before the channel can send again.
    qint64 delivered() const;
    int refusedPeers() const { return m_refused; }
    // The receive limit was reached; fileError() says so.
    bool limitExceeded() const { return m_limitExceeded; }

signals:
    void stateChanged();             // connected, finished, failed
    void progress(qint64 total);     // after each block moved
    void peerRefused(const QString& address);

private:
    void onAcceptable();
    void onReadable();
    void onWritable();
    void finish();
    void resetState();
    void failSocket(int error);
    void closeListener();
    char* buffer();
    // How much the limit lets go now of `wanted`; 0 pauses the notifier until it lets more.
    qint64 paced(const std::shared_ptr<RateBucket>& bucket, QSocketNotifier* notifier, qint64 wanted);

    int m_listenFd = -1;
    int m_fd = -1;
    Phase m_phase = Phase::Idle;
    QHostAddress m_allowedPeer;
    QSocketNotifier* m_acceptNotifier;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    QIODevice* m_device = nullptr;
    qint64 m_limit = -1;
    qint64 m_expected = -1;
    qint64 m_total = 0;
    qint64 m_pendingOffset = 0;
    qint64 m_pendingLength = 0;
    int m_socketError = 0;
    QString m_fileError;
    int m_refused = 0;
    bool m_limitExceeded = false;
    std::unique_ptr<char[]> m_buffer;
    std::shared_ptr<RateBucket> m_receiveLimit;
    std::shared_ptr<RateBucket> m_sendLimit;
    QTimer* m_paceTimer;
    QSocketNotifier* m_paused = nullptr;
};

QString socketErrorText(int error);

} // namespace ftp
