// The windows with several consoles in the settings: the main window's console picker and what
// follows it (the options windows, the dashboard buttons, the editors, the file browser), and one
// push from the file browser to several consoles at once, against fake consoles on loopback
// addresses of their own.

#include "../web_commands/http_recorder.h"
#include "browser/browser_window.h"
#include "browser/queue_panel.h"
#include "browser/transfer_list_model.h"
#include "peers.h"
#include "platform/ftp/ftp_client.h"
#include "services/console_list.h"
#include "services/console_transfers.h"
#include "services/console_profile.h"
#include "services/settings_file.h"
#include "test_app.h"
#include "test_files.h"
#include "test_trees.h"
#include "transfer/transfer_engine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTableView>
#include <QUrl>
#include <QtTest>

namespace {

using State = TransferItem::State;

const QStringList kNames{QStringLiteral("Den"), QStringLiteral("Hall"), QStringLiteral("Attic")};
const QStringList kHosts{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")};

// A settings file of three consoles, each at its fake console's address (and its neXgen pages at
// web[i] when given), every one logging in as xbox/xbox.
void writeThreeConsoles(TestApp& app, const FakeConsole* consoles, const QStringList& web = {})
{
    QByteArray text = "[message]\r\nshowmessage=Yes\r\n[consoles]\r\norder=1,2,3\r\ncurrent=1\r\n";
    for (int i = 0; i < 3; ++i)
        text += QStringLiteral("name.%1=%2\r\n").arg(i + 1).arg(kNames.at(i)).toUtf8();
    for (int i = 0; i < 3; ++i) {
        const QString evo = Console::sectionOf(QStringLiteral("evo"), i + 1);
        const QString nex = Console::sectionOf(QStringLiteral("nex"), i + 1);
        text += QStringLiteral("[%1]\r\nxboxip=%2\r\nxboxuser=xbox\r\nxboxini=/c/\r\ncompsip=10.0.0.%3\r\n")
                    .arg(evo, consoles[i].address())
                    .arg(i + 1)
                    .toUtf8();
        text += QStringLiteral("[%1]\r\nxboxip=%2\r\nxboxxml=/c/\r\n").arg(nex, i < web.size() ? web.at(i) : QString()).toUtf8();
    }
    app.writeSettings(text);
    SettingsFile settings(app.context.paths.settingsFile, app.context.paths.secretKeyDir);
    for (int i = 0; i < 3; ++i)
        settings.writePassword(Console::sectionOf(QStringLiteral("evo"), i + 1), QStringLiteral("xboxpass"), QStringLiteral("xbox"));
}

// Picks a console with the keyboard, as a user would in the closed picker.
void pickConsole(TForm1* main, int index)
{
    QComboBox* box = main->ConsoleBox;
    box->setFocus();
    while (box->currentIndex() < index)
        QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > index)
        QTest::keyClick(box, Qt::Key_Up);
}

// Opens the browser's popup with a right click on the listing and clicks one of its items.
bool chooseFromPopup(TMainForm* browser, QAction* item)
{
    QWidget* listing = browser->DirectoryListBox->viewport();
    const QPoint at(20, 8);
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, listing->mapToGlobal(at));
    QApplication::sendEvent(listing, &right);
    QMenu* popup = browser->suiPopupMenu1;
    if (!QTest::qWaitForWindowExposed(popup))
        return false;
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(item).center());
    return true;
}

QStringList logLines(const QPlainTextEdit* log)
{
    return log->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestSeveralConsoles : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // What the browser logged tells why a run failed.
        if (QTest::currentTestFailed() && m_app && m_app->w().mainForm.ifMade()) {
            const LogListWidget* log = m_app->w().mainForm.ifMade()->DebugListBox;
            for (int row = std::max(0, log->count() - 60); row < log->count(); ++row)
                qWarning("%s", qPrintable(log->item(row)->text()));
        }
        m_app.reset();
    }

    void windowsFollowTheCurrentConsole();
    void editorPutsBackWhereItLoaded();
    void pushToThreeConsoles();
    void questionsOfTwoConsolesNeverStack();
    void ctrlDropChoosesConsoles();
    void sendSelectionToOtherConsoles();

private:
    TMainForm* openBrowser();
    // The program on three consoles, its browser connected to the first; nullptr when it is not.
    TMainForm* connectBrowser(const FakeConsole* consoles);

    std::unique_ptr<TestApp> m_app;
};

TMainForm* TestSeveralConsoles::openBrowser()
{
    TMainForm* browser = m_app->w().mainForm;
    browser->showWindow();
    return QTest::qWaitForWindowExposed(browser) ? browser : nullptr;
}

TMainForm* TestSeveralConsoles::connectBrowser(const FakeConsole* consoles)
{
    m_app = std::make_unique<TestApp>();
    writeThreeConsoles(*m_app, consoles);
    m_app->start();
    TMainForm* browser = openBrowser();
    if (!browser)
        return nullptr;
    QTest::mouseClick(browser->ConnectButton, Qt::LeftButton);
    return settle() && browser->IdFTP1->isOpen() ? browser : nullptr;
}

// The picker makes another console current: the address lines, the options windows, the connect
// captions and the web commands' log lines go with it; the browser stays on the console it
// connected to until it disconnects.
void TestSeveralConsoles::windowsFollowTheCurrentConsole()
{
    FakeConsole consoles[3];
    QString error;
    QVERIFY2(startOnOnePort(consoles, kHosts, &error), qPrintable(error));
    HttpRecorder web;
    QVERIFY2(web.start(), qPrintable(web.errorString()));
    m_app = std::make_unique<TestApp>();
    // Den's neXgen pages are at a port nothing listens on.
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort());
    writeThreeConsoles(*m_app, consoles, {closed, web.address()});
    m_app->start();
    TForm1* main = m_app->w().form1;
    QVERIFY(QTest::qWaitForWindowExposed(main));

    QCOMPARE(main->ConsoleBox->count(), 3);
    QCOMPARE(main->ConsoleBox->currentText(), QStringLiteral("Den"));
    QCOMPARE(main->Label1->text(), QStringLiteral("Current XBOX IP Address is ") + consoles[0].address());

    pickConsole(main, 1);
    ConsoleList& list = *m_app->context.consoles;
    QCOMPARE(list.current()->name(), QStringLiteral("Hall"));
    QCOMPARE(main->Label1->text(), QStringLiteral("Current XBOX IP Address is ") + consoles[1].address());
    QCOMPARE(main->Label3->text(), QStringLiteral("Computers Network IP Address is 10.0.0.2"));
    TForm3* evo = m_app->w().form3;
    evo->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(evo));
    QCOMPARE(evo->Edit1->text(), consoles[1].address());
    QCOMPARE(evo->windowTitle(), QStringLiteral("Evo-X Options - Hall"));

    // Typing in the options window changes Hall, and Save writes Hall's own section.
    evo->Edit5->setText(QStringLiteral("10.9.9.9"));
    QTest::mouseClick(evo->suiButton2, Qt::LeftButton);
    QCOMPARE(m_app->dialogs.informations().last(),
             QStringLiteral("Evolution-X settings are saved to the \"settings.ini\" file in the \"evo.2\" section."));
    SettingsFile settings(m_app->context.paths.settingsFile, m_app->context.paths.secretKeyDir);
    QCOMPARE(settings.read(QStringLiteral("evo.2"), QStringLiteral("compsip")), QStringLiteral("10.9.9.9"));
    QCOMPARE(settings.read(QStringLiteral("evo"), QStringLiteral("compsip")), QStringLiteral("10.0.0.1"));
    // "Send to neXgen" copies into Hall's neXgen profile, not Den's.
    QVERIFY(m_app->w().form2); // made before the copy
    QTest::mouseClick(evo->suiButton3, Qt::LeftButton);
    QCOMPARE(list.at(1)->nexProfile().values().address, consoles[1].address());
    QCOMPARE(list.at(0)->nexProfile().values().address, closed);
    list.at(1)->nexProfile().setAddress(web.address());
    QCOMPARE(m_app->w().form2->Edit1->text(), web.address());

    // Connect to FTP logs in to Hall; the captions tell the current console's connections.
    QTest::mouseClick(main->suiButton18, Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY(consoles[1].waitForCommand(QStringLiteral("PASS")));
    QVERIFY(consoles[0].commands().isEmpty());
    QCOMPARE(main->suiButton18->text(), QStringLiteral("Disconnect"));
    QCOMPARE(list.at(1)->seen().ftpGreeting.left(3), QStringLiteral("220"));
    pickConsole(main, 0);
    QCOMPARE(main->suiButton18->text(), QStringLiteral("Connect to FTP"));
    pickConsole(main, 1);
    QCOMPARE(main->suiButton18->text(), QStringLiteral("Disconnect"));

    // The web commands go to the current console and the log says whose answer it is.
    QTest::mouseClick(main->suiButton2, Qt::LeftButton);
    QTRY_VERIFY(logLines(main->suiMemo1).contains(QStringLiteral("Hall: The DVD Tray is now open.")));
    QCOMPARE(web.requests().last().path, QStringLiteral("/trayeject.html"));
    pickConsole(main, 0);
    QTest::mouseClick(main->suiButton2, Qt::LeftButton);
    QTRY_VERIFY2(logLines(main->suiMemo1).filter(QStringLiteral("Den: Open DVD failed: ")).size() == 1,
                 qPrintable(main->suiMemo1->toPlainText()));
    QCOMPARE(web.requests().size(), 1);
    QVERIFY(list.at(1)->seen().webAnswered());
    QVERIFY(!list.at(0)->seen().webAnswered());

    // The browser connects to the current console and stays there until it disconnects.
    pickConsole(main, 2);
    TMainForm* browser = openBrowser();
    QVERIFY(browser);
    QCOMPARE(browser->windowTitle(), QStringLiteral("Evolution-X FTP Client - Attic"));
    QTest::mouseClick(browser->ConnectButton, Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY(browser->IdFTP1->isOpen());
    QVERIFY(consoles[2].waitForCommand(QStringLiteral("LIST")));
    pickConsole(main, 0);
    QCOMPARE(browser->windowTitle(), QStringLiteral("Evolution-X FTP Client - Attic"));
    QCOMPARE(browser->Queue, &list.at(2)->transfers());
    QTest::mouseClick(browser->ConnectButton, Qt::LeftButton);
    QVERIFY(settle());
    QCOMPARE(browser->windowTitle(), QStringLiteral("Evolution-X FTP Client - Den"));
    QCOMPARE(browser->Queue, &list.at(0)->transfers());
    QVERIFY(m_app->dialogs.errors().isEmpty());
}

// An editor loaded from one console puts the file back on that console, whichever is current
// when Save is pressed; hidden, it follows the current console again.
void TestSeveralConsoles::editorPutsBackWhereItLoaded()
{
    FakeConsole consoles[3];
    QString error;
    QVERIFY2(startOnOnePort(consoles, kHosts, &error), qPrintable(error));
    for (int i = 0; i < 3; ++i)
        QVERIFY(writeFile(consoles[i].root() + QStringLiteral("/c/evox.ini"), QByteArray("[Menu]\r\nName=") + kNames.at(i).toUtf8()));
    m_app = std::make_unique<TestApp>();
    writeThreeConsoles(*m_app, consoles);
    m_app->start();
    TForm1* main = m_app->w().form1;
    QVERIFY(QTest::qWaitForWindowExposed(main));
    pickConsole(main, 1);
    QTest::mouseClick(main->suiButton18, Qt::LeftButton);
    QVERIFY(settle());
    TForm4* editor = m_app->w().form4;
    editor->showWindow();
    QTest::mouseClick(editor->loadButton, Qt::LeftButton);
    QVERIFY(settle());
    QCOMPARE(editor->suiMemo1->toPlainText(), QStringLiteral("[Menu]\nName=Hall"));
    QVERIFY2(editor->windowTitle().endsWith(QStringLiteral(" - Hall")), qPrintable(editor->windowTitle()));

    pickConsole(main, 0);
    editor->suiMemo1->setPlainText(QStringLiteral("[Menu]\nName=Hall changed"));
    QTest::mouseClick(editor->saveButton, Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
    QCOMPARE(readFile(consoles[1].root() + QStringLiteral("/c/evox.ini")), QByteArray("[Menu]\r\nName=Hall changed"));
    QCOMPARE(readFile(consoles[0].root() + QStringLiteral("/c/evox.ini")), QByteArray("[Menu]\r\nName=Den"));
    QVERIFY(consoles[0].commands().isEmpty());

    // Closed and opened again, it is on the current console: Den, which is not connected.
    QTest::mouseClick(editor->closeButton, Qt::LeftButton);
    editor->showWindow();
    QVERIFY(editor->windowTitle().endsWith(QStringLiteral(" - Den")));
    QTest::mouseClick(editor->loadButton, Qt::LeftButton);
    QVERIFY(settle());
    QCOMPARE(m_app->dialogs.errors(), QStringList{QStringLiteral("Connection Closed Gracefully.")});
}

// "Send to Consoles..." puts one local folder into the listed folder of every console ticked,
// side by side, making that folder where it is missing. The console that refuses the log-in fails only its own items, under its own
// heading; once its password is right, Retry Failed sends its items and nobody else's.
void TestSeveralConsoles::pushToThreeConsoles()
{
    FakeConsole consoles[3];
    QString error;
    QList<FakeConsole::Options> options(3);
    for (int i = 0; i < 3; ++i)
        options[i].host = kHosts.at(i);
    // The Attic console wants another password than the settings give.
    options[2].password = QStringLiteral("attic");
    QVERIFY2(startOnOnePort(consoles, options, &error), qPrintable(error));
    // Only the browser's own console has the folder yet; Hall has /E alone, Attic nothing: the
    // others get what is missing made.
    QVERIFY(QDir(consoles[0].root()).mkpath(QStringLiteral("E/Games")));
    QVERIFY(QDir(consoles[1].root()).mkpath(QStringLiteral("E")));

    QTemporaryDir local;
    const QString game = local.filePath(QStringLiteral("Halo"));
    QList<TreeFile> tree = sampleTree();
    tree.removeIf([](const TreeFile& f) { return f.path.contains('\xE9'); });
    QVERIFY(writeRawTree(game, tree));

    TMainForm* browser = connectBrowser(consoles);
    QVERIFY(browser);
    browser->CurrentDirEdit->setText(QStringLiteral("/E/Games"));
    QTest::mouseClick(browser->ChDirButton, Qt::LeftButton);
    QVERIFY(settle());
    QCOMPARE(browser->listedDir(), QStringLiteral("/E/Games"));

    m_app->dialogs.answerFolder(game);
    QTest::mouseClick(browser->SendToConsolesButton, Qt::LeftButton);
    QVERIFY(settle());
    const RecordingDialogs::Shown asked = m_app->dialogs.shown.last();
    QCOMPARE(asked.kind, RecordingDialogs::Kind::Items);
    QCOMPARE(asked.text, QStringLiteral("Send Halo to /E/Games on these consoles:"));
    QCOMPARE(asked.items, QStringList({QStringLiteral("[x] Den (%1)").arg(consoles[0].address()),
                                       QStringLiteral("[x] Hall (%1)").arg(consoles[1].address()),
                                       QStringLiteral("[x] Attic (%1)").arg(consoles[2].address())}));

    ConsoleList& list = *m_app->context.consoles;
    const auto anyRunning = [&list] {
        for (int i = 0; i < list.count(); ++i) {
            if (list.at(i)->transfers().isRunning())
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!anyRunning(), 120000);
    QVERIFY(settle());
    const QMap<QString, QByteArray> sent = readTree(game);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(readTree(consoles[i].root() + QStringLiteral("/E/Games/Halo")), sent);
        QCOMPARE(list.at(i)->transfers().countIn(State::Failed), 0);
    }
    TransferEngine& atticQueue = list.at(2)->transfers();
    QVERIFY(atticQueue.countIn(State::Failed) > 0);
    QCOMPARE(atticQueue.countIn(State::Done), 0);
    QVERIFY(!QFileInfo::exists(consoles[2].root() + QStringLiteral("/E/Games/Halo")));
    QVERIFY(m_app->dialogs.errors().isEmpty());

    // The panel shows each console's items under its heading; "Failed only" leaves Attic's.
    QueuePanel* panel = browser->QueuePanel1;
    TransferListModel* model = panel->model();
    QTableView* table = panel->table();
    const QList<int> headings = model->headingRows();
    QCOMPARE(headings.size(), 3);
    QVERIFY(model->index(headings.at(2), 0).data().toString().startsWith(QStringLiteral("Attic (%1): ").arg(consoles[2].address())));
    QCOMPARE(table->columnSpan(headings.at(1), 0), int(TransferListModel::ColumnCount));
    QTest::mouseClick(panel->failedOnlyBox(), Qt::LeftButton);
    QAbstractItemModel* shown = table->model();
    QCOMPARE(shown->rowCount(), 1 + atticQueue.countIn(State::Failed));
    QVERIFY(shown->index(0, 0).data().toString().startsWith(QStringLiteral("Attic ")));
    QVERIFY(shown->index(1, TransferListModel::StateColumn).data().toString().startsWith(QStringLiteral("Failed: ")));
    QTest::mouseClick(panel->failedOnlyBox(), Qt::LeftButton);

    // The right password typed for Attic, then Retry Failed: Attic's items go, the others' stay done.
    pickConsole(m_app->w().form1, 2);
    m_app->w().form3->Edit3->setText(QStringLiteral("attic"));
    const qsizetype denStores = consoles[0].commands().filter(QStringLiteral("STOR")).size();
    QVERIFY(panel->retryButton()->isEnabled());
    QTest::mouseClick(panel->retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!anyRunning(), 120000);
    QVERIFY(settle());
    QCOMPARE(readTree(consoles[2].root() + QStringLiteral("/E/Games/Halo")), sent);
    QCOMPARE(atticQueue.countIn(State::Failed), 0);
    QCOMPARE(consoles[0].commands().filter(QStringLiteral("STOR")).size(), denStores);
    QVERIFY(m_app->dialogs.errors().isEmpty());
}

// Two consoles meet a file in the way at once: the boxes open one after the other, each naming
// its console, and each answer goes to its own console.
void TestSeveralConsoles::questionsOfTwoConsolesNeverStack()
{
    FakeConsole consoles[3];
    QString error;
    QVERIFY2(startOnOnePort(consoles, QStringList(kHosts.mid(0, 3)), &error), qPrintable(error));
    QTemporaryDir local;
    const QString game = local.filePath(QStringLiteral("Halo"));
    const QByteArray save = patternData(200000, 3);
    QVERIFY(writeFile(game + QStringLiteral("/save.dat"), save));
    for (int i = 0; i < 2; ++i)
        QVERIFY(writeFile(consoles[i].root() + QStringLiteral("/E/Games/Halo/save.dat"), patternData(100, 4)));

    TMainForm* browser = connectBrowser(consoles);
    QVERIFY(browser);
    browser->CurrentDirEdit->setText(QStringLiteral("/E/Games"));
    QTest::mouseClick(browser->ChDirButton, Qt::LeftButton);
    QVERIFY(settle());
    // A user who reads each box for a moment: the other console's question comes meanwhile.
    m_app->dialogs.choiceDelayMs = 150;
    m_app->dialogs.answerChoice(0); // Overwrite
    m_app->dialogs.answerChoice(3); // Skip (after Overwrite if different, and Resume)
    m_app->dialogs.answerFolder(game);
    m_app->dialogs.answerItems(QList<int>{0, 1});
    QTest::mouseClick(browser->SendToConsolesButton, Qt::LeftButton);
    ConsoleTransfers& transfers = *m_app->context.transfers;
    QTRY_VERIFY_WITH_TIMEOUT(m_app->dialogs.choices().size() == 2 && !transfers.isRunning(), 30000);
    QVERIFY(settle());
    QCOMPARE(m_app->dialogs.mostChoicesOpen, 1);
    const QList<ChoiceQuestion> asked = m_app->dialogs.choices();
    QVERIFY2(asked.at(0).text.startsWith(QStringLiteral("Den: ")), qPrintable(asked.at(0).text));
    QVERIFY2(asked.at(1).text.startsWith(QStringLiteral("Hall: ")), qPrintable(asked.at(1).text));
    QCOMPARE(readFile(consoles[0].root() + QStringLiteral("/E/Games/Halo/save.dat")), save);
    QCOMPARE(readFile(consoles[1].root() + QStringLiteral("/E/Games/Halo/save.dat")), patternData(100, 4));
    QVERIFY(m_app->dialogs.errors().isEmpty());
}

// Local files dropped with Ctrl held go to the consoles the user ticks, and to no other.
void TestSeveralConsoles::ctrlDropChoosesConsoles()
{
    FakeConsole consoles[3];
    QString error;
    QVERIFY2(startOnOnePort(consoles, kHosts, &error), qPrintable(error));
    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("bios.bin"));
    QVERIFY(writeFile(file, patternData(262144, 7)));
    TMainForm* browser = connectBrowser(consoles);
    QVERIFY(browser);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    QWidget* target = browser->DirectoryListBox->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    // Hall and Attic ticked, Den (the browser's own console) not.
    m_app->dialogs.answerItems(QList<int>{1, 2});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(settle());
    QCOMPARE(m_app->dialogs.shown.last().kind, RecordingDialogs::Kind::Items);
    ConsoleList& list = *m_app->context.consoles;
    QTRY_VERIFY_WITH_TIMEOUT(!list.at(1)->transfers().isRunning() && !list.at(2)->transfers().isRunning(), 60000);
    QVERIFY(settle());
    for (int i = 1; i < 3; ++i)
        QCOMPARE(readFile(consoles[i].root() + QStringLiteral("/bios.bin")), patternData(262144, 7));
    QVERIFY(!QFileInfo::exists(consoles[0].root() + QStringLiteral("/bios.bin")));
    QVERIFY(consoles[0].commands().filter(QStringLiteral("STOR")).isEmpty());
    QCOMPARE(list.at(0)->transfers().count(), 0);

    // Without Ctrl the drop goes to the browser's own console, and no list is shown.
    m_app->dialogs.clear();
    QDragEnterEvent again(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &again);
    QDropEvent plain(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &plain);
    QVERIFY(settle());
    QTRY_VERIFY_WITH_TIMEOUT(!list.at(0)->transfers().isRunning() && list.at(0)->transfers().count() > 0, 60000);
    QCOMPARE(readFile(consoles[0].root() + QStringLiteral("/bios.bin")), patternData(262144, 7));
    for (const RecordingDialogs::Shown& s : m_app->dialogs.shown)
        QVERIFY(s.kind != RecordingDialogs::Kind::Items);
}

// "Send Selection to Consoles..." copies the selected entries of the browser's console to the
// others: to this PC through its queue, then from there to each console ticked.
void TestSeveralConsoles::sendSelectionToOtherConsoles()
{
    FakeConsole consoles[3];
    QString error;
    QVERIFY2(startOnOnePort(consoles, kHosts, &error), qPrintable(error));
    QList<TreeFile> tree = sampleTree();
    tree.removeIf([](const TreeFile& f) { return f.path.contains('\xE9'); });
    const QString halo = consoles[0].root() + QStringLiteral("/E/Games/Halo");
    QVERIFY(writeRawTree(halo, tree));
    QVERIFY(writeFile(consoles[0].root() + QStringLiteral("/E/Games/other.txt"), "not chosen"));
    TMainForm* browser = connectBrowser(consoles);
    QVERIFY(browser);
    browser->CurrentDirEdit->setText(QStringLiteral("/E/Games"));
    QTest::mouseClick(browser->ChDirButton, Qt::LeftButton);
    QVERIFY(settle());
    const QStringList lines = browser->DirectoryListModel->stringList();
    const qsizetype row = lines.indexOf(QRegularExpression(QStringLiteral(".* Halo$")));
    QVERIFY2(row >= 0, qPrintable(lines.join(QLatin1Char('|'))));
    browser->DirectoryListBox->setCurrentIndex(browser->DirectoryListModel->index(int(row)));

    QVERIFY(chooseFromPopup(browser, browser->SendSelection1));
    QVERIFY(settle());
    const RecordingDialogs::Shown asked = m_app->dialogs.shown.last();
    QCOMPARE(asked.kind, RecordingDialogs::Kind::Items);
    QCOMPARE(asked.text, QStringLiteral("Send Halo/ to /E/Games on these consoles:"));
    // The console it comes from is not offered.
    QCOMPARE(asked.items, QStringList({QStringLiteral("[x] Hall (%1)").arg(consoles[1].address()),
                                       QStringLiteral("[x] Attic (%1)").arg(consoles[2].address())}));
    ConsoleList& list = *m_app->context.consoles;
    QTRY_VERIFY_WITH_TIMEOUT(list.at(2)->transfers().count() > 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!browser->transferRunning(), 60000);
    QVERIFY(settle());
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('|'))));
    const QMap<QString, QByteArray> sent = readTree(halo);
    for (int i = 1; i < 3; ++i) {
        QCOMPARE(readTree(consoles[i].root() + QStringLiteral("/E/Games/Halo")), sent);
        QVERIFY(!QFileInfo::exists(consoles[i].root() + QStringLiteral("/E/Games/other.txt")));
    }
    QVERIFY(consoles[0].commands().filter(QStringLiteral("STOR")).isEmpty());

    // What does not come from the console is sent to nobody.
    consoles[0].setMisbehaviour(FakeConsole::Misbehaviour::rawReply(QStringLiteral("RETR"), "550 Permission denied.\r\n"));
    const qsizetype other = browser->DirectoryListModel->stringList().indexOf(QRegularExpression(QStringLiteral(".* other.txt$")));
    QVERIFY(other >= 0);
    browser->DirectoryListBox->setCurrentIndex(browser->DirectoryListModel->index(int(other)));
    const qsizetype stores = consoles[1].commands().filter(QStringLiteral("STOR")).size();
    QVERIFY(chooseFromPopup(browser, browser->SendSelection1));
    QVERIFY(settle());
    QTRY_VERIFY_WITH_TIMEOUT(!browser->transferRunning(), 60000);
    QVERIFY(settle());
    QStringList log;
    for (int i = 0; i < browser->DebugListBox->count(); ++i)
        log << browser->DebugListBox->item(i)->text();
    QVERIFY2(log.contains(QStringLiteral("Nothing was sent to the other consoles: 1 item(s) did not come from Den.")),
             qPrintable(log.mid(log.size() - 10).join(QLatin1Char('\n'))));
    QCOMPARE(consoles[1].commands().filter(QStringLiteral("STOR")).size(), stores);
    QVERIFY(!QFileInfo::exists(consoles[1].root() + QStringLiteral("/E/Games/other.txt")));
}

QTEST_MAIN(TestSeveralConsoles)
#include "test_several_consoles.moc"
