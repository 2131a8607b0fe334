#pragma once

#include <QString>
#include <cstring>
#include <exception>

// A failing step ends the user's action; its text is what the user sees.
// Thrown where the failure happens, caught only by the handler guard.
class QrError : public std::exception
{
public:
    explicit QrError(QString text)
        : m_text(std::move(text))
        , m_utf8(m_text.toUtf8())
    {
    }
    const QString& text() const noexcept { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// The server refused a command; the text is the reply's last line.
class FtpReplyError : public QrError
{
public:
    FtpReplyError(int code, QString lastLine)
        : QrError(std::move(lastLine))
        , m_code(code)
    {
    }
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// The server refused to continue a transfer part-way (REST or APPE).
class ResumeRefusedError : public FtpReplyError
{
public:
    using FtpReplyError::FtpReplyError;
};

// "Socket Error # %d" plus the system's description, or a protocol violation by the peer.
class SocketError : public QrError
{
public:
    // A protocol violation or another failure without a system error number.
    explicit SocketError(QString text)
        : QrError(std::move(text))
    {
    }
    SocketError(int errorNumber, QString text)
        : QrError(std::move(text))
        , m_errorNumber(errorNumber)
    {
    }
    // The system's error, with its number and description as the user reads them.
    static QString textOf(int errorNumber)
    {
        return QStringLiteral("Socket Error # %1\n%2").arg(errorNumber).arg(QString::fromLocal8Bit(std::strerror(errorNumber)));
    }
    static SocketError fromErrno(int errorNumber) { return SocketError(errorNumber, textOf(errorNumber)); }
    // The errno behind it; 0 when there is none (a protocol violation).
    int errorNumber() const noexcept { return m_errorNumber; }

private:
    int m_errorNumber = 0;
};

// The peer sent nothing, neither a reply nor data, for as long as the connection allows; the
// connection was closed.
class TimeoutError : public SocketError
{
public:
    using SocketError::SocketError;
    // The text for a limit of `limitMs`, in seconds ("30", "0.5").
    static TimeoutError afterSilence(int limitMs)
    {
        return TimeoutError(QStringLiteral("The console did not answer within %1 seconds.").arg(limitMs / 1000.0));
    }
};

// The user stopped the running operation.
class AbortedError : public QrError
{
public:
    AbortedError()
        : QrError(QStringLiteral("Transfer aborted."))
    {
    }
};

// A command on a connection that is not open, or the server closed it in an orderly way.
class ConnectionClosedError : public QrError
{
public:
    ConnectionClosedError()
        : QrError(QStringLiteral("Connection Closed Gracefully."))
    {
    }
};

// Local files that cannot be created, opened, written or read.
class FileError : public QrError
{
public:
    using QrError::QrError;
};

// The host name could not be looked up.
class HostNotFoundError : public SocketError
{
public:
    using SocketError::SocketError;
};
