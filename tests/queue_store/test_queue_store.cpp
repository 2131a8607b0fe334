// The queue file: a queue killed at any moment goes on after a restart without sending a finished
// file again, and a file that cannot be used (broken, newer, unwritable, owned by another running
// copy) never stops the queue. The kills hit a real process (queue_runner) against the fake console.

#include "peers.h"
#include "process_signal.h"
#include "platform/tasks/run_to_end.h"
#include "services/app_services.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_transfers.h"
#include "services/core_services.h"
#include "services/queue_store.h"
#include "test_files.h"
#include "test_trees.h"
#include "transfer/transfer_engine.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>

namespace {

using State = TransferItem::State;

// Twelve files in two folders, large enough to be cut in the middle.
void makeTree(const QString& root)
{
    for (int i = 0; i < 12; ++i) {
        const QString folder = i < 6 ? QStringLiteral("game") : QStringLiteral("game/maps");
        writeFile(QStringLiteral("%1/%2/f%3.bin").arg(root, folder).arg(i, 2, 10, QLatin1Char('0')),
                  patternData(150000 + i * 1000, quint32(i + 1)));
    }
}

int countOf(const QStringList& lines, const QString& prefix)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }));
}

// A console's queue with a store of its own, in this process.
struct Program
{
    explicit Program(const QString& dir, const QString& queueFile, const QString& address = {})
    {
        services.paths.settingsFile = dir + QStringLiteral("/settings.ini");
        services.paths.secretKeyDir = dir + QStringLiteral("/keys");
        core = std::make_unique<CoreServices>(services);
        if (!address.isEmpty()) {
            ConsoleProfile& evo = core->consoles().current()->evoProfile();
            evo.setAddress(address);
            evo.setUser(QStringLiteral("xbox"));
            evo.setPassword(QStringLiteral("xbox"));
        }
        store = &core->keepQueue(queueFile);
        QObject::connect(store, &QueueStore::logLine, [this](const QString& line) { log << line; });
    }
    bool open()
    {
        QSignalSpy opened(store, &QueueStore::opened);
        store->open();
        return opened.count() > 0 || opened.wait(5000);
    }
    TransferEngine& engine() { return core->consoles().current()->transfers(); }

    AppServices services;
    std::unique_ptr<CoreServices> core;
    QueueStore* store = nullptr;
    QStringList log;
};

} // namespace

class TestQueueStore : public QObject
{
    Q_OBJECT

private slots:
    void killedAndStartedAgain_data();
    void killedAndStartedAgain();
    void unusableFiles_data();
    void unusableFiles();
    void secondCopyShowsOnly();
    void answersForTheRestKept();
    void leftItemsTakeTheirOwn_data();
    void leftItemsTakeTheirOwn();
};

void TestQueueStore::killedAndStartedAgain_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("moment");

    QTest::newRow("upload: before the first file") << true << "login";
    QTest::newRow("upload: mid-file") << true << "mid-file";
    QTest::newRow("upload: between a file's end and its rename") << true << "rename";
    QTest::newRow("download: mid-file") << false << "mid-file";
    QTest::newRow("download: during a walk") << false << "walk";
}

// Killed at the moment, then started again: the console's tree (or the PC's) is the source's,
// byte for byte, with no temporary name left, and no file that had arrived is sent again.
void TestQueueStore::killedAndStartedAgain()
{
    QFETCH(bool, upload);
    QFETCH(QString, moment);

    QTemporaryDir dir;
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    const QString pc = dir.filePath(QStringLiteral("pc"));
    const QString source = upload ? pc : console.root();
    makeTree(source);
    const QString queueFile = dir.filePath(QStringLiteral("queue.sqlite3"));
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    const QString into = dir.filePath(QStringLiteral("into"));
    QDir().mkpath(into);

    // Slow enough for the moment to be met while files still wait; a walk held at its second
    // folder's listing.
    FakeConsole::Misbehaviour hold = FakeConsole::Misbehaviour::slowTransfer(600000);
    if (moment == QLatin1String("login"))
        hold = FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("USER"));
    if (moment == QLatin1String("walk")) {
        hold = FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("LIST"));
        hold.skip = 1;
    }
    console.setMisbehaviour(hold);
    QProcess first;
    first.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{settings, queueFile, console.address()};
    if (upload)
        args << QStringLiteral("upload") << pc + QStringLiteral("/game") << QStringLiteral("/");
    else
        args << QStringLiteral("download") << QStringLiteral("/game") << into + QStringLiteral("/game");
    first.start(QStringLiteral(QR_QUEUE_RUNNER), args);
    QVERIFY(first.waitForStarted());

    const QString done = upload ? QStringLiteral("RNTO ") : QStringLiteral("RETR ");
    if (moment == QLatin1String("login")) {
        QVERIFY(console.waitForCommand(QStringLiteral("USER"), 10000));
    } else if (moment == QLatin1String("walk")) {
        QVERIFY2(QTest::qWaitFor([&] { return countOf(console.commands(), QStringLiteral("LIST")) >= 2; }, 10000),
                 qPrintable(console.commands().join(QLatin1Char('\n'))));
    } else {
        QVERIFY(QTest::qWaitFor([&] { return countOf(console.commands(), done) >= 3; }, 10000));
        if (moment == QLatin1String("rename")) {
            console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("RNFR")));
            QVERIFY(console.waitForCommand(QStringLiteral("RNFR"), 10000));
        } else {
            const QString word = upload ? QStringLiteral("STOR") : QStringLiteral("RETR");
            const int before = countOf(console.commands(), word);
            console.setMisbehaviour(FakeConsole::Misbehaviour::stall(word, 40000));
            QVERIFY(QTest::qWaitFor([&] { return countOf(console.commands(), word) > before; }, 10000));
        }
    }
    // Longer than the store takes to write a change.
    QTest::qWait(400);
    QVERIFY2(signalProcess(first, SIGKILL), qPrintable(QString::fromLocal8Bit(first.readAll())));
    QVERIFY(first.waitForFinished(5000));
    console.behave();

    // What had arrived before the kill: the files under their real names.
    QSet<QString> arrived;
    const QMap<QString, QByteArray> there = readTree(upload ? console.root() : into);
    for (auto it = there.cbegin(); it != there.cend(); ++it) {
        if (!it.key().endsWith(QStringLiteral(".part")) && !it.key().endsWith(QLatin1Char('/')))
            arrived << QStringLiteral("/") + it.key();
    }
    console.clearCommands();

    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(QR_QUEUE_RUNNER), {settings, queueFile, console.address(), QStringLiteral("resume")});
    QVERIFY(second.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(second.readAll());
    QVERIFY2(second.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QRegularExpression(QStringLiteral("^left [1-9]"), QRegularExpression::MultilineOption)),
             qPrintable(output));

    const QMap<QString, QByteArray> expected = readTree(source + QStringLiteral("/game"));
    const QMap<QString, QByteArray> result = readTree(upload ? console.root() + QStringLiteral("/game") : into + QStringLiteral("/game"));
    QCOMPARE(result.keys(), expected.keys());
    QVERIFY(result == expected);

    // Nothing that had arrived went again, and nothing else went twice.
    const QStringList after = console.commands();
    const QStringList sent = after.filter(QRegularExpression(upload ? QStringLiteral("^(STOR|APPE) ") : QStringLiteral("^RETR ")));
    for (const QString& a : std::as_const(arrived)) {
        const QString name = QFileInfo(a).fileName();
        for (const QString& line : sent)
            QVERIFY2(!line.contains(name), qPrintable(QStringLiteral("%1 had arrived, and went again: %2").arg(a, line)));
    }
    QVERIFY2(sent.size() <= 12 - arrived.size(), qPrintable(sent.join(QLatin1Char('\n'))));
    // A file cut in the middle goes on from what arrived.
    if (moment == QLatin1String("mid-file"))
        QVERIFY2(after.filter(QRegularExpression(QStringLiteral("^REST [1-9]"))).size() >= 1, qPrintable(after.join('\n')));
}

void TestQueueStore::unusableFiles_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("newer schema") << "newer";
    QTest::newRow("folder cannot be made") << "no folder";
}

// Whatever is wrong with the file, the queue runs; a file that is not ours is moved aside, never
// overwritten, and the log says so once.
void TestQueueStore::unusableFiles()
{
    QFETCH(QString, fault);
    QTemporaryDir dir;
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    QString queueFile = dir.filePath(QStringLiteral("data/queue.sqlite3"));
    QByteArray original;
    if (fault == QLatin1String("garbage")) {
        original = "This is not a queue file.\n" + patternData(5000, 7);
        QVERIFY(writeFile(queueFile, original));
    } else if (fault == QLatin1String("newer")) {
        QDir().mkpath(QFileInfo(queueFile).absolutePath());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(queueFile);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE future (x INTEGER)")));
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version=99")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        original = readFile(queueFile);
    } else {
        // Its folder's place is taken by a file: nothing can be made there, not even as root.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("data")), "a file"));
    }

    {
        Program program(dir.path(), queueFile, console.address());
        QVERIFY(program.open());
        QCOMPARE(program.store->leftCount(), 0);
        writeFile(dir.filePath(QStringLiteral("pc/a.txt")), "hello");
        QCOMPARE(runToEnd(program.engine().addUploads({dir.filePath(QStringLiteral("pc/a.txt"))}, QStringLiteral("/"))), 1);
        runToEnd(program.engine().run());
        QCOMPARE(readFile(console.root() + QStringLiteral("/a.txt")), QByteArray("hello"));
        if (fault == QLatin1String("no folder")) {
            QCOMPARE(program.store->access(), QueueStore::Access::NotKept);
            QCOMPARE(program.log.filter(QStringLiteral("cannot be kept")).size(), 1);
            return;
        }
        QCOMPARE(program.store->access(), QueueStore::Access::Kept);
        QCOMPARE(program.log.filter(QStringLiteral("moved aside")).size(), 1);
        // One item waits when the program ends: it is in the new file.
        program.engine().addDownload(QStringLiteral("/a.txt"), false, 5, dir.filePath(QStringLiteral("back/a.txt")));
    }
    const QStringList aside = QDir(QFileInfo(queueFile).absolutePath()).entryList({QStringLiteral("queue.sqlite3.broken-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(QFileInfo(queueFile).absolutePath() + QLatin1Char('/') + aside.constFirst()), original);
    Program again(dir.path(), queueFile);
    QVERIFY(again.open());
    QCOMPARE(again.store->leftCount(), 1);
    QCOMPARE(again.engine().count(), 1);
    QCOMPARE(again.engine().item(0).remotePath, QStringLiteral("/a.txt"));
}

// A second running copy shows what the file holds and who owns it, runs none of it, and writes
// nothing into the file.
void TestQueueStore::secondCopyShowsOnly()
{
    QTemporaryDir dir;
    const QString queueFile = dir.filePath(QStringLiteral("queue.sqlite3"));
    Program owner(dir.path(), queueFile);
    QVERIFY(owner.open());
    QCOMPARE(owner.store->access(), QueueStore::Access::Kept);
    owner.engine().addDownload(QStringLiteral("/a.bin"), false, 10, dir.filePath(QStringLiteral("a.bin")));
    owner.engine().addDownload(QStringLiteral("/b.bin"), false, 10, dir.filePath(QStringLiteral("b.bin")));
    owner.store->flush();

    Program other(dir.path(), queueFile);
    QVERIFY(other.open());
    QCOMPARE(other.store->access(), QueueStore::Access::OtherCopy);
    QCOMPARE(other.store->leftCount(), 2);
    QVERIFY2(other.store->leftText().contains(QStringLiteral("another running copy of the program (process %1)")
                                                  .arg(QCoreApplication::applicationPid())),
             qPrintable(other.store->leftText()));
    QCOMPARE(other.engine().count(), 0);
    other.engine().addDownload(QStringLiteral("/c.bin"), false, 10, dir.filePath(QStringLiteral("c.bin")));
    other.store->close();

    owner.store->close();
    Program next(dir.path(), queueFile);
    QVERIFY(next.open());
    QCOMPARE(next.store->leftCount(), 2); // the other copy's item was never written
}

// "For the rest of the queue" stands after a restart, until the run it applies to ends.
void TestQueueStore::answersForTheRestKept()
{
    QTemporaryDir dir;
    const QString queueFile = dir.filePath(QStringLiteral("queue.sqlite3"));
    {
        Program program(dir.path(), queueFile);
        QVERIFY(program.open());
        TransferEngine& engine = program.engine();
        engine.addDownload(QStringLiteral("/a.bin"), false, 10, dir.filePath(QStringLiteral("a.bin")));
        TransferAnswer skip;
        skip.choice = TransferAnswer::Choice::Skip;
        skip.forRest = true;
        engine.questions().setAnswers(engine.ownScope(), {{int(TransferQuestion::Kind::AlreadyExists), skip}});
    }
    Program again(dir.path(), queueFile);
    QVERIFY(again.open());
    const QHash<int, TransferAnswer> answers = again.engine().questions().answersIn(again.engine().ownScope());
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.value(int(TransferQuestion::Kind::AlreadyExists)).choice, TransferAnswer::Choice::Skip);
}

void TestQueueStore::leftItemsTakeTheirOwn_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

// The program ended before its file heard that a file had started or ended (it writes a tenth of
// a second late): the next start goes on from the partial copy under the engine's own name and
// leaves a whole file in place alone, without asking and without sending either again.
void TestQueueStore::leftItemsTakeTheirOwn()
{
    QFETCH(bool, upload);
    QTemporaryDir dir;
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    const QString queueFile = dir.filePath(QStringLiteral("queue.sqlite3"));
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    const QByteArray cut = patternData(300000, 1);
    const QByteArray whole = patternData(200000, 2);
    const QString from = upload ? dir.filePath(QStringLiteral("pc")) : console.root();
    const QString to = upload ? console.root() : dir.filePath(QStringLiteral("pc"));
    QVERIFY(writeFile(from + QStringLiteral("/cut.bin"), cut));
    QVERIFY(writeFile(from + QStringLiteral("/whole.bin"), whole));
    {
        Program program(dir.path(), queueFile);
        QVERIFY(program.open());
        if (upload) {
            QCOMPARE(runToEnd(program.engine().addUploads({from + QStringLiteral("/cut.bin"), from + QStringLiteral("/whole.bin")},
                                                          QStringLiteral("/"))),
                     2);
        } else {
            program.engine().addDownload(QStringLiteral("/cut.bin"), false, cut.size(), to + QStringLiteral("/cut.bin"));
            program.engine().addDownload(QStringLiteral("/whole.bin"), false, whole.size(), to + QStringLiteral("/whole.bin"));
        }
    }
    // What the ended run had done that the file does not know of.
    QVERIFY(writeFile(to + QStringLiteral("/cut.bin.part"), cut.left(120000)));
    QVERIFY(writeFile(to + QStringLiteral("/whole.bin"), whole));

    QProcess resumed;
    resumed.setProcessChannelMode(QProcess::MergedChannels);
    resumed.start(QStringLiteral(QR_QUEUE_RUNNER), {settings, queueFile, console.address(), QStringLiteral("resume")});
    QVERIFY(resumed.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(resumed.readAll());
    QVERIFY2(resumed.exitCode() == 0, qPrintable(output));
    QCOMPARE(readFile(to + QStringLiteral("/cut.bin")), cut);
    QCOMPARE(readFile(to + QStringLiteral("/whole.bin")), whole);
    QVERIFY(!QFile::exists(to + QStringLiteral("/cut.bin.part")));
    const QStringList commands = console.commands();
    QVERIFY2(commands.contains(QStringLiteral("REST 120000")), qPrintable(commands.join(QLatin1Char('\n'))));
    QCOMPARE(commands.filter(QStringLiteral("whole.bin")).filter(QRegularExpression(QStringLiteral("^(STOR|APPE|RETR) "))).size(), 0);
    QVERIFY2(!output.contains(QStringLiteral("Skipped")) && !output.contains(QStringLiteral("skipped 1")), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestQueueStore)
#include "test_queue_store.moc"
