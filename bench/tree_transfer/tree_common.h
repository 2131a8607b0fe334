#pragma once

// What the folder-tree benchmarks share: writing and comparing trees, medians, and lftp run on
// the same loopback server as the program, with the same number of connections.

#include "platform/errors.h"
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace bench {

// Runs the event loop until done() holds, looked at every 5 ms, or for limitMs at most; the longest
// gap between two of those looks goes into *stall (what a click would have waited). A loop of its
// own, not the test library's waits: those sleep 10 ms between their turns, which would hold up
// every reply the program waits for.
inline void runLoopUntil(const std::function<bool()>& done, qint64* stall, int limitMs = 600000)
{
    QElapsedTimer since;
    since.start();
    QElapsedTimer gap;
    gap.start();
    *stall = 0;
    QEventLoop loop;
    QTimer pulse;
    pulse.setInterval(5);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        *stall = std::max(*stall, gap.restart());
        if (done() || since.elapsed() > limitMs)
            loop.quit();
    });
    pulse.start();
    loop.exec();
}

inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Relative path -> size of every file below root, and -1 for every folder.
inline QMap<QString, qint64> treeShape(const QString& root)
{
    QMap<QString, qint64> all;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        all.insert(base.relativeFilePath(path), it.fileInfo().isDir() ? -1 : it.fileInfo().size());
    }
    return all;
}

// Same names, sizes and, with `bytes`, contents.
inline bool sameTree(const QString& a, const QString& b, bool bytes)
{
    const QMap<QString, qint64> left = treeShape(a);
    if (left.isEmpty() || left != treeShape(b))
        return false;
    if (!bytes)
        return true;
    for (auto it = left.cbegin(); it != left.cend(); ++it) {
        if (it.value() < 0)
            continue;
        QFile x(a + QLatin1Char('/') + it.key());
        QFile y(b + QLatin1Char('/') + it.key());
        if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.readAll() != y.readAll())
            return false;
    }
    return true;
}

// Names below b that a is missing, and the other way round: what a failed comparison is about.
inline QString treeDifference(const QString& a, const QString& b)
{
    const QMap<QString, qint64> left = treeShape(a);
    const QMap<QString, qint64> right = treeShape(b);
    QStringList missing, extra, resized;
    for (auto it = left.cbegin(); it != left.cend(); ++it) {
        if (!right.contains(it.key()))
            missing << it.key();
        else if (right.value(it.key()) != it.value())
            resized << it.key();
    }
    for (auto it = right.cbegin(); it != right.cend(); ++it) {
        if (!left.contains(it.key()))
            extra << it.key();
    }
    return QStringLiteral("%1 missing (%2), %3 extra (%4), %5 of another size (%6)")
        .arg(missing.size()).arg(missing.mid(0, 3).join(QLatin1Char(' ')))
        .arg(extra.size()).arg(extra.mid(0, 3).join(QLatin1Char(' ')))
        .arg(resized.size()).arg(resized.mid(0, 3).join(QLatin1Char(' ')));
}

inline bool removeTree(const QString& path)
{
    QDir dir(path);
    return !dir.exists() || dir.removeRecursively();
}

// `files` files of `fileSize` bytes spread evenly over `folders` folders below root, each of
// its own bytes; their total size, or -1 when one could not be written.
inline qint64 writeTree(const QString& root, int files, int folders, qint64 fileSize)
{
    const int folderDigits = int(QString::number(qMax(folders - 1, 1)).size());
    const int fileDigits = int(QString::number(qMax(files - 1, 1)).size());
    for (int i = 0; i < files; ++i) {
        const QString path = root + QStringLiteral("/folder%1/file%2.bin")
                                        .arg(i % folders, folderDigits, 10, QLatin1Char('0'))
                                        .arg(i, fileDigits, 10, QLatin1Char('0'));
        if (!writeFile(path, patternData(fileSize, quint32(i) * 2654435761u + 1)))
            return -1;
    }
    return qint64(files) * fileSize;
}

// A game's folder as it goes onto a console: `small` files of 1-64 KiB and `large` ones of 6-47 MB
// in `folders` nested folders below root (root itself the first); sizes and contents fixed by
// the counts. At its full size (789, 11, 37) it holds about 298 MB. Returns its total size, -1
// when a file could not be written.
inline qint64 writeGameTree(const QString& root, int small, int large, int folders)
{
    QStringList dirs{root};
    for (int i = 1; i < folders; ++i) {
        // Each folder below one of the first ones: a few levels, several folders each.
        const QString parent = dirs.at((i - 1) / 4);
        dirs << parent + QStringLiteral("/%1%2").arg(i % 3 == 0 ? QStringLiteral("media") : QStringLiteral("data")).arg(i, 2, 10, QLatin1Char('0'));
    }
    for (const QString& d : dirs) {
        if (!QDir().mkpath(d))
            return -1;
    }
    // From 6 to 47 MB, about 24.7 MB on average as in a real game's video and level packs.
    static const int largeMB[] = {6, 11, 14, 18, 21, 24, 27, 30, 35, 39, 47};
    qint64 total = 0;
    quint32 x = 12345;
    for (int i = 0; i < large; ++i) {
        const qint64 size = qint64(largeMB[i % 11]) * 1000000 + 4093 * i;
        const QString path = dirs.at((i * 7) % dirs.size()) + QStringLiteral("/pack%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        const QByteArray block = patternData(1 << 20, quint32(i) + 1000);
        for (qint64 left = size; left > 0; left -= block.size()) {
            // Each MiB of its own, so a block put in the wrong place shows.
            QByteArray piece = block.left(qMin<qint64>(left, block.size()));
            piece[0] = char(left >> 20);
            if (f.write(piece) != piece.size())
                return -1;
        }
        total += size;
    }
    for (int i = 0; i < small; ++i) {
        x = x * 1664525u + 1013904223u;
        const qint64 size = 1024 + qint64(x >> 8) % (63 * 1024);
        const QString path = dirs.at(i % dirs.size()) + QStringLiteral("/file%1.dat").arg(i, 3, 10, QLatin1Char('0'));
        if (!writeFile(path, patternData(size, quint32(i) * 2654435761u + 7)))
            return -1;
        total += size;
    }
    return total;
}

// A loopback FTP server as lftp and the program log in to it.
struct Peer
{
    QString address; // "127.0.0.1:port"
    QString user;
    QString password;
    QString root;    // the folder it serves as "/"
};

// lftp with the program's limits: passive, no TLS, `connections` connections moving files at
// once, existing files overwritten. With a debug file, lftp writes what it sends there.
inline QStringList lftpArgs(const Peer& peer, int connections, const QString& commands, const QString& debugFile = {})
{
    QString script = QStringLiteral("set ftp:ssl-allow no; set ftp:passive-mode on; set net:connection-limit %1; "
                                    "set mirror:parallel-transfer-count %1; set xfer:clobber on; ")
                         .arg(connections);
    if (!debugFile.isEmpty()) {
        QFile(debugFile).open(QIODevice::WriteOnly | QIODevice::Truncate); // lftp opens it only when it exists
        script += QStringLiteral("debug -o %1 5; ").arg(debugFile);
    }
    script += commands + QStringLiteral("; quit");
    return {QStringLiteral("-u"), peer.user + QLatin1Char(',') + peer.password, QStringLiteral("-e"), script,
            QStringLiteral("ftp://%1").arg(peer.address)};
}

// One whole process, timed from its start to its exit, and what it printed on stdout; anything
// but a clean exit 0 throws, with its stderr.
struct TimedRun
{
    double seconds = 0;
    QByteArray out;
};

inline TimedRun timedRun(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw QrError(QStringLiteral("%1 %2 failed (exit %3): %4")
                          .arg(program, arguments.join(QLatin1Char(' ')))
                          .arg(process.exitCode())
                          .arg(QString::fromLocal8Bit(process.readAllStandardError())));
    TimedRun run;
    run.seconds = t.nsecsElapsed() / 1e9;
    run.out = process.readAllStandardOutput();
    return run;
}

// quorvane-remote-cli's way to the peer: its options and, for the password, its environment.
inline QStringList cliArguments(const Peer& peer, const QString& settings)
{
    return {QStringLiteral("--console"), peer.address, QStringLiteral("--user"), peer.user,
            QStringLiteral("--settings"), settings};
}

inline QProcessEnvironment cliEnvironment(const Peer& peer)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QR_PASSWORD"), peer.password);
    return env;
}

// Wall seconds of one lftp run; throws when it fails or says anything.
inline double lftpRun(const Peer& peer, int connections, const QString& commands, const QString& debugFile = {})
{
    QProcess lftp;
    lftp.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    lftp.start(QStringLiteral("lftp"), lftpArgs(peer, connections, commands, debugFile));
    if (!lftp.waitForFinished(-1) || lftp.exitStatus() != QProcess::NormalExit || lftp.exitCode() != 0)
        throw QrError(QStringLiteral("lftp failed: ") + QString::fromLocal8Bit(lftp.readAll()));
    const double s = t.nsecsElapsed() / 1e9;
    const QByteArray said = lftp.readAll().trimmed();
    if (!said.isEmpty())
        throw QrError(QStringLiteral("lftp said: ") + QString::fromLocal8Bit(said));
    return s;
}

} // namespace bench
