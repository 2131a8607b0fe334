#include "platform/ftp/ftp_client.h"

#include "platform/errors.h"
#include "platform/ftp/data_channel.h"
#include "platform/ftp/ftp_protocol.h"
#include "platform/files/local_files.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <coroutine>
#include <initializer_list>
#include <limits>
#include <optional>

// The trace's copy for developers; enable with QT_LOGGING_RULES="qr.ftp.trace.debug=true".
Q_LOGGING_CATEGORY(lcFtpTrace, "qr.ftp.trace", QtInfoMsg)

namespace {

constexpr qint64 MaxListing = 64 * 1024 * 1024;

QString busyText()
{
    return QStringLiteral("Another FTP operation is still running on this connection; wait until it has finished.");
}

int errnoFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::NetworkError:
        return ENETUNREACH;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return EMFILE;
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    default:
        return EIO;
    }
}

} // namespace

namespace {

// A buffered file reports a full disk or a size limit only when its buffer is flushed.
void flushReceived(QIODevice* dest)
{
    auto* file = qobject_cast<QFileDevice*>(dest);
    if (file && !file->flush())
        throw FileError(QStringLiteral("Cannot write the received data: %1").arg(file->errorString()));
}

} // namespace

class FtpClient::Private
{
public:
    // What the connection is doing; one operation at a time.
    enum class Operation { None, Connect, Command, Transfer };
    // The steps of a log-in.
    enum class ConnectStep { Idle, Resolving, Connecting, Greeting, User, Password, Type, System, Done };
    // The steps of a transfer. Cancelled: stopped before the server owes anything for an abort;
    // Aborting: an ABOR went out, so its reply (and maybe the transfer's) is owed.
    enum class TransferStep { Idle, OpeningData, CommandSent, Moving, Cancelled, Aborting };

    explicit Private(FtpClient* q)
        : q(q)
        , channel(new ftp::DataChannel(q))
        , deadlineTimer(new QTimer(q))
    {
        deadlineTimer->setSingleShot(true);
        activity.start();
        QObject::connect(deadlineTimer, &QTimer::timeout, q, [this] { wake(); });
        QObject::connect(channel, &ftp::DataChannel::stateChanged, q, [this] { wake(); });
        QObject::connect(channel, &ftp::DataChannel::progress, q, [this](qint64 total) {
            activity.restart();
            emit this->q->work(xfer.mode, total);
        });
    }

    FtpClient* q;
    QString hostText;
    QString greeting;
    quint16 port = 21;
    QString user;
    QString password;
    bool passive = false;
    // The type in effect, and sent at log-in: a reconnect keeps the type that was set last.
    TransferType currentType = TransferType::Image;
    std::optional<TransferType> nextLoginType; // asked for while a connection was open
    bool bareLogin = false;
    bool typeKnown = true; // false after a bare log-in: the server's default type is not known
    bool trace = false;
    int connectTimeoutMs = 15000;
    int abortTimeoutMs = 5000;
    int replyTimeoutMs = 0;
    bool lastAborted = false;
    // Since the server last showed life (a reply byte, a data byte) or we last sent a command.
    QElapsedTimer activity;
    // abort() closed the connection under the running operation: its wait throws AbortedError.
    bool abortedByUser = false;
    // A command's reply is awaited (readReply()).
    bool awaitingReply = false;
    // setPassiveAhead(): a download's data all in, the next transfer's PASV goes out at once.
    bool passiveAheadWanted = false;
    bool passiveAheadRefused = false; // the server answered one with other than 227: not again
    bool passiveAhead = false;         // that PASV's reply is the next one to come in
    std::optional<ftp::Reply> passiveReply; // and here it is, until the next command goes out

    QTcpSocket* ctrl = nullptr;
    bool open = false;
    QHostAddress peer;
    ftp::ReplyFramer framer;
    QAbstractSocket::SocketError ctrlError = QAbstractSocket::UnknownSocketError;
    bool ctrlErrorSet = false;
    quint64 closeGeneration = 0;
    Operation operation = Operation::None;
    ConnectStep connectStep = ConnectStep::Idle;

    ftp::DataChannel* channel;
    struct Transfer
    {
        TransferStep step = TransferStep::Idle;
        WorkMode mode = WorkMode::Read;
        std::optional<ftp::Reply> final; // the transfer command's final reply, once in
        bool passiveAheadSent = false;   // the next transfer's PASV went out before `final` came
        qint64 delivered = 0; // an upload's bytes the server had taken at the last look
    } xfer;

    // The one coroutine of this connection that waits for an event, and the timer that ends a
    // limited wait. Resuming goes through the event loop, so whoever caused the event (a
    // handler calling abort(), a socket signal) finishes first.
    std::coroutine_handle<> waiter;
    bool resumePosted = false;
    QTimer* deadlineTimer;

    struct Suspend
    {
        Private* d;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { d->waiter = handle; }
        void await_resume() const noexcept {}
    };

    void wake()
    {
        if (!waiter || resumePosted)
            return;
        resumePosted = true;
        QMetaObject::invokeMethod(
            q,
            [this] {
                resumePosted = false;
                if (std::coroutine_handle<> h = std::exchange(waiter, nullptr))
                    h.resume();
            },
            Qt::QueuedConnection);
    }

    void emitTrace(const QString& line)
    {
        if (!trace)
            return;
        qCDebug(lcFtpTrace).noquote() << line;
        emit q->traceLine(line);
    }

    bool uploading() const { return xfer.mode == WorkMode::Write && xfer.step == TransferStep::Moving; }

    // How much longer the server may stay silent (see setReplyTimeout()); -1: for ever.
    qint64 silenceLeft()
    {
        if (replyTimeoutMs <= 0)
            return -1;
        noteDelivered();
        return qMax<qint64>(0, replyTimeoutMs - activity.elapsed());
    }

    void noteDelivered()
    {
        if (uploading()) {
            // A full send buffer that drains is an upload still moving.
            const qint64 delivered = channel->delivered();
            if (delivered != xfer.delivered) {
                xfer.delivered = delivered;
                activity.restart();
            }
        }
    }

    enum class Limit { None, Silence };

    // Waits until done() holds; throws when the connection fails or is closed meanwhile
    // (AbortedError when abort() closed it). Returns false when the deadline passed first or, with
    // Limit::Silence, when the server stayed silent too long.
    template <typename Done>
    QCoro::Task<bool> waitUntil(Done done, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                                bool needsOpen = true, Limit limit = Limit::None)
    {
        const quint64 generation = closeGeneration;
        for (;;) {
            if (generation != closeGeneration) {
                if (abortedByUser)
                    throw AbortedError();
                throw ConnectionClosedError();
            }
            if (done())
                co_return true;
            if (needsOpen)
                checkControl();
            if (deadline.hasExpired())
                co_return false;
            qint64 wait = deadline.isForever() ? -1 : deadline.remainingTime();
            if (limit == Limit::Silence) {
                qint64 left = silenceLeft();
                if (left == 0)
                    co_return false;
                // A draining send buffer gives no signal: looked at often enough to know when it
                // last moved within an eighth of the limit.
                if (left > 0 && uploading())
                    left = qMin(left, qMax<qint64>(1, replyTimeoutMs / 8));
                if (left > 0)
                    wait = wait < 0 ? left : qMin(wait, left);
            }
            if (wait >= 0)
                deadlineTimer->start(int(qMin<qint64>(wait, std::numeric_limits<int>::max())));
            co_await Suspend{this};
            deadlineTimer->stop();
        }
    }

    [[noreturn]] void timedOut()
    {
        closeSequence();
        throw TimeoutError::afterSilence(replyTimeoutMs);
    }

    // Ends the waiting operation with AbortedError: the reply it waits for could no longer be told
    // from the next command's, so the connection goes.
    void abortByClosing()
    {
        abortedByUser = true;
        closeSequence();
    }

    void newControlSocket()
    {
        dropControlSocket();
        ctrl = new QTcpSocket(q);
        ctrl->setReadBufferSize(ftp::MaxReplySize);
        ctrlErrorSet = false;
        framer.reset();
        QObject::connect(ctrl, &QTcpSocket::readyRead, q, [this] { readControl(); });
        QObject::connect(ctrl, &QTcpSocket::disconnected, q, [this] { controlLost(); });
        QObject::connect(ctrl, &QTcpSocket::connected, q, [this] { wake(); });
        QObject::connect(ctrl, &QTcpSocket::errorOccurred, q, [this](QAbstractSocket::SocketError e) {
            if (!ctrlErrorSet) {
                ctrlError = e;
                ctrlErrorSet = true;
            }
            controlLost();
        });
    }

    // The server closed the control connection, or it failed. A running operation finds out
    // when it resumes; an idle connection is closed at once (after the replies that came before
    // the close, a 421 among them), so whoever shows the connection's state sees it go.
    void controlLost()
    {
        if (operation != Operation::None) {
            wake();
            return;
        }
        if (open)
            QMetaObject::invokeMethod(q, [this] { closeIfLostWhileIdle(); }, Qt::QueuedConnection);
    }

    void closeIfLostWhileIdle()
    {
        if (operation != Operation::None || !open || !ctrl || ctrl->state() == QAbstractSocket::ConnectedState)
            return;
        try {
            ensureOpen();
        } catch (const QrError&) {
            // Nobody asked: the close itself is the news.
        }
    }

    void dropControlSocket()
    {
        if (!ctrl)
            return;
        QTcpSocket* old = std::exchange(ctrl, nullptr);
        QObject::disconnect(old, nullptr, q, nullptr);
        old->disconnectFromHost();
        old->deleteLater();
    }

    void readControl()
    {
        // After a protocol error nothing more is read, so a flooding server cannot fill memory.
        if (!ctrl || framer.error() != ftp::ReplyFramer::Error::None)
            return;
        const QByteArray block = ctrl->readAll();
        if (block.isEmpty())
            return;
        activity.restart();
        emitTrace(QStringLiteral("Recv: ") + ftp::traceText(block));
        framer.feed(block);
        wake();
    }

    void checkControl()
    {
        if (framer.error() != ftp::ReplyFramer::Error::None) {
            const QString text = framer.errorText();
            closeSequence();
            throw SocketError(text);
        }
        if (framer.hasReply() || !ctrl || ctrl->state() == QAbstractSocket::ConnectedState)
            return;
        if (ctrl->bytesAvailable() > 0) {
            readControl();
            return;
        }
        const bool graceful = !ctrlErrorSet || ctrlError == QAbstractSocket::RemoteHostClosedError;
        const int code = errnoFor(ctrlError);
        closeSequence();
        if (graceful)
            throw ConnectionClosedError();
        throw SocketError::fromErrno(code);
    }

    void closeSequence()
    {
        channel->close(true);
        passiveAhead = false;
        passiveReply.reset();
        if (!open) {
            dropControlSocket();
            // A connect still under way (host lookup, TCP) must stop too.
            if (operation != Operation::None) {
                ++closeGeneration;
                wake();
            }
            return;
        }
        emit q->status(QStringLiteral("Disconnecting from %1.").arg(peer.toString()));
        open = false;
        ++closeGeneration;
        dropControlSocket();
        framer.reset();
        emitTrace(QStringLiteral("Disconnected."));
        emit q->status(QStringLiteral("Not connected."));
        emit q->disconnected();
        wake();
    }

    // A connection that is open by our flag but was dropped by the server while idle is found
    // out here; stray replies that arrived while idle are dropped, a 421 among them ends it.
    void ensureOpen()
    {
        if (!open)
            throw ConnectionClosedError();
        if (ctrl && ctrl->bytesAvailable() > 0)
            readControl();
        while (framer.hasReply()) {
            if (!takeAside())
                takeReply();
        }
        checkControl();
    }

    // Whether the next transfer's PASV may go out now, with the command just written: passive
    // mode, asked for and not refused before. (One sent earlier and still on its way is read,
    // and dropped, before the command's own reply.)
    bool passiveAheadFits() const { return passive && passiveAheadWanted && !passiveAheadRefused; }

    // Writes `lines` in one packet with, where it fits, the next transfer's PASV behind them.
    // True when the PASV went: its reply comes after theirs, and is the next transfer's.
    bool sendWithPassiveAhead(std::initializer_list<QByteArray> lines)
    {
        const bool ahead = passiveAheadFits();
        for (const QByteArray* line = lines.begin(); line != lines.end(); ++line)
            sendLine(*line, !ahead && line + 1 == lines.end());
        if (ahead)
            sendLine("PASV");
        return ahead;
    }

    // command() with the next transfer's PASV behind it; the PASV's reply follows whatever the
    // command got.
    QCoro::Task<ftp::Reply> commandWithPassiveAhead(QByteArray line, int code)
    {
        const bool ahead = sendWithPassiveAhead({line});
        ftp::Reply r = co_await readFinalReply();
        passiveAhead = ahead;
        if (r.code != code)
            throw FtpReplyError(r.code, r.lastLine());
        co_return r;
    }

    // The next reply in; when it is the reply to a PASV sent ahead, it is put aside and false
    // comes back (the caller waits for the next).
    bool takeAside()
    {
        if (!passiveAhead)
            return false;
        passiveAhead = false;
        passiveReply = takeReply();
        return true;
    }

    ftp::Reply takeReply()
    {
        ftp::Reply r = framer.takeReply();
        if (r.code == 421) {
            closeSequence();
            throw FtpReplyError(r.code, r.lastLine());
        }
        return r;
    }

    // `now`: out at once rather than on the event loop's next turn. Every command whose reply is
    // awaited goes at once (a tree of small files is thousands of round trips); an abort's ABOR
    // waits for the turn, so a QUIT that follows at once (a disconnect) goes in the same packet and
    // reaches the server before the connection closes.
    void sendLine(const QByteArray& line, bool now = true)
    {
        const QByteArray block = line + "\r\n";
        // A passive port offered ahead is not used past another command.
        passiveReply.reset();
        // The wait for the answer starts now.
        activity.restart();
        emitTrace(QStringLiteral("Sent: ") + ftp::sentTraceText(block));
        if (!ctrl || ctrl->write(block) != block.size()) {
            const int code = ctrl ? errnoFor(ctrl->error()) : ECONNRESET;
            closeSequence();
            throw SocketError::fromErrno(code);
        }
        if (now)
            ctrl->flush();
    }

    QCoro::Task<ftp::Reply> readReply()
    {
        awaitingReply = true;
        auto awaited = qScopeGuard([this] { awaitingReply = false; });
        for (;;) {
            if (!co_await waitUntil([this] { return framer.hasReply(); }, QDeadlineTimer(QDeadlineTimer::Forever), true,
                                    Limit::Silence))
                timedOut();
            ftp::Reply r = takeReply();
            // The early PASV's reply, read past a command sent since: its port is not used.
            if (!std::exchange(passiveAhead, false))
                co_return r;
        }
    }

    QCoro::Task<std::optional<ftp::Reply>> readReplyBefore(QDeadlineTimer deadline)
    {
        for (;;) {
            if (!co_await waitUntil([this] { return framer.hasReply(); }, deadline))
                co_return std::nullopt;
            ftp::Reply r = takeReply();
            if (!r.isPreliminary())
                co_return r;
        }
    }

    QCoro::Task<ftp::Reply> readFinalReply()
    {
        for (;;) {
            ftp::Reply r = co_await readReply();
            if (!r.isPreliminary())
                co_return r;
        }
    }

    static void expect(const ftp::Reply& r, std::initializer_list<int> codes)
    {
        for (int c : codes) {
            if (r.code == c)
                return;
        }
        throw FtpReplyError(r.code, r.lastLine());
    }

    // The command's accepted final codes: one, or two.
    QCoro::Task<ftp::Reply> command(QByteArray line, int code, int otherCode = -1)
    {
        sendLine(line);
        ftp::Reply r = co_await readFinalReply();
        if (r.code != code && r.code != otherCode)
            throw FtpReplyError(r.code, r.lastLine());
        co_return r;
    }

    static QByteArray withArgument(const char* verb, const QString& argument)
    {
        if (ftp::breaksCommandLine(argument))
            throw QrError(QStringLiteral("The name \"%1\" holds a line break or NUL character; it was not sent.")
                              .arg(QString(argument).replace(QLatin1Char('\r'), QStringLiteral("\\r"))
                                       .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
                                       .replace(QChar(0), QStringLiteral("\\0"))));
        return QByteArray(verb) + ' ' + ftp::encodeServerText(argument);
    }

    QCoro::Task<> sendType(TransferType type)
    {
        co_await command(type == TransferType::Image ? "TYPE I" : "TYPE A", 200);
        currentType = type;
        typeKnown = true;
    }

    // Taken by every operation: refuses a second one while the first runs, before anything is sent.
    class Guard
    {
    public:
        Guard(Private* d, Operation operation)
            : d(d)
        {
            if (d->operation != Operation::None)
                throw QrError(busyText());
            d->operation = operation;
            d->abortedByUser = false;
        }
        ~Guard()
        {
            d->operation = Operation::None;
            d->abortedByUser = false;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Private* d;
    };

    QCoro::Task<> doConnect();
    // restartAt > 0 sends REST with it right before the command (after PORT/PASV). expected: the
    // bytes this transfer must bring (-1: unknown; with sizeFromReply, what a 150 reply announces).
    // An abort sets lastAborted: a download then returns, an upload throws ConnectionClosedError.
    QCoro::Task<> transfer(QByteArray commandLine, WorkMode mode, QIODevice* device, qint64 announced, qint64 limit,
                           qint64 expected = -1, qint64 restartAt = 0, bool sizeFromReply = false);
    QCoro::Task<> runTransfer(QByteArray commandLine, WorkMode mode, QIODevice* device, qint64 announced, qint64 limit,
                              qint64 expected, qint64 restartAt, bool sizeFromReply);
    QCoro::Task<> finishAbort();
    QCoro::Task<QByteArray> listHere(); // LIST in the current folder
};

QCoro::Task<> FtpClient::Private::doConnect()
{
    const ftp::HostPort hp = ftp::splitHostPort(hostText, port);
    if (!hp.ok)
        throw HostNotFoundError(QStringLiteral("Invalid host address \"%1\".").arg(hostText));
    // A close from a handler of the events below is seen here.
    const quint64 generation = closeGeneration;
    auto stopIfClosed = [&] {
        if (generation != closeGeneration)
            throw ConnectionClosedError();
    };

    QHostAddress address;
    if (!address.setAddress(hp.host)) {
        connectStep = ConnectStep::Resolving;
        emit q->status(QStringLiteral("Resolving hostname %1.").arg(hp.host));
        stopIfClosed();
        bool done = false;
        QHostInfo info;
        const int id = QHostInfo::lookupHost(hp.host, q, [this, &done, &info](const QHostInfo& result) {
            info = result;
            done = true;
            wake();
        });
        auto cancel = qScopeGuard([&] {
            if (!done)
                QHostInfo::abortHostLookup(id);
        });
        co_await waitUntil([&] { return done; }, QDeadlineTimer(QDeadlineTimer::Forever), false);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            throw HostNotFoundError(QStringLiteral("Host \"%1\" not found.\n%2").arg(hp.host, info.errorString()));
        // The console and the news server speak IPv4; PORT and PASV only carry IPv4 addresses.
        address = info.addresses().constFirst();
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
        emit q->hostResolved();
        stopIfClosed();
    }

    connectStep = ConnectStep::Connecting;
    emit q->status(QStringLiteral("Connecting to %1.").arg(address.toString()));
    stopIfClosed();
    newControlSocket();
    ctrl->connectToHost(address, hp.port);
    QTcpSocket* socket = ctrl;
    const bool inTime = co_await waitUntil(
        [&] { return ctrl != socket || socket->state() == QAbstractSocket::ConnectedState || ctrlErrorSet; },
        QDeadlineTimer(connectTimeoutMs), false);
    if (ctrl != socket)
        throw ConnectionClosedError();
    if (!inTime) {
        dropControlSocket();
        throw SocketError(ETIMEDOUT, SocketError::textOf(ETIMEDOUT)
                          + QStringLiteral(" (no answer within %1 seconds)").arg(connectTimeoutMs / 1000.0));
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        const int code = errnoFor(ctrlError);
        dropControlSocket();
        throw SocketError::fromErrno(code);
    }
    ctrl->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    peer = ctrl->peerAddress();
    open = true;
    activity.restart(); // the greeting is awaited from now
    emitTrace(QStringLiteral("Connected."));
    emit q->status(QStringLiteral("Connected."));
    emit q->connected();
}

QCoro::Task<> FtpClient::Private::transfer(QByteArray commandLine, WorkMode mode, QIODevice* device, qint64 announced,
                                           qint64 limit, qint64 expected, qint64 restartAt, bool sizeFromReply)
{
    try {
        co_await runTransfer(std::move(commandLine), mode, device, announced, limit, expected, restartAt,
                             sizeFromReply);
    } catch (const AbortedError&) {
        // abort() closed the connection while a reply was owed: an abort all the same.
        lastAborted = true;
        if (mode == WorkMode::Write)
            throw ConnectionClosedError();
    }
}

QCoro::Task<> FtpClient::Private::runTransfer(QByteArray commandLine, WorkMode mode, QIODevice* device,
                                              qint64 announced, qint64 limit, qint64 expected, qint64 restartAt,
                                              bool sizeFromReply)
{
    lastAborted = false;
    xfer = Transfer();
    xfer.step = TransferStep::OpeningData;
    xfer.mode = mode;
    bool begun = false;
    auto end = qScopeGuard([&] {
        channel->close(true);
        xfer.step = TransferStep::Idle;
        if (begun)
            emit q->workEnd(mode);
    });
    auto stopped = [this] { return xfer.step == TransferStep::Cancelled || xfer.step == TransferStep::Aborting; };
    // Stopped before the transfer's command went out: the server owes nothing for it.
    auto stoppedEarly = [&] {
        lastAborted = true;
        if (mode == WorkMode::Write)
            throw ConnectionClosedError();
    };

    if (passive) {
        // A PASV sent ahead (at the end of the last download, with the last command) has its
        // answer in, or on its way.
        std::optional<ftp::Reply> ahead = std::exchange(passiveReply, std::nullopt);
        if (std::exchange(passiveAhead, false))
            ahead = co_await readReply();
        if (ahead && ahead->code != 227) {
            passiveAheadRefused = true;
            emit q->status(QStringLiteral("The server did not take a PASV sent before the last transfer's reply (%1); "
                                          "each PASV waits for it from now on.")
                               .arg(ahead->lastLine()));
            ahead.reset();
        }
        // (Not a conditional operator around the co_await: GCC 12 mishandles one.)
        ftp::Reply r;
        if (ahead)
            r = std::move(*ahead);
        else
            r = co_await command("PASV", 227);
        const auto pasvPort = ftp::parsePasvPort(r.lines.constLast());
        if (!pasvPort)
            throw SocketError(QStringLiteral("The FTP server sent an unusable passive mode reply: %1").arg(r.lastLine()));
        // The host in the reply is ignored: it could point the data connection anywhere. The
        // control connection's own port would only read the control stream as data.
        if (*pasvPort == ctrl->peerPort())
            throw SocketError(QStringLiteral("The FTP server named its control connection's port %1 for the data "
                                             "connection: %2").arg(*pasvPort).arg(r.lastLine()));
        channel->connectTo(peer, *pasvPort);
        const bool inTime = co_await waitUntil(
            [&] { return channel->phase() != ftp::DataChannel::Phase::Connecting || stopped(); },
            QDeadlineTimer(connectTimeoutMs));
        if (!inTime)
            throw SocketError::fromErrno(ETIMEDOUT);
        if (channel->socketError() != 0 && !stopped())
            throw SocketError::fromErrno(channel->socketError());
    } else {
        const QHostAddress local = ctrl->localAddress();
        if (local.protocol() != QAbstractSocket::IPv4Protocol)
            throw SocketError(QStringLiteral("Active mode needs an IPv4 connection."));
        const quint16 dataPort = channel->listen(local, peer);
        const quint32 ip = local.toIPv4Address();
        const QByteArray portLine = QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
                                        .arg(ip >> 24)
                                        .arg((ip >> 16) & 0xff)
                                        .arg((ip >> 8) & 0xff)
                                        .arg(ip & 0xff)
                                        .arg(dataPort >> 8)
                                        .arg(dataPort & 0xff)
                                        .toLatin1();
        co_await command(portLine, 200);
    }
    if (stopped()) {
        stoppedEarly();
        co_return;
    }

    if (restartAt > 0) {
        sendLine("REST " + QByteArray::number(restartAt));
        const ftp::Reply r = co_await readFinalReply();
        if (r.code != 350)
            throw ResumeRefusedError(r.code, r.lastLine());
    }
    sendLine(commandLine);
    xfer.step = TransferStep::CommandSent;
    try {
        auto settled = [&] {
            while (framer.hasReply() && !xfer.final) {
                ftp::Reply r = takeReply();
                if (!r.isPreliminary())
                    xfer.final = std::move(r);
                else if (sizeFromReply && expected < 0)
                    expected = ftp::parseAnnouncedSize(r);
            }
            if (stopped())
                return true;
            // A refusal means the server will never connect or send: stop at once.
            if (xfer.final && xfer.final->code >= 400)
                return true;
            if (!begun && channel->phase() == ftp::DataChannel::Phase::Open) {
                begun = true;
                xfer.step = TransferStep::Moving;
                emit q->workBegin(mode, announced);
                if (stopped())
                    return true;
                if (mode == WorkMode::Read)
                    channel->startReceiving(device, limit);
                else
                    channel->startSending(device, device->isSequential() ? -1 : announced);
            }
            if (channel->phase() == ftp::DataChannel::Phase::Finished && !begun) {
                // Passive connect made before the command; it failed.
                begun = true;
                emit q->workBegin(mode, announced);
            }
            if (!channel->fileError().isEmpty())
                return true;
            if (!xfer.final && mode == WorkMode::Read && passiveAheadFits()
                && !xfer.passiveAheadSent && channel->phase() == ftp::DataChannel::Phase::Finished
                && channel->socketError() == 0) {
                // All the data is in and the server's reply is on its way: the next transfer's
                // PASV goes now, and its reply follows this one's.
                sendLine("PASV");
                xfer.passiveAheadSent = true;
            }
            return xfer.final && channel->phase() == ftp::DataChannel::Phase::Finished;
        };
        if (!co_await waitUntil(settled, QDeadlineTimer(QDeadlineTimer::Forever), true, Limit::Silence))
            timedOut();
        // This transfer's final reply is in: the next one is the early PASV's.
        passiveAhead = xfer.passiveAheadSent;
    } catch (const ConnectionClosedError&) {
        // Closed by our own side after an abort: the download keeps what it got.
        if (stopped() && mode == WorkMode::Read && !open) {
            lastAborted = true;
            co_return;
        }
        throw;
    }

    if (stopped()) {
        lastAborted = true;
        co_await finishAbort();
        if (mode == WorkMode::Write)
            throw ConnectionClosedError();
        co_return;
    }
    if (!channel->fileError().isEmpty()) {
        const QString error = channel->fileError();
        if (!xfer.final) {
            sendLine("ABOR");
            xfer.step = TransferStep::Aborting;
        } else {
            xfer.step = TransferStep::Cancelled;
        }
        channel->close(true);
        co_await finishAbort();
        if (channel->limitExceeded() && mode == WorkMode::Read && expected >= 0 && limit == expected)
            throw QrError(QStringLiteral("The console sent more than the %1 bytes it announced.")
                              .arg(QLocale(QLocale::English).toString(expected + restartAt)));
        if (channel->limitExceeded())
            throw FileError(error);
        throw FileError(mode == WorkMode::Read ? QStringLiteral("Cannot write the received data: %1").arg(error)
                                               : QStringLiteral("Cannot read the file to send: %1").arg(error));
    }
    if (xfer.final->code >= 400)
        throw FtpReplyError(xfer.final->code, xfer.final->lastLine());
    expect(*xfer.final, {226, 250});
    if (channel->socketError() != 0)
        throw SocketError::fromErrno(channel->socketError());
    // The server called it complete, but the data connection ended early.
    if (mode == WorkMode::Read && expected >= 0 && channel->total() < expected)
        throw QrError(QStringLiteral("The download ended after %1 of %2 bytes.").arg(channel->total()).arg(expected));
}

// Reads what an ABOR leaves behind so the next command gets its own reply: the transfer's final
// reply (unless it came already) and the ABOR's own. Servers differ (426 then 226, 426 then 225,
// or one 226/225/451 alone, some even 200); when the count is unclear, SYST marks the end, as its
// 215 is no answer any server gives to an abort.
QCoro::Task<> FtpClient::Private::finishAbort()
{
    // Nothing is owed when no ABOR went out: stopped before the command, or after its final reply.
    if (xfer.step != TransferStep::Aborting)
        co_return;
    const QDeadlineTimer deadline(abortTimeoutMs);
    auto giveUp = [this] {
        closeSequence();
        throw SocketError(QStringLiteral("The FTP server did not answer the abort in time; the connection was closed."));
    };
    bool settled = false;
    if (xfer.final) {
        // Only the ABOR's reply is still owed.
        settled = (co_await readReplyBefore(deadline)).has_value();
    } else {
        const auto first = co_await readReplyBefore(deadline);
        if (!first)
            giveUp();
        if (first->code >= 400) {
            const QDeadlineTimer second(qMin<qint64>(1000, deadline.remainingTime()));
            settled = (co_await readReplyBefore(second)).has_value();
        }
    }
    if (settled)
        co_return;
    sendLine("SYST");
    const QDeadlineTimer markerDeadline(abortTimeoutMs);
    for (;;) {
        const auto r = co_await readReplyBefore(markerDeadline);
        if (!r)
            giveUp();
        if (r->code == 215)
            co_return;
    }
}

FtpClient::FtpClient(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
}

FtpClient::~FtpClient()
{
    // A waiting operation's coroutine stays suspended: its caller may be gone already.
    d->waiter = nullptr;
    if (d->ctrl) {
        QObject::disconnect(d->ctrl, nullptr, this, nullptr);
        d->ctrl->abort();
    }
}

void FtpClient::configure(const FtpEndpoint& endpoint)
{
    setHost(endpoint.host);
    setUser(endpoint.user);
    setPassword(endpoint.password);
    setPassive(endpoint.passive);
    setTraceEnabled(endpoint.trace);
    d->passiveAheadRefused = false; // maybe another server
}

void FtpClient::setHost(const QString& host) { d->hostText = host; }
QString FtpClient::host() const { return d->hostText; }
void FtpClient::setPort(quint16 port) { d->port = port; }
quint16 FtpClient::port() const { return d->port; }
void FtpClient::setUser(const QString& user) { d->user = user; }
QString FtpClient::user() const { return d->user; }
void FtpClient::setPassword(const QString& password) { d->password = password; }
void FtpClient::setPassive(bool passive) { d->passive = passive; }
bool FtpClient::passive() const { return d->passive; }

void FtpClient::setInitialTransferType(TransferType type)
{
    if (d->open)
        d->nextLoginType = type;
    else
        d->currentType = type;
}

FtpClient::TransferType FtpClient::transferType() const { return d->currentType; }
void FtpClient::setBareLogin(bool on) { d->bareLogin = on; }
void FtpClient::setPassiveAhead(bool on) { d->passiveAheadWanted = on; }
void FtpClient::setTraceEnabled(bool on) { d->trace = on; }
bool FtpClient::traceEnabled() const { return d->trace; }
void FtpClient::setRateLimits(std::shared_ptr<RateBucket> receive, std::shared_ptr<RateBucket> send)
{
    d->channel->setRateLimits(std::move(receive), std::move(send));
}

bool FtpClient::isOpen() const { return d->open; }
QString FtpClient::greeting() const { return d->greeting; }
bool FtpClient::isBusy() const { return d->operation != Private::Operation::None; }
qint64 FtpClient::silentForMs() const
{
    if (!isBusy() || !d->open)
        return -1;
    d->noteDelivered();
    return d->activity.elapsed();
}
bool FtpClient::isTransferring() const { return d->xfer.step != Private::TransferStep::Idle; }
void FtpClient::setConnectTimeout(int ms) { d->connectTimeoutMs = ms; }
void FtpClient::setAbortTimeout(int ms) { d->abortTimeoutMs = ms; }
void FtpClient::setReplyTimeout(int ms) { d->replyTimeoutMs = ms; }
bool FtpClient::lastTransferAborted() const { return d->lastAborted; }

QCoro::Task<> FtpClient::connectAndLogin()
{
    Private::Guard guard(d.get(), Private::Operation::Connect);
    if (d->open)
        throw QrError(QStringLiteral("Already connected."));
    const QString user = d->user;
    const QString password = d->password;
    if (ftp::breaksCommandLine(user) || ftp::breaksCommandLine(password))
        throw QrError(QStringLiteral("The user name or password holds a line break or NUL character; nothing was sent."));
    auto idle = qScopeGuard([this] { d->connectStep = Private::ConnectStep::Idle; });
    d->greeting.clear();
    try {
        co_await d->doConnect();
        d->connectStep = Private::ConnectStep::Greeting;
        ftp::Reply greeting = co_await d->readFinalReply();
        Private::expect(greeting, {220});
        d->greeting = greeting.lines.isEmpty() ? QString() : ftp::decodeServerText(greeting.lines.constFirst());
        emit greeted(d->greeting);
        d->connectStep = Private::ConnectStep::User;
        const ftp::Reply userReply = co_await d->command(Private::withArgument("USER", user), 230, 331);
        if (userReply.code == 331) {
            d->connectStep = Private::ConnectStep::Password;
            co_await d->command(Private::withArgument("PASS", password), 230, 202);
        }
        if (d->nextLoginType)
            d->currentType = *std::exchange(d->nextLoginType, std::nullopt);
        if (d->bareLogin) {
            d->typeKnown = false;
        } else {
            d->connectStep = Private::ConnectStep::Type;
            co_await d->sendType(d->currentType);
            d->connectStep = Private::ConnectStep::System;
            co_await d->command("SYST", 215);
        }
        d->connectStep = Private::ConnectStep::Done;
    } catch (...) {
        d->closeSequence();
        throw;
    }
}

void FtpClient::quit()
{
    // Allowed while an operation waits, like closeConnection(): no reply is read, so none is stolen.
    if (!d->open) {
        d->closeSequence();
        return;
    }
    if (d->ctrl && d->ctrl->state() == QAbstractSocket::ConnectedState) {
        const QByteArray block = "QUIT\r\n";
        d->emitTrace(QStringLiteral("Sent: ") + ftp::traceText(block));
        d->ctrl->write(block);
        d->ctrl->flush();
    }
    d->closeSequence();
}

void FtpClient::closeConnection()
{
    d->closeSequence();
}

QCoro::Task<> FtpClient::setTransferType(TransferType type)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    d->ensureOpen();
    if (type != d->currentType || !d->typeKnown)
        co_await d->sendType(type);
}

QCoro::Task<> FtpClient::changeDir(QString dir)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    const QByteArray line = Private::withArgument("CWD", dir);
    d->ensureOpen();
    co_await d->command(line, 250);
}

QCoro::Task<QString> FtpClient::printWorkingDir()
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    d->ensureOpen();
    const ftp::Reply r = co_await d->command("PWD", 257);
    co_return ftp::quotedDirectory(r.lastLine());
}

QCoro::Task<QByteArray> FtpClient::list()
{
    Private::Guard guard(d.get(), Private::Operation::Transfer);
    d->ensureOpen();
    co_return co_await d->listHere();
}

QCoro::Task<QByteArray> FtpClient::listIn(QString dir)
{
    Private::Guard guard(d.get(), Private::Operation::Transfer);
    const QByteArray line = Private::withArgument("CWD", dir);
    d->ensureOpen();
    co_await d->commandWithPassiveAhead(line, 250);
    co_return co_await d->listHere();
}

QCoro::Task<QByteArray> FtpClient::Private::listHere()
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    co_await transfer("LIST", WorkMode::Read, &buffer, 0, MaxListing);
    // An unfinished listing would read as a folder holding less than it does.
    if (lastAborted)
        throw AbortedError();
    buffer.close();
    co_return data;
}

QCoro::Task<QByteArray> FtpClient::machineList(QString folder)
{
    Private::Guard guard(d.get(), Private::Operation::Transfer);
    const QByteArray line = Private::withArgument("MLSD", folder);
    d->ensureOpen();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    co_await d->transfer(line, WorkMode::Read, &buffer, 0, MaxListing);
    if (d->lastAborted)
        throw AbortedError();
    buffer.close();
    co_return data;
}

QCoro::Task<> FtpClient::makeDir(QString name)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    const QByteArray line = Private::withArgument("MKD", name);
    d->ensureOpen();
    co_await d->command(line, 257);
}

QCoro::Task<> FtpClient::removeDir(QString name)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    const QByteArray line = Private::withArgument("RMD", name);
    d->ensureOpen();
    co_await d->command(line, 250);
}

QCoro::Task<> FtpClient::deleteFile(QString name)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    const QByteArray line = Private::withArgument("DELE", name);
    d->ensureOpen();
    co_await d->command(line, 250);
}

QCoro::Task<qint64> FtpClient::size(QString name)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    const QByteArray line = Private::withArgument("SIZE", name);
    d->ensureOpen();
    d->sendLine(line);
    co_return ftp::parseSizeReply(co_await d->readFinalReply());
}

QCoro::Task<> FtpClient::retrieve(QString remote, QIODevice* dest, qint64 expectedSize, qint64 restartAt)
{
    Private::Guard guard(d.get(), Private::Operation::Transfer);
    const QByteArray line = Private::withArgument("RETR", remote);
    d->ensureOpen();
    const qint64 owed = expectedSize < 0 ? -1 : qMax<qint64>(0, expectedSize - qMax<qint64>(0, restartAt));
    // Never more than was announced: a server that keeps sending does not fill the disk.
    co_await d->transfer(line, WorkMode::Read, dest, 0, owed, owed, restartAt);
    flushReceived(dest);
}

QCoro::Task<> FtpClient::retrieveToFile(QString remote, QString localPath, qint64 maxBytes, AskSize askSize)
{
    Private::Guard guard(d.get(), Private::Operation::Transfer);
    const QByteArray sizeLine = Private::withArgument("SIZE", remote);
    const QByteArray line = Private::withArgument("RETR", remote);
    if (QFile::exists(localPath))
        throw FileError(QStringLiteral("Destination file already exists."));
    // The program's one ".part, then commit": the target appears only when the whole file is in.
    PartFile part(localPath);
    QFile& file = part.open(0);
    d->ensureOpen();
    d->lastAborted = false;
    // The size makes a file the server cut short an error instead of a complete-looking copy.
    qint64 expected = -1;
    if (askSize == AskSize::Yes) {
        try {
            d->sendLine(sizeLine);
            expected = ftp::parseSizeReply(co_await d->readFinalReply());
        } catch (const AbortedError&) {
            d->lastAborted = true;
            co_return;
        }
    }
    co_await d->transfer(line, WorkMode::Read, &file, 0, maxBytes, expected, 0, expected < 0);
    if (d->lastAborted) {
        part.close();
        co_return;
    }
    part.commit();
}

QCoro::Task<> FtpClient::store(QIODevice* source, QString remote)
{
    Private::Guard guard(d.get(), Private::Operation::Transfer);
    const QByteArray line = Private::withArgument("STOR", remote);
    d->ensureOpen();
    const qint64 total = source->isSequential() ? 0 : qMax<qint64>(0, source->size() - source->pos());
    co_await d->transfer(line, WorkMode::Write, source, total, -1);
}

QCoro::Task<> FtpClient::storeResume(QIODevice* source, QString remote, qint64 offset)
{
    Private::Guard guard(d.get(), Private::Operation::Transfer);
    const QByteArray line = Private::withArgument("STOR", remote);
    if (!source->seek(offset))
        throw FileError(QStringLiteral("Cannot read the file to send from byte %1.").arg(offset));
    d->ensureOpen();
    const qint64 total = qMax<qint64>(0, source->size() - offset);
    co_await d->transfer(line, WorkMode::Write, source, total, -1, -1, offset);
}

QCoro::Task<> FtpClient::append(QIODevice* source, QString remote)
{
    Private::Guard guard(d.get(), Private::Operation::Transfer);
    const QByteArray line = Private::withArgument("APPE", remote);
    d->ensureOpen();
    const qint64 total = source->isSequential() ? 0 : qMax<qint64>(0, source->size() - source->pos());
    try {
        co_await d->transfer(line, WorkMode::Write, source, total, -1);
    } catch (const FtpReplyError& e) {
        // Not implemented or not allowed here: the caller may offer to send the whole file.
        if (e.code() >= 500 && e.code() <= 504 && e.code() != 503)
            throw ResumeRefusedError(e.code(), e.text());
        throw;
    }
}

QCoro::Task<> FtpClient::storeFromFile(QString localPath, QString remote)
{
    Private::Guard guard(d.get(), Private::Operation::Transfer);
    const QByteArray line = Private::withArgument("STOR", remote);
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file %1").arg(localPath));
    d->ensureOpen();
    co_await d->transfer(line, WorkMode::Write, &file, file.size(), -1);
}

QCoro::Task<> FtpClient::rename(QString from, QString to)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    const QByteArray fromLine = Private::withArgument("RNFR", from);
    const QByteArray toLine = Private::withArgument("RNTO", to);
    d->ensureOpen();
    co_await d->command(fromLine, 350);
    // An upload's rename into place is followed by the next file's PASV: it goes with the RNTO.
    co_await d->commandWithPassiveAhead(toLine, 250);
}

QCoro::Task<> FtpClient::renameTogether(QString from, QString to)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    const QByteArray fromLine = Private::withArgument("RNFR", from);
    const QByteArray toLine = Private::withArgument("RNTO", to);
    d->ensureOpen();
    const bool ahead = d->sendWithPassiveAhead({fromLine, toLine}); // as in rename()
    const ftp::Reply fromReply = co_await d->readFinalReply();
    // The RNTO's reply is read whatever came first, so the next command gets its own.
    const ftp::Reply toReply = co_await d->readFinalReply();
    d->passiveAhead = ahead;
    if (fromReply.code != 350)
        throw FtpReplyError(fromReply.code, fromReply.lastLine());
    if (toReply.code != 250)
        throw FtpReplyError(toReply.code, toReply.lastLine());
}

QCoro::Task<bool> FtpClient::probeRenameTogether(QString name)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    const QByteArray fromLine = Private::withArgument("RNFR", name);
    const QByteArray toLine = Private::withArgument("RNTO", name);
    d->ensureOpen();
    d->sendLine(fromLine, false);
    d->sendLine(toLine);
    const ftp::Reply fromReply = co_await d->readFinalReply();
    const ftp::Reply toReply = co_await d->readFinalReply();
    co_return fromReply.code >= 400 && toReply.code == 503;
}

QCoro::Task<int> FtpClient::sendRaw(QString line)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    if (ftp::breaksCommandLine(line))
        throw QrError(QStringLiteral("The command holds a line break or NUL character; it was not sent."));
    d->ensureOpen();
    d->sendLine(ftp::encodeServerText(line));
    co_return (co_await d->readFinalReply()).code;
}

QCoro::Task<FtpClient::RawReply> FtpClient::sendRawWithReply(QString line)
{
    Private::Guard guard(d.get(), Private::Operation::Command);
    if (ftp::breaksCommandLine(line))
        throw QrError(QStringLiteral("The command holds a line break or NUL character; it was not sent."));
    d->ensureOpen();
    d->sendLine(ftp::encodeServerText(line));
    const ftp::Reply reply = co_await d->readFinalReply();
    co_return RawReply{reply.code, reply.text()};
}

void FtpClient::abort()
{
    using Step = Private::TransferStep;
    auto& x = d->xfer;
    switch (d->operation) {
    case Private::Operation::None:
        return;
    case Private::Operation::Connect:
    case Private::Operation::Command:
        d->abortByClosing();
        return;
    case Private::Operation::Transfer:
        break;
    }
    if (x.passiveAheadSent) {
        // An ABOR's replies could no longer be told from the early PASV's.
        d->abortByClosing();
        return;
    }
    switch (x.step) {
    case Step::Cancelled:
        return; // ending already
    case Step::Idle: // a command of its own before the transfer (SIZE)
    case Step::Aborting: // the server has not answered the ABOR yet: not waited for any longer
        d->abortByClosing();
        return;
    case Step::OpeningData:
        if (d->awaitingReply) {
            d->abortByClosing(); // PASV, PORT or REST
            return;
        }
        // The passive data connection is being made: nothing is owed yet.
        x.step = Step::Cancelled;
        d->channel->close(true);
        d->wake();
        return;
    case Step::CommandSent:
    case Step::Moving:
        break;
    }
    // Nothing left to stop once the data and the final reply are in: it is ending on its own.
    if (d->channel->phase() == ftp::DataChannel::Phase::Finished && x.final)
        return;
    x.step = Step::Cancelled;
    try {
        d->sendLine("ABOR", false);
        x.step = Step::Aborting;
    } catch (const QrError&) {
        // The connection is gone; the waiting operation reports that.
    }
    d->channel->close(true);
    d->wake();
}
