// Ending the program while an FTP call waits: the call gives up and the stack unwinds, so the
// program can leave its event loop instead of spinning in the wait.

#include "peers.h"
#include "sync_task.h"
#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"

#include <QTimer>
#include <QtTest>

class TestEnding : public QObject
{
    Q_OBJECT
private slots:
    void quitDuringAWaitEndsTheWait();
};

void TestEnding::quitDuringAWaitEndsTheWait()
{
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    FtpClient client;
    client.setHost(console.address());
    client.setUser(QStringLiteral("xbox"));
    client.setPassword(QStringLiteral("xbox"));
    sync(client.connectAndLogin());
    console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("PWD")));

    QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
    bool threw = false;
    try {
        sync(client.printWorkingDir());
    } catch (const QrError&) {
        threw = true;
    }
    QVERIFY(threw);
    QVERIFY(!client.isBusy());
}

QTEST_GUILESS_MAIN(TestEnding)
#include "test_ending.moc"
