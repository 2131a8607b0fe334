// quorvane-remote-cli as a whole process, start to exit, against the tools its users script:
//   - put -r and get -r of 1,000 files of 16 KiB in 20 folders, one connection, against
//     lftp's mirror -R and mirror on one connection, on vsftpd and on the fake console;
//   - one listing of the root against curl -s ftp://.../.
// Each figure is the median of the rounds; every copy is compared byte for byte.
//
//   bench_cli [--rounds 5] [--dir /dev/shm]

#include "peers.h"
#include "tree_common.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// These three feed both writeTree and the printed heading, so the heading states what was really
// written: 1,000 files over 20 folders is 50 a folder, and 16 KiB each makes about 16 MB moved in
// each direction.
constexpr int Files = 1000;
constexpr int Folders = 20;
constexpr qint64 FileSize = 16 * 1024;

// Runs the program once against one peer and gives the wall seconds of the whole process. Callers
// pass just the command and its paths; the connection arguments are appended here, so every run of
// a benchmark uses the same ones.
struct Cli
{
    bench::Peer peer;
    QString settings;

    double operator()(QStringList arguments) const
    {
        // One connection here matches the 1 that benchTrees hands to lftpRun; change both together
        // or the ratio compares different things.
        arguments << bench::cliArguments(peer, settings) << QStringLiteral("--parallel") << QStringLiteral("1")
                  << QStringLiteral("--quiet");
        return bench::timedRun(QStringLiteral(QR_CLI_PROGRAM), arguments, bench::cliEnvironment(peer)).seconds;
    }
};

// The caller has already compared the trees; treeDifference is worked out only after a mismatch,
// to name it in the error. The throw ends the whole run, so no median is printed from a round with
// a bad copy.
void check(bool same, const QString& a, const QString& b)
{
    if (!same)
        throw QrError(QStringLiteral("copies differ: ") + bench::treeDifference(a, b));
}

void benchTrees(const char* server, const bench::Peer& peer, const QString& work, int rounds)
{
    const Cli cli{peer, work + QStringLiteral("/absent.ini")};
    const QString source = work + QStringLiteral("/tree");
    QList<double> oursUp, theirsUp, oursDown, theirsDown;
    for (int round = 0; round < rounds; ++round) {
        for (const char* side : {"ours", "theirs"}) {
            const bool ours = qstrcmp(side, "ours") == 0;
            const QString remoteDir = QStringLiteral("/%1").arg(QLatin1String(side));
            const QString onServer = peer.root + remoteDir;
            const QString back = work + QStringLiteral("/back-") + QLatin1String(side);
            // Clearing and recreating both folders happens before either timed call, so neither
            // tool is timed deleting old files or finds some already in place.
            bench::removeTree(onServer);
            bench::removeTree(back);
            QDir().mkpath(back);
            // The same starting point for both: the target folder exists and is empty.
            QDir().mkpath(onServer);
            if (ours) {
                // put -r creates the source's own folder name below remoteDir, so the copy lands
                // in /ours/tree and get -r brings it to back-ours/tree. The lftp commands spell
                // out /tree on the target to reach the same layout, which the checks below rely
                // on.
                oursUp << cli({QStringLiteral("put"), QStringLiteral("-r"), source, remoteDir});
                oursDown << cli({QStringLiteral("get"), QStringLiteral("-r"), remoteDir + QStringLiteral("/tree"), back});
            } else {
                theirsUp << bench::lftpRun(peer, 1, QStringLiteral("mirror -R --no-perms %1 %2/tree").arg(source, remoteDir));
                theirsDown << bench::lftpRun(peer, 1, QStringLiteral("mirror --no-perms %1/tree %2/tree").arg(remoteDir, back));
            }
            // Both comparisons wait until the two timed runs are over. The first proves the
            // upload, the second the download of that same upload.
            check(bench::sameTree(source, onServer + QStringLiteral("/tree"), true), source, onServer + QStringLiteral("/tree"));
            check(bench::sameTree(source, back + QStringLiteral("/tree"), true), source, back + QStringLiteral("/tree"));
        }
    }
    const double up = bench::median(oursUp), lup = bench::median(theirsUp);
    const double down = bench::median(oursDown), ldown = bench::median(theirsDown);
    // A ratio below 1 means ours was faster: 0.9 s against 1.2 s prints 0.75.
    std::printf("  %-12s put -r %.3f s   lftp mirror -R %.3f s   ours/lftp %.2f\n", server, up, lup, up / lup);
    std::printf("  %-12s get -r %.3f s   lftp mirror    %.3f s   ours/lftp %.2f\n", server, down, ldown, down / ldown);
}

void benchListing(const char* server, const bench::Peer& peer, const QString& work, int rounds)
{
    const Cli cli{peer, work + QStringLiteral("/absent.ini")};
    // The three values go in with one arg call, so a %2 inside a user name or password is not
    // replaced in turn.
    const QString url = QStringLiteral("ftp://%1:%2@%3/").arg(peer.user, peer.password, peer.address);
    QList<double> ours, theirs;
    // Four runs for each round asked for: the default 5 rounds give 20 samples a side.
    for (int round = 0; round < rounds * 4; ++round) {
        ours << cli({QStringLiteral("ls"), QStringLiteral("/")});
        theirs << bench::timedRun(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), url}).seconds;
    }
    const double a = bench::median(ours), b = bench::median(theirs);
    std::printf("  %-12s ls / %.1f ms   curl -s ftp://.../ %.1f ms   ours/curl %.2f\n", server, a * 1000, b * 1000, a / b);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    QString dir = QDir::tempPath();
    const QStringList args = app.arguments();
    // Options are read strictly in pairs. A last option without a value is ignored, and so is a
    // pair with an unknown name.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--rounds"))
            rounds = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--dir"))
            dir = args.at(i + 1);
    }
    try {
        // Declared before the servers, so it is destroyed after them: their roots below it are
        // still there while they shut down.
        QTemporaryDir work(dir + QStringLiteral("/bench-cli-XXXXXX"));
        if (!work.isValid() || bench::writeTree(work.filePath(QStringLiteral("tree")), Files, Folders, FileSize) < 0)
            throw QrError(QStringLiteral("cannot write the tree in ") + dir);

        Vsftpd vsftpd;
        if (!vsftpd.start(work.filePath(QStringLiteral("vsftpd"))))
            throw QrError(QStringLiteral("vsftpd: ") + vsftpd.errorString());
        FakeConsole console;
        FakeConsole::Options options;
        options.root = work.filePath(QStringLiteral("console"));
        QDir().mkpath(options.root);
        if (!console.start(options))
            throw QrError(QStringLiteral("fake console: ") + console.errorString());
        const bench::Peer onVsftpd{vsftpd.address(), vsftpd.user(), vsftpd.password(), vsftpd.root()};
        const bench::Peer onConsole{console.address(), QStringLiteral("xbox"), QStringLiteral("xbox"), console.root()};

        std::printf("== %d files of %lld KiB in %d folders, one connection, median of %d ==\n", Files, FileSize / 1024,
                    Folders, rounds);
        benchTrees("vsftpd", onVsftpd, work.path(), rounds);
        benchTrees("fake console", onConsole, work.path(), rounds);
        std::printf("== One listing of the root, whole process, median of %d ==\n", rounds * 4);
        benchListing("vsftpd", onVsftpd, work.path(), rounds);
        benchListing("fake console", onConsole, work.path(), rounds);
    } catch (const QrError& e) {
        // Figures printed before the failure stay on stdout; the exit code 1 tells a script that
        // the run is incomplete.
        std::fprintf(stderr, "%s\n", qPrintable(e.text()));
        return 1;
    }
    return 0;
}
