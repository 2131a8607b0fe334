/*
 * Moves the bytes of one transfer between a QIODevice and a non-blocking TCP socket, driven by
 * socket notifiers on the event loop. listen() or connectTo() clears the previous transfer and
 * leads to the Open phase; startReceiving() or startSending() then attaches the device, and every
 * wake-up moves a few blocks. A rate bucket may switch a notifier off until the pace timer turns
 * it on again. The transfer ends in the Finished phase with a stateChanged signal, the cause of a
 * failure being stored beforehand. Slots may close the channel from within a signal, so state is
 * settled before emitting and m_fd is checked again after a progress report that is followed by
 * more work.
 */
#include "platform/ftp/data_channel.h"

#include "platform/errors.h"
#include "platform/net/rate_bucket.h"

#include <QIODevice>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ftp {

namespace {

// Large enough that a 1 GiB transfer makes a few thousand progress reports, small enough to
// stay in cache.
constexpr qsizetype BlockSize = 256 * 1024;
// Blocks moved per socket wake-up before the event loop gets its turn again (about a millisecond).
constexpr int BlocksPerWakeUp = 4;

// Fills out and returns the length that bind() and connect() need for that family. Whatever is not
// IPv4 is treated as IPv6.
socklen_t toSockaddr(const QHostAddress& address, quint16 port, sockaddr_storage* out)
{
    std::memset(out, 0, sizeof(*out));
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // toIPv4Address() gives host byte order, hence htonl(); the IPv6 bytes below are already
        // in network order and are copied as they are.
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR raw = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, &raw, sizeof(raw));
    in6->sin6_scope_id = address.scopeId().toUInt();
    return sizeof(sockaddr_in6);
}

// A negative descriptor is ignored, so closing twice is harmless as long as the caller sets its
// field to -1 afterwards.
void closeFd(int fd, bool reset)
{
    if (fd < 0)
        return;
    if (reset) {
        // Lingering for zero seconds makes close() drop unsent data and send a reset, so the peer
        // sees a broken connection rather than a normal end of data.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    }
    ::close(fd);
}

} // namespace

QString socketErrorText(int error)
{
    return SocketError::textOf(error);
}

DataChannel::DataChannel(QObject* parent)
    : QObject(parent)
    , m_acceptNotifier(new QSocketNotifier(QSocketNotifier::Read, this))
    , m_readNotifier(new QSocketNotifier(QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(QSocketNotifier::Write, this))
    , m_paceTimer(new QTimer(this))
{
    m_paceTimer->setSingleShot(true);
    // Coarse timers may be off by several percent, which would show in the transfer rate.
    m_paceTimer->setTimerType(Qt::PreciseTimer);
    connect(m_paceTimer, &QTimer::timeout, this, [this] {
        // The field is cleared first, and the notifier only comes back if the connection is still
        // open; a closed channel must not start watching again.
        QSocketNotifier* paused = std::exchange(m_paused, nullptr);
        if (paused && m_fd >= 0 && m_phase == Phase::Open)
            paused->setEnabled(true);
    });
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &DataChannel::onAcceptable);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &DataChannel::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &DataChannel::onWritable);
}

DataChannel::~DataChannel()
{
    close(true);
}

// Allocated on first use and then reused. While sending, it holds the unsent rest of a block
// between wake-ups, so nothing else may write into it during that time.
char* DataChannel::buffer()
{
    if (!m_buffer)
        m_buffer.reset(new char[BlockSize]);
    return m_buffer.get();
}

void DataChannel::resetState()
{
    // close() leaves a Finished phase alone, so Idle has to be set explicitly after it. The rate
    // limits are not touched and carry over to the next transfer.
    close(true);
    m_phase = Phase::Idle;
    m_device = nullptr;
    // -1 stands for no limit and, below, for no expected size.
    m_limit = -1;
    m_expected = -1;
    m_total = 0;
    m_pendingOffset = m_pendingLength = 0;
    m_socketError = 0;
    m_fileError.clear();
    m_refused = 0;
    m_limitExceeded = false;
}

// Waits for one connection from allowedPeer and returns the port to announce. Throws SocketError
// when the socket cannot be set up; the phase is then still Idle.
quint16 DataChannel::listen(const QHostAddress& local, const QHostAddress& allowedPeer)
{
    resetState();
    m_allowedPeer = allowedPeer;
    sockaddr_storage addr;
    // Port 0 lets the kernel pick a free one; getsockname() below finds out which.
    const socklen_t len = toSockaddr(local, 0, &addr);
    m_listenFd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throw SocketError::fromErrno(errno);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_listenFd, 4) != 0) {
        // Saved first, because closing the listener may overwrite errno.
        const int e = errno;
        closeListener();
        throw SocketError::fromErrno(e);
    }
    sockaddr_storage bound;
    socklen_t boundLen = sizeof(bound);
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    const quint16 port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                          : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    m_phase = Phase::Listening;
    // setSocket() leaves the notifier disabled, so enabling has to come after it.
    m_acceptNotifier->setSocket(m_listenFd);
    m_acceptNotifier->setEnabled(true);
    return port;
}

// There are three outcomes: the phase is Open on return, without a signal; the attempt has failed,
// with stateChanged emitted during this call; or it is still Connecting and onWritable() reports
// the result. Callers must therefore look at the phase afterwards. Only a failure to create the
// socket throws.
void DataChannel::connectTo(const QHostAddress& address, quint16 port)
{
    resetState();
    sockaddr_storage addr;
    const socklen_t len = toSockaddr(address, port, &addr);
    m_fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw SocketError::fromErrno(errno);
    m_phase = Phase::Connecting;
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
        m_phase = Phase::Open;
        return;
    }
    if (errno != EINPROGRESS) {
        failSocket(errno);
        return;
    }
    // A nearby server (loopback, the LAN) often has the connection standing already: then the
    // command goes out without a turn of the event loop in between.
    pollfd ready{m_fd, POLLOUT, 0};
    // With a zero timeout this only looks. A failed connection also counts as ready, so SO_ERROR
    // decides between the two; without a result yet, the notifier takes over.
    if (::poll(&ready, 1, 0) == 1) {
        int error = 0;
        socklen_t len = sizeof(error);
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0)
            failSocket(error);
        else
            m_phase = Phase::Open;
        return;
    }
    m_writeNotifier->setSocket(m_fd);
    m_writeNotifier->setEnabled(true);
}

// A null bucket leaves that direction unlimited.
void DataChannel::setRateLimits(std::shared_ptr<RateBucket> receive, std::shared_ptr<RateBucket> send)
{
    m_receiveLimit = std::move(receive);
    m_sendLimit = std::move(send);
}

// Returns how many of the wanted bytes may move now. 0 means the notifier has been switched off
// and the timer started, so the caller must stop and wait for the next wake-up. Nothing is charged
// here: callers pass what they really moved to take().
qint64 DataChannel::paced(const std::shared_ptr<RateBucket>& bucket, QSocketNotifier* notifier, qint64 wanted)
{
    if (!bucket || !bucket->limits())
        return wanted;
    const qint64 allowed = bucket->allowance(wanted);
    if (allowed > 0)
        return allowed;
    // The kernel keeps what arrives meanwhile, and TCP slows the sender down to our pace.
    notifier->setEnabled(false);
    m_paused = notifier;
    m_paceTimer->start(bucket->msUntilAllowed());
    return 0;
}

// After 1,000,000 bytes handed to the kernel with 200,000 still queued, this gives 800,000. With
// the socket closed or the query failing it falls back to all bytes counted.
qint64 DataChannel::delivered() const
{
    // The send queue holds what was sent but not yet acknowledged.
    int queued = 0;
    if (m_fd < 0 || ::ioctl(m_fd, SIOCOUTQ, &queued) != 0)
        return m_total;
    return m_total - queued;
}

// Needs an open connection. The device is used from later wake-ups, so it must outlive the
// transfer. The count goes on from m_total, which listen() or connectTo() set to zero.
void DataChannel::startReceiving(QIODevice* dest, qint64 limit)
{
    m_device = dest;
    m_limit = limit;
    m_readNotifier->setSocket(m_fd);
    m_readNotifier->setEnabled(true);
}

// Needs an open connection and a source that outlives the transfer. A negative expected switches
// off the check for a source that ended early.
void DataChannel::startSending(QIODevice* source, qint64 expected)
{
    m_device = source;
    m_expected = expected;
    m_pendingOffset = m_pendingLength = 0;
    m_writeNotifier->setSocket(m_fd);
    m_writeNotifier->setEnabled(true);
}

void DataChannel::closeListener()
{
    // Watching stops before the descriptor is closed, since the kernel may hand the same number to
    // another file at once.
    m_acceptNotifier->setEnabled(false);
    closeFd(m_listenFd, false);
    m_listenFd = -1;
}

// Stops everything and emits nothing; it can be called in any phase and more than once. A Finished
// phase survives, so the result of a completed transfer is not lost. The paths that end a transfer
// set Finished after this call, because it would turn any other phase into Idle.
void DataChannel::close(bool reset)
{
    closeListener();
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_paceTimer->stop();
    m_paused = nullptr;
    closeFd(m_fd, reset);
    m_fd = -1;
    if (m_phase != Phase::Finished)
        m_phase = Phase::Idle;
}

// The orderly end after the peer closed its side: no reset and no error stored.
void DataChannel::finish()
{
    close(false);
    m_phase = Phase::Finished;
    emit stateChanged();
}

void DataChannel::failSocket(int error)
{
    m_socketError = error;
    close(true);
    m_phase = Phase::Finished;
    emit stateChanged();
}

void DataChannel::onAcceptable()
{
    // Several connections may be waiting, so strangers are turned away until the allowed peer is
    // found or the queue is empty.
    for (;;) {
        sockaddr_storage peer;
        socklen_t peerLen = sizeof(peer);
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN, or a transient failure: keep listening
        }
        const QHostAddress from(reinterpret_cast<sockaddr*>(&peer));
        // With the conversion, an IPv4 peer reported in IPv4-mapped IPv6 form still equals its
        // plain IPv4 address.
        if (!from.isEqual(m_allowedPeer, QHostAddress::ConvertV4MappedToIPv4)) {
            // Someone else reached the port first: they must neither feed nor take our data.
            closeFd(fd, true);
            ++m_refused;
            emit peerRefused(from.toString());
            // If a slot closed the channel during the signal, m_listenFd is -1 now; accept4() then
            // fails and the loop returns.
            continue;
        }
        // One connection is all a transfer needs; the port is given up before anyone is told. No
        // data is read until startReceiving().
        closeListener();
        m_fd = fd;
        m_phase = Phase::Open;
        emit stateChanged();
        return;
    }
}

// Takes at most 4 blocks of 256 KiB, so 1 MiB, per wake-up. An end or error met while a block
// fills is only remembered, so the bytes that came before it are still written first.
void DataChannel::onReadable()
{
    char* buf = buffer();
    for (int block = 0; block < BlocksPerWakeUp; ++block) {
        qsizetype fill = 0;
        bool ended = false;
        int error = 0;
        const qint64 allowed = paced(m_receiveLimit, m_readNotifier, BlockSize);
        if (allowed == 0)
            return;
        while (fill < allowed) {
            const ssize_t n = ::recv(m_fd, buf + fill, allowed - fill, 0);
            if (n > 0) {
                fill += n;
            } else if (n == 0) {
                ended = true;
                break;
            } else if (errno == EINTR) {
                continue;
            } else {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    error = errno;
                break;
            }
        }
        if (fill > 0) {
            // With a limit of 1000, 900 already taken and 300 arriving, 100 bytes are written and
            // the transfer fails. Exactly 1000 bytes pass.
            if (m_limit >= 0 && m_total + fill > m_limit) {
                // What fits under the limit is kept: a download cut at its announced size can be
                // resumed from there.
                const qint64 fits = m_limit - m_total;
                if (fits > 0 && m_device->write(buf, fits) == fits)
                    m_total += fits;
                // A limit of 4194304 reads as "4 MiB"; one that is not a whole number of MiB, such
                // as 1500000, is given in bytes.
                m_fileError = m_limit >= 1024 * 1024 && m_limit % (1024 * 1024) == 0
                                  ? QStringLiteral("The server sent more than %1 MiB; the file was not taken.").arg(m_limit / (1024 * 1024))
                                  : QStringLiteral("The server sent more than %1 bytes.").arg(m_limit);
                m_limitExceeded = true;
                close(true);
                m_phase = Phase::Finished;
                emit stateChanged();
                return;
            }
            // Cleared so that a value left by an earlier call is not taken for the reason of a
            // failed write; if it stays 0, the device's own text is used.
            errno = 0;
            if (m_device->write(buf, fill) != fill) {
                // The system's reason ("No space left on device") rather than the device's guess.
                const int e = errno;
                m_fileError = e != 0 ? qt_error_string(e) : m_device->errorString();
                close(true);
                m_phase = Phase::Finished;
                emit stateChanged();
                return;
            }
            // Counts only what the device accepted, so the total never runs ahead of the written
            // data.
            m_total += fill;
            if (m_receiveLimit)
                m_receiveLimit->take(fill);
            if (ended || error) {
                // Settle the state before reporting, so an abort from the report finds it done.
                if (error)
                    m_socketError = error;
                close(error != 0);
                m_phase = Phase::Finished;
            }
            emit progress(m_total);
            if (ended || error) {
                emit stateChanged();
                return;
            }
            if (m_fd < 0)
                return; // aborted from the report
            // The socket gave less than was asked for, so another recv() now would find nothing.
            // After a full block there may be more, and the loop goes on.
            if (fill < allowed)
                return; // drained: wait for the next wake-up
            continue;
        }
        if (error)
            failSocket(error);
        else if (ended)
            finish();
        return;
    }
}

// Serves two purposes: while connecting, becoming writable means the attempt has a result;
// afterwards it means there is room for more data.
void DataChannel::onWritable()
{
    if (m_phase == Phase::Connecting) {
        int error = 0;
        socklen_t len = sizeof(error);
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len);
        // An idle connected socket is writable all the time and would wake the event loop without
        // pause until startSending() is called.
        m_writeNotifier->setEnabled(false);
        if (error != 0) {
            failSocket(error);
            return;
        }
        m_phase = Phase::Open;
        emit stateChanged();
        return;
    }
    char* buf = buffer();
    bool sent = false;
    bool sourceDone = false;
    int blocks = 0;
    for (;;) {
        // The next block is read only when the last one is completely sent. After a partial send()
        // the offsets keep the rest for a later wake-up.
        if (m_pendingOffset == m_pendingLength) {
            const qint64 r = m_device->read(buf, BlockSize);
            if (r < 0) {
                m_fileError = m_device->errorString();
                close(true);
                m_phase = Phase::Finished;
                emit stateChanged();
                return;
            }
            if (r == 0) {
                sourceDone = true;
                break;
            }
            m_pendingOffset = 0;
            m_pendingLength = r;
        }
        const qint64 allowed = paced(m_sendLimit, m_writeNotifier, m_pendingLength - m_pendingOffset);
        // Leaves the loop rather than the function, so bytes sent before the pause are still
        // reported below.
        if (allowed == 0)
            break;
        // MSG_NOSIGNAL turns a write to a connection closed by the peer into an EPIPE error;
        // otherwise SIGPIPE could end the program.
        const ssize_t n = ::send(m_fd, buf + m_pendingOffset, size_t(allowed), MSG_NOSIGNAL);
        if (n > 0) {
            m_pendingOffset += n;
            m_total += n;
            if (m_sendLimit)
                m_sendLimit->take(n);
            sent = true;
            if (m_pendingOffset == m_pendingLength) {
                // A file already at its end is finished in this wake-up. For a sequential source
                // atEnd() may only mean that nothing is available at the moment, so there the end
                // shows in a read() of 0.
                if (!m_device->isSequential() && m_device->atEnd()) {
                    sourceDone = true;
                    break;
                }
                if (++blocks == BlocksPerWakeUp)
                    break; // back to the event loop, so the program's events keep flowing
                emit progress(m_total);
                if (m_fd < 0)
                    return; // aborted from the report
                // These bytes were just reported; clearing the flag avoids a second report of the
                // same total after the loop.
                sent = false;
                continue;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The kernel's send buffer is full. The notifier stays on and fires when there is room
            // again.
            break;
        } else {
            failSocket(n < 0 ? errno : EPIPE);
            return;
        }
    }
    if (sourceDone && m_expected >= 0 && m_total < m_expected) {
        // The file shrank while it was sent: reset, so the server does not keep it as complete.
        m_fileError = QStringLiteral("The file ended after %1 of %2 bytes; it was changed while it was sent.").arg(m_total).arg(m_expected);
        close(true);
        m_phase = Phase::Finished;
        emit stateChanged();
        return;
    }
    if (sourceDone) {
        // The end of the data is how the server learns the upload is complete. The socket stays
        // open, so what still waits in its buffer can be seen leaving, until the final reply
        // (sent once the server has read it all) ends the transfer.
        m_writeNotifier->setEnabled(false);
        ::shutdown(m_fd, SHUT_WR);
        // Finished is set although m_fd is still open, so delivered() can go on watching the queue
        // until close() is called.
        m_phase = Phase::Finished;
    }
    // Progress comes before stateChanged, so listeners know the final total when they learn of the
    // end.
    if (sent)
        emit progress(m_total);
    if (sourceDone)
        emit stateChanged();
}

} // namespace ftp
