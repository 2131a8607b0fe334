// The whole program moving a large tree: the browser window connected to vsftpd on loopback, a
// folder of many small files dropped onto its listing, then downloaded back through "Download to
// folder". Measures the process's peak memory and the longest the event loop went without
// running a 5 ms timer during each transfer, with the connection trace on as the window starts.
//
//   QT_QPA_PLATFORM=offscreen tree_transfer_window [--files 10000] [--folders 100] [--file-kib 4] [--dir /dev/shm] [--no-trace]

#include "browser/browser_window.h"
#include "browser/queue_panel.h"
#include "transfer/transfer_engine.h"
#include "peers.h"
#include "settings/connection_options_window.h"
#include "test_app.h"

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

// The queue has run and nothing waits in it (a drop of a large tree queues it some time later).
bool queueDone(TMainForm* f)
{
    return f->Queue->count() > 0 && !f->Queue->isRunning() && f->Queue->waitingCount() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    int files = 10000;
    int folders = 100;
    qint64 fileKiB = 4;
    bool trace = true;
    QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QStringLiteral("/var/tmp");
    const QStringList args = qapp.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--files" && hasValue)
            files = args[++i].toInt();
        else if (args[i] == "--folders" && hasValue)
            folders = args[++i].toInt();
        else if (args[i] == "--file-kib" && hasValue)
            fileKiB = args[++i].toLongLong();
        else if (args[i] == "--dir" && hasValue)
            base = args[++i];
        else if (args[i] == "--no-trace")
            trace = false;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (files < 1 || folders < 1)
        return 2;

    QTemporaryDir work(base + QStringLiteral("/tree_transfer_window-XXXXXX"));
    if (!work.isValid())
        return 1;
    const QString source = work.filePath(QStringLiteral("local/tree"));
    const QByteArray content(fileKiB * 1024, 'x');
    for (int i = 0; i < files; ++i) {
        const QString folder = source + QStringLiteral("/folder%1").arg(i % folders, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/file%1.bin").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return 1;
    }
    const QString serverRoot = work.filePath(QStringLiteral("server"));
    Vsftpd vsftpd;
    if (!vsftpd.start(serverRoot)) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(vsftpd.errorString()));
        return 1;
    }

    TestApp app;
    TMainForm* f = app.startWithBrowser();
    if (!f)
        return 1;
    app.w().form3->Edit1->setText(vsftpd.address());
    app.w().form3->Edit2->setText(vsftpd.user());
    app.w().form3->Edit3->setText(vsftpd.password());
    f->UsePassive->setChecked(true);
    if (!trace) {
        f->TraceCheckBox->setChecked(true); // so the next line is a change
        f->TraceCheckBox->setChecked(false);
    }
    f->ConnectButton->click();
    if (!settle() || !f->IdFTP1->isOpen()) {
        std::fprintf(stderr, "the browser did not connect\n");
        return 1;
    }
    const qint64 before = statusKiB("VmRSS");
    std::printf("measured: the program's peak RSS (VmHWM of /proc/self/status) and the longest gap between the ticks\n"
                "of a 5 ms timer (with the CPU time this thread used in it) from the drop until the queue has ended and\n"
                "the browser has listed again, then from \"Download to folder\" until the queue has ended; offscreen\n"
                "platform, vsftpd on loopback, passive mode.\n");
    std::printf("%d files of %lld KiB in %d folders; connection trace %s; RSS with the window connected %.1f MiB\n",
                files, fileKiB, folders, f->IdFTP1->traceEnabled() ? "on" : "off", mib(before));
    std::fflush(stdout);

    // Upload: the folder dropped onto the listing of "/".
    StallMeter stalls;
    QElapsedTimer clock;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(source)});
    QWidget* target = f->DirectoryListBox->viewport();
    // What the meters say about one direction, once its handlers have finished.
    struct Leg
    {
        qint64 stall, ticks, busy;
        QString gaps;
    };
    auto endLeg = [&] {
        runUntil([&] { return app.dialogs.runningHandlers() == 0; }, 60000);
        return Leg{stalls.stop(), stalls.ticks(), stalls.busiest(), stalls.longest()};
    };
    stalls.start();
    clock.start();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // The drop reads the tree in steps, then the queue runs; the browser lists the folder again after it.
    if (!drop.isAccepted() || !runUntil([&] { return queueDone(f); }, 600000)) {
        std::fprintf(stderr, "the upload did not run to its end\n");
        return 1;
    }
    const double upSeconds = clock.nsecsElapsed() / 1e9;
    const Leg up = endLeg();
    const qint64 afterUp = statusKiB("VmHWM");
    const int uploaded = countFiles(serverRoot + QStringLiteral("/tree"), content.size());
    std::printf("upload by drop:    %d of %d files in %.2f s (%.0f files/s); longest stall %lld ms (%lld ticks); "
                "peak RSS so far %.1f MiB; log %d lines; queue %d rows; errors: %s\n",
                uploaded, files, upSeconds, files / upSeconds, up.stall, up.ticks, mib(afterUp),
                f->DebugListBox->count(), f->Queue->count(), qPrintable(app.dialogs.errors().join(QLatin1Char('|'))));
    std::printf("  longest gaps: %s; most CPU time in one gap %lld ms\n", qPrintable(up.gaps), up.busy);
    std::fflush(stdout);

    // Download: "tree" selected in the listing, "Download to folder" with the folder dialog answered.
    const QString downloads = work.filePath(QStringLiteral("download"));
    QDir().mkpath(downloads);
    const QStringList lines = f->DirectoryListModel->stringList();
    int row = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).endsWith(QStringLiteral(" tree")))
            row = i;
    }
    if (row < 0) {
        std::fprintf(stderr, "the listing does not show the uploaded folder\n");
        return 1;
    }
    f->DirectoryListBox->setCurrentIndex(f->DirectoryListModel->index(row));
    app.dialogs.answerFolder(downloads);
    stalls.start();
    clock.restart();
    f->DownloadToFolder1->trigger();
    if (!runUntil([&] { return queueDone(f); }, 600000)) {
        std::fprintf(stderr, "the download did not run to its end\n");
        return 1;
    }
    const double downSeconds = clock.nsecsElapsed() / 1e9;
    const Leg down = endLeg();
    const qint64 peak = statusKiB("VmHWM");
    const int downloaded = countFiles(downloads + QStringLiteral("/tree"), content.size());
    std::printf("download by menu:  %d of %d files in %.2f s (%.0f files/s); longest stall %lld ms (%lld ticks); "
                "log %d lines; queue %d rows; errors: %s\n",
                downloaded, files, downSeconds, files / downSeconds, down.stall, down.ticks, f->DebugListBox->count(),
                f->Queue->count(), qPrintable(app.dialogs.errors().join(QLatin1Char('|'))));
    std::printf("  longest gaps: %s; most CPU time in one gap %lld ms\n", qPrintable(down.gaps), down.busy);
    std::printf("queue panel: %s\n", qPrintable(f->QueuePanel1->summaryText()));
    std::printf("\npeak RSS (VmHWM) %.1f MiB (goal < 100), RSS now %.1f MiB; longest stall %lld ms (goal <= 50); "
                "the most CPU time this thread spent within one gap %lld ms\n",
                mib(peak), mib(statusKiB("VmRSS")), qMax(up.stall, down.stall), qMax(up.busy, down.busy));
    std::printf("goals: memory %s, stalls %s, all files moved %s\n", peak < 100 * 1024 ? "met" : "MISSED",
                qMax(up.stall, down.stall) <= 50 ? "met" : "MISSED", uploaded == files && downloaded == files ? "yes" : "NO");
    f->ConnectButton->click();
    settle();
    return uploaded == files && downloaded == files ? 0 : 1;
}
