#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

class QIODevice;
class RateBucket;

// How to reach and log in to one FTP server: as one of a console's profiles reads.
struct FtpEndpoint
{
    QString host; // "address[:port]"
    QString user;
    QString password;
    bool passive = false;
    bool trace = false;
};

// One FTP control connection (RFC 959) with its data connections and trace. Every operation is a
// coroutine on the program's one event loop: it starts at once, and whoever awaits it resumes
// when it is done. One operation at a time per connection; a second one is refused before
// anything is sent. abort() and closeConnection() work at any moment, also while an operation
// waits. Failures are thrown as the errors of platform/errors.h, at the co_await. Coroutine
// parameters are taken by value where they are read after a suspension.
class FtpClient : public QObject
{
    Q_OBJECT
public:
    enum class TransferType { Ascii, Image };
    enum class WorkMode { Read, Write };

    explicit FtpClient(QObject* parent = nullptr);
    // An operation still waiting here is never resumed: close the connection first to end it.
    ~FtpClient() override;

    // Host, user, password, mode and trace in one: the one way a connection is set up from a
    // profile.
    void configure(const FtpEndpoint& endpoint);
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
    // A log-in of USER and PASS alone (off by default): no TYPE and no SYST follow, the server's
    // own default type stays, and the next setTransferType() sends its TYPE whatever it asks for.
    void setBareLogin(bool on);

    // With it on (passive mode only), once a download's or a listing's data has all come, the next
    // transfer's PASV goes out at once, while the server's reply to this one is on its way, and
    // an upload's rename into place takes the next PASV along with its RNTO: one wait less per
    // file of a queue. The next transfer takes that reply as its own; any other
    // command first reads it and sends its own PASV when it needs one. A server that answers it
    // with anything but 227 gets a PASV of its own for every transfer from then on (said once,
    // as a status line).
    void setPassiveAhead(bool on);
    void setTraceEnabled(bool on);
    bool traceEnabled() const;

    // Limits for tests and special uses: the TCP connect (control and passive data, default 15 s)
    // and the wait for the replies an abort leaves behind (default 5 s).
    void setConnectTimeout(int ms);
    void setAbortTimeout(int ms);
    // How long the server may stay silent: no reply byte and no data byte moved either way (an
    // upload counts what the server takes from a full send buffer). Covers the greeting, every
    // reply and every transfer; a transfer that keeps moving never ends by it. 0 (the default)
    // waits as long as the server takes. Past it the connection is closed and the step throws
    // TimeoutError: "The console did not answer within N seconds."
    void setReplyTimeout(int ms);

    // The speed limits this connection's data draws from, received and sent (nullptr: none);
    // shared with other connections, and followed while data moves.
    void setRateLimits(std::shared_ptr<RateBucket> receive, std::shared_ptr<RateBucket> send);

    bool isOpen() const;
    // The first line of the server's greeting on the last log-in (server text); empty before one.
    QString greeting() const;
    bool isBusy() const; // an operation is running on this connection
    bool isTransferring() const; // a transfer's data connection is being set up or used
    // How long the server has sent nothing and taken nothing while an operation waits on it;
    // -1 while idle or closed.
    qint64 silentForMs() const;
    // The last transfer was stopped by abort(): it ended without an error, with part of the data.
    bool lastTransferAborted() const;

    // Resolve, TCP connect (connected() fires as soon as TCP stands), greeting, USER, PASS on 331,
    // TYPE (the current type, see setInitialTransferType()), SYST; with setBareLogin() no TYPE and
    // no SYST. Any failure closes the connection and throws.
    QCoro::Task<> connectAndLogin();
    // QUIT without reading a reply, then close; allowed while another operation waits, which
    // ends with "Connection Closed Gracefully.".
    void quit();
    // Close the control connection without QUIT; disconnected() fires only if it was open. An
    // operation waiting on it ends with "Connection Closed Gracefully.".
    void closeConnection();

    // TYPE A / TYPE I, sent only when the type changes.
    QCoro::Task<> setTransferType(TransferType type);
    QCoro::Task<> changeDir(QString dir);
    QCoro::Task<QString> printWorkingDir(); // text between the first two double quotes of the last reply line
    QCoro::Task<QByteArray> list();          // LIST without argument, raw data as sent
    // CWD dir, then LIST there; with setPassiveAhead() on, the listing's PASV goes with the CWD.
    // A refused CWD throws its refusal, and no LIST goes out.
    QCoro::Task<QByteArray> listIn(QString dir);
    QCoro::Task<QByteArray> machineList(QString folder); // MLSD folder (RFC 3659), raw data as sent
    QCoro::Task<> makeDir(QString name);
    QCoro::Task<> removeDir(QString name);
    QCoro::Task<> deleteFile(QString name);
    // SIZE; any reply accepted. 213 with a decimal number -> the size, anything else -> -1.
    QCoro::Task<qint64> size(QString name);
    // RETR into an open device (written as it arrives). The device must outlive the operation.
    // expectedSize: what SIZE announced (-1: unknown); a complete-looking transfer that brought
    // fewer bytes is an error, and more are not written: the transfer fails at that size.
    // restartAt > 0 resumes: REST restartAt, then RETR; the data continues the file from there
    // (expectedSize stays the whole file's). A refused REST throws ResumeRefusedError.
    QCoro::Task<> retrieve(QString remote, QIODevice* dest, qint64 expectedSize = -1, qint64 restartAt = 0);
    // SIZE (any reply accepted), then RETR into a new local file; "Destination file already
    // exists." when it exists. The size SIZE gave, else the one the 150 reply announces, is
    // required: a shorter file is an error. The data goes to "<localPath>.part" first, which
    // becomes localPath only when the transfer succeeded; after an abort or a failure the partial
    // file stays under that name. maxBytes (-1: none) refuses a larger file.
    // AskSize::No sends no SIZE: RETR alone, and only a size that the 150 reply announces is held
    // against the data.
    enum class AskSize { Yes, No };
    QCoro::Task<> retrieveToFile(QString remote, QString localPath, qint64 maxBytes = -1, AskSize askSize = AskSize::Yes);
    // STOR from an open device, from its current position to its end.
    QCoro::Task<> store(QIODevice* source, QString remote);
    // Continues an upload the server holds `offset` bytes of: REST offset, then STOR from that
    // position of source. A refused REST throws ResumeRefusedError.
    QCoro::Task<> storeResume(QIODevice* source, QString remote, qint64 offset);
    // APPE: adds source, from its current position, to the end of the remote file. A refused APPE
    // (500-502, 504) throws ResumeRefusedError.
    QCoro::Task<> append(QIODevice* source, QString remote);
    QCoro::Task<> storeFromFile(QString localPath, QString remote);
    QCoro::Task<> rename(QString from, QString to); // RNFR, RNTO (not sent if RNFR refused)
    // RNFR and RNTO sent together, one wait for both replies, for a server that answers the RNTO
    // of a refused RNFR with 503 (see probeRenameTogether()). Both replies are read; a refused
    // RNFR throws its own refusal whatever the RNTO got, a refused RNTO throws that one.
    QCoro::Task<> renameTogether(QString from, QString to);
    // Whether the server can be given RNFR and RNTO together: RNFR and RNTO of `name` onto
    // itself sent at once (nothing moves, whether the name exists or not); true only when the
    // RNFR was refused and the RNTO got 503, as a server that keeps them in order answers.
    QCoro::Task<bool> probeRenameTogether(QString name);
    QCoro::Task<int> sendRaw(QString line);                 // any reply accepted; returns its code
    // The same, with the whole reply: its code and every line as server text, joined by LF.
    struct RawReply
    {
        int code = 0;
        QString text;
    };
    QCoro::Task<RawReply> sendRawWithReply(QString line);
    // Ends the running operation at once; does nothing while idle.
    // In a transfer, whether data flows or not: ABOR, close the data connection, then the
    // transfer reads what the server owes and ends. retrieve() and retrieveToFile() return with
    // lastTransferAborted(), store(), storeResume(), append() and storeFromFile() throw
    // ConnectionClosedError, list() throws AbortedError (an unfinished listing is none).
    // While a plain command's reply (or the log-in's, or one before the transfer's command) is
    // awaited, that reply could no longer be told from the next one: the connection is closed
    // and the operation throws AbortedError (the downloads return as above).
    void abort();

signals:
    void hostResolved(); // a host name was looked up (not raised for a numeric address)
    void connected();
    // The server's 220 greeting arrived (its first line), before USER goes out.
    void greeted(const QString& firstLine);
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
