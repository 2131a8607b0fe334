// The transfer engine without a window: whole trees both ways with one and several workers,
// resume, recovery when the console drops or goes off, the console's limits, questions, and the
// faults a hostile server or an odd local disk shows, against the fake console and vsftpd.

#include "peers.h"
#include "small_disk.h"
#include "platform/errors.h"
#include "platform/files/local_files.h"
#include "platform/ftp/ftp_client.h"
#include "platform/tasks/run_to_end.h"
#include "test_files.h"
#include "test_trees.h"
#include "transfer/file_jobs.h"
#include "transfer/local_name.h"
#include "transfer/transfer_engine.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

namespace {

using State = TransferItem::State;

struct Server
{
    std::unique_ptr<FakeConsole> console;
    std::unique_ptr<Vsftpd> vsftpd;
    QString address() const { return console ? console->address() : vsftpd->address(); }
    QString root() const { return console ? console->root() : vsftpd->root(); }
    QString user() const { return console ? QStringLiteral("xbox") : vsftpd->user(); }
    QString password() const { return console ? QStringLiteral("xbox") : vsftpd->password(); }
};

// ConsoleReal: a console as one is on a home network, its 100 Mbit card shared by every data
// connection and each reply a few milliseconds late.
enum class Peer { ConsoleUnix, ConsoleDos, ConsoleReal, Vsftpd };

bool startServer(Server& server, Peer peer, QString* error)
{
    if (peer == Peer::Vsftpd) {
        server.vsftpd = std::make_unique<Vsftpd>();
        if (!server.vsftpd->start()) {
            *error = server.vsftpd->errorString();
            return false;
        }
        return true;
    }
    server.console = std::make_unique<FakeConsole>();
    FakeConsole::Options options;
    options.listStyle = peer == Peer::ConsoleDos ? FakeConsole::Dos : FakeConsole::Unix;
    if (peer == Peer::ConsoleReal) {
        options.wireBytesPerSecond = 11'500'000;
        options.replyDelayMs = 3;
    }
    if (!server.console->start(options)) {
        *error = server.console->errorString();
        return false;
    }
    return true;
}

// Answers the engine's questions from a list and records them.
// The answers are given by button, as a user presses them on the question's own wording.
struct Answers : TransferPolicy
{
    QList<ChoiceAnswer> queued;
    QList<ChoiceQuestion> asked;
    QList<TransferQuestion> typed;
    QCoro::Task<TransferAnswer> ask(TransferQuestion q) override
    {
        const ChoiceQuestion shown = questionText(q);
        asked << shown;
        typed << q;
        const ChoiceAnswer pressed = queued.isEmpty() ? ChoiceAnswer{shown.cancelIndex(), false} : queued.takeFirst();
        co_return answerOf(q, pressed);
    }
};

// Collects the states in row order, which lets a test compare the whole queue with one list, such
// as Done, Failed, Done, instead of checking row by row.
QList<State> states(const TransferEngine& engine)
{
    QList<State> all;
    for (int i = 0; i < engine.count(); ++i)
        all << engine.item(i).state;
    return all;
}

// Builds the text shown when a check on the queue fails: a line per row with the remote path, the
// state as its enum number and the error. Without it a failed count would not tell which item went
// wrong or why.
QString describe(const TransferEngine& engine)
{
    QStringList rows;
    for (int i = 0; i < engine.count(); ++i) {
        const TransferItem& item = engine.item(i);
        rows << QStringLiteral("%1 [%2] %3").arg(item.remotePath).arg(int(item.state)).arg(item.error);
    }
    return rows.join(QLatin1Char('\n'));
}

// Keeps the entries in which the pattern is found anywhere, in their old order and with repeats.
// Callers therefore anchor with ^ to match the command word itself, and can use the size of the
// result as the number of times a command was sent.
QStringList matching(const QStringList& commands, const QString& pattern)
{
    return commands.filter(QRegularExpression(pattern));
}

// An upload renamed into place: an RNTO onto a name that is not a temporary one (the check
// whether RNFR and RNTO may go together renames a temporary name onto itself).
const QString renamedIntoPlace = QStringLiteral("^RNTO .*(?<!\\.part)$");

// Direction, remote path, size and "/" for a folder of every row.
QStringList rows(const TransferEngine& engine)
{
    QStringList all;
    for (int row = 0; row < engine.count(); ++row) {
        const TransferItem& item = engine.item(row);
        // A folder gets a slash after its path and shows its size as -1, for example "up /up/Top/
        // -1", while a file gives "up /up/Top/b.txt 2". Comparing these lines checks order, kind,
        // direction and size in one go.
        all << QStringLiteral("%1 %2%3 %4")
                   .arg(item.direction == TransferItem::Direction::Upload ? QStringLiteral("up") : QStringLiteral("down"),
                        item.remotePath, item.folder ? QStringLiteral("/") : QString())
                   .arg(item.size);
    }
    return all;
}

// Runs the engine until it ends, whether it was started here or is running already.
void runToEnd(TransferEngine& engine, int timeoutMs = 60000)
{
    // A run that is already going, as after retryFailed, must not be started a second time, so
    // this branch just waits for it while events are processed. The time limit applies to this
    // branch alone. A timeout records the failure and returns from this helper, not from the
    // calling test. In the other case the leading :: is needed, because inside this namespace the
    // plain name would find this function and hide the global one that takes the result of run().
    if (engine.isRunning()) {
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isRunning(), timeoutMs);
        return;
    }
    ::runToEnd(engine.run());
}

} // namespace

class TestTransferEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void safeLocalNames_data();
    void safeLocalNames();
    void temporaryNamesFit();
    void treeRoundTrip_data();
    void treeRoundTrip();
    void severalFilesAtOnce();
    void fileWaitsForItsFolder();
    void largeFileKeepsWireBusy_data();
    void largeFileKeepsWireBusy();
    void hostileNamesStayInside();
    void dropMidFileGoesOnByItself();
    void consoleOffAndBack();
    void givesUpWithReason();
    void sessionEndedByServer();
    void silentConsoleIsShown();
    void backAsSoonAsTheConsole_data();
    void backAsSoonAsTheConsole();
    void wholeWaitsWhileTheConsoleAnswers();
    void downloadsKeepToTheDisk_data();
    void downloadsKeepToTheDisk();
    void tooLittleRoomAsksFirst_data();
    void tooLittleRoomAsksFirst();
    void silentConsoleTimesOut_data();
    void silentConsoleTimesOut();
    void leftoverTemporaryUpload_data();
    void leftoverTemporaryUpload();
    void resumeUpload_data();
    void resumeUpload();
    void refusedRestartOffersOverwrite();
    void renameRefusals_data();
    void renameRefusals();
    void passiveAhead_data();
    void passiveAhead();
    void listingPassiveWithFolderChange();
    void preflightCheck();
    void uploadWalkOrder();
    void uploadWalkInSteps();
    void answersForAll_data();
    void answersForAll();
    void noDuplicates();
    void failingItemDoesNotStopQueue();
    void abortOffersToDropRest();
    void abortEndsAStalledStep();
    void meterStopsWhileAsking();
    void hostileServerAndOddDisk_data();
    void hostileServerAndOddDisk();

private:
    // Points the engine at a started server with that server's own login. One worker is the
    // default because it makes the order of the items predictable; tests that are about parallel
    // work pass a higher number.
    void configure(const Server& server, int workers = 1)
    {
        configureAt(server.address(), workers, server.user(), server.password());
    }
    // Takes the address as text for tests that hold a FakeConsole directly, since they stop and
    // restart it or log in with a wrong name. The default login is the one Server reports for the
    // fake console.
    void configureAt(const QString& address, int workers, const QString& user = QStringLiteral("xbox"),
                     const QString& password = QStringLiteral("xbox"));

    std::unique_ptr<TransferEngine> m_engine;
    // The engine is given a bare pointer to this object as its policy. Members are destroyed in
    // reverse order, which would end the answers before the engine; cleanup avoids that by
    // resetting the engine first.
    std::unique_ptr<Answers> m_answers;
    // The local side of each test. The folder stays until the next init replaces it or the test
    // object goes, so it still exists while cleanup shuts the engine down.
    std::unique_ptr<QTemporaryDir> m_local;
};

void TestTransferEngine::init()
{
    m_engine = std::make_unique<TransferEngine>();
    m_answers = std::make_unique<Answers>();
    m_engine->questions().setPolicy(m_answers.get());
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
}

void TestTransferEngine::cleanup()
{
    if (m_engine) {
        // The tests' own listeners lived on their stack.
        disconnect(m_engine.get(), nullptr, this, nullptr);
        // The listeners are cut off before this call, since a signal sent during it would reach
        // lambdas whose captured locals no longer exist. A Server declared in the test has also
        // been destroyed at this point, so the engine has to let go of its connections with no one
        // at the other end.
        m_engine->disconnectAll();
    }
    m_engine.reset();
}

// Sets the endpoint and the settings together, replacing what was there before. A test that wants
// one other value calls this first, then reads the settings back, changes that value and sets them
// again, as silentConsoleTimesOut does.
void TestTransferEngine::configureAt(const QString& address, int workers, const QString& user, const QString& password)
{
    FtpEndpoint endpoint;
    endpoint.host = address;
    endpoint.user = user;
    endpoint.password = password;
    endpoint.passive = true;
    m_engine->setEndpoint(endpoint);
    TransferSettings settings;
    settings.maxWorkers = workers;
    // Four waits give four tries after the first failure, which is where "try 1 of 4" to "try 4 of
    // 4" in givesUpWithReason comes from. Together they last 3 seconds: long enough for a console
    // that comes back after 700 ms, short enough for a test that uses them all up. Changing the
    // number or the lengths affects both tests.
    settings.retryWaitsMs = {200, 400, 800, 1600};
    // Well above what a healthy local server needs, so that a slow test machine does not trigger
    // it. abortEndsAStalledStep depends on it being much longer than the one second it allows for
    // an abort.
    settings.timeoutMs = 5000;
    m_engine->setSettings(settings);
}

// ---- Names ----

void TestTransferEngine::safeLocalNames_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("local"); // "<refused>" when refused
    // Says whether safeLocalName should report that it altered the name. In the refused rows the
    // value is a filler, because the test compares it only when a name was made.
    QTest::addColumn<bool>("changed");
    QTest::newRow("plain") << "Halo 2" << "Halo 2" << false;
    QTest::newRow("dot dot") << ".." << "<refused>" << false;
    QTest::newRow("dot") << "." << "<refused>" << false;
    QTest::newRow("empty") << "" << "<refused>" << false;
    // Each slash turns into one underscore and the dots stay. "../../etc/passwd" becomes
    // ".._.._etc_passwd", a single name without a separator, which can no longer lead out of the
    // folder it is joined to.
    QTest::newRow("slash") << "../../etc/passwd" << ".._.._etc_passwd" << true;
    QTest::newRow("backslash") << "..\\..\\boot.ini" << ".._.._boot.ini" << true;
    // The colon and the backslash are replaced one by one, which is why two underscores follow the
    // C.
    QTest::newRow("drive letter") << "C:\\evil" << "C__evil" << true;
    // Only the escape character and the delete character are replaced. The "[2J" between them is
    // printable text and stays; without the escape character in front it no longer acts on a
    // terminal that prints the name.
    QTest::newRow("control characters") << QStringLiteral("a\x1b[2Jb\x7f") << "a_[2Jb_" << true;
    // The lone surrogate 0xDCE9 carries the raw byte 0xE9, which is not valid UTF-8 by itself. The
    // local name has the letter with that code, U+00E9, and this counts as the same name, so
    // changed is false.
    QTest::newRow("byte outside UTF-8") << QStringLiteral("caf") + QChar(0xDCE9) << QStringLiteral("caf\u00e9") << false;
    QTest::newRow("dots inside") << "...hidden.." << "...hidden.." << false;
    // Only a leading tilde is replaced, since that is the place where a shell or a path helper may
    // read it as a home folder. The row "tilde inside" shows that it is kept elsewhere.
    QTest::newRow("home of an account") << "~daemon" << "_daemon" << true;
    QTest::newRow("home") << "~" << "_" << true;
    QTest::newRow("tilde inside") << "a~b" << "a~b" << false;
    // 250 bytes leave room for ".part"; the extension stays, and no character is split.
    QTest::newRow("fits exactly") << QString(250, u'n') << QString(250, u'n') << false;
    // The 300 letters and ".xbe" make 304 bytes. The stem is cut to 246, so that with the four
    // bytes of the extension the name has exactly 250. With ".part" added later it reaches 255
    // bytes, the usual longest file name on Linux.
    QTest::newRow("too long") << QString(300, u'n') + QStringLiteral(".xbe") << QString(246, u'n') + QStringLiteral(".xbe") << true;
    QTest::newRow("too long, no extension") << QString(260, u'n') << QString(250, u'n') << true;
    // The limit counts bytes, not characters: 123 letters of two bytes are 246 bytes, and ".sav"
    // brings them to 250. A cut by characters would leave the name far too long.
    QTest::newRow("too long, two-byte characters") << QString(200, QChar(0xE9)) + QStringLiteral(".sav")
                                                   << QString(123, QChar(0xE9)) + QStringLiteral(".sav") << true;
    // Here the part after the dot is itself longer than the limit, so it cannot be kept whole. The
    // name is cut at the end like one without an extension: 2 bytes for "a." and 248 more make
    // 250.
    QTest::newRow("too long, extension too long to keep") << QStringLiteral("a.") + QString(300, u'x')
                                                          << QStringLiteral("a.") + QString(248, u'x') << true;
}

void TestTransferEngine::safeLocalNames()
{
    QFETCH(QString, server);
    QFETCH(QString, local);
    QFETCH(bool, changed);
    bool wasChanged = false;
    const std::optional<QString> made = safeLocalName(server, &wasChanged);
    // A refused name comes back as an empty optional, and the marker "<refused>" lets one
    // comparison cover both results. The flag was set to false beforehand, so a function that does
    // not touch it for an unchanged name passes as well.
    QCOMPARE(made.value_or(QStringLiteral("<refused>")), local);
    if (made)
        QCOMPARE(wasChanged, changed);
}

// An upload's temporary name fits in the console's 42 bytes, and two long names that differ only
// at the end never share one.
void TestTransferEngine::temporaryNamesFit()
{
    // A short name is only extended: 11 bytes and the 5 of ".part" are 16, well under 42, so the
    // temporary name stays readable.
    QCOMPARE(temporaryUploadName(QStringLiteral("default.xbe"), 42), QStringLiteral("default.xbe.part"));
    // Both names have 41 bytes and would have 46 with the ending. Fitting ".part" into 42 leaves
    // 37 bytes for the rest, and the first 40 letters are the same in both, so simply cutting the
    // end off would give two files one temporary name. Two workers could then write into the same
    // file.
    const QString a = QString(40, QLatin1Char('n')) + QStringLiteral("a");
    const QString b = QString(40, QLatin1Char('n')) + QStringLiteral("b");
    const QString wide = QString(21, QChar(0xE9)); // 42 bytes on the wire
    QStringList made;
    for (const QString& name : {a, b, wide}) {
        const QString temporary = temporaryUploadName(name, 42);
        // The size is taken after conversion to UTF-8, as the limit is about bytes on the wire.
        // For the third name, 21 characters that already fill the 42 bytes, a check of the
        // character count would prove nothing.
        QVERIFY2(temporary.toUtf8().size() <= 42, qPrintable(temporary));
        QVERIFY(temporary.endsWith(QStringLiteral(".part")));
        QVERIFY(temporary != name);
        made << temporary;
    }
    QVERIFY(made.at(0) != made.at(1));
}

// ---- Trees ----

void TestTransferEngine::treeRoundTrip_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<int>("workers");
    for (int workers : {1, 3}) {
        QTest::addRow("fake console, Unix listing, %d", workers) << Peer::ConsoleUnix << workers;
        QTest::addRow("fake console, DOS listing, %d", workers) << Peer::ConsoleDos << workers;
        QTest::addRow("console with a narrow wire and slow replies, %d", workers) << Peer::ConsoleReal << workers;
        QTest::addRow("vsftpd, %d", workers) << Peer::Vsftpd << workers;
    }
}

void TestTransferEngine::treeRoundTrip()
{
    QFETCH(Peer, peer);
    QFETCH(int, workers);
    Server server;
    QString error;
    QVERIFY2(startServer(server, peer, &error), qPrintable(error));
    const QList<TreeFile> tree = sampleTree();
    QVERIFY(writeRawTree(server.root() + QStringLiteral("/src"), tree));
    const auto tidy = qScopeGuard([&] { removeRawNames(server.root() + QStringLiteral("/src"), tree); });
    configure(server, workers);

    // Down: the whole folder, into a local folder of another name.
    const QString down = m_local->filePath(QStringLiteral("copy"));
    m_engine->addDownload(QStringLiteral("/src"), true, -1, down);
    runToEnd(m_engine->run());
    QVERIFY2(m_engine->countIn(State::Failed) == 0, qPrintable(describe(*m_engine)));
    QCOMPARE(readTree(down), expectedLocal(tree));
    QVERIFY(m_answers->asked.isEmpty());

    // Up again, into a new folder on the server. The name outside printable ASCII is asked about
    // once before anything is sent (the console's own drives may garble it); "Send them".
    m_engine->clearFinished();
    QCOMPARE(m_engine->count(), 0);
    m_answers->queued << ChoiceAnswer{1, false};
    QCOMPARE(runToEnd(m_engine->addUploads({down}, QStringLiteral("/"))), expectedLocal(tree).size() + 1);
    QCOMPARE(m_answers->typed.size(), 1);
    QCOMPARE(m_answers->typed.first().kind, TransferQuestion::Kind::UnfitNames);
    QCOMPARE(m_answers->typed.first().unfit, QStringList());
    QCOMPARE(m_answers->typed.first().doubtful.size(), 1);
    QCOMPARE(m_answers->asked.first().buttons.at(1), QStringLiteral("Send them"));
    runToEnd(m_engine->run());
    QVERIFY2(m_engine->countIn(State::Failed) == 0, qPrintable(describe(*m_engine)));
    QCOMPARE(readTree(server.root() + QStringLiteral("/copy")), expectedLocal(tree));
    QCOMPARE(m_answers->asked.size(), 1);

    if (server.console) {
        // One TYPE per connection, no PWD, a folder's contents listed once, and every file
        // sent once under a temporary name, then renamed into place.
        const QStringList commands = server.console->commands();
        QVERIFY(matching(commands, QStringLiteral("^TYPE ")).size() <= workers);
        QCOMPARE(matching(commands, QStringLiteral("^PWD")).size(), 0);
        QCOMPARE(matching(commands, QStringLiteral("^LIST")).size(), 5); // each folder down; none up, all new
        const QStringList stored = matching(commands, QStringLiteral("^STOR "));
        QCOMPARE(stored.size(), 7);
        QCOMPARE(QSet<QString>(stored.cbegin(), stored.cend()).size(), 7); // each file once
        QCOMPARE(matching(stored, QStringLiteral("\\.part$")).size(), 7);
        QCOMPARE(matching(commands, renamedIntoPlace).size(), 7);
    }
}

// Two workers move two files at the same moment.
void TestTransferEngine::severalFilesAtOnce()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        QVERIFY(writeFile(server.root() + QLatin1Char('/') + QLatin1String(name), patternData(600000, 7)));
    // At 200 KiB a second a file of 600,000 bytes takes about three seconds. That is time enough
    // for two transfers to overlap and for the timer below to read the speed several times; at
    // full speed on one machine both could be missed.
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(200 * 1024));
    configure(server, 2);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        m_engine->addDownload(QStringLiteral("/") + QLatin1String(name), false, 600000, m_local->filePath(QLatin1String(name)));
    int mostAtOnce = 0;
    // The summary's speed, read as the panel reads it.
    double fastest = 0;
    QTimer panel;
    connect(&panel, &QTimer::timeout, this, [&] { fastest = qMax(fastest, m_engine->progress().bytesPerSecond); });
    panel.start(250);
    // Counts the files that are running and have moved at least one byte, each time progress is
    // reported. Asking for the byte matters, since an item may be Running while it is still
    // connecting, which would not prove that two files move together.
    connect(m_engine.get(), &TransferEngine::fileProgress, this, [&] {
        int moving = 0;
        for (int i = 0; i < m_engine->count(); ++i)
            moving += m_engine->item(i).state == State::Running && m_engine->item(i).done > 0;
        mostAtOnce = qMax(mostAtOnce, moving);
    });
    runToEnd(m_engine->run());
    QCOMPARE(states(*m_engine), (QList<State>{State::Done, State::Done, State::Done}));
    // Tests both sides of the limit: less than two means the files went one after another, more
    // than two that the engine went beyond the number of workers it was given.
    QCOMPARE(mostAtOnce, 2);
    QVERIFY2(fastest > 100 * 1024, qPrintable(QString::number(fastest)));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        QVERIFY(readFile(m_local->filePath(QLatin1String(name))) == patternData(600000, 7));
    // Two connections logged in, no more.
    QCOMPARE(matching(server.console->commands(), QStringLiteral("^USER ")).size(), 2);
}

// With three workers, a file is sent only once its folder exists: every MKD comes before the
// STORs into it.
void TestTransferEngine::fileWaitsForItsFolder()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QString top = m_local->filePath(QStringLiteral("Tool"));
    for (int i = 0; i < 4; ++i) {
        QVERIFY(writeFile(top + QStringLiteral("/f%1.bin").arg(i), patternData(20000, i)));
        QVERIFY(writeFile(top + QStringLiteral("/sub/deeper/g%1.bin").arg(i), patternData(1000, i)));
    }
    configure(server, 3);
    QCOMPARE(runToEnd(m_engine->addUploads({top}, QStringLiteral("/"))), 1 + 4 + 1 + 1 + 4);
    runToEnd(m_engine->run());
    QVERIFY2(m_engine->countIn(State::Done) == m_engine->count(), qPrintable(describe(*m_engine)));
    const QStringList commands = server.console->commands();
    for (const QString& folder : {QStringLiteral("/Tool"), QStringLiteral("/Tool/sub/deeper")}) {
        const int made = int(commands.indexOf(QStringLiteral("MKD ") + folder));
        QVERIFY2(made >= 0, qPrintable(folder));
        const QStringList stores = matching(commands, QStringLiteral("^STOR %1/[^/]+$").arg(QRegularExpression::escape(folder)));
        QCOMPARE(stores.size(), 4);
        for (const QString& store : stores)
            QVERIFY2(commands.indexOf(store) > made, qPrintable(store));
    }
    QCOMPARE(readTree(server.root() + QStringLiteral("/Tool")), readTree(top));
}

// On a console with a narrow wire and slow replies, small files leave the wire idle while they
// wait for replies: with two connections, a large file queued after many small ones (its folder
// deep and last) streams while the small ones move, its folder made or listed ahead of its turn;
// the rows stay in the order of the tree.
void TestTransferEngine::largeFileKeepsWireBusy_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

void TestTransferEngine::largeFileKeepsWireBusy()
{
    QFETCH(bool, upload);
    FakeConsole console;
    FakeConsole::Options options;
    options.wireBytesPerSecond = 3'000'000;
    options.replyDelayMs = 3;
    QVERIFY2(console.start(options), qPrintable(console.errorString()));
    const QString tree = upload ? m_local->filePath(QStringLiteral("Game")) : console.root() + QStringLiteral("/Game");
    for (int i = 0; i < 24; ++i)
        QVERIFY(writeFile(tree + QStringLiteral("/a/s%1.bin").arg(i, 2, 10, QLatin1Char('0')), patternData(2000, i)));
    QVERIFY(writeFile(tree + QStringLiteral("/b/deep/pack.bin"), patternData(3 << 20, 99)));
    configureAt(console.address(), 2);
    QStringList events; // "+path" when a file's data begins, "-path" when it ends
    connect(m_engine.get(), &TransferEngine::transferBegun, this,
            [&](quint64 id, qint64) { events << QStringLiteral("+") + m_engine->find(id)->remotePath; });
    connect(m_engine.get(), &TransferEngine::transferEnded, this,
            [&](quint64 id, bool) { events << QStringLiteral("-") + m_engine->find(id)->remotePath; });
    const QString copy = upload ? console.root() + QStringLiteral("/Game") : m_local->filePath(QStringLiteral("Game"));
    if (upload)
        QCOMPARE(runToEnd(m_engine->addUploads({tree}, QStringLiteral("/"))), 4 + 25);
    else
        m_engine->addDownload(QStringLiteral("/Game"), true, -1, copy);
    runToEnd(m_engine->run());
    QVERIFY2(m_engine->countIn(State::Done) == m_engine->count(), qPrintable(describe(*m_engine)));
    QCOMPARE(readTree(copy), readTree(tree));

    const int begun = int(events.indexOf(QStringLiteral("+/Game/b/deep/pack.bin")));
    const int ended = int(events.indexOf(QStringLiteral("-/Game/b/deep/pack.bin")));
    QVERIFY2(begun >= 0 && ended > begun, qPrintable(events.join(QLatin1Char(' '))));
    // Most of the small files move while it streams.
    const QStringList during = events.mid(begun + 1, ended - begun - 1).filter(QRegularExpression(QStringLiteral("^-/Game/a/")));
    QVERIFY2(during.size() >= 12, qPrintable(events.join(QLatin1Char(' '))));
    // The rows: each folder with its files, in the order of the tree.
    QStringList paths;
    for (int row = 0; row < m_engine->count(); ++row)
        paths << m_engine->item(row).remotePath;
    const QStringList small = paths.filter(QRegularExpression(QStringLiteral("^/Game/a/s")));
    QCOMPARE(small.size(), 24);
    QVERIFY(std::is_sorted(small.cbegin(), small.cend()));
    QCOMPARE(paths.indexOf(small.constLast()) - paths.indexOf(small.constFirst()), 23);
    QVERIFY(paths.indexOf(QStringLiteral("/Game/b/deep/pack.bin")) > paths.indexOf(small.constLast()));
}

void TestTransferEngine::hostileNamesStayInside()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    // Backslashes and colons are ordinary characters in file names on Linux, so the test server
    // can really hold these files and list them as they are.
    QVERIFY(writeRawTree(server.root() + QStringLiteral("/src"),
                         {{"..\\..\\escape.txt", "x"}, {"C:boot.ini", "y"}, {"ok.txt", "z"}}));
    configure(server);
    // The folder "in" does not exist yet and holds nothing but what the engine creates. A file
    // that ended up one level too high would therefore appear next to "copy" in the listing below.
    const QString down = m_local->filePath(QStringLiteral("in/copy"));
    QStringList log;
    connect(m_engine.get(), &TransferEngine::logLine, this, [&log](const QString& line) { log << line; });
    m_engine->addDownload(QStringLiteral("/src"), true, -1, down);
    runToEnd(m_engine->run());
    QCOMPARE(m_engine->countIn(State::Failed), 0);
    const QMap<QString, QByteArray> expected{
        {QStringLiteral(".._.._escape.txt"), "x"}, {QStringLiteral("C_boot.ini"), "y"}, {QStringLiteral("ok.txt"), "z"}};
    QCOMPARE(readTree(down), expected);
    // Nothing landed beside or above the chosen folder.
    QCOMPARE(QDir(m_local->filePath(QStringLiteral("in"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("copy")});
    // Two of the three names had to be changed, and the user is told of each. "ok.txt" keeps its
    // name and gets no such line.
    QCOMPARE(log.filter(QStringLiteral(" is saved as ")).size(), 2);
}

// ---- Recovery ----

// The console drops the connection in the middle of a file: the engine connects again on its
// own and fetches only the rest, with no question, since the partial data is its own.
void TestTransferEngine::dropMidFileGoesOnByItself()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    // 3,145,745 bytes. With a drop after each 1,000,000, three transfers are cut short and the
    // fourth carries the last 145,745 bytes, which is below the limit and so completes. Three
    // drops also stay within the four tries that configureAt allows.
    const QByteArray data = patternData(3 * 1024 * 1024 + 17, 9);
    QVERIFY(writeFile(server.root() + QStringLiteral("/big.bin"), data));
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::dropDuringTransfer(QStringLiteral("RETR"), 1000000));
    configure(server);
    const QString target = m_local->filePath(QStringLiteral("big.bin"));
    m_engine->addDownload(QStringLiteral("/big.bin"), false, data.size(), target);
    runToEnd(m_engine->run());
    QVERIFY2(states(*m_engine) == QList<State>{State::Done}, qPrintable(describe(*m_engine)));
    QVERIFY(m_answers->asked.isEmpty());
    QVERIFY(readFile(target) == data);
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    // The console drops every RETR after 1,000,000 bytes: each new one starts where the last ended.
    const QStringList commands = server.console->commands();
    QCOMPARE(matching(commands, QStringLiteral("^RETR ")).size(), 4);
    // The pattern wants a first digit other than zero, so a restart at offset 0, which skips
    // nothing, would not be counted as a resume.
    QCOMPARE(matching(commands, QStringLiteral("^REST [1-9]")),
             (QStringList{QStringLiteral("REST 1000000"), QStringLiteral("REST 2000000"), QStringLiteral("REST 3000000")}));
}

// The console is switched off half-way through a tree and on again a moment later: the run
// ends by itself, every file arrives whole, and no file finished before is sent again.
void TestTransferEngine::consoleOffAndBack()
{
    // The console's drive outlives the console.
    QTemporaryDir drive;
    FakeConsole console;
    FakeConsole::Options first;
    first.root = drive.path();
    QVERIFY2(console.start(first), qPrintable(console.errorString()));
    const quint16 port = console.port();
    const QString root = drive.path();
    const QString top = m_local->filePath(QStringLiteral("Game"));
    const int files = 40;
    for (int i = 0; i < files; ++i)
        QVERIFY(writeFile(top + QStringLiteral("/d%1/f%2.bin").arg(i % 4).arg(i), patternData(60000 + i, i)));
    console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(1024 * 1024));
    configureAt(console.address(), 2);
    QCOMPARE(runToEnd(m_engine->addUploads({top}, QStringLiteral("/"))), 1 + 4 + files);

    QStringList sentBefore;
    QSet<QString> doneBefore;
    bool switchedOff = false;
    connect(m_engine.get(), &TransferEngine::itemChanged, this, [&](int row) {
        const TransferItem& item = m_engine->item(row);
        if (!switchedOff && item.state == State::Done && !item.folder)
            doneBefore.insert(item.remotePath);
        if (!switchedOff && doneBefore.size() >= files / 2) {
            switchedOff = true;
            sentBefore = console.commands();
            console.stop();
            QTimer::singleShot(700, this, [&] {
                FakeConsole::Options options;
                options.root = root;
                options.port = port;
                QVERIFY2(console.start(options), qPrintable(console.errorString()));
            });
        }
    });
    runToEnd(m_engine->run());
    QVERIFY(switchedOff);
    QVERIFY2(m_engine->countIn(State::Done) == m_engine->count(), qPrintable(describe(*m_engine)));
    QCOMPARE(readTree(root + QStringLiteral("/Game")), readTree(top));
    // Nothing sent again that was in place before the console went off, and no temporary names left.
    const QStringList sentAfter = matching(console.commands(), renamedIntoPlace);
    for (const QString& rename : sentAfter)
        QVERIFY2(!doneBefore.contains(rename.mid(5)), qPrintable(rename));
    QCOMPARE(matching(sentBefore, renamedIntoPlace).size() + sentAfter.size(), files);
    QVERIFY(matching(console.commands(), QStringLiteral("^STOR ")).size() <= files - doneBefore.size() + 2);
    QDirIterator left(root, {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(!left.hasNext());
    QVERIFY(m_answers->asked.isEmpty());
}

// A server that ends the session with an error of its own (vsftpd's "500 OOPS: ..." when it
// cannot bind a data port) is connected again; the file does not fail for it.
void TestTransferEngine::sessionEndedByServer()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeFile(server.root() + QStringLiteral("/a.bin"), patternData(50000, 1)));
    // The reply comes to PASV, in the middle of preparing a transfer, and its code 500 could be
    // taken for an ordinary refusal of that command. The test wants it treated as a lost session
    // instead.
    FakeConsole::Misbehaviour oops =
        FakeConsole::Misbehaviour::rawReply(QStringLiteral("PASV"), "500 OOPS: vsf_sysutil_bind\r\n", false, true);
    // Without this the PASV after the new login would get the same reply, and the file could not
    // arrive however often the engine connected again.
    oops.once = true;
    server.console->setMisbehaviour(oops);
    configure(server);
    m_engine->addDownload(QStringLiteral("/a.bin"), false, 50000, m_local->filePath(QStringLiteral("a.bin")));
    runToEnd(m_engine->run());
    QVERIFY2(states(*m_engine) == QList<State>{State::Done}, qPrintable(describe(*m_engine)));
    QVERIFY(readFile(m_local->filePath(QStringLiteral("a.bin"))) == patternData(50000, 1));
    // The second login is the proof that the engine started a new session and did not try to go on
    // with the old one.
    QCOMPARE(matching(server.console->commands(), QStringLiteral("^USER ")).size(), 2);
}

// A console that stays off: the tries are used up, the item fails with the reason (never a box),
// the rest waits, and the run ends.
void TestTransferEngine::givesUpWithReason()
{
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    QVERIFY(writeFile(console.root() + QStringLiteral("/a.bin"), "a"));
    QVERIFY(writeFile(console.root() + QStringLiteral("/b.bin"), "b"));
    configureAt(console.address(), 1);
    console.stop();
    m_engine->addDownload(QStringLiteral("/a.bin"), false, 1, m_local->filePath(QStringLiteral("a.bin")));
    m_engine->addDownload(QStringLiteral("/b.bin"), false, 1, m_local->filePath(QStringLiteral("b.bin")));
    QStringList log;
    connect(m_engine.get(), &TransferEngine::logLine, this, [&log](const QString& line) { log << line; });
    QSignalSpy stopped(m_engine.get(), &TransferEngine::runStopped);
    QStringList waits;
    connect(m_engine.get(), &TransferEngine::itemChanged, this, [&](int row) {
        const QString& status = m_engine->item(row).status;
        if (status.startsWith(QStringLiteral("Reconnecting")) && (waits.isEmpty() || waits.constLast() != status))
            waits << status;
    });
    runToEnd(m_engine->run());
    QCOMPARE(states(*m_engine), (QList<State>{State::Failed, State::Waiting}));
    QCOMPARE(m_engine->item(0).error, QStringLiteral("The console refused the connection."));
    // Each wait counts down in whole seconds (200 ms, 400 ms, 800 ms, then 1.6 s).
    QCOMPARE(waits, (QStringList{QStringLiteral("Reconnecting in 1 s (try 1 of 4)"),
                                 QStringLiteral("Reconnecting in 1 s (try 2 of 4)"),
                                 QStringLiteral("Reconnecting in 1 s (try 3 of 4)"),
                                 QStringLiteral("Reconnecting in 2 s (try 4 of 4)"),
                                 QStringLiteral("Reconnecting in 1 s (try 4 of 4)")}));
    QCOMPARE(stopped.size(), 1);
    QVERIFY(log.contains(QStringLiteral("Stopped: The console refused the connection.")));
    QVERIFY(m_answers->asked.isEmpty());
}

// A console that stops answering in the middle of a step (a pulled cable): the time limit ends
// the step, the engine connects again, and the file goes on from what is in place.
void TestTransferEngine::silentConsoleTimesOut_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("after"); // data bytes before the console goes silent
    // The listing goes silent with no data sent at all, so there is nothing to continue from. The
    // two file rows stop after 300,000 of 1,500,000 bytes, which leaves a part in place that is
    // worth keeping.
    QTest::newRow("in a LIST") << "LIST" << 0;
    QTest::newRow("in a RETR") << "RETR" << 300000;
    QTest::newRow("in a STOR") << "STOR" << 300000;
}

void TestTransferEngine::silentConsoleTimesOut()
{
    QFETCH(QString, command);
    QFETCH(int, after);
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    configure(server);
    TransferSettings settings = m_engine->settings();
    settings.timeoutMs = 800;
    m_engine->setSettings(settings);
    const QByteArray data = patternData(1500000, 8);
    const bool upload = command == QLatin1String("STOR");
    if (upload) {
        QVERIFY(writeFile(m_local->filePath(QStringLiteral("up/game.bin")), data));
        QCOMPARE(runToEnd(m_engine->addUploads({m_local->filePath(QStringLiteral("up"))}, QStringLiteral("/"))), 2);
    } else {
        QVERIFY(writeFile(server.root() + QStringLiteral("/src/game.bin"), data));
        m_engine->addDownload(QStringLiteral("/src"), true, -1, m_local->filePath(QStringLiteral("src")));
    }
    FakeConsole::Misbehaviour silent = FakeConsole::Misbehaviour::stall(command, after);
    silent.once = true;
    server.console->setMisbehaviour(silent);
    QStringList log;
    connect(m_engine.get(), &TransferEngine::logLine, this, [&log](const QString& line) { log << line; });
    QElapsedTimer clock;
    clock.start();
    runToEnd(m_engine->run());
    QVERIFY2(m_engine->countIn(State::Done) == m_engine->count(), qPrintable(describe(*m_engine) + log.join(QLatin1Char('\n'))));
    QVERIFY(clock.elapsed() < 15000);
    QVERIFY2(!log.filter(QStringLiteral("The console did not answer within 0.8 seconds")).isEmpty(),
             qPrintable(log.join(QLatin1Char('\n'))));
    if (upload)
        QVERIFY(readFile(server.root() + QStringLiteral("/up/game.bin")) == data);
    else
        QVERIFY(readFile(m_local->filePath(QStringLiteral("src/game.bin"))) == data);
    // A file goes on from what it had; a listing is read again.
    const QStringList commands = server.console->commands();
    if (after > 0)
        QCOMPARE(matching(commands, QStringLiteral("^REST [1-9]")).size(), 1);
    else
        QCOMPARE(matching(commands, QStringLiteral("^LIST")).size(), 2);
    QVERIFY(m_answers->asked.isEmpty());
}

// A console that goes silent mid-file: from 5 s on the row says so, counting, until the time
// limit ends the step and the file goes on over a new connection.
void TestTransferEngine::silentConsoleIsShown()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    configure(server);
    TransferSettings settings = m_engine->settings();
    settings.timeoutMs = 7500;
    m_engine->setSettings(settings);
    const QByteArray data = patternData(1000000, 3);
    QVERIFY(writeFile(server.root() + QStringLiteral("/game.bin"), data));
    m_engine->addDownload(QStringLiteral("/game.bin"), false, data.size(), m_local->filePath(QStringLiteral("game.bin")));
    FakeConsole::Misbehaviour silent = FakeConsole::Misbehaviour::stall(QStringLiteral("RETR"), 300000);
    silent.once = true;
    server.console->setMisbehaviour(silent);
    QStringList shown;
    qint64 silentWhenShown = -1;
    connect(m_engine.get(), &TransferEngine::itemChanged, this, [&](int row) {
        const QString text = TransferEngine::stateText(m_engine->item(row));
        if (shown.isEmpty() || shown.constLast() != text) {
            shown << text;
            if (text.startsWith(QStringLiteral("No answer")) && silentWhenShown < 0)
                silentWhenShown = m_engine->silentForMs();
        }
    });
    runToEnd(*m_engine);
    QVERIFY2(states(*m_engine) == QList<State>{State::Done}, qPrintable(describe(*m_engine)));
    QVERIFY(readFile(m_local->filePath(QStringLiteral("game.bin"))) == data);
    const QStringList silence = shown.filter(QRegularExpression(QStringLiteral("^No answer for \\d+ s$")));
    QVERIFY2(silence.size() >= 2, qPrintable(shown.join(QLatin1Char('|'))));
    QCOMPARE(silence.constFirst(), QStringLiteral("No answer for 5 s"));
    QCOMPARE(silence.at(1), QStringLiteral("No answer for 6 s"));
    QVERIFY(silentWhenShown >= TransferEngine::SilenceShownMs);
    // Before it, the row said how far the file had come; afterwards the file moved on again.
    const int running = int(shown.indexOf(QRegularExpression(QStringLiteral("Running, \\d+%"))));
    QVERIFY(running >= 0 && running < shown.indexOf(silence.constFirst()));
    QVERIFY2(shown.lastIndexOf(QRegularExpression(QStringLiteral("Running.*"))) > shown.lastIndexOf(silence.constLast()),
             qPrintable(shown.join(QLatin1Char('|'))));
    QCOMPARE(m_engine->silentForMs(), qint64(-1));
}

// The console goes off mid-run and comes back during a reconnect wait: the engine sees it within
// about a second and goes on, long before the wait would have ended.
void TestTransferEngine::backAsSoonAsTheConsole_data()
{
    QTest::addColumn<int>("offMs"); // how long the console stays off
    QTest::addColumn<QString>("waitShown"); // the wait the console comes back in
    QTest::newRow("back in the first wait") << 2500 << "(try 1 of 3)";
    QTest::newRow("back in the second wait") << 8000 << "(try 2 of 3)";
}

void TestTransferEngine::backAsSoonAsTheConsole()
{
    QFETCH(int, offMs);
    QFETCH(QString, waitShown);
    QTemporaryDir drive;
    FakeConsole console;
    FakeConsole::Options options;
    options.root = drive.path();
    QVERIFY2(console.start(options), qPrintable(console.errorString()));
    options.port = console.port();
    const QByteArray data = patternData(3000000, 5);
    QVERIFY(writeFile(drive.filePath(QStringLiteral("game.bin")), data));
    console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(1024 * 1024));
    configureAt(console.address(), 1);
    TransferSettings settings = m_engine->settings();
    settings.retryWaitsMs = {5000, 10000, 20000};
    m_engine->setSettings(settings);
    const QString target = m_local->filePath(QStringLiteral("game.bin"));
    m_engine->addDownload(QStringLiteral("/game.bin"), false, data.size(), target);
    QStringList waits;
    qint64 movedAgainAt = -1;
    QElapsedTimer sinceBack;
    bool switchedOff = false;
    connect(m_engine.get(), &TransferEngine::itemChanged, this, [&](int row) {
        const QString& status = m_engine->item(row).status;
        if (status.startsWith(QStringLiteral("Reconnecting")) && (waits.isEmpty() || waits.constLast() != status))
            waits << status;
    });
    connect(m_engine.get(), &TransferEngine::fileProgress, this, [&](quint64, qint64 done) {
        if (!switchedOff && done > 500000) {
            switchedOff = true;
            console.stop();
            QTimer::singleShot(offMs, this, [&] {
                QVERIFY2(console.start(options), qPrintable(console.errorString()));
                sinceBack.start();
            });
        } else if (sinceBack.isValid() && movedAgainAt < 0) {
            movedAgainAt = sinceBack.elapsed();
        }
    });
    runToEnd(*m_engine);
    QVERIFY2(states(*m_engine) == QList<State>{State::Done}, qPrintable(describe(*m_engine)));
    QVERIFY(readFile(target) == data);
    QVERIFY2(!waits.filter(waitShown).isEmpty(), qPrintable(waits.join(QLatin1Char('|'))));
    // The rest of the wait was at least 2 s (5 s wait from about 0 s, 10 s wait from about 5 s);
    // the console is looked at once a second, and the log-in takes a moment.
    QVERIFY2(movedAgainAt >= 0 && movedAgainAt < 2000, qPrintable(QString::number(movedAgainAt)));
    QVERIFY(waits.filter(QStringLiteral("(try 3 of 3)")).isEmpty());
    QCOMPARE(matching(console.commands(), QStringLiteral("^REST [1-9]")).size(), 1);
}

// A console that answers all along but ends the session on every PASV for a while (a console
// out of ports, a data connection refused): a look at it finds it answering, yet that does not
// cut the waits short, or the tries would be spent in a moment and the run would stop with
// the files left. Here the trouble lasts past the first two waits and the third one gets over it.
void TestTransferEngine::wholeWaitsWhileTheConsoleAnswers()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    configure(server);
    TransferSettings settings = m_engine->settings();
    settings.retryWaitsMs = {400, 800, 1600};
    m_engine->setSettings(settings);
    QList<QByteArray> data;
    for (int i = 0; i < 3; ++i) {
        data << patternData(20000, i);
        QVERIFY(writeFile(server.root() + QStringLiteral("/f%1.bin").arg(i), data.constLast()));
        m_engine->addDownload(QStringLiteral("/f%1.bin").arg(i), false, data.constLast().size(),
                              m_local->filePath(QStringLiteral("f%1.bin").arg(i)));
    }
    // The first file's PASV goes through; from the next one on the session ends for 1.5 s.
    FakeConsole::Misbehaviour close = FakeConsole::Misbehaviour::rawReply(QStringLiteral("PASV"), QByteArray(), false, true);
    close.skip = 1;
    server.console->setMisbehaviour(close);
    QStringList log;
    bool cleared = false;
    connect(m_engine.get(), &TransferEngine::logLine, this, [&](const QString& line) {
        log << line;
        if (!cleared && line.contains(QStringLiteral("Reconnecting in"))) {
            cleared = true;
            QTimer::singleShot(1500, this, [&] { server.console->setMisbehaviour({}); });
        }
    });
    runToEnd(*m_engine);
    QVERIFY2(m_engine->countIn(State::Done) == 3, qPrintable(describe(*m_engine) + QLatin1Char('\n') + log.join(QLatin1Char('\n'))));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(readFile(m_local->filePath(QStringLiteral("f%1.bin").arg(i))), data.at(i));
    QVERIFY(log.filter(QStringLiteral("Stopped")).isEmpty());
    QVERIFY(!log.filter(QStringLiteral("(try 3 of 3)")).isEmpty());
}

// A download never writes past the size it was announced, and one of no known size stops before
// the PC's disk is nearly full; on a small disk of the test's own.
void TestTransferEngine::downloadsKeepToTheDisk_data()
{
    QTest::addColumn<qint64>("diskBytes");
    QTest::addColumn<bool>("sizeKnown");
    QTest::addColumn<QString>("error");
    QTest::newRow("announced 1 MiB, sent without end")
        << qint64(64) * 1024 * 1024 << true << "The console sent more than the 1,048,576 bytes it announced.";
    QTest::newRow("no size, sent without end")
        << qint64(300) * 1024 * 1024 << false << "The download was stopped before the PC's disk fell under 256 MiB free";
}

void TestTransferEngine::downloadsKeepToTheDisk()
{
    QFETCH(qint64, diskBytes);
    QFETCH(bool, sizeKnown);
    QFETCH(QString, error);
    SmallDisk disk;
    QString why;
    if (!disk.mount(diskBytes, &why))
        QSKIP(qPrintable(why));
    Server server;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &why), qPrintable(why));
    configure(server);
    const QByteArray data = patternData(1024 * 1024, 11);
    QVERIFY(writeFile(server.root() + QStringLiteral("/game.bin"), data));
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::endless(QStringLiteral("RETR")));
    const QString target = disk.filePath(QStringLiteral("game.bin"));
    m_engine->addDownload(QStringLiteral("/game.bin"), false, sizeKnown ? data.size() : -1, target);
    runToEnd(*m_engine);
    QCOMPARE(states(*m_engine), QList<State>{State::Failed});
    QVERIFY2(m_engine->item(0).error.startsWith(error), qPrintable(m_engine->item(0).error));
    QVERIFY(!QFile::exists(target));
    const QString part = target + QStringLiteral(".part");
    const qint64 free = freeBytesAt(disk.path());
    if (sizeKnown) {
        // Cut at the size given: a later resume starts from a sound file.
        QCOMPARE(QFileInfo(part).size(), qint64(data.size()));
        QVERIFY(readFile(part) == data);
        QVERIFY(free > diskBytes - 2 * data.size());
    } else {
        QVERIFY(QFileInfo(part).size() > data.size());
        QVERIFY2(free >= DiskFloorBytes, qPrintable(QString::number(free)));
        QVERIFY(free < DiskFloorBytes + 2 * DiskFloorMargin);
    }
    // The file failed once; nothing was tried again.
    QCOMPARE(matching(server.console->commands(), QStringLiteral("^RETR ")).size(), 1);
}

// Downloads that do not fit on the target's disk: one question before the run, Skip what does
// not fit (the files that fit, in queue order, still come) or Cancel (nothing starts).
void TestTransferEngine::tooLittleRoomAsksFirst_data()
{
    QTest::addColumn<int>("button"); // 0 Skip what does not fit, 1 Cancel
    QTest::addColumn<QList<State>>("after");
    QTest::newRow("skip what does not fit") << 0 << QList<State>{State::Done, State::Done, State::Skipped};
    QTest::newRow("cancel") << 1 << QList<State>{State::Waiting, State::Waiting, State::Waiting};
}

void TestTransferEngine::tooLittleRoomAsksFirst()
{
    QFETCH(int, button);
    QFETCH(QList<State>, after);
    SmallDisk disk;
    QString why;
    if (!disk.mount(8 * 1024 * 1024, &why))
        QSKIP(qPrintable(why));
    Server server;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &why), qPrintable(why));
    configure(server);
    const int size = 3 * 1024 * 1024;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("/f%1.bin").arg(i);
        QVERIFY(writeFile(server.root() + name, patternData(size, i)));
        m_engine->addDownload(name, false, size, disk.filePath(name.mid(1)));
    }
    m_answers->queued << ChoiceAnswer{button, false};
    QSignalSpy stopped(m_engine.get(), &TransferEngine::runStopped);
    runToEnd(*m_engine);
    QCOMPARE(m_answers->typed.size(), 1);
    const TransferQuestion& q = m_answers->typed.constFirst();
    QCOMPARE(q.kind, TransferQuestion::Kind::NoRoom);
    QCOMPARE(q.path, disk.path());
    QCOMPARE(q.neededBytes, qint64(3) * size);
    QVERIFY(q.freeBytes > 2 * size && q.freeBytes < 3 * size);
    QCOMPARE(m_answers->asked.constFirst().buttons, (QStringList{QStringLiteral("Skip what does not fit"), QStringLiteral("Cancel")}));
    QVERIFY(m_answers->asked.constFirst().text.startsWith(QStringLiteral("The downloads into %1 need 9").arg(disk.path())));
    QVERIFY2(states(*m_engine) == after, qPrintable(describe(*m_engine)));
    if (button == 0) {
        QCOMPARE(m_engine->item(2).error, QStringLiteral("no room on the PC's disk"));
        QVERIFY(readFile(disk.filePath(QStringLiteral("f1.bin"))) == patternData(size, 1));
    } else {
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(matching(server.console->commands(), QStringLiteral("^RETR ")).size(), 0);
    }
}

// ---- Resume ----

// What a cut upload of an earlier run left under the temporary name: asked about as a download's
// .part is; Resume goes on from it, Overwrite sends the file whole, Skip leaves both alone.
void TestTransferEngine::leftoverTemporaryUpload_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("resumed");
    QTest::addColumn<bool>("sent");
    QTest::newRow("Resume") << 2 << true << true;
    QTest::newRow("Overwrite") << 0 << false << true;
    QTest::newRow("Skip") << 3 << false << false;
}

void TestTransferEngine::leftoverTemporaryUpload()
{
    QFETCH(int, button);
    QFETCH(bool, resumed);
    QFETCH(bool, sent);
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QByteArray data = patternData(500000, 5);
    const QString local = m_local->filePath(QStringLiteral("save.bin"));
    QVERIFY(writeFile(local, data));
    const QString leftover = server.root() + QStringLiteral("/save.bin.part");
    QVERIFY(writeFile(leftover, data.left(123456)));
    configure(server);
    QCOMPARE(runToEnd(m_engine->addUploads({local}, QStringLiteral("/"))), 1);
    m_answers->queued << ChoiceAnswer{button, false};
    runToEnd(m_engine->run());
    QCOMPARE(m_answers->asked.size(), 1);
    QVERIFY2(m_answers->asked.first().text.contains(QStringLiteral("save.bin.part")), qPrintable(m_answers->asked.first().text));
    const QStringList commands = server.console->commands();
    QCOMPARE(commands.contains(QStringLiteral("REST 123456")), resumed);
    if (sent) {
        QVERIFY2(m_engine->countIn(State::Done) == 1, qPrintable(describe(*m_engine)));
        QVERIFY(readFile(server.root() + QStringLiteral("/save.bin")) == data);
        QVERIFY(!QFile::exists(leftover));
    } else {
        QCOMPARE(m_engine->countIn(State::Skipped), 1);
        QVERIFY(!QFile::exists(server.root() + QStringLiteral("/save.bin")));
        QVERIFY(readFile(leftover) == data.left(123456));
        QCOMPARE(commands.filter(QStringLiteral("STOR")), QStringList());
    }
}

void TestTransferEngine::resumeUpload_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<bool>("restRefused"); // the server refuses REST: the file is sent whole
    QTest::newRow("fake console, REST") << Peer::ConsoleUnix << false;
    QTest::newRow("fake console, APPE") << Peer::ConsoleUnix << true;
    QTest::newRow("vsftpd, REST") << Peer::Vsftpd << false;
}

void TestTransferEngine::resumeUpload()
{
    QFETCH(Peer, peer);
    QFETCH(bool, restRefused);
    Server server;
    QString error;
    QVERIFY2(startServer(server, peer, &error), qPrintable(error));
    const QByteArray data = patternData(500000, 4);
    const QString local = m_local->filePath(QStringLiteral("save.bin"));
    QVERIFY(writeFile(local, data));
    QVERIFY(writeFile(server.root() + QStringLiteral("/save.bin"), data.left(123456)));
    if (restRefused)
        server.console->setMisbehaviour(
            FakeConsole::Misbehaviour::rawReply(QStringLiteral("REST"), "502 REST not implemented.\r\n"));
    configure(server);
    QCOMPARE(runToEnd(m_engine->addUploads({local}, QStringLiteral("/"))), 1);
    m_answers->queued << ChoiceAnswer{2, false}; // Resume
    runToEnd(m_engine->run());
    QVERIFY2(m_engine->countIn(State::Done) == 1, qPrintable(describe(*m_engine)));
    QCOMPARE(m_answers->asked.size(), 1);
    QVERIFY2(m_answers->asked.first().text.contains(QStringLiteral("On the console: 123,456 bytes")),
             qPrintable(m_answers->asked.first().text));
    QVERIFY(m_answers->asked.first().text.contains(QStringLiteral("On the PC: 500,000 bytes")));
    QCOMPARE(m_answers->asked.first().defaultButton, 2); // Resume is what Enter answers
    QVERIFY(readFile(server.root() + QStringLiteral("/save.bin")) == data);
    if (server.console) {
        const QStringList commands = server.console->commands();
        QVERIFY(commands.contains(QStringLiteral("SIZE /save.bin")));
        // Without REST the bytes in place cannot be checked: the file goes whole, never appended blindly.
        QCOMPARE(commands.contains(QStringLiteral("REST 123456")), !restRefused);
        QVERIFY(!commands.contains(QStringLiteral("APPE /save.bin")));
    }
}

void TestTransferEngine::refusedRestartOffersOverwrite()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QByteArray data = patternData(200000, 5);
    QVERIFY(writeFile(server.root() + QStringLiteral("/a.bin"), data));
    const QString target = m_local->filePath(QStringLiteral("a.bin"));
    QVERIFY(writeFile(target + QStringLiteral(".part"), data.left(1000)));
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::rawReply(QStringLiteral("REST"), "502 No.\r\n"));
    configure(server);
    m_engine->addDownload(QStringLiteral("/a.bin"), false, data.size(), target);
    m_answers->queued << ChoiceAnswer{2, false} << ChoiceAnswer{0, false}; // Resume; then Overwrite
    runToEnd(m_engine->run());
    QCOMPARE(m_answers->asked.size(), 2);
    QVERIFY(m_answers->asked.at(1).text.contains(QStringLiteral("502 No.")));
    QCOMPARE(states(*m_engine), QList<State>{State::Done});
    QVERIFY(readFile(target) == data);
}

// Servers that will not rename: over an existing file (the old one is deleted first), or not at
// all (said once; the rest goes under the real names); renames refused for good, each named and
// none taken for success, with RNFR and RNTO sent together; a server that does not answer them
// together as it should, which gets them one by one (said once). "skip" lets the first matching
// command through: the check whether RNFR and RNTO may go together.
void TestTransferEngine::renameRefusals_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("skip");
    QTest::addColumn<QString>("failure"); // every file's, when none lands; empty: all land
    QTest::addColumn<QString>("expectedLog");
    QTest::newRow("not over an existing file") << "RNTO" << QByteArray("553 File exists.\r\n") << true << 1 << QString()
                                               << QString();
    QTest::newRow("no rename at all") << "RNFR" << QByteArray("502 Command not implemented.\r\n") << false << 0
                                      << QString() << "The console cannot rename files";
    QTest::newRow("refused RNFR") << "RNFR" << QByteArray("550 Nothing to rename.\r\n") << false << 1
                                  << "550 Nothing to rename." << QString();
    QTest::newRow("refused RNTO") << "RNTO" << QByteArray("553 Not allowed here.\r\n") << false << 1
                                  << "553 Not allowed here." << QString();
    QTest::newRow("RNTO of a refused RNFR not answered 503") << "RNTO" << QByteArray("500 Unknown command.\r\n") << true
                                                             << 0 << QString() << "does not take RNFR and RNTO together";
}

void TestTransferEngine::renameRefusals()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(bool, once);
    QFETCH(int, skip);
    QFETCH(QString, failure);
    QFETCH(QString, expectedLog);
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QString up = m_local->filePath(QStringLiteral("up"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(writeFile(up + QStringLiteral("/f%1.bin").arg(i), patternData(5000, i)));
    QVERIFY(writeFile(server.root() + QStringLiteral("/up/f0.bin"), "old"));
    FakeConsole::Misbehaviour refuse = FakeConsole::Misbehaviour::rawReply(command, reply);
    refuse.once = once;
    refuse.skip = skip;
    server.console->setMisbehaviour(refuse);
    configure(server);
    QStringList log;
    connect(m_engine.get(), &TransferEngine::logLine, this, [&log](const QString& line) { log << line; });
    m_answers->queued << ChoiceAnswer{0, false}; // f0.bin exists: Overwrite
    QCOMPARE(runToEnd(m_engine->addUploads({up}, QStringLiteral("/"))), 4);
    runToEnd(m_engine->run());
    const QStringList stored = matching(server.console->commands(), QStringLiteral("^STOR "));
    QCOMPARE(QSet<QString>(stored.cbegin(), stored.cend()).size(), stored.size()); // each file sent once
    if (failure.isEmpty()) {
        QVERIFY2(m_engine->countIn(State::Done) == 4, qPrintable(describe(*m_engine)));
        QCOMPARE(readTree(server.root() + QStringLiteral("/up")), readTree(up));
    } else {
        // The folder is made; no file is taken for landed, and each says why in its own words.
        QVERIFY2(m_engine->countIn(State::Failed) == 3, qPrintable(describe(*m_engine)));
        for (int row = 0; row < m_engine->count(); ++row) {
            if (!m_engine->item(row).folder)
                QCOMPARE(m_engine->item(row).error, failure);
        }
        for (const QString& name : {QStringLiteral("f1.bin"), QStringLiteral("f2.bin")})
            QVERIFY(!QFile::exists(server.root() + QStringLiteral("/up/") + name));
        QCOMPARE(log.filter(QStringLiteral("Failed: ")).size(), 3);
    }
    if (skip > 0) // the server passed the check: its renames went as RNFR and RNTO together
        QCOMPARE(log.filter(QStringLiteral("does not take RNFR and RNTO together")).size(), 0);
    if (!expectedLog.isEmpty())
        QCOMPARE(log.filter(expectedLog).size(), 1);
}

// The next transfer's PASV goes out before it is needed: a download's as soon as a file's data
// is in, while its reply is on its way; an upload's with the RNTO that renames the file before
// into place. The next transfer takes that port. A server that refuses such a PASV gets one of
// its own for every transfer (said once); a RETR or STOR refused after one is still that file's
// failure, in its own words, and the replies stay in step for the files after it.
void TestTransferEngine::passiveAhead_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("skip"); // matching commands let through first
    QTest::addColumn<QString>("failure"); // of f1.bin; empty: every file lands
    QTest::addColumn<QString>("expectedLog");
    const QString refusedLog = QStringLiteral("did not take a PASV sent before the last transfer's reply");
    QTest::newRow("download, taken") << false << QString() << QByteArray() << 0 << QString() << QString();
    // The listing's PASV goes through; the one sent as its data came is refused.
    QTest::newRow("download, early PASV refused") << false << "PASV" << QByteArray("425 Not now.\r\n") << 1
                                                  << QString() << refusedLog;
    QTest::newRow("download, RETR refused after an early PASV") << false << "RETR" << QByteArray("550 Gone.\r\n")
                                                                << 1 << "550 Gone." << QString();
    QTest::newRow("upload, taken") << true << QString() << QByteArray() << 0 << QString() << QString();
    // f0.bin's own PASV goes through; the one sent with its RNTO is refused.
    QTest::newRow("upload, early PASV refused") << true << "PASV" << QByteArray("425 Not now.\r\n") << 1
                                                << QString() << refusedLog;
    QTest::newRow("upload, STOR refused after an early PASV") << true << "STOR" << QByteArray("553 No room.\r\n")
                                                              << 1 << "553 No room." << QString();
}

void TestTransferEngine::passiveAhead()
{
    QFETCH(bool, upload);
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(int, skip);
    QFETCH(QString, failure);
    QFETCH(QString, expectedLog);
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleReal, &error), qPrintable(error));
    const QString sent = upload ? m_local->filePath(QStringLiteral("src")) : server.root() + QStringLiteral("/src");
    for (int i = 0; i < 4; ++i)
        QVERIFY(writeFile(sent + QStringLiteral("/f%1.bin").arg(i), patternData(20000, i)));
    if (!command.isEmpty()) {
        FakeConsole::Misbehaviour fault = FakeConsole::Misbehaviour::rawReply(command, reply);
        fault.skip = skip;
        fault.once = true;
        server.console->setMisbehaviour(fault);
    }
    configure(server);
    FtpEndpoint traced = m_engine->endpoint();
    traced.trace = true;
    m_engine->setEndpoint(traced);
    QStringList log, trace;
    connect(m_engine.get(), &TransferEngine::logLine, this, [&log](const QString& line) { log << line; });
    connect(m_engine.get(), &TransferEngine::traceLine, this, [&trace](const QString& line) { trace << line; });
    const QString landed = upload ? server.root() + QStringLiteral("/src") : m_local->filePath(QStringLiteral("copy"));
    if (upload)
        QCOMPARE(runToEnd(m_engine->addUploads({sent}, QStringLiteral("/"))), 5);
    else
        m_engine->addDownload(QStringLiteral("/src"), true, -1, landed);
    runToEnd(m_engine->run());
    QVERIFY2(m_engine->count() == 5, qPrintable(describe(*m_engine) + QLatin1Char('\n') + log.join(QLatin1Char('\n'))));

    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("/f%1.bin").arg(i);
        const TransferItem* item = m_engine->find(m_engine->item(i + 1).id);
        QVERIFY(item->remotePath.endsWith(name));
        if (i == 1 && !failure.isEmpty()) {
            QCOMPARE(item->state, State::Failed);
            QCOMPARE(item->error, failure);
            QVERIFY(!QFile::exists(landed + name));
            continue;
        }
        QVERIFY2(item->state == State::Done, qPrintable(describe(*m_engine)));
        QCOMPARE(readFile(landed + name), readFile(sent + name));
    }
    // One PASV a data connection, and at most one more: the one sent after the last file.
    const QStringList commands = server.console->commands();
    const int pasv = int(matching(commands, QStringLiteral("^PASV")).size());
    const int transfers = int(matching(commands, QStringLiteral("^(RETR|STOR|LIST|MLSD|NLST)")).size());
    QVERIFY2(pasv >= transfers && pasv <= transfers + 1, qPrintable(commands.join(QLatin1Char('\n'))));
    if (command.isEmpty()) {
        // A PASV went out before the reply that ends f0.bin's turn came in: the RETR's 226, or
        // for an upload the RNTO's 250.
        const QString from = upload ? QStringLiteral("Sent: RNTO /src/f0.bin<EOL>") : QStringLiteral("Sent: RETR /src/f0.bin<EOL>");
        // (Replies that came together are one line of the trace.)
        const QRegularExpression until(upload ? QStringLiteral("(^Recv: |<EOL>)250 ") : QStringLiteral("(^Recv: |<EOL>)226 "));
        bool early = false;
        for (qsizetype at = trace.indexOf(from); at >= 0 && at + 1 < trace.size(); ++at) {
            if (until.match(trace.at(at)).hasMatch())
                break;
            early = early || trace.at(at) == QLatin1String("Sent: PASV<EOL>");
        }
        QVERIFY2(early, qPrintable(trace.join(QLatin1Char('\n'))));
    }
    if (!expectedLog.isEmpty())
        QCOMPARE(log.filter(expectedLog).size(), 1);
}

// A folder's listing sends its PASV along with the CWD into the folder. A refused CWD is that
// folder's failure in its own words; the PASV's reply that follows it is not taken for the next
// command's, and the other folders are listed and fetched as usual.
void TestTransferEngine::listingPassiveWithFolderChange()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleReal, &error), qPrintable(error));
    const QString src = server.root() + QStringLiteral("/src");
    for (const QString& folder : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        for (int i = 0; i < 3; ++i)
            QVERIFY(writeFile(src + QStringLiteral("/%1/f%2.bin").arg(folder).arg(i), patternData(3000 + i, i)));
    }
    // CWD /src goes through; CWD /src/a is refused.
    FakeConsole::Misbehaviour refuse = FakeConsole::Misbehaviour::rawReply(QStringLiteral("CWD"), "550 No access.\r\n");
    refuse.skip = 1;
    refuse.once = true;
    server.console->setMisbehaviour(refuse);
    configure(server);
    FtpEndpoint traced = m_engine->endpoint();
    traced.trace = true;
    m_engine->setEndpoint(traced);
    QStringList trace;
    connect(m_engine.get(), &TransferEngine::traceLine, this, [&trace](const QString& line) { trace << line; });
    const QString copy = m_local->filePath(QStringLiteral("copy"));
    m_engine->addDownload(QStringLiteral("/src"), true, -1, copy);
    runToEnd(m_engine->run());

    bool refusedSeen = false;
    for (int row = 0; row < m_engine->count(); ++row) {
        const TransferItem& item = m_engine->item(row);
        if (item.remotePath == QLatin1String("/src/a")) {
            refusedSeen = true;
            QCOMPARE(item.state, State::Failed);
            QCOMPARE(item.error, QStringLiteral("550 No access."));
        }
    }
    QVERIFY2(refusedSeen, qPrintable(describe(*m_engine)));
    QVERIFY(!QFileInfo::exists(copy + QStringLiteral("/a/f0.bin")));
    QCOMPARE(readTree(copy + QStringLiteral("/b")), readTree(src + QStringLiteral("/b")));
    QCOMPARE(readTree(copy + QStringLiteral("/c")), readTree(src + QStringLiteral("/c")));
    const qsizetype cwd = trace.indexOf(QStringLiteral("Sent: CWD /src/c<EOL>"));
    QVERIFY2(cwd >= 0 && cwd + 1 < trace.size() && trace.at(cwd + 1) == QLatin1String("Sent: PASV<EOL>"),
             qPrintable(trace.join(QLatin1Char('\n'))));
}

// ---- The console's limits ----

void TestTransferEngine::preflightCheck()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QString name42 = QString(38, QLatin1Char('n')) + QStringLiteral(".bin");
    const QString name43 = QString(39, QLatin1Char('n')) + QStringLiteral(".bin");
    const QString up = m_local->filePath(QStringLiteral("up"));
    QVERIFY(writeFile(up + QLatin1Char('/') + name42, "fits"));
    QVERIFY(writeFile(up + QLatin1Char('/') + name43, "name too long"));
    QVERIFY(writeFile(up + QStringLiteral("/big.bin"), patternData(2001, 1)));
    QVERIFY(writeFile(up + QLatin1Char('/') + QString(43, QLatin1Char('d')) + QStringLiteral("/inside.bin"), "below"));
    // Two bytes per character on the wire: 22 of them are 44 bytes.
    QVERIFY(writeFile(up + QLatin1Char('/') + QString(22, QChar(0xE9)), "wide"));
    FileSystemLimits limits;
    limits.maxFileSize = 2000; // stands for 4 GiB
    m_engine->setLimits(limits);
    configure(server);

    // Cancel: nothing is queued, nothing is sent.
    QCOMPARE(runToEnd(m_engine->addUploads({up}, QStringLiteral("/"))), 0);
    QCOMPARE(m_engine->count(), 0);
    QCOMPARE(m_answers->asked.size(), 1);
    const ChoiceQuestion asked = m_answers->asked.first();
    QCOMPARE(asked.buttons, (QStringList{QStringLiteral("Skip these"), QStringLiteral("Cancel")}));
    const QStringList listed = asked.details.split(QLatin1Char('\n'));
    QCOMPARE(listed.size(), 4);
    QVERIFY(asked.details.contains(name43 + QStringLiteral(" (name of 43 bytes, at most 42)")));
    QVERIFY(asked.details.contains(QStringLiteral("big.bin (2001 bytes, at most 2000)")));
    QVERIFY(asked.details.contains(QString(43, QLatin1Char('d')) + QStringLiteral(" (name of 43 bytes")));
    QVERIFY(asked.details.contains(QStringLiteral("(name of 44 bytes")));
    QVERIFY(!asked.details.contains(QLatin1Char('/') + name42 + QLatin1Char(' ')));

    // Skip these: the rest goes, under a temporary name that fits too.
    m_answers->queued << ChoiceAnswer{0, false};
    QCOMPARE(runToEnd(m_engine->addUploads({up}, QStringLiteral("/"))), 2); // the folder and the file that fits
    runToEnd(m_engine->run());
    QCOMPARE(m_engine->countIn(State::Done), 2);
    const QStringList commands = server.console->commands();
    const QStringList stored = matching(commands, QStringLiteral("^STOR "));
    QCOMPARE(stored.size(), 1);
    QVERIFY2(stored.first().mid(10).toUtf8().size() <= 42, qPrintable(stored.first()));
    QVERIFY(commands.contains(QStringLiteral("RNTO /up/") + name42));
    QCOMPARE(readFile(server.root() + QStringLiteral("/up/") + name42), QByteArray("fits"));
}

// A folder before what it holds, its files (hidden ones too) before its folders, each by name; a
// link to a file goes as a file, a linked folder is left out and said so, a missing entry too.
void TestTransferEngine::uploadWalkOrder()
{
    const QString top = m_local->filePath(QStringLiteral("Top"));
    QVERIFY(writeFile(top + QStringLiteral("/b.txt"), "bb"));
    QVERIFY(writeFile(top + QStringLiteral("/.hidden"), "h"));
    QVERIFY(writeFile(top + QStringLiteral("/Sub/z.bin"), "zzz"));
    QVERIFY(writeFile(top + QStringLiteral("/Sub/Deep/d.bin"), "dddd"));
    QVERIFY(writeFile(top + QStringLiteral("/A/a.bin"), "aaaaa"));
    QVERIFY(QFile::link(top + QStringLiteral("/b.txt"), top + QStringLiteral("/link.txt")));
    QVERIFY(QFile::link(top + QStringLiteral("/A"), top + QStringLiteral("/linkdir")));
    const QString single = m_local->filePath(QStringLiteral("single.bin"));
    QVERIFY(writeFile(single, "single"));
    const QString missing = m_local->filePath(QStringLiteral("missing"));
    const QStringList expected{
        "up /up/Top/ -1", "up /up/Top/.hidden 1", "up /up/Top/b.txt 2", "up /up/Top/link.txt 2",
        "up /up/Top/A/ -1", "up /up/Top/A/a.bin 5", "up /up/Top/Sub/ -1", "up /up/Top/Sub/z.bin 3",
        "up /up/Top/Sub/Deep/ -1", "up /up/Top/Sub/Deep/d.bin 4", "up /up/single.bin 6"};
    const QStringList expectedLog{QStringLiteral("Skipped the linked folder %1.").arg(top + QStringLiteral("/linkdir")),
                                  QStringLiteral("Not found: %1").arg(missing)};

    QStringList logged;
    connect(m_engine.get(), &TransferEngine::logLine, this, [&](const QString& line) { logged << line; });
    QCOMPARE(runToEnd(m_engine->addUploads({top, missing, single}, QStringLiteral("/up"))), expected.size());
    QCOMPARE(rows(*m_engine), expected);
    QCOMPARE(logged, expectedLog);

    // In steps, the same.
    TransferEngine stepped;
    QStringList steppedLog;
    connect(&stepped, &TransferEngine::logLine, this, [&](const QString& line) { steppedLog << line; });
    QCOMPARE(runToEnd(stepped.addUploadsInSteps({top, missing, single}, QStringLiteral("/up"))), expected.size());
    QCOMPARE(rows(stepped), expected);
    QCOMPARE(steppedLog, expectedLog);
}

// A tree of thousands of files read in steps (the event loop runs in between) is queued as when
// read in one go; entries that break the limits are asked about once, at the end.
void TestTransferEngine::uploadWalkInSteps()
{
    const QString top = m_local->filePath(QStringLiteral("Many"));
    for (int folder = 0; folder < 40; ++folder) {
        const QString dir = top + QStringLiteral("/f%1").arg(folder, 2, 10, QLatin1Char('0'));
        QVERIFY(QDir().mkpath(dir));
        for (int file = 0; file < 150; ++file) {
            QFile f(dir + QStringLiteral("/%1.bin").arg(file, 3, 10, QLatin1Char('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(file % 7, 'x'));
        }
    }
    QVERIFY(writeFile(top + QStringLiteral("/f07/") + QString(43, QLatin1Char('n')), "long name"));
    QVERIFY(writeFile(top + QStringLiteral("/f33/big.bin"), QByteArray(3000, 'b')));
    FileSystemLimits limits;
    limits.maxFileSize = 2000;
    m_engine->setLimits(limits);
    m_answers->queued << ChoiceAnswer{0, false}; // Skip these
    const int inOneGo = runToEnd(m_engine->addUploads({top}, QStringLiteral("/")));
    QCOMPARE(inOneGo, 1 + 40 + 40 * 150);

    TransferEngine stepped;
    stepped.setLimits(limits);
    Answers answers;
    answers.queued << ChoiceAnswer{0, false};
    stepped.questions().setPolicy(&answers);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(0);
    // A folder per step: the event loop runs some forty times in between.
    QCOMPARE(runToEnd(stepped.addUploadsInSteps({top}, QStringLiteral("/"), 0)), inOneGo);
    ticker.stop();
    QVERIFY(ticks >= 40);
    QCOMPARE(rows(stepped), rows(*m_engine));
    QCOMPARE(answers.asked.size(), 1);
    QCOMPARE(answers.asked.first().details, m_answers->asked.first().details);
}

void TestTransferEngine::answersForAll_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("expected"); // the local files' content afterwards
    QTest::newRow("skip all") << 3 << QByteArray("old");
    QTest::newRow("overwrite all") << 0 << QByteArray("new content");
}

void TestTransferEngine::answersForAll()
{
    QFETCH(int, button);
    QFETCH(QByteArray, expected);
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QString down = m_local->filePath(QStringLiteral("src"));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        QVERIFY(writeFile(server.root() + QStringLiteral("/src/") + QLatin1String(name), "new content"));
        QVERIFY(writeFile(down + QLatin1Char('/') + QLatin1String(name), "old"));
    }
    // Two workers: the second question waits for the first answer, which then holds for it too.
    configure(server, 2);
    m_engine->addDownload(QStringLiteral("/src"), true, -1, down);
    m_answers->queued << ChoiceAnswer{button, true};
    QStringList log;
    connect(m_engine.get(), &TransferEngine::logLine, this, [&log](const QString& line) { log << line; });
    runToEnd(m_engine->run());
    QCOMPARE(m_answers->asked.size(), 1); // once, for all three
    QCOMPARE(m_answers->asked.first().buttons,
             (QStringList{QStringLiteral("Overwrite"), QStringLiteral("Overwrite if different size or newer"),
                          QStringLiteral("Resume"), QStringLiteral("Skip")}));
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        QCOMPARE(readFile(down + QLatin1Char('/') + QLatin1String(name)), expected);
    QCOMPARE(m_engine->countIn(button == 3 ? State::Skipped : State::Done), button == 3 ? 3 : 4);
    QCOMPARE(matching(server.console->commands(), QStringLiteral("^RETR ")).size(), button == 3 ? 0 : 3);
    // The log tells what the user decided, and for how many files it held.
    const QString answer = button == 3 ? QStringLiteral("Skip") : QStringLiteral("Overwrite");
    QCOMPARE(matching(log, QStringLiteral("^%1 chosen for \\S*/src/[abc].txt and the rest of the queue\\.$").arg(answer)).size(), 1);
    QVERIFY2(log.contains(QStringLiteral("%1 chosen for 3 files.").arg(answer)), qPrintable(log.join(u'\n')));
    QVERIFY2(log.indexOf(QStringLiteral("%1 chosen for 3 files.").arg(answer)) < log.indexOf(QRegularExpression(QStringLiteral("Done: .*"))), qPrintable(log.join(u'\n')));
}

// What is queued and not finished is not queued again; a failed item queued again waits again.
void TestTransferEngine::noDuplicates()
{
    const QString top = m_local->filePath(QStringLiteral("Top"));
    QVERIFY(writeFile(top + QStringLiteral("/a.bin"), "a"));
    QVERIFY(writeFile(top + QStringLiteral("/Sub/b.bin"), "b"));
    QCOMPARE(runToEnd(m_engine->addUploads({top}, QStringLiteral("/"))), 4);
    QCOMPARE(runToEnd(m_engine->addUploads({top}, QStringLiteral("/"))), 0);
    QCOMPARE(m_engine->count(), 4);
    const quint64 first = m_engine->addDownload(QStringLiteral("/x.bin"), false, 1, m_local->filePath(QStringLiteral("x.bin")));
    QCOMPARE(m_engine->addDownload(QStringLiteral("/x.bin"), false, 1, m_local->filePath(QStringLiteral("x.bin"))), first);
    QCOMPARE(m_engine->count(), 5);

    // Failed (nothing listens): queued again, the same item waits again.
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    configureAt(console.address(), 1, QStringLiteral("wrong"), QStringLiteral("wrong"));
    runToEnd(m_engine->run());
    QCOMPARE(m_engine->countIn(State::Failed), 1);
    const quint64 failed = m_engine->item(0).id;
    QCOMPARE(runToEnd(m_engine->addUploads({top}, QStringLiteral("/"))), 0);
    QCOMPARE(m_engine->count(), 5);
    QCOMPARE(m_engine->find(failed)->state, State::Waiting);
}

// ---- Failures and aborts ----

void TestTransferEngine::failingItemDoesNotStopQueue()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeFile(server.root() + QStringLiteral("/one.bin"), "1"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/three.bin"), "3"));
    configure(server);
    m_engine->addDownload(QStringLiteral("/one.bin"), false, 1, m_local->filePath(QStringLiteral("one.bin")));
    // This file is missing on the server and stands between two that exist, so the result shows
    // both that the run went past the failure and that the earlier success was kept.
    m_engine->addDownload(QStringLiteral("/two.bin"), false, 1, m_local->filePath(QStringLiteral("two.bin")));
    m_engine->addDownload(QStringLiteral("/three.bin"), false, 1, m_local->filePath(QStringLiteral("three.bin")));
    QStringList failures;
    connect(m_engine.get(), &TransferEngine::itemFailed, this, [&failures](const QString& e) { failures << e; });
    runToEnd(m_engine->run());
    QCOMPARE(states(*m_engine), (QList<State>{State::Done, State::Failed, State::Done}));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(m_engine->item(1).error.contains(QStringLiteral("No such file")), qPrintable(m_engine->item(1).error));
    QCOMPARE(readFile(m_local->filePath(QStringLiteral("three.bin"))), QByteArray("3"));
    // A failed download must not leave an empty file under the real name, which could be mistaken
    // for the finished one.
    QVERIFY(!QFile::exists(m_local->filePath(QStringLiteral("two.bin"))));

    // Retry Failed runs them at once, once the file is there.
    QVERIFY(writeFile(server.root() + QStringLiteral("/two.bin"), "2"));
    // This call starts the run by itself. The next lines therefore check isRunning and use the
    // runToEnd that takes the engine, which waits for the run in progress and does not start
    // another.
    m_engine->retryFailed();
    QVERIFY(m_engine->isRunning());
    runToEnd(*m_engine);
    QCOMPARE(states(*m_engine), (QList<State>{State::Done, State::Done, State::Done}));
    QCOMPARE(readFile(m_local->filePath(QStringLiteral("two.bin"))), QByteArray("2"));
}

void TestTransferEngine::abortOffersToDropRest()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        QVERIFY(writeFile(server.root() + QLatin1Char('/') + QLatin1String(name), patternData(400000, 1)));
    // At 100 KiB a second a file of 400,000 bytes takes almost four seconds, so the abort below is
    // sure to come while the first file is still incomplete.
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(100 * 1024));
    configure(server);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        m_engine->addDownload(QStringLiteral("/") + QLatin1String(name), false, 400000,
                              m_local->filePath(QLatin1String(name)));
    connect(m_engine.get(), &TransferEngine::fileProgress, this, [this](quint64, qint64 done) {
        // Waits for the first bytes, so that there is partial data to be kept. Progress may be
        // reported again after this, and a repeated abort must not lead to a second question, as
        // the count of one below requires.
        if (done > 0)
            m_engine->abortAll();
    });
    m_answers->queued << ChoiceAnswer{0, false}; // Drop them
    runToEnd(m_engine->run());
    // The file that was moving counts as Failed and the two that had not begun as Skipped, because
    // the user chose to drop them. Retrying the failed ones would thus concern the first file
    // alone.
    QVERIFY2(states(*m_engine) == (QList<State>{State::Failed, State::Skipped, State::Skipped}), qPrintable(describe(*m_engine)));
    QCOMPARE(m_engine->item(0).error, QStringLiteral("Transfer aborted."));
    QCOMPARE(m_answers->asked.size(), 1);
    QVERIFY(m_answers->asked.first().text.contains(QStringLiteral("2 waiting")));
    QCOMPARE(m_answers->asked.first().defaultButton, 1); // going on is what Enter answers
    // The partial data stays for a resume; the file's own name is not taken.
    QVERIFY(QFile::exists(m_local->filePath(QStringLiteral("a.bin.part"))));
    QVERIFY(!QFile::exists(m_local->filePath(QStringLiteral("a.bin"))));
}

// Abort ends a step that moves no data (a listing the console never answers) at once.
void TestTransferEngine::abortEndsAStalledStep()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeFile(server.root() + QStringLiteral("/src/a.bin"), "a"));
    configure(server); // a 5 s limit: Abort must not wait for it
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::stall(QStringLiteral("LIST"), 0));
    m_engine->addDownload(QStringLiteral("/src"), true, -1, m_local->filePath(QStringLiteral("src")));
    QElapsedTimer clock;
    // The timer fires once the event loop runs inside runToEnd. It then waits for the LIST to
    // reach the console, and the clock starts only afterwards, so the time for connecting and
    // logging in is not counted.
    QTimer::singleShot(0, this, [&] {
        QVERIFY(server.console->waitForCommand(QStringLiteral("LIST")));
        clock.start();
        m_engine->abortAll();
    });
    runToEnd(m_engine->run());
    // The clock is valid only if the timer's code got as far as the abort; this keeps a LIST that
    // never arrived from passing as a quick end. One second is far below the time limit of five,
    // so a step ended by that limit could not be taken for an aborted one.
    QVERIFY2(clock.isValid() && clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(states(*m_engine), QList<State>{State::Failed});
    QCOMPARE(m_engine->item(0).error, QStringLiteral("Transfer aborted."));
}

// Each: a clear word in the item and the log, nothing lost, nothing endless.
void TestTransferEngine::hostileServerAndOddDisk_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("folder that contains itself") << "loop";
    QTest::newRow("two folders that contain themselves") << "loops";
    QTest::newRow("pipe in an upload tree") << "fifo";
    QTest::newRow("SIZE larger than the file") << "sizelie";
}

void TestTransferEngine::hostileServerAndOddDisk()
{
    QFETCH(QString, fault);
    Server server;
    QString error;
    // The DOS listing shows a link to a folder as a folder, as a console would.
    QVERIFY2(startServer(server, Peer::ConsoleDos, &error), qPrintable(error));
    configure(server, 2);
    QStringList log;
    connect(m_engine.get(), &TransferEngine::logLine, this, [&log](const QString& line) { log << line; });

    if (fault == QLatin1String("loop") || fault == QLatin1String("loops")) {
        const QString src = server.root() + QStringLiteral("/src");
        QVERIFY(writeFile(src + QStringLiteral("/a.txt"), "a"));
        QVERIFY(QFile::link(src, src + QStringLiteral("/again")));
        if (fault == QLatin1String("loops"))
            QVERIFY(QFile::link(src, src + QStringLiteral("/twice")));
        m_engine->addDownload(QStringLiteral("/src"), true, -1, m_local->filePath(QStringLiteral("copy")));
        runToEnd(m_engine->run());
        const int loops = fault == QLatin1String("loops") ? 2 : 1;
        QCOMPARE(log.filter(QStringLiteral(": it contains itself.")).size(), loops);
        QCOMPARE(m_engine->countIn(State::Failed), 0);
        QCOMPARE(readFile(m_local->filePath(QStringLiteral("copy/a.txt"))), QByteArray("a"));
        // One level of copy below, no further.
        QVERIFY(!QFileInfo::exists(m_local->filePath(QStringLiteral("copy/again/again"))));
        int skipped = 0;
        for (int i = 0; i < m_engine->count(); ++i)
            skipped += m_engine->item(i).error == QStringLiteral("it contains itself");
        QCOMPARE(skipped, loops);
    } else if (fault == QLatin1String("fifo")) {
        const QString top = m_local->filePath(QStringLiteral("Top"));
        QVERIFY(writeFile(top + QStringLiteral("/a.bin"), "a"));
        QCOMPARE(::mkfifo(QFile::encodeName(top + QStringLiteral("/pipe")).constData(), 0600), 0);
        QVERIFY(QFile::link(top + QStringLiteral("/nothing"), top + QStringLiteral("/dangling")));
        QCOMPARE(runToEnd(m_engine->addUploads({top}, QStringLiteral("/"))), 4); // the folder, the file, two listed as skipped
        runToEnd(m_engine->run());
        QCOMPARE(m_engine->countIn(State::Done), 2);
        QCOMPARE(m_engine->countIn(State::Skipped), 2);
        QVERIFY(log.contains(QStringLiteral("Skipped %1: a pipe, not a file.").arg(top + QStringLiteral("/pipe"))));
        QVERIFY(log.contains(QStringLiteral("Skipped %1: a link to nothing.").arg(top + QStringLiteral("/dangling"))));
        QCOMPARE(readTree(server.root() + QStringLiteral("/Top")),
                 (QMap<QString, QByteArray>{{QStringLiteral("a.bin"), "a"}}));
        // Opening the pipe itself never blocks: it is refused at once.
        QVERIFY_THROWS_EXCEPTION(FileError, openLocalForReading(top + QStringLiteral("/pipe")));
    } else if (fault == QLatin1String("sizelie")) {
        const QByteArray data = patternData(3 * 1024 * 1024, 3);
        const QString local = m_local->filePath(QStringLiteral("big.bin"));
        QVERIFY(writeFile(local, data));
        QVERIFY(writeFile(server.root() + QStringLiteral("/big.bin"), data.left(1024 * 1024)));
        server.console->setMisbehaviour(
            FakeConsole::Misbehaviour::rawReply(QStringLiteral("SIZE"), QByteArray("213 ") + QByteArray::number(data.size()) + "\r\n"));
        QCOMPARE(runToEnd(m_engine->addUploads({local}, QStringLiteral("/"))), 1);
        m_answers->queued << ChoiceAnswer{2, false}; // Resume
        runToEnd(m_engine->run());
        QCOMPARE(m_answers->asked.size(), 1);
        QVERIFY2(m_answers->asked.first().text.contains(QStringLiteral("On the console: 1,048,576 bytes")),
                 qPrintable(m_answers->asked.first().text));
        QVERIFY2(states(*m_engine) == QList<State>{State::Done}, qPrintable(describe(*m_engine)));
        QVERIFY(readFile(server.root() + QStringLiteral("/big.bin")) == data);
    }
}

// Speed over the last seconds, and a clock that stands still while a question is open: the
// time left never counts the minutes a box waited for the user.
void TestTransferEngine::meterStopsWhileAsking()
{
    qint64 now = 1000;
    // The meter asks this function for the time. It refers to the local variable, so the test
    // moves time forward by changing a number and covers an hour without waiting.
    TransferMeter meter([&now] { return now; });
    QCOMPARE(meter.secondsLeft(1000), qint64(-1)); // no speed yet
    // Eleven samples, from 0 to 1,000,000 bytes, taken at the times 1000 to 3500. After the loop
    // the clock stands at 3750, one step past the last sample.
    for (int i = 0; i <= 10; ++i) {
        meter.sample(i * 100000); // 100,000 bytes every 250 ms
        now += 250;
    }
    // 1,000,000 bytes lie between samples 2.5 seconds apart, which gives 400,000 a second.
    // Measured up to the present clock it would be 2.75 seconds and about 363,600, so the speed
    // has to come from the samples themselves.
    QCOMPARE(meter.bytesPerSecond(), 400000.0);
    // The argument is the number of bytes still to go: 2,000,000 at 400,000 a second are 5
    // seconds.
    QCOMPARE(meter.secondsLeft(2000000), qint64(5));
    meter.pause();
    now += 3600 * 1000; // an hour with a box on screen
    // A sample that arrives during the pause, with no new bytes, must not spoil the speed, even
    // though an hour has passed on the outer clock.
    meter.sample(1000000);
    meter.resume();
    // The clock ran from 1000 to 3750 before the pause, which is 2750 ms or 11 steps of 250. The
    // hour in between is not part of it.
    QCOMPARE(meter.elapsedMs(), qint64(11 * 250));
    meter.sample(1100000);
    now += 250;
    meter.sample(1200000);
    // The bound is loose because the samples around the pause may shift the average a little. If
    // the hour were counted, 1,200,000 bytes would come to only some 330 a second, and the time
    // left would be well over an hour.
    QVERIFY2(meter.bytesPerSecond() > 300000, qPrintable(QString::number(meter.bytesPerSecond())));
    QVERIFY(meter.secondsLeft(2000000) < 10);
    // A restart clears both the time and the samples, so the next run does not begin with the
    // speed of the one before.
    meter.restart();
    QCOMPARE(meter.elapsedMs(), qint64(0));
    QCOMPARE(meter.bytesPerSecond(), 0.0);
}

// Supplies the main function with the application object that timers and queued signals need. The
// moc file is included after it because the class with Q_OBJECT is declared in a source file and
// not in a header.
QTEST_MAIN(TestTransferEngine)
#include "test_transfer_engine.moc"
