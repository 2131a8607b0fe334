#pragma once

// Real FTP servers on free loopback ports for the tests: the fake console (pyftpdlib under the
// system Python, tests/peers/fake_console.py) and vsftpd in the foreground with its own
// configuration. Both serve their folder as "/"; vsftpd's sessions are chroot()ed to it. Both stop
// when their object is destroyed.
//
//   FakeConsole console;
//   QVERIFY2(console.start({.user = "xbox", .password = "xbox", .listStyle = FakeConsole::Dos}),
//            qPrintable(console.errorString()));
//   client.setHost(console.address());            // "127.0.0.1:<port>"
//   ... console.commands() -> {"USER xbox", "PASS xbox", "TYPE I", ...}   (PASS as received)
//   console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer("CWD"));
//
//   Vsftpd vsftpd;
//   QVERIFY2(vsftpd.start(), qPrintable(vsftpd.errorString()));
//   client.setHost(vsftpd.address()); client.setUser(vsftpd.user()); client.setPassword(vsftpd.password());

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class FakeConsole
{
public:
    enum ListStyle { Unix, Dos };

    struct Options
    {
        QString user = QStringLiteral("xbox");
        QString password = QStringLiteral("xbox");
        QString noPasswordUser; // a user logged in by USER alone (230, no PASS); empty = none
        ListStyle listStyle = Unix;
        QString pasvHost; // address announced in PASV replies instead of 127.0.0.1; empty = real one
        QString root;     // folder served as "/"; empty = a fresh temporary folder
        quint16 port = 0; // 0 = any free port (a console switched off and on again keeps its own)
        // The loopback address it listens on: 127.0.0.2 to 127.0.0.9 reach it as well as
        // 127.0.0.1 does (Linux routes all of 127.0.0.0/8 to loopback), so that several
        // consoles can have addresses of their own, and ports of the same number.
        QString host = QStringLiteral("127.0.0.1");
        // A real console's network card and processor: bytes/s shared by all data connections
        // together, both ways (0: no limit; a 100 Mbit card moves about 11,500,000), and how
        // late every reply goes out.
        qint64 wireBytesPerSecond = 0;
        int replyDelayMs = 0;
    };

    // What the console does wrong, from the next command on, until changed or behave().
    struct Misbehaviour
    {
        enum class Kind {
            None,
            RawReply,
            NeverAnswer,
            DropDuringTransfer,
            SlowTransfer,
            NoPreliminaryReply,
            FinalReplyBeforeDataEnd,
            Stall,
            CutShort,
            Endless
        };
        Kind kind = Kind::None;
        QString command;         // the command word it hits ("RETR"; "GREETING" = the banner); empty = every command
        QByteArray bytes;        // RawReply: sent instead of the normal answer
        bool dribble = false;    // RawReply: one byte at a time, 5 ms apart
        bool closeAfter = false; // RawReply: the console closes the connection afterwards
        qint64 count = 0;        // DropDuringTransfer, Stall, CutShort: data bytes moved first; SlowTransfer: bytes/s
        bool once = false;       // only the first matching command
        int skip = 0;            // RawReply, NeverAnswer: the first `skip` matching commands are answered as usual

        static Misbehaviour rawReply(const QString& command, const QByteArray& bytes, bool dribble = false, bool closeAfter = false);
        static Misbehaviour neverAnswer(const QString& command);
        // Control and data connections closed after `bytes` data bytes of that transfer command.
        static Misbehaviour dropDuringTransfer(const QString& command, qint64 bytes);
        // The transfer command freezes after `bytes` data bytes, like a hung console or a pulled
        // cable: no more data either way (an upload is no longer read), no final reply, both
        // connections stay open. With 0 the command gets no answer at all (no 150) and the data
        // connection never opens (a PORT is answered without connecting back). Later commands, an
        // ABOR among them, are answered.
        static Misbehaviour stall(const QString& command, qint64 bytes);
        // The data connection of that transfer command (RETR, LIST) closed after `bytes`, then 226
        // as if the data were complete.
        static Misbehaviour cutShort(const QString& command, qint64 bytes);
        // The data of that transfer command (RETR) goes on after the file's own bytes, without
        // end, until the client closes; SIZE and the listing still give the file's real size.
        static Misbehaviour endless(const QString& command);
        // Every data connection moves at most that many bytes a second, in small even steps.
        static Misbehaviour slowTransfer(qint64 bytesPerSecond);
        static Misbehaviour noPreliminaryReply();
        static Misbehaviour finalReplyBeforeDataEnd();
    };

    FakeConsole();
    ~FakeConsole();
    FakeConsole(const FakeConsole&) = delete;
    FakeConsole& operator=(const FakeConsole&) = delete;

    // Starts and waits until the console listens; false with errorString() when it cannot.
    bool start(const Options& options);
    bool start() { return start(Options()); }
    void stop();
    bool isRunning() const;
    QString errorString() const;

    quint16 port() const;
    QString address() const; // "127.0.0.1:<port>" (its host), as typed into an address field
    QString host() const;
    QString root() const;    // the served folder; put files here to offer them

    // Every command line received so far, in order, exactly as sent (PASS with its password).
    QStringList commands() const;
    void clearCommands();
    // Waits (handling events) until a received line starts with `prefix`; true when seen.
    bool waitForCommand(const QString& prefix, int timeoutMs = 5000) const;

    void setMisbehaviour(const Misbehaviour& misbehaviour);
    void behave();

private:
    struct State;
    std::unique_ptr<State> d;
};

class Vsftpd
{
public:
    struct Options
    {
        QString root;          // folder served as "/" (write enabled, sessions chroot()ed to it); empty = a fresh temporary folder
        qint64 maxRate = 0;    // bytes per second per transfer; 0 = unlimited
    };

    Vsftpd();
    ~Vsftpd();
    Vsftpd(const Vsftpd&) = delete;
    Vsftpd& operator=(const Vsftpd&) = delete;

    bool start(const Options& options);
    bool start() { return start(Options()); }
    // Serves `root` (made when missing); everything else as by default.
    bool start(const QString& root)
    {
        Options options;
        options.root = root;
        return start(options);
    }
    void stop();
    bool isRunning() const;
    QString errorString() const;

    quint16 port() const;
    QString address() const; // "127.0.0.1:<port>"
    QString root() const;
    // The one account, which exists only inside vsftpd's namespaces; any password lets it in.
    QString user() const { return QStringLiteral("tester"); }
    QString password() const { return QStringLiteral("tester"); }

private:
    struct State;
    std::unique_ptr<State> d;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 freeLoopbackPort();

// Starts consoles[i] on hosts[i] (loopback addresses), all on one port number, as real consoles
// share port 21; false with the first error in *error.
bool startOnOnePort(FakeConsole* consoles, const QStringList& hosts, QString* error);
// The same with each console's own options (its host among them; the port is chosen here).
bool startOnOnePort(FakeConsole* consoles, const QList<FakeConsole::Options>& options, QString* error);
