// The whole program moving a folder tree: the browser window connected to vsftpd or the fake
// console on loopback, a folder dropped onto its listing, then downloaded back through "Download
// to folder". Two modes:
//
// Memory and stalls (the default): one upload and one download of 10,000 files of 4 KiB in 100
// folders. Measures the process's peak memory and the longest the event loop went without running
// a 5 ms timer during each transfer, with the connection trace on as the window starts. Goals:
// peak RSS < 100 MiB, no gap > 50 ms.
//
// Speed (--compare): 1,000 files of 16 KiB in 20 folders, moved through the window and by lftp's
// mirror -R / mirror on the same server in the same run: each side once as a warm-up that is not
// counted, then --rounds rounds in which the sides take turns going first; the medians give
// ours/lftp per direction. Every timing includes the log-ins: the queue's connections are closed
// before each of our transfers, as lftp starts anew each time. Ours is timed from the drop (or
// the menu command) until the queue has ended. lftp moves files over --lftp-parallel connections
// (the same as --maxtransfers unless told) and, when that is more than one, also over one.
// Goals: with one connection, on either server, ours/lftp <= 1.0; with --maxtransfers 4 on
// vsftpd, ours <= 0.5 x lftp on one connection and <= 1.0 x lftp on four. Also printed: the
// stall figures, the processor time of each side, and how often the window repainted per file.
// Run under bench/tree_transfer/with_accessibility.sh, an AT-SPI bus hears every change of the
// window, as with a screen reader; the goals against lftp on as many connections are then 1.1.
//
//   QT_QPA_PLATFORM=offscreen tree_transfer_window [--compare] [--server vsftpd|fake] [--maxtransfers 1]
//       [--lftp-parallel N] [--rounds 3] [--files N] [--folders N] [--file-kib N] [--dir /dev/shm] [--no-trace]
//       [--no-paint] [--game [--scale F]] [--wire BYTES_PER_S] [--reply-delay MS]
//
// --game moves a game's folder instead (789 files of 1-64 KiB and 11 of 6-47 MB in 37 folders,
// about 298 MB; --scale takes part of the counts); --wire and --reply-delay make the fake console
// a console as one is on a home network (one network card of that many bytes/s for all its data
// connections, both ways, and every reply that late), and the times are also given against the
// wire's limit (bytes / wire). Goals there: <= 1.03 x the wire up, <= 1.02 x down.
//
// --maxtransfers is written to settings.ini ([browser] maxtransfers) before the program starts,
// so the window's queue reads it the way it always does. Both servers get passive mode.
// --no-paint switches the window's updates off during our transfers, to show what painting costs;
// the program never runs so.

#include "browser/browser_window.h"
#include "browser/log_list.h"
#include "browser/queue_panel.h"
#include "peers.h"
#include "settings/connection_options_window.h"
#include "test_app.h"
#include "transfer/transfer_engine.h"
#include "tree_common.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/resource.h>
#include <utility>

namespace {

// The longest time the event loop went without running a 5 ms timer: what a user's click waits.
// The few longest gaps are kept with the moment they ended, to find what caused them.
class StallMeter
{
public:
    struct Gap
    {
        qint64 ms;
        qint64 cpuMs;   // of it, what this thread ran (the rest it waited, or others had the CPU)
        qint64 endedAt; // ms since start()
    };

    StallMeter()
    {
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            note(m_clock.restart());
            ++m_ticks;
        });
    }
    static qint64 cpuNow()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    }
    void start()
    {
        m_gaps.clear();
        m_ticks = 0;
        m_busiest = 0;
        m_since.start();
        m_clock.start();
        m_cpu = cpuNow();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        note(m_clock.elapsed());
        return m_gaps.isEmpty() ? 0 : m_gaps.first().ms;
    }
    qint64 ticks() const { return m_ticks; }
    // The most CPU time this thread spent in one gap: how much of a stall is the program's own doing.
    qint64 busiest() const { return m_busiest; }
    QString longest() const
    {
        QStringList parts;
        for (const Gap& g : m_gaps)
            parts << QStringLiteral("%1 ms (%2 ms busy) at %3 s").arg(g.ms).arg(g.cpuMs).arg(g.endedAt / 1000.0, 0, 'f', 2);
        return parts.join(QStringLiteral(", "));
    }

private:
    void note(qint64 gap)
    {
        const qint64 cpu = cpuNow();
        const qint64 busy = (cpu - std::exchange(m_cpu, cpu)) / 1000;
        m_busiest = qMax(m_busiest, busy);
        if (m_gaps.size() == 5 && gap <= m_gaps.last().ms)
            return;
        const Gap g{gap, busy, m_since.elapsed()};
        auto at = std::find_if(m_gaps.begin(), m_gaps.end(), [&](const Gap& o) { return o.ms < gap; });
        m_gaps.insert(at, g);
        if (m_gaps.size() > 5)
            m_gaps.removeLast();
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    QElapsedTimer m_since;
    QList<Gap> m_gaps;
    qint64 m_ticks = 0;
    qint64 m_cpu = 0; // µs of this thread's CPU time at the last tick
    qint64 m_busiest = 0;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double mib(qint64 kib)
{
    return kib / 1024.0;
}

// Files below root of exactly `size` bytes.
int countFiles(const QString& root, qint64 size)
{
    int n = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        n += it.fileInfo().size() == size;
    }
    return n;
}

// Runs the event loop (as the program does, never sleeping in between) until done() holds or
// timeoutMs passed; false on the timeout.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// What the command line asks for; 0 in a size means the mode's own.
struct Options
{
    bool compare = false;
    bool fake = false;
    int files = 0;
    int folders = 0;
    qint64 fileKiB = 0;
    int maxTransfers = 1;
    int lftpParallel = 0; // 0: the same as maxTransfers
    int rounds = 3;
    bool trace = true;
    bool paint = true;
    QString base;
    bool game = false;
    double scale = 1;
    qint64 wire = 0; // the fake console's, bytes/s; 0 none
    int replyDelayMs = 0;
    qint64 bytes = 0; // of the whole tree
};

// What the meters say about one of our transfers, once its handlers have finished.
struct Leg
{
    double seconds = 0;
    qint64 stall = 0;
    qint64 ticks = 0;
    qint64 busy = 0;
    QString gaps;
    double cpu = 0;   // this process's processor time (all threads) until the queue ended
    int repaints = 0; // of the browser window (its backing store brought up to date), until then too
    double queueStartMs = 0; // from the drop or the menu command until the queue began to run
};

// Counts the times the window brings its backing store up to date (one paint of whatever changed).
class RepaintCounter : public QObject
{
public:
    explicit RepaintCounter(QWidget* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::UpdateRequest;
        return false;
    }
};

// Processor time (user and system) so far, in seconds: this process's, or that of its children
// that have ended (lftp's, once it is waited for).
double processCpuSeconds(int who = RUSAGE_SELF)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Drives the connected window as a user would: the tree dropped onto the listing of "/", the
// uploaded folder downloaded by "Download to folder", with the meters around each. A transfer
// counts as ended when the queue has run and nothing waits in it (a drop of a large tree queues
// it some time after the drop).
class Driver
{
public:
    Driver(TestApp& app, TMainForm* f, QString source)
        : m_app(app)
        , m_f(f)
        , m_source(std::move(source))
        , m_repaints(f)
    {
        QObject::connect(f->Queue, &TransferEngine::runningChanged, f->Queue, [this](bool running) {
            m_runs += running;
            if (running) {
                m_queueStartedAt = m_clock.nsecsElapsed() / 1e6;
            } else {
                m_queueEndedAt = m_clock.nsecsElapsed() / 1e9;
                m_cpuAtEnd = processCpuSeconds();
            }
        });
    }

    Leg upload()
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(m_source)});
        QWidget* target = m_f->DirectoryListBox->viewport();
        const int before = m_runs;
        m_stalls.start();
        m_repaints.count = 0;
        m_f->setUpdatesEnabled(m_paint);
        const double cpu = processCpuSeconds();
        m_clock.start();
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        // The drop reads the tree in steps, then the queue runs; the browser lists the folder again after it.
        if (!drop.isAccepted() || !runUntil([&] { return queueRan(before); }, 600000))
            throw QrError(QStringLiteral("the upload did not run to its end\n") + whereItStands());
        return endLeg(cpu);
    }

    // "tree" selected in the listing, "Download to folder" with the folder dialog answered.
    Leg download(const QString& folder)
    {
        const QStringList lines = m_f->DirectoryListModel->stringList();
        int row = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).endsWith(QStringLiteral(" tree")))
                row = i;
        }
        if (row < 0)
            throw QrError(QStringLiteral("the listing does not show the uploaded folder"));
        m_f->DirectoryListBox->setCurrentIndex(m_f->DirectoryListModel->index(row));
        m_app.dialogs.answerFolder(folder);
        const int before = m_runs;
        m_stalls.start();
        m_repaints.count = 0;
        m_f->setUpdatesEnabled(m_paint);
        const double cpu = processCpuSeconds();
        m_clock.start();
        m_f->DownloadToFolder1->trigger();
        if (!runUntil([&] { return queueRan(before); }, 600000))
            throw QrError(QStringLiteral("the download did not run to its end\n") + whereItStands());
        return endLeg(cpu);
    }

    // Off: the window does not paint during the transfers (to see what painting costs).
    void setPainting(bool on) { m_paint = on; }

    // The queue's connections closed, so the next transfer logs in as lftp does.
    void freshConnections()
    {
        TransferEngine* queue = m_f->Queue;
        queue->disconnectAll();
        runUntil([queue] {
            for (int i = 0; i < queue->workerCount(); ++i) {
                if (queue->workerClient(i)->isOpen())
                    return false;
            }
            return true;
        }, 5000);
    }

    // What the queue and the window's log say about a transfer that did not arrive whole: the rows
    // that did not end as done, and the log lines that name the file.
    QString trouble(const QString& fileName) const
    {
        QStringList what;
        const TransferEngine* queue = m_f->Queue;
        for (int row = 0; row < queue->count(); ++row) {
            const TransferItem& item = queue->item(row);
            if (item.state != TransferItem::State::Done && what.size() < 5)
                what << QStringLiteral("%1: %2").arg(item.remotePath, TransferEngine::stateText(item));
        }
        what << QStringLiteral("%1 of %2 rows done").arg(queue->countIn(TransferItem::State::Done)).arg(queue->count());
        if (!fileName.isEmpty()) {
            for (int i = 0; i < m_f->DebugListBox->count(); ++i) {
                const QString line = m_f->DebugListBox->item(i)->text();
                if (line.contains(fileName))
                    what << line;
            }
        }
        return what.join(QStringLiteral("\n  "));
    }

    // "Clear Finished" of the queue panel, so every round starts with an empty queue.
    void clearQueue()
    {
        m_f->QueuePanel1->clearButton()->click();
        if (m_f->Queue->count() != 0)
            throw QrError(QStringLiteral("%1 rows of the queue did not finish").arg(m_f->Queue->count()));
    }

private:
    // For a transfer that did not end: the queue's state and the end of the browser's log.
    QString whereItStands() const
    {
        const TransferEngine* queue = m_f->Queue;
        QString text = QStringLiteral("queue: %1, %2 waiting, %3 failed, %4 done, runs %5; panel: %6\nthe log's last lines:\n")
                           .arg(queue->isRunning() ? QStringLiteral("running") : QStringLiteral("not running"))
                           .arg(queue->waitingCount())
                           .arg(queue->countIn(TransferItem::State::Failed))
                           .arg(queue->countIn(TransferItem::State::Done))
                           .arg(m_runs)
                           .arg(m_f->QueuePanel1->summaryText());
        // The program's own lines, without the connection trace's.
        QStringList lines;
        for (const QString& line : m_f->DebugListBox->lines()) {
            if (!line.startsWith(QLatin1String("Sent: ")) && !line.startsWith(QLatin1String("Recv: ")))
                lines << line;
        }
        return text + lines.mid(qMax<qsizetype>(0, lines.size() - 60)).join(QLatin1Char('\n'));
    }

    bool queueRan(int before) const
    {
        return m_runs > before && !m_f->Queue->isRunning() && m_f->Queue->waitingCount() == 0;
    }
    // The figures up to the moment the queue ended, the meters' once its handlers have finished too.
    Leg endLeg(double cpuAtStart)
    {
        const int repaints = m_repaints.count;
        m_f->setUpdatesEnabled(true);
        runUntil([&] { return m_app.dialogs.runningHandlers() == 0; }, 60000);
        return Leg{m_queueEndedAt, m_stalls.stop(), m_stalls.ticks(), m_stalls.busiest(), m_stalls.longest(),
                   m_cpuAtEnd - cpuAtStart, repaints, m_queueStartedAt};
    }

    TestApp& m_app;
    TMainForm* m_f;
    QString m_source;
    StallMeter m_stalls;
    RepaintCounter m_repaints;
    QElapsedTimer m_clock; // since the drop or the menu command
    int m_runs = 0;        // queue runs begun
    bool m_paint = true;
    double m_queueStartedAt = 0; // ms
    double m_queueEndedAt = 0;   // s
    double m_cpuAtEnd = 0;
};

// One upload and one download of a large tree through the window: memory and stalls.
int memoryRun(TestApp& app, TMainForm* f, Driver& driver, const QString& work, const QString& source, int files,
              qint64 fileSize, const bench::Peer& peer)
{
    const qint64 before = statusKiB("VmRSS");
    std::printf("measured: the program's peak RSS (VmHWM of /proc/self/status) and the longest gap between the ticks\n"
                "of a 5 ms timer (with the CPU time this thread used in it) from the drop until the queue has ended and\n"
                "the browser has listed again, then from \"Download to folder\" until the queue has ended; offscreen\n"
                "platform, passive mode.\n");
    std::fflush(stdout);

    const Leg up = driver.upload();
    const qint64 afterUp = statusKiB("VmHWM");
    const int uploaded = countFiles(peer.root + QStringLiteral("/tree"), fileSize);
    std::printf("upload by drop:    %d of %d files in %.2f s (%.0f files/s); longest stall %lld ms (%lld ticks); "
                "peak RSS so far %.1f MiB; log %d lines; queue %d rows; errors: %s\n",
                uploaded, files, up.seconds, files / up.seconds, up.stall, up.ticks, mib(afterUp),
                f->DebugListBox->count(), f->Queue->count(), qPrintable(app.dialogs.errors().join(QLatin1Char('|'))));
    std::printf("  longest gaps: %s; most CPU time in one gap %lld ms; processor time %.2f s; window repaints %d\n",
                qPrintable(up.gaps), up.busy, up.cpu, up.repaints);
    std::fflush(stdout);

    const QString downloads = work + QStringLiteral("/download");
    QDir().mkpath(downloads);
    const Leg down = driver.download(downloads);
    const qint64 peak = statusKiB("VmHWM");
    const int downloaded = countFiles(downloads + QStringLiteral("/tree"), fileSize);
    std::printf("download by menu:  %d of %d files in %.2f s (%.0f files/s); longest stall %lld ms (%lld ticks); "
                "log %d lines; queue %d rows; errors: %s\n",
                downloaded, files, down.seconds, files / down.seconds, down.stall, down.ticks, f->DebugListBox->count(),
                f->Queue->count(), qPrintable(app.dialogs.errors().join(QLatin1Char('|'))));
    std::printf("  longest gaps: %s; most CPU time in one gap %lld ms; processor time %.2f s; window repaints %d\n",
                qPrintable(down.gaps), down.busy, down.cpu, down.repaints);
    std::printf("queue panel: %s\n", qPrintable(f->QueuePanel1->summaryText()));
    const bool exact = bench::sameTree(source, peer.root + QStringLiteral("/tree"), true)
                       && bench::sameTree(source, downloads + QStringLiteral("/tree"), true);
    std::printf("\npeak RSS (VmHWM) %.1f MiB (goal < 100), RSS with the window connected %.1f MiB, now %.1f MiB; longest "
                "stall %lld ms (goal <= 50); the most CPU time this thread spent within one gap %lld ms\n",
                mib(peak), mib(before), mib(statusKiB("VmRSS")), qMax(up.stall, down.stall), qMax(up.busy, down.busy));
    std::printf("goals: memory %s, stalls %s, all files moved %s, both copies byte for byte the same %s\n",
                peak < 100 * 1024 ? "met" : "MISSED", qMax(up.stall, down.stall) <= 50 ? "met" : "MISSED",
                uploaded == files && downloaded == files ? "yes" : "NO", exact ? "yes" : "NO");
    return uploaded == files && downloaded == files && exact ? 0 : 1;
}

QString secondsText(const QList<double>& values)
{
    QStringList all;
    for (double v : values)
        all << QString::number(v, 'f', 3);
    return all.join(QLatin1Char(' '));
}

QString verdict(double ratio, double goal)
{
    return QStringLiteral("%1 %2")
        .arg(ratio, 0, 'f', 2)
        .arg(ratio <= goal ? QStringLiteral("met") : QStringLiteral("MISSED"));
}

// Our upload and download of the tree through the window against lftp's, alternating.
int compareRun(const Options& o, TestApp& app, Driver& driver, const QString& work, const QString& source, int files,
               qint64 fileSize, const bench::Peer& peer)
{
    struct Side
    {
        bool ours;
        int connections;
        QList<double> ups;
        QList<double> downs;
        QList<double> cpu; // processor time of an upload and a download together
        QString name() const
        {
            return ours ? QStringLiteral("ours") : QStringLiteral("lftp(%1)").arg(connections);
        }
    };
    const int parallel = o.lftpParallel > 0 ? o.lftpParallel : o.maxTransfers;
    QList<Side> sides{{true, o.maxTransfers, {}, {}, {}}, {false, parallel, {}, {}, {}}};
    if (parallel != 1)
        sides.append({false, 1, {}, {}, {}});

    const QString serverTree = peer.root + QStringLiteral("/tree");
    const QString downloads = work + QStringLiteral("/download");
    const QString theirs = work + QStringLiteral("/lftp");
    QDir().mkpath(downloads);
    QDir().mkpath(theirs);
    const QString lftpUp = QStringLiteral("mirror -R --no-perms %1 /tree").arg(source);
    const QString lftpDown = QStringLiteral("mirror --no-perms /tree %1/tree").arg(theirs);
    // With `ours`, a copy that is not whole comes with what the queue and the log say about it.
    auto check = [&](const QString& copy, const QString& what, bool ours = false) {
        if (bench::sameTree(source, copy, true))
            return;
        QString detail;
        if (ours) {
            const QMap<QString, qint64> want = bench::treeShape(source), got = bench::treeShape(copy);
            QString first;
            for (auto it = want.cbegin(); it != want.cend() && first.isEmpty(); ++it) {
                if (got.value(it.key(), -2) != it.value())
                    first = it.key().section(QLatin1Char('/'), -1);
            }
            detail = QStringLiteral("\n  ") + driver.trouble(first);
        }
        throw QrError(QStringLiteral("%1: the tree arrived incomplete or changed: %2%3")
                          .arg(what, bench::treeDifference(source, copy), detail));
    };
    qint64 worstStall = 0;
    qint64 worstBusy = 0;
    QList<double> upRepaints, downRepaints; // the window's repaints per file, per round of ours
    QList<double> upStarts, downStarts;     // ms until the queue began
    QString worstGaps;
    // Upload, check, download, check, clean: every upload meets an empty server and every
    // download an empty local folder.
    auto round = [&](Side& side, double& up, double& down, double& cpu) {
        if (side.ours) {
            const int errorsBefore = int(app.dialogs.errors().size());
            driver.freshConnections();
            const Leg u = driver.upload();
            check(serverTree, QStringLiteral("our upload"), true);
            driver.freshConnections();
            const Leg d = driver.download(downloads);
            check(downloads + QStringLiteral("/tree"), QStringLiteral("our download"), true);
            if (app.dialogs.errors().size() != errorsBefore)
                throw QrError(QStringLiteral("the window showed errors: ")
                              + app.dialogs.errors().mid(errorsBefore).join(QLatin1Char('|')));
            for (const Leg* leg : {&u, &d}) {
                if (leg->stall > worstStall) {
                    worstStall = leg->stall;
                    worstGaps = leg->gaps;
                }
                worstBusy = qMax(worstBusy, leg->busy);
            }
            up = u.seconds;
            down = d.seconds;
            cpu = u.cpu + d.cpu;
            upRepaints << double(u.repaints) / files;
            downRepaints << double(d.repaints) / files;
            upStarts << u.queueStartMs;
            downStarts << d.queueStartMs;
            driver.clearQueue();
            bench::removeTree(downloads + QStringLiteral("/tree"));
        } else {
            const double before = processCpuSeconds(RUSAGE_CHILDREN);
            up = bench::lftpRun(peer, side.connections, lftpUp);
            check(serverTree, QStringLiteral("lftp's upload"));
            down = bench::lftpRun(peer, side.connections, lftpDown);
            cpu = processCpuSeconds(RUSAGE_CHILDREN) - before;
            check(theirs + QStringLiteral("/tree"), QStringLiteral("lftp's download"));
            bench::removeTree(theirs + QStringLiteral("/tree"));
        }
        bench::removeTree(serverTree);
    };

    std::printf("measured: the wall time of a whole upload and a whole download of the tree, log-ins included: ours\n"
                "from the drop onto the listing (from \"Download to folder\") until the queue has ended, with %d\n"
                "transfer(s) at once; lftp's mirror -R / mirror --no-perms over the connections shown (lftp(N)); passive\n"
                "mode; every copy compared byte for byte afterwards. Sides take turns going first. Processor time:\n"
                "ours is this process's (all its threads) during both transfers, lftp's that of its ended processes.\n",
                o.maxTransfers);
    // Under bench/tree_transfer/with_accessibility.sh every change of the window goes to an AT-SPI bus.
    const bool accessible = QAccessible::isActive();
    std::printf("accessibility: %s\n", accessible ? "on, an AT-SPI bus listens (a screen reader's case: goals 1.1 in place of 1.0)"
                                                  : "off");
    std::fflush(stdout);
    double up = 0, down = 0, cpu = 0;
    QStringList warm;
    for (Side& side : sides) {
        round(side, up, down, cpu);
        warm << QStringLiteral("%1 up %2 s down %3 s").arg(side.name()).arg(up, 0, 'f', 3).arg(down, 0, 'f', 3);
    }
    std::printf("warm-up (not counted): %s\n", qPrintable(warm.join(QStringLiteral("; "))));
    std::fflush(stdout);
    for (int r = 0; r < o.rounds; ++r) {
        // Each side goes first in turn, so none always meets a warmer cache or a quieter machine.
        for (int turn = 0; turn < sides.size(); ++turn) {
            Side& side = sides[(r + turn) % sides.size()];
            round(side, up, down, cpu);
            side.ups << up;
            side.downs << down;
            side.cpu << cpu;
            std::printf("round %d  %-7s up %.3fs  down %.3fs  (processor time %.3fs)\n", r + 1,
                        qPrintable(side.name()), up, down, cpu);
            std::fflush(stdout);
        }
    }

    const double mibs = double(files) * fileSize / 1048576.0;
    const Side& ours = sides.at(0);
    const double ou = bench::median(ours.ups), od = bench::median(ours.downs);
    std::printf("\nthe window against lftp, %s, %d files of %lld KiB (%.1f MiB), median of %d rounds (seconds, log-ins "
                "included):\n",
                o.fake ? "fake console" : "vsftpd", files, fileSize / 1024, mibs, o.rounds);
    for (const Side& side : sides) {
        const double u = bench::median(side.ups), d = bench::median(side.downs);
        std::printf("  %-7s upload %.3f s (%.0f files/s)  download %.3f s (%.0f files/s)", qPrintable(side.name()), u,
                    files / u, d, files / d);
        if (!side.ours) {
            QList<double> upRatios, downRatios;
            for (int r = 0; r < o.rounds; ++r) {
                upRatios << ours.ups.at(r) / side.ups.at(r);
                downRatios << ours.downs.at(r) / side.downs.at(r);
            }
            std::printf("   ours/%s: upload %.2f, download %.2f (median of the rounds' own ratios %.2f, %.2f)",
                        qPrintable(side.name()), ou / u, od / d, bench::median(upRatios), bench::median(downRatios));
        }
        std::printf("\n     all rounds: up [%s] down [%s]; processor time of both, median %.3f s\n",
                    qPrintable(secondsText(side.ups)), qPrintable(secondsText(side.downs)), bench::median(side.cpu));
    }
    std::printf("  during our transfers: longest stall %lld ms (goal <= 50; %s), the most CPU time this thread spent within "
                "one gap %lld ms; peak RSS %.1f MiB\n",
                worstStall, qPrintable(worstGaps), worstBusy, mib(statusKiB("VmHWM")));
    std::printf("  the window repainted itself %.2f times per file uploaded and %.2f per file downloaded (medians; rounds "
                "and warm-up)\n",
                bench::median(upRepaints), bench::median(downRepaints));
    std::printf("  the queue began to run %.1f ms after the drop and %.1f ms after \"Download to folder\" (medians)\n",
                bench::median(upStarts), bench::median(downStarts));

    if (o.wire > 0) {
        const double limit = double(o.bytes) / double(o.wire);
        std::printf("  against the wire's limit (%.1f MB / %lld bytes/s = %.2f s):", o.bytes / 1e6, o.wire, limit);
        for (const Side& side : sides)
            std::printf("  %s up %.3f x, down %.3f x;", qPrintable(side.name()), bench::median(side.ups) / limit,
                        bench::median(side.downs) / limit);
        std::printf("\n  goals: ours <= 1.03 x the wire up: %s, <= 1.02 x down: %s\n", ou / limit <= 1.03 ? "met" : "MISSED",
                    od / limit <= 1.02 ? "met" : "MISSED");
    }

    const Side& one = parallel == 1 ? sides.at(1) : sides.at(2);
    const double oneUp = bench::median(one.ups), oneDown = bench::median(one.downs);
    std::printf("goals (%d transfer(s) at once, %s):\n", o.maxTransfers, o.fake ? "fake console" : "vsftpd");
    const double evenGoal = accessible ? 1.1 : 1.0;
    if (o.maxTransfers == 1) {
        std::printf("  ours/lftp on one connection <= %.2f: upload %s, download %s\n", evenGoal,
                    qPrintable(verdict(ou / oneUp, evenGoal)), qPrintable(verdict(od / oneDown, evenGoal)));
    } else {
        if (!o.game) // (a game's folder goes at the wire's speed, whatever the count)
            std::printf("  ours <= 0.50 x lftp on one connection: upload %s, download %s\n",
                        qPrintable(verdict(ou / oneUp, 0.5)), qPrintable(verdict(od / oneDown, 0.5)));
        if (parallel == o.maxTransfers) {
            const Side& same = sides.at(1);
            std::printf("  ours <= %.2f x lftp on %d connections: upload %s, download %s\n", evenGoal, parallel,
                        qPrintable(verdict(ou / bench::median(same.ups), evenGoal)),
                        qPrintable(verdict(od / bench::median(same.downs), evenGoal)));
        }
    }
    std::printf("  no stall > 50 ms: %s\n", worstStall <= 50 ? "met" : "MISSED");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    Options o;
    o.base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QStringLiteral("/var/tmp");
    const QStringList args = qapp.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--compare")
            o.compare = true;
        else if (args[i] == "--server" && hasValue && (args[i + 1] == "fake" || args[i + 1] == "vsftpd"))
            o.fake = args[++i] == "fake";
        else if (args[i] == "--maxtransfers" && hasValue)
            o.maxTransfers = args[++i].toInt();
        else if (args[i] == "--lftp-parallel" && hasValue)
            o.lftpParallel = args[++i].toInt();
        else if (args[i] == "--rounds" && hasValue)
            o.rounds = args[++i].toInt();
        else if (args[i] == "--files" && hasValue)
            o.files = args[++i].toInt();
        else if (args[i] == "--folders" && hasValue)
            o.folders = args[++i].toInt();
        else if (args[i] == "--file-kib" && hasValue)
            o.fileKiB = args[++i].toLongLong();
        else if (args[i] == "--dir" && hasValue)
            o.base = args[++i];
        else if (args[i] == "--no-trace")
            o.trace = false;
        else if (args[i] == "--no-paint")
            o.paint = false;
        else if (args[i] == "--game")
            o.game = true;
        else if (args[i] == "--scale" && hasValue)
            o.scale = args[++i].toDouble();
        else if (args[i] == "--wire" && hasValue)
            o.wire = args[++i].toLongLong();
        else if (args[i] == "--reply-delay" && hasValue)
            o.replyDelayMs = args[++i].toInt();
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (o.wire < 0 || o.replyDelayMs < 0 || o.scale <= 0 || o.scale > 1) {
        std::fprintf(stderr, "out of range: --wire and --reply-delay take 0 or more, --scale more than 0 and at most 1\n");
        return 2;
    }
    if (o.wire > 0 || o.replyDelayMs > 0)
        o.fake = true; // only the fake console has a wire of its own
    const int small = qMax(1, int(789 * o.scale + 0.5));
    const int large = qMax(1, int(11 * o.scale + 0.5));
    if (o.game) {
        o.compare = true;
        o.files = small + large;
        o.folders = qMax(1, int(37 * o.scale + 0.5));
    }
    const int files = o.files > 0 ? o.files : o.compare ? 1000 : 10000;
    const int folders = o.folders > 0 ? o.folders : o.compare ? 20 : 100;
    qint64 fileSize = (o.fileKiB > 0 ? o.fileKiB : o.compare ? 16 : 4) * 1024;
    if (o.maxTransfers < 1 || o.maxTransfers > 8 || o.lftpParallel < 0 || o.lftpParallel > 8 || o.rounds < 1
        || o.files < 0 || o.folders < 0 || o.fileKiB < 0) {
        std::fprintf(stderr, "out of range: --maxtransfers and --lftp-parallel take 1-8, --rounds at least 1\n");
        return 2;
    }

    QTemporaryDir work(o.base + QStringLiteral("/tree_transfer_window-XXXXXX"));
    if (!work.isValid())
        return 1;
    const QString source = work.filePath(QStringLiteral("local/tree"));
    o.bytes = o.game ? bench::writeGameTree(source, small, large, folders) : bench::writeTree(source, files, folders, fileSize);
    if (o.bytes < 0)
        return 1;
    if (o.game)
        fileSize = o.bytes / files; // the average, for the figures per file

    // The served folder is ours, outside the server's object, so it is the same for both servers.
    bench::Peer peer;
    peer.root = work.filePath(QStringLiteral("server"));
    QDir().mkpath(peer.root);
    Vsftpd vsftpd;
    FakeConsole console;
    if (o.fake) {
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
    } else {
        if (!vsftpd.start(peer.root)) {
            std::fprintf(stderr, "vsftpd: %s\n", qPrintable(vsftpd.errorString()));
            return 1;
        }
        peer.address = vsftpd.address();
        peer.user = vsftpd.user();
        peer.password = vsftpd.password();
    }

    TestApp app;
    app.writeSettings(QStringLiteral("[message]\r\nshowmessage=Yes\r\n[browser]\r\nmaxtransfers=%1\r\n")
                          .arg(o.maxTransfers)
                          .toLatin1());
    TMainForm* f = app.startWithBrowser();
    if (!f)
        return 1;
    if (f->Queue->settings().maxWorkers != o.maxTransfers) {
        std::fprintf(stderr, "settings.ini asked for %d transfers at once, the queue has %d\n", o.maxTransfers,
                     f->Queue->settings().maxWorkers);
        return 1;
    }
    app.w().form3->Edit1->setText(peer.address);
    app.w().form3->Edit2->setText(peer.user);
    app.w().form3->Edit3->setText(peer.password);
    f->UsePassive->setChecked(true);
    if (!o.trace) {
        f->TraceCheckBox->setChecked(true); // so the next line is a change
        f->TraceCheckBox->setChecked(false);
    }
    f->ConnectButton->click();
    if (!settle() || !f->IdFTP1->isOpen()) {
        std::fprintf(stderr, "the browser did not connect\n");
        return 1;
    }
    std::printf("%s on %s serving %s\n", o.fake ? "fake console" : "vsftpd", qPrintable(peer.address),
                qPrintable(peer.root));
    std::printf("%d files of %lld KiB in %d folders; %d transfer(s) at once ([browser] maxtransfers); connection "
                "trace %s\n",
                files, fileSize / 1024, folders, f->Queue->settings().maxWorkers,
                f->IdFTP1->traceEnabled() ? "on" : "off");
    std::fflush(stdout);

    Driver driver(app, f, source);
    driver.setPainting(o.paint);
    if (!o.paint)
        std::printf("the window does not paint during our transfers (--no-paint): not how the program runs\n");
    int result = 0;
    try {
        result = o.compare ? compareRun(o, app, driver, work.path(), source, files, fileSize, peer)
                           : memoryRun(app, f, driver, work.path(), source, files, fileSize, peer);
    } catch (const QrError& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        result = 1;
    }
    f->ConnectButton->click();
    settle();
    return result;
}
