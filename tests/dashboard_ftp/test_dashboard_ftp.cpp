// The main window's two dashboard connections, Flash BIOS, the send-command window, the INI and
// XML editors and the neXgen installer, driven through their buttons against the fake console.

#include "app/main_window.h"
#include "browser/browser_window.h"
#include "evox/ini_editor_window.h"
#include "browser/send_command_window.h"
#include "nexgen/installer_window.h"
#include "nexgen/xml_editor_window.h"
#include "peers.h"
#include "platform/tasks/run_to_end.h"
#include "platform/ftp/ftp_client.h"
#include "services/dashboard_session.h"
#include "settings/connection_options_window.h"
#include "test_app.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// initTestCase() gives the fake console this login, and typeLogin() types it unless told
// otherwise. The password holds a blank, so the login tests also show that PASS carries the rest
// of the line whole.
const QString kUser = QStringLiteral("xbox");
const QString kPassword = QStringLiteral("secret pass");
// The console lets this user in on USER alone, so a PASS line after it would be one too many.
const QString kNoPasswordUser = QStringLiteral("guest");
// The two captions of a dashboard toggle. The tests compare them whole, as the caption is how the
// user sees which way the next press goes.
const QString kConnect = QStringLiteral("Connect to FTP");
const QString kDisconnect = QStringLiteral("Disconnect");
// The error for an action on a closed connection. A load cut off by suiButton19 ends with the same
// text, as does a command sent from form8 without a login.
const QString kClosed = QStringLiteral("Connection Closed Gracefully.");

// Every byte but the two line-break bytes, in a line of its own, then a CR LF line.
QByteArray everyByte()
{
    // CR and LF stay out of the loop because the editor saves a lone one of either as CR LF, and
    // the bytes would then not come back equal. NUL is in.
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            bytes += char(b);
    }
    // 254 single bytes, the CR LF pair and "last" make 260 bytes over two lines. The one line
    // break is already CR LF, so this text serves both as the file loaded and as the file expected
    // after Save.
    return bytes + "\r\nlast";
}

// Types into a text box as a user would: U+2028 stands for Shift+Enter, LF for Enter. Each other
// character arrives as a key's text, so characters outside Latin-1 can be typed too.
void typeInto(QWidget* box, const QString& typed)
{
    // The loop goes by UTF-16 units, so a character above U+FFFF would arrive as two key events
    // with half a character each. The texts typed here stay below that.
    for (const QChar c : typed) {
        if (c == QChar::LineSeparator)
            QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
        else if (c == QLatin1Char('\n'))
            QTest::keyClick(box, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace

class TestDashboardFtp : public QObject
{
    Q_OBJECT

private:
    // Which connection a row is about: its toggle, options window and editor.
    enum class Side { Evo, Nex };

    static DashboardSession::Dashboard dashboard(Side side)
    {
        return side == Side::Evo ? DashboardSession::Dashboard::EvolutionX : DashboardSession::Dashboard::NeXgen;
    }
    DashboardSession* session() { return &m_app->context.consoles->current()->session(); }
    bool isOpen(Side side) { return session()->isOpen(dashboard(side)); }
    QPushButton* toggle(Side side) { return side == Side::Evo ? w().form1->suiButton18 : w().form1->suiButton17; }
    ConnectionOptionsWindow* options(Side side)
    {
        return side == Side::Evo ? static_cast<ConnectionOptionsWindow*>(w().form3) : w().form2;
    }
    RemoteTextEditor* editor(Side side)
    {
        return side == Side::Evo ? static_cast<RemoteTextEditor*>(w().form4) : w().form5;
    }
    QString fileName(Side side)
    {
        return side == Side::Evo ? QStringLiteral("evox.ini") : QStringLiteral("nexgen.xml");
    }

    WindowSet& w() { return m_app->w(); }
    RecordingDialogs& dialogs() { return m_app->dialogs; }

    // Fills in the boxes and nothing more; the toggle's press starts the login. A test that wants
    // another address overwrites Edit1 afterwards, as consoleGoneWhileIdle() does.
    void typeLogin(Side side, const QString& user = kUser, const QString& password = kPassword)
    {
        options(side)->Edit1->setText(m_console.address());
        options(side)->Edit2->setText(user);
        options(side)->Edit3->setText(password);
    }

    // Logs the connection in through its toggle and forgets the login's commands.
    void connectThroughToggle(Side side)
    {
        typeLogin(side);
        toggle(side)->click();
        QVERIFY(settle());
        // On failure the dialogs' error texts, joined with "|", become the message, so the log
        // tells why the login did not work.
        QVERIFY2(dialogs().shown.isEmpty(), qPrintable(dialogs().errors().join(QLatin1Char('|'))));
        QVERIFY(isOpen(side));
        m_console.clearCommands();
    }

    // The console's record after a short pause, so that a line sent late would be in it.
    QStringList settledCommands()
    {
        // qWait() keeps the event loop running, so a send that is still queued can go out and be
        // recorded. That is what gives a comparison with an empty list its meaning.
        QTest::qWait(150);
        return m_console.commands();
    }

    // Declared before m_app and so destroyed after it: members go in reverse order, and the
    // program's connections end while the console still exists.
    FakeConsole m_console;
    // Made anew in init() and dropped in cleanup(), so windows, settings and recorded dialogs do
    // not pass from one row to the next.
    std::unique_ptr<TestApp> m_app;

private slots:
    void initTestCase()
    {
        FakeConsole::Options o;
        o.user = kUser;
        o.password = kPassword;
        o.noPasswordUser = kNoPasswordUser;
        // When this check fails in initTestCase(), Qt Test runs none of the test functions, so a
        // console that did not start shows up as one failure with its reason.
        QVERIFY2(m_console.start(o), qPrintable(m_console.errorString()));
    }

    void init()
    {
        // The console outlives the rows, so a neverAnswer or slowTransfer set by an earlier row
        // has to be taken back here.
        m_console.behave();
        m_app = std::make_unique<TestApp>();
        // Written before start(). The /c/ directories are what the editors' directory boxes show
        // at first, and the editor tests rely on them for paths such as /c/evox.ini.
        m_app->writeSettings("[message]\r\nshowmessage=Yes\r\n[evo]\r\nxboxini=/c/\r\n[nex]\r\nxboxxml=/c/\r\n");
        m_app->start();
        m_console.clearCommands();
    }

    void cleanup()
    {
        // The program goes first, while the console's folder is still there. The folder is then
        // emptied by removing it and making it again, since the running console goes on serving
        // the same root for the next row.
        m_app.reset();
        QDir(m_console.root()).removeRecursively();
        QDir().mkpath(m_console.root());
    }

    void consoleGoneWhileIdle_data()
    {
        QTest::addColumn<Side>("side");
        QTest::newRow("evoftp") << Side::Evo;
        QTest::newRow("nexftp") << Side::Nex;
    }

    void consoleGoneWhileIdle()
    {
        // The console goes away while the connection is idle: the caption goes back at once and
        // one press connects to the console that comes back.
        QFETCH(Side, side);
        // A console of its own is stopped here, because m_console has to stay up for the second
        // half of this test and for the rows that follow.
        FakeConsole gone;
        FakeConsole::Options o;
        o.user = kUser;
        o.password = kPassword;
        QVERIFY2(gone.start(o), qPrintable(gone.errorString()));
        typeLogin(side);
        // Replaces the address typeLogin() just typed. User and password are the same on both
        // consoles, so only the address has to change again later.
        options(side)->Edit1->setText(gone.address());
        toggle(side)->click();
        QVERIFY(settle());
        QCOMPARE(toggle(side)->text(), kDisconnect);
        // No button is pressed and no command is sent after this, so the caption can go back only
        // if the idle connection itself notices the close.
        gone.stop();
        // The news of the close arrives through the event loop, so the caption is polled, for up
        // to five seconds by Qt's default, instead of being compared once.
        QTRY_COMPARE(toggle(side)->text(), kConnect);

        options(side)->Edit1->setText(m_console.address());
        // Had the program still taken the connection for open, this press would close it and the
        // caption would read "Connect to FTP"; the check below would fail.
        toggle(side)->click();
        QVERIFY(settle());
        QCOMPARE(toggle(side)->text(), kDisconnect);
        QVERIFY(isOpen(side));
        // Neither the lost idle connection nor the new login may bring up a dialog.
        QVERIFY(dialogs().shown.isEmpty());
    }

    void toggleLogsInAndClosesWithoutQuit_data()
    {
        QTest::addColumn<Side>("side");
        QTest::newRow("evoftp") << Side::Evo;
        QTest::newRow("nexftp") << Side::Nex;
    }

    void toggleLogsInAndClosesWithoutQuit()
    {
        QFETCH(Side, side);
        QCOMPARE(toggle(side)->text(), kConnect);
        typeLogin(side);
        toggle(side)->click();
        QVERIFY(settle());
        QVERIFY2(dialogs().shown.isEmpty(), qPrintable(dialogs().errors().join(QLatin1Char('|'))));
        QCOMPARE(toggle(side)->text(), kDisconnect);
        QCOMPARE(m_console.commands(), QStringList({ "USER " + kUser, "PASS " + kPassword, "TYPE I", "SYST" }));

        // The address typed later waits for the next connect.
        options(side)->Edit1->setText(QStringLiteral("127.0.0.1:1"));
        // The two connections are independent: logging one in leaves the other closed, with its
        // caption unchanged.
        const Side other = side == Side::Evo ? Side::Nex : Side::Evo;
        QVERIFY(!isOpen(other));
        QCOMPARE(toggle(other)->text(), kConnect);

        m_console.clearCommands();
        toggle(side)->click();
        QVERIFY(settle());
        QVERIFY(!isOpen(side));
        QCOMPARE(toggle(side)->text(), kConnect);
        // An empty list means that no QUIT was sent either; closing just ends the connection. The
        // pause in settledCommands() gives a late QUIT time to show up.
        QCOMPARE(settledCommands(), QStringList());
        QVERIFY(dialogs().shown.isEmpty());
    }

    void refusedLogin_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("expectedCommands");
        QTest::newRow("evoftp wrong password")
            << Side::Evo << kUser << QStringLiteral("wrong") << QStringList({ "USER " + kUser, "PASS wrong" });
        QTest::newRow("nexftp wrong password")
            << Side::Nex << kUser << QStringLiteral("wrong") << QStringList({ "USER " + kUser, "PASS wrong" });
        // With an empty user the console refuses at USER, so PASS is not sent. The expected line
        // has no blank at its end because the test trims what was received.
        QTest::newRow("evoftp empty user") << Side::Evo << QString() << kPassword << QStringList({ "USER" });
    }

    // The caption reads "Disconnect" from the TCP connect until the refusal, then
    // "Connect to FTP" again, and the refusal line is the error.
    void refusedLogin()
    {
        QFETCH(Side, side);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QStringList, expectedCommands);

        QStringList captions;
        // The context object of the connection below. It is declared after captions and so
        // destroyed before it, which ends the connection; without it, a signal sent while
        // cleanup() takes the program down would write to a list that no longer exists.
        QObject watcher;
        connect(session(), &DashboardSession::connectedChanged, &watcher,
                [&](DashboardSession::Dashboard changed, bool connected) {
                    // A signal for the wrong dashboard gets this prefix, so it makes the
                    // comparison of captions fail instead of passing for the right one.
                    const QString other = changed != dashboard(side) ? QStringLiteral("other ") : QString();
                    // The caption is read while the signal is being handled, so each entry pairs
                    // the new state with what the user sees at that moment, for example
                    // "connected: Disconnect".
                    captions << other + (connected ? "connected: " : "disconnected: ") + toggle(side)->text();
                });
        typeLogin(side, user, password);
        toggle(side)->click();
        QVERIFY(settle());

        // Exactly two changes: open once TCP is connected, closed at the refusal. A repeated
        // signal would add an entry and fail here.
        QCOMPARE(captions, QStringList({ "connected: " + kDisconnect, "disconnected: " + kConnect }));
        QVERIFY(!isOpen(side));
        QCOMPARE(dialogs().errors().size(), 1);
        // FTP replies that begin with 5 are permanent refusals, so this checks that the console's
        // own line is shown without fixing its wording.
        QVERIFY2(dialogs().errors().first().startsWith(QLatin1String("5")), qPrintable(dialogs().errors().first()));
        QStringList sent = settledCommands();
        // Takes the blank after "USER" off the empty-user line, and any other blank at the ends,
        // before the exact comparison.
        for (QString& line : sent)
            line = line.trimmed();
        QCOMPARE(sent, expectedCommands);
    }

    void loginWithoutPasswordSendsNoPass()
    {
        // A password is typed all the same: what decides is the console's answer to USER, not
        // whether the box is empty.
        typeLogin(Side::Evo, kNoPasswordUser, QStringLiteral("never sent"));
        toggle(Side::Evo)->click();
        QVERIFY(settle());
        QVERIFY(dialogs().shown.isEmpty());
        QCOMPARE(toggle(Side::Evo)->text(), kDisconnect);
        QCOMPARE(m_console.commands(), QStringList({ "USER " + kNoPasswordUser, "TYPE I", "SYST" }));
    }

    void unreachableConsoleStaysClosed()
    {
        // Nothing listens on a free port, so the TCP connect itself fails. User and password can
        // stay as they are, since the login is not reached.
        options(Side::Nex)->Edit1->setText(QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
        toggle(Side::Nex)->click();
        QVERIFY(settle());
        // The error's text is not compared, only that there is exactly one.
        QCOMPARE(dialogs().errors().size(), 1);
        QVERIFY(!isOpen(Side::Nex));
        QCOMPARE(toggle(Side::Nex)->text(), kConnect);
    }

    void silentConsoleEndsAtTimeout_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<int>("seconds");
        QTest::newRow("evoftp, 1 s") << Side::Evo << 1;
        QTest::newRow("nexftp, 2 s") << Side::Nex << 2;
    }

    // settings.ini [ftp] timeout limits the wait of both connections: a console that stops
    // answering ends the login after that many seconds, far from the 30 s of the default.
    void silentConsoleEndsAtTimeout()
    {
        QFETCH(Side, side);
        QFETCH(int, seconds);
        // init() has already started a program with the default timeout. It is ended before the
        // next is made; assigning the new one directly would build it while the old one was still
        // alive.
        m_app.reset();
        m_app = std::make_unique<TestApp>();
        m_app->writeSettings(QStringLiteral("[message]\r\nshowmessage=Yes\r\n[ftp]\r\ntimeout=%1\r\n")
                                 .arg(seconds)
                                 .toLatin1());
        m_app->start();
        // The TCP connect still succeeds. The wait that has to run out is the one for the reply to
        // USER.
        m_console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("USER")));
        typeLogin(side);
        QElapsedTimer waited;
        waited.start();

        toggle(side)->click();
        // Twenty seconds lies between the limits set here and the default of 30, so a program that
        // ignored the setting would fail at this line.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs().errors().size(), 1, 20000);

        // The time is taken as soon as the error appears. For a limit of 2 seconds, 1900 ms up to
        // just under 7000 ms passes.
        const qint64 ms = waited.elapsed();
        const QString error = dialogs().errors().first();
        // The prefix ends in "second", so it fits both "1 second" and "2 seconds".
        QVERIFY2(error.startsWith(QStringLiteral("The console did not answer within %1 second").arg(seconds)),
                 qPrintable(error));
        // A timer may fire a little early; far later would be another limit than the one set.
        QVERIFY2(ms >= seconds * 950 && ms < seconds * 1000 + 5000, qPrintable(QString::number(ms)));
        QVERIFY(!isOpen(side));
        QCOMPARE(toggle(side)->text(), kConnect);
        QCOMPARE(dialogs().shown.size(), 1);
    }

    void disconnectFromBoth()
    {
        // With both closed it does nothing and shows nothing.
        w().form1->suiButton19->click();
        QVERIFY(settle());
        QVERIFY(dialogs().shown.isEmpty());
        QCOMPARE(toggle(Side::Evo)->text(), kConnect);

        connectThroughToggle(Side::Evo);
        connectThroughToggle(Side::Nex);
        // Created after both logins, so that it records the closings alone.
        QSignalSpy changes(session(), &DashboardSession::connectedChanged);
        w().form1->suiButton19->click();
        QVERIFY(settle());
        QStringList closed;
        for (const QList<QVariant>& change : std::as_const(changes)) {
            // The signal's second argument is the new state, so any true here would be a
            // connection that opened again.
            QVERIFY(!change[1].toBool());
            const auto which = change[0].value<DashboardSession::Dashboard>();
            // The enum value is turned into its name, so a failed comparison shows "EvolutionX" or
            // "NeXgen" instead of a number.
            closed << QString::fromLatin1(QMetaEnum::fromType<DashboardSession::Dashboard>().valueToKey(int(which)));
        }
        // The order in which the two connections close is no part of the test, so the names are
        // sorted before they are compared.
        closed.sort();
        QCOMPARE(closed, QStringList({ "EvolutionX", "NeXgen" }));
        QCOMPARE(toggle(Side::Evo)->text(), kConnect);
        QCOMPARE(toggle(Side::Nex)->text(), kConnect);
        QCOMPARE(settledCommands(), QStringList());
        QVERIFY(dialogs().shown.isEmpty());
    }

    void quitDuringTransferAsks_data()
    {
        QTest::addColumn<Side>("side");
        QTest::newRow("INI load on evoftp") << Side::Evo;
        QTest::newRow("XML load on nexftp") << Side::Nex;
    }

    // A file moving on either dashboard connection makes Exit ask first; once the connections
    // are closed, Exit quits without a word.
    void quitDuringTransferAsks()
    {
        QFETCH(Side, side);
        // 1 MiB, sent slowly once the misbehaviour below is set, so that the load is still running
        // while both Exit presses are made.
        QVERIFY(writeFile(m_console.root() + "/c/" + fileName(side), QByteArray(1 << 20, 'x')));
        connectThroughToggle(side);
        m_console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(64 * 1024));
        editor(side)->loadButton->click();
        // There is no settle() after the click: the test has to go on in the middle of the
        // transfer, so it waits just until one is under way.
        QTRY_VERIFY(session()->isTransferring());

        TForm1* main = w().form1;
        main->suiButton15->click(); // Exit, answered No
        QCOMPARE(m_app->quitCount, 0);
        QCOMPARE(dialogs().shown.size(), 1);
        QCOMPARE(dialogs().shown.last().kind, RecordingDialogs::Kind::Question);
        QCOMPARE(dialogs().shown.last().text, QStringLiteral("A transfer is running. Quit anyway?"));
        // The first question had no answer prepared and counted as No. This one prepares Yes for
        // the next question, which the menu's Exit asks just as the button does.
        dialogs().answerQuestion(true);
        main->Exit1->trigger();
        // Quitting is only counted here, so the program and its transfer go on running and can
        // still be looked at.
        QCOMPARE(m_app->quitCount, 1);
        QCOMPARE(dialogs().shown.size(), 2);

        main->suiButton19->click();
        QVERIFY(settle());
        QVERIFY(!session()->isTransferring());
        // Closing the connections cuts the load off, and the load reports that as its one error.
        QCOMPARE(dialogs().errors(), QStringList({ kClosed }));
        main->suiButton15->click();
        // One quit from the menu after Yes and one from the button now, when nothing moves any
        // more. The dialogs then number three: two questions and the error of the cut-off load.
        QCOMPARE(m_app->quitCount, 2);
        QCOMPARE(dialogs().shown.size(), 3); // no question after the error
    }

    void flashBios_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("chosen"); // empty: the dialog is cancelled
        // The commands expected on the EvolutionX connection, without the login, which
        // connectThroughToggle() has cleared.
        QTest::addColumn<QStringList>("expectedCommands");
        QTest::addColumn<QStringList>("expectedErrors");
        QTest::newRow("cancelled") << true << QString() << QStringList() << QStringList();
        // Only the part after the last "/" is sent. The file is neither opened nor uploaded: the
        // path does not exist on the PC, and no PORT or STOR is expected.
        QTest::newRow("plain name") << true << QStringLiteral("/images/x.bin") << QStringList({ "FLASHBIOS x.bin" })
                                    << QStringList();
        // The name after the last "/" is " my bios 1.06 .bin", with a blank of its own in front,
        // so two blanks follow FLASHBIOS: one separates, one belongs to the name.
        QTest::newRow("blanks kept, unquoted") << true << QStringLiteral("/my images/ my bios 1.06 .bin")
                                               << QStringList({ "FLASHBIOS  my bios 1.06 .bin" }) << QStringList();
        // The file dialog opens even without a connection; the error comes after the choice.
        QTest::newRow("not connected") << false << QStringLiteral("/images/x.bin") << QStringList()
                                       << QStringList({ kClosed });
    }

    void flashBios()
    {
        QFETCH(bool, connected);
        QFETCH(QString, chosen);
        QFETCH(QStringList, expectedCommands);
        QFETCH(QStringList, expectedErrors);
        if (connected)
            connectThroughToggle(Side::Evo);
        // With no answer prepared, the recorded dialog counts as cancelled, which is the first
        // row.
        if (!chosen.isEmpty())
            dialogs().answerFile(chosen);

        w().form1->suiButton6->click();
        QVERIFY(settle());

        // The file dialog plus the expected errors: two for "not connected", one for the other
        // rows.
        QCOMPARE(dialogs().shown.size(), 1 + expectedErrors.size());
        const RecordingDialogs::Shown open = dialogs().shown.first();
        QCOMPARE(open.kind, RecordingDialogs::Kind::OpenFile);
        QCOMPARE(open.file.filter, QStringLiteral("XBOX BIOS Files (*.bin)"));
        QCOMPARE(open.file.title, QString());
        QCOMPARE(open.file.initialName, QString());
        QCOMPARE(dialogs().errors(), expectedErrors);
        QCOMPARE(settledCommands(), expectedCommands);
        // Any reply counts as success and the connection stays usable.
        QCOMPARE(isOpen(Side::Evo), connected);
    }

    void notYetAvailable_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Install EvoX") << QStringLiteral("suiButton14");
        QTest::newRow("Format") << QStringLiteral("suiButton7");
        QTest::newRow("Format HDD") << QStringLiteral("suiButton8");
    }

    void notYetAvailable()
    {
        QFETCH(QString, button);
        // Found by its object name, so the windows must keep these names. The check below stops
        // the test if one is gone, before the pointer is used.
        auto* pushButton = w().form1->findChild<QPushButton*>(button);
        QVERIFY(pushButton);
        pushButton->click();
        QVERIFY(settle());
        QCOMPARE(dialogs().informations(), QStringList({ "Still Under Development!" }));
        QCOMPARE(dialogs().shown.size(), 1);
        QCOMPARE(settledCommands(), QStringList());
    }

    void sendCommand_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("presses");
        // An empty box still sends a line, an empty one, and the console records it as such.
        QTest::newRow("empty line") << QString() << 1;
        QTest::newRow("blanks kept") << QStringLiteral("  FLASHBIOS bios.bin  ") << 1;
        QTest::newRow("lower case, no SITE") << QStringLiteral("reboot now") << 1;
        QTest::newRow("pressed twice") << QStringLiteral("NOOP") << 2;
    }

    void sendCommand()
    {
        QFETCH(QString, line);
        QFETCH(int, presses);
        // This window sends over the browser's connection, not over either dashboard connection,
        // so the test logs that client in itself instead of pressing a toggle.
        FtpClient* browser = w().mainForm->IdFTP1;
        browser->setHost(m_console.address());
        browser->setUser(kUser);
        browser->setPassword(kPassword);
        // The login is run to its end here, so the commands can be cleared right after it without
        // one of them arriving late.
        runToEnd(browser->connectAndLogin());
        m_console.clearCommands();

        TForm8* form8 = w().form8;
        form8->showWindow();
        form8->suiEdit1->setText(line);
        for (int i = 0; i < presses; ++i) {
            form8->suiButton1->click();
            QVERIFY(settle());
        }

        QVERIFY2(dialogs().shown.isEmpty(), qPrintable(dialogs().errors().join(QLatin1Char('|'))));
        // The line stays in the box, which is what lets a second press send it again.
        QCOMPARE(form8->suiEdit1->text(), line);
        // Each reply was read: the next command gets its own answer.
        QCOMPARE(runToEnd(browser->printWorkingDir()), QStringLiteral("/"));
        // One copy of the line for each press, then the PWD sent above. "pressed twice" gives
        // NOOP, NOOP, PWD.
        QStringList expected(presses, line);
        expected << QStringLiteral("PWD");
        QCOMPARE(settledCommands(), expected);
        QVERIFY(form8->isVisible());
    }

    void sendCommandWithoutConnection()
    {
        w().form8->suiEdit1->setText(QStringLiteral("NOOP"));
        w().form8->suiButton1->click();
        QVERIFY(settle());
        // The browser's client was not logged in here, and the error has the same words as on the
        // dashboard connections.
        QCOMPARE(dialogs().errors(), QStringList({ kClosed }));
        QCOMPARE(settledCommands(), QStringList());
    }

    void editorRoundTrip_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("saved");
        // Shown has LF for each break, saved has CR LF. "a\r\r\nb" has two breaks, a lone CR and a
        // CR LF, so it is shown as "a\n\nb" and saved as "a\r\n\r\nb".
        const struct
        {
            const char* name;
            QByteArray file;
            // A null QString means that the box's text is not compared. The "" of the empty file
            // is empty but not null, so that row does compare it.
            QString shown;
            QByteArray saved;
        } cases[] = {
            { "LF", "[Menu]\nItem=1\n\nEnd", "[Menu]\nItem=1\n\nEnd", "[Menu]\r\nItem=1\r\n\r\nEnd" },
            { "CR LF with final break", "a=1\r\nb=2\r\n", "a=1\nb=2\n", "a=1\r\nb=2\r\n" },
            { "CR alone", "a\rb\r", "a\nb\n", "a\r\nb\r\n" },
            { "CR then CR LF", "a\r\r\nb", "a\n\nb", "a\r\n\r\nb" },
            { "no final break", "x=y", "x=y", "x=y" },
            { "empty file", "", "", "" },
            { "outside ASCII", "Titel=Caf\xe9\xa0\xff\x80\r\n\x01\t\x7f", QString(),
              "Titel=Caf\xe9\xa0\xff\x80\r\n\x01\t\x7f" },
            { "every byte", everyByte(), QString(), everyByte() },
            { "Windows-1252", "Caf\xe9 \x80 \x93x\x94 \x81\x8d\x8f\x90\x9d",
              QStringLiteral("Caf\u00e9 \u20ac \u201cx\u201d \u0081\u008d\u008f\u0090\u009d"),
              "Caf\xe9 \x80 \x93x\x94 \x81\x8d\x8f\x90\x9d" },
        };
        // Every case runs for both editors, with "INI" or "XML" in front of its name, so a failure
        // tells which one broke.
        for (const Side side : { Side::Evo, Side::Nex }) {
            for (const auto& c : cases) {
                QTest::addRow("%s %s", side == Side::Evo ? "INI" : "XML", c.name)
                    << side << c.file << c.shown << c.saved;
            }
        }
    }

    // Load, then Save without an edit: the console gets the same bytes back, line breaks as CR LF.
    void editorRoundTrip()
    {
        QFETCH(Side, side);
        QFETCH(QByteArray, file);
        QFETCH(QString, shown);
        QFETCH(QByteArray, saved);
        const QString name = fileName(side);
        const QString remoteFile = m_console.root() + "/c/" + name;
        QVERIFY(writeFile(remoteFile, file));
        connectThroughToggle(side);
        RemoteTextEditor* form = editor(side);
        form->showWindow();
        // The directory comes from the settings written in init(), xboxini for one editor and
        // xboxxml for the other.
        QCOMPARE(form->suiEdit1->text(), QStringLiteral("/c/"));
        const QString workingCopy = m_app->context.paths.privateFile(name);
        QCOMPARE(workingCopy, QDir(m_app->context.paths.privateDir).filePath(name));

        form->loadButton->click();
        QVERIFY(settle());
        QVERIFY2(dialogs().shown.isEmpty(), qPrintable(dialogs().errors().join(QLatin1Char('|'))));
        // Qt's toPlainText() returns a no-break space, byte A0, as a plain blank, so the box's
        // text is no measure for such rows. The saved bytes are, and they must still hold A0.
        if (!shown.isNull())
            QCOMPARE(form->suiMemo1->toPlainText(), shown);
        // The working copy holds the bytes as received, with their own line breaks; they become CR
        // LF only on Save.
        QCOMPARE(readFile(workingCopy), file);
        // The copy belongs in the private folder and must not turn up in the current directory as
        // well.
        QVERIFY(!QFile::exists(QDir::current().filePath(name)));

        // With the original gone, the file read after Save can only come from the upload.
        // Otherwise a Save that sent nothing would pass wherever file and saved are equal.
        QFile::remove(remoteFile);
        form->saveButton->click();
        QVERIFY(settle());
        QVERIFY2(dialogs().shown.isEmpty(), qPrintable(dialogs().errors().join(QLatin1Char('|'))));
        QCOMPARE(readFile(remoteFile), saved);
        // A save that went through removes the working copy; after one that failed it stays, as
        // editorSaveFailureKeepsWorkingCopy() checks.
        QVERIFY(!QFile::exists(workingCopy));

        const QStringList sent = settledCommands();
        QCOMPARE(sent.size(), 5);
        // The size first, so a file cut short is no complete-looking copy.
        QCOMPARE(sent[0], "SIZE /c/" + name);
        // PORT names the address and port where the program waits for the data connection. The
        // port can differ each time, so only the start of the line is compared.
        QVERIFY2(sent[1].startsWith(QLatin1String("PORT ")), qPrintable(sent[1]));
        QCOMPARE(sent[2], "RETR /c/" + name);
        QVERIFY2(sent[3].startsWith(QLatin1String("PORT ")), qPrintable(sent[3]));
        QCOMPARE(sent[4], "STOR /c/" + name);
    }

    void editorSavesTypedText_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("saved");
        const struct
        {
            const char* name;
            QString typed;
            QByteArray saved;
        } cases[] = {
            { "Shift+Enter", QStringLiteral("a=1\u2028b=2\u2028"), "a=1\r\nb=2\r\n" },
            { "Enter and Shift+Enter", QStringLiteral("a\nb\u2028c"), "a\r\nb\r\nc" },
            { "Windows-1252 characters", QStringLiteral("\u20ac=\u00e9 \u2013 \u201cx\u201d \u0153"), "\x80=\xe9 \x96 \x93x\x94 \x9c" },
        };
        for (const Side side : { Side::Evo, Side::Nex }) {
            for (const auto& c : cases)
                QTest::addRow("%s %s", side == Side::Evo ? "INI" : "XML", c.name) << side << c.typed << c.saved;
        }
    }

    // What the user types reaches the console as the file's bytes, every line break as CR LF.
    void editorSavesTypedText()
    {
        QFETCH(Side, side);
        QFETCH(QString, typed);
        QFETCH(QByteArray, saved);
        // Makes the folder but no file, so Save has to create the file without a load before it. A
        // missing folder would make the console refuse STOR.
        QVERIFY(QDir().mkpath(m_console.root() + "/c"));
        connectThroughToggle(side);
        RemoteTextEditor* form = editor(side);
        form->showWindow();
        typeInto(form->suiMemo1, typed);

        form->saveButton->click();
        QVERIFY(settle());

        QVERIFY2(dialogs().shown.isEmpty(), qPrintable(dialogs().errors().join(QLatin1Char('|'))));
        QCOMPARE(readFile(m_console.root() + "/c/" + fileName(side)), saved);
        // Filtered to STOR because the PORT line before it varies. Exactly one upload may take
        // place.
        QCOMPARE(settledCommands().filter(QLatin1String("STOR")), QStringList({ "STOR /c/" + fileName(side) }));
    }

    void editorRefusesUnencodableText_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("named"); // how the error names the character
        QTest::newRow("INI Greek") << Side::Evo << QStringLiteral("\u03a9") << QStringLiteral("\"\u03a9\" (U+03A9)");
        QTest::newRow("XML Greek") << Side::Nex << QStringLiteral("\u03a9") << QStringLiteral("\"\u03a9\" (U+03A9)");
        // This character takes two UTF-16 units. The error must name it once by its full code
        // point, not by one of its halves.
        QTest::newRow("INI outside the BMP") << Side::Evo << QStringLiteral("\U0001F600") << QStringLiteral("(U+1F600)");
        // Byte 80 is the euro sign in Windows-1252, so U+0080 has no byte left. The neighbouring
        // U+0081 does have one, as the Windows-1252 row of editorRoundTrip_data() shows.
        QTest::newRow("XML control without a byte") << Side::Nex << QStringLiteral("\u0080") << QStringLiteral("(U+0080)");
    }

    // A character the file cannot hold stops the save before anything is written or sent.
    void editorRefusesUnencodableText()
    {
        QFETCH(Side, side);
        QFETCH(QString, added);
        QFETCH(QString, named);
        const QString remoteFile = m_console.root() + "/c/" + fileName(side);
        QVERIFY(writeFile(remoteFile, "a=1\r\nb=\x80"));
        connectThroughToggle(side);
        RemoteTextEditor* form = editor(side);
        form->showWindow();
        form->loadButton->click();
        QVERIFY(settle());
        QVERIFY2(dialogs().shown.isEmpty(), qPrintable(dialogs().errors().join(QLatin1Char('|'))));
        form->suiMemo1->moveCursor(QTextCursor::End);
        // The é that follows can be encoded. It makes sure the character named in the error is the
        // one that does not fit and not just the last one.
        form->suiMemo1->insertPlainText(added + QStringLiteral("\u00e9"));
        const QString text = form->suiMemo1->toPlainText();
        // Clears the commands of the load, so that the list compared at the end covers Save alone.
        m_console.clearCommands();

        form->saveButton->click();
        QVERIFY(settle());

        QCOMPARE(dialogs().errors().size(), 1);
        QVERIFY2(dialogs().errors().first().contains(named), qPrintable(dialogs().errors().first()));
        QVERIFY2(dialogs().errors().first().contains(QLatin1String("line 2")), qPrintable(dialogs().errors().first()));
        QCOMPARE(form->suiMemo1->toPlainText(), text);
        // The working copy still has the loaded bytes, so the text is checked before the copy is
        // written and not only before the upload.
        QCOMPARE(readFile(m_app->context.paths.privateFile(fileName(side))), QByteArray("a=1\r\nb=\x80"));
        QCOMPARE(readFile(remoteFile), QByteArray("a=1\r\nb=\x80"));
        QCOMPARE(settledCommands(), QStringList());
    }

    void editorRemotePath_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("remote");
        // With an empty box the bare name is sent, and the console resolves it against its current
        // directory, here its root.
        QTest::newRow("INI empty directory") << Side::Evo << QString() << QStringLiteral("evox.ini");
        QTest::newRow("INI no final slash") << Side::Evo << QStringLiteral("/c") << QStringLiteral("/c/evox.ini");
        QTest::newRow("XML no final slash") << Side::Nex << QStringLiteral("/C") << QStringLiteral("/C/nexgen.xml");
        QTest::newRow("INI final slash") << Side::Evo << QStringLiteral("/c/") << QStringLiteral("/c/evox.ini");
        QTest::newRow("XML empty directory") << Side::Nex << QString() << QStringLiteral("nexgen.xml");
        // The box ends in a blank, not in "/", so a "/" is added and the blank stays as a folder
        // name: "/c/ " becomes "/c/ /nexgen.xml".
        QTest::newRow("XML blanks kept") << Side::Nex << QStringLiteral("/c/ ") << QStringLiteral("/c/ /nexgen.xml");
    }

    // The directory box joined to the file name, with a "/" between them when the box has none at
    // its end; an empty box uploads an empty file.
    void editorRemotePath()
    {
        QFETCH(Side, side);
        QFETCH(QString, directory);
        QFETCH(QString, remote);
        const QString remoteFile = m_console.root() + "/" + remote;
        // Creates the folders the row names, including the one whose name is a single blank.
        QVERIFY(QDir().mkpath(QFileInfo(remoteFile).absolutePath()));
        QVERIFY(writeFile(remoteFile, "old content\r\n"));
        connectThroughToggle(side);
        RemoteTextEditor* form = editor(side);
        form->suiEdit1->setText(directory);

        form->loadButton->click();
        QVERIFY(settle());
        QCOMPARE(form->suiMemo1->toPlainText(), QStringLiteral("old content\n"));
        // Save then sends an empty text, which has to replace the old content instead of being
        // skipped.
        form->suiMemo1->clear();
        form->saveButton->click();
        QVERIFY(settle());

        QVERIFY2(dialogs().shown.isEmpty(), qPrintable(dialogs().errors().join(QLatin1Char('|'))));
        QCOMPARE(readFile(remoteFile), QByteArray());
        const QStringList sent = settledCommands();
        // The SIZE and PORT lines are left out; what counts is that load and save use the same
        // remote name.
        QCOMPARE(sent.filter(QRegularExpression("^(RETR|STOR) ")), QStringList({ "RETR " + remote, "STOR " + remote }));
    }

    void editorLoadFailureKeepsText_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<bool>("otherConnectionOnly");
        // An empty error stands for the console's own 550 reply, of which only the start is
        // compared.
        QTest::addColumn<QString>("error");
        QTest::newRow("INI through the neXgen connection") << Side::Evo << true << kClosed;
        QTest::newRow("XML through the EvolutionX connection") << Side::Nex << true << kClosed;
        QTest::newRow("INI missing on the console") << Side::Evo << false << QString();
        QTest::newRow("XML missing on the console") << Side::Nex << false << QString();
        QTest::newRow("INI over 16 MiB") << Side::Evo << false
                                         << QStringLiteral("The server sent more than 16 MiB; the file was not taken.");
    }

    void editorLoadFailureKeepsText()
    {
        QFETCH(Side, side);
        QFETCH(bool, otherConnectionOnly);
        QFETCH(QString, error);
        // An error text together with the editor's own connection occurs only in the row over 16
        // MiB. It gets a 17 MiB file, one above the limit.
        if (!error.isEmpty() && !otherConnectionOnly)
            QVERIFY(writeFile(m_console.root() + "/c/" + fileName(side), QByteArray(17 * 1024 * 1024, 'x')));
        if (otherConnectionOnly) {
            // The file does exist on the console, so a load that wrongly used the other connection
            // would succeed and the test would notice.
            QVERIFY(writeFile(m_console.root() + "/c/" + fileName(side), "on the console"));
            connectThroughToggle(side == Side::Evo ? Side::Nex : Side::Evo);
        } else {
            connectThroughToggle(side);
        }
        RemoteTextEditor* form = editor(side);
        // Text that a failed load must leave alone: the box may be replaced only once the whole
        // file has arrived.
        form->suiMemo1->setPlainText(QStringLiteral("typed before"));

        form->loadButton->click();
        QVERIFY(settle());

        QCOMPARE(dialogs().errors().size(), 1);
        if (error.isEmpty())
            QVERIFY2(dialogs().errors().first().startsWith(QLatin1String("550 ")),
                     qPrintable(dialogs().errors().first()));
        else
            QCOMPARE(dialogs().errors().first(), error);
        QCOMPARE(form->suiMemo1->toPlainText(), QStringLiteral("typed before"));
        const QStringList sent = settledCommands();
        // One RETR goes out for the missing and for the oversized file alike. With just the other
        // connection open, none may reach the console.
        QCOMPARE(sent.filter(QLatin1String("RETR")).size(), otherConnectionOnly ? 0 : 1);
    }

    void editorSaveFailureKeepsWorkingCopy_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<bool>("refused"); // else the connection is not open
        QTest::newRow("INI not connected") << Side::Evo << false;
        QTest::newRow("XML not connected") << Side::Nex << false;
        QTest::newRow("INI refused") << Side::Evo << true;
        QTest::newRow("XML refused") << Side::Nex << true;
    }

    void editorSaveFailureKeepsWorkingCopy()
    {
        QFETCH(Side, side);
        QFETCH(bool, refused);
        RemoteTextEditor* form = editor(side);
        if (refused) {
            connectThroughToggle(side);
            // Nothing creates this folder on the console, so STOR is refused with a 550 reply
            // while the connection itself stays in order.
            form->suiEdit1->setText(QStringLiteral("/no such folder/"));
        }
        form->showWindow();
        form->suiMemo1->setPlainText(QStringLiteral("k=v\nCaf\u00e9"));

        form->saveButton->click();
        QVERIFY(settle());

        QCOMPARE(dialogs().errors().size(), 1);
        if (refused)
            QVERIFY2(dialogs().errors().first().startsWith(QLatin1String("550 ")),
                     qPrintable(dialogs().errors().first()));
        else
            QCOMPARE(dialogs().errors().first(), kClosed);
        QCOMPARE(form->suiMemo1->toPlainText(), QStringLiteral("k=v\nCaf\u00e9"));
        const QString workingCopy = m_app->context.paths.privateFile(fileName(side));
        // The copy is written before the upload is tried, already in the form meant for the
        // console: CR LF, and é as the byte E9. The text is therefore on disk even when there is
        // no connection.
        QCOMPARE(readFile(workingCopy), QByteArray("k=v\r\nCaf\xe9"));

        // Hiding keeps the text and the directory for the next showing, and drops the copy.
        form->closeButton->click();
        QVERIFY(settle());
        QVERIFY(!form->isVisible());
        QVERIFY(!QFile::exists(workingCopy));
        form->showWindow();
        QCOMPARE(form->suiMemo1->toPlainText(), QStringLiteral("k=v\nCaf\u00e9"));
        // The refused row keeps the directory typed in this test, the other one the /c/ from the
        // settings.
        QCOMPARE(form->suiEdit1->text(), refused ? QStringLiteral("/no such folder/") : QStringLiteral("/c/"));
    }

    void installerUploads_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("localName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("initialName");
        const QString xbeTitle = QStringLiteral("You MUST choose nexgen.xbe!");
        QTest::newRow("Install neXgen") << QStringLiteral("suiButton1") << QStringLiteral("nexgen.xbe") << xbeTitle
                                        << QStringLiteral("nexgen.xbe (*.xbe)") << QStringLiteral("nexgen.xbe");
        // The file goes up under the name it has on the PC; "my dash.xbe" is not renamed, in spite
        // of the dialog's title.
        QTest::newRow("Install neXgen, other name")
            << QStringLiteral("suiButton1") << QStringLiteral("my dash.xbe") << xbeTitle
            << QStringLiteral("nexgen.xbe (*.xbe)") << QStringLiteral("nexgen.xbe");
        QTest::newRow("Install XML") << QStringLiteral("suiButton2") << QStringLiteral("nexgen.xml") << QString()
                                     << QStringLiteral("nexgen.xml (*.xml)") << QStringLiteral("nexgen.xml");
    }

    void installerUploads()
    {
        QFETCH(QString, button);
        QFETCH(QString, localName);
        QFETCH(QString, title);
        QFETCH(QString, filter);
        QFETCH(QString, initialName);
        const QString local = m_app->root.filePath("pc/" + localName);
        // The length is given because the content starts with a NUL, where a plain C string would
        // end. The 17 bytes are NUL, 01, "program", CR LF, "bytes" and FF, and they must arrive
        // unchanged.
        const QByteArray content("\x00\x01program\r\nbytes\xff", 17);
        QVERIFY(writeFile(local, content));
        connectThroughToggle(Side::Nex);
        // Searched inside form6, since the button names repeat from window to window: form8 has a
        // suiButton1 too.
        auto* pushButton = w().form6->findChild<QPushButton*>(button);
        QVERIFY(pushButton);

        pushButton->click(); // cancelled: nothing is sent
        QVERIFY(settle());
        QCOMPARE(settledCommands(), QStringList());
        dialogs().answerFile(local);
        pushButton->click();
        QVERIFY(settle());

        // One dialog for the cancelled press and one for the answered press, and no error. Both
        // must have been opened with the same title, filter and name.
        QCOMPARE(dialogs().shown.size(), 2);
        for (const RecordingDialogs::Shown& open : dialogs().shown) {
            QCOMPARE(open.kind, RecordingDialogs::Kind::OpenFile);
            QCOMPARE(open.file.title, title);
            QCOMPARE(open.file.filter, filter);
            QCOMPARE(open.file.initialName, initialName);
        }
        // The bare name is sent, so the file lands in the console's root, where
        // installerFinalize() expects nexgen.xbe.
        QCOMPARE(readFile(m_console.root() + "/" + localName), content);
        const QStringList sent = settledCommands();
        QCOMPARE(sent.size(), 2);
        QVERIFY2(sent[0].startsWith(QLatin1String("PORT ")), qPrintable(sent[0]));
        QCOMPARE(sent[1], "STOR " + localName);
    }

    void installerRefusesUnopenableFile_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("exists"); // else missing
        QTest::addColumn<QString>("error");
        // A file that may be read but not written is refused as well, with the error for missing
        // permission.
        QTest::newRow("read-only nexgen.xbe")
            << QStringLiteral("suiButton1") << true << QStringLiteral("Permission denied.");
        QTest::newRow("missing nexgen.xml")
            << QStringLiteral("suiButton2") << false << QStringLiteral("No such file or directory.");
    }

    void installerRefusesUnopenableFile()
    {
        QFETCH(QString, button);
        QFETCH(bool, exists);
        QFETCH(QString, error);
        const QString local = m_app->root.filePath(QStringLiteral("pc/nexgen.file"));
        QDir().mkpath(QFileInfo(local).absolutePath());
        if (exists) {
            QVERIFY(writeFile(local, "dashboard"));
            // Leaves read permission alone in place, so it is the missing write permission that
            // makes the installer refuse the file.
            QVERIFY(QFile::setPermissions(local, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        connectThroughToggle(Side::Nex);
        dialogs().answerFile(local);

        w().form6->findChild<QPushButton*>(button)->click();
        QVERIFY(settle());

        QCOMPARE(dialogs().errors(), QStringList({ error }));
        QCOMPARE(settledCommands(), QStringList());
        // Trying to open the file must not create the missing one, nor may the read-only one
        // disappear.
        QCOMPARE(QFile::exists(local), exists);
    }

    void installerFinalize_data()
    {
        QTest::addColumn<bool>("nexOpen"); // else only evoftp is open
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QStringList>("expectedCommands");
        QTest::newRow("after install") << true << true << QStringList({ "RNFR nexgen.xbe", "RNTO xboxdash.xbe" });
        // RNFR names the old file and RNTO the new name. The console refuses RNFR when the file is
        // missing, and RNTO must then not follow.
        QTest::newRow("before install") << true << false << QStringList({ "RNFR nexgen.xbe" });
        // The file is there, but the EvolutionX connection may not stand in for the closed neXgen
        // one, so the console receives nothing.
        QTest::newRow("only the EvolutionX connection") << false << true << QStringList();
    }

    void installerFinalize()
    {
        QFETCH(bool, nexOpen);
        QFETCH(bool, installed);
        QFETCH(QStringList, expectedCommands);
        if (installed)
            QVERIFY(writeFile(m_console.root() + "/nexgen.xbe", "dashboard"));
        connectThroughToggle(nexOpen ? Side::Nex : Side::Evo);

        w().form6->suiButton3->click();
        QVERIFY(settle());

        QCOMPARE(settledCommands(), expectedCommands);
        const bool renamed = nexOpen && installed;
        // The rename happens only with the neXgen connection open and the file in place. Otherwise
        // xboxdash.xbe must not appear, and exactly one error is shown.
        QCOMPARE(QFile::exists(m_console.root() + "/xboxdash.xbe"), renamed);
        if (renamed) {
            QVERIFY(dialogs().shown.isEmpty());
        } else {
            QCOMPARE(dialogs().errors().size(), 1);
            const QString shown = dialogs().errors().first();
            if (nexOpen)
                QVERIFY2(shown.startsWith(QLatin1String("550 ")), qPrintable(shown));
            else
                QCOMPARE(shown, kClosed);
        }
    }
};

// QTEST_MAIN creates a QApplication, which the windows under test need. The class is declared in
// this .cpp, so moc's output for it has to be included after it.
QTEST_MAIN(TestDashboardFtp)
#include "test_dashboard_ftp.moc"
