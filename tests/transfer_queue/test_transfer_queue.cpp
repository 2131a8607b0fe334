// The transfer queue as the file browser shows it: drops onto the listing, the listing's keys,
// Disconnect, the remembered folder, and the queue panel's own buttons, popup and keys, driven
// through the window against the fake console.

#include "browser/browser_window.h"
#include "browser/queue_panel.h"
#include "browser/transfer_list_model.h"
#include "peers.h"
#include "platform/ftp/ftp_client.h"
#include "services/queue_store.h"
#include "services/settings_file.h"
#include "settings/connection_options_window.h"
#include "platform/tasks/run_to_end.h"
#include "test_app.h"
#include "test_files.h"
#include "transfer/transfer_engine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QMimeData>
#include <QPushButton>
#include <QStringListModel>
#include <QTableView>
#include <QUrl>
#include <QtTest>

namespace {

// A column's right edge dragged with the mouse, as a user widens or narrows it, until the column
// is `width` wide.
void dragColumnEdge(QHeaderView* header, int column, int width)
{
    // The mouse events go to the header's viewport, because sectionViewportPosition() gives
    // coordinates in it. The press lands on the column's last pixel, inside the grip that resizes
    // it, and the target is shifted by the new width less the old. A column at x 80 that is 200
    // wide and is to become 515 is pressed at 279 and released at 594, 315 pixels further right.
    QWidget* area = header->viewport();
    const int y = header->height() / 2;
    const QPoint from(header->sectionViewportPosition(column) + header->sectionSize(column) - 1, y);
    const QPoint to(from.x() + width - header->sectionSize(column), y);
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, from);
    // Built by hand so that it names the left button as held: QHeaderView drops a resize when a
    // move arrives with no button down. The changed button itself is NoButton, as for any move.
    // sendEvent() delivers it at once, so the column has its new width before the release.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(area->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, to);
}

using State = TransferItem::State;

// Owns one fake console. The accessors dereference the pointer, so they may be called only after
// startServer() has filled it. The tests hold it as a local, so the console is destroyed when the
// test function returns, before cleanup() takes the application down.
struct Server
{
    std::unique_ptr<FakeConsole> console;
    QString address() const { return console->address(); }
    QString root() const { return console->root(); }
    QString user() const { return QStringLiteral("xbox"); }
    QString password() const { return QStringLiteral("xbox"); }
};

enum class Peer { ConsoleUnix };

// Returns false with the console's own message in *error instead of checking here: QVERIFY2 leaves
// the function it stands in, so it has to stand in the test slot for the test to end. On success
// *error is left as it was.
bool startServer(Server& server, Peer, QString* error)
{
    server.console = std::make_unique<FakeConsole>();
    if (!server.console->start()) {
        *error = server.console->errorString();
        return false;
    }
    return true;
}

// Gives one line per item, in queue order, with the path, the state as its enum number in brackets
// and the error text. Serves as the failure message of the checks on item states, where a bare
// "false" would not tell which item went wrong.
QString describe(const TransferEngine& queue)
{
    QStringList rows;
    for (int i = 0; i < queue.count(); ++i) {
        const TransferItem& item = queue.item(i);
        rows << QStringLiteral("%1 [%2] %3").arg(item.remotePath).arg(int(item.state)).arg(item.error);
    }
    return rows.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs init() before and cleanup() after every test slot, and again for each data row. A
// test starts its console, lays out files on either side, calls connectBrowser() and then works
// the window through form(). Dialog answers are set before the click that raises the dialog, since
// nobody is there to give one later.
class TestTransferQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dropOntoListing();
    void keysInListing();
    void disconnectStopsQueue();
    void lastLocalFolderKept();
    void queueActionsConnectFirst();
    void queueColumnsKept();
    void retryFailedAndStart();
    void queuePopupNeverDeletes();
    void barAndAbortFollowRunAfterBack();
    void timeLeftWithQuestionOpen();
    void retryBringsBackFolder();
    void silentConsoleShown();
    void leftQueueOffered_data();
    void leftQueueOffered();

private:
    // Looks the window up through m_app on each call, so it may be used again after a test has
    // built new windows. Pointers taken from it earlier, such as a panel or a header, do not
    // survive that. Needs m_app, so connectBrowser() or a restart has to come first.
    TMainForm* form() { return m_app->w().mainForm; }
    bool connectBrowser(const Server& server, const QByteArray& settings = {}, const QString& queueFile = {});
    QStringList browserLog();

    // Empty until a test creates it; cleanup() empties it again, and leftQueueOffered() also does
    // so midway to stand for the program ending.
    std::unique_ptr<TestApp> m_app;
    // The PC side of the current test. QTemporaryDir deletes its folder when the next init()
    // replaces it, which is after cleanup() has destroyed the application that worked in it. It
    // therefore outlasts a restart within one test.
    std::unique_ptr<QTemporaryDir> m_local;
};

void TestTransferQueue::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
}

void TestTransferQueue::cleanup()
{
    // Windows, recorded dialogs and prepared answers go with the application, so a test that
    // failed halfway leaves nothing for the next one.
    m_app.reset();
}

bool TestTransferQueue::connectBrowser(const Server& server, const QByteArray& settings, const QString& queueFile)
{
    // The queue file path and the settings have to be in place before start(), which builds the
    // windows.
    m_app = std::make_unique<TestApp>();
    m_app->context.paths.queueFile = queueFile;
    // The given text is appended behind the [message] section, so it must open with a section line
    // of its own, as "[ftp]\r\ntimeout=9\r\n" does; otherwise its keys would land in [message].
    // With no text given, no settings are written here.
    if (!settings.isEmpty())
        m_app->writeSettings("[message]\r\nshowmessage=Yes\r\n" + settings);
    m_app->start();
    TForm3* options = m_app->w().form3;
    // The console's address and login go into the options window's fields before Connect is
    // pressed, so the connection is made to this test's own console.
    options->Edit1->setText(server.address());
    options->Edit2->setText(server.user());
    options->Edit3->setText(server.password());
    // Shown, so the buttons are laid out and a press lands on them.
    form()->showWindow();
    if (!QTest::qWaitForWindowExposed(form()))
        return false;
    QTest::mouseClick(form()->ConnectButton, Qt::LeftButton);
    // Whether the connection is open is looked at only after settle() has succeeded; a failed
    // settle() already makes the result false.
    return settle() && form()->IdFTP1->isOpen();
}

QStringList TestTransferQueue::browserLog()
{
    return form()->DebugListBox->lines();
}

// ---- The browser window ----

void TestTransferQueue::dropOntoListing()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(QDir(server.root()).mkpath(QStringLiteral("E/Apps")));
    QVERIFY(connectBrowser(server));
    // Moving away from the root first makes the check meaningful: the dropped files must arrive in
    // the folder being shown, not just in "/".
    form()->CurrentDirEdit->setText(QStringLiteral("/E/Apps"));
    QTest::mouseClick(form()->ChDirButton, Qt::LeftButton);
    QVERIFY(settle());
    QCOMPARE(form()->listedDir(), QStringLiteral("/E/Apps"));

    const QString folder = m_local->filePath(QStringLiteral("Tool"));
    QVERIFY(writeFile(folder + QStringLiteral("/default.xbe"), patternData(5000, 3)));
    QVERIFY(writeFile(folder + QStringLiteral("/media/logo.png"), "png"));
    const QString single = m_local->filePath(QStringLiteral("notes.txt"));
    QVERIFY(writeFile(single, "notes"));

    QMimeData mime;
    // One folder and one file in the same drop, so both the walk through a folder and the plain
    // file are covered.
    mime.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(single)});
    // An item view gets its drag and drop events through the viewport, so that is where they are
    // sent. The drag has to enter before the drop, as it would with a real mouse.
    QWidget* target = form()->DirectoryListBox->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // Qt creates drag and drop events in the ignored state, so an accepted one shows that the
    // listing's handling took it.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(form()->QueuePanel1->isVisibleTo(form()));
    QTRY_VERIFY_WITH_TIMEOUT(!form()->Queue->isRunning(), 60000);
    QVERIFY(settle());
    // Folders are queue items too: Tool, Tool/media and the three files make 5. The summary
    // checked further down counts files alone and so says 3 of 3.
    QCOMPARE(form()->Queue->countIn(State::Done), 5);
    QVERIFY(readFile(server.root() + QStringLiteral("/E/Apps/Tool/default.xbe")) == patternData(5000, 3));
    QCOMPARE(readFile(server.root() + QStringLiteral("/E/Apps/Tool/media/logo.png")), QByteArray("png"));
    QCOMPARE(readFile(server.root() + QStringLiteral("/E/Apps/notes.txt")), QByteArray("notes"));
    // The listing shows what came.
    QTRY_VERIFY(form()->DirectoryListModel->stringList().join(QLatin1Char('|')).contains(QStringLiteral("notes.txt")));
    QVERIFY(form()->QueuePanel1->summaryText().startsWith(QStringLiteral("Queue: 3 of 3 files")));

    // Text that is not a local file is refused.
    QMimeData text;
    text.setText(QStringLiteral("http://example.invalid/x"));
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &refused);
    QVERIFY(!refused.isAccepted());
}

void TestTransferQueue::keysInListing()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeFile(server.root() + QStringLiteral("/Games/Halo/default.xbe"), "xbe"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/Games/Halo/saves/1.sav"), "sav"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/Games/readme.txt"), "r"));
    QVERIFY(connectBrowser(server));
    QListView* list = form()->DirectoryListBox;
    // Makes the row whose line ends in a space and the name the current one, and returns false,
    // with the current row unchanged, if there is none. The space keeps "Games" from matching a
    // line that ends in "OldGames". The result also tells whether the listing shows an entry at
    // all, which the checks after F5 and after the deletion rely on.
    auto selectName = [this](const QString& name) {
        const QStringList lines = form()->DirectoryListModel->stringList();
        for (int row = 0; row < lines.size(); ++row) {
            if (lines.at(row).endsWith(QLatin1Char(' ') + name)) {
                form()->DirectoryListBox->setCurrentIndex(form()->DirectoryListModel->index(row));
                return true;
            }
        }
        return false;
    };

    // The keys act on the current row, so an entry is selected before Return or Delete is sent.
    QVERIFY(selectName(QStringLiteral("Games")));
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(settle());
    QCOMPARE(form()->listedDir(), QStringLiteral("/Games"));
    QTest::keyClick(list, Qt::Key_Backspace);
    QVERIFY(settle());
    QCOMPARE(form()->listedDir(), QStringLiteral("/"));

    // F5 lists again.
    QVERIFY(writeFile(server.root() + QStringLiteral("/new.txt"), "n"));
    QTest::keyClick(list, Qt::Key_F5);
    QVERIFY(settle());
    QVERIFY(selectName(QStringLiteral("new.txt")));

    // Delete asks, naming what goes; No keeps it.
    QVERIFY(selectName(QStringLiteral("Games")));
    // Forgets the dialogs recorded so far, so the count of one below covers just the question
    // raised by this key press. No answer is prepared, which the test expects to leave the folder
    // in place.
    m_app->dialogs.clear();
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(settle());
    QCOMPARE(m_app->dialogs.shown.size(), 1);
    QCOMPARE(m_app->dialogs.shown.first().text, QStringLiteral("Delete the folder \"Games\" and everything in it?"));
    // Looks at the deepest file on disk, as a deletion that works from the bottom up would take it
    // first.
    QVERIFY(QFileInfo(server.root() + QStringLiteral("/Games/Halo/saves/1.sav")).exists());

    // Yes deletes the folder with all it holds.
    m_app->dialogs.answerQuestion(true);
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(settle());
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('\n'))));
    // The console's root is an ordinary local folder, so the result is read from disk and does not
    // depend on what the listing claims. The listing is checked separately after it.
    QVERIFY(!QFileInfo::exists(server.root() + QStringLiteral("/Games")));
    QVERIFY(!selectName(QStringLiteral("Games")));
    QVERIFY(selectName(QStringLiteral("new.txt")));
}

void TestTransferQueue::disconnectStopsQueue()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        QVERIFY(writeFile(server.root() + QLatin1Char('/') + QLatin1String(name), patternData(300000, 1)));
    QVERIFY(connectBrowser(server));
    // At 51200 bytes a second a file of 300000 bytes takes nearly six seconds, so Disconnect comes
    // while the first one is still moving. Set after connecting, so the first listing is not
    // slowed.
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(50 * 1024));
    form()->DirectoryListBox->selectAll();
    m_app->dialogs.answerFolder(m_local->path());
    QTest::mouseClick(form()->DownloadButton, Qt::LeftButton);
    TransferEngine* queue = form()->Queue;
    // The count is tested first because item(0) may not be read on an empty queue. Waiting for
    // bytes to have arrived makes sure that a transfer is really cut off.
    QTRY_VERIFY_WITH_TIMEOUT(queue->count() == 3 && queue->item(0).done > 0, 10000);

    QTest::mouseClick(form()->ConnectButton, Qt::LeftButton); // Disconnect
    QVERIFY(settle());
    QTRY_VERIFY(!queue->isRunning());
    // The workers have connections of their own beside the browser's IdFTP1, and Disconnect has to
    // close all of them.
    for (int i = 0; i < queue->workerCount(); ++i)
        QVERIFY(!queue->workerClient(i)->isOpen());
    QVERIFY(!form()->IdFTP1->isOpen());
    // The item that was moving ends as Failed with the abort as its reason, while the third, which
    // had not begun, must keep waiting. An abort the user asked for is no error, so no box may
    // appear for it.
    QVERIFY2(queue->item(0).state == State::Failed && queue->item(0).error == QStringLiteral("Transfer aborted."),
             qPrintable(describe(*queue)));
    QCOMPARE(queue->item(2).state, State::Waiting);
    QVERIFY(m_app->dialogs.errors().isEmpty());
    // The bytes received so far stay under the .part name, and the final name is not used for an
    // incomplete file.
    QVERIFY(QFile::exists(m_local->filePath(QStringLiteral("a.bin.part"))));
}

void TestTransferQueue::lastLocalFolderKept()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeFile(server.root() + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/b.txt"), "b"));
    QVERIFY(connectBrowser(server));
    form()->DirectoryListBox->selectAll();
    const QString target = m_local->filePath(QStringLiteral("here"));
    QVERIFY(QDir().mkpath(target));
    m_app->dialogs.answerFolder(target);
    QTest::mouseClick(form()->DownloadButton, Qt::LeftButton); // several entries: one folder for all
    QVERIFY(settle());
    QTRY_VERIFY_WITH_TIMEOUT(!form()->Queue->isRunning(), 60000);
    QVERIFY(settle());
    QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("a"));
    QCOMPARE(readFile(target + QStringLiteral("/b.txt")), QByteArray("b"));
    QCOMPARE(form()->LastLocalFolder, target);
    // A separate SettingsFile on the same path shows that the folder was written out and is not
    // just held in the window's member.
    const SettingsFile settings(m_app->context.paths.settingsFile, m_app->context.paths.secretKeyDir);
    QCOMPARE(settings.read(QStringLiteral("browser"), QStringLiteral("lastlocalfolder")), target);

    // The next session starts there.
    m_app->windows.reset();
    m_app->start();
    QCOMPARE(form()->LastLocalFolder, target);
}

// Upload Folder while the browser is disconnected connects it first, then queues and sends.
void TestTransferQueue::queueActionsConnectFirst()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(connectBrowser(server));
    QTest::mouseClick(form()->ConnectButton, Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY(!form()->IdFTP1->isOpen());
    const QString folder = m_local->filePath(QStringLiteral("Saves"));
    QVERIFY(writeFile(folder + QStringLiteral("/one.sav"), "one"));
    QVERIFY(writeFile(folder + QStringLiteral("/two.sav"), "two"));
    m_app->dialogs.answerFolder(folder);
    QTest::mouseClick(form()->UploadFolderButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form()->IdFTP1->isOpen(), 10000);
    // Waits for the file before asking whether the queue has stopped: the queue is also not
    // running while the connection is still being made, so that question alone could be answered
    // too early.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(server.root() + QStringLiteral("/Saves/two.sav")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!form()->Queue->isRunning(), 20000);
    QVERIFY(settle());
    QCOMPARE(readFile(server.root() + QStringLiteral("/Saves/one.sav")), QByteArray("one"));
    // This line shows that the upload itself brought the connection back, since nothing in the
    // test pressed Connect again.
    QVERIFY(browserLog().contains(QStringLiteral("Not connected: connecting first.")));
    QCOMPARE(form()->ConnectButton->text(), QStringLiteral("Disconnect"));
    QVERIFY(m_app->dialogs.errors().isEmpty());
}

// The widths the user gives the queue's columns stay, also in the next session.
void TestTransferQueue::queueColumnsKept()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeFile(server.root() + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/b.txt"), "b"));
    QVERIFY(connectBrowser(server));
    // Several entries, selected as a user does (Ctrl+A): they go through the queue.
    QTest::keyClick(form()->DirectoryListBox, Qt::Key_A, Qt::ControlModifier);
    m_app->dialogs.answerFolder(m_local->path());
    QTest::mouseClick(form()->DownloadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form()->Queue->isRunning(), 20000);
    QVERIFY(settle());
    // The drags work on the header's real geometry, so it has to be on screen before them.
    QHeaderView* header = form()->QueuePanel1->table()->horizontalHeader();
    QVERIFY(header->isVisible());
    // Widening the remote column moves the size column to the right. dragColumnEdge() reads the
    // positions anew on each call, so the second drag still finds its edge.
    dragColumnEdge(header, TransferListModel::RemoteColumn, 515);
    dragColumnEdge(header, TransferListModel::SizeColumn, 77);
    const SettingsFile settings(m_app->context.paths.settingsFile, m_app->context.paths.secretKeyDir);
    // Polled, so the widths need not be in the file at the moment the mouse is released. The
    // leading 80 is the first column, which was not dragged; the columns after the third are left
    // open.
    QTRY_VERIFY(settings.read(QStringLiteral("browser"), QStringLiteral("queuecolumns")).startsWith(QStringLiteral("80,515,77,")));
    // A run does not change them.
    m_app->dialogs.answerFolder(m_local->path());
    QTest::keyClick(form()->DirectoryListBox, Qt::Key_A, Qt::ControlModifier);
    QTest::mouseClick(form()->DownloadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form()->Queue->isRunning(), 20000);
    QVERIFY(settle());
    QCOMPARE(header->sectionSize(TransferListModel::RemoteColumn), 515);

    // header belongs to the old window and must not be used from here on; the widths are read from
    // the new panel.
    m_app->windows.reset();
    m_app->start();
    QCOMPARE(form()->QueuePanel1->columnWidths().mid(0, 3), (QList<int>{80, 515, 77}));
}

// Retry Failed runs the failed items at once; Stop halts the queue and Start goes on with what
// waits, all from the panel's buttons.
void TestTransferQueue::retryFailedAndStart()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        QVERIFY(writeFile(server.root() + QLatin1Char('/') + QLatin1String(name), patternData(200000, 2)));
    QVERIFY(connectBrowser(server));
    QVERIFY(QFile::remove(server.root() + QStringLiteral("/c.bin"))); // listed, then gone
    form()->DirectoryListBox->selectAll();
    m_app->dialogs.answerFolder(m_local->path());
    QTest::mouseClick(form()->DownloadButton, Qt::LeftButton);
    TransferEngine* queue = form()->Queue;
    QueuePanel* panel = form()->QueuePanel1;
    // An empty queue is not running either, so the count has to be 3 before "not running" can mean
    // that the run is over.
    QTRY_VERIFY_WITH_TIMEOUT(queue->count() == 3 && !queue->isRunning(), 60000);
    QVERIFY(settle());
    // Items keep the order of the listing, so index 2 is c.bin, the file that was taken away.
    QCOMPARE(queue->item(2).state, State::Failed);
    QVERIFY(panel->retryButton()->isEnabled());
    // The reason is in the row and in the log, not in a box.
    QVERIFY(panel->model()->index(2, TransferListModel::StateColumn).data().toString().startsWith(QStringLiteral("Failed: ")));
    QVERIFY(m_app->dialogs.errors().isEmpty());
    // One summary line for the run.
    QVERIFY2(browserLog().filter(QRegularExpression(QStringLiteral("^Done: 2 file\\(s\\), .* in [0-9.,]+ s; skipped 0; failed 1\\.$"))).size() == 1,
             qPrintable(browserLog().join(u'\n')));
    // The failed ones at a glance: the filter shows them only, each with its reason.
    QTest::mouseClick(panel->failedOnlyBox(), Qt::LeftButton);
    // The table shows a filtered model, while panel->model() used above holds every row. With the
    // filter on, c.bin is row 0 here but still row 2 there, so row numbers must not be carried
    // from one to the other.
    QAbstractItemModel* shown = panel->table()->model();
    QCOMPARE(shown->rowCount(), 1);
    QCOMPARE(shown->index(0, TransferListModel::RemoteColumn).data().toString(), QStringLiteral("/c.bin"));
    QVERIFY(shown->index(0, TransferListModel::StateColumn).data().toString().startsWith(QStringLiteral("Failed: ")));
    QTest::mouseClick(panel->failedOnlyBox(), Qt::LeftButton);
    QCOMPARE(panel->table()->model()->rowCount(), 3);
    // QR_SHOT_DIR=<folder>: a picture of the window as it stands here, to look at.
    if (qEnvironmentVariableIsSet("QR_SHOT_DIR")) {
        form()->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(form()));
        QVERIFY(form()->grab().save(qEnvironmentVariable("QR_SHOT_DIR") + QStringLiteral("/queue-failed.png")));
    }

    QVERIFY(writeFile(server.root() + QStringLiteral("/c.bin"), patternData(200000, 2)));
    QTest::mouseClick(panel->retryButton(), Qt::LeftButton);
    // Checked straight after the click: Retry Failed has to start the run by itself, with no press
    // on Start.
    QVERIFY(queue->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isRunning(), 60000);
    QVERIFY2(queue->countIn(State::Done) == 3, qPrintable(describe(*queue)));
    QVERIFY(readFile(m_local->filePath(QStringLiteral("c.bin"))) == patternData(200000, 2));

    // Stop while three files wait behind two moving ones; Start goes on with them.
    for (const char* name : {"d.bin", "e.bin", "f.bin"})
        QVERIFY(writeFile(server.root() + QLatin1Char('/') + QLatin1String(name), patternData(300000, 3)));
    QVERIFY(settle());
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(100 * 1024));
    // All three earlier items are Done, so this empties the queue. The new files then get indexes
    // 0 to 2, and the later count of three Done items means these alone.
    queue->clearFinished();
    // Queued directly on the engine, which adds the items without starting them; that is why the
    // button must still read "Start" below. The size given matches the files just written.
    for (const char* name : {"d.bin", "e.bin", "f.bin"})
        queue->addDownload(QStringLiteral("/") + QLatin1String(name), false, 300000, m_local->filePath(QLatin1String(name)));
    QVERIFY(panel->startButton()->isEnabled());
    QCOMPARE(panel->startButton()->text(), QStringLiteral("Start"));
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(queue->item(0).done > 0, 10000);
    // Brings the button's text up to date now, so the check does not depend on when the panel next
    // refreshes itself.
    panel->refresh();
    QCOMPARE(panel->startButton()->text(), QStringLiteral("Stop"));
    if (qEnvironmentVariableIsSet("QR_SHOT_DIR")) {
        QTRY_VERIFY(queue->item(0).done > 60000);
        panel->refresh();
        QVERIFY(form()->grab().save(qEnvironmentVariable("QR_SHOT_DIR") + QStringLiteral("/queue-running.png")));
    }
    // The same button stops the queue now that its text is "Stop". The third file has not begun,
    // so it must still be waiting afterwards.
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isRunning(), 10000);
    QCOMPARE(queue->item(2).state, State::Waiting);
    // Full speed again before going on, so the remaining files do not need about three seconds
    // each.
    server.console->behave();
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isRunning() && queue->item(2).state == State::Done, 60000);
    // Start took up what was waiting, the third file. Items that Stop cut off as failed come back
    // through Retry Failed, so all three are expected to be Done only after this press.
    QTest::mouseClick(panel->retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isRunning() && queue->countIn(State::Done) == 3, 60000);
    // Comparing the whole content catches a file that was continued at the wrong offset, which its
    // state alone would not show.
    for (const char* name : {"d.bin", "e.bin", "f.bin"})
        QVERIFY(readFile(m_local->filePath(QLatin1String(name))) == patternData(300000, 3));
    QVERIFY(m_app->dialogs.errors().isEmpty());
}

// A right-click on a queue row opens the queue's own popup, and its Remove and the Delete key
// take the item off the queue: the file selected in the listing stays on the console.
void TestTransferQueue::queuePopupNeverDeletes()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeFile(server.root() + QStringLiteral("/keep.txt"), "keep"));
    QVERIFY(connectBrowser(server));
    TransferEngine* queue = form()->Queue;
    // Neither file exists on the console. The queue is not started in this test, so the entries
    // serve just as rows to remove.
    queue->addDownload(QStringLiteral("/gone1.bin"), false, 1, m_local->filePath(QStringLiteral("gone1.bin")));
    queue->addDownload(QStringLiteral("/gone2.bin"), false, 1, m_local->filePath(QStringLiteral("gone2.bin")));
    form()->DirectoryListBox->selectAll(); // keep.txt
    QTableView* table = form()->QueuePanel1->table();
    QVERIFY(form()->QueuePanel1->isVisibleTo(form()));

    // The click point is the middle of a cell in row 0, in viewport coordinates, and the event
    // goes to the viewport as a real right-click would.
    const QPoint onRow = table->visualRect(table->model()->index(0, 1)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, onRow, table->viewport()->mapToGlobal(onRow));
    QApplication::sendEvent(table->viewport(), &click);
    QMenu* popup = form()->QueuePanel1->popup();
    QTRY_VERIFY(popup->isVisible());
    QVERIFY(!form()->suiPopupMenu1->isVisible());
    // Found by object name, so the check does not depend on the action's caption or its place in
    // the menu.
    QAction* remove = popup->findChild<QAction*>(QStringLiteral("QueueRemove"));
    QVERIFY(remove && remove->isEnabled());
    // Clicks the entry where the menu draws it rather than triggering the action, so the way
    // through the open popup is tested as well.
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(remove).center());
    QCOMPARE(queue->count(), 1);
    QCOMPARE(queue->item(0).remotePath, QStringLiteral("/gone2.bin"));

    // After the first removal gone2.bin has moved up to row 0. The key goes to the table while
    // keep.txt is still selected in the listing, which is the mix-up this test is there to catch.
    table->selectRow(0);
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(queue->count(), 0);
    QVERIFY(settle());
    QCOMPARE(readFile(server.root() + QStringLiteral("/keep.txt")), QByteArray("keep"));
    // DELE is the FTP command that deletes a file. That none reached the console is a stricter
    // check than the file still being there, as it also rules out a refused attempt.
    QVERIFY(server.console->commands().filter(QStringLiteral("DELE")).isEmpty());
    QVERIFY(m_app->dialogs.shown.isEmpty() || m_app->dialogs.choices().isEmpty());
}

// A folder whose MKD failed skipped everything below it; Retry Failed makes it and sends all of
// it, and the header never counts fewer files than are still to go.
void TestTransferQueue::retryBringsBackFolder()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QString pc = m_local->filePath(QStringLiteral("game"));
    // Four files of 20000 bytes lie in the folder and four of 30000 in its subfolder. The second
    // argument of patternData() differs for all eight, so a file sent under another's name would
    // be noticed.
    for (int i = 0; i < 4; ++i) {
        QVERIFY(writeFile(QStringLiteral("%1/f%2.bin").arg(pc).arg(i), patternData(20000, quint32(i))));
        QVERIFY(writeFile(QStringLiteral("%1/maps/m%2.bin").arg(pc).arg(i), patternData(30000, quint32(i + 10))));
    }
    QVERIFY(connectBrowser(server));
    // Refused once, so the first MKD, for /game, fails and the one sent by Retry Failed goes
    // through.
    FakeConsole::Misbehaviour refuse = FakeConsole::Misbehaviour::rawReply(QStringLiteral("MKD"), "550 Cannot create folder.\r\n");
    refuse.once = true;
    server.console->setMisbehaviour(refuse);
    TransferEngine* queue = form()->Queue;
    QueuePanel* panel = form()->QueuePanel1;
    // Ten items: the folders game and maps, and eight files. This step only queues them; the run
    // begins with the press on Start.
    QCOMPARE(runToEnd(queue->addUploads({pc}, QStringLiteral("/"))), 10);
    // The panel has only just been shown: pressed once it has its height.
    QTRY_VERIFY(panel->startButton()->isVisible() && panel->startButton()->height() > 0);
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QVERIFY(queue->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isRunning(), 60000);
    // The folder game is the one failure. The folder maps and all eight files lie below it, which
    // makes the nine skipped.
    QVERIFY2(queue->countIn(State::Skipped) == 9 && queue->countIn(State::Failed) == 1, qPrintable(describe(*queue)));

    QTest::mouseClick(panel->retryButton(), Qt::LeftButton);
    // Read right after the click, before the run can finish: the eight files must be back in the
    // count at once. The two folders are not part of it, although ten items are Done in the end.
    QCOMPARE(panel->progress().files, 8);
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isRunning(), 60000);
    QVERIFY2(queue->countIn(State::Done) == 10, qPrintable(describe(*queue)));
    for (int i = 0; i < 4; ++i) {
        QVERIFY(readFile(QStringLiteral("%1/game/f%2.bin").arg(server.root()).arg(i)) == patternData(20000, quint32(i)));
        QVERIFY(readFile(QStringLiteral("%1/game/maps/m%2.bin").arg(server.root()).arg(i)) == patternData(30000, quint32(i + 10)));
    }
    QVERIFY2(browserLog().filter(QRegularExpression(QStringLiteral("^Done: 8 file\\(s\\), .*; failed 0\\.$"))).size() == 1,
             qPrintable(browserLog().join(u'\n')));
}

// A console that stops answering mid-file is shown as silent in its row and named in the
// summary, counting, until the time-out gives the connection up; the file then goes on.
void TestTransferQueue::silentConsoleShown()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QString folder = m_local->filePath(QStringLiteral("Saves"));
    QVERIFY(writeFile(folder + QStringLiteral("/big.sav"), patternData(400000, 9)));
    // The time-out has to leave room for the silence to be counted up to 5 and then beyond, or the
    // connection would be given up before the checks below are through.
    QVERIFY(connectBrowser(server, "[ftp]\r\ntimeout=9\r\n"));
    // The upload stalls at 100000 of the file's 400000 bytes. Because it happens once, the next
    // attempt can complete.
    FakeConsole::Misbehaviour freeze = FakeConsole::Misbehaviour::stall(QStringLiteral("STOR"), 100000);
    freeze.once = true;
    server.console->setMisbehaviour(freeze);
    m_app->dialogs.answerFolder(folder);
    QTest::mouseClick(form()->UploadFolderButton, Qt::LeftButton);
    QueuePanel* panel = form()->QueuePanel1;
    // Row 0 is the folder Saves and row 1 the file. A plain QModelIndex does not follow rows that
    // are added or removed, so the queue must keep its rows for as long as this one is read.
    const QModelIndex state = panel->model()->index(1, TransferListModel::StateColumn);
    QTRY_VERIFY_WITH_TIMEOUT(state.data().toString().startsWith(QStringLiteral("No answer for ")), 10000);
    // Named, and counting.
    static const QRegularExpression named(QStringLiteral("^No answer from the console for (\\d+) s\\. "));
    // Reads the label afresh on each call, so the polling below sees it change. "No answer from
    // the console for 6 s. " gives 6; any other text gives -1, which fails the test for at least
    // 5.
    const auto seconds = [&] {
        const QRegularExpressionMatch m = named.match(panel->summary()->text());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(seconds() >= 5, 5000);
    // A second, higher value shows that the number is really counting and is not a text set once.
    const int first = seconds();
    QTRY_VERIFY_WITH_TIMEOUT(seconds() > first, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!form()->Queue->isRunning(), 60000);
    QCOMPARE(form()->Queue->item(1).state, State::Done);
    QVERIFY(readFile(server.root() + QStringLiteral("/Saves/big.sav")) == patternData(400000, 9));
    // The warning must go away once the console has answered again, and not stay in the summary of
    // a finished run.
    QVERIFY(!panel->summary()->text().contains(QStringLiteral("No answer")));
}

void TestTransferQueue::leftQueueOffered_data()
{
    // Each row runs the whole test afresh, with its own init() and cleanup(). The column name has
    // to match the variable in QFETCH.
    QTest::addColumn<bool>("start");
    QTest::newRow("Start") << true;
    QTest::newRow("Clear") << false;
}

// Items still waiting when the program ended are back at its next start, offered once above the
// rows: Start moves them, Clear takes them off the queue and out of the file.
void TestTransferQueue::leftQueueOffered()
{
    QFETCH(bool, start);
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        QVERIFY(writeFile(server.root() + QLatin1Char('/') + QLatin1String(name), patternData(50000, 4)));
    // Lies in the test's temporary folder and not with the application, so it is still there when
    // m_app is destroyed and created again.
    const QString queueFile = m_local->filePath(QStringLiteral("data/queue.sqlite3"));
    // A restarted application does not go through connectBrowser(), so nobody types the address
    // and login for it; they have to come from the settings.
    const QByteArray settings = "[evo]\r\nxboxip=" + server.address().toUtf8() + "\r\nxboxuser=xbox\r\nxboxpass=xbox\r\n";
    QVERIFY(connectBrowser(server, settings, queueFile));
    // The store may not be there yet right after the start, hence the null check. The items are
    // added only once it reports Kept, since the rest of the test needs them to be in the file.
    QTRY_VERIFY_WITH_TIMEOUT(m_app->context.queue && m_app->context.queue->access() == QueueStore::Access::Kept, 15000);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        form()->Queue->addDownload(QStringLiteral("/") + QLatin1String(name), false, 50000, m_local->filePath(QLatin1String(name)));
    m_app.reset(); // the program ends with them waiting
    // The program started again with the same settings and queue file, its browser shown.
    const auto restart = [&] {
        // The new application is built before the assignment would destroy an old one. Both
        // callers therefore reset m_app first, so two never share the queue file.
        m_app = std::make_unique<TestApp>();
        m_app->writeSettings("[message]\r\nshowmessage=Yes\r\n" + settings);
        m_app->context.paths.queueFile = queueFile;
        return m_app->startWithBrowser() != nullptr;
    };

    QVERIFY(restart());
    QueuePanel* panel = form()->QueuePanel1;
    QTRY_VERIFY_WITH_TIMEOUT(panel->leftOffer()->isVisible(), 15000);
    QVERIFY2(panel->leftOfferText()->text().contains(QRegularExpression(QStringLiteral("^3 transfers were left unfinished( \\(.+\\))?\\.$"))),
             qPrintable(panel->leftOfferText()->text()));
    // The items are in the queue, and waiting, before the user has chosen anything; the offer
    // decides what becomes of them.
    QCOMPARE(form()->Queue->count(), 3);
    QCOMPARE(form()->Queue->waitingCount(), 3);
    // Nothing starts by itself.
    QTest::qWait(300);
    QVERIFY(!form()->Queue->isRunning());
    if (qEnvironmentVariableIsSet("QR_SHOT_DIR"))
        QVERIFY(form()->grab().save(qEnvironmentVariable("QR_SHOT_DIR") + QStringLiteral("/queue-left.png")));
    // The panel may have been shown only now: pressed once it has its height.
    QPushButton* press = start ? panel->leftStartButton() : panel->leftClearButton();
    // press is the button of the current data row: the one that starts the transfers or the one
    // that clears them.
    QTRY_VERIFY(press->isVisible() && press->height() > 0);
    QTest::mouseClick(press, Qt::LeftButton);
    QVERIFY(!panel->leftOffer()->isVisible());
    if (start) {
        QTRY_VERIFY_WITH_TIMEOUT(form()->Queue->countIn(State::Done) == 3, 30000);
        for (const char* name : {"a.bin", "b.bin", "c.bin"})
            QVERIFY(readFile(m_local->filePath(QLatin1String(name))) == patternData(50000, 4));
    } else {
        // Clear empties the queue at once, and no file has been fetched.
        QCOMPARE(form()->Queue->count(), 0);
        QVERIFY(!QFile::exists(m_local->filePath(QStringLiteral("a.bin"))));
    }
    m_app.reset();
    // Done or cleared, nothing is offered again.
    QVERIFY(restart());
    // Without this wait the checks below could pass just because the file had not been read yet.
    QTRY_VERIFY_WITH_TIMEOUT(m_app->context.queue && m_app->context.queue->access() == QueueStore::Access::Kept, 15000);
    QVERIFY(settle());
    QVERIFY(!form()->QueuePanel1->leftOffer()->isVisible());
    // Holds for both rows: finished items do not come back any more than cleared ones do.
    QCOMPARE(form()->Queue->count(), 0);
}

// Supplies main() with the QApplication that widgets need. The slots defined after it are declared
// in the class above, so their place in the file makes no difference.
QTEST_MAIN(TestTransferQueue)
// Back while the queue moves files: the browser's listing leaves the bar, the speed and Abort to
// the queue's run, the bar stands for the whole run, and Abort ends it.
void TestTransferQueue::barAndAbortFollowRunAfterBack()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    // The files lie one level down, so that Back has somewhere to go and makes the browser list
    // while they are moving.
    QVERIFY(QDir(server.root()).mkpath(QStringLiteral("sub")));
    for (const char* name : {"a.bin", "b.bin"})
        QVERIFY(writeFile(server.root() + QStringLiteral("/sub/") + QLatin1String(name), patternData(600000, 4)));
    QVERIFY(connectBrowser(server));
    form()->CurrentDirEdit->setText(QStringLiteral("/sub"));
    QTest::mouseClick(form()->ChDirButton, Qt::LeftButton);
    QVERIFY(settle());
    // At 102400 bytes a second a file of 600000 bytes takes close to six seconds, time enough to
    // go back and check the bar during the run. Set only now, so that the steps up to here are not
    // slowed.
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(100 * 1024));
    form()->DirectoryListBox->selectAll();
    m_app->dialogs.answerFolder(m_local->path());
    QTest::mouseClick(form()->DownloadButton, Qt::LeftButton);
    TransferEngine* queue = form()->Queue;
    QTRY_VERIFY_WITH_TIMEOUT(queue->isRunning() && queue->item(0).done > 0, 10000);

    QTest::mouseClick(form()->BackButton, Qt::LeftButton); // lists "/" on the browser's connection
    QVERIFY(settle());
    QCOMPARE(form()->CurrentDirEdit->text(), QStringLiteral("/"));
    // The listing of "/" has ended here. That end must neither stop the run nor hide Abort, which
    // still belongs to the queue.
    QVERIFY(queue->isRunning());
    QVERIFY(form()->AbortButton->isVisible());
    // The bar stands for both files, and keeps going up.
    QTRY_COMPARE_WITH_TIMEOUT(form()->progressMaximum(), qint64(2 * 600000), 2000);
    // Taken after the listing, so a higher value later shows that the bar went on with the run and
    // was not left standing.
    const qint64 at = form()->progressPosition();
    QTRY_VERIFY_WITH_TIMEOUT(form()->progressPosition() > at && form()->progressPosition() > 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(form()->ProgressBar1->value() > 0, 2000); // painted with the rest of the window
    QTRY_VERIFY_WITH_TIMEOUT(form()->statusText(1).startsWith(QStringLiteral("Download speed ")), 2000);

    QTest::mouseClick(form()->AbortButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isRunning(), 10000);
    QVERIFY(settle());
    // The state after an abort: the reason in the status bar, Abort hidden, the bar back at zero,
    // and no error box.
    QCOMPARE(form()->statusText(1), QStringLiteral("Transfer aborted."));
    QVERIFY(!form()->AbortButton->isVisible());
    QCOMPARE(form()->progressPosition(), qint64(0));
    QVERIFY(m_app->dialogs.errors().isEmpty());
}

// A question open while the queue runs stops its clock: the time left stays what the files need,
// not what the user's reading adds.
void TestTransferQueue::timeLeftWithQuestionOpen()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    for (const char* name : {"a.bin", "b.bin"})
        QVERIFY(writeFile(server.root() + QLatin1Char('/') + QLatin1String(name), patternData(300000, 6)));
    // b.bin is already on the PC, so the run has to ask about it. a.bin is not, so it can move
    // first and give the queue a speed to reckon with.
    QVERIFY(writeFile(m_local->filePath(QStringLiteral("b.bin")), "older"));
    // One file at a time: while the question waits, nothing moves.
    QVERIFY(connectBrowser(server, "[browser]\r\nmaxtransfers=1\r\n"));
    // At 204800 bytes a second each file needs about a second and a half, much less than the three
    // seconds the question stays open.
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(200 * 1024));
    QueuePanel* panel = form()->QueuePanel1;
    QStringList duringQuestion;
    // Called while the choice is open, and so set before the click that starts the run. It refers
    // to locals of this function, so the run has to end before the function returns.
    m_app->dialogs.whileChoosing = [&](const ChoiceQuestion&) {
        // The user reads for three seconds.
        QElapsedTimer reading;
        reading.start();
        // qWait() keeps the event loop going, so the panel can refresh behind the open question.
        // Steps of 250 ms over three seconds give up to about twelve samples.
        while (reading.elapsed() < 3000) {
            QTest::qWait(250);
            duringQuestion << panel->summary()->text();
        }
    };
    m_app->dialogs.answerChoice(0); // Overwrite
    form()->DirectoryListBox->selectAll();
    m_app->dialogs.answerFolder(m_local->path());
    QTest::mouseClick(form()->DownloadButton, Qt::LeftButton);
    TransferEngine* queue = form()->Queue;
    QTRY_VERIFY_WITH_TIMEOUT(queue->count() == 2 && !queue->isRunning(), 60000);
    QVERIFY(settle());
    QVERIFY2(queue->countIn(State::Done) == 2, qPrintable(describe(*queue)));
    // Asks for fewer samples than the twelve or so expected, which leaves a slow machine some
    // slack, but enough to show that the question was open for a while.
    QVERIFY(duringQuestion.size() >= 8);
    // "m:ss left" (or "h:mm:ss"): at about 200 KB/s, the 300 KB still to come need seconds.
    const QRegularExpression left(QStringLiteral(", (?:(\\d+):)?(\\d+):(\\d\\d) left"));
    for (const QString& text : std::as_const(duringQuestion)) {
        const QRegularExpressionMatch m = left.match(text);
        if (!m.hasMatch())
            continue; // "--:--": not known yet
        // The hours group is optional, and toInt() on an empty capture gives 0. ", 0:02 left"
        // makes 2 and passes; ", 1:05 left" makes 65 and fails. The limit of 30 is loose against
        // the second and a half a file needs, so ordinary delays do not trip it.
        const int seconds = m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
        QVERIFY2(seconds <= 30, qPrintable(text));
    }
    // Confirms that the question was asked and answered with Overwrite.
    QVERIFY(!browserLog().filter(QStringLiteral("Overwrite chosen for")).isEmpty());
}

#include "test_transfer_queue.moc"
