/*
 * Runs the command-line program as a child process against a fake console and a private bus that
 * stands in for both the session and system bus. The bus and its two recorders are set up once and
 * shared by all tests, while the console is started and stopped around each test or data row. Each
 * test launches the program through one helper, then compares its exit code and output with what
 * the console and recorders saw. Rejected options must leave the console without a command, and
 * copies must hold a sleep lock only while the program runs.
 */
#include "desktop_peers.h"
#include "peers.h"
#include "process_signal.h"
#include "test_files.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestCliDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void limitRateIsChecked_data();
    void limitRateIsChecked();
    void longPutKeepsAwakeAndNotifies();
    void killedProgramLetsGo();

private:
    // quorvane-remote-cli with the private bus as both buses, against the fake console.
    std::unique_ptr<QProcess> start(QStringList arguments);

    PrivateBus m_bus;
    NotificationsRecorder m_notifications;
    LogindRecorder m_logind;
    FakeConsole m_console;
    QTemporaryDir m_local;
};

// The bus must be up before the recorders can register on it. A failure here makes Qt Test skip
// every test function.
void TestCliDesktop::initTestCase()
{
    QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
    QVERIFY(m_notifications.registerOn(m_bus.connection()));
    QVERIFY(m_logind.registerOn(m_bus.connection()));
}

void TestCliDesktop::init()
{
    QVERIFY2(m_console.start(), qPrintable(m_console.errorString()));
    // The recorders outlive each test, so old entries must go or the next test's counts and
    // constFirst() would see them.
    m_notifications.calls.clear();
    m_logind.inhibits.clear();
}

void TestCliDesktop::cleanup()
{
    m_console.stop();
}

// Returns without waiting for the program to start or finish. The caller owns the process, and
// destroying a QProcess that still runs kills it, so an early return from a failed check leaves no
// child behind.
std::unique_ptr<QProcess> TestCliDesktop::start(QStringList arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QR_PASSWORD"), QStringLiteral("xbox"));
    // Both variables replace the inherited ones, which keeps the tests off the real desktop's
    // buses.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address());
    process->setProcessEnvironment(env);
    arguments << QStringLiteral("--console") << m_console.address() << QStringLiteral("--user") << QStringLiteral("xbox")
              << QStringLiteral("--settings") << m_local.filePath(QStringLiteral("absent.ini")) << QStringLiteral("--quiet");
    process->start(QStringLiteral(QR_CLI_PROGRAM), arguments);
    return process;
}

void TestCliDesktop::limitRateIsChecked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // a pattern of stderr

    const QString wrongFigure = QStringLiteral("--limit-rate takes DOWN:UP in KiB/s");
    QTest::newRow("not a figure") << QStringList{"get", "/c/a.bin", "{local}", "--limit-rate", "fast"} << wrongFigure;
    QTest::newRow("three parts") << QStringList{"put", "{local}", "/c", "--limit-rate", "1:2:3"} << wrongFigure;
    QTest::newRow("negative") << QStringList{"get", "/c/a.bin", "{local}", "--limit-rate", "-5:0"} << wrongFigure;
    QTest::newRow("beyond any network") << QStringList{"get", "/c/a.bin", "{local}", "--limit-rate", "20000M"} << wrongFigure;
    QTest::newRow("a command that moves no file") << QStringList{"ls", "/", "--limit-rate", "100"}
                                                  << "--limit-rate is not an option of this command";
    QTest::newRow("--notify likewise") << QStringList{"ls", "/", "--notify"} << "--notify is not an option of this command";
}

void TestCliDesktop::limitRateIsChecked()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    // The rows carry a placeholder because the temporary path is known only at run time. The ls
    // rows have none and pass unchanged.
    arguments.replaceInStrings(QStringLiteral("{local}"), m_local.filePath(QStringLiteral("a.bin")));
    std::unique_ptr<QProcess> process = start(arguments);
    QVERIFY(process->waitForFinished(20000));
    QCOMPARE(process->exitCode(), 1);
    const QString err = QString::fromUtf8(process->readAllStandardError());
    // The expected text is matched as a plain substring, not as a regular expression.
    QVERIFY2(err.contains(error), qPrintable(err));
    QVERIFY(m_console.commands().isEmpty());
}

// A put of 1.1 MiB at 100 KiB/s: eleven seconds, past the length that makes a notification.
void TestCliDesktop::longPutKeepsAwakeAndNotifies()
{
    const QString local = m_local.filePath(QStringLiteral("game.iso"));
    const QByteArray data = patternData(1100 * 1024, 5);
    QVERIFY(writeFile(local, data));
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> process = start({"put", local, "/c", "--limit-rate", "0:100", "--notify"});
    // Waiting for the lock first also ensures the program is under way before its details are
    // read.
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.held(), 1, 10000);
    QCOMPARE(m_logind.inhibits.constFirst().why, QStringLiteral("Copying files to the console"));
    QCOMPARE(m_logind.inhibits.constFirst().what, QStringLiteral("sleep"));
    // qWait keeps this process's event loop turning while the program runs, so bus calls can still
    // be delivered here; waitForFinished would block it. After 60 seconds the loop gives up, and
    // the upper bound on the time then fails the test.
    while (process->state() != QProcess::NotRunning && clock.elapsed() < 60000)
        QTest::qWait(20);
    // Taken before the file comparison, so that reading back the copy does not count towards the
    // time.
    const qint64 took = clock.elapsed();
    QCOMPARE(process->exitCode(), 0);
    QCOMPARE(readFile(m_console.root() + QStringLiteral("/c/game.iso")), data);
    // 1100 KiB at 100 KiB/s, within 5 %, log-in and start included.
    QVERIFY2(took > 10450 && took < 12500, qPrintable(QString::number(took)));
    QCOMPARE(m_logind.held(), 0);
    // A failed QCOMPARE leaves the function, so constFirst() below is never called on an empty
    // list.
    QCOMPARE(m_notifications.calls.size(), 1);
    const QString summary = m_notifications.calls.constFirst().summary;
    QVERIFY2(QRegularExpression(QStringLiteral("^Copy done: 1 file to .+ in 0:1[12]$")).match(summary).hasMatch(), qPrintable(summary));
}

// Killed in the middle: the system closes the lock with the program.
void TestCliDesktop::killedProgramLetsGo()
{
    const QString local = m_local.filePath(QStringLiteral("game.iso"));
    // 1024 KiB at 50 KiB/s needs about 20 seconds, so a kill soon after the lock appears lands
    // well inside the copy.
    QVERIFY(writeFile(local, patternData(1024 * 1024, 6)));
    std::unique_ptr<QProcess> process = start({"put", local, "/c", "--limit-rate", "0:50"});
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.held(), 1, 10000);
    // SIGKILL cannot be caught, so the program gets no chance to release the lock itself.
    QVERIFY(signalProcess(*process, SIGKILL));
    QVERIFY(process->waitForFinished(5000));
    // The release arrives over the bus separately from the process exit, hence a retrying check
    // rather than a single one.
    QTRY_COMPARE(m_logind.held(), 0);
    QCOMPARE(m_notifications.calls.size(), 0);
}

QTEST_GUILESS_MAIN(TestCliDesktop)
#include "test_cli_desktop.moc"
