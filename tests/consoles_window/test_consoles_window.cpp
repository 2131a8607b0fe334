// The Consoles window, driven through its controls: the list buttons and what settings.ini holds
// afterwards, Find Consoles on 127.0.0.0/24 (never any other network) with fake consoles on
// addresses of their own, and the dashboard actions on several ticked consoles at once.

#include "../web_commands/http_recorder.h"
#include "peers.h"
#include "platform/profile/ini_file.h"
#include "platform/secret/secret_store.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/settings_file.h"
#include "settings/add_console_dialog.h"
#include "settings/consoles_window.h"
#include "test_app.h"
#include "test_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <sys/stat.h>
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

// "Add..." pressed: the Add Console dialog on the screen, or nullptr.
AddConsoleDialog* openAdd(Window* w)
{
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    AddConsoleDialog* dialog = w->addConsoleDialog();
    return QTest::qWaitForWindowExposed(dialog) ? dialog : nullptr;
}

// Types text over what the field holds, as the user does.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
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
    void noToTheQuestionSendsNothing_data();
    void noToTheQuestionSendsNothing();
    void consoleRemovedWhileActing();
    void addConsoleTest_data();
    void addConsoleTest();
    void addConsoleTestEndsWithTheDialog();
    void addConsoleWithAnUnusableKey();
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

    // Add: Cancel adds nothing; a name left empty or taken is refused with the dialog still
    // open; a free one is added and saved at once.
    AddConsoleDialog* add = openAdd(w);
    QVERIFY(add);
    QCOMPARE(add->windowTitle(), QStringLiteral("Add Console"));
    // The log-in of the current console is offered; its folders are for Test to find.
    QCOMPARE(add->UserEdit->text(), QStringLiteral("xbox"));
    QVERIFY(add->EvoxFolderBox->currentText().isEmpty());
    QVERIFY(!add->CurrentBox->isChecked());
    typeInto(add->NameEdit, QStringLiteral("Bedroom"));
    QTest::mouseClick(add->CancelButton, Qt::LeftButton);
    QVERIFY(!add->isVisible());
    QCOMPARE(list.count(), 1);
    QVERIFY(openAdd(w));
    QVERIFY(add->NameEdit->text().isEmpty());
    typeInto(add->NameEdit, QStringLiteral("  "));
    QTest::mouseClick(add->OkButton, Qt::LeftButton);
    typeInto(add->NameEdit, QStringLiteral("console 1"));
    QTest::mouseClick(add->OkButton, Qt::LeftButton);
    QCOMPARE(list.count(), 1);
    QCOMPARE(app.dialogs.errors(),
             (QStringList{QStringLiteral("Type a name for the new console."),
                          QStringLiteral("A console is already called \"console 1\"; the new one needs a name of its own.")}));
    QVERIFY(add->isVisible());
    typeInto(add->NameEdit, QStringLiteral("Bedroom"));
    QTest::mouseClick(add->OkButton, Qt::LeftButton);
    QVERIFY(!add->isVisible());
    QCOMPARE(shownNames(w), (QStringList{"Console 1 (current)", "Bedroom"}));
    QCOMPARE(savedConsoles(app), (QStringList{"*Console 1|127.0.0.5", "Bedroom|"}));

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

    // Add opens the Add Console dialog filled in with the found address, for both dashboards;
    // its OK adds the console and saves it.
    QPushButton* add = w->addFoundButton(QHostAddress(QStringLiteral("127.0.0.4")));
    QVERIFY(add && add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    AddConsoleDialog* dialog = w->addConsoleDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->NameEdit->text(), QStringLiteral("127.0.0.4"));
    QCOMPARE(dialog->AddressEdit->text(), QStringLiteral("127.0.0.4:%1").arg(ftpPort));
    QCOMPARE(dialog->NexAddressEdit->text(), QStringLiteral("127.0.0.4:%1").arg(webPort));
    QCOMPARE(dialog->TestResult->text(),
             QStringLiteral("Find Consoles heard: FTP: %1; neXgen page: no answer. Test finds the folders.").arg(greeting));
    ConsoleList& list = *app.context.consoles;
    QCOMPARE(list.count(), 1);
    QTest::mouseClick(dialog->OkButton, Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(list.count(), 2);
    Console* added = list.at(1);
    QCOMPARE(added->evoProfile().values().address, QStringLiteral("127.0.0.4:%1").arg(ftpPort));
    QCOMPARE(added->nexProfile().values().address, QStringLiteral("127.0.0.4:%1").arg(webPort));
    QCOMPARE(shownNames(w), (QStringList{"Console 1 (current)", "127.0.0.4"}));
    // What the scan heard is the new console's news.
    QVERIFY2(w->ConsoleTable->item(1, Window::SeenColumn)->text().startsWith(QStringLiteral("FTP: ") + greeting + " ("),
             qPrintable(w->ConsoleTable->item(1, Window::SeenColumn)->text()));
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
    QTest::addColumn<QString>("question"); // asked first, naming the consoles and what they are sent
    QTest::newRow("Flash BIOS: the file's name alone")
        << "FlashBiosButton" << "FLASHBIOS bios.bin" << "^FLASHBIOS bios\\.bin: 200 "
        << "FLASHBIOS bios.bin to Hall, Bedroom and Attic?\n\nEach console is sent the line \"FLASHBIOS bios.bin\" and "
           "flashes its BIOS from the file of that name it holds; the file on this PC is not sent.";
    QTest::newRow("Send Command: the line as typed, any reply")
        << "SendCommandButton" << "HELP  flashbios" << "^HELP  flashbios: 501 "
        << "Send \"HELP  flashbios\" to Hall, Bedroom and Attic?\n\nThe line goes to each console's EvolutionX FTP "
           "server exactly as typed.";
    QTest::newRow("Set evox.ini Key: the value's bytes alone")
        << "SetKeyButton" << "STOR " << "^Set evox\\.ini \\[menu\\] THEME=Blue: done, /[ce]/evox\\.ini put back"
        << "Set evox.ini [menu] THEME=Blue on Hall, Bedroom and Attic?\n\nHall: /c/evox.ini\nBedroom: /c/evox.ini\n"
           "Attic: /e/evox.ini\nOnly that key's value changes; every other byte of each file stays as it is.";
}

// Three ticked consoles on 127.0.0.2-4, Bedroom's password wrong: one line each in the activity
// log, Bedroom's failed; the other two received the action.
void TestConsolesWindow::actionOnTickedConsoles()
{
    QFETCH(QString, button);
    QFETCH(QString, sent);
    QFETCH(QString, logged);
    QFETCH(QString, question);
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
    app.dialogs.answerQuestion(true);
    QTest::mouseClick(pressed, Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY2(app.dialogs.errors().isEmpty(), qPrintable(app.dialogs.errors().join(QLatin1Char('|'))));
    if (button == QLatin1String("FlashBiosButton"))
        QCOMPARE(app.dialogs.shown.first().file.filter, QStringLiteral("XBOX BIOS Files (*.bin)"));
    // One question, before anything went out.
    QCOMPARE(app.dialogs.shown.last().kind, RecordingDialogs::Kind::Question);
    QCOMPARE(app.dialogs.shown.last().text, question);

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

void TestConsolesWindow::noToTheQuestionSendsNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("question"); // its first line
    QTest::newRow("Flash BIOS") << "FlashBiosButton" << "FLASHBIOS evox_m8.bin to Den, Hall and Attic?";
    QTest::newRow("Send Command") << "SendCommandButton" << "Send \"HELP\" to Den, Hall and Attic?";
    QTest::newRow("Set evox.ini Key") << "SetKeyButton" << "Set evox.ini [Menu] Theme=Blue on Den, Hall and Attic?";
}

// No to the question: not one console is as much as connected to, and nothing is logged.
void TestConsolesWindow::noToTheQuestionSendsNothing()
{
    QFETCH(QString, button);
    QFETCH(QString, question);
    FakeConsole consoles[3];
    QString error;
    QVERIFY2(startOnOnePort(consoles, {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")}, &error),
             qPrintable(error));
    for (FakeConsole& console : consoles)
        QVERIFY(writeFile(console.root() + QStringLiteral("/c/evox.ini"), kEvoxIni));
    const QString port = QString::number(consoles[0].port());
    TestApp app;
    Window* w = open(app, QStringLiteral("[consoles]\r\norder=1,2,3\r\nname.1=Den\r\nname.2=Hall\r\nname.3=Attic\r\n"
                                         "[evo]\r\nxboxip=127.0.0.2:%1\r\nxboxuser=xbox\r\nxboxpass=xbox\r\nxboxini=/c/\r\n"
                                         "[evo.2]\r\nxboxip=127.0.0.3:%1\r\nxboxuser=xbox\r\nxboxpass=xbox\r\nxboxini=/c/\r\n"
                                         "[evo.3]\r\nxboxip=127.0.0.4:%1\r\nxboxuser=xbox\r\nxboxpass=xbox\r\nxboxini=/c/\r\n")
                                  .arg(port)
                                  .toUtf8());
    QVERIFY(w);
    ConsoleList& list = *app.context.consoles;
    for (int i = 0; i < list.count(); ++i)
        QTest::mouseClick(w->sendBox(list.at(i)), Qt::LeftButton);
    app.dialogs.answerFile(QStringLiteral("/home/user/evox_m8.bin"));
    app.dialogs.answerQuestion(false);
    w->CommandEdit->setText(QStringLiteral("HELP"));
    w->SectionEdit->setText(QStringLiteral("Menu"));
    w->KeyEdit->setText(QStringLiteral("Theme"));
    w->ValueEdit->setText(QStringLiteral("Blue"));
    QTest::mouseClick(w->findChild<QPushButton*>(button), Qt::LeftButton);
    QVERIFY(settle());
    QCOMPARE(app.dialogs.shown.last().kind, RecordingDialogs::Kind::Question);
    QCOMPARE(app.dialogs.shown.last().text.section(QLatin1Char('\n'), 0, 0), question);
    QVERIFY(app.dialogs.errors().isEmpty());
    QVERIFY(w->FlashBiosButton->isEnabled());
    QTest::qWait(200);
    for (const FakeConsole& console : consoles) {
        QVERIFY2(console.commands().isEmpty(), qPrintable(console.commands().join(QLatin1Char('|'))));
        QCOMPARE(readFile(console.root() + QStringLiteral("/c/evox.ini")), kEvoxIni);
    }
    QVERIFY(logLines(app).isEmpty());
    QVERIFY(w->ActionStatus->text().isEmpty());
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
    app.dialogs.answerQuestion(true);
    QTest::mouseClick(w->FlashBiosButton, Qt::LeftButton);
    QCOMPARE(app.dialogs.shown.last().text.section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("FLASHBIOS bios.bin to Hall and Bedroom?"));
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

void TestConsolesWindow::addConsoleTest_data()
{
    QTest::addColumn<QStringList>("files"); // on the console, below the folder it serves as "/"
    QTest::addColumn<bool>("dos");          // it lists in the DOS style
    QTest::addColumn<QString>("peer");      // "console", "markup greeting" or "closed port"
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("evoxTyped");
    QTest::addColumn<QString>("nexgenTyped");
    QTest::addColumn<QString>("result"); // what the dialog says after Test
    QTest::addColumn<QString>("evoxAfter");
    QTest::addColumn<QString>("nexgenAfter");

    const QString ready = QStringLiteral("FTP: 220 Fake Xbox console ready.; ");
    const QString answered = QStringLiteral("; neXgen page: answered");
    QTest::newRow("both files in drive roots, no folder typed")
        << QStringList{"C/evox.ini", "E/nexgen.xml"} << false << "console" << "xbox" << "" << ""
        << ready + "evox.ini found in /C/; nexgen.xml found in /E/" + answered << "/C/" << "/E/";
    QTest::newRow("DOS listing, one file in two roots")
        << QStringList{"C/evox.ini", "C/nexgen.xml", "F/nexgen.xml"} << true << "console" << "xbox" << "" << ""
        << ready + "evox.ini found in /C/; nexgen.xml found in /C/ and /F/" + answered << "/C/" << "/C/";
    QTest::newRow("typed folders that hold them")
        << QStringList{"E/evox.ini", "E/nexgen.xml"} << false << "console" << "xbox" << "/E/" << "/E/"
        << ready + "evox.ini found in /E/; nexgen.xml found in /E/" + answered << "/E/" << "/E/";
    QTest::newRow("typed folder without its slash")
        << QStringList{"C/evox.ini", "C/nexgen.xml"} << false << "console" << "xbox" << "/C" << "/C/"
        << ready + "evox.ini found in /C (the field now reads /C/); nexgen.xml found in /C/" + answered << "/C/"
        << "/C/";
    QTest::newRow("typed folders wrong, found elsewhere or nowhere")
        << QStringList{"C/readme.txt", "E/evox.ini", "E/dash/nexgen.xml"} << false << "console" << "xbox" << "/C/"
        << "/X/"
        << ready + "evox.ini not in /C/, found in /E/ (the field now reads /E/); nexgen.xml not in /X/ (no such "
                   "folder) nor in the drives /C/ and /E/" + answered
        << "/E/" << "/X/";
    QTest::newRow("log-in refused")
        << QStringList{"C/evox.ini"} << false << "console" << "wrong" << "" << ""
        << ready + "log-in refused: 530 Authentication failed." + answered << "" << "";
    QTest::newRow("greeting with markup and control characters")
        << QStringList{"C/evox.ini", "C/nexgen.xml"} << false << "markup greeting" << "xbox" << "" << ""
        << "FTP: 220 ?[2J<b>Evo</b>? ready; evox.ini found in /C/; nexgen.xml found in /C/" + answered << "/C/"
        << "/C/";
    QTest::newRow("closed ports")
        << QStringList{} << false << "closed port" << "xbox" << "/C/" << ""
        << "FTP: no answer: Socket Error # 111 | Connection refused; neXgen page: no answer: Connection refused"
        << "/C/" << "";
}

// The Add Console dialog as a new user fills it in for the first console: Test against a fake
// console and the neXgen pages (or closed ports) says what answered and fills in the folders
// where the files are; nothing is saved, nothing on the console changes. OK saves the
// console's two sections at once, and the main window shows its address.
void TestConsolesWindow::addConsoleTest()
{
    QFETCH(QStringList, files);
    QFETCH(bool, dos);
    QFETCH(QString, peer);
    QFETCH(QString, password);
    QFETCH(QString, evoxTyped);
    QFETCH(QString, nexgenTyped);
    QFETCH(QString, result);
    QFETCH(QString, evoxAfter);
    QFETCH(QString, nexgenAfter);

    FakeConsole console;
    FakeConsole::Options options;
    options.listStyle = dos ? FakeConsole::Dos : FakeConsole::Unix;
    QVERIFY2(console.start(options), qPrintable(console.errorString()));
    for (const QString& file : std::as_const(files))
        QVERIFY(writeFile(console.root() + QLatin1Char('/') + file, "[Menu]\r\n"));
    if (peer == QLatin1String("markup greeting"))
        console.setMisbehaviour(FakeConsole::Misbehaviour::rawReply(QStringLiteral("GREETING"), "220 \x1b[2J<b>Evo</b>\x07 ready\r\n"));
    HttpRecorder web;
    QVERIFY2(web.start(), qPrintable(web.errorString()));
    const bool closed = peer == QLatin1String("closed port");
    const QString address = closed ? QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()) : console.address();
    const QString webAddress = closed ? QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()) : web.address();

    TestApp app;
    // A first start: the list's one console has nothing in it yet.
    Window* w = open(app, "[ftp]\r\ntimeout=5\r\n");
    QVERIFY(w);
    const QByteArray before = readFile(app.context.paths.settingsFile);
    AddConsoleDialog* add = openAdd(w);
    QVERIFY(add);
    QCOMPARE(add->UserEdit->text(), QStringLiteral("xbox"));
    QCOMPARE(add->PasswordEdit->text(), QStringLiteral("xbox"));
    QCOMPARE(add->PasswordEdit->echoMode(), QLineEdit::Password);
    // The first console set up becomes the current one.
    QVERIFY(add->CurrentBox->isChecked());
    typeInto(add->NameEdit, QStringLiteral("Den"));
    typeInto(add->AddressEdit, address);
    // The neXgen pages are on the same console, on the web port.
    QCOMPARE(add->NexAddressEdit->text(), QStringLiteral("127.0.0.1"));
    typeInto(add->NexAddressEdit, webAddress);
    typeInto(add->PasswordEdit, password);
    typeInto(add->EvoxFolderBox->lineEdit(), evoxTyped);
    typeInto(add->NexgenFolderBox->lineEdit(), nexgenTyped);

    QTest::mouseClick(add->TestButton, Qt::LeftButton);
    // Under way without holding anything up: the dialog takes typing meanwhile.
    QVERIFY(!add->TestButton->isEnabled());
    QCOMPARE(add->TestResult->text(), QStringLiteral("Testing %1...").arg(address));
    QTRY_VERIFY_WITH_TIMEOUT(add->TestButton->isEnabled(), 20000);
    QVERIFY(settle());
    QCOMPARE(add->TestResult->textFormat(), Qt::PlainText);
    QCOMPARE(add->TestResult->text(), result);
    QCOMPARE(add->EvoxFolderBox->currentText(), evoxAfter);
    QCOMPARE(add->NexgenFolderBox->currentText(), nexgenAfter);
    QVERIFY(app.dialogs.errors().isEmpty());
    // A test changes nothing: not the settings, not the console.
    QCOMPARE(readFile(app.context.paths.settingsFile), before);
    for (const QString& command : console.commands()) {
        const QString word = command.section(QLatin1Char(' '), 0, 0).toUpper();
        QVERIFY2(!QStringList({"STOR", "DELE", "RNFR", "RNTO", "MKD", "RMD", "APPE", "SITE"}).contains(word), qPrintable(command));
    }
    if (!closed)
        QCOMPARE(web.requests().value(0).path, QStringLiteral("/log.html"));

    QTest::mouseClick(add->OkButton, Qt::LeftButton);
    QVERIFY(!add->isVisible());
    QVERIFY(app.dialogs.errors().isEmpty());
    ConsoleList& list = *app.context.consoles;
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.current()->name(), QStringLiteral("Den"));
    QCOMPARE(shownNames(w), (QStringList{"Console 1", "Den (current)"}));
    const IniFile ini(app.context.paths.settingsFile);
    QCOMPARE(ini.readString(QStringLiteral("consoles"), QStringLiteral("name.2")), QStringLiteral("Den"));
    QCOMPARE(ini.readString(QStringLiteral("consoles"), QStringLiteral("current")), QStringLiteral("2"));
    QCOMPARE(ini.readString(QStringLiteral("evo.2"), QStringLiteral("xboxip")), address);
    QCOMPARE(ini.readString(QStringLiteral("evo.2"), QStringLiteral("xboxuser")), QStringLiteral("xbox"));
    QCOMPARE(ini.readString(QStringLiteral("evo.2"), QStringLiteral("xboxini")), evoxAfter);
    QCOMPARE(ini.readString(QStringLiteral("nex.2"), QStringLiteral("xboxip")), webAddress);
    QCOMPARE(ini.readString(QStringLiteral("nex.2"), QStringLiteral("xboxxml")), nexgenAfter);
    for (const QString& section : {QStringLiteral("evo.2"), QStringLiteral("nex.2")}) {
        const QString sealed = ini.readString(section, QStringLiteral("xboxpass"));
        QVERIFY2(sealed.startsWith(QStringLiteral("sodium:")), qPrintable(sealed));
        QCOMPARE(SecretStore(app.context.paths.secretKeyDir).open(sealed), password);
    }
    QVERIFY(!readFile(app.context.paths.settingsFile).contains("xboxpass=" + password.toUtf8()));
    // The console just saved is the current one, and the main window shows its address.
    QCOMPARE(app.w().form1->Label1->text(), QStringLiteral("Current XBOX IP Address is ") + address);
    QCOMPARE(app.w().form1->ConsoleBox->currentText(), QStringLiteral("Den"));
    // What the Test heard is the console's news in the list.
    const QString seen = w->ConsoleTable->item(1, Window::SeenColumn)->text();
    QVERIFY2(seen.startsWith(closed ? QStringLiteral("FTP: no answer: ") : QStringLiteral("FTP: ")), qPrintable(seen));
    QVERIFY2(seen.contains(closed ? QStringLiteral("; web: no answer: ") : QStringLiteral("; web: answered (")), qPrintable(seen));
}

// A Test still waiting on a console (here one that never answers CWD) ends with Cancel, at once,
// and its result never reaches the dialog opened again; the same at the program's end.
void TestConsolesWindow::addConsoleTestEndsWithTheDialog()
{
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    console.setMisbehaviour(FakeConsole::Misbehaviour::neverAnswer(QStringLiteral("CWD")));
    auto app = std::make_unique<TestApp>();
    Window* w = open(*app, QByteArray());
    QVERIFY(w);
    AddConsoleDialog* add = openAdd(w);
    QVERIFY(add);
    typeInto(add->AddressEdit, console.address());
    QTest::mouseClick(add->TestButton, Qt::LeftButton);
    QVERIFY(console.waitForCommand(QStringLiteral("CWD"), 10000));
    QVERIFY(add->testRunning());
    QTest::mouseClick(add->CancelButton, Qt::LeftButton);
    QVERIFY(!add->isVisible());
    QVERIFY(!add->testRunning());
    QVERIFY(settle(5000));
    QVERIFY(openAdd(w));
    QTest::qWait(100);
    QVERIFY(add->TestResult->text().startsWith(QStringLiteral("Test logs in with these details")));
    QVERIFY(add->TestButton->isEnabled());

    // Pressed again and the program ends while it waits: the wait ends with it.
    console.clearCommands();
    typeInto(add->AddressEdit, console.address());
    QTest::mouseClick(add->TestButton, Qt::LeftButton);
    QVERIFY(console.waitForCommand(QStringLiteral("CWD"), 10000));
    app->windows.reset();
    QCOMPARE(app->dialogs.runningHandlers(), 0);
    QVERIFY(app->dialogs.errors().isEmpty());
}

// OK with a password key that cannot be used: the error says why, the console is not added
// and settings.ini keeps every byte.
void TestConsolesWindow::addConsoleWithAnUnusableKey()
{
    TestApp app;
    Window* w = open(app, "[evo]\r\nxboxip=127.0.0.5\r\n");
    QVERIFY(w);
    const QString keyFile = app.context.paths.secretKeyDir + QStringLiteral("/secret.key");
    SecretStore(app.context.paths.secretKeyDir).seal(QStringLiteral("made"));
    QVERIFY(spoilKey(app.context.paths.secretKeyDir, QStringLiteral("0644")));
    const QByteArray before = readFile(app.context.paths.settingsFile);
    AddConsoleDialog* add = openAdd(w);
    QVERIFY(add);
    typeInto(add->NameEdit, QStringLiteral("Den"));
    typeInto(add->AddressEdit, QStringLiteral("192.168.0.9"));
    QTest::mouseClick(add->OkButton, Qt::LeftButton);
    QCOMPARE(app.dialogs.errors(),
             QStringList{QStringLiteral("The password key %1 is not used: other users have access to it (chmod 600 "
                                        "makes it private)")
                             .arg(keyFile)});
    QVERIFY(add->isVisible());
    QCOMPARE(app.context.consoles->count(), 1);
    QCOMPARE(readFile(app.context.paths.settingsFile), before);
}

QTEST_MAIN(TestConsolesWindow)
#include "test_consoles_window.moc"
