// Ending the program while an FTP operation waits: the program's end closes the connections
// while every window still exists, the waiting handlers end quietly, and nothing resumes later.

#include "app/main_window.h"
#include "browser/browser_window.h"
#include "peers.h"
#include "services/dashboard_session.h"
#include "settings/connection_options_window.h"
#include "test_app.h"

#include <QtTest>

class TestEnding : public QObject
{
    Q_OBJECT
private slots:
    void endDuringWaitingHandlers();
};

void TestEnding::endDuringWaitingHandlers()
{
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    auto app = std::make_unique<TestApp>();
    app->start();
    WindowSet& w = app->w();
    for (ConnectionOptionsWindow* options : {static_cast<ConnectionOptionsWindow*>(w.form2),
                                             static_cast<ConnectionOptionsWindow*>(w.form3)}) {
        options->Edit1->setText(console.address());
        options->Edit2->setText(QStringLiteral("xbox"));
        options->Edit3->setText(QStringLiteral("xbox"));
    }
    // The browser's connect waits on a PWD that is never answered; the neXgen connection logs in.
    console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("PWD")));
    w.mainForm->ConnectButton->click();
    QVERIFY(console.waitForCommand(QStringLiteral("PWD")));
    w.form1->suiButton17->click();
    QTRY_VERIFY(app->context.consoles->current()->session().isOpen(DashboardSession::Dashboard::NeXgen));
    QTRY_COMPARE(app->dialogs.runningHandlers(), 1);

    RecordingDialogs* dialogs = &app->dialogs;
    int runningAtEnd = -1;
    qsizetype shownAtEnd = -1;
    QObject::connect(w.form1, &QObject::destroyed, [&] {
        runningAtEnd = dialogs->runningHandlers();
        shownAtEnd = dialogs->shown.size();
    });
    app.reset();
    QCOMPARE(runningAtEnd, 0); // the waiting handler ended before the windows went
    QCOMPARE(shownAtEnd, 0);   // and showed nothing
    QTest::qWait(100);
}

QTEST_MAIN(TestEnding)
#include "test_ending.moc"
