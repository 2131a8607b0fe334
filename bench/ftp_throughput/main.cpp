// Throughput of FtpClient against curl: the same file, the same vsftpd on loopback, the same
// folder, in the same run. Progress reports are connected and formatted as the browser does.
//
//   ftp_throughput [--size-mib 1024] [--rounds 3] [--dir /dev/shm] [--active]
// The default folder is memory-backed so the figures measure the FTP path, not the disk.

#include "peers.h"
#include "platform/tasks/run_to_end.h"
#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// On Linux ru_maxrss is in KiB and is the highest value so far, not the current one. It covers
// this process alone, so the curl and vsftpd processes are not in it.
long peakRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Fills one 4 MiB block with generated bytes and repeats it until size is reached. The start value
// is fixed, so the server's file and the upload file have the same contents, in each run. Returns
// false if the file cannot be opened or a write fails.
bool makeSource(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    quint32 x = 12345;
    for (char& c : block) {
        // Unsigned arithmetic wraps at 32 bits, which the sequence relies on; the byte is taken
        // from the top of x.
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    // The last block is cut to fit: 6 MiB is written as 4 and 2 MiB.
    for (qint64 left = size; left > 0; left -= block.size()) {
        if (f.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            return false;
    }
    return true;
}

// Returns seconds, or -1 after printing curl's error output; callers must test for a negative
// value before using it as a time. The figure includes curl's start, login and exit, while
// FtpClient keeps one session open through all rounds.
double curlRun(const QStringList& args)
{
    QProcess curl;
    QElapsedTimer t;
    t.start();
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    int rounds = 3;
    QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QStringLiteral("/var/tmp");
    bool passive = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--size-mib" && i + 1 < args.size())
            sizeMiB = args[++i].toLongLong();
        else if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = args[++i].toInt();
        else if (args[i] == "--dir" && i + 1 < args.size())
            base = args[++i];
        else if (args[i] == "--active")
            passive = false;
    }
    const qint64 size = sizeMiB * 1024 * 1024;

    QTemporaryDir work(base + QStringLiteral("/ftp_throughput-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(base));
        return 1;
    }
    const QString serverRoot = work.filePath(QStringLiteral("server"));
    const QString local = work.filePath(QStringLiteral("local"));
    QDir().mkpath(serverRoot);
    QDir().mkpath(local);
    std::printf("preparing %lld MiB in %s ...\n", sizeMiB, qPrintable(work.path()));
    // Writing the files can take a while, and stdout is buffered when it goes to a pipe; without
    // the flush the message would appear late.
    std::fflush(stdout);
    if (!makeSource(serverRoot + QStringLiteral("/source.bin"), size) || !makeSource(local + QStringLiteral("/upload.bin"), size)) {
        std::fprintf(stderr, "cannot write the test files\n");
        return 1;
    }

    ::sync();
    Vsftpd vsftpd;
    if (!vsftpd.start(serverRoot)) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(vsftpd.errorString()));
        return 1;
    }
    const QString url = QStringLiteral("ftp://%1/").arg(vsftpd.address());
    // Arguments shared by each curl call. curl transfers passively by default; --ftp-port switches
    // it to active mode and names the address the server should connect back to.
    QStringList curlMode{QStringLiteral("-u"), vsftpd.user() + QLatin1Char(':') + vsftpd.password()};
    if (!passive)
        curlMode << QStringLiteral("--ftp-port") << QStringLiteral("127.0.0.1");

    FtpClient client;
    client.setHost(vsftpd.address());
    client.setUser(vsftpd.user());
    client.setPassword(vsftpd.password());
    client.setPassive(passive);
    // What the browser does per report: average speed and its text, and the progress position.
    QDateTime started;
    double speed = 0;
    qint64 position = 0;
    QString speedText;
    // Runs at the start of each transfer, so the speed is an average over that transfer alone. The
    // variables are captured by reference and must stay in place while the client can still
    // report.
    QObject::connect(&client, &FtpClient::workBegin, [&](FtpClient::WorkMode, qint64) {
        started = QDateTime::currentDateTime();
        speed = 0;
    });
    QObject::connect(&client, &FtpClient::work, [&](FtpClient::WorkMode mode, qint64 done) {
        const qint64 ms = started.msecsTo(QDateTime::currentDateTime());
        // Skips the division in the first millisecond and leaves the speed at 0. After 500 ms with
        // 52,428,800 bytes done, it is 51,200 / 0.5 = 102,400.00 KB/s.
        if (ms > 0)
            speed = done / 1024.0 / (ms / 1000.0);
        speedText = (mode == FtpClient::WorkMode::Read ? QStringLiteral("Download speed ") : QStringLiteral("Uploade speed "))
            + QString::number(speed, 'f', 2) + QStringLiteral(" KB/s");
        // Also serves as a check: after a download the last reported position must equal the file
        // size.
        position = done;
    });

    // Starting values far above any real time, so the first result replaces them through std::min.
    double bestOursDown = 1e99, bestCurlDown = 1e99, bestOursUp = 1e99, bestCurlUp = 1e99;
    try {
        // Logs in before the clock is used, so the login is in none of our figures.
        runToEnd(client.connectAndLogin());
        for (int r = 0; r < rounds; ++r) {
            // Alternate who goes first so neither always meets a warmer cache.
            for (int turn = 0; turn < 2; ++turn) {
                // In the first round r = 0, so turn 0 is ours; in the second r = 1, so turn 0 is
                // curl's. Each side still runs once per round.
                const bool oursNow = (turn == 0) == (r % 2 == 0);
                QFile::remove(local + "/ours.bin");
                QFile::remove(local + "/curl.bin");
                // Dirty pages of the previous step must not slow down the next one.
                ::sync();
                if (oursNow) {
                    QElapsedTimer t;
                    t.start();
                    runToEnd(client.retrieveToFile(QStringLiteral("source.bin"), local + QStringLiteral("/ours.bin")));
                    const double s = t.nsecsElapsed() / 1e9;
                    // Tests both the file on disk and the last progress report, so a transfer that
                    // ends early cannot count as a fast one.
                    if (QFileInfo(local + "/ours.bin").size() != size || position != size) {
                        std::fprintf(stderr, "our download is incomplete\n");
                        return 1;
                    }
                    bestOursDown = std::min(bestOursDown, s);
                    ::sync();
                    // Starts the same clock afresh, which keeps the download and the sync before
                    // it out of the upload time.
                    t.start();
                    runToEnd(client.storeFromFile(local + QStringLiteral("/upload.bin"), QStringLiteral("ours-up.bin")));
                    bestOursUp = std::min(bestOursUp, t.nsecsElapsed() / 1e9);
                    std::printf("round %d  ours  down %.2fs  up %.2fs   (%s)\n", r + 1, s, t.nsecsElapsed() / 1e9, qPrintable(speedText));
                } else {
                    // -s hides curl's progress meter, and -S still lets errors through for
                    // curlRun() to print.
                    const double d = curlRun(curlMode + QStringList{QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-o"),
                                                                    local + QStringLiteral("/curl.bin"), url + QStringLiteral("source.bin")});
                    ::sync();
                    const double u = curlRun(curlMode + QStringList{QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-T"),
                                                                    local + QStringLiteral("/upload.bin"), url + QStringLiteral("curl-up.bin")});
                    // curlRun() has already printed the reason for a negative time. The size check
                    // catches a download that ended short although curl reported success.
                    if (d < 0 || u < 0 || QFileInfo(local + "/curl.bin").size() != size)
                        return 1;
                    bestCurlDown = std::min(bestCurlDown, d);
                    bestCurlUp = std::min(bestCurlUp, u);
                    std::printf("round %d  curl  down %.2fs  up %.2fs\n", r + 1, d, u);
                }
                // Only one of the two exists after a turn; removing the other simply fails. Each
                // upload thus creates a new file instead of writing over an old one.
                QFile::remove(serverRoot + "/ours-up.bin");
                QFile::remove(serverRoot + "/curl-up.bin");
                std::fflush(stdout);
            }
        }
        client.quit();
    } catch (const QrError& e) {
        std::fprintf(stderr, "FTP error: %s\n", e.what());
        return 1;
    }

    const double mib = size / 1048576.0;
    std::printf("\n%s mode, %lld MiB, best of %d rounds\n", passive ? "passive" : "active", sizeMiB, rounds);
    // The ratio is curl's time over ours, so above 1 means ours is faster: 2.0 s against 1.6 s
    // prints 1.25. Each side's best round is used, and the two need not come from the same round.
    std::printf("download: ours %8.1f MiB/s   curl %8.1f MiB/s   ratio %.2f\n", mib / bestOursDown, mib / bestCurlDown,
                bestCurlDown / bestOursDown);
    std::printf("upload:   ours %8.1f MiB/s   curl %8.1f MiB/s   ratio %.2f\n", mib / bestOursUp, mib / bestCurlUp,
                bestCurlUp / bestOursUp);
    std::printf("peak RSS of this process: %.1f MiB\n", peakRssKiB() / 1024.0);
    return 0;
}
