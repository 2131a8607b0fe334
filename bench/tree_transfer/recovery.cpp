// The transfer engine getting over a console that goes away mid-tree: a tree (800 files of 64 KiB
// in 20 folders unless told) uploaded to the fake console, which is stopped when about half the
// files are done, in the middle of the next file's data, and started again on the same folder and
// port 10 s later; then the same for a download of the tree. Nothing but the engine runs: no
// window, no questions; it must finish by itself, with its own reconnect waits (TransferSettings'
// defaults, 5, 10 and 20 s).
//
// Per direction it prints the wall time (beside the same transfer without the stop, which also
// checks the byte count), whether the copy is byte for byte the source, and the bytes moved over
// the data connections divided by the tree's size (goal <= 1.05). Those bytes are counted from
// the engine's own reports, per data transfer of a file: its last fileProgress value minus the
// file's bytes in place at its transferBegun (a resumed transfer starts where the file stood).
// For an upload that is what was handed to the system for sending, including what the stopped
// console never read. As a cross-check, the worker connections' own per-transfer counts are
// summed too (listings included).
//
//   tree_transfer_recovery [--up] [--down] [--files 800] [--folders 20] [--file-kib 64] [--workers N]
//                          [--outage-s 10] [--stop-at 0.5] [--dir /dev/shm] [--log]
//
// Without --up or --down both run. --workers: connections at once (default: the engine's, 2).
// --stop-at: the share of the files done when the console goes. --log prints the engine's log and
// connection trace from the stop on.

#include "peers.h"
#include "platform/ftp/ftp_client.h"
#include "platform/tasks/run_to_end.h"
#include "transfer/transfer_engine.h"
#include "tree_common.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace {

struct Settings
{
    int files = 800;
    int folders = 20;
    qint64 fileKiB = 64;
    int workers = TransferSettings().maxWorkers;
    int outageMs = 10000;
    double stopAt = 0.5;
    bool log = false; // the engine's log and trace from the stop on
    QString base;
};

// The console's folder stays outside its object, so a console stopped and started again on the
// same port finds the files it had.
struct Console
{
    FakeConsole server;
    FakeConsole::Options options;
};

// Bytes moved over the data connections by one engine run.
struct ByteCount
{
    // From the engine's reports: file transfers only.
    qint64 fileBytes = 0;
    int transfers = 0;
    int resumed = 0; // transfers that began past the file's start
    // From the worker connections: every data transfer, listings included.
    qint64 allBytes = 0;
    int dataConnections = 0;
};

// What one run did, and when, in seconds from its start.
struct RunReport
{
    double seconds = 0;
    ByteCount bytes;
    int itemsDone = 0;
    int items = 0;
    QStringList failures;
    int waits = 0;        // "Reconnecting in" lines logged
    int lostLines = 0;    // "Connection lost" lines logged
    double stoppedAt = -1;
    int doneAtStop = 0;
    QString cut;          // the file whose data was moving when the console went
    double backAt = -1;
    double firstAfterBack = -1; // the first file transfer begun after the console was back
    double firstByteAfterBack = -1; // the first data byte of a file moved after that
    QString consoleError;
};

// Runs the engine, filled by `fill`, to its end. With stopAfterFiles > 0 the console is stopped
// once that many files are done, in the data of the next one, and started again outageMs later.
RunReport runEngine(Console& console, const Settings& s, const std::function<void(TransferEngine&)>& fill,
                    int stopAfterFiles)
{
    RunReport report;
    TransferEngine engine;
    FtpEndpoint endpoint;
    endpoint.host = console.server.address();
    endpoint.user = console.options.user;
    endpoint.password = console.options.password;
    endpoint.passive = true;
    endpoint.trace = s.log;
    engine.setEndpoint(endpoint);
    TransferSettings settings;
    settings.maxWorkers = s.workers;
    engine.setSettings(settings);

    QElapsedTimer clock;
    auto now = [&clock] { return clock.nsecsElapsed() / 1e9; };

    // Per file transfer: the bytes in place when it began, and the most its reports said since.
    QHash<quint64, std::pair<qint64, qint64>> open;
    ByteCount& count = report.bytes;
    QObject::connect(&engine, &TransferEngine::transferBegun, &engine, [&](quint64 id, qint64 total) {
        const TransferItem* item = engine.find(id);
        if (!item || item->folder)
            return; // a folder's listing
        // A listing read while an upload's turn runs announces nothing; a file's data its size.
        if (item->direction == TransferItem::Direction::Upload && total <= 0)
            return;
        open.insert(id, {item->done, item->done});
        if (report.backAt >= 0 && report.firstAfterBack < 0)
            report.firstAfterBack = now();
    });
    QObject::connect(&engine, &TransferEngine::fileProgress, &engine, [&](quint64 id, qint64 done) {
        if (auto it = open.find(id); it != open.end())
            it->second = qMax(it->second, done);
    });
    QObject::connect(&engine, &TransferEngine::transferEnded, &engine, [&](quint64 id, bool) {
        auto it = open.find(id);
        if (it == open.end())
            return;
        count.fileBytes += it->second - it->first;
        ++count.transfers;
        count.resumed += it->first > 0;
        open.erase(it);
    });
    QObject::connect(&engine, &TransferEngine::logLine, &engine, [&](const QString& line) {
        report.waits += line.contains(QLatin1String("Reconnecting in"));
        report.lostLines += line.startsWith(QLatin1String("Connection lost"));
    });

    // Once enough files are done, the console goes in the middle of the next file's data: as soon
    // as our side reports bytes of it moved, before the console has answered that transfer.
    QSet<quint64> doneFiles;
    bool stopping = false;
    if (s.log) {
        auto print = [&](const QString& line) {
            if (stopping)
                std::printf("    [%.3f s] %s\n", now(), qPrintable(line));
        };
        QObject::connect(&engine, &TransferEngine::logLine, &engine, print);
        QObject::connect(&engine, &TransferEngine::traceLine, &engine, print);
    }
    QObject::connect(&engine, &TransferEngine::itemChanged, &engine, [&](int row) {
        const TransferItem& item = engine.item(row);
        if (!item.folder && item.state == TransferItem::State::Done)
            doneFiles.insert(item.id);
    });
    QObject::connect(&engine, &TransferEngine::fileProgress, &engine, [&](quint64 id, qint64 done) {
        if (stopAfterFiles <= 0 || stopping || doneFiles.size() < stopAfterFiles || !open.contains(id))
            return;
        stopping = true;
        console.server.stop();
        report.stoppedAt = now();
        report.doneAtStop = int(doneFiles.size());
        const TransferItem* item = engine.find(id);
        report.cut = QStringLiteral("%1 at %2 of %3 bytes")
                         .arg(item ? item->remotePath : QString())
                         .arg(done)
                         .arg(item ? item->size : -1);
        QTimer::singleShot(s.outageMs, &engine, [&] {
            if (!console.server.start(console.options))
                report.consoleError = console.server.errorString();
            report.backAt = now();
        });
    });

    QObject::connect(&engine, &TransferEngine::fileProgress, &engine, [&](quint64, qint64) {
        if (report.backAt >= 0 && report.firstByteAfterBack < 0)
            report.firstByteAfterBack = now();
    });

    fill(engine);
    clock.start();
    QCoro::Task<> running = engine.run();
    // The run made its worker connections before its first wait: each counts its own transfers.
    for (int i = 0; i < engine.workerCount(); ++i) {
        FtpClient* client = engine.workerClient(i);
        auto moved = std::make_shared<qint64>(0);
        QObject::connect(client, &FtpClient::workBegin, &engine, [moved](FtpClient::WorkMode, qint64) { *moved = 0; });
        QObject::connect(client, &FtpClient::work, &engine,
                         [moved](FtpClient::WorkMode, qint64 done) { *moved = done; });
        QObject::connect(client, &FtpClient::workEnd, &engine, [moved, &count](FtpClient::WorkMode) {
            count.allBytes += *moved;
            ++count.dataConnections;
        });
    }
    runToEnd(std::move(running));
    engine.disconnectAll();
    report.seconds = now();
    if (stopping && report.backAt < 0) {
        // A run that gave up before the console was back waits for it, so the next run finds it.
        QEventLoop wait;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (report.backAt >= 0)
                wait.quit();
        });
        QTimer::singleShot(s.outageMs + 10000, &wait, &QEventLoop::quit);
        poll.start();
        wait.exec();
    }
    report.items = engine.count();
    report.itemsDone = engine.countIn(TransferItem::State::Done);
    for (int row = 0; row < engine.count(); ++row) {
        const TransferItem& item = engine.item(row);
        if (item.state != TransferItem::State::Done)
            report.failures << QStringLiteral("%1: %2").arg(item.remotePath, TransferEngine::stateText(item));
    }
    return report;
}

void printBytes(const ByteCount& c, qint64 treeBytes, const char* verb)
{
    const double ratio = double(c.fileBytes) / double(treeBytes);
    std::printf("  bytes %s over the data connections / tree size: %.4f (%lld of %lld bytes; %d file transfers, %d of "
                "them resumed)  goal <= 1.05: %s\n",
                verb, ratio, c.fileBytes, treeBytes, c.transfers, c.resumed, ratio <= 1.05 ? "met" : "MISSED");
    std::printf("  cross-check, the worker connections' own counts over all %d data connections, listings included: %lld "
                "bytes (%.4f)\n",
                c.dataConnections, c.allBytes, double(c.allBytes) / double(treeBytes));
}

// The same direction without and with the stop; the copy checked after each. Returns whether
// the run with the stop ended complete and byte for byte the source.
bool direction(Console& console, const Settings& s, bool upload, const QString& source, const QString& copy,
               const std::function<void(TransferEngine&)>& fill, qint64 treeBytes)
{
    const char* verb = upload ? "sent" : "received";
    const int stopAfter = qMax(1, int(s.files * s.stopAt));
    std::printf("\n== %s of %d files of %lld KiB in %d folders (%.1f MiB), %s the fake console, %d connection(s) ==\n",
                upload ? "Upload" : "Download", s.files, s.fileKiB, s.folders, treeBytes / 1048576.0,
                upload ? "to" : "from", s.workers);
    std::fflush(stdout);

    const RunReport plain = runEngine(console, s, fill, 0);
    const bool plainExact = bench::sameTree(source, copy, true);
    std::printf("without a stop: %.2f s; %d of %d items done; copy byte for byte the source: %s; bytes %s / tree %.4f\n",
                plain.seconds, plain.itemsDone, plain.items, plainExact ? "yes" : "NO", verb,
                double(plain.bytes.fileBytes) / double(treeBytes));
    std::fflush(stdout);
    bench::removeTree(copy);

    const RunReport r = runEngine(console, s, fill, stopAfter);
    const bool exact = bench::sameTree(source, copy, true);
    std::printf("with the console stopped after %d files were done (at %.2f s, in the data of %s) and started again\n"
                "%.1f s later (at %.2f s):\n",
                r.doneAtStop, r.stoppedAt, qPrintable(r.cut), s.outageMs / 1000.0, r.backAt);
    if (!r.consoleError.isEmpty())
        std::printf("  the console did not start again: %s\n", qPrintable(r.consoleError));
    std::printf("  wall time %.2f s (without the stop %.2f s); the first file transfer after the console was back began "
                "at %.2f s (%.2f s after it); the engine logged %d lost connection(s) and %d wait(s) for the console\n",
                r.seconds, plain.seconds, r.firstAfterBack, r.firstAfterBack - r.backAt, r.lostLines, r.waits);
    std::printf("  from the console answering again to the next byte of a file moving: %.2f s (goal <= 2 s)\n",
                r.firstByteAfterBack - r.backAt);
    std::printf("  %d of %d items done; the copy is byte for byte the source: %s%s\n", r.itemsDone, r.items,
                exact ? "yes" : "NO, ", exact ? "" : qPrintable(bench::treeDifference(source, copy)));
    for (const QString& failure : r.failures.mid(0, 5))
        std::printf("  not done: %s\n", qPrintable(failure));
    printBytes(r.bytes, treeBytes, verb);
    std::fflush(stdout);
    return exact && r.itemsDone == r.items;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Settings s;
    s.base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QStringLiteral("/var/tmp");
    bool up = false;
    bool down = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--up")
            up = true;
        else if (args[i] == "--down")
            down = true;
        else if (args[i] == "--files" && hasValue)
            s.files = args[++i].toInt();
        else if (args[i] == "--folders" && hasValue)
            s.folders = args[++i].toInt();
        else if (args[i] == "--file-kib" && hasValue)
            s.fileKiB = args[++i].toLongLong();
        else if (args[i] == "--workers" && hasValue)
            s.workers = args[++i].toInt();
        else if (args[i] == "--outage-s" && hasValue)
            s.outageMs = int(args[++i].toDouble() * 1000);
        else if (args[i] == "--stop-at" && hasValue)
            s.stopAt = args[++i].toDouble();
        else if (args[i] == "--dir" && hasValue)
            s.base = args[++i];
        else if (args[i] == "--log")
            s.log = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (!up && !down)
        up = down = true;
    if (s.files < 1 || s.folders < 1 || s.fileKiB < 1 || s.workers < 1 || s.workers > 8 || s.outageMs < 0
        || s.stopAt <= 0 || s.stopAt >= 1) {
        std::fprintf(stderr, "out of range: sizes at least 1, --workers 1-8, --stop-at between 0 and 1\n");
        return 2;
    }

    QTemporaryDir work(s.base + QStringLiteral("/tree_transfer_recovery-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(s.base));
        return 1;
    }
    const QString source = work.filePath(QStringLiteral("local/tree"));
    const qint64 treeBytes = bench::writeTree(source, s.files, s.folders, s.fileKiB * 1024);
    if (treeBytes < 0)
        return 1;
    Console console;
    console.options.root = work.filePath(QStringLiteral("console"));
    if (!console.server.start(console.options)) {
        std::fprintf(stderr, "fake console: %s\n", qPrintable(console.server.errorString()));
        return 1;
    }
    console.options.port = console.server.port();
    std::printf("fake console on %s serving %s; stopped by SIGTERM to its process group, started again on the same "
                "port and folder\n",
                qPrintable(console.server.address()), qPrintable(console.options.root));
    std::printf("measured: wall time from run() to its end (log-ins included); bytes moved = per data transfer of a file,\n"
                "the engine's last fileProgress value minus the file's bytes in place at transferBegun, summed (for an\n"
                "upload what was handed to the system for sending, also what the stopped console never read; listings\n"
                "not counted); the copy compared byte for byte with the source afterwards.\n");

    const QString serverTree = console.options.root + QStringLiteral("/tree");
    bool ok = true;
    if (up) {
        ok = direction(console, s, true, source, serverTree,
                       [&](TransferEngine& e) { e.addUploads({source}, QStringLiteral("/")); }, treeBytes)
             && ok;
    }
    if (down) {
        // The download starts from a complete tree on the console, whatever the upload left.
        bench::removeTree(serverTree);
        if (bench::writeTree(serverTree, s.files, s.folders, s.fileKiB * 1024) < 0)
            return 1;
        const QString target = work.filePath(QStringLiteral("download/tree"));
        QDir().mkpath(work.filePath(QStringLiteral("download")));
        ok = direction(console, s, false, source, target,
                       [&](TransferEngine& e) { e.addDownload(QStringLiteral("/tree"), true, -1, target); }, treeBytes)
             && ok;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("\npeak RSS of this process: %.1f MiB\n", u.ru_maxrss / 1024.0);
    return ok ? 0 : 1;
}
