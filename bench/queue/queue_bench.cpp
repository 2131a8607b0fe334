// The queue file under load, through the whole program and through a real process:
//
//   QT_QPA_PLATFORM=offscreen bench_queue cost [--rounds 5] [--files 800]
//       an 800-file folder sent with Upload Folder through the file browser, with the queue kept
//       in its file and without, alternating; the medians and their ratio (goal <= 1.05).
//   QT_QPA_PLATFORM=offscreen bench_queue many [--files 200000]
//       that many files queued with Upload Folder while the console does not answer: the peak
//       resident memory of the process and the longest the event loop went without running a
//       5 ms timer, from the press until every item is in the file (goals <= 150 MiB, <= 100 ms).
//   bench_queue kills [--rounds 20] [--files 800]
//       an 800-file upload and an 800-file download, each killed (SIGKILL) at a random moment and
//       started again; every result compared byte for byte, and the bytes moved over both runs
//       against the tree's size (goal <= 1.05): the bytes in place at the kill, plus what the second
//       run fetched or sent (each file's size less the offset it resumed from).

#include "browser/browser_window.h"
#include "browser/queue_panel.h"
#include "peers.h"
#include "services/queue_store.h"
#include "test_app.h"
#include "test_files.h"
#include "test_trees.h"
#include "transfer/transfer_engine.h"
#include "tree_common.h"
#include "process_signal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {

int option(const QStringList& args, const QString& name, int fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// files files of 1-64 KiB (a few of 1 MiB) in folders of 100.
qint64 makeTree(const QString& root, int files)
{
    qint64 total = 0;
    QRandomGenerator random(7);
    for (int i = 0; i < files; ++i) {
        const qint64 size = i % 100 == 99 ? 1 << 20 : random.bounded(1024, 65536);
        writeFile(QStringLiteral("%1/d%2/f%3.bin").arg(root).arg(i / 100).arg(i), patternData(size, quint32(i)));
        total += size;
    }
    return total;
}

TMainForm* openBrowser(TestApp& app, const FakeConsole& console)
{
    TMainForm* browser = app.startWithBrowser();
    if (!browser)
        return nullptr;
    app.w().form3->Edit1->setText(console.address());
    app.w().form3->Edit2->setText(QStringLiteral("xbox"));
    app.w().form3->Edit3->setText(QStringLiteral("xbox"));
    QTest::mouseClick(browser->ConnectButton, Qt::LeftButton);
    if (!settle() || !browser->IdFTP1->isOpen())
        return nullptr;
    return browser;
}

double uploadThroughWindow(const QString& source, bool kept, const QString& queueFile)
{
    FakeConsole console;
    if (!console.start())
        return -1;
    TestApp app;
    if (kept) {
        QFile::remove(queueFile);
        app.context.paths.queueFile = queueFile;
    }
    TMainForm* browser = openBrowser(app, console);
    if (!browser)
        return -1;
    if (kept && !QTest::qWaitFor([&] { return app.context.queue && app.context.queue->access() == QueueStore::Access::Kept; }))
        return -1;
    app.dialogs.answerFolder(source);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(browser->UploadFolderButton, Qt::LeftButton);
    qint64 stall = 0;
    bench::runLoopUntil([&] { return app.dialogs.runningHandlers() == 0 && !browser->Queue->isBusy(); }, &stall);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (readTree(source) != readTree(console.root() + QLatin1Char('/') + QFileInfo(source).fileName()))
        return -1;
    return seconds;
}

int cost(const QStringList& args)
{
    const int rounds = option(args, QStringLiteral("--rounds"), 5);
    const int files = option(args, QStringLiteral("--files"), 800);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("game"));
    const qint64 bytes = makeTree(source, files);
    QList<double> with, without, ratios;
    for (int r = 0; r < rounds; ++r) {
        // Each pair in turn, the first run of a pair alternating, so that a drift of the machine's
        // speed meets both alike.
        const bool keptFirst = r % 2 == 1;
        double a = -1, b = -1;
        if (keptFirst)
            b = uploadThroughWindow(source, true, dir.filePath(QStringLiteral("queue.sqlite3")));
        a = uploadThroughWindow(source, false, {});
        if (!keptFirst)
            b = uploadThroughWindow(source, true, dir.filePath(QStringLiteral("queue.sqlite3")));
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a round failed\n");
            return 1;
        }
        without << a;
        with << b;
        ratios << b / a;
    }
    std::printf("%d files, %.1f MB, %d rounds: without the queue file %.3f s, with it %.3f s (medians); "
                "ratio %.3f (median of the pairs' ratios; min %.3f, max %.3f)\n",
                files, bytes / 1e6, rounds, median(without), median(with), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}

// The resident memory now, in KiB.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int many(const QStringList& args)
{
    const int files = option(args, QStringLiteral("--files"), 200000);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("drop"));
    for (int i = 0; i < files; ++i) {
        QFile f(QStringLiteral("%1/folder%2/file-%3.dat").arg(source).arg(i / 1000).arg(i));
        if (i % 1000 == 0)
            QDir().mkpath(QFileInfo(f).absolutePath());
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    FakeConsole console;
    if (!console.start())
        return 1;
    TestApp app;
    const bool kept = !args.contains(QStringLiteral("--no-file"));
    if (kept)
        app.context.paths.queueFile = dir.filePath(QStringLiteral("queue.sqlite3"));
    TMainForm* browser = openBrowser(app, console);
    if (!browser || (kept && !QTest::qWaitFor([&] { return app.context.queue != nullptr; })))
        return 1;
    // The queue's connections wait for a log-in that never comes: the items only wait.
    console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("USER")));
    const long before = peakKiB();
    app.dialogs.answerFolder(source);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(browser->UploadFolderButton, Qt::LeftButton);
    qint64 stall = 0;
    bench::runLoopUntil([&] { return app.dialogs.runningHandlers() == 0 && !browser->Queue->isWalking(); }, &stall);
    const double queued = clock.nsecsElapsed() / 1e9;
    const long peakQueued = peakKiB();
    const long nowQueued = residentKiB();
    qint64 writeStall = 0;
    // Every item reaches the file (the store's writes go on in steps).
    QElapsedTimer written;
    written.start();
    bench::runLoopUntil([&] { return !kept || !app.context.queue->isWriting(); }, &writeStall);
    const double writtenAfter = written.nsecsElapsed() / 1e9;
    std::printf("resident %.1f MiB when queued (peak so far %.1f MiB), %.1f MiB when written\n", nowQueued / 1024.0,
                peakQueued / 1024.0, residentKiB() / 1024.0);
    std::printf("%d files queued in %.2f s (%d items); peak resident memory %.1f MiB (%.1f MiB before the press); "
                "longest event-loop stall %lld ms while queueing, %lld ms in the %.2f s until the file held them all%s\n",
                files, queued, browser->Queue->count(), peakKiB() / 1024.0, before / 1024.0, stall, writeStall,
                writtenAfter, kept ? "" : " (no queue file)");
    return 0;
}

// The bytes a run's second half moved: per STOR/APPE/RETR the file's size less the REST before it.
qint64 movedAfter(const QStringList& commands, const QMap<QString, qint64>& sizes, const QString& word)
{
    qint64 moved = 0;
    qint64 rest = 0;
    for (const QString& line : commands) {
        if (line.startsWith(QStringLiteral("REST ")))
            rest = line.mid(5).toLongLong();
        else if (line.startsWith(word) || (word == QLatin1String("STOR ") && line.startsWith(QStringLiteral("APPE ")))) {
            QString path = line.section(QLatin1Char(' '), 1);
            if (path.endsWith(QStringLiteral(".part")))
                path.chop(5);
            moved += std::max<qint64>(0, sizes.value(path.mid(1), 0) - rest);
            rest = 0;
        }
    }
    return moved;
}

int kills(const QStringList& args)
{
    const int rounds = option(args, QStringLiteral("--rounds"), 20);
    const int files = option(args, QStringLiteral("--files"), 800);
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    const qint64 total = makeTree(tree + QStringLiteral("/game"), files);
    QMap<QString, qint64> sizes;
    for (auto [k, v] : readTree(tree).asKeyValueRange())
        sizes.insert(k, v.size());
    QRandomGenerator random(11);
    for (const bool upload : {true, false}) {
        double worst = 0, sum = 0;
        int exact = 0;
        for (int r = 0; r < rounds; ++r) {
            FakeConsole console;
            if (!console.start())
                return 1;
            QTemporaryDir work;
            const QString queueFile = work.filePath(QStringLiteral("queue.sqlite3"));
            const QString settings = work.filePath(QStringLiteral("settings.ini"));
            const QString into = work.filePath(QStringLiteral("into"));
            QDir().mkpath(into);
            if (!upload)
                QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), tree + QStringLiteral("/game"), console.root()});
            // Slow enough for the kill to land anywhere in a 2-4 s run.
            console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(8 * 1024 * 1024));
            QProcess first;
            QStringList a{settings, queueFile, console.address()};
            if (upload)
                a << QStringLiteral("upload") << tree + QStringLiteral("/game") << QStringLiteral("/");
            else
                a << QStringLiteral("download") << QStringLiteral("/game") << into + QStringLiteral("/game");
            first.start(QStringLiteral(QR_QUEUE_RUNNER), a);
            first.waitForStarted();
            QTest::qWait(int(random.bounded(100, 2500)));
            if (!signalProcess(first, SIGKILL)) {
                std::fprintf(stderr, "round %d: the first run had ended before its kill\n", r);
                continue;
            }
            first.waitForFinished();
            console.behave();
            qint64 inPlace = 0;
            for (const QByteArray& bytes : readTree(upload ? console.root() : into))
                inPlace += bytes.size();
            console.clearCommands();
            QProcess second;
            second.start(QStringLiteral(QR_QUEUE_RUNNER), {settings, queueFile, console.address(), QStringLiteral("resume")});
            second.waitForFinished(120000);
            const QString side = upload ? console.root() : into;
            const bool same = readTree(side) == readTree(tree);
            exact += same ? 1 : 0;
            const qint64 moved = inPlace + movedAfter(console.commands(), sizes, upload ? QStringLiteral("STOR ") : QStringLiteral("RETR "));
            const double ratio = double(moved) / double(total);
            worst = std::max(worst, ratio);
            sum += ratio;
            if (!same)
                std::fprintf(stderr, "round %d: the result differs from the tree\n%s\n", r, second.readAll().constData());
        }
        std::printf("%s of %d files (%.1f MB), killed at %d random moments: %d of %d byte-exact; bytes moved / tree: "
                    "mean %.3f, worst %.3f\n",
                    upload ? "upload" : "download", files, total / 1e6, rounds, exact, rounds, sum / rounds, worst);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("cost"))
        return cost(args);
    if (mode == QLatin1String("many"))
        return many(args);
    if (mode == QLatin1String("kills"))
        return kills(args);
    std::fprintf(stderr, "usage: bench_queue cost|many|kills [--rounds N] [--files N]\n");
    return 2;
}
