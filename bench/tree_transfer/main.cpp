// Whole folder trees through the transfer queue against vsftpd on loopback, in the same run as
// lftp's mirror (many small files) and as a single file of the same client (a large tree).
//
//   tree_transfer [--small] [--large] [--workers N] [--lftp-parallel N] [--rounds N] [--dir /dev/shm] [--files 1000] [--folders 20]
//                 [--file-kib 16] [--large-file-mib 200] [--large-files 10]
//
// Without --small or --large both run. Both sides use passive mode and, unless told otherwise
// (--workers, --lftp-parallel), one connection and one
// transfer at a time, login included in every timing. The warm-up of the small tree counts the
// commands each side sends, by command word.
// The default folder is memory-backed so the figures measure the FTP path, not the disk.

#include "peers.h"
#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"
#include "platform/tasks/run_to_end.h"
#include "transfer/transfer_engine.h"
#include "tree_common.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {

using bench::median;
using bench::removeTree;
using bench::sameTree;
using bench::treeShape;

// Times folder trees moved by the transfer queue and sets them beside a yardstick measured in the
// same run: lftp for many small files, one big file through the bare client for a large tree. main
// fills these settings, starts the server and calls smallTree and then largeTree. Each does an
// uncounted warm-up, alternates the two sides over the rounds, checks every copy after its clock
// has stopped and prints medians. queueRun and plainRun leave their processor time in lastRunCpu,
// which the next run overwrites, so it has to be read straight after the run it belongs to.
struct Settings
{
    int rounds = 5;
    QString base;
    int files = 1000;
    int folders = 20;
    qint64 fileKiB = 16;
    qint64 largeFileMiB = 200;
    int largeFiles = 10;
};

// What a run needs to reach the server. The pointer does not own it; main keeps the Vsftpd object
// alive for the whole run.
struct Server
{
    Vsftpd* vsftpd;
    // The local folder that the server shows as "/". An upload to /tree is therefore found at root
    // + "/tree" and can be checked on disk without another transfer.
    QString root;
};

// This process's processor time (user and system) so far, in seconds.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Whole seconds and microseconds are summed apart: 1 s 700000 us of user time and 0 s 500000
    // us of system time give 1 + 1.2 = 2.2.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processor time of the last queueRun() or plainRun(): the client's side of the cost, to set
// beside the wall time.
double lastRunCpu = 0;
// Connections moving files at once: ours (--workers) and lftp's (--lftp-parallel).
int workersWanted = 1;
int lftpParallel = 1;

QString seconds(const QList<double>& values)
{
    QStringList all;
    for (double v : values)
        all << QString::number(v, 'f', 3);
    return all.join(QLatin1Char(' '));
}

// Bytes that do not compress and differ per file.
QByteArray pattern(qint64 size, quint32 seed)
{
    // The bytes may start uninitialized because the loop below writes every one of them.
    QByteArray data(size, Qt::Uninitialized);
    // Unsigned arithmetic wraps, so overflow is well defined and a seed gives the same bytes in
    // every run. The + 1 makes seed 0 start from 1 instead of 0.
    quint32 x = seed * 2654435761u + 1;
    for (char& c : data) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte of the state: the lowest byte of such a generator repeats after at
        // most 256 steps, which would make the data compressible.
        c = char(x >> 24);
    }
    return data;
}

// Replaces any file already there. The result is false if it cannot be opened or if fewer bytes
// than given were accepted.
bool writeBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

bool writeLarge(const QString& path, qint64 size, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // One 4 MiB block is written over and over, so memory use does not grow with the size of the
    // file. The content repeats every 4 MiB.
    const QByteArray block = pattern(4 << 20, seed);
    // The last write is cut to what is left: for 10 MiB, left goes 10, 6, 2 and the writes are 4,
    // 4 and 2 MiB; then left is below zero and the loop ends.
    for (qint64 left = size; left > 0; left -= block.size()) {
        if (f.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            return false;
    }
    return true;
}

// Our side: a fresh queue (so nothing is known of the server yet) that logs in, moves the tree
// and logs out. With a trace list, the commands it sent are added to it; with between, the
// seconds from the end of each transfer to the begin of the next (listings count as transfers).
double queueRun(const Server& server, const std::function<void(TransferEngine&)>& fill, QStringList* trace = nullptr,
                double* between = nullptr)
{
    TransferEngine queue;
    FtpEndpoint endpoint;
    endpoint.host = server.vsftpd->address();
    endpoint.user = server.vsftpd->user();
    endpoint.password = server.vsftpd->password();
    endpoint.passive = true;
    // Tracing is on only for a caller that wants the commands, which is the warm-up; the counted
    // rounds run without it.
    endpoint.trace = trace != nullptr;
    queue.setEndpoint(endpoint);
    TransferSettings settings;
    settings.maxWorkers = workersWanted;
    queue.setSettings(settings);
    if (trace) {
        QObject::connect(&queue, &TransferEngine::traceLine, [trace](const QString& line) {
            if (line.startsWith(QLatin1String("Sent: ")))
                *trace << line.mid(6);
        });
    }
    // Kept only to explain a failed run; the lines are searched below for the paths of unfinished
    // items.
    QStringList log;
    QObject::connect(&queue, &TransferEngine::logLine, [&log](const QString& line) { log << line; });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer t;
    t.start();
    // -1 means that no transfer has ended yet, so the log-in before the first one is not counted
    // as a gap.
    qint64 ended = -1;
    if (between) {
        *between = 0;
        QObject::connect(&queue, &TransferEngine::transferEnded, [&] { ended = t.nsecsElapsed(); });
        // Adds the time since the latest end. If a transfer ends at 1.000 s and the next begins at
        // 1.002 s, 0.002 is added; the first begin adds nothing.
        QObject::connect(&queue, &TransferEngine::transferBegun, [&] {
            if (ended >= 0)
                *between += (t.nsecsElapsed() - ended) / 1e9;
        });
    }
    // The clock is already running, so the time it takes to put the items into the queue counts
    // too.
    fill(queue);
    runToEnd(queue.run());
    // Comes before the time is read, because the log-out belongs to the measured run.
    queue.disconnectAll();
    const double s = t.nsecsElapsed() / 1e9;
    lastRunCpu = cpuSeconds() - cpuBefore;
    const int done = queue.countIn(TransferItem::State::Done);
    // Each item has to be Done. A run that left something out would look faster than it was, so it
    // throws instead of returning a time.
    if (done != queue.count()) {
        // Which items, and what the queue logged about them.
        QStringList why;
        // The limit of five is tested before each item, not each line, so an item with many log
        // lines can take the message past it.
        for (int row = 0; row < queue.count() && why.size() < 5; ++row) {
            const TransferItem& item = queue.item(row);
            if (item.state == TransferItem::State::Done)
                continue;
            why << QStringLiteral("%1: %2").arg(item.remotePath, TransferEngine::stateText(item));
            for (const QString& line : log) {
                if (line.contains(item.remotePath))
                    why << QStringLiteral("  log: ") + line;
            }
        }
        throw QrError(QStringLiteral("the queue finished %1 of %2 items\n%3")
                          .arg(done)
                          .arg(queue.count())
                          .arg(why.join(QLatin1Char('\n'))));
    }
    return s;
}

// lftp with the same limits as the queue (see lftpArgs), on the vsftpd of this run.
double lftpRun(const Server& server, const QString& commands, const QString& debugFile = {})
{
    // The same server and login as queueRun() uses, so both sides work under equal conditions.
    const bench::Peer peer{server.vsftpd->address(), server.vsftpd->user(), server.vsftpd->password(), server.root};
    return bench::lftpRun(peer, lftpParallel, commands, debugFile);
}

// Command word -> how often, from lines that start with the command.
QMap<QString, int> countWords(const QStringList& commands)
{
    QMap<QString, int> counts;
    for (const QString& line : commands) {
        QString word = line.section(QLatin1Char(' '), 0, 0);
        // A command without arguments may carry the marker directly behind its word; "PWD<EOL>"
        // and "PWD" have to count as one.
        word.remove(QStringLiteral("<EOL>"));
        // A new word starts at 0 and becomes 1 here. Upper case merges different spellings of a
        // command.
        ++counts[word.toUpper()];
    }
    return counts;
}

// The commands lftp sent, from its debug file ("---> CMD args").
QStringList lftpCommands(const QString& debugFile)
{
    QStringList commands;
    QFile f(debugFile);
    // A file that cannot be read gives an empty list, which is then reported as 0 commands.
    if (!f.open(QIODevice::ReadOnly))
        return commands;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        // The arrow is searched for anywhere in the line, since other text may stand before it.
        // The 5 below is its length with the space, so "---> PASV" yields "PASV".
        const qsizetype at = raw.indexOf("---> ");
        if (at >= 0)
            commands << QString::fromLocal8Bit(raw.mid(at + 5)).trimmed();
    }
    return commands;
}

// Puts the total in front of the single counts, which QMap keeps sorted by word: RETR 3 and TYPE 1
// give "4 in all: RETR 3, TYPE 1".
QString countsText(const QMap<QString, int>& counts)
{
    QStringList parts;
    int total = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        total += it.value();
    }
    return QStringLiteral("%1 in all: %2").arg(total).arg(parts.join(QStringLiteral(", ")));
}

// Returns 1 if the source tree cannot be written and throws QrError if a transfer or a comparison
// fails. A missed goal is only printed; the result is still 0.
int smallTree(const Settings& s, const QString& work, const Server& server)
{
    // The tree: `folders` folders below "tree", the files spread evenly over them.
    const QString local = work + QStringLiteral("/local");
    const QString source = local + QStringLiteral("/tree");
    const qint64 fileSize = s.fileKiB * 1024;
    for (int i = 0; i < s.files; ++i) {
        // Deals the files out in turn: with 20 folders, file 23 goes to folder03 as file0023.bin.
        // The file's number is also its seed, so the contents differ from file to file.
        const QString folder = source + QStringLiteral("/folder%1").arg(i % s.folders, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        if (!writeBytes(folder + QStringLiteral("/file%1.bin").arg(i, 4, 10, QLatin1Char('0')), pattern(fileSize, quint32(i))))
            return 1;
    }
    const QString serverTree = server.root + QStringLiteral("/tree");
    const QString ours = local + QStringLiteral("/ours");
    const QString theirs = local + QStringLiteral("/lftp");
    // Only lftp's target folder is made in advance. Ours is removed whole after every round, so
    // the queue has to create it each time.
    QDir().mkpath(theirs);

    const QString lftpUpCommand = QStringLiteral("mirror -R --no-perms %1 /tree").arg(source);
    const QString lftpDownCommand = QStringLiteral("mirror --no-perms /tree %1/tree").arg(theirs);
    // Runs after the time has been taken, so the comparison costs the measured side nothing. It
    // throws, so that no figure is printed for a bad copy.
    auto check = [&](const QString& copy, const char* what) {
        if (!sameTree(source, copy, true))
            throw QrError(QStringLiteral("%1: the tree arrived incomplete or changed").arg(QLatin1String(what)));
    };
    // Upload, check, download, check, clean: so every upload meets an empty server and every
    // download an empty local folder.
    // With a command list, the commands sent are added to it (ours from the trace, lftp's from
    // its debug output).
    auto oursRound = [&](double& up, double& down, QStringList* upCommands = nullptr, QStringList* downCommands = nullptr) {
        // The folder itself is added, not its contents, so it arrives on the server as /tree.
        up = queueRun(server, [&](TransferEngine& q) { q.addUploads({source}, QStringLiteral("/")); }, upCommands);
        check(serverTree, "our upload");
        down = queueRun(server, [&](TransferEngine& q) {
            q.addDownload(QStringLiteral("/tree"), true, -1, ours + QStringLiteral("/tree"));
        }, downCommands);
        check(ours + QStringLiteral("/tree"), "our download");
        // Both copies go before the next round; otherwise the next upload or download would meet
        // files that are already there.
        removeTree(ours);
        removeTree(serverTree);
    };
    const QString debug = work + QStringLiteral("/lftp-debug.txt");
    auto lftpRound = [&](double& up, double& down, QStringList* upCommands = nullptr, QStringList* downCommands = nullptr) {
        up = lftpRun(server, lftpUpCommand, upCommands ? debug : QString());
        // Has to be read before the download starts, because that run writes its debug output to
        // the same path.
        if (upCommands)
            *upCommands = lftpCommands(debug);
        check(serverTree, "lftp's upload");
        down = lftpRun(server, lftpDownCommand, downCommands ? debug : QString());
        if (downCommands)
            *downCommands = lftpCommands(debug);
        check(theirs + QStringLiteral("/tree"), "lftp's download");
        removeTree(theirs + QStringLiteral("/tree"));
        removeTree(serverTree);
        QFile::remove(debug);
    };

    std::printf("\n== Many small files: %d files of %lld KiB in %d folders (%.1f MiB), up to and down from vsftpd ==\n",
                s.files, s.fileKiB, s.folders, s.files * fileSize / 1048576.0);
    // section() keeps just the leading words of the lftp commands, for example "mirror -R
    // --no-perms", and leaves out the long paths.
    std::printf("measured: the wall time of a whole upload and a whole download of the tree (log-in and log-out\n"
                "included), through a fresh transfer engine (%d connection(s)) and through lftp (%s / %s, %d\n"
                "connection(s)), passive mode; every copy is compared byte for byte afterwards.\n",
                workersWanted, qPrintable(lftpUpCommand.section(QLatin1Char(' '), 0, 2)),
                qPrintable(lftpDownCommand.section(QLatin1Char(' '), 0, 1)), lftpParallel);
    std::fflush(stdout);

    // Warm-up: each side once, not counted; it also counts the commands each side sends.
    double up = 0, down = 0;
    QStringList oursUpCommands, oursDownCommands, lftpUpCommands, lftpDownCommands;
    // up and down are overwritten by the next call; the warm-up's times are dropped because they
    // are never added to the lists.
    oursRound(up, down, &oursUpCommands, &oursDownCommands);
    lftpRound(up, down, &lftpUpCommands, &lftpDownCommands);
    std::printf("commands, our upload:    %s\n", qPrintable(countsText(countWords(oursUpCommands))));
    std::printf("commands, lftp upload:   %s\n", qPrintable(countsText(countWords(lftpUpCommands))));
    std::printf("commands, our download:  %s\n", qPrintable(countsText(countWords(oursDownCommands))));
    std::printf("commands, lftp download: %s\n", qPrintable(countsText(countWords(lftpDownCommands))));
    std::printf("warm-up done\n");
    std::fflush(stdout);

    QList<double> oursUps, oursDowns, lftpUps, lftpDowns;
    for (int r = 0; r < s.rounds; ++r) {
        // Alternate who goes first so neither always meets a warmer cache or a quieter machine.
        for (int turn = 0; turn < 2; ++turn) {
            // In round 0 ours goes first and lftp second, in round 1 the other way round. Each
            // side runs exactly once a round, so index r means the same round in all four lists.
            const bool oursNow = (turn == 0) == (r % 2 == 0);
            if (oursNow) {
                oursRound(up, down);
                oursUps << up;
                oursDowns << down;
            } else {
                lftpRound(up, down);
                lftpUps << up;
                lftpDowns << down;
            }
            std::printf("round %d  %-5s up %.3fs  down %.3fs\n", r + 1, oursNow ? "ours" : "lftp", up, down);
            std::fflush(stdout);
        }
    }

    const double mib = s.files * fileSize / 1048576.0;
    const double ou = median(oursUps), od = median(oursDowns), lu = median(lftpUps), ld = median(lftpDowns);
    QList<double> upRatios, downRatios;
    for (int r = 0; r < s.rounds; ++r) {
        // Divides times taken next to each other, so a slow spell of the machine that covers a
        // whole round largely cancels out. The median of these ratios can differ from the ratio of
        // the medians.
        upRatios << oursUps.at(r) / lftpUps.at(r);
        downRatios << oursDowns.at(r) / lftpDowns.at(r);
    }
    std::printf("\nmany small files, median of %d rounds (seconds, login included):\n", s.rounds);
    std::printf("  upload:   ours %.3f s (%.0f files/s, %.1f MiB/s)   lftp mirror -R %.3f s (%.0f files/s)   ours/lftp %.2f\n",
                ou, s.files / ou, mib / ou, lu, s.files / lu, ou / lu);
    std::printf("  download: ours %.3f s (%.0f files/s, %.1f MiB/s)   lftp mirror    %.3f s (%.0f files/s)   ours/lftp %.2f\n",
                od, s.files / od, mib / od, ld, s.files / ld, od / ld);
    std::printf("  all rounds: ours up [%s] down [%s]; lftp up [%s] down [%s]\n", qPrintable(seconds(oursUps)),
                qPrintable(seconds(oursDowns)), qPrintable(seconds(lftpUps)), qPrintable(seconds(lftpDowns)));
    std::printf("  median of the rounds' own ratios ours/lftp: upload %.2f, download %.2f; best of each: upload %.3f s / "
                "%.3f s, download %.3f s / %.3f s\n",
                median(upRatios), median(downRatios), *std::min_element(oursUps.cbegin(), oursUps.cend()),
                *std::min_element(lftpUps.cbegin(), lftpUps.cend()), *std::min_element(oursDowns.cbegin(), oursDowns.cend()),
                *std::min_element(lftpDowns.cbegin(), lftpDowns.cend()));
    // Judged by the medians, not by the per-round ratios; an equal time counts as met.
    std::printf("  goal ours/lftp <= 1.00: upload %s, download %s\n", ou <= lu ? "met" : "MISSED", od <= ld ? "met" : "MISSED");
    // Frees the space before the large tree, which uses the same folder name below work.
    removeTree(local);
    return 0;
}

// Moves the same number of bytes as a folder and as one file, so the difference is the cost of
// handling several files. It returns 1 if the test data cannot be written and throws QrError if a
// transfer fails or a copy has the wrong shape or size.
int largeTree(const Settings& s, const QString& work, const Server& server)
{
    // Must be 64-bit: 2048 MiB is already more than a 32-bit int can hold.
    const qint64 fileSize = s.largeFileMiB * 1048576;
    const qint64 total = fileSize * s.largeFiles;
    const QString serverTree = server.root + QStringLiteral("/big");
    const QString serverSingle = server.root + QStringLiteral("/single.bin");
    // What the server serves is also what is sent up: the served folder is a local one too,
    // so the run needs room for three copies, not four.
    std::printf("\n== Large tree: %d files of %lld MiB in one folder against one file of %lld MiB, both ways ==\n",
                s.largeFiles, fileSize / 1048576, total / 1048576);
    std::printf("measured: the wall time (log-in and log-out included) of the folder through a fresh transfer engine,\n"
                "and of the one file through FtpClient alone (retrieveToFile / storeFromFile, as bench/ftp_throughput),\n"
                "passive mode; sizes checked afterwards.\n");
    std::printf("preparing ...\n");
    std::fflush(stdout);
    QDir().mkpath(serverTree);
    for (int i = 0; i < s.largeFiles; ++i) {
        if (!writeLarge(serverTree + QStringLiteral("/file%1.bin").arg(i, 2, 10, QLatin1Char('0')), fileSize, quint32(i)))
            return 1;
    }
    if (!writeLarge(serverSingle, total, 99))
        return 1;
    const QString local = work + QStringLiteral("/local");
    QDir().mkpath(local);

    // The warm-up download adds a value too, so 5 rounds leave 11 values here.
    QList<double> betweenFiles; // per tree run
    double gap = 0;
    auto treeDown = [&] {
        const double t = queueRun(server, [&](TransferEngine& q) {
            q.addDownload(QStringLiteral("/big"), true, -1, local + QStringLiteral("/big"));
        }, nullptr, &gap);
        // queueRun() sets gap back to 0 at its start, so this is the sum for this one run.
        betweenFiles << gap;
        // Compares the shape of the trees, not their bytes, which keeps the check short for
        // gigabytes of data.
        if (treeShape(local + QStringLiteral("/big")) != treeShape(serverTree))
            throw QrError(QStringLiteral("the downloaded tree is incomplete"));
        // Makes room again; the free space checked in main allows for one transferred copy at a
        // time.
        removeTree(local + QStringLiteral("/big"));
        return t;
    };
    // Sends the served folder up to /up, so the copy lands in /up/big beside its source and never
    // overwrites it. Only the copy is removed afterwards.
    auto treeUp = [&] {
        const double t = queueRun(server, [&](TransferEngine& q) { q.addUploads({serverTree}, QStringLiteral("/up")); },
                                  nullptr, &gap);
        betweenFiles << gap;
        if (treeShape(server.root + QStringLiteral("/up/big")) != treeShape(serverTree))
            throw QrError(QStringLiteral("the uploaded tree is incomplete"));
        removeTree(server.root + QStringLiteral("/up/big"));
        return t;
    };
    // The single file goes the way bench/ftp_throughput sends it: the client alone, no queue.
    auto plainRun = [&](const std::function<QCoro::Task<>(FtpClient&)>& move) {
        FtpClient client;
        client.setHost(server.vsftpd->address());
        client.setUser(server.vsftpd->user());
        client.setPassword(server.vsftpd->password());
        client.setPassive(true);
        client.setInitialTransferType(FtpClient::TransferType::Image);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer t;
        t.start();
        // Log-in and log-out lie inside the clock, as in queueRun(), so the two wall times can be
        // compared.
        runToEnd(client.connectAndLogin());
        runToEnd(move(client));
        client.quit();
        const double wall = t.nsecsElapsed() / 1e9;
        lastRunCpu = cpuSeconds() - cpuBefore;
        return wall;
    };
    auto singleDown = [&] {
        const QString target = local + QStringLiteral("/single.bin");
        // The task refers to target, which stays alive because plainRun() runs the task to its end
        // before it returns.
        const double t = plainRun([&](FtpClient& c) { return c.retrieveToFile(QStringLiteral("/single.bin"), target); });
        if (QFileInfo(target).size() != total)
            throw QrError(QStringLiteral("the downloaded file is incomplete"));
        QFile::remove(target);
        return t;
    };
    auto singleUp = [&] {
        const double t = plainRun([&](FtpClient& c) { return c.storeFromFile(serverSingle, QStringLiteral("/up/single.bin")); });
        if (QFileInfo(server.root + QStringLiteral("/up/single.bin")).size() != total)
            throw QrError(QStringLiteral("the uploaded file is incomplete"));
        QFile::remove(server.root + QStringLiteral("/up/single.bin"));
        return t;
    };
    // The single upload stores straight into /up, so the folder has to exist before the first
    // round.
    QDir().mkpath(server.root + QStringLiteral("/up"));

    treeDown();
    singleDown();
    std::printf("warm-up done\n");
    QList<double> treeDowns, treeUps, singleDowns, singleUps;
    QList<double> treeDownCpu, treeUpCpu, singleDownCpu, singleUpCpu;
    for (int r = 0; r < s.rounds; ++r) {
        // Every run follows one of the other direction, and which of the two goes first alternates,
        // so neither meets a warmer cache, the other's clean-up or a quieter machine more often.
        auto run = [](const std::function<double()>& move, QList<double>& times, QList<double>& cpu) {
            times << move();
            // Read at once, since the next run overwrites it. It was set before the copy was
            // checked and removed, so that work is not in it.
            cpu << lastRunCpu;
        };
        if (r % 2 == 0) {
            run(treeDown, treeDowns, treeDownCpu);
            run(treeUp, treeUps, treeUpCpu);
            run(singleDown, singleDowns, singleDownCpu);
            run(singleUp, singleUps, singleUpCpu);
        } else {
            run(singleDown, singleDowns, singleDownCpu);
            run(singleUp, singleUps, singleUpCpu);
            run(treeDown, treeDowns, treeDownCpu);
            run(treeUp, treeUps, treeUpCpu);
        }
        std::printf("round %d  down: tree %.2fs single %.2fs   up: tree %.2fs single %.2fs\n", r + 1, treeDowns.last(),
                    singleDowns.last(), treeUps.last(), singleUps.last());
        std::fflush(stdout);
    }
    const double mib = total / 1048576.0;
    // These are seconds, so smaller is better; the lines below turn them into MiB/s.
    const double td = median(treeDowns), tu = median(treeUps), sd = median(singleDowns), su = median(singleUps);
    std::printf("\nlarge tree, median of %d rounds (login included); the tree through the queue, the single file "
                "through the client alone:\n", s.rounds);
    // The ratio of two speeds for equal data is the inverse ratio of their times, (mib / td) /
    // (mib / sd) = sd / td. With 10 s for the tree and 9 s for the file it is 0.90: the tree is
    // slower.
    std::printf("  download: tree %.1f MiB/s   single file %.1f MiB/s   tree/single %.2f\n", mib / td, mib / sd, sd / td);
    std::printf("  upload:   tree %.1f MiB/s   single file %.1f MiB/s   tree/single %.2f\n", mib / tu, mib / su, su / tu);
    QList<double> downRatios, upRatios;
    for (int r = 0; r < s.rounds; ++r) {
        downRatios << singleDowns.at(r) / treeDowns.at(r);
        upRatios << singleUps.at(r) / treeUps.at(r);
    }
    // The best speed comes from the shortest time, hence min_element.
    std::printf("  median of the rounds' own ratios tree/single: download %.2f, upload %.2f; best of each: download "
                "%.1f / %.1f MiB/s, upload %.1f / %.1f MiB/s\n",
                median(downRatios), median(upRatios), mib / *std::min_element(treeDowns.cbegin(), treeDowns.cend()),
                mib / *std::min_element(singleDowns.cbegin(), singleDowns.cend()),
                mib / *std::min_element(treeUps.cbegin(), treeUps.cend()),
                mib / *std::min_element(singleUps.cbegin(), singleUps.cend()));
    std::printf("  the queue's own time between one file's data and the next one's, per tree run: median %.1f ms, "
                "most %.1f ms (%d file changes each)\n",
                median(betweenFiles) * 1000, *std::max_element(betweenFiles.cbegin(), betweenFiles.cend()) * 1000,
                s.largeFiles);
    std::printf("  this process's processor time per run, median: download tree %.3f s single %.3f s, upload tree "
                "%.3f s single %.3f s\n",
                median(treeDownCpu), median(singleDownCpu), median(treeUpCpu), median(singleUpCpu));
    // 0.95 lets the tree take about 5 percent longer than the single file: 9.6 s against 10 s
    // gives 0.96 and is met.
    std::printf("  goal tree/single >= 0.95: download %s, upload %s\n", sd / td >= 0.95 ? "met" : "MISSED",
                su / tu >= 0.95 ? "met" : "MISSED");
    removeTree(local);
    removeTree(server.root + QStringLiteral("/up"));
    removeTree(serverTree);
    QFile::remove(serverSingle);
    return 0;
}

} // namespace

// Exits with 2 for arguments it cannot use, 1 if the preparation or a transfer fails, and 0
// otherwise, whether or not the goals were met.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Settings s;
    s.base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QStringLiteral("/var/tmp");
    bool small = false;
    bool large = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // An option that needs a value but stands last matches none of its branches and ends up as
        // an unknown argument.
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--small")
            small = true;
        else if (args[i] == "--large")
            large = true;
        else if (args[i] == "--workers" && hasValue)
            workersWanted = qBound(1, args[++i].toInt(), 8);
        else if (args[i] == "--lftp-parallel" && hasValue)
            lftpParallel = qBound(1, args[++i].toInt(), 8);
        else if (args[i] == "--rounds" && hasValue)
            s.rounds = args[++i].toInt();
        else if (args[i] == "--dir" && hasValue)
            s.base = args[++i];
        else if (args[i] == "--files" && hasValue)
            s.files = args[++i].toInt();
        else if (args[i] == "--folders" && hasValue)
            s.folders = args[++i].toInt();
        else if (args[i] == "--file-kib" && hasValue)
            s.fileKiB = args[++i].toLongLong();
        else if (args[i] == "--large-file-mib" && hasValue)
            s.largeFileMiB = args[++i].toLongLong();
        else if (args[i] == "--large-files" && hasValue)
            s.largeFiles = args[++i].toInt();
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (!small && !large)
        small = large = true;
    // The counts are used as divisors, and the medians and minima need at least one value.
    // Unreadable numbers arrive here as 0, so "--rounds abc" is refused as well.
    if (s.rounds < 1 || s.files < 1 || s.folders < 1 || s.largeFiles < 1 || s.largeFileMiB < 1)
        return 2;

    // Everything the run writes lies below this folder, and its destructor removes it on every
    // return from here on.
    QTemporaryDir work(s.base + QStringLiteral("/tree_transfer-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(s.base));
        return 1;
    }
    if (large) {
        // The served copies of the tree and the single file, and one transferred copy at a time.
        const qint64 needed = 3 * s.largeFileMiB * s.largeFiles * 1048576 + (256 << 20);
        const qint64 free = QStorageInfo(work.path()).bytesAvailable();
        if (free < needed) {
            std::fprintf(stderr, "%s has %lld MiB free; the large tree needs %lld MiB\n", qPrintable(s.base),
                         free / 1048576, needed / 1048576);
            return 1;
        }
    }
    const QString serverRoot = work.filePath(QStringLiteral("server"));
    // Declared after work, so it is destroyed before the folder it serves is removed.
    Vsftpd vsftpd;
    if (!vsftpd.start(serverRoot)) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(vsftpd.errorString()));
        return 1;
    }
    const Server server{&vsftpd, serverRoot};
    std::printf("vsftpd on %s serving %s\n", qPrintable(vsftpd.address()), qPrintable(serverRoot));
    int result = 0;
    try {
        if (small)
            result = smallTree(s, work.path(), server);
        // Skipped when the small tree could not be prepared, so that its result stays the exit
        // code.
        if (large && result == 0)
            result = largeTree(s, work.path(), server);
    } catch (const QrError& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Linux reports ru_maxrss in KiB, so one division by 1024 gives MiB. It is the peak of the
    // whole process, over both parts and all rounds.
    std::printf("\npeak RSS of this process: %.1f MiB\n", u.ru_maxrss / 1024.0);
    return result;
}
