/*
 * Polls one TCP connection from a coroutine, so the event loop stays free to drive the socket
 * between looks.
 */
#include "platform/ftp/server_probe.h"

#include "platform/ftp/ftp_protocol.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTimer>

QCoro::Task<bool> ftpServerAnswers(QString host, int timeoutMs)
{
    const ftp::HostPort hp = ftp::splitHostPort(host, 21);
    if (!hp.ok)
        co_return false;
    // A timeout of 0 has already expired, so the answer is false without a single look.
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(hp.host, hp.port);
    // Looked at every few milliseconds: a refusal, the greeting's first byte or the deadline.
    QTimer tick;
    tick.setSingleShot(true);
    bool greeted = false;
    while (!deadline.hasExpired()) {
        tick.start(10);
        co_await tick;
        if (socket.state() == QAbstractSocket::UnconnectedState)
            break;
        // The bytes are only counted, not read, so whatever arrives first passes as a greeting.
        if (socket.state() == QAbstractSocket::ConnectedState && socket.bytesAvailable() > 0) {
            greeted = true;
            break;
        }
    }
    socket.abort();
    co_return greeted;
}
