#pragma once

// The stand-in neXgen web server (tests/peers/http_recorder.py) on a free loopback port,
// with the requests it has received so far and the unanswered connections its clients closed.

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

class HttpRecorder
{
public:
    struct Request
    {
        QString method;
        QString path;
        QString host;
        QString authorization; // the header as received; empty without one
    };

    ~HttpRecorder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts the server and waits until it listens; false with errorString() when it cannot.
    bool start(const QStringList& options = {})
    {
        m_process.setProgram(QStringLiteral(QR_SYSTEM_PYTHON));
        m_process.setArguments(QStringList{QStringLiteral(QR_PEERS_DIR "/http_recorder.py")} + options);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            m_error = m_process.errorString();
            return false;
        }
        const QDeadlineTimer deadline(10000);
        while (m_port == 0 && !deadline.hasExpired()) {
            if (!m_process.waitForReadyRead(200) && m_process.state() == QProcess::NotRunning)
                break;
            readLines();
        }
        if (m_port == 0)
            m_error = QStringLiteral("the web server did not start");
        return m_port != 0;
    }

    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); } // as typed into "XBOX IP"
    const QList<Request>& requests() const { return m_requests; }
    const QStringList& closedPaths() const { return m_closedPaths; }

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.value(0) == QLatin1String("PORT"))
                m_port = words.value(1).toUShort();
            else if (words.value(0) == QLatin1String("REQUEST"))
                m_requests.append({words.value(1), words.value(2), words.value(3),
                                   words.mid(4).join(QLatin1Char(' '))});
            else if (words.value(0) == QLatin1String("CLOSED"))
                m_closedPaths.append(words.value(1));
        }
    }

    QProcess m_process;
    QList<Request> m_requests;
    QStringList m_closedPaths;
    quint16 m_port = 0;
    QString m_error;
};
