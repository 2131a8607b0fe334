/*
 * Drives the program's real windows through their buttons and menu actions and checks what ends up
 * in files, printouts, dialogs and text boxes. LogsFixture starts a program and moves the process
 * into a temporary folder; a test then fills the activity log and the browser's log list, triggers
 * an action and compares the outcome. Dialogs are recorded by TestApp instead of waiting for a
 * user, so the answer to a print dialog has to be set before the action that opens it. Printouts
 * are PDF files, turned back into text by an external tool for comparison. The last two tests
 * cover the About windows and use TestApp alone.
 */
#include "app/main_window.h"
#include "browser/browser_window.h"
#include "logs/about_windows.h"
#include "logs/all_logs_window.h"
#include "logs/web_sites.h"
#include "test_app.h"
#include "test_files.h"

#include <QDesktopServices>
#include <QListWidget>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <functional>

namespace {

// In a printout of all logs this heading stands above the text of suiMemo1, and kMainHeading above
// that of suiMemo2.
const QString kFtpHeading = QStringLiteral("-----FTP LOG-----");
const QString kMainHeading = QStringLiteral("-----MAIN LOG-----");
const QString kSavedAll = QStringLiteral("Logs saved to \"log.log\" and \"log2.log\"");
const QString kSavedBrowser = QStringLiteral("Log File Saved as \"log3.log\"");

// The text of a printout, page breaks as form feeds.
QString pdfText(const QString& pdf)
{
    QProcess process;
    // -layout keeps a line that ends in "-" apart from the next one.
    process.start(QStringLiteral(QR_PDFTOTEXT), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // The output is read only after the tool ends, or the text could be cut short; the limit is 30
    // seconds.
    process.waitForFinished(30000);
    // Form KC takes apart ligatures a PDF font may bring in, such as the single character "ﬁ" into
    // "fi", so that the text compares equal to the plain log line.
    return QString::fromUtf8(process.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

// The printed lines without their layout: page breaks, indentation and blank lines are dropped, so
// tests compare wording and order but not position. An empty log line therefore can't be checked
// with this.
QStringList pdfLines(const QString& pdf)
{
    QStringList lines;
    for (const QString& line : pdfText(pdf).split(QLatin1Char('\n'))) {
        // The tool ends a page with a form feed and no newline, so after the split it sits at the
        // front of the next page's first line. After the last page it stands alone and gives an
        // empty text, which is skipped.
        const QString text = QString(line).remove(QLatin1Char('\f')).trimmed();
        if (!text.isEmpty())
            lines << text;
    }
    return lines;
}

} // namespace

// A whole program with its current folder in a fresh temporary folder, where log files go.
class LogsFixture
{
public:
    LogsFixture()
        : previousDir(QDir::currentPath())
    {
        app.start();
        // The current folder belongs to the whole process, so two fixtures must not be alive at
        // once.
        QDir::setCurrent(work.path());
    }
    // This body runs before the members are destroyed, so the process has left the temporary
    // folder by the time QTemporaryDir removes it.
    ~LogsFixture() { QDir::setCurrent(previousDir); }

    TForm1* form1() { return app.w().form1; }
    // Asking for the browser window makes it if it does not exist yet, so a test about a browser
    // never opened must not call this, nor fill(), too early.
    TMainForm* browser() { return app.w().mainForm; }
    TForm15* allLogs() { return app.w().form15; }
    QString file(const QString& name) const { return work.filePath(name); }
    void fill(const QStringList& activity, const QStringList& browserItems)
    {
        // Lines are added to what the logs already hold. printAllLogsAccumulates() relies on this
        // when it fills twice.
        for (const QString& line : activity)
            form1()->appendLog(line);
        browser()->DebugListBox->addItems(browserItems);
    }

    QString previousDir;
    TestApp app;
    QTemporaryDir work;
};

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot of the same name without that ending. The tests build their own program and
// share nothing, so they can be reordered or run singly.
class TestLogs : public QObject
{
    Q_OBJECT

private slots:
    void save_data();
    void save();
    void unwritableWorkingDir_data();
    void unwritableWorkingDir();
    void getLogsCopies();
    void getLogsWithoutTheBrowserOpened();
    void clear();
    void printOneLog_data();
    void printOneLog();
    void printOneLogOverPages();
    void popupPrintLogOnlyTellsTheNews();
    void printAllLogsAccumulates();
    void aboutPicture();
    void dashboardAbout_data();
    void dashboardAbout();
};

// How a save is started, by what the user does.
static void runEntry(LogsFixture& f, const QString& entry)
{
    // The labels are the values of the "entry" column in save_data() and
    // unwritableWorkingDir_data(); a new label there needs a branch here.
    if (entry == QLatin1String("main popup"))
        f.form1()->SaveLog2->trigger();
    else if (entry == QLatin1String("File menu"))
        f.form1()->SaveLog1->trigger();
    else if (entry == QLatin1String("browser popup"))
        f.browser()->SaveLog1->trigger();
    else if (entry == QLatin1String("Save"))
        f.allLogs()->suiButton3->click();
    else if (entry == QLatin1String("Get Logs, Save")) {
        // Save writes what the window's two boxes hold, not the logs themselves, so Get Logs has
        // to come first to fill them.
        f.allLogs()->suiButton4->click();
        f.allLogs()->suiButton3->click();
    } else
        QFAIL("unknown entry");
}

void TestLogs::save_data()
{
    // The values of a row are matched to the columns by position, so a new column must be added at
    // the same place in the rows.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("activity");
    QTest::addColumn<QStringList>("browser");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArrayList>("contents");
    QTest::addColumn<QStringList>("messages");

    // Log lines end in CR LF in the file, the last one included: two lines here give two line
    // ends. The empty item in the browser's list below becomes a line end of its own, so its four
    // items give four.
    const QStringList activity{QStringLiteral("The DVD Tray is now open."), QStringLiteral("The XBOX is rebooting.")};
    const QByteArray activityBytes = "The DVD Tray is now open.\r\nThe XBOX is rebooting.\r\n";
    const QStringList browser{QStringLiteral("Connected."), QStringLiteral("227 Entering Passive Mode (127,0,0,1,4,1)"),
                              QString(), QStringLiteral("Transfer complete.")};
    const QByteArray browserBytes = "Connected.\r\n227 Entering Passive Mode (127,0,0,1,4,1)\r\n\r\nTransfer complete.\r\n";

    // The two saves of the main window report nothing on success, hence no messages here; the
    // browser's save and the all-logs save show one message each.
    QTest::newRow("main popup Save Log") << "main popup" << activity << browser << QStringList{"log.log"}
                                         << QByteArrayList{activityBytes} << QStringList{};
    QTest::newRow("File menu Save Log") << "File menu" << activity << browser << QStringList{"log.log"}
                                        << QByteArrayList{activityBytes} << QStringList{};
    // An empty log still gives a file, of zero bytes, in place of the old one.
    QTest::newRow("empty activity log") << "main popup" << QStringList{} << browser << QStringList{"log.log"}
                                        << QByteArrayList{QByteArray()} << QStringList{};
    QTest::newRow("browser popup Save Log") << "browser popup" << activity << browser << QStringList{"log3.log"}
                                            << QByteArrayList{browserBytes} << QStringList{kSavedBrowser};
    QTest::newRow("empty browser log") << "browser popup" << activity << QStringList{} << QStringList{"log3.log"}
                                       << QByteArrayList{QByteArray()} << QStringList{kSavedBrowser};
    // The same texts as the windows' own saves give.
    QTest::newRow("all logs after Get Logs") << "Get Logs, Save" << activity << browser
                                             << QStringList{"log.log", "log2.log"}
                                             << QByteArrayList{activityBytes, browserBytes} << QStringList{kSavedAll};
    // The logs are filled but the boxes are not, so both files come out empty and the message is
    // shown all the same.
    QTest::newRow("all logs before any Get Logs") << "Save" << activity << browser
                                                  << QStringList{"log.log", "log2.log"}
                                                  << QByteArrayList{QByteArray(), QByteArray()}
                                                  << QStringList{kSavedAll};
}

void TestLogs::save()
{
    QFETCH(QString, entry);
    QFETCH(QStringList, activity);
    QFETCH(QStringList, browser);
    QFETCH(QStringList, files);
    QFETCH(QByteArrayList, contents);
    QFETCH(QStringList, messages);

    LogsFixture f;
    f.fill(activity, browser);
    // An older, longer file of the same name is replaced as a whole.
    QFile old(f.file(files.at(0)));
    // Closed before the save so that all 4096 bytes are on disk. Had the save written over the
    // start without truncating, the rest of the "x" would show up in the comparison. Only the
    // first file exists beforehand; in the all-logs rows "log2.log" is created anew.
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(4096, 'x'));
    old.close();
    const QString before = f.form1()->suiMemo1->toPlainText();

    runEntry(f, entry);

    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(readFile(f.file(files.at(i))), contents.at(i));
    // The whole folder is listed, so a stray extra file fails the test too. Sorting by name puts
    // "log.log" before "log2.log", the order used in the rows.
    const QStringList written = QDir(f.work.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(written, files);
    QCOMPARE(f.app.dialogs.informations(), messages);
    QCOMPARE(f.app.dialogs.errors(), QStringList());
    // Saving must neither add a line to the activity log nor clear either log.
    QCOMPARE(f.form1()->suiMemo1->toPlainText(), before);
    QCOMPARE(f.browser()->DebugListBox->count(), browser.size());
}

void TestLogs::unwritableWorkingDir_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("file");

    // Root writes anywhere, so the folder is made unwritable in ways that hold for root too:
    // a folder where the file should be, or a working folder that no longer exists.
    QTest::newRow("main popup, folder in the way") << "main popup" << "folder" << "log.log";
    QTest::newRow("main popup, working folder gone") << "main popup" << "gone" << "log.log";
    QTest::newRow("browser popup, folder in the way") << "browser popup" << "folder" << "log3.log";
    QTest::newRow("all logs, log.log blocked") << "Get Logs, Save" << "folder" << "log.log";
    QTest::newRow("all logs, working folder gone") << "Get Logs, Save" << "gone" << "log.log";
}

void TestLogs::unwritableWorkingDir()
{
    QFETCH(QString, entry);
    QFETCH(QString, blocker);
    QFETCH(QString, file);

    LogsFixture f;
    f.fill({QStringLiteral("The XBOX is rebooting.")}, {QStringLiteral("Connected.")});
    QString dir = f.work.path();
    if (blocker == QLatin1String("folder")) {
        // A folder takes the very name the save wants to open for writing.
        QVERIFY(QDir(dir).mkdir(file));
    } else {
        dir = f.work.filePath(QStringLiteral("gone"));
        QVERIFY(QDir(f.work.path()).mkdir(QStringLiteral("gone")));
        // The folder has to be entered before it is removed; afterwards the process stands in a
        // folder that is gone, and a relative file name can't be created there.
        QVERIFY(QDir::setCurrent(dir));
        QVERIFY(QDir(f.work.path()).rmdir(QStringLiteral("gone")));
    }

    runEntry(f, entry);

    const QStringList errors = f.app.dialogs.errors();
    // Exactly one error, also for the all-logs save, which would otherwise have two files to
    // complain about.
    QCOMPARE(errors.size(), 1);
    // The file name must be followed directly by the closing quote, so both a bare "log.log" and a
    // full path ending in it are accepted.
    QVERIFY2(errors.at(0).contains(QStringLiteral("\"")) && errors.at(0).contains(file + QLatin1Char('"')),
             qPrintable(errors.at(0)));
    // No success message may follow the error.
    QCOMPARE(f.app.dialogs.informations(), QStringList());
    // A failure on "log.log" stops the save before "log2.log".
    QVERIFY(!QFile::exists(QDir(f.work.path()).filePath(QStringLiteral("log2.log"))));
    QCOMPARE(f.form1()->suiMemo1->toPlainText(), QStringLiteral("The XBOX is rebooting."));
}

void TestLogs::getLogsCopies()
{
    LogsFixture f;
    f.fill({QStringLiteral("The DVD Tray is now open.")}, {QStringLiteral("Connected."), QStringLiteral("Listing.")});
    TForm15* w = f.allLogs();
    // Get Logs replaces what a box holds; this text would remain if it appended.
    w->suiMemo1->setPlainText(QStringLiteral("earlier text"));

    w->suiButton4->click();
    QCOMPARE(w->suiMemo1->toPlainText(), QStringLiteral("The DVD Tray is now open."));
    // The browser's items each bring a line end, so this box ends in a newline while the activity
    // box does not. Both save alike: a final newline adds no blank line to the file, and a missing
    // one is made up for, as "typed by the user" below shows.
    QCOMPARE(w->suiMemo2->toPlainText(), QStringLiteral("Connected.\nListing.\n"));

    // Copies: later log lines do not follow, typed text does not reach the logs but is saved.
    f.form1()->appendLog(QStringLiteral("The XBOX is rebooting."));
    w->suiMemo2->setPlainText(QStringLiteral("typed by the user"));
    QCOMPARE(w->suiMemo1->toPlainText(), QStringLiteral("The DVD Tray is now open."));
    QCOMPARE(f.browser()->DebugListBox->count(), 2);
    w->suiButton3->click();
    QCOMPARE(readFile(f.file(QStringLiteral("log.log"))), QByteArray("The DVD Tray is now open.\r\n"));
    QCOMPARE(readFile(f.file(QStringLiteral("log2.log"))), QByteArray("typed by the user\r\n"));

    // Showing the window again does not refresh its boxes.
    w->suiButton2->click();
    // suiButton2 hides the window and keeps its contents; the menu action below brings the same
    // window back.
    QVERIFY(!w->isVisible());
    f.form1()->PrintAllLogs1->trigger();
    QVERIFY(w->isVisible());
    QCOMPARE(w->suiMemo2->toPlainText(), QStringLiteral("typed by the user"));
}

void TestLogs::getLogsWithoutTheBrowserOpened()
{
    // The lists are not set with fill() here, since that would make the browser window.
    LogsFixture f;
    f.form1()->appendLog(QStringLiteral("The DVD Tray is now open."));
    TForm15* w = f.allLogs();
    w->suiMemo2->setPlainText(QStringLiteral("earlier text"));

    // A browser never opened has an empty log; getting the logs does not open it.
    w->suiButton4->click();
    QCOMPARE(w->suiMemo1->toPlainText(), QStringLiteral("The DVD Tray is now open."));
    QCOMPARE(w->suiMemo2->toPlainText(), QString());
    // This has to be checked before the first call of browser(), which makes the window.
    QVERIFY(!f.app.w().mainForm.ifMade());
    // Once opened, its log is read as it is.
    f.browser()->DebugListBox->addItem(QStringLiteral("Connected."));
    w->suiButton4->click();
    QCOMPARE(w->suiMemo2->toPlainText(), QStringLiteral("Connected.\n"));
}

void TestLogs::clear()
{
    LogsFixture f;
    f.fill({QStringLiteral("The DVD Tray is now open.")}, {QStringLiteral("Connected.")});
    // Takes copies of both logs before they are cleared, to show below that clearing a log leaves
    // the copies alone.
    f.allLogs()->suiButton4->click();

    f.form1()->ClearLoh1->trigger();
    QCOMPARE(f.form1()->suiMemo1->toPlainText(), QString());
    // The two logs are cleared separately: after the main window's action the browser's item is
    // still there.
    QCOMPARE(f.browser()->DebugListBox->count(), 1);
    f.browser()->ClearLog1->trigger();
    QCOMPARE(f.browser()->DebugListBox->count(), 0);

    QCOMPARE(f.allLogs()->suiMemo1->toPlainText(), QStringLiteral("The DVD Tray is now open."));
    QCOMPARE(f.allLogs()->suiMemo2->toPlainText(), QStringLiteral("Connected.\n"));
    QCOMPARE(QDir(f.work.path()).entryList(QDir::Files), QStringList());
    QVERIFY(f.app.dialogs.shown.isEmpty());
}

void TestLogs::printOneLog_data()
{
    // The two windows give their print jobs slightly different titles, "Log Files" and "Log File",
    // and the tests hold them to that.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("job");
    QTest::addColumn<bool>("confirm");

    QTest::newRow("File menu Print Log") << "File menu" << "Log Files" << true;
    QTest::newRow("browser popup Print Log") << "browser popup" << "Log File" << true;
    QTest::newRow("File menu Print Log, cancelled") << "File menu" << "Log Files" << false;
    QTest::newRow("browser popup Print Log, cancelled") << "browser popup" << "Log File" << false;
}

void TestLogs::printOneLog()
{
    QFETCH(QString, entry);
    QFETCH(QString, job);
    QFETCH(bool, confirm);

    LogsFixture f;
    f.fill({QStringLiteral("The DVD Tray is now open."), QStringLiteral("The XBOX is now turned off.")},
           {QStringLiteral("Connected."), QStringLiteral("226 Transfer complete.")});
    const QString pdf = f.file(QStringLiteral("printout.pdf"));
    // An empty file name stands for a cancelled print dialog; otherwise the printout goes to the
    // named PDF.
    f.app.dialogs.answerPrint(confirm ? pdf : QString());

    if (entry == QLatin1String("File menu"))
        f.form1()->PrintLog1->trigger();
    else
        f.browser()->PrintLog1->trigger();

    // The print dialog is the only one: no message follows, whether printed or cancelled.
    QCOMPARE(f.app.dialogs.shown.size(), 1);
    QCOMPARE(f.app.dialogs.shown.at(0).kind, RecordingDialogs::Kind::Print);
    QCOMPARE(f.app.dialogs.shown.at(0).text, job);
    QCOMPARE(QFile::exists(pdf), confirm);
    if (confirm) {
        const QStringList expected = entry == QLatin1String("File menu")
                                         ? QStringList{"The DVD Tray is now open.", "The XBOX is now turned off."}
                                         : QStringList{"Connected.", "226 Transfer complete."};
        // The whole printout is compared, so a heading or page number added to a single log's
        // printout would fail here.
        QCOMPARE(pdfLines(pdf), expected);
    }
    QCOMPARE(f.form1()->suiMemo1->toPlainText(),
             QStringLiteral("The DVD Tray is now open.\nThe XBOX is now turned off."));
    QCOMPARE(f.browser()->DebugListBox->count(), 2);
}

void TestLogs::printOneLogOverPages()
{
    LogsFixture f;
    // Numbered lines make a lost, doubled or misplaced one visible.
    for (int i = 1; i <= 300; ++i)
        f.form1()->appendLog(QStringLiteral("line %1 of the activity log").arg(i));
    const QString pdf = f.file(QStringLiteral("long.pdf"));
    f.app.dialogs.answerPrint(pdf);

    f.form1()->PrintLog1->trigger();

    const QString text = pdfText(pdf);
    // Pages end in a form feed, so three of them mean at least three pages.
    QVERIFY2(text.count(QLatin1Char('\f')) >= 3, "300 lines fill several pages");
    const QStringList lines = pdfLines(pdf);
    // An exact 300 shows that no line is dropped or repeated where a page breaks.
    QCOMPARE(lines.size(), 300);
    QCOMPARE(lines.constFirst(), QStringLiteral("line 1 of the activity log"));
    QCOMPARE(lines.constLast(), QStringLiteral("line 300 of the activity log"));
}

void TestLogs::popupPrintLogOnlyTellsTheNews()
{
    LogsFixture f;
    f.fill({QStringLiteral("The DVD Tray is now open.")}, {});
    // An answer is ready although no print dialog should come up; if one did, the file would
    // appear and the count of dialogs would differ.
    f.app.dialogs.answerPrint(f.file(QStringLiteral("never.pdf")));

    f.form1()->PrintLog2->trigger();

    QCOMPARE(f.app.dialogs.shown.size(), 1);
    QCOMPARE(f.app.dialogs.informations(), QStringList{QStringLiteral("Implemented in Next Release!")});
    QVERIFY(!QFile::exists(f.file(QStringLiteral("never.pdf"))));
}

// The window keeps what it has printed and puts each press of suiButton1 after it as a new block,
// so a later printout repeats the earlier blocks.
void TestLogs::printAllLogsAccumulates()
{
    LogsFixture f;
    TForm15* w = f.allLogs();
    f.fill({QStringLiteral("The DVD Tray is now open.")}, {QStringLiteral("Connected.")});
    w->suiButton4->click();
    const QString first = f.file(QStringLiteral("first.pdf"));
    f.app.dialogs.answerPrint(first);
    w->suiButton1->click();
    QCOMPARE(pdfLines(first), (QStringList{kFtpHeading, "The DVD Tray is now open.", kMainHeading, "Connected."}));

    // A cancelled press still leaves its block for the later printouts.
    f.fill({QStringLiteral("The XBOX is rebooting.")}, {QStringLiteral("Listing.")});
    // Get Logs fetches the whole logs again, so the second block holds the lines of both fills.
    w->suiButton4->click();
    f.app.dialogs.answerPrint(QString());
    w->suiButton1->click();

    w->suiMemo1->setPlainText(QStringLiteral("typed by the user"));
    const QString third = f.file(QStringLiteral("third.pdf"));
    f.app.dialogs.answerPrint(third);
    w->suiButton1->click();

    // Three presses give three blocks: 4 lines from the first, 6 from the cancelled one, and 5
    // from the last, where the typed text replaced the two activity lines. That makes 15 lines.
    const QStringList expected{
        kFtpHeading, "The DVD Tray is now open.", kMainHeading, "Connected.",
        kFtpHeading, "The DVD Tray is now open.", "The XBOX is rebooting.", kMainHeading, "Connected.", "Listing.",
        kFtpHeading, "typed by the user", kMainHeading, "Connected.", "Listing.",
    };
    QCOMPARE(pdfLines(third), expected);
    QCOMPARE(f.app.dialogs.shown.size(), 3);
    for (const RecordingDialogs::Shown& shown : f.app.dialogs.shown)
        QCOMPARE(shown.text, QStringLiteral("Log File"));
    // Text typed into the box was printed but has not reached the activity log.
    QCOMPARE(f.form1()->suiMemo1->toPlainText(), QStringLiteral("The DVD Tray is now open.\nThe XBOX is rebooting."));
}

void TestLogs::aboutPicture()
{
    TestApp app;
    app.start();
    TForm10* about = app.w().form10;
    QVERIFY(about->windowFlags() & Qt::FramelessWindowHint);
    // The picture is one pixel wider and two taller than the window, so it covers it to the edges.
    QCOMPARE(about->size(), QSize(453, 338));
    QCOMPARE(about->Image1->pixmap().size(), QSize(454, 340));

    app.w().form1->suiButton11->click();
    QVERIFY(about->isVisible());
    // Triggered while the window is already open: it must stay open, not toggle.
    app.w().form1->Quorvane2->trigger();
    QVERIFY(about->isVisible());
    // The window has no frame and so no close button; a click on the picture closes it. The point
    // lies well inside the 453 by 338 pixels.
    QTest::mouseClick(about->Image1, Qt::LeftButton, {}, QPoint(300, 200));
    QVERIFY(!about->isVisible());
    QVERIFY(app.w().form1->isVisible());
}

// Records the addresses handed to the user's web browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, given as text, so it has to stay a slot and be
    // renamed together with the setUrlHandler() call.
    void open(const QUrl& url) { opened << url; }
};

void TestLogs::dashboardAbout_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QSize>("size");
    // The text is checked by its number of lines and its last line, which catches a cut or wrongly
    // joined text without repeating it here.
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<QString>("webSite");

    QTest::newRow("EvolutionX") << "TForm12" << QSize(294, 316) << 18
                                << "use all features the EvolutionX BIOS have to be used." << evolutionXWebSite();
    QTest::newRow("neXgen") << "TForm13" << QSize(290, 313) << 2 << "is going to be released." << nexgenWebSite();
}

void TestLogs::dashboardAbout()
{
    QFETCH(QString, window);
    QFETCH(QSize, size);
    QFETCH(int, lineCount);
    QFETCH(QString, lastLine);
    QFETCH(QString, webSite);

    TestApp app;
    app.start();
    // The cast gives both branches the common base type, so one set of checks serves both windows.
    DashboardAboutWindow* about = window == QLatin1String("TForm12") ? static_cast<DashboardAboutWindow*>(app.w().form12)
                                                                     : app.w().form13;
    (window == QLatin1String("TForm12") ? app.w().form1->EvolutionX2 : app.w().form1->NeXgen2)->trigger();
    QVERIFY(about->isVisible());
    QCOMPARE(about->size(), size);
    QVERIFY(about->rect().contains(about->suiButton2->geometry()));
    const QStringList lines = about->suiMemo1->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), lineCount);
    QCOMPARE(lines.constLast(), lastLine);
    QVERIFY2(lines.constFirst().endsWith(QLatin1Char(' ')), "the first line keeps its trailing blank");

    UrlRecorder browser;
    // The handler is registered for the scheme of the expected address, so the click is recorded
    // here and no real web browser starts.
    QDesktopServices::setUrlHandler(QUrl(webSite).scheme(), &browser, "open");
    about->suiButton1->click();
    // The handler is global and points to a local object, so it is removed as soon as the click is
    // done.
    QDesktopServices::unsetUrlHandler(QUrl(webSite).scheme());
    // One click must open one address, no more.
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(webSite)});
    QVERIFY(webSite.startsWith(QLatin1String("http")));

    // Typed text stays while the window is hidden and shown again.
    about->suiMemo1->setPlainText(QStringLiteral("my notes"));
    about->suiButton2->click();
    QVERIFY(!about->isVisible());
    // Shown again without a new text being loaded, or the notes would be lost.
    about->showWindow();
    QCOMPARE(about->suiMemo1->toPlainText(), QStringLiteral("my notes"));
    QVERIFY(app.dialogs.shown.isEmpty());
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the moc code for the two Q_OBJECT classes, which is needed because they are declared in a source
// file and not in a header.
QTEST_MAIN(TestLogs)
#include "test_logs.moc"
