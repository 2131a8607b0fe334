// The file browser window driven like a user would, against the fake console and vsftpd.

#include "app/main_window.h"
#include "browser/browser_window.h"
#include "transfer/listing_item.h"
#include "transfer/listing_parser.h"
#include "transfer/transfer_progress.h"
#include "peers.h"
#include "platform/ftp/ftp_protocol.h"
#include "settings/connection_options_window.h"
#include "test_app.h"
#include "test_files.h"

#include <QAccessible>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QtTest>

#include <cstdio>

namespace {

// True when `wanted` appear in `lines` in this order (others may lie between).
// A trace line is one block as read: replies that arrive together ("150 ...<EOL>226 ...")
// share one "Recv: " line.
bool traceMatches(const QString& line, const QString& wanted)
{
    // The wanted text is a prefix, so "Recv: 220" accepts whatever greeting the server words after
    // the code, and "Sent: PORT " accepts any port numbers.
    if (line.startsWith(wanted))
        return true;
    // For replies read in one block the wanted code may sit after a line end inside the block.
    // "Recv: 226" loses its "Recv: " and is looked for as "<EOL>226", which is found in "Recv: 150
    // Opening<EOL>226 Done". A wanted "Sent: " text never takes this path.
    const QString recv = QStringLiteral("Recv: ");
    return wanted.startsWith(recv) && line.startsWith(recv)
        && line.contains(QStringLiteral("<EOL>") + wanted.mid(recv.size()));
}

// One greedy pass over both lists. `missing` is written only when the result is false, so a caller
// may print it in its failure message but must not read it after success.
bool inOrder(const QStringList& lines, const QStringList& wanted, QString* missing)
{
    // The position never moves back: a wanted text that appears only before an earlier match
    // counts as missing, and this is what makes the check one of order.
    qsizetype at = 0;
    for (const QString& w : wanted) {
        while (at < lines.size() && !traceMatches(lines.at(at), w))
            ++at;
        if (at == lines.size()) {
            *missing = w;
            return false;
        }
        // A matched line is used up. Wanting "Connected." twice therefore needs two such lines,
        // and one block holding both "150" and "226" can satisfy just one wanted entry.
        ++at;
    }
    return true;
}

// Commands after the last one starting with `from`.
QStringList commandsAfter(const QStringList& commands, const QString& from)
{
    // The search runs from the end, so an earlier listing or transfer with the same command does
    // not widen the result. With the commands RETR, TYPE A, RETR, PWD and `from` "RETR" the result
    // is PWD alone.
    for (qsizetype i = commands.size() - 1; i >= 0; --i)
        if (commands.at(i).startsWith(from))
            return commands.mid(i + 1);
    // A command that was never sent gives the same empty list as one that was sent last, so
    // callers should test for what the list contains and not for its being empty.
    return {};
}

// Progress captions and panel texts seen at every report of one transfer.
struct ReportLog
{
    // The three lists grow together, one entry per report, so the same index in each belongs to
    // the same moment.
    QStringList captions;
    QStringList panels;
    // Holds -1 for reports of a transfer whose size the server did not tell.
    QList<qint64> maxima;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the slot of the same name. The helpers below stand outside the slots
// section so that they are not run as tests. The window, the fake console and the report log are
// new for each row, while the local folder is shared and is emptied instead.
class TestBrowser : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so rows cannot
    // see one another's connection or dialogs.
    void init();
    void cleanup();

    void parseListingLine_data();
    void parseListingLine();
    void parseListingItem_data();
    void parseListingItem();
    void speedAndProgress_data();
    void speedAndProgress();
    void speedThroughInjectedClock_data();
    void speedThroughInjectedClock();

    void connectWithTraceAndDisconnect();
    void refusedLogin();
    void connectItemWhileConnecting();
    void navigation();
    void captionFollowsMouseAndFocus();
    void namesFollowCaptions_data();
    void namesFollowCaptions();
    void noSelectionStopsActions_data();
    void noSelectionStopsActions();
    void makeAndDelete();
    void transfers_data();
    void transfers();
    void sizeRefusedKeepsZeroPercent();
    void abortDuringDownload();
    void abortWhileIdleHasNoEffect();
    void abortStalledDownload();
    void downloadOffersResume();
    void folderNamesAreNoFiles_data();
    void folderNamesAreNoFiles();
    void consoleGoneWhileIdle();
    void quitDuringTransferAsks();
    void namesOutsideUtf8ReadAsAnsi();
    void failedDownloadKeepsOriginal_data();
    void failedDownloadKeepsOriginal();
    void folderRemovedDuringDownload();
    void singleUploadChecksLimits_data();
    void singleUploadChecksLimits();
    void abortSingleUpload();
    void rename_data();
    void rename();
    void listedNameCannotSteerSaveFolder_data();
    void listedNameCannotSteerSaveFolder();
    void disconnectDuringTransfer();
    void stopDuringListing_data();
    void stopDuringListing();
    void longLogKeepsUp();
    void logKeepsNewestLines();

private:
    // Valid only between init() and cleanup(), because the window belongs to m_app. A pointer kept
    // from here must not outlive the running test.
    TMainForm* form() { return m_app->w().mainForm; }
    // Gives the raw listing lines as the model holds them, not bare names. Comparing with a name
    // needs ParseListingLine or a check of the line's end.
    QStringList listing() { return form()->DirectoryListModel->stringList(); }
    void login(const QString& address, const QString& user, const QString& password);
    void pressConnect();
    bool connectConsole(FakeConsole::ListStyle style = FakeConsole::Unix);
    void select(const QString& name);
    void watchReports();

    std::unique_ptr<TestApp> m_app;
    std::unique_ptr<FakeConsole> m_console;
    // The lambda in watchReports() keeps a raw pointer to this object. That holds because
    // cleanup() destroys the window first, and init() replaces the log only afterwards.
    std::unique_ptr<ReportLog> m_reports;
    // Made once with the test object and kept for all tests, which is why init() has to clear it
    // out.
    QTemporaryDir m_local;
};

void TestBrowser::init()
{
    m_app = std::make_unique<TestApp>();
    m_app->start();
    m_console = std::make_unique<FakeConsole>();
    m_reports = std::make_unique<ReportLog>();
    // A failed check in init() makes Qt Test skip the test function, so no test runs with an
    // unusable local folder.
    QVERIFY(m_local.isValid());
    // Each test starts with an empty local folder: a partial download another one left would
    // be offered for a resume.
    const QFileInfoList left = QDir(m_local.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // A link to a folder also answers true to isDir(), so it is told apart and removed as a plain
    // file. Recursing into it would delete files outside the temporary folder.
    for (const QFileInfo& entry : left)
        entry.isDir() && !entry.isSymLink() ? (void)QDir(entry.filePath()).removeRecursively() : (void)QFile::remove(entry.filePath());
}

void TestBrowser::cleanup()
{
    // The window goes first, while its console still runs. In the other order the client would
    // notice a lost connection during the teardown and report it.
    m_app.reset();
    m_console.reset();
}

// The connection data goes through the fields of the options window, the same way a user supplies
// it. A failed check in pressConnect() ends just that helper, so callers still have to test the
// outcome themselves, for example with isOpen().
void TestBrowser::login(const QString& address, const QString& user, const QString& password)
{
    TForm3* options = m_app->w().form3;
    options->Edit1->setText(address);
    options->Edit2->setText(user);
    options->Edit3->setText(password);
    pressConnect();
}

// Connect pressed with the mouse, on the window as a user sees it.
void TestBrowser::pressConnect()
{
    // The first connect of a test shows the window. A later one, as after a lost connection, finds
    // it visible and must not wait for it to be exposed again.
    if (!form()->isVisible()) {
        form()->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(form()));
    }
    QTest::mouseClick(form()->ConnectButton, Qt::LeftButton);
    // The callers read captions, log and listing straight afterwards, so the whole connect
    // sequence has to be over before this returns.
    QVERIFY(settle());
}

// Starts the fake console with known content and logs in with the mouse. The result is true only
// if the connection is open at the end, and the root then lists two entries, "Games" and
// "small.bin", a count several tests build on.
bool TestBrowser::connectConsole(FakeConsole::ListStyle style)
{
    FakeConsole::Options options;
    options.password = QStringLiteral("s3cret");
    options.listStyle = style;
    // Returns false after a warning instead of using QVERIFY, whose bare return does not suit a
    // function with a result. The caller wraps the call in QVERIFY.
    if (!m_console->start(options)) {
        qWarning() << m_console->errorString();
        return false;
    }
    // The files are made before the login because the connect sequence ends with a listing. A test
    // that adds files later has to press ChDirButton to see them.
    QDir root(m_console->root());
    root.mkpath(QStringLiteral("Games/Halo"));
    writeFile(root.filePath(QStringLiteral("Games/default.xbe")), "xbe");
    writeFile(root.filePath(QStringLiteral("small.bin")), patternData(3000, 7));
    login(m_console->address(), QStringLiteral("xbox"), QStringLiteral("s3cret"));
    // A refused login or a failed connect shows up here as a closed client, so the caller's
    // QVERIFY stops the test before it works on an empty listing.
    return form()->IdFTP1->isOpen();
}

// Makes the entry current by its parsed name, so tests need not know the rest of the listing line,
// which differs between the Unix and DOS styles. It works on the model and needs no visible
// window.
void TestBrowser::select(const QString& name)
{
    const QStringList lines = listing();
    for (int row = 0; row < lines.size(); ++row) {
        if (ParseListingLine(lines.at(row)).Name == name) {
            form()->DirectoryListBox->setCurrentIndex(form()->DirectoryListModel->index(row));
            return;
        }
    }
    // Ends this helper but not the calling test, which goes on with the previous selection. The
    // whole listing is printed so that the first failure in the output explains those that follow.
    QFAIL(qPrintable(QStringLiteral("no entry %1 in %2").arg(name, lines.join(QLatin1Char('|')))));
}

void TestBrowser::watchReports()
{
    // Connected after the window's own handlers, so it sees the values they set.
    ReportLog* log = m_reports.get();
    // The form is also the context object of the connection, so Qt drops the connection together
    // with the window and the lambda cannot run on a dead form.
    TMainForm* f = form();
    // Listings report through this signal as well. A test that wants the reports of one transfer
    // clears the lists right before it, or connects after the last listing.
    QObject::connect(f->IdFTP1, &FtpClient::work, f, [f, log](FtpClient::WorkMode, qint64) {
        log->captions << f->progressCaption();
        log->panels << f->statusText(1);
        log->maxima << f->progressMaximum();
    });
}

// ---- Pure pieces ----

void TestBrowser::parseListingLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<QString>("name");
    // In the Unix style the name starts after the eighth field, so the owner, size and date must
    // not leak into it.
    QTest::newRow("unix dir") << "drwxr-xr-x 1 root root 0 Jan 01 00:00 Games" << true << "Games";
    QTest::newRow("unix file") << "-rwxr-xr-x 1 root root 4096 Jan 01 00:00 default.xbe" << false << "default.xbe";
    QTest::newRow("dos dir") << "12-31-02 10:15PM <DIR> Apps" << true << "Apps";
    QTest::newRow("dos file with space") << "12-31-02 10:15PM 1048576 my game.xbe" << false << "my game.xbe";
    // The third field is a number here, as it is in a DOS file line, and the expected name starts
    // at the fourth field just as it does there. The row pins this reading down; parseListingItem
    // below is tested for telling numeric owners apart.
    QTest::newRow("unix numeric owner") << "-rw-r--r-- 1 0 0 5 Jan 01 00:00 a.txt" << false << "0 5 Jan 01 00:00 a.txt";
    // This parser has no way to reject a line: the summary line of a listing comes out as a file
    // named "12".
    QTest::newRow("total") << "total 12" << false << "12";
    QTest::newRow("one word") << "Games" << false << "Games";
    QTest::newRow("empty") << "" << false << "";
    // Runs of blanks between fields count as one separator, but the blank inside "Saved Games"
    // belongs to the name.
    QTest::newRow("runs of spaces") << "drwxr-xr-x   1 root  root     0 Jan  1  2003 Saved Games" << true
                                    << "Saved Games";
    // Blanks at the end are part of the name. The name is sent back to the server in later
    // commands, and a trimmed one would ask for a different file.
    QTest::newRow("trailing blanks unix") << "-rw-r--r-- 1 root root 5 Jan 01 00:00 notes.txt  " << false
                                          << "notes.txt  ";
    QTest::newRow("trailing blanks dos") << "12-31-02  10:15PM       <DIR>          Apps " << true << "Apps ";
}

// QTEST compares with the column of the given name in the current row, so a failure names the row
// without any extra message.
void TestBrowser::parseListingLine()
{
    QFETCH(QString, line);
    const ListingEntry entry = ParseListingLine(line);
    QTEST(entry.IsDirectory, "isDirectory");
    QTEST(entry.Name, "name");
}

// Unlike ParseListingLine, this parser yields size, date and link target and can declare a line
// invalid, so each row carries a `valid` column.
void TestBrowser::parseListingItem_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("type"); // ListingItem::Type
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("modified"); // "yyyy-MM-dd HH:mm"
    QTest::addColumn<QString>("target");
    // The enum values travel as int, which QTest can store in a column and print without any
    // registration of the type.
    const int file = int(ListingItem::Type::File);
    const int dir = int(ListingItem::Type::Directory);
    const int link = int(ListingItem::Type::Link);
    // "now" is 2026-06-15 12:00: a date with a time is this year unless that lies ahead.
    QTest::newRow("unix file, time") << "-rw-r--r--    1 xbox     xbox        16384 Mar 05 09:07 save.dat" << true << file
                                     << "save.dat" << qint64(16384) << "2026-03-05 09:07" << "";
    // December 24 of 2026 would lie ahead of the fixed June 15, so the year steps back to 2025.
    // March 5 in the row above is already past and keeps 2026.
    QTest::newRow("unix file, last year") << "-rw-r--r-- 1 xbox xbox 1 Dec 24 18:00 gift" << true << file << "gift"
                                          << qint64(1) << "2025-12-24 18:00" << "";
    // A year in place of the time leaves the time unknown, and the result is midnight of that day.
    QTest::newRow("unix folder, year, blanks") << "drwxr-xr-x   1 root  root     0 Jan  1  2003 Saved Games  " << true
                                               << dir << "Saved Games  " << qint64(0) << "2003-01-01 00:00" << "";
    // The text is split at " -> ": the part before it is the name to use in commands, the rest is
    // the link target.
    QTest::newRow("unix link") << "lrwxrwxrwx 1 root root 7 Feb 02 2020 E -> /drive/e" << true << link << "E"
                               << qint64(7) << "2020-02-02 00:00" << "/drive/e";
    // With the group column absent every later field moves one place to the left, so counting
    // fields would take "Jun" or the wrong number as the size. Here 1000 is the owner, the 4096
    // before the month is the size, and the second 4096 starts the name.
    QTest::newRow("no group, numeric owner") << "-rw------- 1 1000 4096 Jun 01 08:00 4096 bytes.bin" << true << file
                                             << "4096 bytes.bin" << qint64(4096) << "2026-06-01 08:00" << "";
    // A DOS folder line has no size, which is told as -1 and not as 0. The two-digit year 02
    // becomes 2002, and 10:15PM becomes 22:15.
    QTest::newRow("dos folder") << "12-31-02  10:15PM       <DIR>          Apps" << true << dir << "Apps" << qint64(-1)
                                << "2002-12-31 22:15" << "";
    // Two conversions meet here: 12:05AM is 00:05, not 12:05, and the grouping comma in "1,234" is
    // dropped to give 1234.
    QTest::newRow("dos file, four-digit year") << "01-02-2004  12:05AM             1,234 halo 2.xbe" << true << file
                                               << "halo 2.xbe" << qint64(1234) << "2004-01-02 00:05" << "";
    QTest::newRow("total line") << "total 12" << false << int(ListingItem::Type::Other) << "" << qint64(-1) << "" << "";
    QTest::newRow("garbage") << "hello world" << false << int(ListingItem::Type::Other) << "" << qint64(-1) << "" << "";
    // The fields are complete up to the time but no name follows, so the line is invalid and not
    // an entry with an empty name.
    QTest::newRow("date without name") << "-rw-r--r-- 1 a b 5 Jan 01 00:00" << false << int(ListingItem::Type::Other) << ""
                                       << qint64(-1) << "" << "";
}

void TestBrowser::parseListingItem()
{
    QFETCH(QString, line);
    // The leading :: is needed because this test function has the same name and hides the free
    // function inside the class. The fixed "now" keeps the expected years true whenever the test
    // runs.
    const ListingItem item = ::parseListingItem(line, QDateTime(QDate(2026, 6, 15), QTime(12, 0)));
    // For an invalid line nothing but this flag is checked, so the other columns of those rows are
    // placeholders and promise nothing about the item's fields.
    QTEST(item.valid, "valid");
    if (!item.valid)
        return;
    QTEST(int(item.type), "type");
    QTEST(item.name, "name");
    QTEST(item.size, "size");
    QTEST(item.modified.toString(QStringLiteral("yyyy-MM-dd HH:mm")), "modified");
    QTEST(item.linkTarget, "target");
}

void TestBrowser::speedAndProgress_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("speed");
    // 1536 bytes are 1536 / 1024 = 1.5 KB, and over 1000 ms that is 1.50 KB/s. A kilobyte is 1024
    // bytes here, not 1000.
    QTest::newRow("1536 B in 1 s") << qint64(1536) << qint64(1000) << "en_US" << "1.50 KB/s";
    QTest::newRow("comma separator") << qint64(1536) << qint64(1000) << "de_DE" << "1,50 KB/s";
    // 10 / 1024 is about 0.0098, so the two decimals are rounded up to 0.01. Cutting them off
    // would show 0.00 for a transfer that is moving.
    QTest::newRow("below one, rounded") << qint64(10) << qint64(1000) << "en_US" << "0.01 KB/s";
    // 1536 MiB in a second is 1536 * 1024 = 1572864 KB/s. The en_US locale would normally write
    // 1,572,864.00, so the row shows that grouping is switched off while the locale's decimal sign
    // stays.
    QTest::newRow("no grouping") << qint64(1536LL * 1024 * 1024) << qint64(1000) << "en_US" << "1572864.00 KB/s";
}

// The locale is passed in, so the two pure functions can be checked without touching the
// process-wide default.
void TestBrowser::speedAndProgress()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, locale);
    QTEST(SpeedText(AverageSpeed(bytes, elapsedMs), QLocale(locale)), "speed");
}

void TestBrowser::speedThroughInjectedClock_data()
{
    QTest::addColumn<bool>("sending");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("panel");
    QTest::newRow("download") << false << qint64(1000) << "Download speed 1.50 KB/s";
    QTest::newRow("upload") << true << qint64(1000) << "Uploade speed 1.50 KB/s";
    // No time has passed between begin and report, so the speed must come out as 0 and not as a
    // division by zero.
    QTest::newRow("same millisecond") << false << qint64(0) << "Download speed 0.00 KB/s";
}

// Calls the window's transfer handlers directly, in the order begin, work, end that the client
// would use, without any connection. The injected clock makes the speed exact.
void TestBrowser::speedThroughInjectedClock()
{
    QFETCH(bool, sending);
    QFETCH(qint64, elapsedMs);
    // The expected "1.50" needs a decimal point, which the machine's own locale might not use. The
    // default is process-wide, so it is set back at the end for the tests that follow.
    QLocale::setDefault(QLocale(QLocale::English));
    qint64 now = 50'000;
    // The lambda refers to the local `now`, so advancing that variable is what lets time pass. The
    // window outlives this function, hence the transfer is ended here before `now` goes out of
    // scope.
    form()->TransferClock = [&now] { return now; };
    const auto mode = sending ? FtpClient::WorkMode::Write : FtpClient::WorkMode::Read;

    // A total beyond the int range still gives a true caption and a bar value the bar can hold.
    const qint64 total = 3LL * 1024 * 1024 * 1024;
    // The total is 3221225472 bytes, above the 2147483647 an int can hold, while QProgressBar
    // works with int values. The bar therefore cannot be given the byte counts as they are.
    form()->IdFTP1WorkBegin(mode, total);
    QVERIFY(form()->TransferActive);
    now += elapsedMs;
    form()->IdFTP1Work(mode, 1536);
    QTEST(form()->statusText(1), "panel");
    // statusText() holds the new value at once, but the visible panel may follow a little later,
    // so the widget is polled while the text is compared directly.
    QTRY_COMPARE(form()->StatusPanels[1]->text(), form()->statusText(1));
    form()->IdFTP1Work(mode, total / 2);
    QCOMPARE(form()->progressCaption(), QStringLiteral("50%"));
    QTRY_COMPARE(form()->ProgressBar1->text(), QStringLiteral("50%"));
    // An overflowed value would be negative or stuck at one end of the bar. Half of the total must
    // lie strictly between the ends.
    QVERIFY(form()->ProgressBar1->value() > 0 && form()->ProgressBar1->value() < form()->ProgressBar1->maximum());

    // The end report resets the bar, the speed and the active flag together and hides the Abort
    // button, so that nothing of this transfer shows in the next one.
    form()->IdFTP1WorkEnd(mode);
    QCOMPARE(form()->StatusPanels[1]->text(), QStringLiteral("Transfer complete."));
    QCOMPARE(form()->ProgressBar1->text(), QStringLiteral("0%"));
    QCOMPARE(form()->TransferSpeed, 0.0);
    QVERIFY(!form()->TransferActive);
    QVERIFY(form()->AbortButton->isHidden());
    QLocale::setDefault(QLocale::system());
}

// ---- Connection ----

void TestBrowser::connectWithTraceAndDisconnect()
{
    FakeConsole::Options options;
    options.password = QStringLiteral("s3cret");
    QVERIFY2(m_console->start(options), qPrintable(m_console->errorString()));
    QDir(m_console->root()).mkpath(QStringLiteral("Games"));
    // The trace has to be on before the connect, because the log is checked from the resolving of
    // the host name onwards.
    form()->TraceCheckBox->setChecked(true);
    // The window itself is not shown yet, so isVisible() would be false in any case. isVisibleTo()
    // asks whether the log would show together with the window.
    QVERIFY(form()->DebugListBox->isVisibleTo(form()));
    // A host name is used here, where other tests take the console's own address, so that the
    // "Resolving hostname" line appears. The port is given in the same field after a colon.
    login(QStringLiteral("localhost:%1").arg(m_console->port()), QStringLiteral("xbox"), QStringLiteral("s3cret"));

    QVERIFY(m_app->dialogs.errors().isEmpty());
    QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Disconnect"));
    QVERIFY(form()->ConnectButton->isEnabled());
    const QStringList log = form()->DebugListBox->lines();
    QString missing;
    // The list stands for the complete login dialogue: binary type first, then the start folder,
    // then ASCII type for the listing, whose 226 ends it. Other lines may lie between.
    QVERIFY2(inOrder(log,
                     {"Resolving hostname localhost.", "Connecting to 127.0.0.1.", "Connected.", "Connected.",
                      "Recv: 220", "Sent: USER xbox<EOL>", "Recv: 331", "Sent: PASS ", "Recv: 230", "Sent: TYPE I<EOL>",
                      "Sent: SYST<EOL>", "Sent: CWD /<EOL>", "Sent: TYPE A<EOL>", "Sent: PWD<EOL>", "Sent: PORT ",
                      "Sent: LIST<EOL>", "Recv: 226"},
                     &missing),
             qPrintable(missing + QStringLiteral(" missing in:\n") + log.join(QLatin1Char('\n'))));
    // The trace records the PASS command, so its argument has to be masked. The check covers the
    // entire log, not just that line.
    QVERIFY(!log.join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")));
    // The newest line is the selected one.
    QCOMPARE(form()->DebugListBox->currentRow(), form()->DebugListBox->count() - 1);
    // The listing at the end of the connect is itself a transfer, and its closing text is what
    // remains in the panel.
    QCOMPARE(form()->StatusPanels[1]->text(), QStringLiteral("Transfer complete."));
    QVERIFY(form()->StatusPanels[0]->text().isEmpty());
    QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/"));
    QCOMPARE(listing().size(), 1);
    QVERIFY(listing().first().endsWith(QStringLiteral(" Games")));

    const int before = form()->DebugListBox->count();
    form()->ConnectButton->click();
    QVERIFY(settle());
    // Only lines added since the click are examined. "Disconnected." or "Not connected." from an
    // earlier phase could otherwise satisfy the check.
    const QStringList after = form()->DebugListBox->lines().mid(before);
    QVERIFY2(inOrder(after, {"Sent: QUIT<EOL>", "Disconnecting from 127.0.0.1.", "Disconnected.", "Not connected."}, &missing),
             qPrintable(missing + QStringLiteral(" missing in:\n") + after.join(QLatin1Char('\n'))));
    QCOMPARE(form()->StatusPanels[1]->text(), QStringLiteral("Disconnected."));
    QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(form()->ConnectButton->isEnabled());
    // Nothing of the old session may stay visible: the path goes back to the root and the entries
    // disappear, so no action can be aimed at a folder of a closed connection.
    QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/"));
    QVERIFY(listing().isEmpty());

    // Clearing the trace hides the log and stops its lines; Hide/Show only toggles the log.
    form()->TraceCheckBox->setChecked(false);
    QVERIFY(!form()->DebugListBox->isVisibleTo(form()));
    // Visibility of the log and the trace are two separate states. The checkbox changes both,
    // while the button pressed below changes just the first.
    QVERIFY(!form()->IdFTP1->traceEnabled());
    form()->suiButton1->click();
    QVERIFY(settle());
    QVERIFY(form()->DebugListBox->isVisibleTo(form()));
    QVERIFY(!form()->IdFTP1->traceEnabled());
}

// A refused password must leave the window ready for another attempt, with one error shown, the
// button back at "Connect" and the client closed.
void TestBrowser::refusedLogin()
{
    FakeConsole::Options options;
    options.password = QStringLiteral("right");
    QVERIFY2(m_console->start(options), qPrintable(m_console->errorString()));
    form()->TraceCheckBox->setChecked(true);
    login(m_console->address(), QStringLiteral("xbox"), QStringLiteral("wrong"));

    QCOMPARE(m_app->dialogs.errors().size(), 1);
    QVERIFY2(m_app->dialogs.errors().first().contains(QStringLiteral("Authentication failed")),
             qPrintable(m_app->dialogs.errors().first()));
    QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(form()->ConnectButton->isEnabled());
    QVERIFY(!form()->IdFTP1->isOpen());
    const QString log = form()->DebugListBox->lines().join(QLatin1Char('\n'));
    QVERIFY(log.contains(QStringLiteral("Sent: PASS ")));
    // The failure path must mask the password as well, since a mistyped one is often close to the
    // real one.
    QVERIFY(!log.contains(QStringLiteral("wrong")));
    // The sequence stops at the refused PASS; no folder change is sent on a session that is not
    // logged in.
    QVERIFY(!m_console->commands().contains(QStringLiteral("CWD /")));
}

void TestBrowser::connectItemWhileConnecting()
{
    // A console that never answers the login: the popup item (and the button) disconnect while
    // the connect waits, at once and without an error.
    FakeConsole::Options options;
    options.password = QStringLiteral("s3cret");
    QVERIFY2(m_console->start(options), qPrintable(m_console->errorString()));
    // The reply to USER never comes, so the connect stays pending for as long as the test needs
    // it.
    m_console->setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("USER")));
    TForm3* evo = m_app->w().form3;
    evo->Edit1->setText(m_console->address());
    evo->Edit2->setText(QStringLiteral("xbox"));
    evo->Edit3->setText(QStringLiteral("s3cret"));
    // The fields are filled and the button clicked by hand because login() waits for the connect
    // to finish, which does not happen here.
    form()->ConnectButton->click();
    // Waiting for the command proves that the client is past the TCP connect and is now waiting
    // for the reply, the state to be interrupted.
    QVERIFY(m_console->waitForCommand(QStringLiteral("USER xbox")));
    QVERIFY(form()->ConnectButton->isEnabled());
    QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Disconnect"));

    QElapsedTimer clock;
    clock.start();
    form()->ConnectDisconnect1->trigger();
    QVERIFY(settle(5000));
    // The limit is tight on purpose: it shows that the disconnect breaks off the pending wait and
    // does not sit out a reply timeout first. settle() gets 5 seconds so that a slow result is
    // measured and reported as a time.
    QVERIFY2(clock.elapsed() < 100, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
    QVERIFY(!form()->IdFTP1->isOpen());
    QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Connect"));

    // The next press connects afresh.
    m_console->behave();
    // Shows that the broken-off attempt left no state behind that would block or misdirect a new
    // connect.
    form()->ConnectButton->click();
    QVERIFY(settle());
    QVERIFY(form()->IdFTP1->isOpen());
    QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Disconnect"));
}

// ---- Navigation ----

void TestBrowser::navigation()
{
    // The DOS listing style is used here, so navigation is exercised with the other line format
    // than the default one.
    QVERIFY(connectConsole(FakeConsole::Dos));
    QCOMPARE(listing().size(), 2);

    select(QStringLiteral("Games"));
    // One button serves both kinds of entry, so its caption must tell which action a press will
    // take.
    QCOMPARE(form()->DownloadButton->text(), QStringLiteral("Change dir"));
    select(QStringLiteral("small.bin"));
    QCOMPARE(form()->DownloadButton->text(), QStringLiteral("Download"));

    // Enter by double click.
    form()->show();
    // visualRect() and the mouse events need a laid-out, exposed window; otherwise the computed
    // point may hit no row.
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    select(QStringLiteral("Games"));
    QListView* view = form()->DirectoryListBox;
    const QRect rect = view->visualRect(view->currentIndex());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY(settle());
    QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/Games"));
    QCOMPARE(listing().size(), 2);
    QVERIFY(listing().join(QLatin1Char('|')).contains(QStringLiteral("default.xbe")));

    // Enter through the button.
    select(QStringLiteral("Halo"));
    // With a folder selected the download button enters it, so no file dialog is prepared here.
    form()->DownloadButton->click();
    QVERIFY(settle());
    QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/Games/Halo"));
    QVERIFY(listing().isEmpty());

    // The button and the menu item each go up one level: from /Games/Halo to /Games, then to the
    // root.
    form()->BackButton->click();
    QVERIFY(settle());
    form()->Bck1->trigger();
    QVERIFY(settle());
    QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/"));
    m_console->clearCommands();
    form()->BackButton->click();
    QVERIFY(settle());
    // At the root the command is still sent and the answer decides, so the path shown stays "/"
    // and the listing is simply fetched again.
    QCOMPARE(m_console->commands().first(), QStringLiteral("CWD .."));
    QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/"));
    QCOMPARE(listing().size(), 2);

    // Enter in the folder box goes there, as the button does.
    form()->CurrentDirEdit->setFocus();
    form()->CurrentDirEdit->setText(QStringLiteral("/Games"));
    QTest::keyClick(form()->CurrentDirEdit, Qt::Key_Return);
    QVERIFY(settle());
    QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/Games"));
    QVERIFY(listing().join(QLatin1Char('|')).contains(QStringLiteral("default.xbe")));
    form()->BackButton->click();
    QVERIFY(settle());

    // A refused CWD changes neither the typed box nor the listing.
    const QStringList before = listing();
    form()->CurrentDirEdit->setText(QStringLiteral("/nowhere"));
    form()->ChDirButton->click();
    QVERIFY(settle());
    QCOMPARE(m_app->dialogs.errors().size(), 1);
    // The typed path stays so that the user can correct it, and the old listing stays because the
    // session is still in the old folder.
    QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/nowhere"));
    QCOMPARE(listing(), before);

    // Execute sends the bare listed name.
    select(QStringLiteral("small.bin"));
    m_console->clearCommands();
    form()->ExecuteButton->click();
    QVERIFY(settle());
    // The comparison covers the full command list: one command, without a path before the name and
    // without a new listing after it.
    QCOMPARE(m_console->commands(), QStringList{QStringLiteral("execute small.bin")});
}

void TestBrowser::captionFollowsMouseAndFocus()
{
    QVERIFY(connectConsole(FakeConsole::Dos));
    form()->show();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    QListView* view = form()->DirectoryListBox;
    // Nothing is current after a listing. This is the starting point for the next step, where
    // focus alone changes that.
    QVERIFY(!view->currentIndex().isValid());

    // Tabbing in makes the first row current without selecting it.
    form()->activateWindow();
    // Qt gives keyboard focus only within the active window, so focusing the list before this
    // would not fire the focus handling under test.
    QVERIFY(QTest::qWaitForWindowActive(form()));
    view->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(view->hasFocus());
    QVERIFY(view->currentIndex().isValid());
    // Current and selected differ in this state. Code that reacts to a change of the current row
    // must cope with having no selection, and no error may come up.
    QVERIFY(!view->selectionModel()->hasSelection());
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));

    // select() would set the row through the model and so bypass the mouse. This lookup only finds
    // the row, and the click does the rest.
    const auto rowOf = [this](const QString& name) {
        const QStringList lines = listing();
        for (int row = 0; row < lines.size(); ++row)
            if (ParseListingLine(lines.at(row)).Name == name)
                return row;
        return -1;
    };
    const struct
    {
        const char* name;
        const char* caption;
    } clicks[] = {{"small.bin", "Download"}, {"Games", "Change dir"}, {"small.bin", "Download"}};
    // The order goes file, folder, file, so the caption has to change in both directions and
    // cannot pass by keeping its initial text.
    for (const auto& click : clicks) {
        const int row = rowOf(QLatin1String(click.name));
        QVERIFY(row >= 0);
        const QRect rect = view->visualRect(form()->DirectoryListModel->index(row));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        // Compared right after the click without waiting: the caption must be correct before a
        // user could press the button next.
        QCOMPARE(form()->DownloadButton->text(), QLatin1String(click.caption));
    }
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
}

// The step column is empty for no action, "disconnect", or a comma-separated list of entries to
// select one after another.
void TestBrowser::namesFollowCaptions_data()
{
    QTest::addColumn<QString>("step"); // what the user does once connected
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("connected") << "" << "ConnectButton" << "Disconnect";
    QTest::newRow("disconnected") << "disconnect" << "ConnectButton" << "Connect";
    QTest::newRow("folder selected") << "Games" << "DownloadButton" << "Change dir";
    QTest::newRow("file selected again") << "Games,small.bin" << "DownloadButton" << "Download";
}

// What a screen reader calls a control is what it shows now, not what it showed when made.
void TestBrowser::namesFollowCaptions()
{
    QFETCH(QString, step);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QVERIFY(connectConsole(FakeConsole::Dos));
    if (step == QLatin1String("disconnect")) {
        form()->ConnectButton->click();
        QVERIFY(settle());
    } else if (!step.isEmpty()) {
        // Selecting in turn makes the caption change and change back, so a name that was stored
        // once would be caught as stale.
        for (const QString& entry : step.split(QLatin1Char(',')))
            select(entry);
    }
    // Controls are found by object name, so the strings in the data rows must equal the names set
    // on the window's widgets.
    auto* widget = form()->findChild<QPushButton*>(control);
    QVERIFY(widget);
    QCOMPARE(widget->text(), name);
    // Qt keeps the interface in its own cache and owns it, so it is not deleted here.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(face);
    QCOMPARE(face->text(QAccessible::Name), name);
}

void TestBrowser::noSelectionStopsActions_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("download") << "DownloadButton";
    QTest::newRow("download item") << "Download2";
    QTest::newRow("delete") << "DeleteButton";
    QTest::newRow("execute") << "ExecuteButton";
    QTest::newRow("execute item") << "ExecuteXBE1";
}

// Each action must find out by itself that nothing is selected, before it opens a dialog or talks
// to the console.
void TestBrowser::noSelectionStopsActions()
{
    QFETCH(QString, control);
    QVERIFY(connectConsole());
    m_console->clearCommands();
    // The column may name a button or a menu action, so the button lookup comes first and the
    // action is the fallback.
    if (auto* button = form()->findChild<QPushButton*>(control))
        button->click();
    else
        form()->findChild<QAction*>(control)->trigger();
    QVERIFY(settle());
    // The exact text is part of the expectation; -1 is the row of an invalid index.
    QCOMPARE(m_app->dialogs.errors(), QStringList{QStringLiteral("List index out of bounds (-1)")});
    QVERIFY(m_console->commands().isEmpty());
}

void TestBrowser::makeAndDelete()
{
    QVERIFY(connectConsole());
    m_console->clearCommands();
    // No value stands for a cancelled input box, and the empty string below for one confirmed
    // without text. Both have to end without a command.
    m_app->dialogs.answerInput(std::nullopt);
    form()->CreateDirButton->click();
    QVERIFY(settle());
    m_app->dialogs.answerInput(QString());
    form()->CreateDirectory1->trigger();
    QVERIFY(settle());
    QVERIFY(m_console->commands().isEmpty());
    QCOMPARE(m_app->dialogs.shown.first().caption, QStringLiteral("Make new directory"));
    QCOMPARE(m_app->dialogs.shown.first().text, QStringLiteral("Name"));

    m_app->dialogs.answerInput(QStringLiteral("New Dir"));
    form()->CreateDirButton->click();
    QVERIFY(settle());
    QCOMPARE(m_console->commands().first(), QStringLiteral("MKD New Dir"));
    QVERIFY(QFileInfo(m_console->root() + QStringLiteral("/New Dir")).isDir());
    // The new folder joins "Games" and "small.bin", which makes three, and shows that the listing
    // is fetched again after MKD.
    QCOMPARE(listing().size(), 3);

    // A directory that is not empty stays, and so does its entry.
    select(QStringLiteral("Games"));
    // "Games" still holds default.xbe and Halo, so the console refuses RMD. The client does not
    // empty the folder first.
    form()->DeleteButton->click();
    QVERIFY(settle());
    QCOMPARE(m_app->dialogs.errors().size(), 1);
    QCOMPARE(listing().size(), 3);
    QVERIFY(m_console->commands().contains(QStringLiteral("RMD Games")));

    // Removing the new folder leaves two entries and deleting the file leaves one. A folder gets
    // RMD and a file gets DELE, chosen by the kind of the listed entry.
    select(QStringLiteral("New Dir"));
    form()->Delete2->trigger();
    QVERIFY(settle());
    select(QStringLiteral("small.bin"));
    m_console->clearCommands();
    form()->DeleteButton->click();
    QVERIFY(settle());
    QCOMPARE(m_console->commands().first(), QStringLiteral("DELE small.bin"));
    QCOMPARE(listing().size(), 1);
    // Still the single error from the folder that was not empty; the two later deletions added
    // none.
    QCOMPARE(m_app->dialogs.errors().size(), 1);
}

// ---- Transfers ----

void TestBrowser::transfers_data()
{
    // The rows cross server, data connection mode and size. The empty file is a case of its own
    // because it may bring no progress report with data.
    QTest::addColumn<bool>("vsftpd");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("localName");
    QTest::newRow("console active 1 MiB") << false << false << qint64(1 << 20) << "blob.bin";
    QTest::newRow("console passive 1 MiB") << false << true << qint64(1 << 20) << "blob.bin";
    QTest::newRow("console active empty") << false << false << qint64(0) << "empty.bin";
    QTest::newRow("vsftpd active 1 MiB") << true << false << qint64(1 << 20) << "blob.bin";
    // A backslash is an ordinary character in a Unix file name. It must reach the server unchanged
    // and must not be taken for a path separator when the upload name is derived.
    QTest::newRow("vsftpd passive 3 bytes, backslash in name") << true << true << qint64(3) << "a\\b.txt";
}

void TestBrowser::transfers()
{
    QFETCH(bool, vsftpd);
    QFETCH(bool, passive);
    QFETCH(qint64, size);
    QFETCH(QString, localName);

    Vsftpd server;
    QString root;
    if (vsftpd) {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        root = server.root();
        QDir(root).mkpath(QStringLiteral("up"));
        login(server.address(), server.user(), server.password());
    } else {
        QVERIFY(connectConsole());
        root = m_console->root();
        QDir(root).mkpath(QStringLiteral("up"));
    }
    QVERIFY(form()->IdFTP1->isOpen());
    // The mode is switched on an open connection, so it must take effect for the next data
    // connection without a new login.
    form()->UsePassive->setChecked(passive);
    QCOMPARE(form()->IdFTP1->passive(), passive);
    watchReports();

    // The seed is taken from the size, so the content is the same on every run and a wrong byte
    // can be reproduced.
    const QByteArray content = patternData(size, quint32(size) + 1);
    QVERIFY(writeFile(root + QStringLiteral("/remote.bin"), content));
    form()->ChDirButton->click();
    QVERIFY(settle());
    QVERIFY(m_app->dialogs.errors().isEmpty());

    // Download onto an existing local file: it is replaced, not appended to.
    const QString local = m_local.filePath(localName);
    // The old file of 5000 bytes is longer than the empty and the 3-byte download. Leftovers from
    // a file that was only written over would show in the comparison below.
    QVERIFY(writeFile(local, QByteArray(5000, 'x')));
    {
        select(QStringLiteral("remote.bin"));
        // The listing just fetched has reported as well; without clearing, its captions would mix
        // with those of the download.
        m_reports->captions.clear();
        // The answer is queued before the click because the dialog is asked for during the
        // handling of the click.
        m_app->dialogs.answerFile(local);
        form()->DownloadButton->click();
        QVERIFY(settle());
        QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
        const auto& saveDialog = m_app->dialogs.shown.last();
        // Offered in the folder used last (at first the home folder), never picked by the name.
        QCOMPARE(saveDialog.file.initialName, QDir::home().filePath(QStringLiteral("remote.bin")));
        QVERIFY(saveDialog.file.confirmOverwrite);
        QVERIFY(readFile(local) == content);
        // Data is collected under the name with ".part" and moved at the end, so after a success
        // that name must be gone.
        QVERIFY(!QFile::exists(local + QStringLiteral(".part")));
        QCOMPARE(form()->LastLocalFolder, QFileInfo(local).absolutePath());
        // Without data there may be no report at all, and last() on an empty list is not allowed.
        if (size > 0) {
            QCOMPARE(m_reports->maxima.last(), size);
            QCOMPARE(m_reports->captions.last(), QStringLiteral("100%"));
            QVERIFY(m_reports->panels.last().startsWith(QStringLiteral("Download speed ")));
        }
        QCOMPARE(form()->StatusPanels[1]->text(), QStringLiteral("Transfer complete."));
        QCOMPARE(form()->progressPosition(), 0);
        // The expected size belongs to one download. Left in place, it would give the next
        // transfer, possibly a listing, a wrong total.
        QCOMPARE(form()->ExpectedSize, 0);
    }

    // Upload into a sub-folder under the chosen file's own name.
    select(QStringLiteral("up"));
    form()->DownloadButton->click();
    QVERIFY(settle());
    QVERIFY(form()->CurrentDirEdit->text().endsWith(QStringLiteral("/up")));
    m_reports->captions.clear();
    m_reports->panels.clear();
    m_app->dialogs.answerFile(local);
    form()->UploadButton->click();
    QVERIFY(settle());
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
    QCOMPARE(m_app->dialogs.shown.last().file.title, QStringLiteral("Upload file...."));
    QVERIFY(readFile(root + QStringLiteral("/up/") + localName) == content);
    // The folder was empty before, so one entry proves that no temporary file of the upload stayed
    // on the server.
    QCOMPARE(listing().size(), 1);
    QVERIFY(listing().first().endsWith(QLatin1Char(' ') + localName));
    if (size > 0) {
        QVERIFY(m_reports->panels.first().startsWith(QStringLiteral("Uploade speed ")));
        QVERIFY(m_reports->captions.contains(QStringLiteral("100%")));
    } else {
        // An empty upload announces 0: its bar never leaves 0%.
        for (const QString& c : std::as_const(m_reports->captions))
            QCOMPARE(c, QStringLiteral("0%"));
    }
}

// A server may not support SIZE. The download then has to run without a known total and still
// complete.
void TestBrowser::sizeRefusedKeepsZeroPercent()
{
    QVERIFY(connectConsole());
    const QByteArray content = patternData(300'000, 3);
    QVERIFY(writeFile(m_console->root() + QStringLiteral("/nosize.bin"), content));
    form()->ChDirButton->click();
    QVERIFY(settle());
    m_console->setMisbehaviour(FakeConsole::Misbehaviour::rawReply(QStringLiteral("SIZE"), "550 No size here.\r\n"));
    watchReports();
    select(QStringLiteral("nosize.bin"));
    const QString local = m_local.filePath(QStringLiteral("nosize.bin"));
    m_app->dialogs.answerFile(local);
    m_console->clearCommands();
    form()->DownloadButton->click();
    QVERIFY(settle());
    // The message shows the commands sent instead of the errors, because the order around the
    // refused SIZE is what helps to explain a failure here.
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_console->commands().join(QLatin1Char('|'))));
    QVERIFY(readFile(local) == content);
    QVERIFY(!m_reports->captions.isEmpty());
    for (const QString& c : std::as_const(m_reports->captions))
        QCOMPARE(c, QStringLiteral("0%"));
    // -1 marks the total as unknown. The captions stay at 0% instead of showing a share of a total
    // nobody knows.
    QCOMPARE(m_reports->maxima.last(), -1);
    QCOMPARE(form()->ProgressBar1->text(), QStringLiteral("0%"));

    // After a download the next listing asks for ASCII again.
    m_console->behave();
    form()->ChDirButton->click();
    QVERIFY(settle());
    const QStringList after = commandsAfter(m_console->commands(), QStringLiteral("RETR"));
    // A download switches the session to binary. A listing that relied on the ASCII type of the
    // login would skip this command, so it is looked for after the last RETR.
    QVERIFY2(after.contains(QStringLiteral("TYPE A")), qPrintable(after.join(QLatin1Char('|'))));
}

void TestBrowser::abortDuringDownload()
{
    QVERIFY(connectConsole());
    const QByteArray content = patternData(2 << 20, 9);
    QVERIFY(writeFile(m_console->root() + QStringLiteral("/big.bin"), content));
    form()->ChDirButton->click();
    QVERIFY(settle());
    // The transfer is slowed so that the abort falls well inside the file. At full speed it could
    // be complete before the click takes effect.
    m_console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(256 * 1024));
    qint64 reported = 0;
    bool clicked = false;
    QObject::connect(form()->IdFTP1, &FtpClient::work, form(), [&](FtpClient::WorkMode, qint64 done) {
        reported = done;
        // More reports may arrive before the abort has worked through, so the flag keeps it at one
        // click.
        if (done > 100'000 && !clicked) {
            clicked = true;
            // The click comes from inside a report of the running transfer, the most awkward
            // moment: the abort must not tear down anything the caller of this handler still uses.
            form()->AbortButton->click();
        }
    });
    select(QStringLiteral("big.bin"));
    const QString local = m_local.filePath(QStringLiteral("big.bin"));
    m_app->dialogs.answerFile(local);
    form()->DownloadButton->click();
    QVERIFY(settle());

    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
    QVERIFY(m_console->commands().contains(QStringLiteral("ABOR")));
    // What came stays in the partial file; nothing has the file's own name.
    QVERIFY(!QFile::exists(local));
    const QByteArray got = readFile(local + QStringLiteral(".part"));
    QVERIFY2(got.size() > 100'000 && got.size() < content.size(), qPrintable(QString::number(got.size())));
    QVERIFY(got == content.left(got.size()));
    // What is on disk equals the last count reported. A resume can therefore continue from the
    // size of the partial file without a gap or a repeated piece.
    QCOMPARE(qint64(got.size()), reported);
    QCOMPARE(form()->StatusPanels[1]->text(), QStringLiteral("Transfer aborted."));
    QVERIFY(!form()->TransferActive);

    // The connection is still good for the next listing.
    m_console->behave();
    // The handler refers to locals of this test and listings report too, so it is taken off before
    // the next listing.
    QObject::disconnect(form()->IdFTP1, &FtpClient::work, form(), nullptr);
    form()->ChDirButton->click();
    QVERIFY(settle());
    QVERIFY(m_app->dialogs.errors().isEmpty());
    // "Games", "small.bin" and "big.bin": a complete listing shows that the replies around ABOR
    // were all read and do not shift those of later commands.
    QCOMPARE(listing().size(), 3);
}

void TestBrowser::abortWhileIdleHasNoEffect()
{
    QVERIFY(connectConsole());
    form()->AbortButton->click();
    QVERIFY(settle());
    form()->Abort1->trigger();
    QVERIFY(settle());
    // The request stays set because no transfer was there to use it up. The following download has
    // to clear it when it starts, or it would end at once.
    QVERIFY(form()->AbortRequested);
    select(QStringLiteral("small.bin"));
    const QString local = m_local.filePath(QStringLiteral("small.bin"));
    m_app->dialogs.answerFile(local);
    form()->DownloadButton->click();
    QVERIFY(settle());
    QVERIFY(m_app->dialogs.errors().isEmpty());
    QCOMPARE(readFile(local), patternData(3000, 7));
    // Neither press may send anything, since an ABOR without a transfer would bring replies that
    // no later command expects.
    QVERIFY(!m_console->commands().contains(QStringLiteral("ABOR")));
}

void TestBrowser::abortStalledDownload()
{
    // No data comes any more: Abort still ends the download at once, keeping what came.
    QVERIFY(connectConsole());
    QVERIFY(writeFile(m_console->root() + QStringLiteral("/big.bin"), patternData(1 << 20, 9)));
    form()->ChDirButton->click();
    QVERIFY(settle());
    // At this rate next to nothing arrives, so an abort that waits for the next block of data
    // would hang.
    m_console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(1));
    select(QStringLiteral("big.bin"));
    m_app->dialogs.answerFile(m_local.filePath(QStringLiteral("big.bin")));
    form()->DownloadButton->click();
    // The click returns while the download is still being set up, so the start is polled before
    // the abort is pressed.
    QTRY_VERIFY(form()->TransferActive);
    // Gives the first data time to arrive, so that the abort meets a transfer that is waiting and
    // not one that is just starting.
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    form()->AbortButton->click();
    QVERIFY(settle(5000));
    // An abort that depended on a data or reply timeout would take far longer than this.
    QVERIFY2(clock.elapsed() < 100, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QVERIFY(m_console->commands().contains(QStringLiteral("ABOR")));
    QVERIFY(!form()->TransferActive);
    QVERIFY(form()->IdFTP1->isOpen());
}

// A partial file from an earlier download is offered for a resume, Resume being what Enter
// answers: only the rest is fetched, and nothing that came before is thrown away.
void TestBrowser::downloadOffersResume()
{
    QVERIFY(connectConsole());
    form()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    const QByteArray content = patternData(700000, 5);
    QVERIFY(writeFile(m_console->root() + QStringLiteral("/big.bin"), content));
    QTest::mouseClick(form()->ChDirButton, Qt::LeftButton);
    QVERIFY(settle());
    const QString local = m_local.filePath(QStringLiteral("big.bin"));
    // The partial file holds the true first 300000 bytes, so a correct resume fetches the other
    // 400000 and the joined file equals the source.
    QVERIFY(writeFile(local + QStringLiteral(".part"), content.left(300000)));
    select(QStringLiteral("big.bin"));
    m_app->dialogs.answerFile(local);
    // The choice is asked after the save dialog, because the partial file can be looked for only
    // once the local name is known.
    m_app->dialogs.answerChoice(0); // Resume
    QTest::mouseClick(form()->DownloadButton, Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
    const QList<ChoiceQuestion> asked = m_app->dialogs.choices();
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().text.contains(QStringLiteral("300000 of 700000 bytes")), qPrintable(asked.first().text));
    QCOMPARE(asked.first().buttons.at(asked.first().defaultButton), QStringLiteral("Resume"));
    // Comparing the whole content catches a wrong start offset, which would leave the size or the
    // bytes after 300000 wrong.
    QVERIFY(readFile(local) == content);
    QVERIFY(!QFile::exists(local + QStringLiteral(".part")));
    QVERIFY(m_console->commands().contains(QStringLiteral("REST 300000")));
    // The bar stood for the whole file, the part already there included; the end report reset it.
    QCOMPARE(form()->progressMaximum(), qint64(content.size()));
    QCOMPARE(form()->progressPosition(), qint64(0));
}

// An entry listed as ".", ".." or with a trailing "/" names a folder: its single download is
// refused with a clear word before anything is asked or sent.
void TestBrowser::folderNamesAreNoFiles_data()
{
    QTest::addColumn<QString>("line");
    // The first character says plain file in all three rows, so a check of the entry type would
    // let them through. It is the name that has to be refused.
    QTest::newRow("dot") << "-rw-r--r-- 1 xbox xbox 5 Jan 01 10:00 .";
    QTest::newRow("dot dot") << "-rw-r--r-- 1 xbox xbox 5 Jan 01 10:00 ..";
    QTest::newRow("trailing slash") << "-rw-r--r-- 1 xbox xbox 5 Jan 01 10:00 Apps/";
}

void TestBrowser::folderNamesAreNoFiles()
{
    QFETCH(QString, line);
    QVERIFY(connectConsole());
    form()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    m_console->clearCommands();
    // The line is put into the model directly, so the test does not depend on a server that really
    // lists such an entry.
    form()->DirectoryListModel->setStringList({line}); // as the server listed it
    form()->DirectoryListBox->setCurrentIndex(form()->DirectoryListModel->index(0));
    QTest::mouseClick(form()->DownloadButton, Qt::LeftButton);
    QVERIFY(settle());
    const QStringList errors = m_app->dialogs.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(QStringLiteral("names a folder, not a file")), qPrintable(errors.first()));
    QVERIFY(m_app->dialogs.choices().isEmpty());
    // No save dialog may have been opened either: the refusal comes before the user is asked for a
    // place.
    for (const auto& shown : m_app->dialogs.shown)
        QVERIFY(shown.kind != RecordingDialogs::Kind::SaveFile);
    QVERIFY(m_console->commands().filter(QRegularExpression(QStringLiteral("^(SIZE|RETR|TYPE)"))).isEmpty());
    // The refused name must not have created anything on disk, not even an empty partial file.
    QVERIFY(QDir(m_local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestBrowser::consoleGoneWhileIdle()
{
    // The console reboots while nothing is going on: the button says so at once, and one press
    // connects again.
    QVERIFY(connectConsole());
    QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Disconnect"));
    m_console->stop();
    // The loss is noticed through the event loop and not through a command, so the caption is
    // polled until it changes.
    QTRY_COMPARE(form()->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(!form()->IdFTP1->isOpen());
    // Said in the status and the log, not only seen in the button.
    QVERIFY2(form()->StatusPanels[1]->text().startsWith(QStringLiteral("Disconnected. ")), qPrintable(form()->StatusPanels[1]->text()));
    QVERIFY(form()->StatusPanels[1]->text().endsWith(QStringLiteral(" went away or ended an idle session.")));
    QVERIFY(!form()->DebugListBox->lines().filter(QStringLiteral("was lost: the console went away")).isEmpty());

    // A second console takes the place of the stopped one. It gets its own address, which is why
    // the address field is set again below.
    FakeConsole again;
    FakeConsole::Options options;
    options.password = QStringLiteral("s3cret");
    QVERIFY2(again.start(options), qPrintable(again.errorString()));
    // User and password are still in their fields from the first login, so the one field is enough
    // for the reconnect.
    m_app->w().form3->Edit1->setText(again.address());
    pressConnect();
    QVERIFY(form()->IdFTP1->isOpen());
    QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Disconnect"));
    QVERIFY(again.commands().contains(QStringLiteral("USER xbox")));
    QVERIFY(m_app->dialogs.errors().isEmpty());
}

void TestBrowser::quitDuringTransferAsks()
{
    QVERIFY(connectConsole());
    QVERIFY(writeFile(m_console->root() + QStringLiteral("/big.bin"), patternData(1 << 20, 3)));
    form()->ChDirButton->click();
    QVERIFY(settle());
    // The download must still be running through all three questions, so it is slowed down.
    m_console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(64 * 1024));
    select(QStringLiteral("big.bin"));
    m_app->dialogs.answerFile(m_local.filePath(QStringLiteral("big.bin")));
    form()->DownloadButton->click();
    QTRY_VERIFY(form()->TransferActive);

    TForm1* main = m_app->w().form1;
    main->show();
    const QString asked = QStringLiteral("A transfer is running. Quit anyway?");
    main->suiButton15->click(); // Exit, answered No
    QCOMPARE(m_app->quitCount, 0);
    QCOMPARE(m_app->dialogs.shown.last().kind, RecordingDialogs::Kind::Question);
    QCOMPARE(m_app->dialogs.shown.last().text, asked);
    // close() returns false when the window ignores the close event, which is how the answer No
    // keeps it open.
    QVERIFY(!main->close()); // the title-bar close, answered No
    QCOMPARE(m_app->quitCount, 0);
    QVERIFY(main->isVisible());
    QVERIFY(form()->TransferActive);

    // Queued just before the third attempt, since the first two are to be answered No.
    m_app->dialogs.answerQuestion(true);
    main->Exit1->trigger();
    QCOMPARE(m_app->quitCount, 1);
    QCOMPARE(m_app->dialogs.shown.size(), 4); // the save dialog and the three questions

    // The download goes on after the counted quit, so it is ended here before the window and the
    // console are torn down.
    form()->AbortButton->click();
    QVERIFY(settle());
}

void TestBrowser::namesOutsideUtf8ReadAsAnsi()
{
    // A name written in a single-byte code page reads the same in the listing and in the save
    // dialog; the download asks for the very bytes listed.
    Vsftpd server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The single byte E9 before a dot is not valid UTF-8. The name is built as raw bytes because a
    // QString would be encoded as UTF-8 on the way to the file system.
    const QByteArray rawName = QFile::encodeName(server.root()) + "/Caf\xE9.txt";
    // The guard also runs when a check fails and the function returns early. The C function is
    // used for the same reason as fopen below: it takes the bytes as they are.
    auto removeIt = qScopeGuard([&] { std::remove(rawName.constData()); }); // Qt cannot name it
    {
        std::FILE* f = std::fopen(rawName.constData(), "wb");
        QVERIFY(f);
        std::fputs("latte", f);
        std::fclose(f);
    }
    login(server.address(), server.user(), server.password());
    QVERIFY(form()->IdFTP1->isOpen());
    QListView* view = form()->DirectoryListBox;
    int row = -1;
    for (int i = 0; i < form()->DirectoryListModel->rowCount(); ++i) {
        // The model keeps the undecodable byte E9 as the lone surrogate DC00 + E9 = DCE9. This way
        // the original byte can be restored when the name goes back to the server.
        if (form()->DirectoryListModel->index(i).data().toString().contains(QChar(0xDCE9)))
            row = i;
    }
    QVERIFY(row >= 0);
    const QModelIndex index = form()->DirectoryListModel->index(row);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(view->itemDelegate());
    QVERIFY(delegate);
    // The readable form is made for display alone, by the delegate. The model's text must not
    // change, or the command would name a file that does not exist.
    QVERIFY(delegate->displayText(index.data(), QLocale()).endsWith(QStringLiteral("Caf\u00e9.txt")));

    view->setCurrentIndex(index);
    const QString local = m_local.filePath(QStringLiteral("cafe.txt"));
    m_app->dialogs.answerFile(local);
    form()->DownloadButton->click();
    QVERIFY(settle());
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
    QCOMPARE(QFileInfo(m_app->dialogs.shown.last().file.initialName).fileName(), QStringLiteral("Caf\u00e9.txt"));
    // The file exists under its raw byte name only, so having its content proves that the request
    // carried the byte E9 and not the two bytes of a UTF-8 "é".
    QCOMPARE(readFile(local), QByteArray("latte"));
}

void TestBrowser::failedDownloadKeepsOriginal_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error"); // start of the error and of the status panel
    QTest::newRow("550") << "missing" << "550 ";
    // The wording of a dropped connection is left open: startsWith() accepts any text for an empty
    // prefix, so this row checks the number of errors and the kept file.
    QTest::newRow("dropped mid-file") << "drop" << "";
    // The file has 3000 bytes while the faked SIZE reply says 9000. The server ends the transfer
    // normally, so only the comparison of the two numbers reveals the shortage.
    QTest::newRow("fewer bytes than SIZE") << "short" << "The download ended after 3000 of 9000 bytes.";
}

void TestBrowser::failedDownloadKeepsOriginal()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    QVERIFY(connectConsole());
    const QString local = m_local.filePath(QStringLiteral("small.bin"));
    QVERIFY(writeFile(local, "precious"));
    select(QStringLiteral("small.bin"));
    // The file is removed after it was listed, so the client still offers it and learns from the
    // 550 that it is gone.
    if (fault == QLatin1String("missing"))
        QVERIFY(QFile::remove(m_console->root() + QStringLiteral("/small.bin")));
    else if (fault == QLatin1String("drop"))
        m_console->setMisbehaviour(FakeConsole::Misbehaviour::dropDuringTransfer(QStringLiteral("RETR"), 1000));
    else
        m_console->setMisbehaviour(FakeConsole::Misbehaviour::rawReply(QStringLiteral("SIZE"), "213 9000\r\n", false, false));
    m_app->dialogs.answerFile(local);
    form()->DownloadButton->click();
    QVERIFY(settle());

    // The existing file is untouched in all three cases because the data goes to a partial file
    // and replaces the original only after a complete download.
    QCOMPARE(readFile(local), QByteArray("precious"));
    const QStringList errors = m_app->dialogs.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
    QVERIFY(form()->StatusPanels[1]->text() != QStringLiteral("Transfer complete."));
    // The panel tells the same fault as the dialog and not the success text that ends an ordinary
    // transfer.
    QVERIFY2(form()->StatusPanels[1]->text().startsWith(error), qPrintable(form()->StatusPanels[1]->text()));
}

void TestBrowser::folderRemovedDuringDownload()
{
    QVERIFY(connectConsole());
    QVERIFY(writeFile(m_console->root() + QStringLiteral("/big.bin"), patternData(512 * 1024, 6)));
    form()->ChDirButton->click();
    QVERIFY(settle());
    m_console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(1024 * 1024));
    // A folder of its own is used, so that removing it does not take away the shared one other
    // tests need.
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("big.bin"));
    bool removed = false;
    QObject::connect(form()->IdFTP1, &FtpClient::work, form(), [&](FtpClient::WorkMode, qint64 done) {
        // The folder goes while data is still coming. On Unix an open file can be written after
        // its name is gone, so the fault appears when the finished file is moved to its final
        // name.
        if (!removed && done > 64 * 1024)
            removed = QDir(folder.path()).removeRecursively();
    });
    select(QStringLiteral("big.bin"));
    m_app->dialogs.answerFile(target);
    form()->DownloadButton->click();
    QVERIFY(settle());
    QVERIFY(removed);
    QCOMPARE(m_app->dialogs.errors().size(), 1);
    QVERIFY2(m_app->dialogs.errors().first().startsWith(QStringLiteral("Cannot move the downloaded file into place")),
             qPrintable(m_app->dialogs.errors().first()));
    QVERIFY(form()->StatusPanels[1]->text() != QStringLiteral("Transfer complete."));
}

// One file's Upload meets the queue's check: what the console's drives cannot hold is refused
// with the reason before anything is sent.
void TestBrowser::singleUploadChecksLimits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("reason");
    // 44 letters and the four characters of ".xbe" make 48 bytes, six above the limit of 42.
    QTest::newRow("name of 48 bytes") << QString(44, u'n') + QStringLiteral(".xbe") << qint64(10)
                                      << "name of 48 bytes, at most 42";
    // 4 << 30 is 4294967296, one byte more than the largest size allowed. The cast to qint64 comes
    // first because the shift would overflow an int.
    QTest::newRow("4 GiB") << "huge.iso" << (qint64(4) << 30) << "4294967296 bytes, at most 4294967295";
}

void TestBrowser::singleUploadChecksLimits()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, reason);
    QVERIFY(connectConsole());
    const QString local = m_local.filePath(name);
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size)); // sparse: no disk needed
    file.close();
    m_console->clearCommands();
    form()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    m_app->dialogs.answerFile(local);
    QTest::mouseClick(form()->UploadButton, Qt::LeftButton);
    QVERIFY(settle());
    const QStringList errors = m_app->dialogs.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(reason) && errors.first().contains(QStringLiteral("nothing was sent")),
             qPrintable(errors.first()));
    // No type change and no data port either: the checks run before the first command of the
    // upload, so the session is left as it was.
    QVERIFY(m_console->commands().filter(QRegularExpression(QStringLiteral("^(STOR|TYPE|PORT|PASV)"))).isEmpty());
}

// Abort during one file's Upload: the status says so, no fault is shown, the real name never
// holds the partial file, and the log names where it is.
void TestBrowser::abortSingleUpload()
{
    QVERIFY(connectConsole());
    const QByteArray content = patternData(2 << 20, 5);
    const QString local = m_local.filePath(QStringLiteral("up.bin"));
    QVERIFY(writeFile(local, content));
    // The console already holds an older copy: it stays whole until a new one is complete.
    QVERIFY(writeFile(m_console->root() + QStringLiteral("/up.bin"), "old copy"));
    m_console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(256 * 1024));
    form()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    bool pressed = false;
    QObject::connect(form()->IdFTP1, &FtpClient::work, form(), [&](FtpClient::WorkMode, qint64 done) {
        if (done > 100'000 && !pressed) {
            pressed = true;
            // The zero timer lets the click run from the event loop after this report has
            // returned, as a real mouse press would. abortDuringDownload() covers the click from
            // inside the report.
            QTimer::singleShot(0, form(), [this] { QTest::mouseClick(form()->AbortButton, Qt::LeftButton); });
        }
    });
    m_app->dialogs.answerFile(local);
    QTest::mouseClick(form()->UploadButton, Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY(pressed);
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
    QCOMPARE(form()->statusText(1), QStringLiteral("Transfer aborted."));
    QCOMPARE(readFile(m_console->root() + QStringLiteral("/up.bin")), QByteArray("old copy"));
    const QStringList stored = m_console->commands().filter(QRegularExpression(QStringLiteral("^STOR ")));
    QCOMPARE(stored.size(), 1);
    // Drops the five characters of "STOR ", which leaves the temporary name the upload was really
    // sent under.
    const QString temporary = stored.first().mid(5);
    QVERIFY(temporary != QStringLiteral("up.bin"));
    QVERIFY(QFile::exists(m_console->root() + QLatin1Char('/') + temporary));
    const QStringList log = form()->DebugListBox->lines();
    // The partial file stays on the console, so the log has to name it for a user who wants to
    // delete it.
    QVERIFY2(!log.filter(QStringLiteral("left on the console as %1").arg(temporary)).isEmpty(), qPrintable(log.join(u'\n')));

    // Whole the next time, under its own name, and nothing left beside it.
    m_console->behave();
    QObject::disconnect(form()->IdFTP1, &FtpClient::work, form(), nullptr);
    // Removed by the test itself, so that the final check sees only what the second upload leaves
    // behind.
    QVERIFY(QFile::remove(m_console->root() + QLatin1Char('/') + temporary));
    m_app->dialogs.answerFile(local);
    QTest::mouseClick(form()->UploadButton, Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY(m_app->dialogs.errors().isEmpty());
    QVERIFY(readFile(m_console->root() + QStringLiteral("/up.bin")) == content);
    // The old copy has been replaced and no other name containing "up.bin" is left in the folder.
    QCOMPARE(QDir(m_console->root()).entryList(QDir::Files).filter(QStringLiteral("up.bin")), QStringList{QStringLiteral("up.bin")});
}

// Rename from F2 or the popup: RNFR/RNTO, then the listing again; a name the console's drives
// cannot hold is refused before anything is sent; a refused RNTO shows the console's reply.
void TestBrowser::rename_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QByteArray>("rntoReply"); // empty: the console renames
    QTest::addColumn<QString>("error");        // empty: none
    QTest::newRow("F2") << "F2" << "renamed.bin" << QByteArray() << "";
    QTest::newRow("popup") << "popup" << "renamed.bin" << QByteArray() << "";
    QTest::newRow("refused RNTO") << "F2" << "renamed.bin" << QByteArray("553 Rename not allowed.\r\n")
                                  << "553 Rename not allowed.";
    // 43 bytes is the shortest name that must be refused, which places the limit exactly at 42.
    QTest::newRow("name of 43 bytes") << "F2" << QString(43, u'r') << QByteArray() << "name of 43 bytes, at most 42";
}

void TestBrowser::rename()
{
    QFETCH(QString, how);
    QFETCH(QString, newName);
    QFETCH(QByteArray, rntoReply);
    QFETCH(QString, error);
    QVERIFY(connectConsole());
    form()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    if (!rntoReply.isEmpty())
        m_console->setMisbehaviour(FakeConsole::Misbehaviour::rawReply(QStringLiteral("RNTO"), rntoReply));
    select(QStringLiteral("small.bin"));
    QListView* view = form()->DirectoryListBox;
    const QRect row = view->visualRect(view->currentIndex());
    // The click gives the list the focus as well, which the F2 key needs, and it works on the same
    // row that select() made current.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
    m_console->clearCommands();
    // Queued for all rows, because the name is asked for even when it turns out to be too long.
    m_app->dialogs.answerInput(newName);
    if (how == QLatin1String("F2")) {
        QTest::keyClick(view, Qt::Key_F2);
    } else {
        // The event carries both the viewport position, which tells the row, and the screen
        // position, where the menu opens.
        QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, row.center(), view->viewport()->mapToGlobal(row.center()));
        QCoreApplication::sendEvent(view->viewport(), &menuAsked);
        QMenu* menu = form()->suiPopupMenu1;
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(form()->Rename1).center());
    }
    QVERIFY(settle());
    // Searched by kind and not taken as the last dialog, since in the refused rows an error
    // message follows the input box.
    const auto asked = std::find_if(m_app->dialogs.shown.cbegin(), m_app->dialogs.shown.cend(),
                                    [](const auto& shown) { return shown.kind == RecordingDialogs::Kind::Input; });
    QVERIFY(asked != m_app->dialogs.shown.cend());
    QCOMPARE(asked->caption, QStringLiteral("Rename"));
    const QStringList sent = m_console->commands();
    const QString smallPath = m_console->root() + QStringLiteral("/small.bin");
    if (error.isEmpty()) {
        QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
        // RNFR must come directly before RNTO with no other rename command around them. The extra
        // parentheses keep the commas of the list from splitting the macro's arguments.
        QCOMPARE(sent.filter(QRegularExpression(QStringLiteral("^RN"))),
                 (QStringList{QStringLiteral("RNFR small.bin"), QStringLiteral("RNTO ") + newName}));
        QVERIFY(!QFile::exists(smallPath));
        QVERIFY(readFile(m_console->root() + QLatin1Char('/') + newName) == patternData(3000, 7));
        // Listed again.
        QVERIFY(!sent.filter(QRegularExpression(QStringLiteral("^(LIST|NLST)"))).isEmpty());
        QVERIFY(listing().join(QLatin1Char('|')).contains(newName));
        return;
    }
    QCOMPARE(m_app->dialogs.errors().size(), 1);
    QVERIFY2(m_app->dialogs.errors().first().contains(error), qPrintable(m_app->dialogs.errors().first()));
    QVERIFY(QFile::exists(smallPath));
    // Two kinds of refusal share this branch. The name that is too long is stopped locally, so no
    // RNFR may have gone out; in the other row the console has seen both commands.
    if (rntoReply.isEmpty())
        QVERIFY(sent.filter(QRegularExpression(QStringLiteral("^RN"))).isEmpty());
}

void TestBrowser::listedNameCannotSteerSaveFolder_data()
{
    QTest::addColumn<QByteArray>("listed");
    QTest::addColumn<QString>("offered");
    // A leading "~" can stand for a home folder when a path is typed into the dialog, so it is
    // replaced by "_" and the name stays a plain file name.
    QTest::newRow("home of another account") << QByteArray("~daemon") << "_daemon";
    QTest::newRow("home of a system account") << QByteArray("~bin") << "_bin";
    QTest::newRow("own home") << QByteArray("~") << "_";
    // Just the control byte is replaced. The characters after it are harmless as text and stay, so
    // the name remains recognisable.
    QTest::newRow("escape sequence") << QByteArray("a\x1b[31mb.txt") << "a_[31mb.txt";
    QTest::newRow("C1 control in the code page") << QByteArray("c\x9d.txt") << "c_.txt";
    // 304 bytes are cut to 246 + 4 = 250 with the extension kept. With ".part" added during the
    // download the name comes to 255 bytes.
    QTest::newRow("longer than the file system takes") << QByteArray(300, 'g') + ".xbe"
                                                       << QString(246, u'g') + QStringLiteral(".xbe");
}

// The name offered keeps the save dialog in the folder used last: Enter in Qt's own dialog saves
// there, and the log says what the listed name became.
void TestBrowser::listedNameCannotSteerSaveFolder()
{
    QFETCH(QByteArray, listed);
    QFETCH(QString, offered);
    QVERIFY(connectConsole());
    form()->LastLocalFolder = m_local.path();
    // The name is decoded by the same function that serves real server text, so bytes outside
    // UTF-8 take their usual form in the model.
    const QString line = QStringLiteral("-rw-r--r--   1 xbox     xbox         3 Jan 01 00:00 ") + ftp::decodeServerText(listed);
    form()->DirectoryListModel->setStringList({line});
    form()->DirectoryListBox->setCurrentIndex(form()->DirectoryListModel->index(0));
    const QString expected = QDir(m_local.path()).filePath(offered);
    m_app->dialogs.answerFile(expected); // the user takes the name offered
    form()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    QTest::mouseClick(form()->DownloadButton, Qt::LeftButton);
    QVERIFY(settle());
    const auto asked = std::find_if(m_app->dialogs.shown.cbegin(), m_app->dialogs.shown.cend(),
                                    [](const auto& shown) { return shown.kind == RecordingDialogs::Kind::SaveFile; });
    QVERIFY(asked != m_app->dialogs.shown.cend());
    // A copy, because the same options are handed to the real dialog further down.
    const FileDialogOptions options = asked->file;
    QCOMPARE(options.initialName, expected);
    const QStringList log = form()->DebugListBox->lines();
    QVERIFY2(!log.filter(QStringLiteral(" is saved as ") + QDir::toNativeSeparators(expected)).isEmpty(), qPrintable(log.join(u'\n')));

    // The same offer in Qt's own dialog: it opens in the folder, and Enter saves there.
    QString shownFolder;
    QString typed;
    QTimer poll;
    // The real dialog blocks in its own event loop inside saveFile(). The timer still fires there,
    // finds the dialog and plays the user's part.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // The timer may fire before the dialog is up, and then it simply tries again at the next
        // tick.
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the key is sent, so that a second tick cannot press Return again.
        poll.stop();
        shownFolder = dialog->directory().absolutePath();
        // This is the object name Qt gives the name field in its own dialog. A native dialog has
        // no such child.
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (nameBox) {
            // Read before Return is pressed, while the field still holds the text as offered.
            typed = nameBox->text();
            QTest::keyClick(nameBox, Qt::Key_Return);
        }
        // Enter that only entered a folder leaves the dialog open: end it then.
        QTimer::singleShot(2000, dialog, &QDialog::reject);
    });
    poll.start(20);
    QtDialogs real;
    const std::optional<QString> saved = real.saveFile(form(), options);
    QCOMPARE(shownFolder, QDir(m_local.path()).absolutePath());
    QCOMPARE(typed, offered);
    // A dialog that was rejected returns no value. It becomes an empty string here and fails the
    // comparison instead of being read as a path.
    QCOMPARE(saved.value_or(QString()), expected);
}

void TestBrowser::disconnectDuringTransfer()
{
    QVERIFY(connectConsole());
    QVERIFY(writeFile(m_console->root() + QStringLiteral("/big.bin"), patternData(1 << 20, 4)));
    form()->ChDirButton->click();
    QVERIFY(settle());
    m_console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(128 * 1024));
    bool pressed = false;
    QObject::connect(form()->IdFTP1, &FtpClient::work, form(), [&](FtpClient::WorkMode, qint64 done) {
        // The click waits until some data has come, so that the disconnect meets a running
        // download, and the flag keeps further reports from clicking again.
        if (done > 50'000 && !pressed) {
            pressed = true;
            QTimer::singleShot(0, form()->ConnectButton, &QPushButton::click); // the user's click, between blocks
        }
    });
    select(QStringLiteral("big.bin"));
    m_app->dialogs.answerFile(m_local.filePath(QStringLiteral("big.bin")));
    form()->DownloadButton->click();
    QVERIFY(settle());
    // The transfer ends first and the closing of the session follows, so the caption is polled.
    QTRY_COMPARE(form()->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(form()->ConnectButton->isEnabled());
    QVERIFY(!form()->IdFTP1->isOpen());
    QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/"));
    QVERIFY(listing().isEmpty());
    // "Disconnected." came first; the aborted download's end report follows it.
    QVERIFY(form()->DebugListBox->lines().contains(QStringLiteral("Not connected.")));
    QCOMPARE(form()->StatusPanels[1]->text(), QStringLiteral("Transfer aborted."));
    QVERIFY(m_console->waitForCommand(QStringLiteral("QUIT")));
    const QStringList commands = m_console->commands();
    const qsizetype abor = commands.indexOf(QStringLiteral("ABOR"));
    // The transfer has to be stopped before the session is closed. If QUIT were absent its index
    // would be -1 and the comparison would fail, so this check covers its presence too.
    QVERIFY2(abor >= 0 && abor < commands.indexOf(QStringLiteral("QUIT")), qPrintable(commands.join(QLatin1Char('|'))));
}

void TestBrowser::stopDuringListing_data()
{
    QTest::addColumn<bool>("disconnect");
    QTest::newRow("disconnect") << true;
    QTest::newRow("abort") << false;
}

void TestBrowser::stopDuringListing()
{
    QFETCH(bool, disconnect);
    QVERIFY(connectConsole());
    QDir root(m_console->root());
    QVERIFY(root.mkpath(QStringLiteral("many")));
    // 1500 entries with names padded to four digits make a listing long enough to be interrupted
    // at the slowed rate.
    for (int i = 0; i < 1500; ++i)
        QVERIFY(writeFile(root.filePath(QStringLiteral("many/file%1.bin").arg(i, 4, 10, QLatin1Char('0'))), "x"));
    m_console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(8 * 1024));

    // The user's press once the first lines are in.
    bool pressed = false;
    QTimer press;
    press.setInterval(10);
    QObject::connect(&press, &QTimer::timeout, form(), [&] {
        // Waits for the first bytes of the listing. A press before that would test stopping the
        // folder change instead.
        if (pressed || !form()->TransferActive || form()->progressPosition() == 0)
            return;
        pressed = true;
        (disconnect ? form()->ConnectButton : form()->AbortButton)->click();
    });
    press.start();
    // The login has already sent a LIST. Without clearing, the search for it below would find that
    // one and the order check would prove little.
    m_console->clearCommands();
    form()->CurrentDirEdit->setText(QStringLiteral("/many"));
    form()->ChDirButton->click();
    QVERIFY(settle());
    press.stop();

    QVERIFY(pressed);
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
    QVERIFY(!form()->TransferActive);
    if (disconnect) {
        QVERIFY(!form()->IdFTP1->isOpen());
        QVERIFY2(listing().isEmpty(), qPrintable(QString::number(listing().size())));
        QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/"));
        QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Connect"));
        QVERIFY(form()->ConnectButton->isEnabled());
        QVERIFY(m_console->waitForCommand(QStringLiteral("QUIT")));
        const QStringList commands = m_console->commands();
        const qsizetype abor = commands.indexOf(QStringLiteral("ABOR"));
        // A missing ABOR gives -1, which cannot be greater than the position of LIST, so it fails
        // as well.
        QVERIFY2(abor > commands.indexOf(QStringLiteral("LIST")) && abor < commands.indexOf(QStringLiteral("QUIT")),
                 qPrintable(commands.join(QLatin1Char('|'))));
    } else {
        // The connection stays; an unfinished listing is not shown as the folder.
        QVERIFY(form()->IdFTP1->isOpen());
        QVERIFY(m_console->commands().contains(QStringLiteral("ABOR")));
        // The folder change itself succeeded before the listing began, so the path shows the new
        // folder even though its entries are missing.
        QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/many"));
        QVERIFY2(listing().isEmpty(), qPrintable(QString::number(listing().size())));
        QCOMPARE(form()->StatusPanels[1]->text(), QStringLiteral("Transfer aborted."));
        QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Disconnect"));
    }
}

// Thousands of lines in one go (a tree's transfer with the trace on): each is in the log and the
// newest is current at once; the view follows and shows the newest line; clearing the log while
// the view still catches up leaves it empty and working.
void TestBrowser::longLogKeepsUp()
{
    form()->TraceCheckBox->setChecked(true);
    form()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    LogListWidget* log = form()->DebugListBox;
    QVERIFY(log->isVisible());
    // Tests whether the whole row of the newest item lies inside the visible area; a partly hidden
    // row does not count.
    auto newestShown = [log] {
        const QRect row = log->visualItemRect(log->item(log->count() - 1));
        return row.isValid() && log->viewport()->rect().contains(row);
    };
    const int before = log->count();
    for (int i = 0; i < 5000; ++i) {
        form()->IdLogDebug1LogItem(QStringLiteral("Sent: RETR /tree/file%1.bin<EOL>").arg(i));
        // Count and current row are exact after each single line, although the view may scroll
        // later. Lines must not be held back in a queue that other code cannot see.
        QCOMPARE(log->count(), before + i + 1);
        QCOMPARE(log->currentRow(), log->count() - 1);
    }
    QCOMPARE(log->item(before)->text(), QStringLiteral("Sent: RETR /tree/file0.bin<EOL>"));
    QCOMPARE(log->item(log->count() - 1)->text(), QStringLiteral("Sent: RETR /tree/file4999.bin<EOL>"));
    // Scrolling is allowed to lag behind the added lines, so the view is polled here, unlike the
    // count.
    QTRY_VERIFY(newestShown());
    QCOMPARE(log->currentRow(), log->count() - 1);
    QVERIFY(log->item(log->count() - 1)->isSelected());

    for (int i = 0; i < 3000; ++i)
        form()->IdLogDebug1LogItem(QStringLiteral("line %1").arg(i));
    // Called right after the 3000 lines without returning to the event loop, so any pending scroll
    // now refers to rows that no longer exist.
    form()->ClearLog1Click();
    QCOMPARE(log->count(), 0);
    form()->IdLogDebug1LogItem(QStringLiteral("after clearing"));
    QCOMPARE(log->count(), 1);
    QTRY_VERIFY(newestShown());
    QCOMPARE(log->currentRow(), 0);
}

// The log keeps its newest lines and says how many older ones went.
void TestBrowser::logKeepsNewestLines()
{
    // Set before the connect, so that the limit applies to every line of this session.
    form()->MaxLogLines = 40;
    QVERIFY(connectConsole());
    form()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    // Each press brings the lines of one more listing, which together go well past the limit of
    // 40.
    for (int i = 0; i < 6; ++i) {
        QTest::mouseClick(form()->ChDirButton, Qt::LeftButton);
        QVERIFY(settle());
    }
    const QStringList lines = form()->DebugListBox->lines();
    // The upper bound includes the notice line. The lower one makes sure that trimming does not
    // throw away far more than it has to.
    QVERIFY2(lines.size() <= 40 && lines.size() > 30, qPrintable(QString::number(lines.size())));
    const QRegularExpression notice(QStringLiteral("^\\.\\.\\. (\\d+) older lines were dropped from this log\\.$"));
    const QRegularExpressionMatch first = notice.match(lines.first());
    QVERIFY2(first.hasMatch(), qPrintable(lines.first()));
    // Further trimming has to update the existing notice. Adding a new one each time would fill
    // the log with notices.
    QCOMPARE(lines.filter(notice).size(), 1);
    // The newest line is the last one, and it is current.
    QVERIFY(lines.last().startsWith(QStringLiteral("Recv: 226")) || lines.last().contains(QStringLiteral("Transfer complete")));
    QCOMPARE(form()->DebugListBox->currentRow(), form()->DebugListBox->count() - 1);
    // Cleared, the count starts again.
    // From the log's popup, as the user clears it.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(20, 20), form()->mapToGlobal(QPoint(20, 20)));
    // The popup is opened with a synthetic event, and its item is then clicked at its real place
    // in the menu.
    QApplication::sendEvent(form(), &menu);
    QTRY_VERIFY(form()->suiPopupMenu1->isVisible());
    QTest::mouseClick(form()->suiPopupMenu1, Qt::LeftButton, {}, form()->suiPopupMenu1->actionGeometry(form()->ClearLog1).center());
    QVERIFY(settle());
    QCOMPARE(form()->DebugListBox->count(), 0);
    QTest::mouseClick(form()->ChDirButton, Qt::LeftButton);
    QVERIFY(settle());
    // One listing fits under the limit, so a notice here would mean that the count of dropped
    // lines survived the clearing.
    QVERIFY(form()->DebugListBox->lines().filter(notice).isEmpty());
}

// Makes a main() that runs all test slots under a QApplication, which the widgets need. The moc
// file is included below because the class with Q_OBJECT is declared in this source file and not
// in a header.
QTEST_MAIN(TestBrowser)
#include "test_browser.moc"
