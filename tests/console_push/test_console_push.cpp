/*
 * Pushes local files to three fake consoles on loopback addresses, and runs two plain downloads,
 * to check what the user is asked and which files land where. A fresh list, transfers and push are
 * built before each test function and data row, and the test then points list entries at the
 * fakes. Questions reach a scripted user through the policy set on the transfers; it records each
 * one, waits on timers and returns what the test's own function decides. A test must therefore set
 * that function before it starts anything that may ask.
 */
#include "peers.h"
#include "platform/tasks/run_to_end.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_push.h"
#include "services/console_transfers.h"
#include "test_files.h"
#include "transfer/transfer_engine.h"

#include <QCoroTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Answers like a user who takes a moment to read each box; counts how many boxes were open at
// once, and can hold a box open until the test lets it go.
struct SlowUser : TransferPolicy
{
    std::function<TransferAnswer(const TransferQuestion&)> answer;
    QList<TransferQuestion> asked;
    int open = 0;
    // High-water mark of open: 1 means no two questions overlapped, while a second ask() begun
    // during the first one's wait would leave 2 here for good.
    int mostOpen = 0;
    int delayMs = 60;
    bool hold = false; // the box stays open until release()
    // Becomes callable only once a held box is open, so a test can wait on it. It refers to a
    // local of the waiting ask(), so call it only while that box is held.
    std::function<void()> release;

    // The question is taken by value because the coroutine outlives the call that started it; its
    // own copy is still there after each co_await.
    QCoro::Task<TransferAnswer> ask(TransferQuestion question) override
    {
        asked << question;
        mostOpen = std::max(mostOpen, ++open);
        if (hold) {
            bool released = false;
            release = [&released] { released = true; };
            // Looks at the flag every 10 ms. Each co_await hands control back to the event loop,
            // so the test can go on checking things while the box stays open.
            while (!released) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(10);
                co_await timer;
            }
        } else {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delayMs);
            co_await timer;
        }
        --open;
        co_return answer(question);
    }
};

// Lets a test start a push and carry on while it is held at a question. The lists are copied into
// the coroutine, but result and ended point at the caller's variables, which must live until the
// push is over. ended is set last, so once it is true the result is complete.
QCoro::Task<> pushInto(ConsolePush* push, QStringList paths, QList<int> ids, ConsolePush::Result* result, bool* ended)
{
    *result = co_await push->send(paths, QStringLiteral("/E"), ids);
    *ended = true;
}

} // namespace

class TestConsolePush : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void oneQuestionForThePushAndOnlyTheRefusingConsoleFails();
    void consoleRemovedDuringTheWalk();
    void enginesOfOneQueueAskOneAfterTheOther();
    void preflightFlagsWhatMayNotArrive_data();
    void preflightFlagsWhatMayNotArrive();

private:
    Console* consoleFor(int i, const QString& password = QStringLiteral("xbox"));

    FakeConsole m_consoles[3];
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<ConsoleList> m_list;
    std::unique_ptr<ConsoleTransfers> m_transfers;
    std::unique_ptr<ConsolePush> m_push;
    // A plain member that init() assigns to rather than replaces, so the pointer given to
    // setPolicy() stays good for the whole test.
    SlowUser m_user;
};

void TestConsolePush::init()
{
    QString error;
    QVERIFY2(startOnOnePort(m_consoles, QStringList { "127.0.0.2", "127.0.0.3", "127.0.0.4" }, &error),
             qPrintable(error));
    m_local = std::make_unique<QTemporaryDir>();
    m_list = std::make_unique<ConsoleList>();
    TransferSettings settings;
    settings.retryWaitsMs = { 50 };
    settings.timeoutMs = 5000;
    // The list hands these settings on to consoles added later, so they are set before
    // consoleFor() adds any.
    m_list->setTransferSettings(settings);
    m_transfers = std::make_unique<ConsoleTransfers>(*m_list);
    m_push = std::make_unique<ConsolePush>(*m_list, *m_transfers);
    // QtTest runs all the functions on one object; without this reset, recorded questions,
    // counters and hold would leak from one test into the next.
    m_user = SlowUser();
    m_transfers->setPolicy(&m_user);
}

void TestConsolePush::cleanup()
{
    // Order matters: connections close while the fakes still run, posted events are delivered
    // while their receivers exist, and then the objects go in the reverse of the order init()
    // built them in.
    m_transfers->disconnectAll();
    QCoreApplication::sendPostedEvents();
    m_push.reset();
    m_transfers.reset();
    m_list.reset();
    for (FakeConsole& c : m_consoles)
        c.stop();
}

// Ties list entry i + 1 to fake console i and returns it. Call it once per index, in rising order:
// every index but 0 adds another console, and enginesOfOneQueueAskOneAfterTheOther() counts on
// index 0 having id 1. Another password than the default makes the fake refuse the log-in.
Console* TestConsolePush::consoleFor(int i, const QString& password)
{
    // The list's first console is console 1; the others are added.
    Console* console = i == 0 ? m_list->at(0) : m_list->add(QStringLiteral("Console %1").arg(i + 1));
    ConsoleProfile::Values evo;
    evo.address = m_consoles[i].address();
    evo.user = QStringLiteral("xbox");
    evo.password = password;
    console->evoProfile().setValues(evo);
    return console;
}

void TestConsolePush::oneQuestionForThePushAndOnlyTheRefusingConsoleFails()
{
    // The same game folder on three consoles; each working console holds an older, shorter
    // copy of one file, so each would ask "already exists".
    const QByteArray save = patternData(300000, 7);
    const QByteArray map = patternData(50000, 8);
    QVERIFY(writeFile(m_local->filePath(QStringLiteral("Game/save.dat")), save));
    QVERIFY(writeFile(m_local->filePath(QStringLiteral("Game/maps/one.map")), map));
    for (int i : { 0, 2 })
        QVERIFY(writeFile(m_consoles[i].root() + QStringLiteral("/E/Games/Game/save.dat"), patternData(1000, 99)));
    QList<int> ids;
    // The order of the ids is the order of result.consoles, so the console with the wrong password
    // is found at index 1, between two that work.
    ids << consoleFor(0)->id() << consoleFor(1, QStringLiteral("wrong"))->id() << consoleFor(2)->id();
    m_user.answer = [](const TransferQuestion& q) {
        TransferAnswer a;
        // Anything but "already exists" is cancelled, so an unexpected question cannot pass for an
        // agreed overwrite.
        a.choice = q.kind == TransferQuestion::Kind::AlreadyExists ? TransferAnswer::Choice::Overwrite
                                                                   : TransferAnswer::Choice::Cancel;
        // Makes the one answer count for the other console too: two consoles hold an old save.dat,
        // yet only one question is expected.
        a.forRest = true;
        return a;
    };

    const ConsolePush::Result result
        = runToEnd(m_push->send({ m_local->filePath(QStringLiteral("Game")) }, QStringLiteral("/E/Games"), ids));

    QVERIFY(!result.cancelled);
    QCOMPARE(result.consoles.size(), 3);
    // Asked once for the whole push, never two boxes at once, and the box names its console.
    QCOMPARE(m_user.asked.size(), 1);
    QCOMPARE(m_user.mostOpen, 1);
    QCOMPARE(m_user.asked.first().kind, TransferQuestion::Kind::AlreadyExists);
    QVERIFY(!m_user.asked.first().console.isEmpty());
    QVERIFY(questionText(m_user.asked.first()).text.startsWith(m_user.asked.first().console + QStringLiteral(": ")));
    for (int i : { 0, 2 }) {
        QVERIFY2(result.consoles.at(i).ok(), qPrintable(result.consoles.at(i).refusal));
        QCOMPARE(readFile(m_consoles[i].root() + QStringLiteral("/E/Games/Game/save.dat")), save);
        QCOMPARE(readFile(m_consoles[i].root() + QStringLiteral("/E/Games/Game/maps/one.map")), map);
    }
    // The console that refused the log-in fails its own items alone.
    const ConsolePush::Outcome& refused = result.consoles.at(1);
    QVERIFY(!refused.ok());
    QVERIFY2(refused.refusal.contains(QStringLiteral("refused the log-in")), qPrintable(refused.refusal));
    QVERIFY(!QFileInfo::exists(m_consoles[1].root() + QStringLiteral("/E/Games/Game")));
    // The push's answer ends with it: the next push asks again.
    QVERIFY(writeFile(m_local->filePath(QStringLiteral("Game/save.dat")), patternData(300001, 9)));
    runToEnd(m_push->send({ m_local->filePath(QStringLiteral("Game")) }, QStringLiteral("/E/Games"), { ids.first() }));
    // asked still holds the first push's question, so 2 means exactly one new one. The new file
    // differs in both length and pattern, so the old copy cannot be mistaken for it.
    QCOMPARE(m_user.asked.size(), 2);
    QCOMPARE(readFile(m_consoles[0].root() + QStringLiteral("/E/Games/Game/save.dat")), patternData(300001, 9));
}

void TestConsolePush::consoleRemovedDuringTheWalk()
{
    // A name the console's drives cannot hold stops the walk at its question; meanwhile the
    // console cannot be taken out of the list.
    QVERIFY(writeFile(m_local->filePath(QStringLiteral("Up/fits.bin")), patternData(1000, 1)));
    // 54 characters in all, 50 times "n" and ".bin", against the 8 of fits.bin, which has to
    // arrive although its neighbour is skipped.
    QVERIFY(writeFile(m_local->filePath(QStringLiteral("Up/") + QString(50, QLatin1Char('n')) + QStringLiteral(".bin")),
                      patternData(10, 2)));
    Console* first = consoleFor(0);
    Console* second = consoleFor(1);
    // Set before the push starts, since the first question looks at hold as soon as it is asked.
    m_user.hold = true;
    m_user.answer = [](const TransferQuestion&) {
        TransferAnswer a;
        a.choice = TransferAnswer::Choice::Skip; // "Skip these"
        return a;
    };
    bool ended = false;
    ConsolePush::Result result;
    QCoro::Task<> task = pushInto(m_push.get(), { m_local->filePath(QStringLiteral("Up")) },
                                  { first->id(), second->id() }, &result, &ended);
    // Once release is set the box is known to be open, so the checks up to release() run while the
    // push stands still and do not depend on timing.
    QTRY_VERIFY(m_user.release);
    QVERIFY(first->transfers().isWalking());
    QVERIFY(m_transfers->isBusy(first));
    QVERIFY(!m_list->remove(first));
    QVERIFY2(m_list->refusalOf(first).contains(QStringLiteral("being sent files")),
             qPrintable(m_list->refusalOf(first)));
    m_user.release();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    // One question for both consoles: the same entries do not fit on either.
    QCOMPARE(m_user.asked.size(), 1);
    QCOMPARE(m_user.asked.first().kind, TransferQuestion::Kind::UnfitNames);
    QVERIFY2(result.consoles.at(0).ok() && result.consoles.at(1).ok(), qPrintable(result.consoles.at(0).refusal));
    QCOMPARE(readFile(m_consoles[1].root() + QStringLiteral("/E/Up/fits.bin")), patternData(1000, 1));
    // Done: now it goes.
    QVERIFY(!m_transfers->isBusy(first));
    // This works only because second stays behind: the list refuses to remove its last console.
    QVERIFY(m_list->remove(first));
}

void TestConsolePush::enginesOfOneQueueAskOneAfterTheOther()
{
    // Two consoles' downloads meet files in the way at the same moment: their questions come
    // one after the other, in the order they were asked, each answered on its own.
    for (int i : { 0, 1 })
        QVERIFY(writeFile(m_consoles[i].root() + QStringLiteral("/f.bin"), patternData(4000, quint32(i))));
    Console* const consoles[2] { consoleFor(0), consoleFor(1) };
    QStringList targets;
    for (int i : { 0, 1 }) {
        targets << m_local->filePath(QStringLiteral("f%1.bin").arg(i));
        // Three bytes in the way of a 4000-byte download: they bring up the question, and
        // afterwards show whether the file was replaced or left alone.
        QVERIFY(writeFile(targets.last(), "old"));
        consoles[i]->transfers().addDownload(QStringLiteral("/f.bin"), false, 4000, targets.last());
    }
    // A longer wait widens the time in which the second engine's question would overlap the first,
    // if the two were not queued.
    m_user.delayMs = 150;
    m_user.answer = [](const TransferQuestion& q) {
        TransferAnswer a;
        // Opposite answers without forRest: console 1 overwrites and console 2 skips, so an answer
        // applied to the wrong console shows up in the files.
        a.choice = q.consoleId == 1 ? TransferAnswer::Choice::Overwrite : TransferAnswer::Choice::Skip;
        return a;
    };
    m_transfers->startAll();
    // The count is part of the condition so that the wait cannot end before both questions were
    // asked.
    QTRY_VERIFY_WITH_TIMEOUT(!m_transfers->isRunning() && m_user.asked.size() == 2, 20000);
    QCOMPARE(m_user.mostOpen, 1);
    QCOMPARE(readFile(targets.at(0)), patternData(4000, 0));
    QCOMPARE(readFile(targets.at(1)), QByteArray("old"));
}

// The upload's one question before anything is sent lists what cannot go (too long a name) and,
// apart, what may not arrive as it is (a name outside printable ASCII, a game cache drive): both
// are offered to skip, and only what cannot go is refused outright.
void TestConsolePush::preflightFlagsWhatMayNotArrive_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("answer"); // TransferAnswer::Choice
    // -1 means that no question may come at all; 0 means one comes but lists nothing of this sort.
    QTest::addColumn<int>("unfit");
    QTest::addColumn<int>("doubtful");
    QTest::addColumn<QStringList>("buttons");
    // Written in sorted order, because the test sorts what it finds: the accented "caf..." comes
    // before "ok.sav". An empty list also stands for a cancelled push.
    QTest::addColumn<QStringList>("arrived");
    using C = TransferAnswer::Choice;
    const QString accented = QStringLiteral("caf\u00e9.sav");
    const QString tooLong = QStringLiteral("a_name_that_is_much_too_long_for_the_console.xbe");
    const QStringList skipSendCancel{"Skip these", "Send them", "Cancel"};
    QTest::newRow("a name outside printable ASCII, skipped")
        << "/E" << QStringList{"ok.sav", accented} << int(C::Skip) << 0 << 1 << skipSendCancel << QStringList{"ok.sav"};
    QTest::newRow("a name outside printable ASCII, sent")
        << "/E" << QStringList{"ok.sav", accented} << int(C::GoOn) << 0 << 1 << skipSendCancel
        << QStringList{accented, "ok.sav"};
    QTest::newRow("onto the X: cache, sent") << "/X/cache" << QStringList{"ok.sav"} << int(C::GoOn) << 0 << 1
                                             << skipSendCancel << QStringList{"ok.sav"};
    QTest::newRow("onto the Z: cache, cancelled")
        << "/Z" << QStringList{"ok.sav"} << int(C::Cancel) << 0 << 1 << skipSendCancel << QStringList{};
    // With both sorts present the middle button changes its text, and GoOn drops only the
    // 48-character name: of three files, the accented one and ok.sav arrive.
    QTest::newRow("too long and outside ASCII: skip only what does not fit")
        << "/E" << QStringList{"ok.sav", accented, tooLong} << int(C::GoOn) << 1 << 1
        << QStringList{"Skip these", "Skip only what does not fit", "Cancel"} << QStringList{accented, "ok.sav"};
    QTest::newRow("too long only: the question as it was") << "/E" << QStringList{"ok.sav", tooLong} << int(C::Skip)
                                                           << 1 << 0 << QStringList{"Skip these", "Cancel"}
                                                           << QStringList{"ok.sav"};
    // Cancel is a tripwire here: if a question did come, the push would stop and ok.sav would be
    // missing.
    QTest::newRow("nothing to flag: no question") << "/E" << QStringList{"ok.sav"} << int(C::Cancel) << -1 << -1
                                                  << QStringList{} << QStringList{"ok.sav"};
}

void TestConsolePush::preflightFlagsWhatMayNotArrive()
{
    QFETCH(QString, target);
    QFETCH(QStringList, names);
    QFETCH(int, answer);
    QFETCH(int, unfit);
    QFETCH(int, doubtful);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, arrived);
    QStringList paths;
    for (const QString& name : names) {
        // The files themselves are pushed, not the folder Up, so they land directly in the target,
        // where the listing below looks for them.
        paths << m_local->filePath(QStringLiteral("Up/") + name);
        QVERIFY(writeFile(paths.last(), patternData(100, 1)));
    }
    m_user.delayMs = 0;
    m_user.answer = [answer](const TransferQuestion&) {
        TransferAnswer a;
        a.choice = TransferAnswer::Choice(answer);
        return a;
    };
    Console* console = consoleFor(0);
    const ConsolePush::Result result = runToEnd(m_push->send(paths, target, {console->id()}));
    if (unfit < 0) {
        QCOMPARE(m_user.asked.size(), 0);
    } else {
        QCOMPARE(m_user.asked.size(), 1);
        const TransferQuestion& q = m_user.asked.first();
        QCOMPARE(q.kind, TransferQuestion::Kind::UnfitNames);
        QCOMPARE(q.unfit.size(), unfit);
        QCOMPARE(q.doubtful.size(), doubtful);
        QCOMPARE(questionText(q).buttons, buttons);
        // On /E the doubt is about the name; on the other targets the name is plain and the drive
        // itself is the reason given.
        if (target != QLatin1String("/E"))
            QVERIFY2(q.doubtful.first().contains(QStringLiteral("a game cache the console may clear")),
                     qPrintable(q.doubtful.first()));
    }
    QCOMPARE(result.cancelled, arrived.isEmpty());
    const QString folder = m_consoles[0].root() + target;
    // A folder that was never made lists as empty, which is what the cancelled row expects. The
    // sort below makes the order independent of how QDir lists names.
    QStringList there = QDir(folder).entryList(QDir::Files);
    there.sort();
    QCOMPARE(there, arrived);
}

// Runs on a QCoreApplication, which gives timers and coroutines their event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestConsolePush)
#include "test_console_push.moc"
