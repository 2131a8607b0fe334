/*
 * Starts and stops the server processes that tests talk to over loopback: a fake console written
 * in Python, and a real vsftpd. FakeConsole::start() launches the script and waits until its port
 * file holds a number; after that the two sides exchange files in a temporary folder, one with the
 * commands received and one with the misbehaviour asked for. Vsftpd::start() writes a
 * configuration for a free port, launches the server in namespaces of its own and probes the port
 * until it answers. Each start() first stops the earlier run, and a port of 0 marks a server that
 * is not ready. The waiting loops process Qt events, so a test's own slots can run inside them.
 */
#include "peers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <iterator>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Peers run in their own process group so that stopping them also ends the session
// processes vsftpd forks; they also end when a crashed test can no longer stop them.
void startInOwnGroup(QProcess& process, const QString& program, const QStringList& args)
{
    // This runs in the child between fork and exec, where only async-signal-safe calls are
    // allowed. setpgid(0, 0) makes the child's pid the number of its group, which stopGroup()
    // relies on. The death signal is tied to the thread that started the process, so that thread
    // has to live as long as the peer is needed.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    // With both channels merged, the readAll() in the error messages also shows what the process
    // wrote to stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
}

// Asks the whole group to end, waits up to 3 seconds, then kills it and waits again so that the
// child is reaped. The pid is read first because QProcess reports 0 once the process has ended.
void stopGroup(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    const qint64 pid = process.processId();
    // A negative pid addresses the group. Zero has to be kept out: kill(0, ...) would signal the
    // test's own group.
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGTERM);
    if (!process.waitForFinished(3000)) {
        if (pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        process.waitForFinished(3000);
    }
}

// Lets the test's sockets and timers go on during a wait. The events can use up to ms before the
// sleep adds its own ms, so pause(20) takes from 20 to about 40 milliseconds.
void pause(int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    QThread::msleep(ms);
}

// Tells only whether a TCP connection is accepted within 200 ms; nothing is read from the server.
bool answersOn(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    const bool ok = probe.waitForConnected(200);
    probe.abort();
    return ok;
}

} // namespace

// Gives every host the default options and leaves the rest to the overload below.
bool startOnOnePort(FakeConsole* consoles, const QStringList& hosts, QString* error)
{
    QList<FakeConsole::Options> options;
    for (const QString& host : hosts) {
        FakeConsole::Options one;
        one.host = host;
        options << one;
    }
    return startOnOnePort(consoles, options, error);
}

// The consoles pointer must lead to at least options.size() objects, and the port in each option
// is replaced. If the first console gets 40001, the others are asked for 40001 too. An empty list
// succeeds at once. The error text is set by each failed start, so it may be filled even when a
// later attempt succeeds.
bool startOnOnePort(FakeConsole* consoles, const QList<FakeConsole::Options>& options, QString* error)
{
    // The first takes a free port on its address; another test running meanwhile may hold the
    // same number on one of the other addresses, and then all start again on a new number.
    for (int attempt = 0; attempt < 10; ++attempt) {
        quint16 port = 0;
        qsizetype started = 0;
        for (; started < options.size(); ++started) {
            FakeConsole::Options one = options.at(started);
            one.port = port;
            if (!consoles[started].start(one)) {
                *error = consoles[started].errorString();
                break;
            }
            port = consoles[started].port();
        }
        if (started == options.size())
            return true;
        // Those already listening give up the number before the next attempt; the one at index
        // started never got that far.
        for (qsizetype i = 0; i < started; ++i)
            consoles[i].stop();
        // The first console asked for any free port, so its failure is no clash over a number and
        // another attempt would not help.
        if (started == 0)
            return false;
    }
    return false;
}

// Returns 0 when nothing can be bound. The socket closes on return, so the number is only likely
// to be free still; Vsftpd::start() tries again with another if it is not.
quint16 freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// ---------------------------------------------------------------------------------------------

FakeConsole::Misbehaviour FakeConsole::Misbehaviour::rawReply(const QString& command, const QByteArray& bytes, bool dribble, bool closeAfter)
{
    // Fields that a factory does not set keep their defaults; setMisbehaviour() writes all of them
    // out whatever the kind.
    Misbehaviour m;
    m.kind = Kind::RawReply;
    m.command = command;
    m.bytes = bytes;
    m.dribble = dribble;
    m.closeAfter = closeAfter;
    return m;
}

FakeConsole::Misbehaviour FakeConsole::Misbehaviour::neverAnswer(const QString& command)
{
    Misbehaviour m;
    m.kind = Kind::NeverAnswer;
    m.command = command;
    return m;
}

// The count here is a number of bytes, as in stall() and cutShort().
FakeConsole::Misbehaviour FakeConsole::Misbehaviour::dropDuringTransfer(const QString& command, qint64 bytes)
{
    Misbehaviour m;
    m.kind = Kind::DropDuringTransfer;
    m.command = command;
    m.count = bytes;
    return m;
}

FakeConsole::Misbehaviour FakeConsole::Misbehaviour::stall(const QString& command, qint64 bytes)
{
    Misbehaviour m;
    m.kind = Kind::Stall;
    m.command = command;
    m.count = bytes;
    return m;
}

FakeConsole::Misbehaviour FakeConsole::Misbehaviour::cutShort(const QString& command, qint64 bytes)
{
    Misbehaviour m;
    m.kind = Kind::CutShort;
    m.command = command;
    m.count = bytes;
    return m;
}

FakeConsole::Misbehaviour FakeConsole::Misbehaviour::endless(const QString& command)
{
    Misbehaviour m;
    m.kind = Kind::Endless;
    m.command = command;
    return m;
}

// Here the count is a rate and not an amount.
FakeConsole::Misbehaviour FakeConsole::Misbehaviour::slowTransfer(qint64 bytesPerSecond)
{
    Misbehaviour m;
    m.kind = Kind::SlowTransfer;
    m.count = bytesPerSecond;
    return m;
}

FakeConsole::Misbehaviour FakeConsole::Misbehaviour::noPreliminaryReply()
{
    Misbehaviour m;
    m.kind = Kind::NoPreliminaryReply;
    return m;
}

FakeConsole::Misbehaviour FakeConsole::Misbehaviour::finalReplyBeforeDataEnd()
{
    Misbehaviour m;
    m.kind = Kind::FinalReplyBeforeDataEnd;
    return m;
}

// The folder is null until the first start() and stays after stop(), so the recorded commands can
// still be read once the console has ended.
struct FakeConsole::State
{
    QProcess process;
    std::unique_ptr<QTemporaryDir> dir;
    QString root;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    QString error;

    // Needs the folder, so callers outside start() check dir first.
    QString file(const char* name) const { return dir->filePath(QString::fromLatin1(name)); }
};

FakeConsole::FakeConsole()
    : d(std::make_unique<State>())
{
}

// The process has to end before State removes the folder it works in.
FakeConsole::~FakeConsole()
{
    stop();
}

// Returns true only once the console has reported its port. Each run gets a new folder, so
// commands and misbehaviour of an earlier run do not carry over, and a misbehaviour has to be set
// after this call.
bool FakeConsole::start(const Options& options)
{
    stop();
    d->error.clear();
    // Assigning the new folder deletes the old one, which is why stop() comes before it.
    d->dir = std::make_unique<QTemporaryDir>();
    if (!d->dir->isValid()) {
        d->error = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    // Loopback only, whatever a test asks for.
    if (!QHostAddress(options.host).isLoopback()) {
        d->error = QStringLiteral("%1 is not a loopback address").arg(options.host);
        return false;
    }
    d->host = options.host;
    // A root of the test's own choice outlives the console; the default one lies in the temporary
    // folder and goes with it.
    d->root = options.root.isEmpty() ? d->file("root") : options.root;
    QDir().mkpath(d->root);
    QStringList args{QStringLiteral(QR_PEERS_DIR "/fake_console.py"),
                     QStringLiteral("--host"), options.host,
                     QStringLiteral("--port"), QString::number(options.port),
                     QStringLiteral("--port-file"), d->file("port"),
                     QStringLiteral("--root"), d->root,
                     QStringLiteral("--user"), options.user,
                     QStringLiteral("--password"), options.password,
                     QStringLiteral("--list-style"), options.listStyle == Dos ? QStringLiteral("dos") : QStringLiteral("unix"),
                     QStringLiteral("--record"), d->file("commands.jsonl"),
                     QStringLiteral("--control"), d->file("misbehaviour.json")};
    if (!options.noPasswordUser.isEmpty())
        args << QStringLiteral("--nopass-user") << options.noPasswordUser;
    if (!options.pasvHost.isEmpty())
        args << QStringLiteral("--pasv-host") << options.pasvHost;
    // Zero or less leaves the option out, and so do the delay below and the empty strings above.
    if (options.wireBytesPerSecond > 0)
        args << QStringLiteral("--wire") << QString::number(options.wireBytesPerSecond);
    if (options.replyDelayMs > 0)
        args << QStringLiteral("--reply-delay") << QString::number(options.replyDelayMs);
    // The folder is kept so that the log can be read after the test. Output then goes to the log,
    // so the error messages below have none to quote.
    if (qEnvironmentVariableIsSet("QR_PEERS_VERBOSE")) {
        args << QStringLiteral("--verbose");
        d->dir->setAutoRemove(false);
        d->process.setStandardOutputFile(d->file("console.log"));
        qInfo("fake console log: %s", qPrintable(d->file("console.log")));
    }
    startInOwnGroup(d->process, QStringLiteral(QR_SYSTEM_PYTHON), args);
    if (!d->process.waitForStarted(5000)) {
        d->error = QStringLiteral("cannot start %1: %2").arg(QStringLiteral(QR_SYSTEM_PYTHON), d->process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // The port file is looked at again and again: while it is missing, empty or without a number,
    // the port stays 0 and the loop goes on. The folder is new, so a number found there comes from
    // this run.
    while (!deadline.hasExpired()) {
        QFile portFile(d->file("port"));
        if (portFile.open(QIODevice::ReadOnly)) {
            d->port = static_cast<quint16>(portFile.readAll().trimmed().toUInt());
            if (d->port != 0)
                return true;
        }
        // A console that ended early is reported at once with its output, without using up the 10
        // seconds.
        if (d->process.state() == QProcess::NotRunning) {
            d->error = QStringLiteral("fake console ended: %1").arg(QString::fromLocal8Bit(d->process.readAll()));
            return false;
        }
        pause(20);
    }
    d->error = QStringLiteral("fake console did not start listening: %1").arg(QString::fromLocal8Bit(d->process.readAll()));
    stop();
    return false;
}

void FakeConsole::stop()
{
    stopGroup(d->process);
    d->port = 0;
}

// The process runs for a while before its port is known, so both are checked.
bool FakeConsole::isRunning() const
{
    return d->process.state() == QProcess::Running && d->port != 0;
}

QString FakeConsole::errorString() const
{
    return d->error;
}

quint16 FakeConsole::port() const
{
    return d->port;
}

QString FakeConsole::address() const
{
    return QStringLiteral("%1:%2").arg(d->host).arg(d->port);
}

QString FakeConsole::host() const
{
    return d->host;
}

QString FakeConsole::root() const
{
    return d->root;
}

// Reads the whole file anew on each call. A line is a JSON array whose first element is the
// command's text; a line that does not parse, such as one only half written, is left out.
QStringList FakeConsole::commands() const
{
    QStringList lines;
    if (!d->dir)
        return lines;
    QFile file(d->file("commands.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine();
        const QJsonDocument doc = QJsonDocument::fromJson(raw);
        if (doc.isArray() && !doc.array().isEmpty())
            lines << doc.array().at(0).toString();
    }
    return lines;
}

// The file is emptied and not removed, so a console that has it open goes on writing to the one
// commands() reads.
void FakeConsole::clearCommands()
{
    if (d->dir)
        QFile::resize(d->file("commands.jsonl"), 0);
}

// Looks at least once, even with a timeout of 0. Commands recorded before the call count too, so
// clearCommands() has to come first when only a new one will do. The prefix is case-sensitive:
// "RETR" matches "RETR a.bin".
bool FakeConsole::waitForCommand(const QString& prefix, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        for (const QString& line : commands()) {
            if (line.startsWith(prefix))
                return true;
        }
        pause(10);
    } while (!deadline.hasExpired());
    return false;
}

// Does nothing before the first start(), as there is no folder to write to. A second call replaces
// the first misbehaviour.
void FakeConsole::setMisbehaviour(const Misbehaviour& m)
{
    if (!d->dir)
        return;
    // Indexed by the value of Kind, so the names must stand in the order of the enum. The
    // assertion below compares only the number of names, not their order.
    static const char* const kinds[] = {"", "raw", "silent", "drop", "slow", "nopreliminary",
                                        "lateclose", "stall", "cut", "endless"};
    static_assert(std::size(kinds) == std::size_t(Misbehaviour::Kind::Endless) + 1, "one name per kind");
    // The raw bytes go as base64 because a JSON string cannot carry arbitrary bytes. The one count
    // is written both as "bytes" and as "rate".
    QJsonObject o{{QStringLiteral("kind"), QString::fromLatin1(kinds[static_cast<int>(m.kind)])},
                  {QStringLiteral("command"), m.command},
                  {QStringLiteral("data"), QString::fromLatin1(m.bytes.toBase64())},
                  {QStringLiteral("dribble"), m.dribble},
                  {QStringLiteral("close"), m.closeAfter},
                  {QStringLiteral("bytes"), m.count},
                  {QStringLiteral("rate"), m.count},
                  {QStringLiteral("once"), m.once},
                  {QStringLiteral("skip"), m.skip}};
    // Written aside and renamed, so the console never reads half a file.
    const QString path = d->file("misbehaviour.json");
    QFile file(path + QStringLiteral(".tmp"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        file.close();
        // QFile::rename() does not overwrite, so the old file has to go first; for that moment the
        // console finds no control file.
        QFile::remove(path);
        QFile::rename(path + QStringLiteral(".tmp"), path);
    }
}

// Takes back setMisbehaviour() by deleting its file; with none set, nothing changes.
void FakeConsole::behave()
{
    if (d->dir)
        QFile::remove(d->file("misbehaviour.json"));
}

// ---------------------------------------------------------------------------------------------

struct Vsftpd::State
{
    QProcess process;
    std::unique_ptr<QTemporaryDir> dir;
    QString root;
    quint16 port = 0;
    QString error;
};

Vsftpd::Vsftpd()
    : d(std::make_unique<State>())
{
}

// As with the console, the server ends before its folder is removed.
Vsftpd::~Vsftpd()
{
    stop();
}

namespace {

// vsftpd chroot()s its sessions only when it starts as root. So it starts as root of a user namespace
// of its own (still whoever runs the test, outside it), with a mount namespace of its own in which
// files from its temporary folder stand in for the system's: the one account it knows (uid 0 there),
// a PAM service that lets that account in, and the empty folder for its unprivileged process,
// read-only because vsftpd will not chroot() into a folder it could write. vsftpd_preload.cpp says
// why it is preloaded.
const char* const vsftpdLauncher = R"(set -e
d=$1
mount --bind "$d/empty" "$d/empty"
mount -o remount,bind,ro "$d/empty"
mount --bind "$d/passwd" /etc/passwd
mount --bind "$d/group" /etc/group
mount --bind "$d/pam" /etc/pam.d/vsftpd
LD_PRELOAD=$2 exec "$3" "$d/vsftpd.conf"
)";

// The file is closed on return, so the text is written out before a server started next reads it.
// An empty text counts as success, since write() then returns 0.
bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

} // namespace

// Makes up to five attempts, each on a new port. A missing program or a file that cannot be
// written ends it at once, since another port would not change that.
bool Vsftpd::start(const Options& options)
{
    stop();
    d->error.clear();
    if (QStringLiteral(QR_VSFTPD).isEmpty() || !QFile::exists(QStringLiteral(QR_VSFTPD))) {
        d->error = QStringLiteral("vsftpd is not installed");
        return false;
    }
    d->dir = std::make_unique<QTemporaryDir>();
    if (!d->dir->isValid()) {
        d->error = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    const auto file = [this](const char* name) { return d->dir->filePath(QString::fromLatin1(name)); };
    // The path goes into the server's configuration, so it is made absolute and does not depend on
    // a working folder.
    d->root = options.root.isEmpty() ? file("root") : QDir(options.root).absolutePath();
    QDir().mkpath(d->root);
    QDir().mkpath(file("empty"));
    const QString user = this->user();
    // Uid 0 holds only inside the namespace; outside, it is the user who runs the test, who
    // therefore owns the files the server writes. pam_permit accepts whatever password is sent.
    if (!writeText(file("passwd"), QStringLiteral("%1:x:0:0:test server:%2:/usr/sbin/nologin\n").arg(user, d->dir->path()))
        || !writeText(file("group"), QStringLiteral("%1:x:0:\n").arg(user))
        || !writeText(file("pam"), QStringLiteral("auth required pam_permit.so\naccount required pam_permit.so\n"))) {
        d->error = QStringLiteral("cannot write the server's files in %1").arg(d->dir->path());
        return false;
    }

    for (int attempt = 0; attempt < 5; ++attempt) {
        // The configuration below is filled in two steps: the port first, then the name and paths
        // in a single pass, so that a % in a path is not taken for another marker. background=NO
        // keeps the server as the process that QProcess watches.
        const quint16 port = freeLoopbackPort();
        // Logins to the account, chroot()ed to the served folder and free to write in it.
        QString conf = QStringLiteral(
                           "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                           "seccomp_sandbox=NO\nnopriv_user=%2\nsecure_chroot_dir=%3\n"
                           "anonymous_enable=NO\nlocal_enable=YES\nchroot_local_user=YES\nallow_writeable_chroot=YES\n"
                           "local_root=%4\nwrite_enable=YES\nlocal_umask=022\n"
                           "pasv_enable=YES\npasv_address=127.0.0.1\nport_enable=YES\nconnect_from_port_20=NO\n"
                           "xferlog_enable=NO\nsyslog_enable=NO\ndual_log_enable=NO\nvsftpd_log_file=%5\n"
                           "use_localtime=YES\nhide_ids=YES\nmax_clients=50\nmax_per_ip=50\n"
                           "idle_session_timeout=600\ndata_connection_timeout=300\n")
                           .arg(port)
                           .arg(user, file("empty"), d->root, file("vsftpd.log"));
        // The limit is in bytes per second; without the line there is none.
        if (options.maxRate > 0)
            conf += QStringLiteral("local_max_rate=%1\n").arg(options.maxRate);
        if (!writeText(file("vsftpd.conf"), conf)) {
            d->error = QStringLiteral("cannot write %1").arg(file("vsftpd.conf"));
            return false;
        }

        // The "sh" after the script becomes $0, so the folder is $1, the preloaded library $2 and
        // the server $3. The script ends in exec, so the server keeps the pid that stopGroup()
        // signals.
        startInOwnGroup(d->process, QStringLiteral("unshare"),
                        {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                         QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromLatin1(vsftpdLauncher),
                         QStringLiteral("sh"), d->dir->path(), QStringLiteral(QR_VSFTPD_PRELOAD), QStringLiteral(QR_VSFTPD)});
        if (!d->process.waitForStarted(5000)) {
            d->error = QStringLiteral("cannot start unshare: %1").arg(d->process.errorString());
            return false;
        }
        const QDeadlineTimer deadline(5000);
        // A server that ends early, for instance because its port was taken meanwhile, leaves the
        // loop at once and the next attempt begins.
        while (!deadline.hasExpired() && d->process.state() == QProcess::Running) {
            if (answersOn(port)) {
                d->port = port;
                return true;
            }
            pause(20);
        }
        // The output is read before the group is stopped. After the last attempt this text is what
        // errorString() returns.
        d->error = QStringLiteral("vsftpd did not start listening: %1").arg(QString::fromLocal8Bit(d->process.readAll()));
        stopGroup(d->process);
    }
    return false;
}

void Vsftpd::stop()
{
    stopGroup(d->process);
    d->port = 0;
}

// The port is set only after the server has answered, so this stays false while start() is still
// probing.
bool Vsftpd::isRunning() const
{
    return d->process.state() == QProcess::Running && d->port != 0;
}

QString Vsftpd::errorString() const
{
    return d->error;
}

quint16 Vsftpd::port() const
{
    return d->port;
}

QString Vsftpd::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(d->port);
}

// Empty before the first start(), and kept after stop().
QString Vsftpd::root() const
{
    return d->root;
}
