// The FTP engine against real servers on loopback: the fake console (pyftpdlib) and vsftpd.

#include "peers.h"
#include "platform/tasks/run_to_end.h"
#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_protocol.h"
#include "test_files.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Decides whether closeEndsWaitingOperation() compiles its __lsan::ScopedDisabler. The lsan header
// is included in this branch alone, so code that names __lsan has to stay behind this macro.
#define QR_LEAK_CHECKER 1
#else
#define QR_LEAK_CHECKER 0
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Chooses which of the fixture's two servers a data row runs against; newClient() and root()
// branch on it. Expected codes can differ between the two, as commands() shows for a refused STOR.
enum class ServerKind { Console, Vsftpd };

// What a client reported, in order, for one test.
struct Recorder
{
    // Trace lines start with "Sent: " or "Recv: " for traffic, and a sent line ends in "<EOL>" in
    // place of its CR LF. Tests filter on these prefixes, so a change of the trace format breaks
    // them here.
    QStringList trace;
    QStringList status;
    QStringList events; // connected, disconnected, begin:<mode>:<total>, end:<mode>
    // Running totals, not block sizes: transfers() requires them to be sorted and the last one to
    // equal the file's size. An empty transfer may leave the list empty.
    QList<qint64> work;

    // Subscribes to the client's signals, so whatever was emitted before the call is missing.
    // Tests attach before connectAndLogin() to see the log-in as well.
    void attach(FtpClient& c)
    {
        c.setTraceEnabled(true);
        QObject::connect(&c, &FtpClient::traceLine, &c, [this](const QString& l) { trace << l; });
        QObject::connect(&c, &FtpClient::status, &c, [this](const QString& s) { status << s; });
        QObject::connect(&c, &FtpClient::connected, &c, [this] { events << "connected"; });
        QObject::connect(&c, &FtpClient::disconnected, &c, [this] { events << "disconnected"; });
        QObject::connect(&c, &FtpClient::hostResolved, &c, [this] { events << "resolved"; });
        // The total becomes part of the event text: uploading 5 bytes gives "begin:write:5", while
        // a download gives "begin:read:0", because the size is not announced at that point.
        QObject::connect(&c, &FtpClient::workBegin, &c, [this](FtpClient::WorkMode m, qint64 total) {
            events << QStringLiteral("begin:%1:%2").arg(m == FtpClient::WorkMode::Read ? "read" : "write").arg(total);
        });
        QObject::connect(&c, &FtpClient::work, &c, [this](FtpClient::WorkMode, qint64 done) { work << done; });
        QObject::connect(&c, &FtpClient::workEnd, &c, [this](FtpClient::WorkMode m) {
            events << QStringLiteral("end:%1").arg(m == FtpClient::WorkMode::Read ? "read" : "write");
        });
    }
    // Compares whole entries, so count("end:read") works but count("begin") finds nothing, as the
    // begin entries carry mode and total. Tests use filter() for those.
    int count(const QString& event) const { return events.count(event); }
};

// Files whose names are raw bytes: QFile would read the name as UTF-8 and change it.
bool writeRawNamedFile(const QByteArray& path, const QByteArray& data)
{
    // fopen hands the bytes to the kernel as they are, so a name such as "j", 0xE9, ".bin" is
    // created with exactly that single byte in it.
    std::FILE* f = std::fopen(path.constData(), "wb");
    if (!f)
        return false;
    // With an element size of 1, fwrite returns the number of bytes written, so a short write
    // shows up as a smaller number than the size asked for.
    const bool written = std::fwrite(data.constData(), 1, size_t(data.size()), f) == size_t(data.size());
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, since buffered bytes may only reach the disk, or fail to, at this point.
    return std::fclose(f) == 0 && written;
}

// Returns the marker text "<missing>" when the file cannot be opened. A comparison then fails with
// a readable value, and a missing file is not mistaken for an empty one.
QByteArray readRawNamedFile(const QByteArray& path)
{
    QByteArray data;
    std::FILE* f = std::fopen(path.constData(), "rb");
    if (!f)
        return "<missing>";
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.append(buffer, qsizetype(n));
    std::fclose(f);
    return data;
}

// Asks only whether the name exists, passing the bytes unchanged to the kernel; permissions to
// read or write play no part.
bool rawNameExists(const QByteArray& path)
{
    return ::access(path.constData(), F_OK) == 0;
}

// A listing's names, for listings whose names hold no blank.
QStringList lastFields(const QByteArray& listing)
{
    QStringList names;
    // Takes what follows the last blank of each line: "drwxr-xr-x 1 ftp ftp 0 Jan 01 12:00 Apps"
    // gives "Apps". A name such as "my game.xbe" would come back as "game.xbe", hence the
    // condition above.
    for (const QString& line : ftp::splitListing(listing))
        names << line.section(QLatin1Char(' '), -1);
    return names;
}

// A listening socket whose backlog is full, so a further connect is never answered.
class SilentListener
{
public:
    // Listens with a backlog of 0 and never accepts, then opens connections of its own until the
    // kernel's queue is full. After that the kernel leaves a new connection attempt unanswered,
    // and a client runs into its own connect time-out instead of a refusal.
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(m_fd, 0);
        // The bind asked for port 0, so the kernel chose a port. Reading the address back fills it
        // into the same structure, which then serves as the target for the filler connections.
        socklen_t len = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, because a filler that finds the queue already full would otherwise
            // hold up this constructor in connect() for as long as the kernel keeps retrying.
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            m_fillers << c;
        }
        // Gives the fillers' handshakes time to finish, so that the queue is full before the
        // test's own client tries to connect.
        QTest::qWait(100);
    }
    ~SilentListener()
    {
        for (int c : m_fillers)
            ::close(c);
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd;
    quint16 m_port = 0;
    // These sockets stay open for the object's whole life; they are what occupies the queue.
    QList<int> m_fillers;
};

// One FTP session on its own thread, for reply orders pyftpdlib cannot be made to send. The
// script answers the commands it wants (returns true); the rest get the usual answers.
class ScriptedServer
{
public:
    // The sockets of the one session, with -1 for "not open". The server thread opens them and
    // closes them when run() ends, so a script uses them but does not close them; it does close
    // the socket that acceptData() returns.
    struct Session
    {
        int ctrl = -1;
        int dataListener = -1;
        // MSG_NOSIGNAL matters because the server lives in the test process: writing to a
        // connection the client has closed would otherwise raise SIGPIPE and end the whole test
        // program.
        void send(const QByteArray& bytes) const { ::send(ctrl, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }
        // Blocks the server thread until the client connects to the port of the last PASV answer.
        // It is meaningful only after a PASV, since until then there is no listener to accept
        // from.
        int acceptData() const { return ::accept(dataListener, nullptr, nullptr); }
    };
    using Script = std::function<bool(Session&, const QByteArray& verb)>;

    // Binds and listens before the thread starts, so address() is valid as soon as the object
    // exists, and a client that connects before the thread reaches accept() waits in the queue.
    // The thread starts in the body, after every member, the mutex and the command list included,
    // has been constructed.
    explicit ScriptedServer(Script script)
        : m_script(std::move(script))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(m_listener, 1);
        socklen_t len = sizeof(a);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    // Shutting the sockets down makes a blocked accept() or recv() in run() return, which lets the
    // thread finish; without it the join would wait for a client that may never speak again. The
    // listener is closed only after the join, when the thread can no longer use it.
    ~ScriptedServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::shutdown(m_session.ctrl, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    // Returns a copy taken under the lock, as the server thread may be appending at the same
    // moment. The lines are kept as received, without their line end and in the case the client
    // used.
    QStringList commands() const
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }

private:
    // Port 0 lets the kernel pick a free port on bind; the caller then reads it back with
    // getsockname().
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }

    // The server thread: accepts one client, greets it, and then handles one command at a time
    // until the client closes or the destructor shuts the socket down. While a script sleeps or
    // sends data, later commands wait unread in the socket, so replies keep the order of the
    // commands.
    void run()
    {
        Session& s = m_session;
        s.ctrl = ::accept(m_listener, nullptr, nullptr);
        if (s.ctrl < 0)
            return;
        s.send("220 scripted\r\n");
        QByteArray line;
        char ch;
        // Reading a byte at a time means no bytes of a following command are ever held back in a
        // buffer here. Zero (closed) and -1 (failed) both end the session.
        while (::recv(s.ctrl, &ch, 1, 0) == 1) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            // Drops the CR of a CR LF pair; a line that ended in a bare LF is left whole, as
            // chop(0) changes nothing.
            line.chop(line.endsWith('\r') ? 1 : 0);
            {
                // The lock covers the append only. The script runs outside it, so commands() does
                // not block while a script sleeps or waits for a data connection.
                std::lock_guard lock(m_mutex);
                m_commands << QString::fromLatin1(line);
            }
            // The upper-cased verb is for dispatch only. Splitting an empty line still gives one
            // empty element, so constFirst() is valid for a blank command, which ends up with the
            // 500 answer.
            const QByteArray verb = line.split(' ').constFirst().toUpper();
            line.clear();
            // True means the script has sent whatever the client should see. Falling through as
            // well would add a second answer and shift every later reply by one.
            if (m_script(s, verb))
                continue;
            if (verb == "USER")
                s.send("331 pw\r\n");
            else if (verb == "PASS")
                s.send("230 ok\r\n");
            else if (verb == "TYPE" || verb == "NOOP")
                s.send("200 ok\r\n");
            else if (verb == "SYST")
                s.send("215 UNIX\r\n");
            else if (verb == "PWD")
                s.send("257 \"/\" is cwd\r\n");
            else if (verb == "PASV") {
                // Each PASV gets a new listener, so the previous one has to go first or its
                // descriptor would be lost.
                if (s.dataListener >= 0)
                    ::close(s.dataListener);
                // The listener is ready before the 227 goes out, so the client can connect at
                // once, even if the script calls acceptData() later.
                s.dataListener = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a = loopback(0);
                ::bind(s.dataListener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
                ::listen(s.dataListener, 1);
                socklen_t len = sizeof(a);
                ::getsockname(s.dataListener, reinterpret_cast<sockaddr*>(&a), &len);
                // The 227 reply carries the port as two bytes, high byte first: port 50000 becomes
                // 195,80, since 195 * 256 + 80 = 50000.
                const quint16 p = ntohs(a.sin_port);
                s.send(QStringLiteral("227 Entering Passive Mode (127,0,0,1,%1,%2)\r\n").arg(p >> 8).arg(p & 0xff).toLatin1());
            } else
                s.send("500 ?\r\n");
        }
        if (s.dataListener >= 0)
            ::close(s.dataListener);
        ::close(s.ctrl);
    }

    // Called on the server's thread, not the test's. What a script captures by reference has to
    // outlive the server and must not be changed by the test meanwhile.
    Script m_script;
    int m_listener = -1;
    quint16 m_port = 0;
    Session m_session;
    std::thread m_thread;
    // Mutable so that the const commands() can lock it.
    mutable std::mutex m_mutex;
    // Written by the server thread and read by the test; touch it only with m_mutex held.
    QStringList m_commands;
};

// A destination that refuses every byte, like a full disk.
class RefusingDevice : public QIODevice
{
protected:
    qint64 readData(char*, qint64) override { return -1; }
    // The error string set here is what the client's FileError has to carry on:
    // fileErrorAfterFinalReply() looks for it in the error's text. Returning -1 makes
    // QIODevice::write() fail.
    qint64 writeData(const char*, qint64) override
    {
        setErrorString(QStringLiteral("No space left on device"));
        return -1;
    }
};

// An upload source that never ends, as a pipe would be.
class EndlessSource : public QIODevice
{
public:
    // Declaring the device sequential tells QIODevice, and code that asks, that there is no
    // position to seek to and no fixed size.
    bool isSequential() const override { return true; }

protected:
    // Fills the whole buffer each time, so an upload from here can stop only because the other
    // side stops reading. silenceTimeout() relies on that to stall a STOR after the socket buffers
    // are full.
    qint64 readData(char* data, qint64 maxSize) override
    {
        std::memset(data, 'z', size_t(maxSize));
        return maxSize;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
};

} // namespace

// Lets QTest::addColumn and QFETCH carry the type. The macro specialises a Qt template, so it has
// to stand at global scope, outside the unnamed namespace that holds the enum.
Q_DECLARE_METATYPE(ServerKind)
Q_DECLARE_METATYPE(FtpClient::TransferType)

class TestFtp : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, and cleanup() after every data row, failed
    // ones included. Both are found by their names.
    void initTestCase();
    void cleanup();

    // Pure protocol pieces.
    void replyFraming_data();
    // Qt Test pairs a slot with the one of the same name ending in _data: the latter fills a
    // table, and the test then runs once per row. A test without such a partner runs once.
    void replyFraming();
    void pasvReply_data();
    void pasvReply();
    void hostPort_data();
    void hostPort();
    void sentTrace_data();
    void sentTrace();
    void serverTextRoundTrip_data();
    void serverTextRoundTrip();
    void announcedSize_data();
    void announcedSize();

    // Against the servers.
    void login_data();
    void login();
    void statusAndTraceOnConnectAndQuit();
    void connectFailures_data();
    void connectFailures();
    void commands_data();
    void commands();
    void rawCommands();
    void refusesLineBreaks_data();
    void refusesLineBreaks();
    void listingStyles_data();
    void listingStyles();
    void transfers_data();
    void transfers();
    void transferTypeSentOnlyOnChange();
    void bareLogin_data();
    void bareLogin();
    void transferTypeKeptAcrossReconnect_data();
    void transferTypeKeptAcrossReconnect();
    void namesOutsideUtf8();
    void sparseFileSize_data();
    void sparseFileSize();
    void abortTransfer_data();
    void abortTransfer();
    void serverDropsMidTransfer_data();
    void serverDropsMidTransfer();
    void unusualTransferReplies_data();
    void unusualTransferReplies();
    void pasvNamingAnotherHost();
    void activeConnectionFromStranger();
    void misbehavingReplies_data();
    void misbehavingReplies();
    void closeDuringSilentWait();
    void closeDuringHostLookup_data();
    void closeDuringHostLookup();
    void secondOperationRefusedDuringWait();
    void notOpenAndDroppedWhileIdle();
    void fileErrorAfterFinalReply();
    void abortAnsweredWith200();
    // One event loop: each connection's operations end on their own.
    void independentConnections();
    // Two clients in active mode on one fake console: neither wedges the other.
    void twoActiveConnectionsAtOnce();
    void abortStalledTransfer_data();
    void abortStalledTransfer();
    void closeEndsWaitingOperation();
    // Nothing lost, nothing unbounded.
    void downloadFaults_data();
    void downloadFaults();
    void replyTimeout_data();
    void replyTimeout();
    void silenceTimeout_data();
    void silenceTimeout();
    void slowTransferWithinLimit_data();
    void slowTransferWithinLimit();
    void abortStalledStep_data();
    void abortStalledStep();
    void abortWhileIdle();
    void shortDownloadToFile_data();
    void shortDownloadToFile();
    void downloadFailingOnLastFlush_data();
    void downloadFailingOnLastFlush();
    void uploadOfShrinkingFile_data();
    void uploadOfShrinkingFile();

private:
    // The fixture owns the client, and the pointer is valid until cleanup() clears m_clients. The
    // mode defaults to active, where the server connects back to the client.
    FtpClient* newClient(ServerKind kind, bool passive = false);
    // The local directory the chosen server serves as "/", which lets a test place files and check
    // results without going through FTP.
    QString root(ServerKind kind) const { return kind == ServerKind::Console ? m_console.root() : m_vsftpd.root(); }

    // Started once and shared by the tests. A test that needs special start options, such as a
    // listing style or a foreign PASV host, starts a console of its own instead.
    FakeConsole m_console;
    Vsftpd m_vsftpd;
    // Holding pointers keeps each client at a fixed address when the vector grows, so the raw
    // pointers that newClient() gave out earlier remain usable.
    std::vector<std::unique_ptr<FtpClient>> m_clients;
};

// If either server fails to start, Qt Test runs none of the test functions, and the message shows
// the server's own error.
void TestFtp::initTestCase()
{
    QVERIFY2(m_console.start(), qPrintable(m_console.errorString()));
    QVERIFY2(m_vsftpd.start(), qPrintable(m_vsftpd.errorString()));
}

// Ends any misbehaviour a test has set, so that the next row meets a normal console even when this
// row failed halfway, and then destroys the clients the row created.
void TestFtp::cleanup()
{
    m_console.behave();
    m_clients.clear();
}

// Configures a client for the chosen server but does not connect it, so a test can still change
// the host, the time-outs or the initial transfer type before connectAndLogin().
FtpClient* TestFtp::newClient(ServerKind kind, bool passive)
{
    auto c = std::make_unique<FtpClient>();
    if (kind == ServerKind::Console) {
        c->setHost(m_console.address());
        c->setUser("xbox");
        c->setPassword("xbox");
    } else {
        c->setHost(m_vsftpd.address());
        c->setUser(m_vsftpd.user());
        c->setPassword(m_vsftpd.password());
    }
    c->setPassive(passive);
    m_clients.push_back(std::move(c));
    // Read back from the vector, because the local pointer is empty after the move.
    return m_clients.back().get();
}

// ---------------------------------------------------------------------------------------------

void TestFtp::replyFraming_data()
{
    QTest::addColumn<QByteArray>("input");
    // The codes of the replies that are complete, in order. An empty list means that no reply came
    // out, either because the input is unfinished or because it was rejected.
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<int>("error");
    // Errors travel through the table as int, which needs no metatype declaration for the framer's
    // enum.
    const int none = int(ftp::ReplyFramer::Error::None);

    QTest::newRow("single") << QByteArray("220 ready\r\n") << QList<int>{220} << "220 ready" << none;
    QTest::newRow("two in one read") << QByteArray("150 go\r\n226 done\r\n") << QList<int>{150, 226} << "226 done" << none;
    QTest::newRow("LF only") << QByteArray("200 ok\n") << QList<int>{200} << "200 ok" << none;
    // Missing the LF is not an error: the line may still be on its way, so there is neither a
    // reply nor a complaint.
    QTest::newRow("incomplete line waits") << QByteArray("200 ok") << QList<int>{} << "" << none;
    QTest::newRow("multi-line") << QByteArray("230-Welcome\r\n  to the box\r\n230 Logged in\r\n") << QList<int>{230} << "230 Logged in" << none;
    // After "211-" only a line starting with "211" and a blank ends the reply. "200 not the end"
    // has the wrong code and "211-still not" has the dash, so both belong to the text.
    QTest::newRow("other codes inside multi-line") << QByteArray("211-Status\r\n200 not the end\r\n211-still not\r\n211 End\r\n")
                                                   << QList<int>{211} << "211 End" << none;
    // The line "221 Bye" would be a complete reply on its own, but inside an open 220 block it is
    // text, so the framer goes on waiting for a 220.
    QTest::newRow("mismatched end keeps waiting") << QByteArray("220-Hello\r\n221 Bye\r\n") << QList<int>{} << "" << none;
    QTest::newRow("bare code ends multi-line") << QByteArray("220-Hello\r\n220\r\n") << QList<int>{220} << "220" << none;
    QTest::newRow("lone CR stays in the line") << QByteArray("200 a\rb\r\n") << QList<int>{200} << "200 a\rb" << none;
    // The four characters "200 " plus MaxReplyLine - 4 letters make exactly MaxReplyLine, line end
    // not counted: the longest line that is accepted.
    QTest::newRow("line of 8 KiB") << QByteArray("200 " + QByteArray(ftp::MaxReplyLine - 4, 'a') + "\r\n") << QList<int>{200}
                                   << QString("200 " + QString(ftp::MaxReplyLine - 4, 'a')) << none;
    // Four characters over the limit, with the line end present.
    QTest::newRow("line over 8 KiB") << QByteArray("200 " + QByteArray(ftp::MaxReplyLine, 'a') + "\r\n") << QList<int>{} << ""
                                     << int(ftp::ReplyFramer::Error::LineTooLong);
    // The limit has to act without waiting for a LF; otherwise a server that never sends one could
    // make the buffer grow for ever.
    QTest::newRow("endless line without LF") << QByteArray(ftp::MaxReplyLine + 10, 'a') << QList<int>{} << ""
                                             << int(ftp::ReplyFramer::Error::LineTooLong);
    // Builds one multi-line reply from lines of 1003 bytes, line end included. Each line is far
    // below the line limit, so only the limit on the whole reply can reject it.
    QByteArray huge = "250-start\r\n";
    while (huge.size() <= ftp::MaxReplySize)
        huge += " " + QByteArray(1000, 'x') + "\r\n";
    QTest::newRow("reply over 64 KiB") << QByteArray(huge + "250 end\r\n") << QList<int>{} << ""
                                       << int(ftp::ReplyFramer::Error::ReplyTooLong);
    // The length is given explicitly because the literal holds a NUL, at which a plain conversion
    // would stop. The nine bytes are "200 a", the NUL, "b", CR and LF.
    QTest::newRow("NUL byte") << QByteArray("200 a\0b\r\n", 9) << QList<int>{} << "" << int(ftp::ReplyFramer::Error::NulByte);
    QTest::newRow("garbage") << QByteArray("hello there\r\n") << QList<int>{} << "" << int(ftp::ReplyFramer::Error::Malformed);
    // Has the shape of a reply, three digits and a blank, but 600 is outside the range of codes
    // the framer accepts.
    QTest::newRow("code out of range") << QByteArray("600 no\r\n") << QList<int>{} << "" << int(ftp::ReplyFramer::Error::Malformed);
    // An error does not discard what was already complete: the 200 can still be taken, and the
    // error is reported beside it.
    QTest::newRow("replies before garbage are kept") << QByteArray("200 ok\r\nxx\r\n") << QList<int>{200} << "200 ok"
                                                     << int(ftp::ReplyFramer::Error::Malformed);
}

void TestFtp::replyFraming()
{
    QFETCH(QByteArray, input);
    QFETCH(QList<int>, codes);
    QFETCH(QString, lastLine);
    QFETCH(int, error);
    // Whole, and one byte at a time: framing must not depend on how TCP cuts the stream.
    for (int step : {int(input.size()), 1}) {
        // A new framer for each way of cutting, so nothing is carried over from the first pass to
        // the second.
        ftp::ReplyFramer framer;
        for (qsizetype i = 0; i < input.size(); i += step)
            framer.feed(QByteArrayView(input).sliced(i, qMin<qsizetype>(step, input.size() - i)));
        QList<int> got;
        QString last;
        // One feed can complete several replies, so the queue is drained. After the loop, last
        // holds the final reply's closing line, or stays empty when there was none.
        while (framer.hasReply()) {
            const ftp::Reply r = framer.takeReply();
            got << r.code;
            last = r.lastLine();
        }
        QCOMPARE(got, codes);
        QCOMPARE(last, lastLine);
        QCOMPARE(int(framer.error()), error);
        // The error text has to be present exactly when there is an error.
        QCOMPARE(framer.errorText().isEmpty(), error == int(ftp::ReplyFramer::Error::None));
    }
}

void TestFtp::pasvReply_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("port"); // -1: unusable

    // The last two numbers are the port's high and low byte: 195 * 256 + 80 = 50000.
    QTest::newRow("parentheses") << QByteArray("227 Entering Passive Mode (127,0,0,1,195,80).") << 195 * 256 + 80;
    QTest::newRow("no parentheses") << QByteArray("227 Entering Passive Mode 127,0,0,1,4,1") << 4 * 256 + 1;
    // Neither words nor parentheses are needed; the six numbers are found wherever they start.
    QTest::newRow("equals sign") << QByteArray("227 =127,0,0,1,0,21") << 21;
    // The first four numbers are checked for their range but otherwise left alone, and the port is
    // 1 * 256 + 2 = 258. pasvNamingAnotherHost() shows the same for a whole transfer.
    QTest::newRow("foreign host, port still read") << QByteArray("227 Entering Passive Mode (10,9,8,7,1,2)") << 258;
    QTest::newRow("field over 255") << QByteArray("227 Entering Passive Mode (127,0,0,1,256,1)") << -1;
    QTest::newRow("host field over 255") << QByteArray("227 Entering Passive Mode (127,0,0,300,1,1)") << -1;
    QTest::newRow("port 0") << QByteArray("227 Entering Passive Mode (127,0,0,1,0,0)") << -1;
    QTest::newRow("five numbers") << QByteArray("227 Entering Passive Mode (127,0,0,1,4)") << -1;
    // The value 4 would be in range, but a field of more than three digits is refused.
    QTest::newRow("four-digit field") << QByteArray("227 (127,0,0,1,0004,1)") << -1;
    QTest::newRow("nothing") << QByteArray("227") << -1;
}

void TestFtp::pasvReply()
{
    QFETCH(QByteArray, text);
    QFETCH(int, port);
    const auto got = ftp::parsePasvPort(text);
    // The parser returns an empty optional for an unusable reply, which is mapped to the -1 of the
    // table.
    QCOMPARE(got ? int(*got) : -1, port);
}

void TestFtp::hostPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // -1: invalid

    QTest::newRow("address") << "192.168.0.2" << "192.168.0.2" << 21;
    QTest::newRow("address:port") << "127.0.0.1:2121" << "127.0.0.1" << 2121;
    QTest::newRow("name:port") << "xbox:21" << "xbox" << 21;
    // Several colons without brackets are read as a bare IPv6 address with the default port, not
    // as host "::" and port 1.
    QTest::newRow("IPv6 bare") << "::1" << "::1" << 21;
    // The brackets mark where the address ends, so the port after them can be told apart; they are
    // not part of the resulting host.
    QTest::newRow("IPv6 bracketed with port") << "[::1]:2121" << "::1" << 2121;
    QTest::newRow("port 0") << "xbox:0" << "" << -1;
    // 65535 is the largest port number, so this is the first value beyond it.
    QTest::newRow("port too large") << "xbox:65536" << "" << -1;
    QTest::newRow("port not a number") << "xbox:ftp" << "" << -1;
    QTest::newRow("empty port") << "xbox:" << "" << -1;
    QTest::newRow("empty") << "" << "" << -1;
}

void TestFtp::hostPort()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    // The 21 passed here is the default for texts without a port, which is why the rows without
    // one expect 21.
    const ftp::HostPort hp = ftp::splitHostPort(text, 21);
    QCOMPARE(hp.ok, port != -1);
    // For a refused text only the ok flag is checked; host and port carry no promise then.
    if (hp.ok) {
        QCOMPARE(hp.host, host);
        QCOMPARE(int(hp.port), port);
    }
}

void TestFtp::sentTrace_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("traced");

    QTest::newRow("command") << QByteArray("USER xbox\r\n") << "USER xbox<EOL>";
    QTest::newRow("password masked") << QByteArray("PASS secret\r\n") << "PASS ***<EOL>";
    // The command word is recognised in either case, but the trace keeps it as typed.
    QTest::newRow("typed in lower case") << QByteArray("pass secret\r\n") << "pass ***<EOL>";
    QTest::newRow("leading blank") << QByteArray(" PASS secret\r\n") << " PASS ***<EOL>";
    // The mask appears although no password was given, so the trace does not tell an empty
    // password from a real one.
    QTest::newRow("empty password") << QByteArray("PASS\r\n") << "PASS ***<EOL>";
    QTest::newRow("tab after the word") << QByteArray("PASS\tsecret\r\n") << "PASS ***<EOL>";
    // Blank, tab and vertical tab all count as the end of the word. If one of them did not, the
    // password behind it would appear in the trace.
    QTest::newRow("vertical tab after the word") << QByteArray("PASS\vsecret\r\n") << "PASS ***<EOL>";
    QTest::newRow("leading tab") << QByteArray("\tPASS secret\r\n") << "\tPASS ***<EOL>";
    // Only the exact word is masked, so a longer word beginning with PASS is traced in full.
    QTest::newRow("longer word is not PASS") << QByteArray("PASSWORD x\r\n") << "PASSWORD x<EOL>";
    // Only the final CR LF turns into "<EOL>"; line-end characters inside the text stay as they
    // are.
    QTest::newRow("lone CR and LF stay") << QByteArray("a\rb\nc\r\n") << "a\rb\nc<EOL>";
}

void TestFtp::sentTrace()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, traced);
    QCOMPARE(ftp::sentTraceText(block), traced);
}

void TestFtp::serverTextRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    // A byte that is not part of valid UTF-8 is shown as U+DC00 plus its value: 0xE9 becomes
    // U+DCE9. Valid UTF-8 never decodes to a lone low surrogate, so the encoder can tell such a
    // character from real text and restore the byte.
    auto escaped = [](uchar byte) { return QString(QChar(char16_t(0xDC00 + byte))); };
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    // The 256 bytes in rising order contain no valid multi-byte sequence, since each lead byte is
    // followed by another lead byte and not by a continuation. So everything from 0x80 up is
    // expected as an escape.
    QString everyByteShown;
    for (int b = 0; b < 256; ++b)
        everyByteShown += b < 0x80 ? QString(QChar(b)) : escaped(uchar(b));

    QTest::newRow("ASCII") << QByteArray("drwxr-xr-x 1 ftp ftp 0 Jan 01 12:00 Apps") << "drwxr-xr-x 1 ftp ftp 0 Jan 01 12:00 Apps";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("UTF-8 two to four bytes") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")
                                              << QStringLiteral("caf\u00e9 \u20ac \U0001F600");
    // U+1F480 is stored in a QString as the pair D83D DC80, whose second half equals the escape
    // for byte 0x80. The encoder has to treat the pair as one character and escape only lone
    // surrogates.
    QTest::newRow("UTF-8 whose low surrogate looks escaped") << QByteArray("\xf0\x9f\x92\x80") << QStringLiteral("\U0001F480");
    // U+FFFD is valid text when the server really sends it. A decoder that took its presence as
    // the sign of a decoding error would get this row wrong.
    QTest::newRow("UTF-8 replacement character") << QByteArray("a\xef\xbf\xbd") << QStringLiteral("a\ufffd");
    QTest::newRow("Latin-1") << QByteArray("j\xe9.bin") << "j" + escaped(0xE9) + ".bin";
    QTest::newRow("Windows-1252 quotes") << QByteArray("\x93x\x94") << escaped(0x93) + "x" + escaped(0x94);
    // The decision is made per sequence, not per line: C3 A9 is read as one letter, while the lone
    // E9 after it is escaped.
    QTest::newRow("mixed in one line") << QByteArray("\xc3\xa9\xe9") << QStringLiteral("\u00e9") + escaped(0xE9);
    // E2 82 is the beginning of a three-byte character whose third byte is missing, so both bytes
    // are escaped singly.
    QTest::newRow("sequence cut short") << QByteArray("a\xe2\x82") << "a" + escaped(0xE2) + escaped(0x82);
    QTest::newRow("lead byte then ASCII") << QByteArray("\xc3(") << escaped(0xC3) + "(";
    QTest::newRow("stray continuation") << QByteArray("\x80\xbf") << escaped(0x80) + escaped(0xBF);
    // C0 AF and E0 80 AF are overlong forms of "/". Accepting them would produce a path separator
    // that encodes back to a single byte, so all five bytes are escaped.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf\xe0\x80\xaf") << escaped(0xC0) + escaped(0xAF) + escaped(0xE0) + escaped(0x80) + escaped(0xAF);
    // These three bytes spell U+DCE9, the very character that stands for the byte 0xE9. Were they
    // decoded, encoding would give back one byte in place of three.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xb3\xa9") << escaped(0xED) + escaped(0xB3) + escaped(0xA9);
    // F4 90 80 80 would be U+110000, the first value past the end of Unicode.
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << escaped(0xF4) + escaped(0x90) + escaped(0x80) + escaped(0x80);
    QTest::newRow("FE FF") << QByteArray("\xfe\xff") << escaped(0xFE) + escaped(0xFF);
    QTest::newRow("every byte") << everyByte << everyByteShown;
}

// Server text reads as UTF-8 where it is UTF-8; every other byte comes back as it went.
void TestFtp::serverTextRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString text = ftp::decodeServerText(bytes);
    QCOMPARE(text, shown);
    QCOMPARE(ftp::encodeServerText(text), bytes);
    // The rest puts the bytes inside a line, where CR and LF would cut it and a NUL would be
    // rejected by the framer. This leaves out the row that holds every byte value.
    if (bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0'))
        return;
    // Listings and replies read the same way; their lines are cut on the bytes.
    QCOMPARE(ftp::splitListing(bytes + "\r\n" + bytes + "\n"), (QStringList{shown, shown}));
    ftp::ReplyFramer framer;
    // The bytes make the trip that a PWD or MKD answer makes: framed, decoded, taken from between
    // the quotes and encoded again. They must come out unchanged, or a later command would name a
    // different directory.
    framer.feed("257 \"" + bytes + "\" created\r\n");
    QVERIFY(framer.hasReply());
    const QString directory = ftp::quotedDirectory(framer.takeReply().lastLine());
    QCOMPARE(ftp::encodeServerText(directory), bytes);
}

void TestFtp::announcedSize_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("size");
    QTest::newRow("vsftpd") << QByteArray("150 Opening BINARY mode data connection for f.bin (5000 bytes).\r\n")
                            << qint64(5000);
    // The file's own name contains "(1 bytes)", so the size has to be taken from the last
    // parentheses and not the first.
    QTest::newRow("name holding a size") << QByteArray("150 Opening data connection for a (1 bytes) (22 bytes).\r\n")
                                         << qint64(22);
    // -1 stands for "not announced", which keeps it apart from an announced size of 0.
    QTest::newRow("no size") << QByteArray("150 File status okay. About to open data connection.\r\n") << qint64(-1);
    QTest::newRow("not a number") << QByteArray("150 Opening data connection for f (x bytes).\r\n") << qint64(-1);
    QTest::newRow("no opening parenthesis") << QByteArray("150 Opening data connection for f 12 bytes).\r\n")
                                            << qint64(-1);
    // Only the reply that opens the transfer counts; the same wording in the final 226 is ignored.
    QTest::newRow("final reply") << QByteArray("226 Sent f (5000 bytes).\r\n") << qint64(-1);
}

void TestFtp::announcedSize()
{
    QFETCH(QByteArray, reply);
    QFETCH(qint64, size);
    ftp::ReplyFramer framer;
    framer.feed(reply);
    QVERIFY(framer.hasReply());
    QCOMPARE(ftp::parseAnnouncedSize(framer.takeReply()), size);
}

// ---------------------------------------------------------------------------------------------

void TestFtp::login_data()
{
    QTest::addColumn<FakeConsole::Options>("options");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // The commands the console must have received by the end, complete and in order; anything sent
    // beyond them fails the row.
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("error");

    FakeConsole::Options plain;
    QTest::newRow("accepted") << plain << "xbox" << "xbox" << QStringList{"USER xbox", "PASS xbox", "TYPE I", "SYST"} << "";
    // After the 530 nothing more is sent: neither TYPE nor SYST follows a refused password.
    QTest::newRow("refused") << plain << "xbox" << "wrong" << QStringList{"USER xbox", "PASS wrong"} << "530 Authentication failed.";
    FakeConsole::Options noPass;
    noPass.noPasswordUser = "guest";
    // The console accepts this user on USER alone, so the client has to skip PASS and go straight
    // on with TYPE.
    QTest::newRow("230 without PASS") << noPass << "guest" << "ignored" << QStringList{"USER guest", "TYPE I", "SYST"} << "";
    // An empty name still goes out as "USER " with its blank. The server's refusal is what the
    // caller sees, and the password is not sent at all.
    QTest::newRow("empty user name") << plain << "" << "secretpw" << QStringList{"USER "} << "501 Syntax error: command needs an argument.";
}

Q_DECLARE_METATYPE(FakeConsole::Options)

void TestFtp::login()
{
    QFETCH(FakeConsole::Options, options);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QStringList, sent);
    QFETCH(QString, error);

    // A console of its own, because the options are given at its start.
    FakeConsole console;
    QVERIFY2(console.start(options), qPrintable(console.errorString()));
    FtpClient c;
    Recorder rec;
    rec.attach(c);
    c.setHost(console.address());
    c.setUser(user);
    c.setPassword(password);
    QString caught;
    try {
        runToEnd(c.connectAndLogin());
    } catch (const FtpReplyError& e) {
        caught = e.text();
    }
    // An empty text means that no reply error was thrown, matching the empty error column of the
    // rows that succeed.
    QCOMPARE(caught, error);
    QCOMPARE(c.isOpen(), error.isEmpty());
    QCOMPARE(rec.count("connected"), 1);
    // A refused log-in has already connected, so "connected" fires in each row, and the refusal
    // then closes the connection and fires "disconnected".
    QCOMPARE(rec.count("disconnected"), error.isEmpty() ? 0 : 1);
    // Retried, because the console's record of commands can lag behind the replies the client has
    // already read. The size check that follows rules out extra commands.
    QTRY_COMPARE(console.commands().mid(0, sent.size()), sent);
    QCOMPARE(console.commands().size(), sent.size());
    // The password must not show in any trace line. Rows where it equals the user name are exempt,
    // as "USER xbox" rightly contains that text.
    for (const QString& line : rec.trace)
        QVERIFY2(!line.contains(password) || password == user, qPrintable(line));
}

void TestFtp::statusAndTraceOnConnectAndQuit()
{
    FtpClient* c = newClient(ServerKind::Console);
    // A name instead of a number makes the client do a host lookup, which the "Resolving hostname"
    // status and the hostResolved signal depend on.
    c->setHost(QStringLiteral("localhost:%1").arg(m_console.port()));
    Recorder rec;
    rec.attach(*c);
    // The status and trace go to one log in the browser; their interleaving matters.
    QStringList log;
    connect(c, &FtpClient::status, c, [&](const QString& s) { log << "status " + s; });
    // Ten characters keep the direction and the code or verb, for example "Recv: 220 " or "Sent:
    // USER", and drop the server's wording, so the comparison does not depend on it.
    connect(c, &FtpClient::traceLine, c, [&](const QString& s) { log << "trace " + (s.startsWith("Sent") || s.startsWith("Recv") ? s.left(10) : s); });
    connect(c, &FtpClient::connected, c, [&] { log << "connected"; });
    connect(c, &FtpClient::disconnected, c, [&] { log << "disconnected"; });
    runToEnd(c->connectAndLogin());
    // Not awaited: quit() finishes before it returns, so the log is complete when it is compared
    // on the next lines.
    c->quit();
    // The order is part of the contract: the trace line comes before the status on connecting, the
    // signals come after both, and no "Recv" follows QUIT, because the client does not wait for
    // the server's goodbye.
    const QStringList expected{"status Resolving hostname localhost.", "status Connecting to 127.0.0.1.", "trace Connected.",
                               "status Connected.", "connected", "trace Recv: 220 ", "trace Sent: USER", "trace Recv: 331 ",
                               "trace Sent: PASS", "trace Recv: 230 ", "trace Sent: TYPE", "trace Recv: 200 ", "trace Sent: SYST",
                               "trace Recv: 215 ", "trace Sent: QUIT", "status Disconnecting from 127.0.0.1.",
                               "trace Disconnected.", "status Not connected.", "disconnected"};
    QCOMPARE(log, expected);
    QVERIFY(rec.trace.contains("Sent: PASS ***<EOL>"));
    QCOMPARE(rec.count("resolved"), 1);
    QVERIFY(m_console.waitForCommand("QUIT"));
    // Closing again does nothing and fires nothing.
    c->closeConnection();
    c->quit();
    // Still one: neither closeConnection() nor quit() on a closed client repeats the signal.
    QCOMPARE(rec.count("disconnected"), 1);
}

void TestFtp::connectFailures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("errorStart");
    // On Linux 111 is ECONNREFUSED and 110 in the next row is ETIMEDOUT. The line break ends the
    // fixed part of the message; the text after it is not compared.
    QTest::newRow("refused") << "refused" << "Socket Error # 111\n";
    QTest::newRow("no answer") << "silent" << "Socket Error # 110\n";
    QTest::newRow("bad port") << "badport" << "Invalid host address";
}

void TestFtp::connectFailures()
{
    QFETCH(QString, what);
    QFETCH(QString, errorStart);
    SilentListener silent;
    FtpClient c;
    Recorder rec;
    rec.attach(c);
    // Bounds the silent row to 0.6 s. The 20 ms timer could fire about 30 times in that span, so
    // asking for at least 5 ticks leaves ample room on a loaded machine.
    c.setConnectTimeout(600);
    if (what == "refused")
        c.setHost(QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    else if (what == "silent")
        c.setHost(QStringLiteral("127.0.0.1:%1").arg(silent.port()));
    else
        c.setHost("127.0.0.1:99999");
    // The waits keep handling the program's events.
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QString caught;
    try {
        runToEnd(c.connectAndLogin());
    } catch (const SocketError& e) {
        caught = e.text();
    }
    QVERIFY2(caught.startsWith(errorStart), qPrintable(caught));
    QVERIFY(!c.isOpen());
    // An attempt that never got through reports neither signal, so a listener is not told of the
    // end of a connection that never began.
    QCOMPARE(rec.count("connected"), 0);
    QCOMPARE(rec.count("disconnected"), 0);
    if (what == "silent")
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
}

void TestFtp::commands_data()
{
    QTest::addColumn<ServerKind>("server");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("arg");
    QTest::addColumn<int>("errorCode"); // 0: success
    QTest::addColumn<QString>("result");

    // Each operation runs once against each server, and the row name carries the server, so a
    // failure shows whose behaviour differs.
    for (ServerKind s : {ServerKind::Console, ServerKind::Vsftpd}) {
        const char* n = s == ServerKind::Console ? "console" : "vsftpd";
        QTest::addRow("%s cwd", n) << s << "cwd" << "Games" << 0 << "";
        QTest::addRow("%s cwd missing", n) << s << "cwd" << "Nope" << 550 << "";
        QTest::addRow("%s mkd", n) << s << "mkd" << "New dir" << 0 << "";
        QTest::addRow("%s mkd existing", n) << s << "mkd" << "Games" << 550 << "";
        QTest::addRow("%s rmd", n) << s << "rmd" << "Empty" << 0 << "";
        QTest::addRow("%s rmd missing", n) << s << "rmd" << "Nope" << 550 << "";
        QTest::addRow("%s dele", n) << s << "dele" << "old.txt" << 0 << "";
        QTest::addRow("%s dele missing", n) << s << "dele" << "nope.txt" << 550 << "";
        QTest::addRow("%s rename", n) << s << "rename" << "nexgen.xbe" << 0 << "";
        QTest::addRow("%s rename missing", n) << s << "rename" << "nope.xbe" << 550 << "";
        QTest::addRow("%s size", n) << s << "size" << "old.txt" << 0 << "5";
        // A missing file is an ordinary answer for size(): it returns -1 and does not throw,
        // unlike the other operations on missing names.
        QTest::addRow("%s size missing", n) << s << "size" << "nope.txt" << 0 << "-1";
        // In active mode the client is already prepared for the server's data connection when the
        // refusal arrives, and it has to give that up without waiting for data.
        QTest::addRow("%s retr missing, active", n) << s << "retr" << "nope.txt" << 550 << "";
        // "Games" is an existing directory, so a file cannot be stored under that name. The table
        // holds vsftpd's code; commands() adjusts it for the console.
        QTest::addRow("%s stor refused", n) << s << "stor" << "Games" << 553 << "";
    }
}

void TestFtp::commands()
{
    QFETCH(ServerKind, server);
    QFETCH(QString, op);
    QFETCH(QString, arg);
    QFETCH(int, errorCode);
    QFETCH(QString, result);

    QTemporaryDir tmp;
    const QString base = root(server) + "/cmd";
    // Rows change the folder by deleting, renaming and creating, so each begins by rebuilding it
    // from nothing.
    QDir(base).removeRecursively();
    QVERIFY(QDir().mkpath(base + "/Games/Sub"));
    QVERIFY(QDir().mkpath(base + "/Empty"));
    QVERIFY(writeFile(base + "/old.txt", "hello"));
    QVERIFY(writeFile(base + "/nexgen.xbe", "xbe"));

    FtpClient* c = newClient(server);
    Recorder rec;
    rec.attach(*c);
    runToEnd(c->connectAndLogin());
    // The names that follow are relative, so this also shows that they are resolved against the
    // directory entered before.
    runToEnd(c->changeDir("/cmd"));
    QString got;
    int code = 0;
    try {
        if (op == "cwd") {
            runToEnd(c->changeDir(arg));
            got = QString();
            // Asks the server where it is, since a successful reply to CWD alone would not show
            // that the right directory was entered.
            QVERIFY(runToEnd(c->printWorkingDir()).endsWith("/cmd/" + arg));
        } else if (op == "mkd") {
            runToEnd(c->makeDir(arg));
            QVERIFY(QFileInfo(base + "/" + arg).isDir());
        } else if (op == "rmd") {
            runToEnd(c->removeDir(arg));
            QVERIFY(!QFileInfo::exists(base + "/" + arg));
        } else if (op == "dele") {
            runToEnd(c->deleteFile(arg));
            QVERIFY(!QFileInfo::exists(base + "/" + arg));
        } else if (op == "rename") {
            runToEnd(c->rename(arg, "xboxdash.xbe"));
            QCOMPARE(readFile(base + "/xboxdash.xbe"), QByteArray("xbe"));
        } else if (op == "size") {
            got = QString::number(runToEnd(c->size(arg)));
        } else if (op == "retr") {
            QBuffer b;
            b.open(QIODevice::WriteOnly);
            runToEnd(c->retrieve(arg, &b));
        } else if (op == "stor") {
            QBuffer b;
            b.setData("data");
            b.open(QIODevice::ReadOnly);
            runToEnd(c->store(&b, arg));
        }
    } catch (const FtpReplyError& e) {
        code = e.code();
        // The error text is the server's whole line, code included, so a window can show it as it
        // is.
        QVERIFY(e.text().startsWith(QString::number(code) + " "));
    }
    if (errorCode == 553 && server == ServerKind::Console)
        errorCode = 550; // pyftpdlib refuses a STOR onto a directory with 550
    QCOMPARE(code, errorCode);
    QCOMPARE(got, result);
    // A rename takes two commands. When the server refuses the first, the old name, the second
    // with the new name must not be sent.
    if (op == "rename" && errorCode)
        QVERIFY(!rec.trace.join('|').contains("RNTO"));
    // The connection stays usable after a refusal.
    QVERIFY(runToEnd(c->printWorkingDir()).contains("/cmd"));
}

void TestFtp::rawCommands()
{
    FtpClient* c = newClient(ServerKind::Console);
    Recorder rec;
    rec.attach(*c);
    runToEnd(c->connectAndLogin());
    // Forgets the log-in commands, so the later comparison covers exactly the six raw ones.
    m_console.clearCommands();
    QCOMPARE(runToEnd(c->sendRaw("FLASHBIOS bios.bin")), 200);
    QCOMPARE(runToEnd(c->sendRaw("execute default.xbe")), 200);
    // sendRaw() returns the code of a refusal instead of throwing, and an empty text is really
    // sent, as a line with nothing in it.
    QCOMPARE(runToEnd(c->sendRaw("")), 500);
    QCOMPARE(runToEnd(c->sendRaw("  noop")), 500); // sent unchanged, leading blanks included
    // The client is already logged in, so the console answers 503. What matters is that a password
    // typed by hand is masked in the trace as well.
    QCOMPARE(runToEnd(c->sendRaw("PASS topsecret")), 503);
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
    QTRY_COMPARE(m_console.commands(),
                 (QStringList{"FLASHBIOS bios.bin", "execute default.xbe", "", "  noop", "PASS topsecret", "NOOP"}));
    QVERIFY(rec.trace.contains("Sent: <EOL>"));
    QVERIFY(rec.trace.contains("Sent: PASS ***<EOL>"));
    QVERIFY(!rec.trace.join('\n').contains("topsecret"));
}

void TestFtp::refusesLineBreaks_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("text");
    // CR or LF inside an argument would end the command there and make the server read the rest as
    // a second one, here "DELE x".
    QTest::newRow("raw LF") << "raw" << "NOOP\nDELE x";
    QTest::newRow("raw CR") << "raw" << "NOOP\rDELE x";
    QTest::newRow("raw NUL") << "raw" << QString("NOOP") + QChar(0) + "x";
    QTest::newRow("cwd name") << "cwd" << "a\r\nDELE x";
    QTest::newRow("retr name") << "retr" << "a\nb";
    QTest::newRow("stor name") << "stor" << "a\rb";
    QTest::newRow("dele name") << "dele" << "a\nb";
    // The old name is fine and only the target is bad. As the test allows no command but NOOP to
    // arrive, both names have to be checked before the first half of the rename is sent.
    QTest::newRow("rename target") << "rename" << "a\nb";
}

void TestFtp::refusesLineBreaks()
{
    QFETCH(QString, op);
    QFETCH(QString, text);
    FtpClient* c = newClient(ServerKind::Console);
    runToEnd(c->connectAndLogin());
    m_console.clearCommands();
    QBuffer b;
    b.open(QIODevice::ReadWrite);
    // The lambda is called on the spot by the trailing parentheses, so the macro sees one
    // expression that must throw, whichever operation the row names.
    QVERIFY_THROWS_EXCEPTION(QrError, [&] {
        if (op == "raw")
            runToEnd(c->sendRaw(text));
        else if (op == "cwd")
            runToEnd(c->changeDir(text));
        else if (op == "retr")
            runToEnd(c->retrieve(text, &b));
        else if (op == "stor")
            runToEnd(c->store(&b, text));
        else if (op == "dele")
            runToEnd(c->deleteFile(text));
        else
            runToEnd(c->rename("old", text));
    }());
    // Nothing at all reached the server, and the connection still works.
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
    // NOOP was sent after the refused operation, so anything that slipped out earlier would stand
    // before it in this list.
    QTRY_COMPARE(m_console.commands(), QStringList{"NOOP"});
}

void TestFtp::listingStyles_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("dirPattern");
    QTest::addColumn<QString>("filePattern");
    // The pattern is anchored at both ends so that columns cannot go missing. The file's name
    // holds a blank and its size is 1048576, which is the 1 MiB written by the test.
    QTest::newRow("unix") << int(FakeConsole::Unix) << R"(^drwx\S+\s+\d+ \S+\s+\S+\s+\d+ \w{3} \d\d \d\d:\d\d Apps$)"
                          << R"(^-rw\S+\s+\d+ \S+\s+\S+\s+1048576 \w{3} \d\d \d\d:\d\d my game\.xbe$)";
    QTest::newRow("dos") << int(FakeConsole::Dos) << R"(^\d\d-\d\d-\d\d\s+\d\d:\d\d[AP]M\s+<DIR>\s+Apps$)"
                         << R"(^\d\d-\d\d-\d\d\s+\d\d:\d\d[AP]M\s+1048576 my game\.xbe$)";
}

// Parses nothing itself: it checks the raw lines as the console sends them in each style, so that
// code which reads listings can rely on their shape.
void TestFtp::listingStyles()
{
    QFETCH(int, style);
    QFETCH(QString, dirPattern);
    QFETCH(QString, filePattern);
    FakeConsole console;
    FakeConsole::Options o;
    o.listStyle = FakeConsole::ListStyle(style);
    QVERIFY2(console.start(o), qPrintable(console.errorString()));
    QVERIFY(QDir().mkpath(console.root() + "/Apps"));
    QVERIFY(writeFile(console.root() + "/my game.xbe", QByteArray(1048576, 'g')));
    FtpClient c;
    Recorder rec;
    rec.attach(c);
    c.setHost(console.address());
    c.setUser("xbox");
    c.setPassword("xbox");
    runToEnd(c.connectAndLogin());
    runToEnd(c.setTransferType(FtpClient::TransferType::Ascii));
    const QStringList lines = ftp::splitListing(runToEnd(c.list()));
    // The console's root is new, so its two entries are the only ones; the directory is expected
    // on the first line and the file on the second.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(QRegularExpression(dirPattern).match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY2(QRegularExpression(filePattern).match(lines[1]).hasMatch(), qPrintable(lines[1]));
    // A listing is a data transfer with its progress reports: begin announces 0.
    QCOMPARE(rec.events.filter(QRegularExpression("^(begin|end)")), (QStringList{"begin:read:0", "end:read"}));
}

void TestFtp::transfers_data()
{
    QTest::addColumn<ServerKind>("server");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<qint64>("size");
    for (ServerKind s : {ServerKind::Console, ServerKind::Vsftpd}) {
        for (bool passive : {false, true}) {
            // Zero bytes covers a transfer without a single data block; 3 MiB + 7 is not a
            // multiple of a usual block size, so the last block is a short one.
            for (qint64 size : {qint64(0), qint64(3 * 1024 * 1024 + 7)}) {
                QTest::addRow("%s %s %lld bytes", s == ServerKind::Console ? "console" : "vsftpd", passive ? "passive" : "active",
                              size)
                    << s << passive << size;
            }
        }
    }
}

void TestFtp::transfers()
{
    QFETCH(ServerKind, server);
    QFETCH(bool, passive);
    QFETCH(qint64, size);
    // The seed depends on size and mode, so a file left by another row cannot pass for this one's
    // content.
    const QByteArray data = patternData(size, quint32(size) + passive);
    QTemporaryDir local;
    const QString name = QStringLiteral("t%1%2.bin").arg(passive).arg(size);
    QVERIFY(writeFile(root(server) + "/" + name, data));

    FtpClient* c = newClient(server, passive);
    Recorder rec;
    rec.attach(*c);
    runToEnd(c->connectAndLogin());
    runToEnd(c->retrieveToFile(name, local.filePath("down.bin")));
    QCOMPARE(readFile(local.filePath("down.bin")), data);
    QCOMPARE(rec.events.filter(QRegularExpression("^(begin|end)")), (QStringList{"begin:read:0", "end:read"}));
    // An empty file may produce no progress report, which counts as 0. Otherwise the last running
    // total has to equal the size.
    QCOMPARE(rec.work.isEmpty() ? 0 : rec.work.last(), size);
    QVERIFY(std::is_sorted(rec.work.begin(), rec.work.end()));
    // The target exists by now, and retrieveToFile() refuses to replace it. The upload below then
    // reads this same file and so checks that it was left intact.
    QVERIFY_THROWS_EXCEPTION(FileError, runToEnd(c->retrieveToFile(name, local.filePath("down.bin"))));

    // Clears the download's reports, so that what follows describes the upload alone.
    rec.events.clear();
    rec.work.clear();
    runToEnd(c->storeFromFile(local.filePath("down.bin"), "up-" + name));
    QCOMPARE(readFile(root(server) + "/up-" + name), data);
    // Unlike a download, an upload knows its size beforehand and announces it with the begin
    // signal.
    QCOMPARE(rec.events.filter(QRegularExpression("^(begin|end)")),
             (QStringList{QStringLiteral("begin:write:%1").arg(size), "end:write"}));
    QCOMPARE(rec.work.isEmpty() ? 0 : rec.work.last(), size);

    // A device is read from its current position.
    QBuffer part;
    part.setData(data);
    part.open(QIODevice::ReadOnly);
    // For 3145735 bytes the position is 1572867, and the server must receive exactly the 1572868
    // bytes from there on.
    part.seek(size / 2);
    runToEnd(c->store(&part, "half-" + name));
    QCOMPARE(readFile(root(server) + "/half-" + name), data.mid(size / 2));
    QVERIFY(c->isOpen());
}

void TestFtp::transferTypeSentOnlyOnChange()
{
    FtpClient* c = newClient(ServerKind::Console);
    Recorder rec;
    rec.attach(*c);
    // Set before connecting, so the log-in itself sends TYPE A where it would otherwise send TYPE
    // I.
    c->setInitialTransferType(FtpClient::TransferType::Ascii);
    runToEnd(c->connectAndLogin());
    QCOMPARE(c->transferType(), FtpClient::TransferType::Ascii);
    runToEnd(c->setTransferType(FtpClient::TransferType::Ascii));
    runToEnd(c->setTransferType(FtpClient::TransferType::Image));
    runToEnd(c->setTransferType(FtpClient::TransferType::Image));
    runToEnd(c->setTransferType(FtpClient::TransferType::Ascii));
    // One line from the log-in, then one for each real change. The two calls that repeat the
    // current type add nothing.
    QCOMPARE(rec.trace.filter("Sent: TYPE"), (QStringList{"Sent: TYPE A<EOL>", "Sent: TYPE I<EOL>", "Sent: TYPE A<EOL>"}));
}

void TestFtp::bareLogin_data()
{
    QTest::addColumn<FtpClient::TransferType>("initial");
    QTest::newRow("image type set") << FtpClient::TransferType::Image;
    QTest::newRow("ASCII type set") << FtpClient::TransferType::Ascii;
}

// USER and PASS only; the server's default type is unknown afterwards, so the first TYPE asked
// for is sent whatever the client's own type says, and only then on change again.
void TestFtp::bareLogin()
{
    QFETCH(FtpClient::TransferType, initial);
    FtpClient* c = newClient(ServerKind::Console);
    Recorder rec;
    rec.attach(*c);
    c->setBareLogin(true);
    c->setInitialTransferType(initial);
    // The command word of every line this client sent.
    const auto sent = [&rec] {
        QStringList words;
        // Skips the six characters of "Sent: " and keeps the first word. "USER xbox<EOL>" gives
        // "USER"; for a command without an argument the word still has "<EOL>" attached, which is
        // removed.
        for (const QString& line : rec.trace.filter(QStringLiteral("Sent: ")))
            words << line.mid(6).section(QLatin1Char(' '), 0, 0).remove(QStringLiteral("<EOL>"));
        return words;
    };
    runToEnd(c->connectAndLogin());
    QCOMPARE(sent(), (QStringList{"USER", "PASS"}));
    // Asks for the type the client already has configured. After a normal log-in this would send
    // nothing; after a bare one it must send TYPE once, and the repeat on the next line must not.
    runToEnd(c->setTransferType(initial));
    runToEnd(c->setTransferType(initial));
    QCOMPARE(sent(), (QStringList{"USER", "PASS", "TYPE"}));
    QCOMPARE(rec.trace.filter("Sent: TYPE"),
             QStringList(initial == FtpClient::TransferType::Image ? "Sent: TYPE I<EOL>" : "Sent: TYPE A<EOL>"));
}

void TestFtp::transferTypeKeptAcrossReconnect_data()
{
    QTest::addColumn<FtpClient::TransferType>("initial");
    QTest::addColumn<FtpClient::TransferType>("last");
    QTest::addColumn<QString>("loginType");
    QTest::newRow("image, then ASCII") << FtpClient::TransferType::Image << FtpClient::TransferType::Ascii << "Sent: TYPE A<EOL>";
    QTest::newRow("ASCII, then image") << FtpClient::TransferType::Ascii << FtpClient::TransferType::Image << "Sent: TYPE I<EOL>";
}

// A reconnect logs in with the type set last, so setting that type again sends nothing.
void TestFtp::transferTypeKeptAcrossReconnect()
{
    QFETCH(FtpClient::TransferType, initial);
    QFETCH(FtpClient::TransferType, last);
    QFETCH(QString, loginType);
    FtpClient* c = newClient(ServerKind::Console);
    Recorder rec;
    rec.attach(*c);
    c->setInitialTransferType(initial);
    runToEnd(c->connectAndLogin());
    runToEnd(c->setTransferType(last));
    c->closeConnection();
    // Drops the first session's lines, so the final comparison sees only what the reconnect sent.
    rec.trace.clear();
    runToEnd(c->connectAndLogin());
    QCOMPARE(c->transferType(), last);
    runToEnd(c->setTransferType(last));
    // Exactly one TYPE, sent by the log-in itself and already the last type asked for, not the
    // initial one.
    QCOMPARE(rec.trace.filter("Sent: TYPE"), QStringList{loginType});
}

// Names in a single-byte code page, as the console and older servers have them: listed, fetched,
// entered, executed and deleted by the name the listing gave, byte for byte; UTF-8 names read as such.
void TestFtp::namesOutsideUtf8()
{
    const QByteArray root = QFile::encodeName(m_vsftpd.root());
    const QByteArray data = patternData(70001, 0xE9);
    // One name mixing valid UTF-8, a blank and two bytes that are never valid in UTF-8, so
    // decoding and escaping both have to work within a single name.
    const QByteArray innerName = "caf\xc3\xa9 \xff\xfe.txt";
    // Qt cannot remove names it cannot read as UTF-8: whatever the test leaves goes here.
    auto removeLeftovers = qScopeGuard([&] {
        // Runs on every way out, failed checks included. The file inside the directory goes before
        // the directory, which can only be removed when empty; names the test has already deleted
        // simply fail to unlink.
        for (const QByteArray& name : {QByteArray("/j\xe9.bin"), QByteArray("/k\xe9.bin"), "/d\xe9/" + innerName})
            ::unlink(root + name);
        ::rmdir(root + "/d\xe9");
    });
    QVERIFY(writeRawNamedFile(root + "/j\xe9.bin", data));
    QVERIFY(::mkdir(root + "/d\xe9", 0755) == 0);
    QVERIFY(writeRawNamedFile(root + "/d\xe9/" + innerName, "x"));

    FtpClient* c = newClient(ServerKind::Vsftpd);
    runToEnd(c->connectAndLogin());
    runToEnd(c->setTransferType(FtpClient::TransferType::Ascii));
    QStringList files;
    QStringList dirs;
    for (const QString& name : lastFields(runToEnd(c->list()))) {
        // The raw byte decodes to one character, so "j", the escape and ".bin" make six. The
        // shared root may hold files of other tests, hence the search by pattern.
        if (name.size() == 6 && name.startsWith('j') && name.endsWith(".bin"))
            files << name;
        if (name.size() == 2 && name.startsWith('d'))
            dirs << name;
    }
    QCOMPARE(files.size(), 1);
    QCOMPARE(dirs.size(), 1);

    runToEnd(c->setTransferType(FtpClient::TransferType::Image));
    QTemporaryDir local;
    runToEnd(c->retrieveToFile(files[0], local.filePath("down.bin")));
    QCOMPARE(readFile(local.filePath("down.bin")), data);
    // Raw commands have to encode names in the same way as the client's own operations; 213 means
    // that the server found the file.
    QCOMPARE(runToEnd(c->sendRaw("SIZE " + files[0])), 213);
    // Replaces only the first letter and keeps the escaped character, so the upload creates a new
    // name on the server with the same raw byte in it.
    runToEnd(c->storeFromFile(local.filePath("down.bin"), "k" + files[0].mid(1)));
    QCOMPARE(readRawNamedFile(root + "/k\xe9.bin"), data);

    runToEnd(c->changeDir(dirs[0]));
    // The directory as the server reports it has to end in the listed name, and two lines below
    // the same text is used to enter it again from the root.
    const QString pwd = runToEnd(c->printWorkingDir());
    QVERIFY2(pwd.endsWith("/" + dirs[0]), qPrintable(pwd));
    runToEnd(c->changeDir("/"));
    runToEnd(c->changeDir(pwd));
    runToEnd(c->setTransferType(FtpClient::TransferType::Ascii));
    const QString innerLine = ftp::splitListing(runToEnd(c->list())).value(0);
    // Cut at the start of the name and not at the last blank, because this name contains a blank
    // and lastFields() would lose its first half.
    const QString innerListed = innerLine.mid(innerLine.indexOf("caf"));
    QVERIFY2(innerListed.startsWith(QStringLiteral("caf\u00e9 ")), qPrintable(innerLine));
    runToEnd(c->deleteFile(innerListed));
    QVERIFY(!rawNameExists(root + "/d\xe9/" + innerName));

    runToEnd(c->changeDir(".."));
    // Works only now that the file inside has been deleted.
    runToEnd(c->removeDir(dirs[0]));
    QVERIFY(!rawNameExists(root + "/d\xe9"));
    runToEnd(c->deleteFile(files[0]));
    QVERIFY(!rawNameExists(root + "/j\xe9.bin"));
    runToEnd(c->deleteFile("k" + files[0].mid(1)));
    QVERIFY(!rawNameExists(root + "/k\xe9.bin"));
}

void TestFtp::sparseFileSize_data()
{
    QTest::addColumn<ServerKind>("server");
    QTest::newRow("console") << ServerKind::Console;
    QTest::newRow("vsftpd") << ServerKind::Vsftpd;
}

void TestFtp::sparseFileSize()
{
    QFETCH(ServerKind, server);
    // 3 GiB is beyond what a signed 32-bit number can hold, so a size cut to 32 bits anywhere on
    // the way would show.
    const qint64 size = 3LL * 1024 * 1024 * 1024;
    QFile f(root(server) + "/sparse.bin");
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Growing an empty file this way leaves a hole, so the test needs no 3 GiB of disk space.
    QVERIFY(f.resize(size));
    f.close();
    FtpClient* c = newClient(server);
    runToEnd(c->connectAndLogin());
    QCOMPARE(runToEnd(c->size("sparse.bin")), size);
    QFile::remove(f.fileName());
}

void TestFtp::abortTransfer_data()
{
    QTest::addColumn<ServerKind>("server");
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("passive");
    for (ServerKind s : {ServerKind::Console, ServerKind::Vsftpd}) {
        for (const char* op : {"RETR", "STOR", "LIST"}) {
            if (s == ServerKind::Vsftpd && QByteArray(op) == "LIST")
                continue; // vsftpd cannot be slowed for listings
            for (bool passive : {false, true})
                QTest::addRow("%s %s %s", s == ServerKind::Console ? "console" : "vsftpd", op, passive ? "passive" : "active")
                    << s << QString(op) << passive;
        }
    }
}

void TestFtp::abortTransfer()
{
    QFETCH(ServerKind, server);
    QFETCH(QString, op);
    QFETCH(bool, passive);
    // At 256 KiB per second the 8 MiB file would take 32 seconds, so the abort surely lands in the
    // middle of the transfer.
    const qint64 rate = 256 * 1024;
    // vsftpd takes its rate as a start option, so slowing it needs a server of its own. The
    // console can be slowed while it runs.
    Vsftpd slowVsftpd;
    FtpClient* c = newClient(server, passive);
    QString dir = root(server);
    if (server == ServerKind::Vsftpd) {
        Vsftpd::Options o;
        o.maxRate = rate;
        QVERIFY2(slowVsftpd.start(o), qPrintable(slowVsftpd.errorString()));
        c->setHost(slowVsftpd.address());
        dir = slowVsftpd.root();
    } else {
        m_console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(rate));
    }
    const QByteArray data = patternData(8 * 1024 * 1024, 7);
    QVERIFY(writeFile(dir + "/big.bin", data));
    if (op == "LIST") {
        QDir(dir + "/many").removeRecursively();
        QDir().mkpath(dir + "/many");
        // Thousands of long names make the listing large enough that, slowed down, it is still
        // under way when the first progress report triggers the abort.
        for (int i = 0; i < 3000; ++i)
            QVERIFY(writeFile(QStringLiteral("%1/many/file-with-a-long-name-%2.txt").arg(dir).arg(i), ""));
    }
    Recorder rec;
    rec.attach(*c);
    runToEnd(c->connectAndLogin());
    if (op == "LIST")
        runToEnd(c->changeDir("/many"));
    // Calls abort() from inside the client's own signal, and again for any later report. The check
    // for a single ABOR below shows that repeated calls do not send it twice.
    connect(c, &FtpClient::work, c, [c](FtpClient::WorkMode, qint64) { c->abort(); });

    QTemporaryDir local;
    bool uploadError = false;
    if (op == "RETR") {
        // An aborted download returns normally and does not throw, so callers have to ask
        // lastTransferAborted() before they treat the file as complete.
        runToEnd(c->retrieveToFile("big.bin", local.filePath("part.bin")));
        // Stopped: what came stays in the partial file, and nothing has the file's own name.
        QVERIFY(!QFile::exists(local.filePath("part.bin")));
        QVERIFY(c->lastTransferAborted());
        const QByteArray part = readFile(local.filePath("part.bin.part"));
        QVERIFY(part.size() > 0 && part.size() < data.size());
        // The partial file is an exact beginning of the original, so nothing was lost or doubled
        // before the stop.
        QCOMPARE(part, data.left(part.size()));
    } else if (op == "STOR") {
        QVERIFY(writeFile(local.filePath("up.bin"), data));
        // An aborted upload ends in ConnectionClosedError, although the control connection stays
        // open, as checked further down. The error is about the data connection.
        try {
            runToEnd(c->storeFromFile(local.filePath("up.bin"), "up.bin"));
        } catch (const ConnectionClosedError&) {
            uploadError = true;
        }
        QVERIFY(uploadError);
    } else {
        // An unfinished listing is never handed out as the folder's content.
        QString caught;
        try {
            runToEnd(c->list());
        } catch (const AbortedError& e) {
            caught = e.text();
        }
        QCOMPARE(caught, QStringLiteral("Transfer aborted."));
        QVERIFY(c->lastTransferAborted());
    }
    QCOMPARE(rec.trace.filter("Sent: ABOR").size(), 1);
    // The end signal fires once for an aborted transfer too, so a progress display that was opened
    // is also closed.
    QCOMPARE(rec.count("end:read") + rec.count("end:write"), 1);
    QVERIFY(c->isOpen());
    // The next commands read their own replies, not what the abort left behind.
    disconnect(c, &FtpClient::work, c, nullptr);
    if (server == ServerKind::Console)
        m_console.behave();
    // If a reply to the transfer or to the ABOR were still unread, it would be taken for this
    // answer. The commands below expect different codes, so a shift by one reply is noticed.
    QCOMPARE(runToEnd(c->printWorkingDir()), QString(op == "LIST" ? "/many" : "/"));
    // big.bin lies in the root, so from inside /many its size is unknown, and -1 is right for the
    // listing rows only.
    QCOMPARE(runToEnd(c->size("big.bin")) == -1, op == "LIST");
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
    QCOMPARE(runToEnd(c->sendRaw("SYST")), 215);
}

void TestFtp::serverDropsMidTransfer_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("passive");
    for (const char* op : {"RETR", "STOR"})
        for (bool passive : {false, true})
            QTest::addRow("%s %s", op, passive ? "passive" : "active") << QString(op) << passive;
}

void TestFtp::serverDropsMidTransfer()
{
    QFETCH(QString, op);
    QFETCH(bool, passive);
    const QByteArray data = patternData(4 * 1024 * 1024, 3);
    QVERIFY(writeFile(m_console.root() + "/drop.bin", data));
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath("up.bin"), data));
    FtpClient* c = newClient(ServerKind::Console, passive);
    Recorder rec;
    rec.attach(*c);
    runToEnd(c->connectAndLogin());
    // Set after the log-in, so that only the transfer is hit: the console drops the connection
    // after 300000 bytes.
    m_console.setMisbehaviour(FakeConsole::Misbehaviour::dropDuringTransfer(op, 300000));
    QString error;
    try {
        if (op == "RETR")
            runToEnd(c->retrieveToFile("drop.bin", local.filePath("part.bin")));
        else
            runToEnd(c->storeFromFile(local.filePath("up.bin"), "dropped.bin"));
    } catch (const QrError& e) {
        error = e.text();
    }
    // Which text appears depends on how the end reaches the client, as an orderly close or as a
    // socket error, so both are accepted.
    QVERIFY2(error == "Connection Closed Gracefully." || error.startsWith("Socket Error # "), qPrintable(error));
    QVERIFY(!c->isOpen());
    QCOMPARE(rec.count("disconnected"), 1);
    QCOMPARE(rec.count("end:read") + rec.count("end:write"), 1);
    if (op == "RETR") {
        QVERIFY(!QFile::exists(local.filePath("part.bin")));
        // Every byte the console sent before the drop has to be in the partial file: exactly
        // 300000, not just the blocks before the last one.
        QCOMPARE(readFile(local.filePath("part.bin.part")), data.left(300000));
    }
    // Later operations fail at once with the same kind of error, instead of waiting on a
    // connection that is gone.
    QVERIFY_THROWS_EXCEPTION(ConnectionClosedError, runToEnd(c->printWorkingDir()));
}

void TestFtp::unusualTransferReplies_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("passive");
    for (bool passive : {false, true}) {
        // The server goes straight to the final 226 without the usual 150 before it.
        QTest::addRow("no 1xx before 226, %s", passive ? "passive" : "active")
            << int(FakeConsole::Misbehaviour::Kind::NoPreliminaryReply) << passive;
        // The final reply overtakes the data, so the client may not take the 226 as the end: it
        // has to read on until the data connection closes.
        QTest::addRow("226 before the data ends, %s", passive ? "passive" : "active")
            << int(FakeConsole::Misbehaviour::Kind::FinalReplyBeforeDataEnd) << passive;
    }
}

void TestFtp::unusualTransferReplies()
{
    QFETCH(int, kind);
    QFETCH(bool, passive);
    const QByteArray data = patternData(1024 * 1024, 11);
    QVERIFY(writeFile(m_console.root() + "/u.bin", data));
    FtpClient* c = newClient(ServerKind::Console, passive);
    runToEnd(c->connectAndLogin());
    FakeConsole::Misbehaviour m;
    m.kind = FakeConsole::Misbehaviour::Kind(kind);
    m_console.setMisbehaviour(m);
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    runToEnd(c->retrieve("u.bin", &b));
    // Compares the whole content, since ending at the early 226 would show up as a shortened file.
    QCOMPARE(b.data(), data);
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
}

void TestFtp::pasvNamingAnotherHost()
{
    FakeConsole console;
    FakeConsole::Options o;
    // The address in the 227 reply is not the console's. The transfer can succeed only if the
    // client takes the port from the reply and the host from its control connection.
    o.pasvHost = "10.254.253.252";
    QVERIFY2(console.start(o), qPrintable(console.errorString()));
    const QByteArray data = patternData(200000, 5);
    QVERIFY(writeFile(console.root() + "/f.bin", data));
    FtpClient c;
    Recorder rec;
    rec.attach(c);
    c.setHost(console.address());
    c.setUser("xbox");
    c.setPassword("xbox");
    c.setPassive(true);
    runToEnd(c.connectAndLogin());
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    runToEnd(c.retrieve("f.bin", &b));
    // Makes sure the foreign address was really sent; without this the test would also pass with
    // an ordinary reply.
    QVERIFY(rec.trace.filter("(10,254,253,252,").size() == 1);
    QCOMPARE(b.data(), data);
}

void TestFtp::activeConnectionFromStranger()
{
    const QByteArray data = patternData(500000, 9);
    QVERIFY(writeFile(m_console.root() + "/s.bin", data));
    FtpClient* c = newClient(ServerKind::Console, false);
    // The hook below is driven by trace lines, so tracing has to be on.
    c->setTraceEnabled(true);
    runToEnd(c->connectAndLogin());
    // A stranger on 127.0.0.2 reaches the announced port before the server does.
    int stranger = -1;
    connect(c, &FtpClient::traceLine, c, [&](const QString& line) {
        if (!line.startsWith("Sent: PORT ") || stranger >= 0)
            return;
        // "Sent: PORT " is 11 characters and the closing "<EOL>" is 5. What remains, such as
        // "127,0,0,1,195,80", is split at the commas, and fields 4 and 5 give port 195 * 256 + 80
        // = 50000.
        const QStringList f = line.mid(11).chopped(5).split(',');
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = inet_addr("127.0.0.2");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        to.sin_port = htons(quint16(f[4].toInt() * 256 + f[5].toInt()));
        stranger = ::socket(AF_INET, SOCK_STREAM, 0);
        ::bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof(from));
        // Returns as soon as the kernel has queued the connection, so it does not need the client
        // to accept while the client is still inside its own trace signal.
        QCOMPARE(::connect(stranger, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
        ::send(stranger, "EVIL", 4, MSG_NOSIGNAL);
    });
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    runToEnd(c->retrieve("s.bin", &b));
    // Without this the test would pass even if the hook had never run.
    QVERIFY(stranger >= 0);
    QCOMPARE(b.data(), data);
    // The stranger was cut off without a byte.
    char buf[16];
    // Either 0 for a close or -1 for a reset is right; a positive count would mean that the client
    // sent file data to the wrong peer.
    const ssize_t n = ::recv(stranger, buf, sizeof(buf), 0);
    QVERIFY(n <= 0);
    ::close(stranger);
}

void TestFtp::misbehavingReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("dribble");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<int>("code");       // returned by sendRaw; 0 = an error
    QTest::addColumn<QString>("error");  // start of the error text
    QTest::addColumn<bool>("staysOpen");

    // Sent in small pieces, so the reply has to be put together over several reads before the call
    // returns.
    QTest::newRow("multi-line dribbled") << QByteArray("200-first\r\n200 second\r\n") << true << false << 200 << "" << true;
    QTest::newRow("LF only") << QByteArray("200 fine\n") << false << false << 200 << "" << true;
    QTest::newRow("mismatched multi-line end") << QByteArray("250-a\r\n200 b\r\n250 c\r\n") << false << false << 250 << "" << true;
    QTest::newRow("garbage") << QByteArray("hello?\r\n") << false << false << 0 << "The FTP server sent a reply without" << false;
    QTest::newRow("overlong line") << QByteArray("200 " + QByteArray(20000, 'x') + "\r\n") << false << false << 0
                                   << "The FTP server sent a reply line longer" << false;
    QTest::newRow("NUL byte") << QByteArray("200 a\0b\r\n", 9) << false << false << 0 << "The FTP server sent a NUL" << false;
    // A 421 announces that the server is closing, so it is reported as an error with the server's
    // text and not as an ordinary code.
    QTest::newRow("421") << QByteArray("421 Going down.\r\n") << false << true << 0 << "421 Going down." << false;
    // Here the console does not close after the reply; the client has to close on its own because
    // of the 421.
    QTest::newRow("421 inside a multi-line wait") << QByteArray("421 Timeout.\r\n") << true << false << 0 << "421 Timeout." << false;
    // No reply at all, just the end of the connection: the waiting operation reports the close
    // instead of running into the time-out.
    QTest::newRow("orderly close") << QByteArray() << false << true << 0 << "Connection Closed Gracefully." << false;
}

void TestFtp::misbehavingReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, dribble);
    QFETCH(bool, closeAfter);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(bool, staysOpen);
    FtpClient* c = newClient(ServerKind::Console);
    Recorder rec;
    rec.attach(*c);
    runToEnd(c->connectAndLogin());
    auto m = FakeConsole::Misbehaviour::rawReply("NOOP", reply, dribble, closeAfter);
    // Only the first NOOP gets the odd reply. The PWD afterwards is answered normally and shows
    // whether the client is still in step.
    m.once = true;
    m_console.setMisbehaviour(m);
    int got = 0;
    QString caught;
    try {
        got = runToEnd(c->sendRaw("NOOP"));
    } catch (const QrError& e) {
        caught = e.text();
    }
    QCOMPARE(got, code);
    QVERIFY2(error.isEmpty() ? caught.isEmpty() : caught.startsWith(error), qPrintable(caught));
    QCOMPARE(c->isOpen(), staysOpen);
    // A reply that cannot be framed leaves no way to find where the next one begins, so those rows
    // expect the connection to be closed, and closed only once.
    QCOMPARE(rec.count("disconnected"), staysOpen ? 0 : 1);
    if (staysOpen)
        QCOMPARE(runToEnd(c->printWorkingDir()), QString("/"));
}

void TestFtp::closeDuringSilentWait()
{
    FtpClient* c = newClient(ServerKind::Console);
    Recorder rec;
    rec.attach(*c);
    runToEnd(c->connectAndLogin());
    m_console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer("CWD"));
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
        // A window's Disconnect button, pressed while the reply never comes.
        if (++ticks == 5)
            c->closeConnection();
    });
    timer.start(20);
    QVERIFY_THROWS_EXCEPTION(ConnectionClosedError, runToEnd(c->changeDir("Games")));
    // The close happens on the fifth tick, about 100 ms in. No sixth tick means that the operation
    // ended within the next 20 ms and did not sit out a time-out.
    QCOMPARE(ticks, 5);
    QVERIFY(!c->isOpen());
    QCOMPARE(rec.count("disconnected"), 1);
    QVERIFY(!c->isBusy());
}

void TestFtp::secondOperationRefusedDuringWait()
{
    const QByteArray data = patternData(600 * 1024, 13);
    QVERIFY(writeFile(m_console.root() + "/r.bin", data));
    FtpClient* c = newClient(ServerKind::Console, true);
    runToEnd(c->connectAndLogin());
    m_console.clearCommands();
    // 600 KiB at 1 MiB per second lasts more than half a second, so the transfer is still running
    // when the handler tries its four operations.
    m_console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(1024 * 1024));
    QStringList refusals;
    bool busySeen = false;
    connect(c, &FtpClient::work, c, [&](FtpClient::WorkMode, qint64) {
        busySeen = busySeen || c->isBusy();
        // One round of attempts is enough; later progress reports return here.
        if (!refusals.isEmpty())
            return;
        for (auto op : std::initializer_list<std::function<void()>>{[&] { runToEnd(c->changeDir("x")); }, [&] { runToEnd(c->sendRaw("NOOP")); },
                                                                      [&] { runToEnd(c->list()); }, [&] { runToEnd(c->connectAndLogin()); }}) {
            try {
                op();
            } catch (const QrError& e) {
                refusals << e.text();
            }
        }
    });
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    runToEnd(c->retrieve("r.bin", &b));
    QCOMPARE(b.data(), data);
    QVERIFY(busySeen);
    QCOMPARE(refusals.size(), 4);
    QVERIFY(refusals.first().contains("Another FTP operation is still running"));
    // All four refusals carry the same text, so the set collapses to one entry whichever operation
    // was tried.
    QCOMPARE(QSet<QString>(refusals.begin(), refusals.end()).size(), 1);
    QVERIFY(!c->isBusy());
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
    // The refusal happens before anything is sent: none of the refused commands may appear in the
    // console's record, where they would have mixed with the transfer.
    QTRY_COMPARE(m_console.commands().filter(QRegularExpression("^(CWD|LIST|USER)")), QStringList());
}

void TestFtp::notOpenAndDroppedWhileIdle()
{
    FtpClient never;
    QSignalSpy neverDisconnected(&never, &FtpClient::disconnected);
    QVERIFY_THROWS_EXCEPTION(ConnectionClosedError, runToEnd(never.sendRaw("NOOP")));
    QVERIFY_THROWS_EXCEPTION(ConnectionClosedError, runToEnd(never.printWorkingDir()));
    never.closeConnection();
    // Closing a client that was never open is allowed and fires no signal.
    QCOMPARE(neverDisconnected.count(), 0);

    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    FtpClient c;
    Recorder rec;
    rec.attach(c);
    c.setHost(console.address());
    c.setUser("xbox");
    c.setPassword("xbox");
    runToEnd(c.connectAndLogin());
    console.stop(); // the console goes away while the connection is idle
    QTRY_VERIFY(!c.isOpen()); // noticed at once, not by the next operation
    QCOMPARE(rec.count("disconnected"), 1);
    QVERIFY_THROWS_EXCEPTION(ConnectionClosedError, runToEnd(c.printWorkingDir()));
    // A drop noticed while idle gives the same closing status lines as a deliberate disconnect, so
    // the log reads alike in both cases.
    QCOMPARE(rec.status.mid(rec.status.size() - 2), (QStringList{"Disconnecting from 127.0.0.1.", "Not connected."}));
}

void TestFtp::closeDuringHostLookup_data()
{
    QTest::addColumn<bool>("withQuit");
    QTest::addColumn<bool>("afterLookup");
    for (bool withQuit : {true, false})
        for (bool afterLookup : {false, true})
            QTest::addRow("%s %s", withQuit ? "quit" : "close", afterLookup ? "once resolved" : "while resolving")
                << withQuit << afterLookup;
}

void TestFtp::closeDuringHostLookup()
{
    QFETCH(bool, withQuit);
    QFETCH(bool, afterLookup);
    FtpClient* c = newClient(ServerKind::Console);
    // The host has to be a name, otherwise there would be no lookup to interrupt.
    c->setHost(QStringLiteral("localhost:%1").arg(m_console.port()));
    Recorder rec;
    rec.attach(*c);
    auto stop = [c, withQuit] {
        if (withQuit)
            c->quit();
        else
            c->closeConnection();
    };
    // Stops either once the lookup has an answer or while the "Resolving hostname" status is being
    // shown, which is before any answer. In both cases the call comes from inside a signal of the
    // running connect.
    QMetaObject::Connection hook = afterLookup ? connect(c, &FtpClient::hostResolved, c, stop)
                                               : connect(c, &FtpClient::status, c, [stop](const QString& s) {
                                                     if (s.startsWith("Resolving hostname"))
                                                         stop();
                                                 });
    try {
        runToEnd(c->connectAndLogin());
        QFAIL("the connect went on after it was stopped");
    } catch (const ConnectionClosedError& e) {
        QCOMPARE(e.text(), QString("Connection Closed Gracefully."));
    }
    QVERIFY(!c->isOpen());
    QVERIFY(!c->isBusy());
    QCOMPARE(rec.count("connected"), 0);
    // The stop takes effect before the next step: no attempt to connect is announced, let alone
    // made.
    QVERIFY(rec.status.filter("Connecting to").isEmpty());
    // The stop holds for that connect only.
    disconnect(hook);
    // A stop that was remembered as a lasting flag would end this second connect too.
    runToEnd(c->connectAndLogin());
    QVERIFY(c->isOpen());
}

void TestFtp::fileErrorAfterFinalReply()
{
    // The 226 comes before the data: the write failure finds the transfer settled, so no ABOR.
    ScriptedServer server([](ScriptedServer::Session& s, const QByteArray& verb) {
        if (verb != "RETR")
            return false;
        const int data = s.acceptData();
        // Both replies go out together, and the pause after them makes sure the client has read
        // the 226 before the first data byte can fail to be written.
        s.send("150 go\r\n226 done\r\n");
        QThread::msleep(300);
        ::send(data, QByteArray(4096, 'x').constData(), 4096, MSG_NOSIGNAL);
        ::close(data);
        return true;
    });
    FtpClient c;
    c.setHost(server.address());
    c.setPassive(true);
    // The measure for the check below: a client that sent an ABOR here would wait a full second
    // for its reply, as this server's script has no answer that fits.
    c.setAbortTimeout(1000);
    runToEnd(c.connectAndLogin());
    RefusingDevice device;
    device.open(QIODevice::WriteOnly);
    QElapsedTimer timer;
    // Started after the log-in, so it times the failed download alone.
    timer.start();
    try {
        runToEnd(c.retrieve("f", &device));
        QFAIL("the refused write was not reported");
    } catch (const FileError& e) {
        QVERIFY2(e.text().contains("No space left on device"), qPrintable(e.text()));
    } catch (const QrError& e) {
        QFAIL(qPrintable(e.text()));
    }
    QVERIFY2(timer.elapsed() < 1000, "waited for the reply to an ABOR that was never sent");
    QVERIFY(c.isOpen());
    QCOMPARE(runToEnd(c.printWorkingDir()), QString("/"));
    QVERIFY(!server.commands().contains("ABOR"));
}

void TestFtp::abortAnsweredWith200()
{
    // The transfer's 226 comes first, then the ABOR's reply is a 200 that looks like NOOP's.
    ScriptedServer server([](ScriptedServer::Session& s, const QByteArray& verb) {
        if (verb == "RETR") {
            const int data = s.acceptData();
            s.send("150 go\r\n");
            const QByteArray block(65536, 'y');
            // Sends without end until the client closes the data connection, which makes send()
            // fail. Only then does this thread read the ABOR, so the 226 is sure to be first.
            while (::send(data, block.constData(), size_t(block.size()), MSG_NOSIGNAL) > 0) {
            }
            ::close(data);
            s.send("226 transfer done\r\n");
        } else if (verb == "ABOR") {
            s.send("200 ABOR ok\r\n");
        } else if (verb == "NOOP") {
            // The pause keeps the ABOR's 200 and the NOOP's 200 apart in time. A client that takes
            // the first for the second stops too early and finds the late one in front of its next
            // answer.
            QThread::msleep(50);
            s.send("200 noop ok\r\n");
        } else {
            return false;
        }
        return true;
    });
    FtpClient c;
    c.setHost(server.address());
    c.setPassive(true);
    c.setAbortTimeout(2000);
    runToEnd(c.connectAndLogin());
    connect(&c, &FtpClient::work, &c, [&c] { c.abort(); });
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    runToEnd(c.retrieve("endless", &b));
    QVERIFY(server.commands().contains("ABOR"));
    QVERIFY(c.isOpen());
    QCOMPARE(runToEnd(c.printWorkingDir()), QString("/"));
    // Expects 215, which no leftover 200 can imitate, so a reply still unread would fail here.
    QCOMPARE(runToEnd(c.sendRaw("SYST")), 215);
}

void TestFtp::downloadFailingOnLastFlush_data()
{
    QTest::addColumn<bool>("intoOwnFile");
    QTest::newRow("retrieveToFile") << false;
    QTest::newRow("retrieve into a QFile") << true;
}

void TestFtp::downloadFailingOnLastFlush()
{
    QFETCH(bool, intoOwnFile);
    // All of it fits the file's write buffer, so only the last flush meets the size limit.
    QVERIFY(writeFile(m_console.root() + "/flush.bin", patternData(10000, 17)));
    FtpClient* c = newClient(ServerKind::Console);
    runToEnd(c->connectAndLogin());
    QTemporaryDir local;
    const QString path = local.filePath("flush.bin");
    QFile file(path);
    if (intoOwnFile)
        QVERIFY(file.open(QIODevice::WriteOnly));

    QString error;
    {
        // Keeps the old limit for the guard below, since the limit applies to the whole process
        // and would otherwise stay on for the later tests.
        rlimit old{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored the write fails with an error instead, and that error is what the test is
        // about.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        // The limit is lifted again on leaving this block, a failed check included.
        const auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldSignal);
        });
        // Only the soft limit is lowered. The hard one stays as it was, which is what allows the
        // old value to be set again without special rights.
        rlimit small = old;
        // Less than the 10000 bytes of the file, so the flush cannot write all of it.
        small.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        try {
            if (intoOwnFile)
                runToEnd(c->retrieve("flush.bin", &file));
            else
                runToEnd(c->retrieveToFile("flush.bin", path));
        } catch (const QrError& e) {
            error = e.text();
        }
    }
    // The failed flush has to surface as an error; a download that looked successful here would
    // leave a file cut at 4096 bytes.
    QVERIFY2(error.startsWith("Cannot write the received data"), qPrintable(error));
    QVERIFY(c->isOpen());
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
}

void TestFtp::uploadOfShrinkingFile_data()
{
    QTest::addColumn<bool>("fromOwnFile");
    QTest::newRow("storeFromFile") << false;
    QTest::newRow("store from a QFile") << true;
}

void TestFtp::uploadOfShrinkingFile()
{
    QFETCH(bool, fromOwnFile);
    QTemporaryDir local;
    const QString path = local.filePath("shrinks.bin");
    QVERIFY(writeFile(path, patternData(8 * 1024 * 1024, 19)));
    FtpClient* c = newClient(ServerKind::Console);
    runToEnd(c->connectAndLogin());
    bool truncated = false;
    connect(c, &FtpClient::work, c, [&] {
        // std::exchange returns the old value, so only the first progress report cuts the file,
        // from 8 MiB to 1 MiB, while the upload is still reading it.
        if (!std::exchange(truncated, true))
            QVERIFY(::truncate(path.toLocal8Bit().constData(), 1024 * 1024) == 0);
    });
    QFile file(path);
    if (fromOwnFile)
        QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    try {
        if (fromOwnFile)
            runToEnd(c->store(&file, "shrinks.bin"));
        else
            runToEnd(c->storeFromFile(path, "shrinks.bin"));
    } catch (const QrError& e) {
        error = e.text();
    }
    QVERIFY(truncated);
    // Reaching the end before the size found at the start counts as a read error, so a shortened
    // upload is not reported as complete.
    QVERIFY2(error.startsWith("Cannot read the file to send"), qPrintable(error));
    QVERIFY(c->isOpen());
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
}

// The member functions defined after this line are still part of the class: the moc code needs
// only the declaration further up, and the definitions are linked as usual.
QTEST_MAIN(TestFtp)
#include "test_ftp.moc"

void TestFtp::independentConnections()
{
    // The second connection waits for a greeting that never comes.
    QTcpServer silent;
    // Nothing is ever written to connections made here, so a client gets connected and then waits
    // for its greeting.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    FtpClient second;
    second.setHost(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    // The coroutine starts running with the call and goes on until its first wait. The task is
    // kept so that its outcome can be collected at the end of the test.
    QCoro::Task<> hanging = second.connectAndLogin();

    const QByteArray data = patternData(1024 * 1024, 21);
    QVERIFY(writeFile(m_console.root() + "/both.bin", data));
    FtpClient* first = newClient(ServerKind::Console);
    runToEnd(first->connectAndLogin());
    QElapsedTimer clock;
    clock.start();
    qint64 lastBlock = -1;
    connect(first, &FtpClient::work, first, [&](FtpClient::WorkMode, qint64 done) {
        // Marks the moment at which the last byte was reported, the starting point for measuring
        // how soon the waiting coroutine goes on.
        if (done == data.size())
            lastBlock = clock.elapsed();
    });
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    qint64 resumed = -1;
    auto handler = [&]() -> QCoro::Task<> {
        co_await first->retrieve("both.bin", &b);
        resumed = clock.elapsed();
    };
    runToEnd(handler());
    QCOMPARE(b.data(), data);
    QVERIFY(lastBlock >= 0);
    // If finishing one client's operation depended on the other's wait, this gap would grow to the
    // length of that wait; 100 ms only allows for a busy machine.
    QVERIFY2(resumed - lastBlock < 100, qPrintable(QStringLiteral("resumed %1 ms after the last block").arg(resumed - lastBlock)));
    // Shows that the second connect really was pending during the whole download, without which
    // the timing above would prove nothing.
    QVERIFY(second.isBusy());

    // The second connection is still one operation at a time: refused before anything is sent.
    QVERIFY_THROWS_EXCEPTION(QrError, runToEnd(second.sendRaw("NOOP")));
    second.closeConnection();
    // The pending log-in ends with the close and hands its error to whoever collects the task. The
    // task is moved because it cannot be copied.
    QVERIFY_THROWS_EXCEPTION(ConnectionClosedError, runToEnd(std::move(hanging)));
    QVERIFY(!second.isBusy());
}

void TestFtp::twoActiveConnectionsAtOnce()
{
    // A console of its own, so that the descriptors are handed out as below. The first listing's
    // data connection ends, and the second client's control connection gets its descriptor; the
    // next PORT of the first client must leave that connection alone. A wedged connection fails
    // its step after the silence limit instead of hanging the test.
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    const QByteArray down = patternData(3 * 1024 * 1024, 31);
    const QByteArray up = patternData(3 * 1024 * 1024 + 7, 32);
    QVERIFY(writeFile(console.root() + "/down.bin", down));
    QVERIFY(writeFile(console.root() + "/listed.txt", "x"));
    auto client = [&console] {
        auto c = std::make_unique<FtpClient>();
        c->setHost(console.address());
        c->setUser("xbox");
        c->setPassword("xbox");
        c->setPassive(false);
        // A connection that gets stuck fails after 10 seconds of silence.
        c->setReplyTimeout(10000);
        return c;
    };
    const std::unique_ptr<FtpClient> first = client();
    const std::unique_ptr<FtpClient> second = client();

    runToEnd(first->connectAndLogin());
    // This listing comes before the second log-in on purpose: its data connection has to be opened
    // and closed first, so that its descriptor is free to be used again.
    QVERIFY(runToEnd(first->list()).contains("listed.txt"));
    runToEnd(second->connectAndLogin());
    // The first client's next PORT, sent while the second client's control connection may hold the
    // descriptor that the earlier data connection had.
    QVERIFY(runToEnd(first->list()).contains("listed.txt"));
    QVERIFY(runToEnd(second->list()).contains("listed.txt"));

    // Both at once, a few rounds: one downloads while the other uploads and lists, then the other
    // way round.
    for (int round = 0; round < 3; ++round) {
        // The roles swap with each round, so both clients take their turn at downloading and
        // uploading on the same connections.
        FtpClient* getter = round % 2 == 0 ? first.get() : second.get();
        FtpClient* putter = round % 2 == 0 ? second.get() : first.get();
        const QString upName = QStringLiteral("up%1.bin").arg(round);
        QBuffer received;
        received.open(QIODevice::WriteOnly);
        QBuffer source;
        source.setData(up);
        source.open(QIODevice::ReadOnly);
        QByteArray listing;
        // The captures live in the lambda object and not in the coroutine's frame, so the lambda
        // has to exist until its task has ended. Here both are waited for before the round's scope
        // closes.
        auto download = [&]() -> QCoro::Task<> {
            co_await getter->retrieve(QStringLiteral("down.bin"), &received);
            listing = co_await getter->list();
        };
        auto upload = [&]() -> QCoro::Task<> {
            co_await putter->store(&source, upName);
            co_await putter->list();
        };
        // Both tasks are started before either is waited for; starting the second only after the
        // first had ended would take away the overlap.
        QCoro::Task<> downloading = download();
        QCoro::Task<> uploading = upload();
        runToEnd(std::move(downloading));
        runToEnd(std::move(uploading));
        QCOMPARE(received.data(), down);
        // The uploaded data differs from the downloaded data in seed and size, so a mix-up of the
        // two data connections would be seen.
        QCOMPARE(readFile(console.root() + "/" + upName), up);
        QVERIFY(listing.contains("down.bin"));
    }
    // No PASV at all, so every transfer really went over an active connection and none fell back
    // to the other mode.
    QCOMPARE(console.commands().filter(QStringLiteral("PASV")), QStringList());
}

void TestFtp::abortStalledTransfer_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("active") << false;
    QTest::newRow("passive") << true;
}

void TestFtp::abortStalledTransfer()
{
    // A transfer whose data stopped coming: an abort still ends it, without waiting for data.
    QFETCH(bool, passive);
    const QByteArray data = patternData(256 * 1024, 5);
    QVERIFY(writeFile(m_console.root() + "/stall.bin", data));
    FtpClient* c = newClient(ServerKind::Console, passive);
    runToEnd(c->connectAndLogin());
    // One byte per second, which for this test is as good as no data at all.
    m_console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(1));
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    bool done = false;
    auto handler = [&]() -> QCoro::Task<> {
        co_await c->retrieve("stall.bin", &b);
        done = true;
    };
    QCoro::Task<> running = handler();
    // Waits until the transfer is under way, since an abort before that would test a different
    // step.
    QTRY_VERIFY(c->isTransferring());
    QTest::qWait(300); // nothing flows now
    QElapsedTimer clock;
    clock.start();
    c->abort();
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    // Far below the second that the next byte would take, so the abort did not wait for data to
    // arrive.
    QVERIFY2(clock.elapsed() < 100, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QVERIFY(b.data().size() < data.size());
    // Back to normal speed before the NOOP, which checks that the connection is still in step
    // after the abort.
    m_console.behave();
    QVERIFY(c->isOpen());
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
}

void TestFtp::closeEndsWaitingOperation()
{
    // A close at any moment ends the operation that waits, which reports it; nothing resumes later.
    FtpClient* c = newClient(ServerKind::Console);
    runToEnd(c->connectAndLogin());
    m_console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("PWD")));
    QString outcome;
    auto handler = [&]() -> QCoro::Task<> {
        try {
            co_await c->printWorkingDir();
            outcome = QStringLiteral("answered");
        } catch (const QrError& e) {
            outcome = e.text();
        }
    };
    QCoro::Task<> running = handler();
    // Makes sure the operation is past sending and truly waits for its reply before the close.
    QVERIFY(m_console.waitForCommand(QStringLiteral("PWD")));
    c->closeConnection();
    QVERIFY(outcome.isEmpty()); // reported through the event loop, after the closing handler
    QTRY_COMPARE(outcome, QStringLiteral("Connection Closed Gracefully."));
    QVERIFY(!c->isBusy());

    // A client destroyed while an operation waits never resumes it.
    auto* gone = new FtpClient;
    gone->setHost(m_console.address());
    gone->setUser("xbox");
    gone->setPassword("xbox");
    // The silent PWD from the first half has to end before this client logs in and is then set
    // again for it.
    m_console.behave();
    runToEnd(gone->connectAndLogin());
    m_console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("PWD")));
    bool resumedAfterDestruction = false;
    auto orphan = [&]() -> QCoro::Task<> {
        try {
            co_await gone->printWorkingDir();
        } catch (...) {
        }
        // Placed after a catch for everything, so any resumption sets the flag, with an answer or
        // with an error.
        resumedAfterDestruction = true;
    };
    // Its frames are never freed, on purpose: the leak checker is told so.
    std::optional<QCoro::Task<>> waiting;
    {
#if QR_LEAK_CHECKER
        // Holds for what is allocated while this object lives, so the scope contains only the
        // creation of the coroutine and leaks elsewhere are still found.
        __lsan::ScopedDisabler intended;
#endif
        // The optional exists outside the scope and is filled inside it; a plain task variable
        // would have to be declared in the scope and would end with it.
        waiting.emplace(orphan());
    }
    QVERIFY(m_console.waitForCommand(QStringLiteral("PWD")));
    delete gone;
    // Gives the event loop time to deliver a late resumption, if one had been queued.
    QTest::qWait(200);
    QVERIFY(!resumedAfterDestruction);
}

void TestFtp::downloadFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error"); // start of the error text
    QTest::newRow("fewer bytes than SIZE announced") << "short" << "The download ended after 1000 of 5000 bytes.";
    QTest::newRow("full disk") << "full" << "Cannot write the received data: No space left on device";
    QTest::newRow("PASV names the control port") << "pasv" << "The FTP server named its control connection's port";
    QTest::newRow("nothing listens on the PASV port") << "closed" << "Socket Error # 111\n";
    QTest::newRow("file over the limit") << "limit" << "The server sent more than 1 MiB; the file was not taken.";
}

void TestFtp::downloadFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    // The limit row needs a file larger than the 1 MiB it allows; the other rows are content with
    // 1000 bytes.
    QVERIFY(writeFile(m_console.root() + "/f.bin", patternData(fault == "limit" ? 2 * 1024 * 1024 : 1000, 8)));
    // Only the two rows that tamper with the PASV reply need passive mode.
    FtpClient* c = newClient(ServerKind::Console, fault == "pasv" || fault == "closed");
    runToEnd(c->connectAndLogin());
    QTemporaryDir local;
    const QString target = local.filePath("f.bin");
    QVERIFY(writeFile(target + "-original", "kept"));
    QString caught;
    try {
        if (fault == "short") {
            // The console claims 5000 bytes for a file of 1000. Passing that number on as the
            // expected size is what lets retrieve() notice the gap.
            m_console.setMisbehaviour(FakeConsole::Misbehaviour::rawReply("SIZE", "213 5000\r\n"));
            const qint64 announced = runToEnd(c->size("f.bin"));
            m_console.behave();
            QBuffer b;
            b.open(QIODevice::WriteOnly);
            runToEnd(c->retrieve("f.bin", &b, announced));
        } else if (fault == "full") {
            // Every write to /dev/full fails with "No space left on device". Opened unbuffered, so
            // the failure comes with the write itself and not later at a flush.
            QFile full(QStringLiteral("/dev/full"));
            QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            runToEnd(c->retrieve("f.bin", &full));
        } else if (fault == "pasv") {
            // The console's own control port, split into high and low byte. Connecting there would
            // reach the command channel and not a data port, so the client has to refuse it.
            const quint16 p = m_console.port();
            m_console.setMisbehaviour(FakeConsole::Misbehaviour::rawReply(
                "PASV", QStringLiteral("227 Entering Passive Mode (127,0,0,1,%1,%2)\r\n").arg(p >> 8).arg(p & 0xff).toLatin1()));
            runToEnd(c->retrieveToFile("f.bin", target));
        } else if (fault == "closed") {
            // A port on which nothing listens, so the data connection itself is refused.
            const quint16 p = freeLoopbackPort();
            m_console.setMisbehaviour(FakeConsole::Misbehaviour::rawReply(
                "PASV", QStringLiteral("227 Entering Passive Mode (127,0,0,1,%1,%2)\r\n").arg(p >> 8).arg(p & 0xff).toLatin1()));
            runToEnd(c->retrieveToFile("f.bin", target));
        } else {
            runToEnd(c->retrieveToFile("f.bin", target, 1024 * 1024));
        }
    } catch (const QrError& e) {
        caught = e.text();
    }
    QVERIFY2(caught.startsWith(error), qPrintable(caught));
    QVERIFY(!QFile::exists(target)); // a failed download never has the file's own name
    m_console.behave();
    // Some of these faults may cost the connection; where it was kept it has to be in step, which
    // the 200 for NOOP shows.
    if (c->isOpen())
        QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
}

void TestFtp::replyTimeout_data()
{
    QTest::addColumn<bool>("greeting");
    QTest::newRow("greeting") << true;
    QTest::newRow("reply to a command") << false;
}

void TestFtp::replyTimeout()
{
    QFETCH(bool, greeting);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    FtpClient* c = newClient(ServerKind::Console);
    // 300 ms appear in the message as "0.3 seconds", so the limit and the expected text have to
    // change together.
    c->setReplyTimeout(300);
    QString caught;
    try {
        if (greeting) {
            c->setHost(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
            // The connection succeeds here and only the greeting is missing, so this is the reply
            // limit at work and not the connect time-out.
            runToEnd(c->connectAndLogin());
        } else {
            runToEnd(c->connectAndLogin());
            m_console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer("PWD"));
            runToEnd(c->printWorkingDir());
        }
    } catch (const TimeoutError& e) {
        caught = e.text();
    }
    QCOMPARE(caught, QStringLiteral("The console did not answer within 0.3 seconds."));
    // A reply arriving after the time-out could be taken for the next command's, so the connection
    // is closed.
    QVERIFY(!c->isOpen());
    QVERIFY(!c->isBusy());
}

void TestFtp::silenceTimeout_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<qint64>("stallAfter"); // data bytes moved before the console freezes
    QTest::addColumn<bool>("passive");
    for (bool passive : {false, true}) {
        const char* mode = passive ? "passive" : "active";
        QTest::addRow("LIST never answered, %s", mode) << "LIST" << qint64(0) << passive;
        QTest::addRow("RETR stopping mid-file, %s", mode) << "RETR" << qint64(100000) << passive;
        QTest::addRow("STOR no longer read, %s", mode) << "STOR" << qint64(100000) << passive;
    }
}

// A console that freezes inside a transfer, both connections open: the limit ends the transfer.
void TestFtp::silenceTimeout()
{
    QFETCH(QString, op);
    QFETCH(qint64, stallAfter);
    QFETCH(bool, passive);
    // Has to match the "0.8 seconds" expected in the message below.
    const int limit = 800;
    const QByteArray data = patternData(1024 * 1024, 23);
    QVERIFY(writeFile(m_console.root() + "/frozen.bin", data));
    FtpClient* c = newClient(ServerKind::Console, passive);
    Recorder rec;
    rec.attach(*c);
    c->setReplyTimeout(limit);
    runToEnd(c->connectAndLogin());
    m_console.setMisbehaviour(FakeConsole::Misbehaviour::stall(op, stallAfter));
    QElapsedTimer clock;
    clock.start();
    qint64 lastMove = 0;
    // Each sign of progress moves the starting point of the measurement. For LIST none comes, so
    // it stays at 0, the start of the operation.
    connect(c, &FtpClient::work, c, [&] { lastMove = clock.elapsed(); });
    // Should the limit never fire, the test fails rather than waiting for ever.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, c, [c] { c->closeConnection(); });
    watchdog.start(20000);

    QBuffer received;
    received.open(QIODevice::WriteOnly);
    // A file of fixed size might fit entirely into the socket buffers; this source always has more
    // to send, so the upload is sure to get stuck.
    EndlessSource source;
    source.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QString caught;
    try {
        if (op == "LIST")
            runToEnd(c->list());
        else if (op == "RETR")
            runToEnd(c->retrieve("frozen.bin", &received));
        else
            runToEnd(c->store(&source, "frozen-up.bin"));
    } catch (const TimeoutError& e) {
        caught = e.text();
    } catch (const QrError& e) {
        // Any other error is marked, so the comparison below fails and shows what was thrown
        // instead.
        caught = QStringLiteral("not a time-out: ") + e.text();
    }
    const qint64 ended = clock.elapsed();
    watchdog.stop();
    QCOMPARE(caught, QStringLiteral("The console did not answer within 0.8 seconds."));
    // Counted from the last sign of life, not from the start.
    QVERIFY2(ended - lastMove >= limit, qPrintable(QStringLiteral("%1 ms after the last data").arg(ended - lastMove)));
    // A download must have kept the 100000 bytes that arrived. An upload reports more than that,
    // because the socket buffers accept data the console has not read. A listing that was never
    // answered reports nothing.
    if (op == "RETR")
        QCOMPARE(received.data(), data.left(stallAfter));
    else if (op == "STOR")
        QVERIFY(!rec.work.isEmpty() && rec.work.last() > stallAfter);
    else
        QVERIFY(rec.work.isEmpty());
    // Closed, so the caller can connect again.
    QVERIFY(!c->isOpen());
    QVERIFY(!c->isBusy());
    QCOMPARE(rec.count("disconnected"), 1);
    // Each transfer that was announced as begun was also ended, even though it ended by a
    // time-out.
    QCOMPARE(rec.events.filter("begin:").size(), rec.events.filter("end:").size());
    m_console.behave();
    runToEnd(c->connectAndLogin());
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
}

void TestFtp::slowTransferWithinLimit_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("passive");
    for (const char* op : {"RETR", "STOR"})
        for (bool passive : {false, true})
            QTest::addRow("%s %s", op, passive ? "passive" : "active") << QString(op) << passive;
}

// Slower as a whole than the limit, but never silent that long: the transfer completes. An upload
// fills the socket's buffers at once and then only moves as fast as the console reads.
void TestFtp::slowTransferWithinLimit()
{
    QFETCH(QString, op);
    QFETCH(bool, passive);
    const int limit = 800;
    const qint64 rate = 1024 * 1024;
    // At 1 MiB per second the download lasts about 2 seconds and the upload nominally 3. The
    // upload is larger because its first part vanishes into the socket buffers without taking
    // time.
    const QByteArray data = patternData(op == "RETR" ? 2 * rate : 3 * rate, 31);
    QTemporaryDir local;
    QVERIFY(writeFile(m_console.root() + "/slow.bin", data));
    QVERIFY(writeFile(local.filePath("slow-up.bin"), data));
    FtpClient* c = newClient(ServerKind::Console, passive);
    c->setReplyTimeout(limit);
    runToEnd(c->connectAndLogin());
    m_console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(rate));
    QElapsedTimer clock;
    clock.start();
    if (op == "RETR") {
        runToEnd(c->retrieveToFile("slow.bin", local.filePath("slow.bin")));
        QCOMPARE(readFile(local.filePath("slow.bin")), data);
    } else {
        runToEnd(c->storeFromFile(local.filePath("slow-up.bin"), "slow-up.bin"));
        QCOMPARE(readFile(m_console.root() + "/slow-up.bin"), data);
    }
    // Longer than 1.6 seconds in all, twice the limit, so a limit counted from the start would
    // have ended the transfer.
    QVERIFY2(clock.elapsed() > 2 * limit, qPrintable(QStringLiteral("only %1 ms").arg(clock.elapsed())));
    QVERIFY(c->isOpen());
    m_console.behave();
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
}

void TestFtp::abortStalledStep_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("error");  // what the operation throws; empty: it returns, as aborted
    QTest::addColumn<bool>("staysOpen"); // the server answered the ABOR, so the connection is kept
    const QString aborted = QStringLiteral("Transfer aborted.");
    QTest::newRow("log-in") << "USER" << false << aborted << false;
    QTest::newRow("CWD") << "CWD" << false << aborted << false;
    QTest::newRow("MKD") << "MKD" << false << aborted << false;
    QTest::newRow("PASV of a listing") << "PASV" << true << aborted << false;
    // The data connection had been asked for, so an ABOR can be sent and is answered. That settles
    // which reply belongs to what, and the connection can stay.
    QTest::newRow("LIST never answered, active") << "LIST" << false << aborted << true;
    QTest::newRow("LIST never answered, passive") << "LIST" << true << aborted << true;
    // A download that is aborted returns without an error, even if it is still at its SIZE step.
    // The missing reply to SIZE still costs the connection.
    QTest::newRow("SIZE of a download") << "SIZE" << false << QString() << false;
}

// abort() ends whatever step waits, at once; a reply that can no longer be matched to its
// command costs the connection.
void TestFtp::abortStalledStep()
{
    QFETCH(QString, op);
    QFETCH(bool, passive);
    QFETCH(QString, error);
    QFETCH(bool, staysOpen);
    QVERIFY(writeFile(m_console.root() + "/wanted.bin", patternData(10000, 37)));
    FtpClient* c = newClient(ServerKind::Console, passive);
    Recorder rec;
    rec.attach(*c);
    c->setAbortTimeout(5000);
    // For the USER row the log-in is itself the step that stalls, so it must not be done
    // beforehand.
    if (op != "USER")
        runToEnd(c->connectAndLogin());
    m_console.clearCommands();
    // A listing is stalled inside the transfer, where the console still answers the ABOR. For the
    // other commands the reply simply never comes.
    m_console.setMisbehaviour(op == "LIST" ? FakeConsole::Misbehaviour::stall(op, 0)
                                           : FakeConsole::Misbehaviour::neverAnswer(op));
    QTemporaryDir local;
    const QString target = local.filePath("wanted.bin");
    bool ended = false;
    bool returned = false;
    QString caught;
    // Started as a coroutine, so the test can go on and call abort() while the operation waits.
    auto handler = [&]() -> QCoro::Task<> {
        try {
            if (op == "USER")
                co_await c->connectAndLogin();
            else if (op == "CWD")
                co_await c->changeDir("Games");
            else if (op == "MKD")
                co_await c->makeDir("New");
            else if (op == "SIZE")
                co_await c->retrieveToFile("wanted.bin", target);
            else
                co_await c->list();
            returned = true;
        } catch (const AbortedError& e) {
            caught = e.text();
        } catch (const QrError& e) {
            caught = QStringLiteral("not an abort: ") + e.text();
        }
        // Set on every way out, so the wait below ends even when the outcome is not the expected
        // one, and the comparisons then show what it was.
        ended = true;
    };
    QCoro::Task<> running = handler();
    QVERIFY(m_console.waitForCommand(op));
    QTest::qWait(200); // stalled, not merely slow
    QVERIFY(!ended);
    QElapsedTimer clock;
    clock.start();
    c->abort();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
    // Not by a time-out: the abort's own wait is 5 s.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QCOMPARE(caught, error);
    QCOMPARE(returned, error.isEmpty()); // no listing handed out as if complete
    if (op == "SIZE") {
        QVERIFY(c->lastTransferAborted());
        QVERIFY(!QFile::exists(target));
    }
    QVERIFY(!c->isBusy());
    QCOMPARE(c->isOpen(), staysOpen);
    QCOMPARE(rec.count("disconnected"), staysOpen ? 0 : 1);
    // ABOR goes out only while a transfer is under way. At the other steps the client just closes
    // the connection.
    QCOMPARE(rec.trace.filter("Sent: ABOR").size(), op == "LIST" ? 1 : 0);
    m_console.behave();
    // After a lost connection the same client object has to be able to log in again; the two
    // commands below then check either the kept or the new one.
    if (!staysOpen)
        runToEnd(c->connectAndLogin());
    QCOMPARE(runToEnd(c->printWorkingDir()), QStringLiteral("/"));
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
}

void TestFtp::abortWhileIdle()
{
    FtpClient* c = newClient(ServerKind::Console);
    Recorder rec;
    rec.attach(*c);
    c->abort(); // not even connected: the next operation does not inherit it
    runToEnd(c->connectAndLogin());
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    QVERIFY(writeFile(m_console.root() + "/idle.bin", "idle"));
    runToEnd(c->retrieve("idle.bin", &b));
    // The download is finished by now, so there is nothing to stop: no ABOR is sent, and the
    // finished transfer does not turn into an aborted one.
    c->abort();
    QVERIFY(c->isOpen());
    QVERIFY(!c->lastTransferAborted());
    QCOMPARE(rec.count("disconnected"), 0);
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
    QCOMPARE(rec.trace.filter("Sent: ABOR").size(), 0);
}

void TestFtp::shortDownloadToFile_data()
{
    QTest::addColumn<bool>("sizeIn150"); // else SIZE tells it
    QTest::newRow("size from SIZE") << false;
    QTest::newRow("size from the 150 reply") << true;
}

// A file the server cuts short but calls complete never takes the file's own name.
void TestFtp::shortDownloadToFile()
{
    QFETCH(bool, sizeIn150);
    const QByteArray data = patternData(5000, 41);
    // Passive, because the scripted server offers data connections through PASV only.
    FtpClient* c = newClient(ServerKind::Console, true);
    // vsftpd's way: no SIZE, the size in the 150 reply.
    auto script = [&data](ScriptedServer::Session& s, const QByteArray& verb) {
        if (verb == "SIZE") {
            // Without an answer to SIZE, the number in the 150 reply is the client's only hint of
            // how much should come.
            s.send("550 Could not get file size.\r\n");
            return true;
        }
        if (verb != "RETR")
            return false;
        const int fd = s.acceptData();
        // Announces 5000 bytes, then sends 1000 and closes. The 226 after it calls the transfer
        // complete, so only the count can reveal the loss.
        s.send("150 Opening BINARY mode data connection for short.bin (5000 bytes).\r\n");
        ::send(fd, data.constData(), 1000, MSG_NOSIGNAL);
        ::close(fd);
        s.send("226 Transfer complete.\r\n");
        return true;
    };
    // Started only in the row that uses it, and kept at function scope because its record of
    // commands is read at the end.
    std::optional<ScriptedServer> scripted;
    if (sizeIn150) {
        scripted.emplace(script);
        c->setHost(scripted->address());
        runToEnd(c->connectAndLogin());
    } else {
        QVERIFY(writeFile(m_console.root() + "/short.bin", data));
        runToEnd(c->connectAndLogin());
        m_console.clearCommands();
        // Set after the log-in: the console tells the true size in its SIZE reply, but its RETR
        // stops after 1000 bytes.
        m_console.setMisbehaviour(FakeConsole::Misbehaviour::cutShort("RETR", 1000));
    }
    QTemporaryDir local;
    const QString target = local.filePath("short.bin");
    QString caught;
    try {
        runToEnd(c->retrieveToFile("short.bin", target));
    } catch (const QrError& e) {
        caught = e.text();
    }
    QCOMPARE(caught, QStringLiteral("The download ended after 1000 of 5000 bytes."));
    QVERIFY(!QFile::exists(target));
    // What did arrive is kept under the ".part" name, so it cannot be mistaken for the whole file.
    QCOMPARE(readFile(target + ".part"), data.left(1000));
    const QStringList sent = sizeIn150 ? scripted->commands() : m_console.commands();
    // In both rows the client asks for the size first and then fetches the file once; the
    // shortfall does not make it try again.
    QCOMPARE(sent.filter(QRegularExpression("^(SIZE|RETR) ")), (QStringList{"SIZE short.bin", "RETR short.bin"}));
    // The server finished the transfer in its own view, so replies are still in step and the
    // connection is kept.
    QVERIFY(c->isOpen());
    QCOMPARE(runToEnd(c->sendRaw("NOOP")), 200);
}
