// Comparing a PC folder with a console folder and synchronizing them through the engine, and
// going on with a file in place only when its bytes are the source's, against the fake console
// (MLSD) and vsftpd (LIST).

#include "peers.h"
#include "platform/tasks/run_to_end.h"
#include "test_files.h"
#include "transfer/sync_plan.h"
#include "transfer/transfer_engine.h"
#include "transfer/tree_compare.h"

#include <QRegularExpression>
#include <QtTest>

#include <unistd.h>

namespace {

using State = TransferItem::State;

// Answers the engine's questions by button, as a user presses them, and records them.
struct Answers : TransferPolicy
{
    // Used up from the front, one per question. Once the list is empty, further questions get
    // their cancel button, so an unexpected question cannot hang the test.
    QList<QString> pressed; // button captions, in order
    QList<ChoiceQuestion> asked;
    QCoro::Task<TransferAnswer> ask(TransferQuestion q) override
    {
        // The question is turned into the text and buttons a user would see, so the tests pick a
        // button by its caption. That caption must match to the letter, because indexOf() gives -1
        // for one that is not there.
        const ChoiceQuestion shown = questionText(q);
        asked << shown;
        int button = shown.cancelIndex();
        if (!pressed.isEmpty())
            button = int(shown.buttons.indexOf(pressed.takeFirst()));
        // Nothing is awaited before this, so the answer is ready as soon as the engine asks.
        co_return answerOf(q, ChoiceAnswer{button, false});
    }
};

// The pattern may match anywhere in a line and heeds letter case; a caller that means the start of
// a command has to write "^".
QStringList matching(const QStringList& lines, const QString& pattern)
{
    return lines.filter(QRegularExpression(pattern));
}

// The name is the whole path below the compared folder, such as "x/in.sav", since the tests use it
// as the key of the listing. The precision is in seconds: 1 for an exact time, 60 for one that
// tells minutes.
TreeEntry file(const QString& name, qint64 size, const QDateTime& at, int precision = 1)
{
    TreeEntry e;
    e.name = name;
    e.size = size;
    e.modified = at;
    e.timePrecision = precision;
    return e;
}

// A text in notWalked is the reason why the folder was listed but not read; empty means that it
// was read.
TreeEntry folder(const QString& name, const QString& notWalked = {})
{
    TreeEntry e;
    e.folder = true;
    e.name = name;
    e.notWalked = notWalked;
    return e;
}

// "upload" / "download" / "delete on the console" (ticked or "-" when it starts unticked) /
// "none" / "same" for the one path of a plan.
QString actionOf(const SyncPlan& plan, const QString& path)
{
    // "same" means that the plan has no row for the path, so a path misspelt in a test would read
    // as "same" too. A "none" row is different: the plan lists the path but does nothing with it.
    for (const SyncAction& a : plan.actions) {
        if (a.row.path == path)
            return syncActionText(a.kind) + (a.ticked ? QString() : QStringLiteral(" -"));
    }
    return QStringLiteral("same");
}

} // namespace

// One object serves all the rows, so init() and cleanup() give each of them a new engine, policy
// and folder. The tests start their own server and then call configure(), because the address is
// known only once the server runs.
class TestSync : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void comparisonTable_data();
    void comparisonTable();
    void localTreeGuards();
    void compareAndSynchronize_data();
    void compareAndSynchronize();
    void existingQuestion_data();
    void existingQuestion();
    void resumeOnlyOntoMatchingBytes_data();
    void resumeOnlyOntoMatchingBytes();

private:
    // Tests that count questions or look at the order of commands pass one worker, so that
    // commands of parallel transfers do not mix. The short waits and the timeout keep a failing
    // transfer from holding the test up.
    void configure(const QString& address, const QString& user, const QString& password, int workers = 2)
    {
        FtpEndpoint endpoint;
        endpoint.host = address;
        endpoint.user = user;
        endpoint.password = password;
        endpoint.passive = true;
        m_engine->setEndpoint(endpoint);
        TransferSettings settings;
        settings.maxWorkers = workers;
        settings.retryWaitsMs = {200, 400};
        settings.timeoutMs = 5000;
        m_engine->setSettings(settings);
    }

    std::unique_ptr<TransferEngine> m_engine;
    std::unique_ptr<Answers> m_answers;
    std::unique_ptr<QTemporaryDir> m_local;
    // Filled by the connection made in init() and shown when a resume test fails.
    QStringList m_log; // the engine's log lines of the running test
};

void TestSync::init()
{
    m_engine = std::make_unique<TransferEngine>();
    m_answers = std::make_unique<Answers>();
    // The engine is handed a plain pointer; m_answers stays the owner and has to live as long as
    // the engine may ask.
    m_engine->questions().setPolicy(m_answers.get());
    // Qt Test runs the rows on the same object, so without this the lines of the previous row
    // would be counted again.
    m_log.clear();
    connect(m_engine.get(), &TransferEngine::logLine, this, [this](const QString& line) { m_log << line; });
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
}

void TestSync::cleanup()
{
    if (m_engine) {
        m_engine->disconnectAll();
    }
    // The engine goes here while its policy and the local folder still exist. Left to the next
    // init(), it would live on after the test's server is gone.
    m_engine.reset();
}

// ---- The comparison and its plan, without a console ----

void TestSync::comparisonTable_data()
{
    const QDateTime t(QDate(2026, 5, 1), QTime(12, 0, 0), Qt::UTC);
    // 43 letters and the 4 of ".sav" make 47 characters, too long for the default limits in the
    // row that uses it.
    const QString longName = QString(43, QLatin1Char('n')) + QStringLiteral(".sav");
    QTest::addColumn<QList<TreeEntry>>("here");   // on the PC
    QTest::addColumn<QList<TreeEntry>>("there");  // on the console
    QTest::addColumn<QString>("path");
    // The action in each direction and criterion: PC -> console by size, by size and date;
    // console -> PC by size, by size and date; both ways by size and date. " -": starts unticked.
    QTest::addColumn<QStringList>("actions");

    QTest::newRow("only here") << QList<TreeEntry>{file("a.sav", 10, t)} << QList<TreeEntry>{} << "a.sav"
                               << QStringList{"upload", "upload", "delete on the PC -", "delete on the PC -", "upload"};
    QTest::newRow("only there") << QList<TreeEntry>{} << QList<TreeEntry>{file("a.sav", 10, t)} << "a.sav"
                                << QStringList{"delete on the console -", "delete on the console -", "download", "download", "download"};
    // One way, the source wins whatever its date: downloading replaces the newer PC file. Both
    // ways, the newer side wins.
    QTest::newRow("size differs, PC newer")
        << QList<TreeEntry>{file("a.sav", 12, t.addSecs(600))} << QList<TreeEntry>{file("a.sav", 10, t)} << "a.sav"
        << QStringList{"upload", "upload", "download", "download", "upload"};
    // With equal dates neither side is the newer one, so synchronizing both ways lists the file
    // but takes no action.
    QTest::newRow("size differs, same date")
        << QList<TreeEntry>{file("a.sav", 12, t)} << QList<TreeEntry>{file("a.sav", 10, t)} << "a.sav"
        << QStringList{"upload", "upload", "download", "download", "none -"};
    // With equal sizes the date decides, and then only a newer source is copied: uploading by size
    // and date sends the file, downloading leaves it alone.
    QTest::newRow("date differs, PC newer")
        << QList<TreeEntry>{file("a.sav", 10, t.addSecs(600))} << QList<TreeEntry>{file("a.sav", 10, t)} << "a.sav"
        << QStringList{"same", "upload", "same", "same", "upload"};
    QTest::newRow("date differs, console newer")
        << QList<TreeEntry>{file("a.sav", 10, t)} << QList<TreeEntry>{file("a.sav", 10, t.addSecs(600))} << "a.sav"
        << QStringList{"same", "same", "same", "download", "download"};
    // A LIST date tells minutes only: 40 seconds apart is the same time.
    QTest::newRow("dates within a listed minute")
        << QList<TreeEntry>{file("a.sav", 10, t.addSecs(40))} << QList<TreeEntry>{file("a.sav", 10, t, 60)} << "a.sav"
        << QStringList{"same", "same", "same", "same", "same"};
    QTest::newRow("same") << QList<TreeEntry>{file("a.sav", 10, t)} << QList<TreeEntry>{file("a.sav", 10, t)} << "a.sav"
                          << QStringList{"same", "same", "same", "same", "same"};
    // The limits hold for what is written to the console, so the upload starts unticked. Deleting
    // the PC's copy is the same as for a name that fits.
    QTest::newRow("name that does not fit")
        << QList<TreeEntry>{file(longName, 10, t)} << QList<TreeEntry>{} << longName
        << QStringList{"upload -", "upload -", "delete on the PC -", "delete on the PC -", "upload -"};
    // The cast comes first because 4 << 30 is 4294967296, which does not fit in an int.
    QTest::newRow("4 GiB file") << QList<TreeEntry>{file("big.iso", qint64(4) << 30, t)} << QList<TreeEntry>{} << "big.iso"
                                << QStringList{"upload -", "upload -", "delete on the PC -", "delete on the PC -", "upload -"};
    // A folder on one side and a file on the other cannot be copied over each other, so the path
    // is listed without an action in either direction.
    QTest::newRow("folder here, file there")
        << QList<TreeEntry>{folder("x"), file("x/in.sav", 1, t)} << QList<TreeEntry>{file("x", 5, t)} << "x"
        << QStringList{"none -", "none -", "none -", "none -", "none -"};
    // One side was not read, so what it holds is unknown, and nothing is copied or deleted on the
    // strength of that.
    QTest::newRow("folder that contains itself")
        << QList<TreeEntry>{folder("loop", "it contains itself")} << QList<TreeEntry>{folder("loop")} << "loop"
        << QStringList{"none -", "none -", "none -", "none -", "none -"};
    QTest::newRow("folder only here")
        << QList<TreeEntry>{folder("new"), file("new/a", 1, t), file("new/b", 2, t)} << QList<TreeEntry>{} << "new"
        << QStringList{"upload", "upload", "delete on the PC -", "delete on the PC -", "upload"};
}

void TestSync::comparisonTable()
{
    QFETCH(QList<TreeEntry>, here);
    QFETCH(QList<TreeEntry>, there);
    QFETCH(QString, path);
    QFETCH(QStringList, actions);
    TreeListing local;
    TreeListing remote;
    for (const TreeEntry& e : here)
        local.insert(e.name, e);
    for (const TreeEntry& e : there)
        remote.insert(e.name, e);
    struct Case
    {
        SyncDirection direction;
        SyncCriteria criteria;
    };
    // The order must be that of the "actions" column, since the results are appended one by one
    // and compared as a whole list.
    const Case cases[] = {{SyncDirection::Upload, SyncCriteria::Size},     {SyncDirection::Upload, SyncCriteria::SizeAndDate},
                          {SyncDirection::Download, SyncCriteria::Size},   {SyncDirection::Download, SyncCriteria::SizeAndDate},
                          {SyncDirection::Both, SyncCriteria::SizeAndDate}};
    QStringList got;
    for (const Case& c : cases) {
        SyncOptions options;
        options.direction = c.direction;
        options.criteria = c.criteria;
        options.deletions = true;
        const QList<CompareRow> rows = compareTrees(local, remote, c.criteria);
        // A folder's row stands for what it holds: nothing below it is a row of its own.
        for (const CompareRow& row : rows)
            QVERIFY2(!row.path.startsWith(path + QLatin1Char('/')), qPrintable(row.path));
        got << actionOf(planSync(rows, options, FileSystemLimits(), QStringLiteral("/E/Games")), path);
    }
    QCOMPARE(got, actions);
    // Without deletions a delete row is not there at all.
    SyncOptions noDeletions;
    // Downloading is the direction that gives delete rows for the files found only on the PC, so
    // most of the rows put this check to use.
    noDeletions.direction = SyncDirection::Download;
    const SyncPlan plan = planSync(compareTrees(local, remote, SyncCriteria::Size), noDeletions, FileSystemLimits(), "/E");
    QVERIFY(!actionOf(plan, path).startsWith(QLatin1String("delete")));
}

void TestSync::localTreeGuards()
{
    // A linked folder back to its parent is listed and left unread; the depth guard stops the walk.
    const QString root = m_local->filePath(QStringLiteral("pc"));
    QVERIFY(writeFile(root + QStringLiteral("/a/b/c/deep.sav"), "deep"));
    QVERIFY(writeFile(root + QStringLiteral("/a/top.sav"), "top"));
    // The target is relative to the folder that holds the link, so "a/back" leads to the root of
    // the walk, which holds "a" again.
    QVERIFY(::symlink("..", QFile::encodeName(root + QStringLiteral("/a/back")).constData()) == 0);
    TreeFilter filter;
    filter.exclude << QStringLiteral("*.tmp");
    QVERIFY(writeFile(root + QStringLiteral("/a/skip.tmp"), "x"));
    // With a limit of 3 the root, "a" and "a/b" are read. "a/b/c" is still listed, with the reason
    // it was left unread, but the file in it is not.
    const TreeListing tree = listLocalTree(root, 3, filter);
    QCOMPARE(tree.value(QStringLiteral("a/back")).notWalked, QStringLiteral("it contains itself"));
    QCOMPARE(tree.value(QStringLiteral("a/b/c")).notWalked, QStringLiteral("deeper than 3 folder levels"));
    QVERIFY(!tree.contains(QStringLiteral("a/b/c/deep.sav")));
    QVERIFY(!tree.contains(QStringLiteral("a/skip.tmp")));
    QCOMPARE(tree.value(QStringLiteral("a/top.sav")).size, 3);
}

// ---- Against real servers ----

void TestSync::compareAndSynchronize_data()
{
    QTest::addColumn<bool>("vsftpd");
    QTest::addColumn<int>("direction");
    QTest::newRow("fake console (MLSD), PC -> console") << false << int(SyncDirection::Upload);
    QTest::newRow("fake console (MLSD), console -> PC") << false << int(SyncDirection::Download);
    QTest::newRow("vsftpd (LIST), PC -> console") << true << int(SyncDirection::Upload);
}

void TestSync::compareAndSynchronize()
{
    QFETCH(bool, vsftpd);
    QFETCH(int, direction);
    // Both servers are created for each row, but only the one that the row asks for is started.
    FakeConsole console;
    Vsftpd server;
    QString root;
    if (vsftpd) {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        root = server.root();
        configure(server.address(), server.user(), server.password());
    } else {
        QVERIFY2(console.start(), qPrintable(console.errorString()));
        root = console.root();
        configure(console.address(), QStringLiteral("xbox"), QStringLiteral("xbox"));
    }
    const QString pc = m_local->filePath(QStringLiteral("pc"));
    // Both copies of a common file get this date, so they agree by date as well as by size. The
    // files written after the loop keep the present time and are newer.
    const QDateTime old = QDateTime::currentDateTime().addDays(-2);
    // 20 files the same on both sides; then the differences.
    for (int i = 0; i < 20; ++i) {
        // The files are spread over four folders, and each has its own size: i = 5 gives
        // g1/save5.sav with 105 bytes.
        const QString name = QStringLiteral("/Games/g%1/save%2.sav").arg(i % 4).arg(i);
        QVERIFY(writeFile(pc + name, patternData(100 + i, i)));
        QVERIFY(writeFile(root + name, patternData(100 + i, i)));
        QVERIFY(setModified(pc + name, old) && setModified(root + name, old));
    }
    QVERIFY(writeFile(pc + QStringLiteral("/Games/g0/new.sav"), "only on the PC"));
    // Overwrites the copy made in the loop for i = 1, which leaves 19 of the 20 common files the
    // same.
    QVERIFY(writeFile(pc + QStringLiteral("/Games/g1/save1.sav"), "changed on the PC, another size"));
    QVERIFY(writeFile(pc + QStringLiteral("/Games/mod/map.bin"), "a new folder"));
    QVERIFY(writeFile(root + QStringLiteral("/Games/g2/old.sav"), "only on the console"));
    QVERIFY(writeFile(root + QStringLiteral("/Games/gone/x.sav"), "a folder only on the console"));

    const TreeListing remote = runToEnd(m_engine->listRemoteTree(QStringLiteral("/Games")));
    const TreeListing local = listLocalTree(pc + QStringLiteral("/Games"), 32);
    // 20 common files and their 4 folders, old.sav in g2, and the folder "gone" with its one file:
    // 27 entries.
    QCOMPARE(remote.size(), 20 + 4 + 1 + 2);
    if (!vsftpd) {
        const QStringList commands = console.commands();
        // One command for /Games, four for g0 to g3 and one for "gone". A walk that listed a
        // folder twice would show here.
        QCOMPARE(matching(commands, QStringLiteral("^MLSD ")).size(), 1 + 4 + 1); // one per folder
        QVERIFY(matching(commands, QStringLiteral("^(LIST|CWD)")).isEmpty());
        // Drops the listing's commands, so that the counts at the end cover the synchronization
        // and the second listing.
        console.clearCommands();
    }
    SyncOptions options;
    options.direction = SyncDirection(direction);
    options.deletions = true;
    SyncPlan plan = planSync(compareTrees(local, remote, options.criteria), options, FileSystemLimits(), "/Games");
    QCOMPARE(plan.same, 19);
    QStringList listed;
    for (SyncAction& a : plan.actions) {
        listed << syncActionText(a.kind) + QLatin1Char(' ') + a.row.path;
        // Deletions start unticked; without this they would not be carried out, and the two sides
        // would still differ at the end.
        a.ticked = true; // the deletions too
    }
    const bool up = direction == int(SyncDirection::Upload);
    // The folders found on one side, "mod" and "gone", are one row each and stand for the files in
    // them. The same five paths appear in both directions, in the order of their names.
    const QStringList expected = up ? QStringList{"upload g0/new.sav", "upload g1/save1.sav", "delete on the console g2/old.sav",
                                                  "delete on the console gone", "upload mod"}
                                    : QStringList{"delete on the PC g0/new.sav", "download g1/save1.sav", "download g2/old.sav",
                                                  "download gone", "delete on the PC mod"};
    QCOMPARE(listed, expected);
    const QList<quint64> ids = runToEnd(m_engine->addSyncPlan(plan.actions, pc + QStringLiteral("/Games"), "/Games"));
    QVERIFY(!ids.isEmpty());
    ::runToEnd(m_engine->run());
    QCOMPARE(m_engine->countIn(State::Failed), 0);
    // The two sides are now the same.
    const TreeListing after = runToEnd(m_engine->listRemoteTree(QStringLiteral("/Games")));
    SyncOptions bySize;
    // By size alone, so the result does not hang on the dates the copies were given.
    bySize.criteria = SyncCriteria::Size;
    bySize.deletions = true;
    const SyncPlan again = planSync(compareTrees(listLocalTree(pc + QStringLiteral("/Games"), 32), after, SyncCriteria::Size),
                                    bySize, FileSystemLimits(), "/Games");
    QVERIFY2(again.actions.isEmpty(), qPrintable(again.actions.isEmpty() ? QString() : again.actions.first().row.path));
    if (!vsftpd) {
        const QStringList commands = console.commands();
        // Uploaded are new.sav, save1.sav and map.bin; downloaded are save1.sav, old.sav and
        // x.sav.
        QCOMPARE(matching(commands, QStringLiteral("^STOR ")).size(), up ? 3 : 0);
        QCOMPARE(matching(commands, QStringLiteral("^RETR ")).size(), up ? 0 : 3);
        // Deleted on the console are old.sav and x.sav. The folder "gone" needs another command
        // and is not counted; when downloading, the deletions happen on the PC.
        QCOMPARE(matching(commands, QStringLiteral("^DELE ")).size(), up ? 2 : 0);
    }
}

// ---- "already exists" ----

void TestSync::existingQuestion_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("there"); // on the console before
    QTest::addColumn<bool>("consoleNewer");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("sent");
    QTest::newRow("skip, same size") << "Skip" << QByteArray(12, 'x') << false << "Skipped: complete" << false;
    // The file to send has 12 bytes, so 5 bytes count as another file that is in the way, while 12
    // bytes in the row above count as complete.
    QTest::newRow("skip, other size") << "Skip" << QByteArray(5, 'x') << false << "Skipped: exists (5 bytes there, 12 here)" << false;
    QTest::newRow("if different: other size") << "Overwrite if different size or newer" << QByteArray(5, 'x') << true << "Done" << true;
    QTest::newRow("if different: PC newer") << "Overwrite if different size or newer" << QByteArray(12, 'x') << false << "Done" << true;
    QTest::newRow("if different: same, console newer") << "Overwrite if different size or newer" << QByteArray(12, 'x') << true
                                                       << "Skipped: complete" << false;
    QTest::newRow("overwrite") << "Overwrite" << QByteArray(12, 'x') << true << "Done" << true;
}

void TestSync::existingQuestion()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, there);
    QFETCH(bool, consoleNewer);
    QFETCH(QString, state);
    QFETCH(bool, sent);
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    configure(console.address(), QStringLiteral("xbox"), QStringLiteral("xbox"), 1);
    const QString local = m_local->filePath(QStringLiteral("a.sav"));
    const QByteArray here("twelve bytes");
    QVERIFY(writeFile(local, here));
    QVERIFY(writeFile(console.root() + QStringLiteral("/a.sav"), there));
    const QDateTime now = QDateTime::currentDateTime();
    // The two dates lie a day apart, far more than any rounding of listed times could hide.
    QVERIFY(setModified(local, consoleNewer ? now.addDays(-1) : now));
    QVERIFY(setModified(console.root() + QStringLiteral("/a.sav"), consoleNewer ? now : now.addDays(-1)));
    QCOMPARE(runToEnd(m_engine->addUploads({local}, QStringLiteral("/"))), 1);
    // Queued before the run, because the question comes up in the middle of it.
    m_answers->pressed << button;
    ::runToEnd(m_engine->run());
    QCOMPARE(m_answers->asked.size(), 1);
    const ChoiceQuestion& asked = m_answers->asked.first();
    // Both copies with their sizes and dates.
    QVERIFY2(asked.text.contains(QStringLiteral("On the console: %1 bytes, ").arg(there.size())), qPrintable(asked.text));
    QVERIFY2(asked.text.contains(QStringLiteral("On the PC: 12 bytes, ")), qPrintable(asked.text));
    QCOMPARE(TransferEngine::stateText(m_engine->item(0)), state);
    // The console's copy is made of "x", so even at equal size its content shows whether the file
    // was sent.
    QCOMPARE(readFile(console.root() + QStringLiteral("/a.sav")), sent ? here : there);
}

// ---- Resume ----

void TestSync::resumeOnlyOntoMatchingBytes_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("inPlace"); // what the target holds before
    QTest::addColumn<bool>("resumed");    // REST at the target's size carries on; else sent whole
    // The second string is "1" where the transfer must carry on from the bytes in place, "0" where
    // it must start over.
    const char* cases[][2] = {{"our .part", "1"}, {"tail matches", "1"}, {"first 100 bytes differ", "0"}, {"tail differs", "0"}};
    for (bool upload : {true, false}) {
        for (const auto& c : cases) {
            if (upload && QLatin1String(c[0]) == QLatin1String("our .part"))
                continue; // an upload's own partial copy lives under the temporary name, within a run
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(upload ? "upload" : "download", c[0])))
                << upload << QString::fromLatin1(c[0]) << (c[1][0] == '1');
        }
    }
}

void TestSync::resumeOnlyOntoMatchingBytes()
{
    QFETCH(bool, upload);
    QFETCH(QString, inPlace);
    QFETCH(bool, resumed);
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    configure(console.address(), QStringLiteral("xbox"), QStringLiteral("xbox"), 1);
    const QByteArray source = patternData(300000, 7);
    // The copy in place is the first 200000 of 300000 bytes. The changes below overwrite bytes
    // without altering that length, so its size cannot tell a good copy from a bad one.
    const qint64 offset = 200000;
    QByteArray partial = source.left(offset);
    if (inPlace == QLatin1String("first 100 bytes differ"))
        partial.replace(0, 100, QByteArray(100, '\0'));
    // Overwrites bytes 199990 to 199999, the last ones before the point where a resume would carry
    // on.
    if (inPlace == QLatin1String("tail differs"))
        partial.replace(offset - 10, 10, QByteArray(10, '\0'));
    const QString local = m_local->filePath(QStringLiteral("game.bin"));
    const QString remote = console.root() + QStringLiteral("/game.bin");
    if (upload) {
        QVERIFY(writeFile(local, source));
        QVERIFY(writeFile(remote, partial));
        QCOMPARE(runToEnd(m_engine->addUploads({local}, QStringLiteral("/"))), 1);
    } else {
        QVERIFY(writeFile(remote, source));
        // The engine's own partial copy lies beside the target as game.bin.part; in the other rows
        // the partial bytes are under the final name.
        QVERIFY(writeFile(inPlace == QLatin1String("our .part") ? local + QStringLiteral(".part") : local, partial));
        m_engine->addDownload(QStringLiteral("/game.bin"), false, source.size(), local);
    }
    const QStringList& log = m_log;
    m_answers->pressed << QStringLiteral("Resume");
    ::runToEnd(m_engine->run());
    QVERIFY2(m_engine->countIn(State::Done) == 1, qPrintable(log.join(u'\n')));
    // Holds for each row, resumed or not. A resume onto differing bytes would give the right size
    // but the wrong content.
    QCOMPARE(readFile(upload ? remote : local), source);
    const QStringList commands = console.commands();
    const QString carriedOn = upload ? QStringLiteral("^STOR /game.bin$") : QStringLiteral("^RETR /game.bin$");
    // The resume: REST 200000 right before the transfer that goes on.
    const int restAt = int(commands.indexOf(QStringLiteral("REST %1").arg(offset)));
    // The check of the index covers a REST that came last in the list. Asking for the very next
    // command makes sure that the offset belongs to this transfer.
    const bool wentOn = restAt >= 0 && restAt + 1 < commands.size()
                        && commands.at(restAt + 1).contains(QRegularExpression(carriedOn));
    QCOMPARE(wentOn, resumed);
    const QStringList why = matching(log, QStringLiteral("is not resumed: .*differ"));
    // A refused resume must tell its reason in the log once; one that went on must log no such
    // line.
    QCOMPARE(why.size(), resumed ? 0 : 1);
    if (!resumed && upload) {
        // Sent whole under the temporary name, then renamed over the real one.
        QVERIFY(matching(commands, QStringLiteral("^STOR /game.bin$")).isEmpty());
        QCOMPARE(matching(commands, QStringLiteral("^RNTO /game.bin$")).size(), 1);
    }
}

// Builds a QCoreApplication without a display, which is enough here: the engine needs an event
// loop but no windows.
QTEST_GUILESS_MAIN(TestSync)
#include "test_sync.moc"
