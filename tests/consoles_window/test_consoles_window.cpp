// The Consoles window, driven through its controls: the list buttons and what settings.ini holds
// afterwards, Find Consoles on 127.0.0.0/24 (never any other network) with fake consoles on
// addresses of their own, and the dashboard actions on several ticked consoles at once.

#include "peers.h"
#include "platform/profile/ini_file.h"
#include "platform/secret/secret_store.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/settings_file.h"
#include "settings/consoles_window.h"
#include "test_app.h"
#include "test_files.h"

#include <QCheckBox>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

using Window = ConsolesWindow;

const QString kLoopbackNet = QStringLiteral("127.0.0.0/24");

// The Name column, row by row, as the user reads it.
QStringList shownNames(const Window* w)
{
    QStringList names;
    for (int row = 0; row < w->ConsoleTable->rowCount(); ++row)
        names << w->ConsoleTable->item(row, Window::NameColumn)->text();
    return names;
}

int rowNamed(const Window* w, const QString& name)
{
    for (int row = 0; row < w->ConsoleTable->rowCount(); ++row) {
        const QString shown = w->ConsoleTable->item(row, Window::NameColumn)->text();
        if (shown == name || shown == name + QStringLiteral(" (current)"))
            return row;
    }
    return -1;
}

QPoint cellCentre(const QTableWidget* table, int row, int column)
{
    return table->visualRect(table->model()->index(row, column)).center();
}

// A click on the console's name, as the user picks a row.
void clickRow(Window* w, const QString& name)
{
    const int row = rowNamed(w, name);
    QVERIFY2(row >= 0, qPrintable(name));
    QTest::mouseClick(w->ConsoleTable->viewport(), Qt::LeftButton, {}, cellCentre(w->ConsoleTable, row, Window::NameColumn));
    QCOMPARE(w->ConsoleTable->currentRow(), row);
}

// The lines of the main window's activity log.
QStringList logLines(TestApp& app)
{
    return app.w().form1->suiMemo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Each console of a list as "name|EvolutionX address", the current one marked with "*".
QStringList describe(const ConsoleList& list)
{
    QStringList lines;
    for (int i = 0; i < list.count(); ++i) {
        const Console* c = list.at(i);
        lines << QStringLiteral("%1%2|%3").arg(c == list.current() ? QStringLiteral("*") : QString(), c->name(),
                                               c->evoProfile().values().address);
    }
    return lines;
}

QStringList savedConsoles(TestApp& app)
{
    ConsoleList list;
    list.load(SettingsFile(app.context.paths.settingsFile, app.context.paths.secretKeyDir));
    return describe(list);
}

// An evox.ini as the dashboard and a Windows editor leave it: CR LF, comments, blanks around "=",
// no line end after the last line.
const QByteArray kEvoxIni = "; EvolutionX\r\n[Menu]\r\nTitle = \"My Xbox\"\r\n Theme = Red \r\n\r\n[Network]\r\n"
                            "SetupNetwork = Yes\r\nIP = 10.0.0.2";

} // namespace

class TestConsolesWindow : public QObject
{
    Q_OBJECT

private:
    // The program with its settings written first, and the Consoles window opened with the
    // button beside the main window's console picker.
    Window* open(TestApp& app, const QByteArray& settings)
    {
        app.writeSettings("[message]\r\nshowmessage=Yes\r\n" + settings);
        app.start();
        if (!QTest::qWaitForWindowExposed(app.w().form1))
            return nullptr;
        QTest::mouseClick(app.w().form1->ConsolesButton, Qt::LeftButton);
        Window* w = app.w().consolesWindow.ifMade();
        if (!w || !QTest::qWaitForWindowExposed(w))
            return nullptr;
        return w;
    }

private slots:
    void listButtons();
    void findConsoles();
    void actionsNeedATickedConsole();
    void actionOnTickedConsoles_data();
    void actionOnTickedConsoles();
    void consoleRemovedWhileActing();
};

void TestConsolesWindow::listButtons()
{
    TestApp app;
    Window* w = open(app, "[evo]\r\nxboxip=127.0.0.5\r\nxboxuser=xbox\r\n");
    QVERIFY(w);
    ConsoleList& list = *app.context.consoles;
    QCOMPARE(shownNames(w), QStringList{"Console 1 (current)"});
    QVERIFY(w->ConsoleTable->item(0, Window::NameColumn)->font().bold());
    QCOMPARE(w->ConsoleTable->item(0, Window::AddressColumn)->text(), QStringLiteral("127.0.0.5"));
    QCOMPARE(w->ConsoleTable->item(0, Window::SeenColumn)->text(), QStringLiteral("not tried yet"));

    // Add: a cancelled or empty name adds nothing, a taken one is refused, a free one is added.
    app.dialogs.answerInput(std::nullopt);
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    app.dialogs.answerInput(QStringLiteral("  "));
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    app.dialogs.answerInput(QStringLiteral("console 1"));
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    QCOMPARE(list.count(), 1);
    QCOMPARE(app.dialogs.errors().size(), 1);
    QVERIFY2(app.dialogs.errors().first().contains(QStringLiteral("already called")), qPrintable(app.dialogs.errors().first()));
    app.dialogs.answerInput(QStringLiteral("Bedroom"));
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    QCOMPARE(shownNames(w), (QStringList{"Console 1 (current)", "Bedroom"}));

    // Rename: a name another console has is refused with the reason; a free one is taken.
    app.dialogs.clear();
    clickRow(w, QStringLiteral("Bedroom"));
    app.dialogs.answerInput(QStringLiteral("CONSOLE 1"));
    QTest::mouseClick(w->RenameButton, Qt::LeftButton);
    QCOMPARE(app.dialogs.errors().size(), 1);
    QVERIFY2(app.dialogs.errors().first().contains(QStringLiteral("another console is already called \"CONSOLE 1\"")),
             qPrintable(app.dialogs.errors().first()));
    QCOMPARE(list.at(1)->name(), QStringLiteral("Bedroom"));
    clickRow(w, QStringLiteral("Console 1"));
    app.dialogs.answerInput(QStringLiteral("Hall"));
    QTest::mouseClick(w->RenameButton, Qt::LeftButton);
    QCOMPARE(shownNames(w), (QStringList{"Hall (current)", "Bedroom"}));

    // Duplicate: the copy of Hall's options comes right after it.
    QTest::mouseClick(w->DuplicateButton, Qt::LeftButton);
    QCOMPARE(shownNames(w), (QStringList{"Hall (current)", "Hall copy", "Bedroom"}));
    QCOMPARE(w->ConsoleTable->item(1, Window::AddressColumn)->text(), QStringLiteral("127.0.0.5"));

    // Make Current, by the button and by a double click.
    clickRow(w, QStringLiteral("Bedroom"));
    QTest::mouseClick(w->MakeCurrentButton, Qt::LeftButton);
    QCOMPARE(list.current()->name(), QStringLiteral("Bedroom"));
    QCOMPARE(shownNames(w), (QStringList{"Hall", "Hall copy", "Bedroom (current)"}));
    QVERIFY(!w->ConsoleTable->item(0, Window::NameColumn)->font().bold());
    const int copyRow = rowNamed(w, QStringLiteral("Hall copy"));
    // A double click is a click and then the second press.
    const QPoint copyCell = cellCentre(w->ConsoleTable, copyRow, Window::NameColumn);
    QTest::mouseClick(w->ConsoleTable->viewport(), Qt::LeftButton, {}, copyCell);
    QTest::mouseDClick(w->ConsoleTable->viewport(), Qt::LeftButton, {}, copyCell);
    QCOMPARE(list.current()->name(), QStringLiteral("Hall copy"));

    // Remove: refused while the console has transfers queued, without a question; No keeps it.
    Console* bedroom = list.byName(QStringLiteral("Bedroom"));
    const quint64 job = bedroom->transfers().addDownload(QStringLiteral("/c/save.bin"), false, 10,
                                                         app.root.filePath(QStringLiteral("never-moved.bin")));
    app.dialogs.clear();
    clickRow(w, QStringLiteral("Bedroom"));
    QTest::mouseClick(w->RemoveButton, Qt::LeftButton);
    QCOMPARE(app.dialogs.shown.size(), 1);
    QVERIFY2(app.dialogs.errors().value(0).contains(QStringLiteral("has transfers queued")),
             qPrintable(app.dialogs.errors().value(0)));
    QCOMPARE(list.count(), 3);
    bedroom->transfers().remove(job);
    app.dialogs.clear();
    app.dialogs.answerQuestion(false);
    QTest::mouseClick(w->RemoveButton, Qt::LeftButton);
    QCOMPARE(list.count(), 3);
    app.dialogs.answerQuestion(true);
    QTest::mouseClick(w->RemoveButton, Qt::LeftButton);
    QCOMPARE(app.dialogs.shown.size(), 2);
    QVERIFY(app.dialogs.shown.at(1).text.contains(QStringLiteral("Remove the console \"Bedroom\"")));
    QVERIFY(app.dialogs.errors().isEmpty());
    QCOMPARE(shownNames(w), (QStringList{"Hall", "Hall copy (current)"}));

    // Every change was saved as it was made: the list reads back from settings.ini as it stands,
    // the copy in sections of its own, the removed console's gone.
    QCOMPARE(savedConsoles(app), (QStringList{"Hall|127.0.0.5", "*Hall copy|127.0.0.5"}));
    const IniFile ini(app.context.paths.settingsFile);
    QCOMPARE(ini.readString(QStringLiteral("consoles"), QStringLiteral("order")), QStringLiteral("1,3"));
    QCOMPARE(ini.readString(QStringLiteral("consoles"), QStringLiteral("current")), QStringLiteral("3"));
    QCOMPARE(ini.readString(QStringLiteral("consoles"), QStringLiteral("name.2")), QString());
    QCOMPARE(ini.readString(QStringLiteral("evo.3"), QStringLiteral("xboxip")), QStringLiteral("127.0.0.5"));
    QCOMPARE(ini.readString(QStringLiteral("evo.3"), QStringLiteral("xboxuser")), QStringLiteral("xbox"));
    QCOMPARE(ini.readString(QStringLiteral("evo"), QStringLiteral("xboxip")), QStringLiteral("127.0.0.5"));

    // The last console stays.
    app.dialogs.clear();
    app.dialogs.answerQuestion(true);
    clickRow(w, QStringLiteral("Hall"));
    QTest::mouseClick(w->RemoveButton, Qt::LeftButton);
    app.dialogs.answerQuestion(true);
    clickRow(w, QStringLiteral("Hall copy"));
    QTest::mouseClick(w->RemoveButton, Qt::LeftButton);
    QCOMPARE(list.count(), 1);
    QCOMPARE(app.dialogs.errors().size(), 1);
    QVERIFY2(app.dialogs.errors().first().contains(QStringLiteral("only console")), qPrintable(app.dialogs.errors().first()));
}

// Three fake consoles on 127.0.0.2-4 on one port number; console 1 of the settings is the one
// on .3. The question names the network; No scans nothing; Yes finds exactly the three, marks
// the known one, and one click adds another.
void TestConsolesWindow::findConsoles()
{
    FakeConsole consoles[3];
    QString error;
    QVERIFY2(startOnOnePort(consoles, {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")}, &error),
             qPrintable(error));
    // The greeting of .2 looks like markup; it is shown as the text it is.
    consoles[0].setMisbehaviour(FakeConsole::Misbehaviour::rawReply(QStringLiteral("GREETING"), "220 <b>Evo</b> ready\r\n"));
    const quint16 ftpPort = consoles[0].port();
    const quint16 webPort = freeLoopbackPort(); // nothing answers there
    TestApp app;
    Window* w = open(app, QStringLiteral("[evo]\r\nxboxip=127.0.0.3:%1\r\n").arg(ftpPort).toUtf8());
    QVERIFY(w);
    w->setScanPorts(ftpPort, webPort);

    // No private network: said, and nothing asked.
    w->networksToScan = [] { return QList<ConsoleScanner::Network>(); };
    QTest::mouseClick(w->FindButton, Qt::LeftButton);
    QCOMPARE(app.dialogs.shown.size(), 1);
    QVERIFY(app.dialogs.informations().value(0).contains(QStringLiteral("no private IPv4 network")));

    w->networksToScan = [] { return QList<ConsoleScanner::Network>{ConsoleScanner::parseNetwork(kLoopbackNet)}; };
    app.dialogs.clear();
    app.dialogs.answerQuestion(false);
    QTest::mouseClick(w->FindButton, Qt::LeftButton);
    QCOMPARE(app.dialogs.shown.size(), 1);
    const QString question = app.dialogs.shown.first().text;
    QVERIFY2(question.startsWith(QStringLiteral("Look for consoles on 127.0.0.0/24?")), qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("254 addresses")), qPrintable(question));
    QVERIFY(w->FindButton->isEnabled() && !w->StopButton->isEnabled());
    QCOMPARE(w->ScanStatus->text(), QStringLiteral("Nothing was scanned."));
    QCOMPARE(w->ScanProgress->value(), 0);
    QCOMPARE(w->FoundList->rowCount(), 0);

    app.dialogs.answerQuestion(true);
    QTest::mouseClick(w->FindButton, Qt::LeftButton);
    QVERIFY(!w->FindButton->isEnabled() && w->StopButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w->FindButton->isEnabled(), 20000);
    QCOMPARE(w->ScanProgress->value(), 2 * 254);
    QStringList found;
    for (int row = 0; row < w->FoundList->rowCount(); ++row) {
        found << QStringLiteral("%1|%2|%3|%4")
                     .arg(w->FoundList->item(row, Window::FoundAddressColumn)->text(),
                          w->FoundList->item(row, Window::FoundFtpColumn)->text(),
                          w->FoundList->item(row, Window::FoundWebColumn)->text(),
                          w->FoundList->item(row, Window::FoundKnownColumn)->text());
    }
    const QString greeting = QStringLiteral("220 Fake Xbox console ready.");
    QCOMPARE(found, (QStringList{"127.0.0.2|220 <b>Evo</b> ready|no answer|", "127.0.0.3|" + greeting + "|no answer|Console 1",
                                 "127.0.0.4|" + greeting + "|no answer|"}));
    QCOMPARE(w->FoundList->item(0, Window::FoundFtpColumn)->toolTip(), QStringLiteral("<qt>220 &lt;b&gt;Evo&lt;/b&gt; ready</qt>"));
    QVERIFY(w->ScanStatus->text().startsWith(QStringLiteral("Found 3 addresses")));
    // The known console heard the scan's news.
    QVERIFY(!w->addFoundButton(QHostAddress(QStringLiteral("127.0.0.3")))->isEnabled());
    const QString seen = w->ConsoleTable->item(0, Window::SeenColumn)->text();
    QVERIFY2(seen.startsWith(QStringLiteral("FTP: ") + greeting + QStringLiteral(" (")), qPrintable(seen));
    QVERIFY2(seen.contains(QStringLiteral("; web: no answer: port %1 did not answer the scan").arg(webPort)), qPrintable(seen));

    // One click adds a console at the found address, for both dashboards, and it is saved.
    QPushButton* add = w->addFoundButton(QHostAddress(QStringLiteral("127.0.0.4")));
    QVERIFY(add && add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    ConsoleList& list = *app.context.consoles;
    QCOMPARE(list.count(), 2);
    Console* added = list.at(1);
    QCOMPARE(added->evoProfile().values().address, QStringLiteral("127.0.0.4:%1").arg(ftpPort));
    QCOMPARE(added->nexProfile().values().address, QStringLiteral("127.0.0.4:%1").arg(webPort));
    QCOMPARE(shownNames(w), (QStringList{"Console 1 (current)", "127.0.0.4"}));
    QCOMPARE(w->FoundList->item(2, Window::FoundKnownColumn)->text(), QStringLiteral("127.0.0.4"));
    QVERIFY(!w->addFoundButton(QHostAddress(QStringLiteral("127.0.0.4")))->isEnabled());
    QCOMPARE(savedConsoles(app),
             (QStringList{QStringLiteral("*Console 1|127.0.0.3:%1").arg(ftpPort), QStringLiteral("127.0.0.4|127.0.0.4:%1").arg(ftpPort)}));
    QVERIFY(app.dialogs.errors().isEmpty());

    // Stop ends a scan at once.
    app.dialogs.answerQuestion(true);
    QTest::mouseClick(w->FindButton, Qt::LeftButton);
    QTest::mouseClick(w->StopButton, Qt::LeftButton);
    QVERIFY(w->FindButton->isEnabled() && !w->StopButton->isEnabled());
    QVERIFY2(w->ScanStatus->text().startsWith(QStringLiteral("Stopped after ")), qPrintable(w->ScanStatus->text()));
}

void TestConsolesWindow::actionsNeedATickedConsole()
{
    TestApp app;
    Window* w = open(app, "[consoles]\r\norder=1,2\r\nname.1=Hall\r\nname.2=Bedroom\r\n");
    QVERIFY(w);
    app.dialogs.answerFile(QStringLiteral("/bios/bios.bin"));
    w->CommandEdit->setText(QStringLiteral("NOOP"));
    w->SectionEdit->setText(QStringLiteral("Menu"));
    w->KeyEdit->setText(QStringLiteral("Theme"));
    for (QPushButton* button : {w->FlashBiosButton, w->SendCommandButton, w->SetKeyButton})
        QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(settle());
    QCOMPARE(app.dialogs.errors().size(), 3);
    for (const QString& text : app.dialogs.errors())
        QVERIFY2(text.startsWith(QStringLiteral("No console is ticked")), qPrintable(text));
    // Refused before the file was asked for.
    QCOMPARE(app.dialogs.shown.size(), 3);
    QVERIFY(logLines(app).isEmpty());
}

void TestConsolesWindow::actionOnTickedConsoles_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("sent");   // the line the consoles that logged in received
    QTest::addColumn<QString>("logged"); // what follows "<name>: " in a line of a console that logged in
    QTest::newRow("Flash BIOS: the file's name alone")
        << "FlashBiosButton" << "FLASHBIOS bios.bin" << "^FLASHBIOS bios\\.bin: 200 ";
    QTest::newRow("Send Command: the line as typed, any reply")
        << "SendCommandButton" << "HELP  flashbios" << "^HELP  flashbios: 501 ";
    QTest::newRow("Set evox.ini Key: the value's bytes alone")
        << "SetKeyButton" << "STOR " << "^Set evox\\.ini \\[menu\\] THEME=Blue: done, /[ce]/evox\\.ini put back";
}

// Three ticked consoles on 127.0.0.2-4, Bedroom's password wrong: one line each in the activity
// log, Bedroom's failed; the other two received the action.
void TestConsolesWindow::actionOnTickedConsoles()
{
    QFETCH(QString, button);
    QFETCH(QString, sent);
    QFETCH(QString, logged);
    FakeConsole consoles[3];
    QString error;
    QVERIFY2(startOnOnePort(consoles, {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")}, &error),
             qPrintable(error));
    const QStringList dirs{QStringLiteral("/c/"), QStringLiteral("/c/"), QStringLiteral("/e/")};
    for (int i = 0; i < 3; ++i)
        QVERIFY(writeFile(consoles[i].root() + dirs.at(i) + QStringLiteral("evox.ini"), kEvoxIni));
    const QString port = QString::number(consoles[0].port());
    TestApp app;
    Window* w = open(app, QStringLiteral("[consoles]\r\norder=1,2,3\r\ncurrent=1\r\nname.1=Hall\r\nname.2=Bedroom\r\nname.3=Attic\r\n"
                                         "[evo]\r\nxboxip=127.0.0.2:%1\r\nxboxuser=xbox\r\nxboxpass=xbox\r\nxboxini=/c/\r\n"
                                         "[evo.2]\r\nxboxip=127.0.0.3:%1\r\nxboxuser=xbox\r\nxboxpass=wrong\r\nxboxini=/c/\r\n"
                                         "[evo.3]\r\nxboxip=127.0.0.4:%1\r\nxboxuser=xbox\r\nxboxpass=xbox\r\nxboxini=/e/\r\n")
                                  .arg(port)
                                  .toUtf8());
    QVERIFY(w);
    ConsoleList& list = *app.context.consoles;
    for (int i = 0; i < list.count(); ++i) {
        QCheckBox* box = w->sendBox(list.at(i));
        QVERIFY(box);
        QCOMPARE(box->accessibleName(), QStringLiteral("Send to ") + list.at(i)->name());
        QTest::mouseClick(box, Qt::LeftButton);
    }
    for (FakeConsole& console : consoles)
        console.clearCommands();

    app.dialogs.answerFile(QStringLiteral("/home/user/bios images/bios.bin"));
    w->CommandEdit->setText(QStringLiteral("HELP  flashbios"));
    w->SectionEdit->setText(QStringLiteral("menu"));
    w->KeyEdit->setText(QStringLiteral("THEME"));
    w->ValueEdit->setText(QStringLiteral("Blue"));
    QPushButton* pressed = w->findChild<QPushButton*>(button);
    QVERIFY(pressed);
    QTest::mouseClick(pressed, Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY2(app.dialogs.errors().isEmpty(), qPrintable(app.dialogs.errors().join(QLatin1Char('|'))));
    if (button == QLatin1String("FlashBiosButton"))
        QCOMPARE(app.dialogs.shown.first().file.filter, QStringLiteral("XBOX BIOS Files (*.bin)"));

    const QStringList lines = logLines(app);
    QCOMPARE(lines.size(), 3);
    const QStringList names{QStringLiteral("Hall"), QStringLiteral("Bedroom"), QStringLiteral("Attic")};
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(lines.at(i).startsWith(names.at(i) + QStringLiteral(": ")), qPrintable(lines.at(i)));
        const QString rest = lines.at(i).mid(names.at(i).size() + 2);
        if (i == 1) {
            QVERIFY2(QRegularExpression(QStringLiteral(": failed: 530 ")).match(rest).hasMatch(), qPrintable(lines.at(i)));
            QVERIFY(!consoles[i].commands().join(QLatin1Char('\n')).contains(sent));
            QCOMPARE(readFile(consoles[i].root() + dirs.at(i) + QStringLiteral("evox.ini")), kEvoxIni);
        } else {
            QVERIFY2(QRegularExpression(logged).match(rest).hasMatch(), qPrintable(lines.at(i)));
            QVERIFY2(consoles[i].commands().filter(sent).size() == 1, qPrintable(consoles[i].commands().join(QLatin1Char('|'))));
            QVERIFY(consoles[i].commands().contains(QStringLiteral("QUIT")) || consoles[i].waitForCommand(QStringLiteral("QUIT")));
            const QByteArray after = readFile(consoles[i].root() + dirs.at(i) + QStringLiteral("evox.ini"));
            if (button == QLatin1String("SetKeyButton"))
                QCOMPARE(after, QByteArray(kEvoxIni).replace(" Theme = Red \r\n", " Theme = Blue \r\n"));
            else
                QCOMPARE(after, kEvoxIni);
        }
        // What the connection heard is what the list tells of the console.
        const QString seen = w->ConsoleTable->item(i, Window::SeenColumn)->text();
        QVERIFY2(seen.startsWith(QStringLiteral("FTP: 220 Fake Xbox console ready. (")), qPrintable(seen));
    }
    QVERIFY(!logLines(app).join(QLatin1Char('\n')).contains(QStringLiteral("wrong")));
    QVERIFY(w->ActionStatus->text().contains(QStringLiteral("done on 2 of 3 consoles, failed on 1")));
}

// While an action waits for the reply, Exit asks first. A console taken out of the list then:
// its line tells, the other console's line comes as always, and nothing is left waiting.
void TestConsolesWindow::consoleRemovedWhileActing()
{
    FakeConsole consoles[2];
    QString error;
    QVERIFY2(startOnOnePort(consoles, {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}, &error), qPrintable(error));
    consoles[1].setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("FLASHBIOS")));
    const QString port = QString::number(consoles[0].port());
    TestApp app;
    Window* w = open(app, QStringLiteral("[consoles]\r\norder=1,2\r\nname.1=Hall\r\nname.2=Bedroom\r\n"
                                         "[evo]\r\nxboxip=127.0.0.2:%1\r\nxboxuser=xbox\r\nxboxpass=xbox\r\n"
                                         "[evo.2]\r\nxboxip=127.0.0.3:%1\r\nxboxuser=xbox\r\nxboxpass=xbox\r\n")
                                  .arg(port)
                                  .toUtf8());
    QVERIFY(w);
    ConsoleList& list = *app.context.consoles;
    QTest::mouseClick(w->sendBox(list.at(0)), Qt::LeftButton);
    QTest::mouseClick(w->sendBox(list.at(1)), Qt::LeftButton);
    app.dialogs.answerFile(QStringLiteral("bios.bin"));
    QTest::mouseClick(w->FlashBiosButton, Qt::LeftButton);
    QVERIFY(consoles[1].waitForCommand(QStringLiteral("FLASHBIOS"), 10000));
    QVERIFY(!w->FlashBiosButton->isEnabled());
    // A BIOS flash under way is a transfer: Exit asks first, and No keeps the program.
    app.dialogs.answerQuestion(false);
    QTest::mouseClick(app.w().form1->suiButton15, Qt::LeftButton);
    QCOMPARE(app.quitCount, 0);
    QCOMPARE(app.dialogs.shown.last().text, QStringLiteral("A transfer is running. Quit anyway?"));

    clickRow(w, QStringLiteral("Bedroom"));
    app.dialogs.answerQuestion(true);
    QTest::mouseClick(w->RemoveButton, Qt::LeftButton);
    QCOMPARE(list.count(), 1);
    QVERIFY(settle(10000));
    QCOMPARE(logLines(app),
             (QStringList{"Hall: FLASHBIOS bios.bin: 200 FLASHBIOS bios.bin done.",
                          "Bedroom: FLASHBIOS bios.bin: failed: stopped: the console was removed, or the program is ending."}));
    QVERIFY(w->FlashBiosButton->isEnabled());
    QVERIFY(app.dialogs.errors().isEmpty());
}

QTEST_MAIN(TestConsolesWindow)
#include "test_consoles_window.moc"
