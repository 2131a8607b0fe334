// A game folder onto a console as one is on a home network and back, through the command line
// (quorvane-remote-cli put -r / get -r, as a whole process) against lftp's mirror on the same
// console: the fake console with one network card for all its data connections (--wire bytes/s,
// both ways together) and every reply --reply-delay ms late. The folder: 789 files of 1-64 KiB
// and 11 of 6-47 MB in 37 nested folders (about 298 MB), or --scale of the counts.
//
// Printed: each side's median time up and down, against the wire's limit (bytes / wire) and ours
// against lftp mirror at its default (one transfer) and with --parallel as ours. The sides take
// turns going first; every copy is compared byte for byte. Goals (defaults): ours <= 1.03 x the
// wire's limit up and <= 1.02 x down; with --parallel 1, ours <= 0.9 x lftp.
//
//   tree_transfer_game [--wire 11500000] [--reply-delay 3] [--parallel 2] [--scale 1] [--rounds 3] [--dir /dev/shm]

#include "peers.h"
#include "tree_common.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Options
{
    qint64 wire = 11'500'000;
    int replyDelayMs = 3;
    int parallel = 2;
    double scale = 1;
    int rounds = 3;
    QString base;
};

double timedCli(const bench::Peer& peer, const QString& settings, int parallel, QStringList arguments)
{
    arguments << bench::cliArguments(peer, settings) << QStringLiteral("--parallel") << QString::number(parallel)
              << QStringLiteral("--quiet");
    return bench::timedRun(QStringLiteral(QR_CLI_PROGRAM), arguments, bench::cliEnvironment(peer)).seconds;
}

struct Side
{
    bool ours;
    int connections;
    QList<double> ups;
    QList<double> downs;
    QString name() const
    {
        return ours ? QStringLiteral("ours(%1)").arg(connections) : QStringLiteral("lftp(%1)").arg(connections);
    }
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
        if (args[i] == "--wire" && hasValue)
            o.wire = args[++i].toLongLong();
        else if (args[i] == "--reply-delay" && hasValue)
            o.replyDelayMs = args[++i].toInt();
        else if (args[i] == "--parallel" && hasValue)
            o.parallel = args[++i].toInt();
        else if (args[i] == "--scale" && hasValue)
            o.scale = args[++i].toDouble();
        else if (args[i] == "--rounds" && hasValue)
            o.rounds = args[++i].toInt();
        else if (args[i] == "--dir" && hasValue)
            o.base = args[++i];
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (o.wire < 0 || o.replyDelayMs < 0 || o.parallel < 1 || o.parallel > 8 || o.scale <= 0 || o.scale > 1
        || o.rounds < 1) {
        std::fprintf(stderr, "out of range: --parallel takes 1-8, --scale more than 0 and at most 1\n");
        return 2;
    }

    QTemporaryDir work(o.base + QStringLiteral("/tree_transfer_game-XXXXXX"));
    if (!work.isValid())
        return 1;
    const QString source = work.filePath(QStringLiteral("local/game"));
    const int small = qMax(1, int(789 * o.scale + 0.5));
    const int large = qMax(1, int(11 * o.scale + 0.5));
    const int folders = qMax(1, int(37 * o.scale + 0.5));
    const qint64 bytes = bench::writeGameTree(source, small, large, folders);
    if (bytes < 0)
        return 1;

    bench::Peer peer;
    peer.root = work.filePath(QStringLiteral("server"));
    QDir().mkpath(peer.root);
    FakeConsole console;
    FakeConsole::Options options;
    options.root = peer.root;
    options.wireBytesPerSecond = o.wire;
    options.replyDelayMs = o.replyDelayMs;
    if (!console.start(options)) {
        std::fprintf(stderr, "fake console: %s\n", qPrintable(console.errorString()));
        return 1;
    }
    peer.address = console.address();
    peer.user = options.user;
    peer.password = options.password;
    const QString settings = work.filePath(QStringLiteral("settings.ini"));

    const double limit = o.wire > 0 ? double(bytes) / double(o.wire) : 0;
    std::printf("fake console on %s: wire %lld bytes/s for all data connections, replies %d ms late\n",
                qPrintable(peer.address), o.wire, o.replyDelayMs);
    std::printf("game folder: %d files of 1-64 KiB and %d of 6-47 MB in %d folders, %.1f MB; the wire's limit %.2f s\n",
                small, large, folders, bytes / 1e6, limit);
    std::printf("measured: wall time of quorvane-remote-cli put -r / get -r --parallel %d (start to exit) and of lftp\n"
                "mirror -R / mirror --no-perms over the connections shown, passive mode; every copy compared byte for byte.\n",
                o.parallel);
    std::fflush(stdout);

    QList<Side> sides{{true, o.parallel, {}, {}}, {false, 1, {}, {}}};
    if (o.parallel != 1)
        sides.append({false, o.parallel, {}, {}});
    const QString onServer = peer.root + QStringLiteral("/game");
    const QString back = work.filePath(QStringLiteral("back"));
    auto check = [&](const QString& copy, const QString& what) {
        if (!bench::sameTree(source, copy, true))
            throw QrError(QStringLiteral("%1: the folder arrived incomplete or changed: %2")
                              .arg(what, bench::treeDifference(source, copy)));
    };
    auto round = [&](Side& side, double& up, double& down) {
        bench::removeTree(onServer);
        bench::removeTree(back);
        QDir().mkpath(back);
        if (side.ours) {
            up = timedCli(peer, settings, side.connections, {QStringLiteral("put"), QStringLiteral("-r"), source, QStringLiteral("/")});
            check(onServer, side.name() + QStringLiteral(" up"));
            down = timedCli(peer, settings, side.connections, {QStringLiteral("get"), QStringLiteral("-r"), QStringLiteral("/game"), back});
        } else {
            up = bench::lftpRun(peer, side.connections, QStringLiteral("mirror -R --no-perms %1 /game").arg(source));
            check(onServer, side.name() + QStringLiteral(" up"));
            down = bench::lftpRun(peer, side.connections, QStringLiteral("mirror --no-perms /game %1/game").arg(back));
        }
        check(back + QStringLiteral("/game"), side.name() + QStringLiteral(" down"));
    };

    try {
        for (int r = 0; r < o.rounds; ++r) {
            for (int turn = 0; turn < sides.size(); ++turn) {
                Side& side = sides[(r + turn) % sides.size()];
                double up = 0, down = 0;
                round(side, up, down);
                side.ups << up;
                side.downs << down;
                std::printf("round %d  %-8s up %.2fs  down %.2fs\n", r + 1, qPrintable(side.name()), up, down);
                std::fflush(stdout);
            }
        }
    } catch (const QrError& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }

    const Side& ours = sides.at(0);
    const double ou = bench::median(ours.ups), od = bench::median(ours.downs);
    std::printf("\nmedian of %d rounds (seconds, log-ins included); x wire = time / the wire's limit:\n", o.rounds);
    for (const Side& side : sides) {
        const double u = bench::median(side.ups), d = bench::median(side.downs);
        std::printf("  %-8s up %.2f s (%.3f x wire)  down %.2f s (%.3f x wire)", qPrintable(side.name()), u,
                    limit > 0 ? u / limit : 0, d, limit > 0 ? d / limit : 0);
        if (!side.ours)
            std::printf("   ours/%s: up %.2f, down %.2f", qPrintable(side.name()), ou / u, od / d);
        std::printf("\n");
    }
    // The wire's goals are for the defaults' two connections; one connection waits on every reply.
    if (limit > 0 && o.parallel >= 2)
        std::printf("goals: ours <= 1.03 x wire up: %s; <= 1.02 x wire down: %s\n", ou / limit <= 1.03 ? "met" : "MISSED",
                    od / limit <= 1.02 ? "met" : "MISSED");
    if (o.parallel == 1) {
        const Side& one = sides.at(1);
        std::printf("goal with one connection, ours <= 0.90 x lftp: up %s, down %s\n",
                    ou / bench::median(one.ups) <= 0.9 ? "met" : "MISSED", od / bench::median(one.downs) <= 0.9 ? "met" : "MISSED");
    }
    return 0;
}
