// Several consoles, measured. Everything stays on loopback: the fake consoles listen on
// 127.0.0.2 to 127.0.0.9, and the only network scanned is 127.0.0.0/24.
//   - scan: ConsoleScanner over 127.0.0.0/24 with fake consoles on 127.0.0.2, .5 and .9: wall
//     time, and that it finds those three and nothing else (goal: <= 3 s). On loopback a port
//     where nothing listens refuses at once; a network's empty addresses say nothing and every
//     attempt there runs its whole 300 ms. The second figure has every other address of the
//     /24 silent like that, on both ports: a listener whose queue is full drops the connection
//     requests unanswered;
//   - push: quorvane-remote-cli put -r of a 55 MiB folder of 40 files to one fake console, then
//     with --all to eight, each console's data connections limited to 11 MB/s (a console's 100
//     Mbit card) and one connection per console; every copy compared byte for byte (goal: eight
//     take <= 1.2 times as long as one).
//
//   bench_consoles [--rounds 3] [--dir /dev/shm] [--skip-push] [--skip-scan]

#include "peers.h"
#include "push_folder.h"
#include "platform/errors.h"
#include "services/console_scanner.h"
#include "services/settings_file.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using pushbench::ConsoleRate;
using pushbench::median;
using pushbench::treeOf;

// Listeners on loopback addresses that never take a connection: each one's queue is filled by
// one connection of our own, after which the system drops further requests without an answer.
class SilentAddresses
{
public:
    // Closes listeners and fillers alike. The addresses are silent only while this object lives,
    // so it has to outlast every scan that counts on them.
    ~SilentAddresses()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }

    void add(quint32 address, quint16 port)
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(address);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // With a backlog of 0 Linux still queues one finished connection, which is why a single
        // filler is enough. A larger backlog would need more fillers before requests go
        // unanswered.
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0
            || ::listen(listener, 0) != 0)
            throw QrError(QStringLiteral("cannot listen on %1:%2").arg(QHostAddress(address).toString()).arg(port));
        // Stored before the filler is tried, so the listener is still closed if the connect below
        // throws.
        m_fds << listener;
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This blocking connect returns although nobody calls accept: the kernel completes the
        // handshake and leaves the connection in the queue. Closing the filler early would give up
        // what keeps the address silent.
        if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
            throw QrError(QStringLiteral("cannot fill the queue of %1:%2").arg(QHostAddress(address).toString()).arg(port));
        m_fds << filler;
    }

private:
    QList<int> m_fds;
};

// Times full scans of the /24 and throws unless each finds exactly the three consoles. With silent
// set, the other address and port pairs swallow requests instead of refusing them.
void benchScan(int rounds, bool silent)
{
    FakeConsole consoles[3];
    QString error;
    // The scanner is given one console port for the whole network, so all three consoles must
    // listen on the same one.
    if (!startOnOnePort(consoles, {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.9")}, &error))
        throw QrError(error);
    const quint16 port = consoles[0].port();
    const QList<ConsoleScanner::Network> networks{ConsoleScanner::parseNetwork(QStringLiteral("127.0.0.0/24"))};
    // Turning the parsed network back into text catches a misread range before any time is taken.
    if (networks.first().text() != QLatin1String("127.0.0.0/24"))
        throw QrError(QStringLiteral("127.0.0.0/24 not taken"));
    // No fake console listens here. It gives the scanner its second port, refused at once in the
    // first mode and silent on all 254 addresses in the other.
    const quint16 webPort = freeLoopbackPort();
    SilentAddresses silence;
    if (silent) {
        for (quint32 host = 1; host <= 254; ++host) {
            // Puts the host number in the lowest byte: host 5 gives 0x7F000005, which is
            // 127.0.0.5. Counting from 1 to 254 leaves out the network and broadcast addresses.
            const quint32 address = (127u << 24) | host;
            // The consoles already hold this port on their own addresses, so just their web port
            // is silenced. That makes 251 + 254 = 505 listeners and, with the fillers, 1,010 open
            // descriptors, which the process's limit must allow.
            if (host != 2 && host != 5 && host != 9)
                silence.add(address, port);
            silence.add(address, webPort);
        }
    }
    QList<double> times;
    for (int round = 0; round < rounds; ++round) {
        ConsoleScanner scanner;
        scanner.setPorts(port, webPort);
        QEventLoop loop;
        // Connected before start, so the signal cannot be missed once the loop runs.
        QObject::connect(&scanner, &ConsoleScanner::finished, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        t.start();
        scanner.start(networks);
        // A scan already over when start returns has sent its signal to a loop that was not
        // running, and exec would then wait forever.
        if (scanner.isRunning())
            loop.exec();
        times << t.nsecsElapsed() / 1e9;
        QStringList found;
        for (const ConsoleScanner::Found& f : scanner.results())
            found << f.address.toString();
        // The order counts as well: the results must come in ascending address order, without
        // duplicates or extras.
        if (found != QStringList({"127.0.0.2", "127.0.0.5", "127.0.0.9"}))
            throw QrError(QStringLiteral("scan found %1").arg(found.join(QLatin1Char(' '))));
        std::printf("  round %d: %.3f s, %d attempts, found %s\n", round + 1, times.last(), scanner.attemptsDone(),
                    qPrintable(found.join(QLatin1Char(' '))));
    }
    std::printf("scan of 127.0.0.0/24 (254 addresses x 2 ports), 3 fake consoles, %s: median %.3f s, all 3 "
                "found, nothing else (goal <= 3 s: %s)\n",
                silent ? "every other address silent" : "every other address refusing", median(times),
                median(times) <= 3.0 ? "met" : "MISSED");
}

// Runs one put -r to the end and gives its wall seconds, process start included. An empty target
// leaves the choice of console to the settings file; --all sends to every one listed there.
double push(const QString& settings, const QString& keys, const QStringList& target, const QString& source)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A password in the caller's environment must not reach the child, which is meant to use those
    // in the settings file. XDG_CONFIG_HOME points at the folder whose quorvane-remote subfolder
    // benchPush gives to SettingsFile.
    env.remove(QStringLiteral("QR_PASSWORD"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), keys);
    process.setProcessEnvironment(env);
    const QStringList arguments = target + QStringList{"--settings", settings, "--parallel", "1", "--quiet", "put", "-r",
                                                       source, "/e/Games"};
    QElapsedTimer t;
    t.start();
    process.start(QStringLiteral(QR_CLI_PROGRAM), arguments);
    // No time limit: -1 waits as long as the push takes. A program that does not start, crashes or
    // exits with an error throws with both its output streams, so a failed push never becomes a
    // sample.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw QrError(QStringLiteral("put failed: %1 %2").arg(QString::fromLocal8Bit(process.readAllStandardOutput()),
                                                             QString::fromLocal8Bit(process.readAllStandardError())));
    return t.nsecsElapsed() / 1e9;
}

void benchPush(int rounds, const QString& dir)
{
    QTemporaryDir work(dir + QStringLiteral("/bench_consoles-XXXXXX"));
    if (!work.isValid())
        throw QrError(QStringLiteral("no work folder in %1").arg(dir));
    const QString source = work.filePath(QStringLiteral("Game"));
    pushbench::writeFolder(source);
    const QMap<QString, QByteArray> expected = treeOf(source);

    const QString keys = work.filePath(QStringLiteral("config"));
    FakeConsole consoles[8];
    quint16 port = 0;
    for (int i = 0; i < 8; ++i) {
        FakeConsole::Options options;
        options.host = QStringLiteral("127.0.0.%1").arg(i + 2);
        // Port 0 lets the system choose for the first console; the other seven then take that same
        // port on their own addresses.
        options.port = port;
        options.root = work.filePath(QStringLiteral("console%1").arg(i + 1));
        if (!consoles[i].start(options))
            throw QrError(consoles[i].errorString());
        port = consoles[i].port();
        // The limit is set on each console separately. 55 MiB is 57,671,680 bytes, so at
        // 11,000,000 a second one push needs about 5.2 s; eight side by side can come close to
        // that, while one after another they would take about 42 s.
        consoles[i].setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(ConsoleRate));
    }
    const QString eight = work.filePath(QStringLiteral("eight.ini"));
    const QString one = work.filePath(QStringLiteral("one.ini"));
    {
        // The block ends both settings objects before the first push starts a process that reads
        // the files.
        SettingsFile settings(eight, keys + QStringLiteral("/quorvane-remote"));
        SettingsFile single(one, keys + QStringLiteral("/quorvane-remote"));
        QStringList order;
        for (int i = 0; i < 8; ++i) {
            // The first console uses the plain section name and the others carry their number: i =
            // 1 gives evo.2, i = 7 gives evo.8. The names and the order below count from 1 in the
            // same way.
            const QString section = i == 0 ? Settings::evo : QStringLiteral("evo.%1").arg(i + 1);
            settings.write(section, Settings::xboxip, consoles[i].address());
            settings.write(section, Settings::xboxuser, QStringLiteral("xbox"));
            settings.writePassword(section, Settings::xboxpass, QStringLiteral("xbox"));
            settings.write(QStringLiteral("consoles"), QStringLiteral("name.%1").arg(i + 1), QStringLiteral("box%1").arg(i + 1));
            order << QString::number(i + 1);
        }
        settings.write(QStringLiteral("consoles"), QStringLiteral("order"), order.join(QLatin1Char(',')));
        single.write(Settings::evo, Settings::xboxip, consoles[0].address());
        single.write(Settings::evo, Settings::xboxuser, QStringLiteral("xbox"));
        single.writePassword(Settings::evo, Settings::xboxpass, QStringLiteral("xbox"));
    }
    // Empties all eight consoles, even before a push to one, so a copy left by an earlier round
    // cannot pass verify.
    const auto clear = [&] {
        for (FakeConsole& c : consoles)
            QDir(c.root() + QStringLiteral("/e")).removeRecursively();
    };
    const auto verify = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // put -r keeps the source folder's name, hence Game below /e/Games. Comparing the maps
            // catches missing, extra and altered files alike.
            if (treeOf(consoles[i].root() + QStringLiteral("/e/Games/Game")) != expected)
                throw QrError(QStringLiteral("console %1 holds another tree").arg(i + 1));
        }
    };
    QList<double> ones;
    QList<double> eights;
    for (int round = 0; round < rounds; ++round) {
        clear();
        ones << push(one, keys, {}, source);
        verify(1);
        clear();
        eights << push(eight, keys, {"--all"}, source);
        verify(8);
        std::printf("  round %d: one console %.2f s, eight consoles %.2f s\n", round + 1, ones.last(), eights.last());
    }
    // For example, 5.5 s for one and 6.1 s for eight give 1.11, which meets the goal. A missed
    // goal is only printed; the exit code stays 0.
    const double ratio = median(eights) / median(ones);
    std::printf("push of 55 MiB in 40 files at 11 MB/s per console: one %.2f s, eight %.2f s (median of %d): "
                "%.2fx (goal <= 1.2x: %s); every copy byte for byte\n",
                median(ones), median(eights), rounds, ratio, ratio <= 1.2 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int rounds = 3;
    QString dir = QDir::tempPath();
    bool scan = true;
    bool pushes = true;
    const QStringList args = app.arguments();
    // An option that takes a value uses up the next argument through ++i. Without one it matches
    // no branch and is ignored, as unknown options are.
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = qMax(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--dir") && i + 1 < args.size())
            dir = args.at(++i);
        else if (args.at(i) == QLatin1String("--skip-push"))
            pushes = false;
        else if (args.at(i) == QLatin1String("--skip-scan"))
            scan = false;
    }
    try {
        if (scan) {
            benchScan(rounds, false);
            benchScan(rounds, true);
        }
        if (pushes)
            benchPush(rounds, dir);
    } catch (const QrError& e) {
        // An error in the scan also ends up here, so the push is then not run.
        std::fprintf(stderr, "bench_consoles: %s\n", qPrintable(e.text()));
        return 1;
    }
    return 0;
}
