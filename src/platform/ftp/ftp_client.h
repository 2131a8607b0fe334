#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QIODevice;

// One FTP control connection (RFC 959) with its data connections, trace and waits.
// Every call blocks the calling (GUI) thread until it is done, but every wait handles the
// program's pending events at least every 50 ms, so windows stay usable and abort() /
// closeConnection() work while a call waits. Failures throw the errors of platform/errors.h.
class FtpClient : public QObject
{
    Q_OBJECT
public:
    enum class TransferType { Ascii, Image };
    enum class WorkMode { Read, Write };

    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    // Host text as typed: a name or address, optionally ending in ":port" (else port()).
    void setHost(const QString& host);
    QString host() const;
    void setPort(quint16 port);
    quint16 port() const;
    void setUser(const QString& user);
    QString user() const;
    void setPassword(const QString& password);
    void setPassive(bool passive);
    bool passive() const;
    // The type of the next login (set while closed, it is the current type at once); a login
    // otherwise sends the current type, so a reconnect keeps the type that was set last.
    void setInitialTransferType(TransferType type);
    TransferType transferType() const;

    void setTraceEnabled(bool on);
    bool traceEnabled() const;

    // Limits for tests and special uses: the TCP connect (control and passive data, default 15 s)
    // and the wait for the replies an abort leaves behind (default 5 s).
    void setConnectTimeout(int ms);
    void setAbortTimeout(int ms);

    bool isOpen() const;
    bool isBusy() const; // an operation is waiting on this connection

    // Resolve, TCP connect (connected() fires as soon as TCP stands), greeting, USER, PASS on 331,
    // TYPE (the current type, see setInitialTransferType()), SYST. Any failure closes the connection and throws.
    void connectAndLogin();
    // QUIT without reading a reply, then close.
    void quit();
    // Close the control connection without QUIT; disconnected() fires only if it was open.
    void closeConnection();

    // TYPE A / TYPE I, sent only when the type changes and no transfer is running.
    void setTransferType(TransferType type);
    void changeDir(const QString& dir);
    QString printWorkingDir(); // text between the first two double quotes of the last reply line
    QByteArray list();          // LIST without argument, raw data as sent
    void makeDir(const QString& name);
    void removeDir(const QString& name);
    void deleteFile(const QString& name);
    // SIZE; any reply accepted. 213 with a decimal number -> the size, anything else -> -1.
    qint64 size(const QString& name);
    // RETR into an open device (written as it arrives).
    void retrieve(const QString& remote, QIODevice* dest);
    // RETR into a new local file; "Destination file already exists." when it exists.
    void retrieveToFile(const QString& remote, const QString& localPath);
    // STOR from an open device, from its current position to its end.
    void store(QIODevice* source, const QString& remote);
    void storeFromFile(const QString& localPath, const QString& remote);
    void rename(const QString& from, const QString& to); // RNFR, RNTO (not sent if RNFR refused)
    int sendRaw(const QString& line);                    // any reply accepted; returns its code
    // ABOR and close the data connection at once; callable from a handler during a wait.
    void abort();

signals:
    void hostResolved(); // a host name was looked up (not raised for a numeric address)
    void connected();
    void disconnected();
    void status(const QString& text);
    void traceLine(const QString& line);
    void workBegin(FtpClient::WorkMode mode, qint64 total);
    void work(FtpClient::WorkMode mode, qint64 done);
    void workEnd(FtpClient::WorkMode mode);

private:
    class Private;
    std::unique_ptr<Private> d;
};
