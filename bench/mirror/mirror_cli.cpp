// mirror over a tree of many small files with a few differences, through the command line as a
// whole process (quorvane-remote-cli mirror -R), against lftp's mirror -R on the same loopback
// server: the fake console (MLSD) and vsftpd (LIST). The PC tree: --files files in folders of 100,
// the server's copy of it with the same sizes and times, save --changed files the PC has newer and
// of another size.
//
// Printed for each server: the median wall time of `mirror -R --dry-run` on both sides (start to
// exit, both listing the whole tree and comparing it) and of `mirror -R` (ours) against
// `mirror -R --only-newer` (lftp), each run onto the server's unchanged copy; the sides take turns
// going first. Checked every run: our dry run lists exactly the changed files and the fake
// console's command log holds no STOR, DELE, MKD or RNFR for it; our mirror -R stores exactly the
// changed files (STORs counted in the fake console's log), and after either side the server holds
// the PC's tree byte for byte. Goals: ours <= 1.0 x lftp for both.
//
//   mirror_cli [--files 10000] [--changed 10] [--rounds 5] [--dir /dev/shm] [--only fake|vsftpd]

#include "peers.h"
#include "tree_common.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Options
{
    int files = 10000;
    int changed = 10;
    int rounds = 5;
    QString base;
    QString only;
};

// The PC's tree and the server's copy; the changed files' paths below the tree.
struct Trees
{
    QString local;
    QString server;
    QDateTime at;
    QStringList changed;

    // The server's copy as it was before any mirror: every file as the PC's was, the changed
    // ones in their old size.
    bool resetServer() const
    {
        for (const QString& name : changed) {
            const QString path = server + QLatin1Char('/') + name;
            if (!writeFile(path, patternData(300, 1)) || !setModified(path, at))
                return false;
        }
        return true;
    }
};

bool makeTrees(Trees& t, const Options& o)
{
    // A time a LIST line shows to the minute (this year's files), a day ago.
    const QDateTime now = QDateTime::currentDateTimeUtc().addDays(-1);
    t.at = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()), Qt::UTC);
    for (int i = 0; i < o.files; ++i) {
        const QString name = QStringLiteral("d%1/f%2.dat").arg(i / 100, 3, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
        const QByteArray data = patternData(200 + i % 1800, quint32(i));
        for (const QString& root : {t.local, t.server}) {
            const QString path = root + QLatin1Char('/') + name;
            if (!writeFile(path, data) || !setModified(path, t.at))
                return false;
        }
    }
    // The differences, spread over the tree: newer on the PC, and of another size.
    for (int k = 0; k < o.changed; ++k) {
        const int i = int((qint64(k) * o.files) / o.changed + 37) % o.files;
        const QString name = QStringLiteral("d%1/f%2.dat").arg(i / 100, 3, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
        const QString path = t.local + QLatin1Char('/') + name;
        if (!writeFile(path, patternData(5000 + k, quint32(k) + 99)) || !setModified(path, t.at.addSecs(3600)))
            return false;
        t.changed << name;
    }
    return t.resetServer();
}

struct Server
{
    QString name;
    bench::Peer peer;
    FakeConsole* console = nullptr; // its command log, when it is the fake console
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    o.base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QStringLiteral("/var/tmp");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--files" && hasValue)
            o.files = args[++i].toInt();
        else if (args[i] == "--changed" && hasValue)
            o.changed = args[++i].toInt();
        else if (args[i] == "--rounds" && hasValue)
            o.rounds = args[++i].toInt();
        else if (args[i] == "--dir" && hasValue)
            o.base = args[++i];
        else if (args[i] == "--only" && hasValue)
            o.only = args[++i];
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (o.files < 1 || o.changed < 1 || o.changed > o.files || o.rounds < 1) {
        std::fprintf(stderr, "out of range: --files and --rounds at least 1, --changed 1 to --files\n");
        return 2;
    }
    QTemporaryDir work(o.base + QStringLiteral("/mirror_cli-XXXXXX"));
    if (!work.isValid())
        return 1;
    const QString settings = work.filePath(QStringLiteral("absent.ini"));

    FakeConsole console;
    Vsftpd vsftpd;
    QList<Server> servers;
    if (o.only.isEmpty() || o.only == QLatin1String("fake")) {
        FakeConsole::Options options;
        options.root = work.filePath(QStringLiteral("fake"));
        QDir().mkpath(options.root);
        if (!console.start(options)) {
            std::fprintf(stderr, "fake console: %s\n", qPrintable(console.errorString()));
            return 1;
        }
        servers << Server{QStringLiteral("fake console (MLSD)"), {console.address(), options.user, options.password, options.root}, &console};
    }
    if (o.only.isEmpty() || o.only == QLatin1String("vsftpd")) {
        if (!vsftpd.start(work.filePath(QStringLiteral("vsftpd")))) {
            std::fprintf(stderr, "vsftpd: %s\n", qPrintable(vsftpd.errorString()));
            return 1;
        }
        servers << Server{QStringLiteral("vsftpd (LIST)"), {vsftpd.address(), vsftpd.user(), vsftpd.password(), vsftpd.root()}, nullptr};
    }

    std::printf("measured: wall time, start to exit, of quorvane-remote-cli mirror -R and of lftp mirror -R, passive, "
                "--rounds %d each, the sides taking turns going first; medians\n",
                o.rounds);
    bool allMet = true;
    try {
        for (const Server& server : servers) {
            Trees trees;
            trees.local = work.filePath(QStringLiteral("pc"));
            trees.server = server.peer.root + QStringLiteral("/tree");
            bench::removeTree(trees.local);
            bench::removeTree(trees.server);
            if (!makeTrees(trees, o))
                throw QrError(QStringLiteral("cannot write the trees"));
            const QProcessEnvironment env = bench::cliEnvironment(server.peer);
            const QStringList common = bench::cliArguments(server.peer, settings);
            const auto ours = [&](bool dry) {
                QStringList a{QStringLiteral("mirror"), QStringLiteral("-R")};
                if (dry)
                    a << QStringLiteral("--dry-run");
                a << QStringLiteral("--quiet") << trees.local << QStringLiteral("/tree");
                return bench::timedRun(QStringLiteral(QR_CLI_PROGRAM), a + common, env);
            };
            const auto lftp = [&](bool dry) {
                const QString command = dry ? QStringLiteral("mirror -R --dry-run %1 /tree").arg(trees.local)
                                            : QStringLiteral("mirror -R --only-newer --no-perms %1 /tree").arg(trees.local);
                return bench::timedRun(QStringLiteral("lftp"), bench::lftpArgs(server.peer, 1, command));
            };
            std::printf("\n%s on %s: %d files in %d folders, %d of them newer on the PC and of another size\n",
                        qPrintable(server.name), qPrintable(server.peer.address), o.files, (o.files + 99) / 100,
                        o.changed);
            std::fflush(stdout);

            // The dry runs.
            QList<double> oursDry, lftpDry;
            for (int r = 0; r < o.rounds; ++r) {
                for (int side : r % 2 == 0 ? QList<int>{0, 1} : QList<int>{1, 0}) {
                    if (server.console)
                        server.console->clearCommands();
                    if (side == 0) {
                        const bench::TimedRun run = ours(true);
                        const QStringList lines = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                        if (lines.size() != o.changed || !lines.filter(QRegularExpression(QStringLiteral("^upload "))).size())
                            throw QrError(QStringLiteral("our dry run listed %1 actions, not %2:\n%3")
                                              .arg(lines.size())
                                              .arg(o.changed)
                                              .arg(QString::fromUtf8(run.out.left(2000))));
                        if (server.console
                            && !server.console->commands()
                                    .filter(QRegularExpression(QStringLiteral("^(STOR|DELE|MKD|RMD|RNFR|RNTO)")))
                                    .isEmpty())
                            throw QrError(QStringLiteral("our dry run changed the console"));
                        oursDry << run.seconds;
                    } else {
                        lftpDry << lftp(true).seconds;
                    }
                }
            }
            // The real runs, each onto the server's unchanged copy.
            QList<double> oursReal, lftpReal;
            int stored = -1;
            for (int r = 0; r < o.rounds; ++r) {
                for (int side : r % 2 == 0 ? QList<int>{0, 1} : QList<int>{1, 0}) {
                    if (!trees.resetServer())
                        throw QrError(QStringLiteral("cannot reset the server's copy"));
                    if (server.console)
                        server.console->clearCommands();
                    const double s = side == 0 ? ours(false).seconds : lftp(false).seconds;
                    (side == 0 ? oursReal : lftpReal) << s;
                    if (side == 0 && server.console) {
                        stored = int(server.console->commands().filter(QRegularExpression(QStringLiteral("^STOR "))).size());
                        if (stored != o.changed)
                            throw QrError(QStringLiteral("our mirror -R stored %1 files, not %2").arg(stored).arg(o.changed));
                    }
                    if (!bench::sameTree(trees.local, trees.server, true))
                        throw QrError(QStringLiteral("%1: the server's tree differs from the PC's: %2")
                                          .arg(side == 0 ? QStringLiteral("ours") : QStringLiteral("lftp"),
                                               bench::treeDifference(trees.local, trees.server)));
                }
            }
            const double dryRatio = bench::median(oursDry) / bench::median(lftpDry);
            const double realRatio = bench::median(oursReal) / bench::median(lftpReal);
            std::printf("  mirror -R --dry-run:  ours %.3f s, lftp %.3f s: %.2f x lftp (goal <= 1.0)%s\n",
                        bench::median(oursDry), bench::median(lftpDry), dryRatio, dryRatio <= 1.0 ? "" : "  NOT MET");
            std::printf("  mirror -R:            ours %.3f s, lftp --only-newer %.3f s: %.2f x lftp (goal <= 1.0)%s\n",
                        bench::median(oursReal), bench::median(lftpReal), realRatio, realRatio <= 1.0 ? "" : "  NOT MET");
            if (server.console)
                std::printf("  STORs of our mirror -R in the fake console's log: %d (the %d changed files)\n", stored,
                            o.changed);
            std::fflush(stdout);
            allMet = allMet && dryRatio <= 1.0 && realRatio <= 1.0;
        }
    } catch (const QrError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.text()));
        return 1;
    }
    return allMet ? 0 : 3;
}
