/*
 * Runs the whole program against a fake console and a private D-Bus, and checks what its desktop
 * integration puts on the bus while downloads run. A case typically registers the recorders it
 * wants, logs the browser in, queues entries with the "Download to Folder" action and waits for
 * the transfers' runEnded signal; the recorders then hold the notifications, sleep locks and
 * launcher entry updates to compare. init() and cleanup() rebuild the console and the program
 * around every data row, while the bus and the recorder objects live as long as the test object.
 * The bus addresses travel through environment variables, so they have to be set before the
 * program starts.
 */
#include "desktop_peers.h"
#include "peers.h"
#include "services/console_profile.h"
#include "services/console_transfers.h"
#include "services/desktop_reports.h"
#include "test_app.h"
#include "test_files.h"
#include "transfer/transfer_engine.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>
#include <QtTest>

namespace {

// The event loop's longest pause while it runs: a call that waited for an answer shows here.
struct LoopWatch
{
    // Ticks every 10 ms while the event loop is free; a blocked loop delays the next tick.
    QTimer timer;
    QElapsedTimer since;
    // In milliseconds. An undisturbed loop gives about 10; a call that blocks for 3 s gives about
    // 3000.
    qint64 longest = 0;
    LoopWatch()
    {
        timer.setInterval(10);
        // The lambda keeps this object's address, so a LoopWatch must stay where it was built.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // restart() returns the time since the previous tick and starts the next measurement
            // in one step. A pause is therefore counted only once a later tick runs.
            longest = std::max(longest, since.restart());
        });
        since.start();
        timer.start();
    }
};

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void notificationAtTheEnd_data();
    void notificationAtTheEnd();
    void clickRaisesTheBrowser();
    void keepAwake_data();
    void keepAwake();
    void taskBarEntry();
    void nothingOnTheBus_data();
    void nothingOnTheBus();
    void queuePanelSwitchesTheLimit();

private:
    // These accessors reach through m_app, so they hold only between init() and the reset of
    // m_app. A case that ends the program itself must not use them afterwards.
    TMainForm* form() { return m_app->w().mainForm; }
    ConsoleTransfers& transfers() { return *m_app->context.transfers; }
    QString consoleName() { return m_app->context.consoles->at(0)->name(); }
    // The browser logged in to the fake console, on the console's root folder.
    void connectBrowser(const QString& queuePassword = QStringLiteral("xbox"));
    // "Download to Folder" on these entries of the listing.
    void downloadToFolder(const QStringList& names);
    void paceDownloads(int kib);
    void putProgramBehind();

    // One bus serves the whole run; which names are on it changes from case to case.
    PrivateBus m_bus;
    NotificationsRecorder m_notifications;
    GnomeSessionRecorder m_gnome;
    LogindRecorder m_logind;
    PowerManagementRecorder m_power;
    // Listens from initTestCase() onwards and is never taken off the bus, so init() just empties
    // its list.
    LauncherEntryRecorder m_entry;
    std::unique_ptr<FakeConsole> m_console;
    std::unique_ptr<TestApp> m_app;
    std::unique_ptr<QWindow> m_otherProgram;
    // The folder that downloads go to. cleanup() deletes and recreates it, so the path stays the
    // same for all cases.
    QTemporaryDir m_local;
};

void TestDesktop::initTestCase()
{
    QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
    // Launcher entry updates are broadcast signals, so this recorder needs no service name and one
    // subscription lasts for all cases.
    QVERIFY(m_entry.listenOn(m_bus.connection()));
}

void TestDesktop::init()
{
    // Both buses are the private one unless a case says otherwise.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toUtf8());
    // The recorders outlive the cases, so calls left from the previous one would spoil the counts
    // compared here.
    m_notifications.calls.clear();
    m_gnome.inhibits.clear();
    m_gnome.released.clear();
    m_power.inhibits.clear();
    m_power.released.clear();
    m_logind.inhibits.clear();
    m_entry.updates.clear();
    m_console = std::make_unique<FakeConsole>();
    QVERIFY2(m_console->start(), qPrintable(m_console->errorString()));
    QDir root(m_console->root());
    root.mkpath(QStringLiteral("Games"));
    // Three files of 60 KiB, 180 KiB together, each with its own seed so that their contents
    // differ. The paced cases work out their running times from these sizes.
    for (int i = 0; i < 3; ++i)
        QVERIFY(writeFile(root.filePath(QStringLiteral("Games/part%1.bin").arg(i)), patternData(60 * 1024, quint32(i + 1))));
    // nothingOnTheBus() and queuePanelSwitchesTheLimit() generate the same 400 KiB with seed 9
    // again to compare the downloaded copy, so size and seed must change together in all three
    // places.
    QVERIFY(writeFile(root.filePath(QStringLiteral("big.bin")), patternData(400 * 1024, 9)));
    // Built last, when the bus addresses are set and the console is already listening.
    m_app = std::make_unique<TestApp>();
}

void TestDesktop::cleanup()
{
    // The program goes first, while the console it is connected to and the bus still exist. After
    // keepAwake()'s "exit" row the pointer is already null and this does nothing.
    m_app.reset();
    m_otherProgram.reset();
    m_console.reset();
    QDir(m_local.path()).removeRecursively();
    QDir().mkpath(m_local.path());
    // Takes the recorders off the bus again, so that the next case finds just the services it
    // registers itself. Without this, keepAwake()'s "PowerManagement alone" row could still meet
    // the logind recorder of an earlier row.
    for (QObject* recorder : std::initializer_list<QObject*>{&m_notifications, &m_gnome, &m_logind, &m_power})
        recorder->disconnect();
    const QStringList services{QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("org.gnome.SessionManager"),
                               QStringLiteral("org.freedesktop.login1"), QStringLiteral("org.freedesktop.PowerManagement")};
    QDBusConnection bus = m_bus.connection();
    for (const QString& s : services)
        bus.unregisterService(s);
    for (const QString& path : {QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("/org/gnome/SessionManager"),
                                QStringLiteral("/org/freedesktop/login1"), QStringLiteral("/org/freedesktop/PowerManagement/Inhibit")})
        bus.unregisterObject(path);
}

void TestDesktop::connectBrowser(const QString& queuePassword)
{
    TMainForm* browser = m_app->startWithBrowser();
    QVERIFY(browser);
    // The browser logs in with what this options window holds, always with the right password. The
    // queue has its own log-in below, which is how a case can have a working browser and a queue
    // that is refused.
    TForm3* options = m_app->w().form3;
    options->Edit1->setText(m_console->address());
    options->Edit2->setText(QStringLiteral("xbox"));
    options->Edit3->setText(QStringLiteral("xbox"));
    QTest::mouseClick(form()->ConnectButton, Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY(form()->IdFTP1->isOpen());
    // The queue logs in as the console's profile reads.
    ConsoleProfile::Values evo;
    evo.address = m_console->address();
    evo.user = QStringLiteral("xbox");
    evo.password = queuePassword;
    // Set before anything is queued, because the queue reads this profile when it logs in.
    m_app->context.consoles->at(0)->evoProfile().setValues(evo);
}

void TestDesktop::downloadToFolder(const QStringList& names)
{
    const QStringList lines = form()->DirectoryListModel->stringList();
    QItemSelectionModel* selection = form()->DirectoryListBox->selectionModel();
    selection->clear();
    for (int row = 0; row < lines.size(); ++row) {
        // Rows are raw listing lines, so the name is parsed out of each before comparing. A name
        // that is not in the listing selects nothing and raises no error here.
        if (names.contains(ParseListingLine(lines.at(row)).Name))
            selection->select(form()->DirectoryListModel->index(row), QItemSelectionModel::Select);
    }
    // The answer has to be waiting before the action is triggered, since the action asks for the
    // folder.
    m_app->dialogs.answerFolder(m_local.path());
    form()->DownloadToFolder1->trigger();
}

void TestDesktop::paceDownloads(int kib)
{
    // Starts from default limits, so a call replaces every limit and not just the download one.
    // The figure is in KiB per second, and 0 lifts the limit: 100 makes the 400 KiB of big.bin
    // last four seconds.
    SpeedLimits limits;
    limits.consoleDownload = kib;
    transfers().setSpeedLimits(limits);
}

void TestDesktop::putProgramBehind()
{
    // Another program's window in front: none of ours is active.
    m_otherProgram = std::make_unique<QWindow>();
    m_otherProgram->resize(200, 200);
    m_otherProgram->show();
    m_otherProgram->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_otherProgram.get()));
    // The window belongs to this process, but it is a plain QWindow, and activeWindow() knows only
    // widgets. Null here therefore means that no window of the program is active.
    QTRY_VERIFY(QApplication::activeWindow() == nullptr);
}

void TestDesktop::notificationAtTheEnd_data()
{
    QTest::addColumn<bool>("behind");
    QTest::addColumn<bool>("failing");
    QTest::addColumn<int>("longRunMs");
    QTest::addColumn<QString>("summary"); // a pattern; empty: no notification

    // %1 becomes the console's name, and 0:0\\d accepts any duration under ten seconds.
    QTest::newRow("done while the program is behind") << true << false << 0 << "Copy done: 3 files from %1 in 0:0\\d";
    QTest::newRow("failures") << true << true << 0 << "Copy ended with 1 failure \\(%1: .*The file is in use.*\\)";
    // The limit is 0 here as well, so the active window alone must be what keeps the notification
    // back.
    QTest::newRow("the program in front") << false << false << 0 << "";
    // The run takes far less than the 60 seconds asked for, so it stays silent although the
    // program is behind.
    QTest::newRow("a short run") << true << false << 60000 << "";
}

void TestDesktop::notificationAtTheEnd()
{
    QFETCH(bool, behind);
    QFETCH(bool, failing);
    QFETCH(int, longRunMs);
    QFETCH(QString, summary);
    QVERIFY(m_notifications.registerOn(m_bus.connection()));
    connectBrowser();
    // Changes one field of the current options, so the others keep their values.
    DesktopReports::Options options = m_app->context.desktop->options();
    options.longRunMs = longRunMs;
    m_app->context.desktop->setOptions(options);
    if (failing) {
        FakeConsole::Misbehaviour refuse = FakeConsole::Misbehaviour::rawReply(QStringLiteral("RETR"), "550 The file is in use.\r\n");
        // Only the first RETR is refused; the other two files of the folder arrive, which gives
        // the "1 failure" of the expected text.
        refuse.once = true;
        m_console->setMisbehaviour(refuse);
    }
    if (behind)
        putProgramBehind();
    else
        QVERIFY(QTest::qWaitForWindowActive(form()));

    // Created before the download is triggered, so that the end of a very quick run is not missed.
    QSignalSpy ended(&transfers(), &ConsoleTransfers::runEnded);
    downloadToFolder({QStringLiteral("Games")});
    QVERIFY(ended.wait(20000));
    QVERIFY(settle());
    // Whatever would be sent has arrived by the time the bus passes a round trip of ours.
    QTest::qWait(300);

    if (summary.isEmpty()) {
        QCOMPARE(m_notifications.calls.size(), 0);
        return;
    }
    QCOMPARE(m_notifications.calls.size(), 1);
    const NotificationsRecorder::Call& call = m_notifications.calls.constFirst();
    // The console's name is escaped because it is put into a pattern, and anchoring makes the
    // pattern cover the whole summary, so extra text fails too.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(summary.arg(QRegularExpression::escape(consoleName()))));
    QVERIFY2(pattern.match(call.summary).hasMatch(), qPrintable(call.summary));
    QCOMPARE(call.application, QStringLiteral("Quorvane Remote 2"));
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("quorvane-remote"));
    // By the desktop notification specification, "default" is the action that a click on the
    // notification's body invokes.
    QVERIFY(call.actions.contains(QStringLiteral("default")));
}

void TestDesktop::clickRaisesTheBrowser()
{
    QVERIFY(m_notifications.registerOn(m_bus.connection()));
    connectBrowser();
    DesktopReports::Options options = m_app->context.desktop->options();
    // With no minimum duration, even this short run is reported.
    options.longRunMs = 0;
    m_app->context.desktop->setOptions(options);
    putProgramBehind();
    form()->hide();
    QSignalSpy ended(&transfers(), &ConsoleTransfers::runEnded);
    downloadToFolder({QStringLiteral("Games")});
    QVERIFY(ended.wait(20000));
    QTRY_COMPARE(m_notifications.calls.size(), 1);
    // The end of the run and its notification must not bring the window back by themselves;
    // otherwise the click below would prove nothing.
    QVERIFY(!form()->isVisible());

    // Somebody else's notification changes nothing; a click on ours shows the browser in front.
    m_notifications.click(m_notifications.calls.constFirst().id + 50);
    // That nothing happens cannot be polled for, so a wrong reaction gets this long to show.
    QTest::qWait(200);
    QVERIFY(!form()->isVisible());
    m_notifications.click(m_notifications.calls.constFirst().id);
    QTRY_VERIFY(form()->isVisible());
    QTRY_VERIFY(form()->isActiveWindow());
}

void TestDesktop::keepAwake_data()
{
    QTest::addColumn<QString>("desktop"); // the recorders on the bus: gnome, logind, power
    QTest::addColumn<QString>("holder");  // which of them gets the lock
    QTest::addColumn<QString>("ending");  // end, stop, abort, exit

    // All three services are present, so this row checks the order of preference; the next one
    // takes GNOME away and expects logind.
    QTest::newRow("GNOME first, the run ends") << "gnome,logind,power" << "gnome" << "end";
    QTest::newRow("logind, the run ends") << "logind,power" << "logind" << "end";
    QTest::newRow("logind, Stop") << "logind" << "logind" << "stop";
    QTest::newRow("logind, Abort") << "logind" << "logind" << "abort";
    QTest::newRow("logind, the program ends") << "logind" << "logind" << "exit";
    QTest::newRow("GNOME, the program ends") << "gnome" << "gnome" << "exit";
    QTest::newRow("PowerManagement alone") << "power" << "power" << "end";
    // An empty holder makes keepAwake() give the queue a wrong password and expect no lock request
    // at all, although two services would grant one.
    QTest::newRow("a refused log-in moves no byte") << "gnome,logind" << "" << "end";
}

void TestDesktop::keepAwake()
{
    QFETCH(QString, desktop);
    QFETCH(QString, holder);
    QFETCH(QString, ending);
    QDBusConnection bus = m_bus.connection();
    if (desktop.contains(QLatin1String("gnome")))
        QVERIFY(m_gnome.registerOn(bus));
    if (desktop.contains(QLatin1String("logind")))
        QVERIFY(m_logind.registerOn(bus));
    if (desktop.contains(QLatin1String("power")))
        QVERIFY(m_power.registerOn(bus));
    // Locks held now, over all recorders, whereas the inhibits lists keep every request made. It
    // reads only the recorders, so it still works after the program is gone.
    const auto held = [this] { return m_gnome.held() + m_logind.held() + m_power.held(); };

    connectBrowser(holder.isEmpty() ? QStringLiteral("wrong") : QStringLiteral("xbox"));
    paceDownloads(100); // four seconds for big.bin
    QSignalSpy ended(&transfers(), &ConsoleTransfers::runEnded);
    downloadToFolder({QStringLiteral("big.bin")});
    if (holder.isEmpty()) {
        QVERIFY(ended.wait(20000));
        // Gives a late request time to arrive before the zero is checked.
        QTest::qWait(200);
        QCOMPARE(m_gnome.inhibits.size() + m_logind.inhibits.size() + m_power.inhibits.size(), 0);
        return;
    }
    // The lock is requested over the bus while the file is moving, so it is polled for. The pacing
    // leaves about four seconds in which to see it.
    QTRY_COMPARE(held(), 1);
    if (holder == QLatin1String("gnome")) {
        QCOMPARE(m_gnome.inhibits.size(), 1);
        QCOMPARE(m_gnome.inhibits.constFirst().reason, QStringLiteral("Copying files to the console"));
        QCOMPARE(m_gnome.inhibits.constFirst().flags, 4u); // suspend
    } else if (holder == QLatin1String("logind")) {
        QCOMPARE(m_logind.inhibits.size(), 1);
        const LogindRecorder::Call& call = m_logind.inhibits.constFirst();
        QCOMPARE(call.what, QStringLiteral("sleep"));
        QCOMPARE(call.mode, QStringLiteral("block"));
        QCOMPARE(call.why, QStringLiteral("Copying files to the console"));
        QCOMPARE(call.who, QStringLiteral("Quorvane Remote 2"));
    } else {
        QCOMPARE(m_power.inhibits.size(), 1);
        QCOMPARE(m_power.inhibits.constFirst().reason, QStringLiteral("Copying files to the console"));
    }
    // Only the first way that answers holds a lock.
    QCOMPARE(m_gnome.inhibits.size() + m_logind.inhibits.size() + m_power.inhibits.size(), 1);
    QVERIFY(transfers().isRunning());

    if (ending == QLatin1String("end")) {
        // Lifting the limit in mid-file lets the rest go at full speed instead of waiting out the
        // four seconds.
        paceDownloads(0);
        QVERIFY(ended.wait(20000));
    } else if (ending == QLatin1String("stop")) {
        QPushButton* start = form()->findChild<QPushButton*>(QStringLiteral("QueueStartButton"));
        QCOMPARE(start->text(), QStringLiteral("Stop"));
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(ended.wait(20000));
    } else if (ending == QLatin1String("abort")) {
        QTest::mouseClick(form()->AbortButton, Qt::LeftButton);
        QVERIFY(ended.wait(20000));
    } else {
        // Destroys the program with the transfer still running. Nothing below may touch form(),
        // transfers() or the spy's sender.
        m_app.reset();
    }
    QTRY_COMPARE(held(), 0);
}

void TestDesktop::taskBarEntry()
{
    QVERIFY(m_notifications.registerOn(m_bus.connection()));
    connectBrowser();
    paceDownloads(60); // about three seconds for the three files
    QSignalSpy ended(&transfers(), &ConsoleTransfers::runEnded);
    downloadToFolder({QStringLiteral("Games")});
    QVERIFY(ended.wait(20000));
    // The last update can arrive after runEnded, so this waits for the one that hides the progress
    // bar.
    QTRY_VERIFY(!m_entry.updates.isEmpty() && !m_entry.updates.constLast().properties.value(QStringLiteral("progress-visible")).toBool());

    // Below any real progress, so a first update of 0 passes the comparison.
    double last = -1;
    int during = 0;
    bool partway = false;
    for (const LauncherEntryRecorder::Received& u : std::as_const(m_entry.updates)) {
        QCOMPARE(u.uri, QStringLiteral("application://quorvane-remote.desktop"));
        // Updates with the bar hidden carry no progress to compare; a missing property reads as
        // false and is passed over as well.
        if (!u.properties.value(QStringLiteral("progress-visible")).toBool())
            continue;
        ++during;
        const double progress = u.properties.value(QStringLiteral("progress")).toDouble();
        QVERIFY2(progress >= last, qPrintable(QStringLiteral("%1 after %2").arg(progress).arg(last)));
        last = progress;
        // Needs a value strictly between 0 and 1, so that a bar jumping from empty to full does
        // not pass.
        partway = partway || (progress > 0 && progress < 1);
        // The number shown is the files still to go, so with three files it stays from 0 to 3.
        const qint64 left = u.properties.value(QStringLiteral("count")).toLongLong();
        QVERIFY2(left >= 0 && left <= 3, qPrintable(QString::number(left)));
    }
    QVERIFY(during >= 2);
    QVERIFY(partway);
    const QVariantMap end = m_entry.updates.constLast().properties;
    QCOMPARE(end.value(QStringLiteral("count-visible")).toBool(), false);
    QCOMPARE(end.value(QStringLiteral("urgent")).toBool(), false);

    // A run with a failure leaves the entry urgent until the program comes to the front.
    FakeConsole::Misbehaviour refuse = FakeConsole::Misbehaviour::rawReply(QStringLiteral("RETR"), "550 The file is in use.\r\n");
    refuse.once = true;
    m_console->setMisbehaviour(refuse);
    paceDownloads(0);
    const QString local = m_local.path();
    // The first run left its three files here. The second has to start from an empty folder, or it
    // would meet files that already exist.
    QDir(local).removeRecursively();
    QDir().mkpath(local);
    putProgramBehind();
    downloadToFolder({QStringLiteral("Games")});
    // The spy still holds the first run's signal, but wait() returns only for a new one.
    QVERIFY(ended.wait(20000));
    QTRY_VERIFY(m_entry.updates.constLast().properties.value(QStringLiteral("urgent")).toBool());
    form()->showWindow();
    QTRY_VERIFY(!m_entry.updates.constLast().properties.value(QStringLiteral("urgent")).toBool());
}

void TestDesktop::nothingOnTheBus_data()
{
    QTest::addColumn<bool>("noBus");
    QTest::newRow("no bus at all") << true;
    QTest::newRow("a bus with nothing on it") << false;
}

void TestDesktop::nothingOnTheBus()
{
    QFETCH(bool, noBus);
    PrivateBus empty;
    if (noBus) {
        // A socket path in the test's own folder that nobody creates, so connecting to it fails.
        const QByteArray nowhere = "unix:path=" + QFile::encodeName(m_local.filePath(QStringLiteral("no-bus")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", nowhere);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere);
    } else {
        QVERIFY2(empty.start(), qPrintable(empty.errorString()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", empty.address().toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", empty.address().toUtf8());
    }
    // init() pointed both addresses at m_bus; they have been replaced by the time this starts the
    // program.
    connectBrowser();
    DesktopReports::Options options = m_app->context.desktop->options();
    options.longRunMs = 0;
    m_app->context.desktop->setOptions(options);
    putProgramBehind();
    // Started after the log-in and the window change, so that their pauses do not count.
    LoopWatch loop;
    QSignalSpy ended(&transfers(), &ConsoleTransfers::runEnded);
    downloadToFolder({QStringLiteral("Games"), QStringLiteral("big.bin")});
    QVERIFY(ended.wait(20000));
    // Lets the work that follows the end of the run happen, and gives the watch a tick to record
    // any pause it caused.
    QTest::qWait(100);
    TransferEngine& queue = m_app->context.consoles->at(0)->transfers();
    QCOMPARE(queue.countIn(TransferItem::State::Failed), 0);
    // Three files from Games and big.bin make four.
    QVERIFY(queue.countIn(TransferItem::State::Done) >= 4);
    QCOMPARE(readFile(m_local.filePath(QStringLiteral("big.bin"))), patternData(400 * 1024, 9));
    // Nothing waited for an answer that does not come.
    QVERIFY2(loop.longest < 1000, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(loop.longest)));
    // The text is still composed when nobody can show it; the recorder, which is not registered in
    // this case, must have received nothing.
    QVERIFY(!m_app->context.desktop->lastNotification().isEmpty());
    QCOMPARE(m_notifications.calls.size(), 0);
}

void TestDesktop::queuePanelSwitchesTheLimit()
{
    // Written before connectBrowser() starts the program, which then reads it. No total upload
    // figure is given, and the panel shows that as "no limit".
    m_app->writeSettings("[message]\r\nshowmessage=Yes\r\n[speedlimit]\r\non=1\r\nconsoledown=50\r\n");
    connectBrowser();
    auto* limitOn = form()->findChild<QPushButton*>(QStringLiteral("QueueSpeedLimit"));
    auto* down = form()->findChild<QSpinBox*>(QStringLiteral("QueueLimitDown"));
    auto* totalUp = form()->findChild<QSpinBox*>(QStringLiteral("QueueLimitTotalUp"));
    QVERIFY(limitOn && down && totalUp);
    QVERIFY(limitOn->isChecked());
    QCOMPARE(down->value(), 50);
    QCOMPARE(totalUp->text(), QStringLiteral("no limit"));

    QSignalSpy ended(&transfers(), &ConsoleTransfers::runEnded);
    QElapsedTimer clock;
    clock.start();
    downloadToFolder({QStringLiteral("big.bin")});
    QTRY_VERIFY(limitOn->isVisible());
    // At 50 KiB/s about 50 of the 400 KiB have gone after this second, so roughly seven more
    // seconds remain if the limit stays.
    QTest::qWait(1000);
    QVERIFY(transfers().isRunning()); // eight seconds at 50 KiB/s
    // Off at once for the file moving now: the rest of the 400 KiB goes unlimited.
    QTest::mouseClick(limitOn, Qt::LeftButton);
    QVERIFY(!limitOn->isChecked());
    const qint64 switched = clock.elapsed();
    // Shorter than the time left under the limit, so a switch that did nothing would already fail
    // here.
    QVERIFY(ended.wait(5000));
    // Measured from the click: some 350 KiB in under a second is only possible if the limit was
    // lifted for the transfer in progress.
    QVERIFY2(clock.elapsed() - switched < 1000, qPrintable(QString::number(clock.elapsed() - switched)));
    QCOMPARE(readFile(m_local.filePath(QStringLiteral("big.bin"))), patternData(400 * 1024, 9));

    // A figure typed in holds at once and, like the switch, is kept for the next session.
    totalUp->setFocus();
    // Typing then replaces the "no limit" text instead of adding to it; Return commits the figure.
    totalUp->selectAll();
    QTest::keyClicks(totalUp, QStringLiteral("1500"));
    QTest::keyClick(totalUp, Qt::Key_Return);
    QCOMPARE(transfers().speedLimits().totalUpload, 1500);
    QCOMPARE(transfers().speedLimits().on, false);
    // Read back with no wait in between, so the settings must be written as part of handling the
    // change. The download figure stays 50 although the switch is off, ready for when it is turned
    // on again.
    const QByteArray saved = readFile(m_app->context.paths.settingsFile);
    QVERIFY2(saved.contains("on=0") && saved.contains("totalup=1500") && saved.contains("consoledown=50"), saved.constData());
}

QTEST_MAIN(TestDesktop)
#include "test_desktop.moc"
