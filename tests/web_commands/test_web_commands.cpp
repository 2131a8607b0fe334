/*
 * Drives the program's windows against a local recording web server and checks what a click sends,
 * what it logs and whether a dialog appears. A typical test starts an HttpRecorder, then a
 * TestApp, puts the server's address into form2->Edit1 and clicks a form1 button; the request is
 * read back from the recorder and the outcome from suiMemo1. The log viewer tests also need the
 * web module, found through context.paths.moduleDir, and read the rendered text back from the
 * view. Requests, answers and page loads arrive through the event loop, so they are awaited with
 * the QTRY macros, while a plain QCOMPARE states what must hold at that very moment. Servers and
 * app are locals of each test, so one test leaves no state to the next.
 */
#include "app/main_window.h"
#include "http_recorder.h"
#include "nexgen/log_page_view.h"
#include "nexgen/log_viewer_window.h"
#include "services/web_commands.h"
#include "settings/connection_options_window.h"
#include "peers.h"
#include "test_app.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

QString lastLogLine(TForm1* form1)
{
    // Splitting an empty memo still gives one empty string, so constLast() is valid before
    // anything has been logged.
    return form1->suiMemo1->toPlainText().split(QLatin1Char('\n')).constLast();
}

// Turns the view's callback into a return value by running the event loop for up to five seconds.
// On a timeout it returns a marker that contains none of the page texts searched for here, so a
// surrounding QTRY wait simply asks again.
QString pageText(LogPageView* view)
{
    // Shared: the engine may still deliver after this gave up waiting.
    auto text = std::make_shared<std::optional<QString>>();
    view->toPlainText([text](const QString& t) { *text = t; });
    if (!QTest::qWaitFor([&] { return text->has_value(); }, 5000))
        return QStringLiteral("<page text not delivered>");
    // The first star goes through the shared pointer, the second through the optional, which is
    // known to be filled here.
    return **text;
}

// The view's own signal: the program reaches the engine only through the module.
std::unique_ptr<QSignalSpy> spyLoads(LogPageView* view)
{
    // The signal is named as a string because widget() is only known as a QWidget here. A wrong
    // name would show up at run time only, which is why callers check isValid() before they wait
    // on the spy.
    return std::make_unique<QSignalSpy>(view->widget(), SIGNAL(loadFinished(bool)));
}

// The page requests, leaving out the engine's own asks for the site's icon.
QList<HttpRecorder::Request> logRequests(const HttpRecorder& console)
{
    // When, or whether, the icon is requested is up to the engine, so tests that count page loads
    // use this list instead of console.requests().
    QList<HttpRecorder::Request> pages;
    for (const HttpRecorder::Request& request : console.requests()) {
        if (request.path != QLatin1String("/favicon.ico"))
            pages << request;
    }
    return pages;
}

// A loopback port on which nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    // Without a port argument the system picks a free one.
    server.listen(QHostAddress::LocalHost);
    // Must be read before close(): a server that no longer listens reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestWebCommands : public QObject
{
    Q_OBJECT

public:
    // As main() does: the web engine, loaded late from its module, shares OpenGL contexts.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

private slots:
    void command_data();
    void command();
    void editedAddressIsUsedAtOnce();
    void emptyAddressLogsTheFailure();
    void commandOutcome_data();
    void commandOutcome();
    void unansweredCommandIsDropped();
    void logViewerShowsThePage();
    void logViewerShowsTheErrorPage();
    void logViewerLogin_data();
    void logViewerLogin();
    void logViewerWithoutModule_data();
    void logViewerWithoutModule();
    void loginQuestionShowsServerTextAsText();
};

void TestWebCommands::command_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("typedScheme");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("line");

    QTest::newRow("Open DVD") << "suiButton2" << false << "/trayeject.html" << "The DVD Tray is now open.";
    QTest::newRow("Close DVD") << "suiButton3" << false << "/trayclose.html" << "The DVD Tray is now closed.";
    QTest::newRow("Power Off") << "suiButton4" << false << "/poweroff.html" << "The XBOX is now turned off.";
    QTest::newRow("Reset") << "suiButton5" << false << "/reboot.html" << "The XBOX is rebooting.";
    QTest::newRow("scheme typed into XBOX IP") << "suiButton2" << true << "/trayeject.html"
                                               << "The DVD Tray is now open.";
}

void TestWebCommands::command()
{
    QFETCH(QString, button);
    QFETCH(bool, typedScheme);
    QFETCH(QString, path);
    QFETCH(QString, line);

    // The request goes out at once; the log line waits for the console's answer.
    HttpRecorder console;
    // The half second of delay opens a gap between the request's arrival and its answer, in which
    // the memo can be seen to be still empty.
    QVERIFY2(console.start({QStringLiteral("--hold"), QStringLiteral("0.5")}), qPrintable(console.errorString()));
    TestApp app;
    app.start();
    TForm1* form1 = app.w().form1;
    // Set after start(), which fills this field from the settings, as editedAddressIsUsedAtOnce()
    // shows. The parentheses limit the choice to the prefix, so the address is appended in both
    // cases.
    app.w().form2->Edit1->setText((typedScheme ? QStringLiteral("http://") : QString()) + console.address());

    form1->findChild<QPushButton*>(button)->click();
    QTRY_COMPARE(console.requests().size(), 1);
    QCOMPARE(console.requests().at(0).method, QStringLiteral("GET"));
    QCOMPARE(console.requests().at(0).path, path);
    QCOMPARE(console.requests().at(0).host, console.address());
    // Deliberately not a QTRY: it must hold while the answer is still held back. A line written at
    // the moment of sending would fail here.
    QCOMPARE(form1->suiMemo1->toPlainText(), QString());
    QTRY_COMPARE(form1->suiMemo1->toPlainText(), line);
    QVERIFY(app.dialogs.shown.isEmpty());
}

void TestWebCommands::editedAddressIsUsedAtOnce()
{
    HttpRecorder first;
    HttpRecorder second;
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    TestApp app;
    // Written before start(), so that the first address comes from the settings and not from
    // typing.
    app.writeSettings("[message]\r\nshowmessage=Yes\r\n[nex]\r\nxboxip=" + first.address().toUtf8() + "\r\n");
    app.start();
    TForm1* form1 = app.w().form1;
    QCOMPARE(app.w().form2->Edit1->text(), first.address());

    form1->suiButton2->click();
    QTRY_COMPARE(first.requests().size(), 1);
    QTRY_COMPARE(form1->suiMemo1->toPlainText(), QStringLiteral("The DVD Tray is now open."));
    // Typed, never saved: the next command already goes there.
    app.w().form2->Edit1->setText(second.address());
    form1->suiButton3->click();
    QTRY_COMPARE(second.requests().size(), 1);
    QCOMPARE(second.requests().at(0).path, QStringLiteral("/trayclose.html"));
    // Still one: the second command went to the new address only.
    QCOMPARE(first.requests().size(), 1);
    QTRY_COMPARE(form1->suiMemo1->toPlainText(),
                 QStringLiteral("The DVD Tray is now open.\nThe DVD Tray is now closed."));
}

void TestWebCommands::emptyAddressLogsTheFailure()
{
    TestApp app;
    app.start();
    TForm1* form1 = app.w().form1;
    app.w().form2->Edit1->clear();
    QList<QNetworkReply::NetworkError> outcomes;
    // Connected before the click, so that even a failure reported at once is seen. It records the
    // network result separately from the log line checked below.
    connect(app.context.consoles->current()->web().HTTP, &QNetworkAccessManager::finished, this,
            [&](QNetworkReply* reply) { outcomes << reply->error(); });

    form1->suiButton4->click();
    QTRY_COMPARE(outcomes.size(), 1);
    QVERIFY(outcomes.at(0) != QNetworkReply::NoError);
    // Only the start is compared; the reason that follows is left open.
    QTRY_VERIFY(form1->suiMemo1->toPlainText().startsWith(QStringLiteral("Power Off failed: ")));
    QCOMPARE(form1->suiMemo1->toPlainText().count(QLatin1Char('\n')), 0);
    QVERIFY(app.dialogs.shown.isEmpty());
}

// The peer column picks what stands at the address. A line ending in "*" is compared as a prefix,
// for the case where the rest of the error text is not fixed. The "endless" row expects success,
// so the command must not wait for the end of the body.
void TestWebCommands::commandOutcome_data()
{
    QTest::addColumn<QString>("peer"); // "web", "web 404", "endless", "ftp", "closed"
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("line"); // the log line, or its start when it ends in "*"

    QTest::newRow("200") << "web" << "suiButton4" << "The XBOX is now turned off.";
    QTest::newRow("404") << "web 404" << "suiButton2" << "Open DVD failed: 404 Not Found";
    QTest::newRow("nothing listening") << "closed" << "suiButton4" << "Power Off failed: Connection refused";
    QTest::newRow("an FTP server") << "ftp" << "suiButton4" << "Power Off failed: *";
    QTest::newRow("endless answer") << "endless" << "suiButton3" << "The DVD Tray is now closed.";
}

void TestWebCommands::commandOutcome()
{
    QFETCH(QString, peer);
    QFETCH(QString, button);
    QFETCH(QString, line);
    // Both possible peers are declared out here so that the one started below lives until the test
    // ends; the other is never started.
    HttpRecorder web;
    FakeConsole ftp;
    QString address;
    if (peer == QLatin1String("ftp")) {
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        address = ftp.address();
    } else if (peer == QLatin1String("closed")) {
        address = QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort());
    } else {
        // A plain "web" row passes no options.
        QStringList arguments;
        if (peer == QLatin1String("web 404"))
            arguments << QStringLiteral("--status") << QStringLiteral("404");
        if (peer == QLatin1String("endless"))
            arguments << QStringLiteral("--endless");
        QVERIFY2(web.start(arguments), qPrintable(web.errorString()));
        address = web.address();
    }
    TestApp app;
    app.start();
    TForm1* form1 = app.w().form1;
    app.w().form2->Edit1->setText(address);

    form1->findChild<QPushButton*>(button)->click();
    if (line.endsWith(QLatin1Char('*'))) {
        QTRY_VERIFY(!form1->suiMemo1->toPlainText().isEmpty());
        // chopped(1) removes the "*": "Power Off failed: *" is compared as "Power Off failed: ".
        QVERIFY2(form1->suiMemo1->toPlainText().startsWith(line.chopped(1)), qPrintable(form1->suiMemo1->toPlainText()));
    } else {
        QTRY_COMPARE(form1->suiMemo1->toPlainText(), line);
    }
    if (peer == QLatin1String("endless")) // the rest of the answer is not read: the connection is cut
        QTRY_VERIFY(!web.closedPaths().isEmpty());
    // Leaves time for a second line to turn up; counted right after the first one, a duplicate
    // could be missed.
    QTest::qWait(100);
    QCOMPARE(form1->suiMemo1->toPlainText().count(QLatin1Char('\n')), 0); // one line, once
    QVERIFY(app.dialogs.shown.isEmpty());
}

void TestWebCommands::unansweredCommandIsDropped()
{
    HttpRecorder console;
    QVERIFY2(console.start({QStringLiteral("--never-answer"), QStringLiteral("/reboot.html")}),
             qPrintable(console.errorString()));
    QList<QNetworkReply::NetworkError> outcomes;
    TestApp app;
    app.start();
    TForm1* form1 = app.w().form1;
    // Checks the normal limit before it is shortened, so a change to the 15 seconds fails here.
    QCOMPARE(app.context.consoles->current()->web().timeoutMs, 15000);
    // Set before the click so that this command runs with it. With 15000 ms the QTRY waits below,
    // five seconds by default, would run out first.
    app.context.consoles->current()->web().timeoutMs = 300;
    app.w().form2->Edit1->setText(console.address());
    connect(app.context.consoles->current()->web().HTTP, &QNetworkAccessManager::finished, this,
            [&](QNetworkReply* reply) { outcomes << reply->error(); });

    form1->suiButton5->click();
    QTRY_COMPARE(console.requests().size(), 1);
    // Given up on: the console sees its connection closed, long before the program's 15 s.
    QTRY_COMPARE(console.closedPaths(), QStringList{QStringLiteral("/reboot.html")});
    QTRY_COMPARE(outcomes.size(), 1);
    // The error Qt gives a reply that was aborted on this side, as opposed to one refused or
    // closed by the server.
    QCOMPARE(outcomes.at(0), QNetworkReply::OperationCanceledError);
    // The message follows the shortened limit: 300 ms is shown as 0.3 seconds.
    QTRY_COMPARE(form1->suiMemo1->toPlainText(), QStringLiteral("Reset failed: No answer within 0.3 seconds"));
    QVERIFY(app.dialogs.shown.isEmpty());
}

void TestWebCommands::logViewerShowsThePage()
{
    HttpRecorder console;
    QVERIFY2(console.start({QStringLiteral("--log-text"), QStringLiteral("Dashboard log: Halo 2 started")}),
             qPrintable(console.errorString()));
    TestApp app;
    // Tells the viewer where to find its web module; the module itself is loaded only at the first
    // "Show Log", which the null check on viewer->HTTP below relies on.
    app.context.paths.moduleDir = QStringLiteral(QR_MODULE_DIR);
    app.start();
    TForm1* form1 = app.w().form1;
    TForm9* viewer = app.w().form9;
    QVERIFY2(!viewer->HTTP, "the web engine must not start with the program");
    app.w().form2->Edit1->setText(console.address());

    form1->suiButton1->click();
    // Compared without waiting: the line is written during the click, before the page has arrived.
    QCOMPARE(lastLogLine(form1), QStringLiteral("Loaded Log viewer..."));
    QVERIFY(viewer->isVisible());
    QVERIFY(viewer->HTTP);
    // Kept to check after the second click that the same widget is used again and not a new one.
    QWidget* view = viewer->HTTP->widget();
    QCOMPARE(view->parentWidget(), viewer);
    QCOMPARE(view->objectName(), QStringLiteral("HTTP"));
    QCOMPARE(view->accessibleName(), QStringLiteral("neXgen Log"));
    QCOMPARE(view->geometry(), QRect(8, 40, 529, 361));
    QVERIFY(view->isVisible());
    // The static type is just QWidget, so the meta-object is asked for the real class.
    QCOMPARE(view->metaObject()->className(), "QWebEngineView");
    QTRY_COMPARE(logRequests(console).size(), 1);
    QCOMPARE(logRequests(console).at(0).path, QStringLiteral("/log.html"));
    QCOMPARE(logRequests(console).at(0).host, console.address());
    // The text is polled because the request reaching the server does not mean the page is
    // rendered yet.
    QTRY_VERIFY_WITH_TIMEOUT(pageText(viewer->HTTP).contains(QStringLiteral("Dashboard log: Halo 2 started")), 20000);

    // Again while visible: loaded afresh and logged again.
    form1->suiButton1->click();
    // A second request at the server shows that the page was really fetched again and not just
    // redisplayed.
    QTRY_COMPARE(logRequests(console).size(), 2);
    QCOMPARE(viewer->HTTP->widget(), view);
    QCOMPARE(form1->suiMemo1->toPlainText(), QStringLiteral("Loaded Log viewer...\nLoaded Log viewer..."));

    // The viewer's own suiButton1, which closes it; form1 has a different button of the same name.
    viewer->findChild<QPushButton*>(QStringLiteral("suiButton1"))->click();
    QVERIFY(!viewer->isVisible());
    QVERIFY(app.dialogs.shown.isEmpty());
}

void TestWebCommands::logViewerShowsTheErrorPage()
{
    TestApp app;
    app.context.paths.moduleDir = QStringLiteral(QR_MODULE_DIR);
    app.start();
    TForm9* viewer = app.w().form9;
    app.w().form2->Edit1->setText(QStringLiteral("127.0.0.1:%1").arg(closedPort()));

    app.w().form1->suiButton1->click();
    QVERIFY(viewer->HTTP);
    // The view exists only after the click, so the spy cannot be attached earlier. The test relies
    // on loadFinished arriving later, through the event loop.
    const std::unique_ptr<QSignalSpy> loads = spyLoads(viewer->HTTP);
    QVERIFY(loads->isValid());
    QTRY_VERIFY_WITH_TIMEOUT(!loads->isEmpty(), 20000);
    // The first index is the emission, the second its argument: the first load must end with
    // false.
    QCOMPARE(loads->at(0).at(0).toBool(), false);
    // The engine's own error page is what the window shows.
    QTRY_VERIFY_WITH_TIMEOUT(!pageText(viewer->HTTP).trimmed().isEmpty(), 10000);
    // The log line tells that the viewer was opened, so it is the same when the page cannot be
    // loaded.
    QCOMPARE(app.w().form1->suiMemo1->toPlainText(), QStringLiteral("Loaded Log viewer..."));
    QVERIFY(app.dialogs.shown.isEmpty());
}

void TestWebCommands::logViewerLogin_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("user answers") << true;
    QTest::newRow("user cancels") << false;
}

void TestWebCommands::logViewerLogin()
{
    QFETCH(bool, answered);

    // A password with a colon: only the first one separates it from the user name.
    const LoginAnswer login{QStringLiteral("xbox"), QStringLiteral("s3cr:et")};
    HttpRecorder console;
    QVERIFY2(console.start({QStringLiteral("--log-text"), QStringLiteral("Dashboard log: signed in"),
                            QStringLiteral("--auth"), QStringLiteral("/log.html"),
                            login.user + QLatin1Char(':') + login.password}),
             qPrintable(console.errorString()));
    TestApp app;
    app.context.paths.moduleDir = QStringLiteral(QR_MODULE_DIR);
    app.start();
    TForm9* viewer = app.w().form9;
    // Prepared before the click because the question comes up while the page loads. An empty
    // optional stands for the user cancelling.
    app.dialogs.answerLogin(answered ? std::optional<LoginAnswer>(login) : std::nullopt);
    app.w().form2->Edit1->setText(console.address());

    app.w().form1->suiButton1->click();
    QVERIFY(viewer->HTTP);
    const std::unique_ptr<QSignalSpy> loads = spyLoads(viewer->HTTP);
    QVERIFY(loads->isValid());
    QTRY_VERIFY_WITH_TIMEOUT(!loads->isEmpty(), 20000);

    // The program offers no credentials of its own: the user is asked once, naming the site.
    QTRY_VERIFY(!logRequests(console).isEmpty());
    QCOMPARE(logRequests(console).at(0).path, QStringLiteral("/log.html"));
    // The first attempt must go out without credentials; they may follow only after the server has
    // asked.
    QCOMPARE(logRequests(console).at(0).authorization, QString());
    QCOMPARE(app.dialogs.shown.size(), 1);
    QCOMPARE(app.dialogs.shown.at(0).kind, RecordingDialogs::Kind::Login);
    QVERIFY2(app.dialogs.shown.at(0).text.contains(QStringLiteral("127.0.0.1")),
             qPrintable(app.dialogs.shown.at(0).text));
    QVERIFY2(app.dialogs.shown.at(0).text.contains(QStringLiteral("neXgen")), qPrintable(app.dialogs.shown.at(0).text));

    if (answered) {
        // Two page requests in all: the refused one and its repeat with the login.
        QTRY_COMPARE(logRequests(console).size(), 2);
        QCOMPARE(logRequests(console).at(1).path, QStringLiteral("/log.html"));
        // Basic authentication sends user, colon and password in Base64, so the password's own
        // colon must come through unchanged.
        QCOMPARE(logRequests(console).at(1).authorization,
                 QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("xbox:s3cr:et").toBase64()));
        QTRY_VERIFY_WITH_TIMEOUT(pageText(viewer->HTTP).contains(QStringLiteral("Dashboard log: signed in")), 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(pageText(viewer->HTTP).contains(QStringLiteral("Login needed")), 10000);
        QCOMPARE(logRequests(console).size(), 1);
        // Goes through the unfiltered list, so a request for the icon must not carry credentials
        // either.
        for (const HttpRecorder::Request& request : console.requests())
            QCOMPARE(request.authorization, QString());
    }
    // Checked again after the final page has shown, so a repeated question would be noticed.
    QCOMPARE(app.dialogs.shown.size(), 1);
}

void TestWebCommands::logViewerWithoutModule_data()
{
    QTest::addColumn<QByteArray>("moduleContent");
    QTest::addColumn<QString>("errorStart");
    // Empty content means that no file is written at all. The %1 is replaced by the module's full
    // path in the test.
    QTest::newRow("missing") << QByteArray() << QStringLiteral("The log viewer's web module %1 is missing.");
    QTest::newRow("not a library") << QByteArray("not a module\n")
                                   << QStringLiteral("The log viewer's web module %1 cannot be loaded: ");
}

void TestWebCommands::logViewerWithoutModule()
{
    QFETCH(QByteArray, moduleContent);
    QFETCH(QString, errorStart);

    QTemporaryDir emptyDir;
    QVERIFY(emptyDir.isValid());
    // The same function supplies the file name for both directories, so the file written below
    // lies where the program will look for it.
    const QString moduleFile = logPageModuleFile(emptyDir.path());
    QCOMPARE(QFileInfo(moduleFile).fileName(), QFileInfo(logPageModuleFile(QStringLiteral(QR_MODULE_DIR))).fileName());
    // The second half of the test needs the real module; checking it first keeps a missing build
    // from looking like a failed retry.
    QVERIFY2(QFile::exists(logPageModuleFile(QStringLiteral(QR_MODULE_DIR))), "the module is built beside the tests");
    if (!moduleContent.isEmpty()) {
        // The inner scope matters: the destructor closes the file and flushes its content before
        // the program tries to load it.
        QFile file(moduleFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(moduleContent);
    }
    HttpRecorder console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    TestApp app;
    app.context.paths.moduleDir = emptyDir.path();
    app.start();
    TForm1* form1 = app.w().form1;
    TForm9* viewer = app.w().form9;
    app.w().form2->Edit1->setText(console.address());

    // The default error display tells which file is wanted; the action ends there.
    form1->suiButton1->click();
    // No waiting: the error is reported before click() returns.
    QCOMPARE(app.dialogs.errors().size(), 1);
    // For "not a library" the expected start ends in ": ", which leaves the loader's own reason
    // open.
    QVERIFY2(app.dialogs.errors().at(0).startsWith(errorStart.arg(moduleFile)), qPrintable(app.dialogs.errors().at(0)));
    QCOMPARE(app.dialogs.shown.size(), 1);
    // A failed load must leave no view behind and must not show an empty window.
    QVERIFY(!viewer->HTTP);
    QVERIFY(!viewer->isVisible());
    QCOMPARE(form1->suiMemo1->toPlainText(), QString());
    QVERIFY(console.requests().isEmpty());

    // Put back, the module is loaded at the next "Show Log".
    app.context.paths.moduleDir = QStringLiteral(QR_MODULE_DIR);
    // Works without a restart, so the earlier failure must not be remembered and the directory
    // must be looked up again on this click.
    form1->suiButton1->click();
    QVERIFY(viewer->HTTP);
    QVERIFY(viewer->isVisible());
    QCOMPARE(lastLogLine(form1), QStringLiteral("Loaded Log viewer..."));
    QTRY_VERIFY_WITH_TIMEOUT(!logRequests(console).isEmpty(), 20000);
    // Still only the error from the first attempt.
    QCOMPARE(app.dialogs.shown.size(), 1);
}

void TestWebCommands::loginQuestionShowsServerTextAsText()
{
    // The realm is whatever the server sends: markup in it must show as typed.
    const QString prompt = QStringLiteral("127.0.0.1 (<b>neXgen</b> <a href=\"x\">log</a>)");
    // The real dialogs, not the recording ones in TestApp, because the label on the screen is what
    // counts here.
    QtDialogs dialogs;
    QStringList labels;
    QList<Qt::TextFormat> formats;
    QTimer poll;
    // login() does not return until its dialog is closed, so the dialog is inspected from a timer
    // that fires inside the modal event loop. Ticks before the dialog is up do nothing.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        // Text and format are copied out while the dialog exists, always in pairs, so an index
        // into one list fits the other.
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            labels << label->text();
            formats << label->textFormat();
        }
        // Ends the modal loop; without it login() would go on waiting and the test would hang.
        dialog->reject();
    });
    poll.start(10);

    // A rejected dialog must give no login at all.
    QVERIFY(!dialogs.login(nullptr, prompt));
    const QString question = QStringLiteral("The site %1 asks for a user name and password.").arg(prompt);
    QVERIFY2(labels.contains(question), qPrintable(labels.join(QLatin1Char('|'))));
    // The format has to be checked as well, since text() returns the same string either way. With
    // QLabel's default, AutoText, the <b> in the prompt would be taken as rich text.
    QCOMPARE(formats.at(labels.indexOf(question)), Qt::PlainText);
}

// The generated main() calls initMain() before it creates the application object, which is when
// the OpenGL sharing attribute has to be set. The moc output is included below because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestWebCommands)
#include "test_web_commands.moc"
