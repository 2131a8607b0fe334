/*
 * Runs real transfers between local files and fake consoles on loopback addresses and checks that
 * the measured rate keeps to the speed limits set. A test sets the connection count and the
 * limits, queues files for one or two consoles, hooks a watch onto the engines and then runs
 * everything to the end. The watch turns the engines' progress reports into timed samples of the
 * bytes moved so far. The rate is worked out from those samples afterwards, so the watch must be
 * connected and its clock started before the run.
 */
#include "peers.h"
#include "platform/tasks/run_to_end.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_transfers.h"
#include "test_files.h"
#include "transfer/transfer_engine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

constexpr qint64 KiB = 1024;

// Bytes in place across the engines as time goes, from their progress reports.
struct RateWatch
{
    QElapsedTimer clock;
    // Last byte count reported for each item, kept per engine because two engines may use the same
    // item id.
    QHash<const void*, QHash<quint64, qint64>> perEngine;
    qint64 total = 0;
    QList<std::pair<qint64, qint64>> samples; // ms, bytes
    // Optional; called after the sample is stored, so a test can change the limits in the middle
    // of a run.
    std::function<void(qint64 bytes)> onBytes;

    void watch(TransferEngine* engine)
    {
        QObject::connect(engine, &TransferEngine::fileProgress, engine, [this, engine](quint64 id, qint64 now) {
            // A new item starts at 0. Reports give an item's bytes so far, so only the difference
            // is added: reports of 100 and then 250 add 100 and then 150.
            qint64& before = perEngine[engine][id];
            total += now - before;
            before = now;
            samples.append({clock.elapsed(), total});
            if (onBytes)
                onBytes(total);
        });
    }
    // KiB/s between the first samples at or past `from` and `to` bytes.
    double rateBetween(qint64 from, qint64 to) const
    {
        std::optional<std::pair<qint64, qint64>> a, b;
        for (const auto& s : samples) {
            if (!a && s.second >= from)
                a = s;
            if (!b && s.second >= to)
                b = s;
        }
        // -1 means a mark was never reached or no time passed between the two. It lies below every
        // lower bound the tests use, so they fail on it.
        if (!a || !b || b->first <= a->first)
            return -1;
        return double(b->second - a->second) / KiB / (double(b->first - a->first) / 1000.0);
    }
};

} // namespace

// Qt Test calls init() and cleanup() around every data row, so no queue or limit carries over from
// one row to the next.
class TestSpeedLimit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rateHolds_data();
    void rateHolds();
    void changedDuringARun();

private:
    Console* consoleFor(int i);
    // Queues `files` files of `size` bytes for console i (uploads from a local folder or
    // downloads of files put on the console).
    void queue(int i, bool upload, int files, qint64 size);
    void runAll();

    FakeConsole m_consoles[2];
    std::unique_ptr<QTemporaryDir> m_local;
    // Declared before m_transfers, which is built on this list and so must be destroyed first.
    std::unique_ptr<ConsoleList> m_list;
    std::unique_ptr<ConsoleTransfers> m_transfers;
};

void TestSpeedLimit::init()
{
    QString error;
    QVERIFY2(startOnOnePort(m_consoles, QStringList{"127.0.0.2", "127.0.0.3"}, &error), qPrintable(error));
    m_local = std::make_unique<QTemporaryDir>();
    m_list = std::make_unique<ConsoleList>();
    m_transfers = std::make_unique<ConsoleTransfers>(*m_list);
}

void TestSpeedLimit::cleanup()
{
    // Null when init() returned early because a fake console did not start.
    if (m_transfers)
        m_transfers->disconnectAll();
    QCoreApplication::sendPostedEvents();
    m_transfers.reset();
    m_list.reset();
    for (FakeConsole& c : m_consoles)
        c.stop();
}

// Adds at most one console per call, so indexes must be asked for in rising order. The fake
// console's address is set again each time.
Console* TestSpeedLimit::consoleFor(int i)
{
    Console* console = i == 0 ? m_list->at(0) : (m_list->count() > i ? m_list->at(i) : m_list->add(QStringLiteral("Console %1").arg(i + 1)));
    ConsoleProfile::Values evo;
    evo.address = m_consoles[i].address();
    evo.user = QStringLiteral("xbox");
    evo.password = QStringLiteral("xbox");
    console->evoProfile().setValues(evo);
    return console;
}

void TestSpeedLimit::queue(int i, bool upload, int files, qint64 size)
{
    TransferEngine& engine = consoleFor(i)->transfers();
    QStringList paths;
    for (int f = 0; f < files; ++f) {
        const QString name = QStringLiteral("file%1.bin").arg(f);
        const QByteArray data = patternData(size, quint32(f + 1));
        if (upload) {
            const QString path = m_local->filePath(QStringLiteral("c%1/%2").arg(i).arg(name));
            QVERIFY(writeFile(path, data));
            paths << path;
        } else {
            QVERIFY(writeFile(m_consoles[i].root() + QStringLiteral("/E/") + name, data));
            engine.addDownload(QStringLiteral("/E/") + name, false, size,
                               m_local->filePath(QStringLiteral("c%1/%2").arg(i).arg(name)));
        }
    }
    // Downloads need this folder for their targets; nothing else in this method makes it for them.
    QDir().mkpath(m_local->filePath(QStringLiteral("c%1").arg(i)));
    if (upload)
        QCOMPARE(runToEnd(engine.addUploads(paths, QStringLiteral("/E"), TransferEngine::TargetFolder::MakeMissing)), files + 1); // and the folder
}

void TestSpeedLimit::runAll()
{
    QList<QPointer<TransferEngine>> engines;
    for (TransferEngine* e : m_transfers->engines())
        engines << e;
    // The engines are collected before the start, so the wait covers each one that was there when
    // the run began.
    m_transfers->startAll();
    runToEnd(m_transfers->untilEnded(engines));
    for (TransferEngine* e : m_transfers->engines()) {
        QCOMPARE(e->countIn(TransferItem::State::Failed), 0);
        QCOMPARE(e->countIn(TransferItem::State::Waiting), 0);
    }
}

void TestSpeedLimit::rateHolds_data()
{
    QTest::addColumn<int>("consoles");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("consoleKiB");
    QTest::addColumn<int>("totalKiB");
    QTest::addColumn<int>("expectedKiB"); // all consoles together

    QTest::newRow("upload, one connection") << 1 << 1 << true << 2000 << 0 << 2000;
    // Were the limit counted per connection, this row would reach up to 8000 KiB/s.
    QTest::newRow("upload, four connections share the console's limit") << 1 << 4 << true << 2000 << 0 << 2000;
    QTest::newRow("download, four connections") << 1 << 4 << false << 2000 << 0 << 2000;
    QTest::newRow("two consoles, each its own limit") << 2 << 2 << true << 1000 << 0 << 2000;
    QTest::newRow("two consoles under the total") << 2 << 2 << true << 0 << 2000 << 2000;
    // The two console limits add up to 3000, so the total of 2000 is the one that binds.
    QTest::newRow("the tighter of console and total") << 2 << 2 << false << 1500 << 2000 << 2000;
}

void TestSpeedLimit::rateHolds()
{
    QFETCH(int, consoles);
    QFETCH(int, connections);
    QFETCH(bool, upload);
    QFETCH(int, consoleKiB);
    QFETCH(int, totalKiB);
    QFETCH(int, expectedKiB);

    TransferSettings settings;
    settings.maxWorkers = connections;
    m_list->setTransferSettings(settings);
    SpeedLimits limits;
    limits.consoleDownload = limits.consoleUpload = consoleKiB;
    limits.totalDownload = limits.totalUpload = totalKiB;
    m_transfers->setSpeedLimits(limits);

    // About three seconds at the expected rate, in more files than connections.
    const qint64 whole = qint64(expectedKiB) * KiB * 3;
    const int files = 8;
    // 2000 KiB/s gives 6,144,000 bytes in all: 768,000 per file for one console, 384,000 for two.
    // This loop also adds the second console, so the engines are watched only after it.
    for (int i = 0; i < consoles; ++i)
        queue(i, upload, files, whole / consoles / files);
    RateWatch watch;
    for (TransferEngine* e : m_transfers->engines())
        watch.watch(e);
    watch.clock.start();
    runAll();
    // The division into files may round off less than one byte per file, hence the allowance.
    QVERIFY(watch.total >= whole - files * consoles);

    // Past the connections' set-up and before the last files' ends.
    const double rate = watch.rateBetween(whole / 10, whole * 9 / 10);
    qInfo("%.0f KiB/s", rate);
    QVERIFY2(rate > expectedKiB * 0.95 && rate < expectedKiB * 1.05,
             qPrintable(QStringLiteral("%1 KiB/s, limit %2 KiB/s").arg(rate, 0, 'f', 0).arg(expectedKiB)));
}

void TestSpeedLimit::changedDuringARun()
{
    TransferSettings settings;
    settings.maxWorkers = 2;
    m_list->setTransferSettings(settings);
    SpeedLimits limits;
    limits.consoleUpload = 2000;
    m_transfers->setSpeedLimits(limits);
    // 8 MiB leaves enough for all three phases: about 1 MiB at 2000 KiB/s, some 1.2 MiB at 500,
    // and the rest unlimited.
    const qint64 whole = 8 * 1024 * KiB;
    queue(0, true, 4, whole / 4);

    RateWatch watch;
    watch.watch(&m_list->at(0)->transfers());
    qint64 slowedAt = -1;
    qint64 liftedAt = -1;
    qint64 slowFrom = -1;
    // Runs on each progress report. The -1 marks make each change happen once, and in this order.
    watch.onBytes = [&](qint64 bytes) {
        if (slowedAt < 0 && bytes >= 1024 * KiB) {
            // Down to a quarter, then the switch off: the rest goes unlimited.
            limits.consoleUpload = 500;
            m_transfers->setSpeedLimits(limits);
            slowedAt = watch.clock.elapsed();
            slowFrom = bytes;
        } else if (slowedAt >= 0 && liftedAt < 0 && watch.clock.elapsed() - slowedAt >= 2500) {
            limits.on = false;
            m_transfers->setSpeedLimits(limits);
            liftedAt = watch.clock.elapsed();
        }
    };
    watch.clock.start();
    runAll();
    QVERIFY(slowedAt > 0);
    QVERIFY(liftedAt > 0);

    // The slower limit holds within a second of the change...
    const double slow = watch.rateBetween(slowFrom + 500 * KiB, slowFrom + 1000 * KiB);
    QVERIFY2(slow > 500 * 0.9 && slow < 500 * 1.1, qPrintable(QStringLiteral("%1 KiB/s after the change to 500").arg(slow)));
    // ...and the rest, some 5 MiB, goes at once without it.
    const qint64 ended = watch.samples.constLast().first;
    // Even at the first limit of 2000 KiB/s the rest would take over two seconds, so ending within
    // one shows that no limit was left.
    QVERIFY2(ended - liftedAt < 1000, qPrintable(QStringLiteral("%1 ms after the switch went off").arg(ended - liftedAt)));
}

QTEST_GUILESS_MAIN(TestSpeedLimit)
#include "test_speed_limit.moc"
