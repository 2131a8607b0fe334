/*
 * Drives the program through its windows: most tests build a TestApp, prepare its settings file,
 * call start(), then click, type and trigger menu items as a user would. Results are read from the
 * widgets, from the dialogs that were recorded and from the settings file itself. What start()
 * reads, such as settings, key file and host lookup, has to be in place before it is called. Tests
 * that need the start-up message call start(false) and arm a timer first. A restart is played by
 * dropping the windows and calling start() again on the same TestApp.
 */
#include "app/main_window.h"
#include "browser/browser_window.h"
#include "evox/ini_editor_window.h"
#include "browser/send_command_window.h"
#include "nexgen/log_viewer_window.h"
#include "logs/about_windows.h"
#include "logs/all_logs_window.h"
#include "logs/message_window.h"
#include "nexgen/installer_window.h"
#include "nexgen/xml_editor_window.h"
#include "platform/dialogs/error_display.h"
#include "platform/secret/secret_store.h"
#include "settings/connection_options_window.h"
#include "settings/remote_options_window.h"
#include "../web_commands/http_recorder.h"
#include "peers.h"
#include "test_app.h"
#include "test_files.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QLabel>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QWindow>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs action once the modal message window is up. The watch ends with the returned timer, at
// the latest when the test does: a later test's event loop must not run it against a gone app.
[[nodiscard]] std::unique_ptr<QTimer> whenMessageShown(TestApp& app, std::function<void(TForm16*)> action)
{
    // Arm this before start(): the poll then finds the message whether it comes up during that
    // call or after it. It needs a running event loop to tick.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QObject::connect(timer.get(), &QTimer::timeout, [watch = timer.get(), &app, action] {
        TForm16* message = app.w().form16;
        if (message && message->isVisible()) {
            // Stopped before the action runs, so an action that spins the event loop cannot be
            // started a second time by the next tick.
            watch->stop();
            action(message);
        }
    });
    timer->start();
    return timer;
}

// What a screen reader reads as the widget's name.
QString accessibleName(QWidget* widget)
{
    // A widget without an accessible interface gives a placeholder, which then shows up in the
    // failed comparison instead of ending the run on a null pointer.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

} // namespace

// Qt Test runs these slots in the order they are declared. A slot ending in `_data` is not a test
// of its own: it supplies the rows for the slot of the same name, which runs once for each. A new
// test has to be declared here as well as defined, or it is not run.
class TestAppShell : public QObject
{
    Q_OBJECT
private slots:
    void errorDisplayFullStop_data();
    void errorDisplayFullStop();
    void startupDecision_data();
    void startupDecision();
    void okWriteRefusedShowsErrorAndGoesOn();
    void loginQuestionShowsServerTextAsText();
    void windowsCreatedInOrderWithCaptions();
    void otherWindowsAreMadeWhenFirstOpened();
    void windowsOpenedLaterShowTheSettingsOfTheStart();
    void browserFolderThatWasNoFolderAtStart();
    void addressLines_data();
    void addressLines();
    void addressLinesWithoutSettingsFile();
    void optionsSaveWritesFiveKeysInOrder();
    void optionsSendCopiesAndRestartReadsBack();
    void optionsSaveRefusedStopsAtKey();
    void passwordNeverInClearAndPlainFallback();
    void sealedPasswordThatDoesNotOpenIsKept();
    void unsafeKeyAtStart_data();
    void unsafeKeyAtStart();
    void optionsFocusOrder();
    void menuShortcutsWinOverTheLogBox();
    void addressLinesArePlainText();
    void menuItemsAndButtonsShowTheirWindows_data();
    void menuItemsAndButtonsShowTheirWindows();
    void popupHeadingDisabledAndShortcuts();
    void menuItemsWearTheirIconsWhenShown();
    void handlerErrorsEndInTheErrorDisplay();
    void closeDeletesWorkingCopiesExitDoesNot();
    void resetDeletesTheFileTheProgramReads();
    void closeOfOtherWindowsHides();
    void otherWindowsBelongToTheMainWindow();
    void toggleNamesFollowCaptions_data();
    void toggleNamesFollowCaptions();
    void namesOfEditsAndWindowsFollowTheirCaptions();
    void addressLinesFollowEverySave_data();
    void addressLinesFollowEverySave();
    void pickerShowsWholeNames_data();
    void pickerShowsWholeNames();
    void activityLogShowsItsNewestLine();
    void optionsKeepCopiedValues();
    void optionsSaveWithAnUnusableKey_data();
    void optionsSaveWithAnUnusableKey();
    void resetAsksFirstWithSeveralConsoles_data();
    void resetAsksFirstWithSeveralConsoles();
};

// The rows pin a comparison of the last character with ".": a full stop is added when that
// character sorts after it. "/" is 0x2F, just above "." at 0x2E, so "/c/" becomes "/c/."; ")" is
// 0x29 and "!" is 0x21, so those texts stay as they are. Empty text stays empty.
void TestAppShell::errorDisplayFullStop_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Access denied" << "Access denied.";
    QTest::newRow("digit") << "Error 5" << "Error 5.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("exclamation") << "Still Under Development!" << "Still Under Development!";
    QTest::newRow("parenthesis") << "List index out of bounds (-1)" << "List index out of bounds (-1)";
    QTest::newRow("slash sorts after dot") << "/c/" << "/c/.";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank sorts before dot") << "ends in blank " << "ends in blank ";
}

void TestAppShell::errorDisplayFullStop()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(errorDisplayText(text), shown);
}

// The stored value decides, and its case counts. "Yes" opens the main window without asking; "yes"
// and "Maybe" bring up neither window and do not quit; "No", an empty value and a missing file
// bring up the message. An empty action goes with the rows where no message is expected.
void TestAppShell::startupDecision_data()
{
    QTest::addColumn<QByteArray>("settings");    // empty = no file
    QTest::addColumn<QString>("action");         // what the user does in the message window
    QTest::addColumn<bool>("messageShown");
    QTest::addColumn<bool>("mainShownAtCreation"); // main window visible once the start-up decision is done
    QTest::addColumn<bool>("quit");
    QTest::addColumn<QString>("stored");          // showmessage afterwards ("<none>" = key absent)

    QTest::newRow("Yes") << QByteArray("[message]\r\nshowmessage=Yes\r\n") << "" << false << true << false << "Yes";
    QTest::newRow("yes lower case") << QByteArray("[message]\r\nshowmessage=yes\r\n") << "" << false << false << false
                                    << "yes";
    QTest::newRow("other text") << QByteArray("[message]\r\nshowmessage=Maybe\r\n") << "" << false << false << false
                                << "Maybe";
    QTest::newRow("No, OK unticked") << QByteArray("[message]\r\nshowmessage=No\r\n") << "ok" << true << true
                                     << false << "No";
    QTest::newRow("No, OK ticked") << QByteArray("[message]\r\nshowmessage=No\r\n") << "ok-ticked" << true << true
                                   << false << "Yes";
    QTest::newRow("empty, OK ticked") << QByteArray("[message]\r\nshowmessage=\r\n") << "ok-ticked" << true << true
                                      << false << "Yes";
    QTest::newRow("missing file, OK") << QByteArray() << "ok" << true << true << false << "No";
    QTest::newRow("No, Cancel") << QByteArray("[message]\r\nshowmessage=No\r\n") << "cancel" << true << false << true
                                << "No";
    QTest::newRow("missing file, Cancel") << QByteArray() << "cancel" << true << false << true << "<none>";
    // Closing by the title bar lets the main window come up just as OK does, but stores nothing:
    // in the ticked row below the value is still empty afterwards, where OK with the box ticked
    // would have stored "Yes".
    QTest::newRow("No, title-bar close") << QByteArray("[message]\r\nshowmessage=No\r\n") << "close" << true << true
                                         << false << "No";
    QTest::newRow("empty, title-bar close ticked") << QByteArray("[message]\r\nshowmessage=\r\n") << "close-ticked"
                                                   << true << true << false << "";
}

// Plays one row: arms the watch if the row has an action, starts, then checks both windows, the
// request to quit and what the file holds. The watch lives until the end of the function, which
// also keeps the locals its callback refers to valid.
void TestAppShell::startupDecision()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, action);
    QFETCH(bool, messageShown);
    QFETCH(bool, mainShownAtCreation);
    QFETCH(bool, quit);
    QFETCH(QString, stored);

    TestApp app;
    if (!settings.isEmpty())
        app.writeSettings(settings);
    bool sawMessage = false;
    // Starts as true, so the check further down can only pass when the callback has really looked
    // at the main window.
    bool mainVisibleDuringMessage = true;
    std::unique_ptr<QTimer> watch;
    if (!action.isEmpty()) {
        watch = whenMessageShown(app, [&](TForm16* message) {
            sawMessage = true;
            mainVisibleDuringMessage = app.w().form1->isVisible();
            // The action is read from both ends. "close-ticked" ticks the box here, matches
            // neither "ok" nor "cancel" below, and so ends in the last branch, the title bar's
            // close button.
            if (action.endsWith(QLatin1String("ticked")))
                message->suiCheckBox1->setChecked(true);
            if (action.startsWith(QLatin1String("ok")))
                QTest::mouseClick(message->suiButton1, Qt::LeftButton);
            else if (action == QLatin1String("cancel"))
                QTest::mouseClick(message->suiButton2, Qt::LeftButton);
            else
                QTest::mouseClick(message->titleBar()->findChild<QToolButton*>(QStringLiteral("skinCloseButton")),
                                  Qt::LeftButton);
        });
    }
    app.start(false);
    // Waits, because the message need not have been answered yet when start() returns. Without it
    // the checks below could run before the click.
    if (messageShown)
        QTRY_VERIFY(sawMessage);

    QCOMPARE(sawMessage, messageShown);
    if (messageShown)
        QVERIFY2(!mainVisibleDuringMessage, "the main window must not show while the message is up");
    // The window is checked after the decision, not while the message is up; the callback took
    // care of that moment.
    QCOMPARE(app.w().form1->isVisible(), mainShownAtCreation);
    QVERIFY(!app.w().form16->isVisible());
    QCOMPARE(app.context.quitRequested, quit);
    const QString value = IniFile(app.context.paths.settingsFile).readString(QStringLiteral("message"),
                                                                             QStringLiteral("showmessage"),
                                                                             QStringLiteral("<none>"));
    QCOMPARE(value, stored);
}

// With a folder in the settings file's place there is no stored choice, so the message comes up.
// Its OK then has to write the choice and cannot. Start-up must carry on regardless: a user with a
// read-only settings file still gets the main window.
void TestAppShell::okWriteRefusedShowsErrorAndGoesOn()
{
    TestApp app;
    // A settings "file" that is a folder cannot be written, not even by root.
    QDir().mkpath(app.context.paths.settingsFile);
    bool clicked = false;
    const auto watch = whenMessageShown(app, [&](TForm16* message) {
        QTest::mouseClick(message->suiButton1, Qt::LeftButton);
        // Set after the click, so waiting for it also waits until the OK handler is done and the
        // error has been recorded.
        clicked = true;
    });
    app.start(false);
    QTRY_VERIFY(clicked);
    // The error is told once; then start-up goes on as after any OK.
    QCOMPARE(app.dialogs.errors(),
             QStringList{QStringLiteral("Unable to write to %1.").arg(app.context.paths.settingsFile)});
    TForm16* message = app.w().form16;
    QVERIFY(!message->isVisible());
    // Checked apart from visibility: the message is modal for the start-up decision, and the
    // failed write must not leave that behind on the window.
    QCOMPARE(message->windowModality(), Qt::NonModal);
    QVERIFY(app.w().form1->isVisible());
    QVERIFY(!app.context.quitRequested);
}

void TestAppShell::loginQuestionShowsServerTextAsText()
{
    // A realm such as "<img src=...>" must read as what it is, not be rendered.
    QtDialogs dialogs;
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    // Queued before login() is called, because that call waits inside its own modal loop. The
    // timer fires there, copies the label's text and format out, and closes the dialog; without
    // the close login() would not come back to the checks below.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("question"));
        QVERIFY(label);
        shown = label->text();
        format = label->textFormat();
        dialog->close();
    });
    const auto answer = dialogs.login(nullptr, QStringLiteral("console (<b>neXgen</b>)"));
    // A dialog that was closed gives no login at all, which is different from a login with empty
    // fields.
    QVERIFY(!answer);
    QCOMPARE(format, Qt::PlainText);
    QVERIFY(shown.contains(QStringLiteral("<b>neXgen</b>")));
}

// Pairs each member of the window set with its caption, so two windows swapped in the set would be
// noticed. Reaching for a member makes its window, and the loop also checks that being made does
// not show it: the main window is the only one visible.
void TestAppShell::windowsCreatedInOrderWithCaptions()
{
    TestApp app;
    app.start();
    const WindowSet& w = app.w();
    const QList<QPair<QWidget*, QString>> expected = {
        {w.form1, "Quorvane Remote 2"},      {w.form2, "neXgen Options"},
        {w.form3, "Evo-X Options"},          {w.form4, "Evolution-X INI Editor"},
        {w.form5, "neXgen XML Editor"},      {w.form6, "Installing..."},
        {w.form8, "Send Evolution-X a Command"}, {w.mainForm, "Evolution-X FTP Client"},
        {w.form9, "neXgen Log Viewer"},      {w.form10, "About..."},
        {w.form12, "About...."},             {w.form13, "About...."},
        {w.form14, "Remote Options..."},     {w.form15, "Print/Save all Logs..."},
        {w.form16, "Message..."},            {w.consolesWindow, "Consoles"},
    };
    for (const auto& [window, caption] : expected) {
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), caption);
        QCOMPARE(window->isVisible(), window == w.form1);
    }
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Quorvane Remote 2"));
    QCOMPARE(w.form1->size(), QSize(355, 584));
}

// Windows are made lazily: converting a member of the set to a pointer, or calling through it,
// makes the window, while ifMade() only tells whether it is there. The order of the checks matters
// here, since a careless look at a member would create the very window whose absence is being
// tested.
void TestAppShell::otherWindowsAreMadeWhenFirstOpened()
{
    TestApp app;
    app.start();
    const WindowSet& w = app.w();
    QStringList made;
    // Looks among Qt's top-level widgets by object name rather than through the window set,
    // because asking the set would make the windows.
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName().startsWith(QLatin1String("TForm")) || top->objectName() == QLatin1String("TMainForm"))
            made.append(top->objectName());
    }
    made.sort();
    // The start-up message is switched off: only the main window is made, and it is up.
    QCOMPARE(made, (QStringList{"TForm1"}));
    QVERIFY(w.form1.ifMade() && w.form1->isVisible());
    QVERIFY(!w.form16.ifMade() && !w.form2.ifMade() && !w.form14.ifMade() && !w.mainForm.ifMade()
            && !w.form15.ifMade());

    // Reached for, a window is made once and stays the same window.
    TForm14* options = w.form14;
    // The pointer was fetched through the lazy member, so the window exists from here on. ifMade()
    // and get() must both hand out this same one.
    QVERIFY(options);
    QCOMPARE(w.form14.ifMade(), options);
    QCOMPARE(w.form14.get(), options);
    QVERIFY(!options->isVisible());
    QCOMPARE(options->windowTitle(), QStringLiteral("Remote Options..."));

    // The message window made late takes no start-up decision: it stays hidden, the main window
    // stays up, and it holds the stored choice as one made at start does.
    TForm16* message = w.form16;
    QVERIFY(message);
    QVERIFY(!message->isVisible() && !message->isModalAtStart());
    QCOMPARE(message->suiEdit1->text(), QStringLiteral("Yes"));
    QVERIFY(w.form1->isVisible());
}

// A window opened late must show the settings as they were at start-up, not as the file stands by
// then. To tell the two apart, each value is changed in the file after start(), and only then are
// the windows opened one by one.
void TestAppShell::windowsOpenedLaterShowTheSettingsOfTheStart()
{
    TestApp app;
    QTemporaryDir folders;
    const QString remembered = folders.filePath(QStringLiteral("remembered"));
    QVERIFY(QDir().mkpath(remembered));
    app.writeSettings("[message]\r\nshowmessage=No\r\n[theme]\r\ncurrtheme=Protein\r\n"
                      "[evo]\r\nxboxini=/c/evox/\r\n[nex]\r\nxboxxml=/e/nexgen/\r\n[browser]\r\nlastlocalfolder="
                      + QFile::encodeName(remembered) + "\r\n");
    bool clicked = false;
    const auto watch = whenMessageShown(app, [&](TForm16* message) {
        message->suiCheckBox1->setChecked(true);
        QTest::mouseClick(message->suiButton1, Qt::LeftButton);
        clicked = true;
    });
    app.start(false);
    QTRY_VERIFY(clicked);
    // The file changes after the start: by the message's OK, and by another hand.
    IniFile ini(app.context.paths.settingsFile);
    // Shows that the message's OK did reach the file. The options window below is expected to say
    // "No" still, which would mean little if the file had never changed.
    QCOMPARE(ini.readString("message", "showmessage"), QStringLiteral("Yes"));
    ini.writeString("evo", "xboxini", "/f/");
    ini.writeString("nex", "xboxxml", "/g/");
    ini.writeString("theme", "currtheme", "MacOS");
    ini.writeString("browser", "lastlocalfolder", folders.path());
    // The remembered folder goes too; at start it was there.
    QVERIFY(QDir(remembered).removeRecursively());

    // The windows opened only now show the file as it was at start, as they always have.
    TForm1* main = app.w().form1;
    // The windows must not exist yet. One made earlier would keep its old text in any case and
    // prove nothing about how late ones are filled.
    QVERIFY(!app.w().form4.ifMade() && !app.w().form5.ifMade() && !app.w().form14.ifMade());
    QTest::mouseClick(main->suiButton13, Qt::LeftButton); // INI Editor
    QVERIFY(app.w().form4->isVisible());
    QCOMPARE(app.w().form4->suiEdit1->text(), QStringLiteral("/c/evox/"));
    QTest::mouseClick(main->suiButton10, Qt::LeftButton); // XML Editor
    QVERIFY(app.w().form5->isVisible());
    QCOMPARE(app.w().form5->suiEdit1->text(), QStringLiteral("/e/nexgen/"));
    main->Quorvane1->trigger(); // Options > Quorvane
    TForm14* options = app.w().form14;
    QVERIFY(options->isVisible());
    QCOMPARE(options->suiEdit1->text(), QStringLiteral("Protein"));
    QVERIFY(options->suiRadioButton2->isChecked());
    // "No" is the value from before the message's OK stored "Yes".
    QCOMPARE(options->suiEdit2->text(), QStringLiteral("No"));
    QVERIFY(options->suiCheckBox1->isChecked());
    QVERIFY(!app.w().mainForm.ifMade());
    QTest::mouseClick(main->browser, Qt::LeftButton); // File Browser
    QVERIFY(app.w().mainForm->isVisible());
    // The folder was there when the program started, so it is still used as the remembered one,
    // though it has been removed since.
    QCOMPARE(app.w().mainForm->LastLocalFolder, remembered);
    // The missing folder is not reported either: opening the browser brings up no dialog.
    QVERIFY(app.dialogs.shown.isEmpty());
}

void TestAppShell::browserFolderThatWasNoFolderAtStart()
{
    // A remembered folder that was not there at start stays unused, even when it appears later.
    TestApp app;
    QTemporaryDir folders;
    const QString remembered = folders.filePath(QStringLiteral("later"));
    app.writeSettings("[message]\r\nshowmessage=Yes\r\n[browser]\r\nlastlocalfolder=" + QFile::encodeName(remembered)
                      + "\r\n");
    app.start();
    // Made after start() but before the browser window is first reached for on the next line. A
    // check made only when that window is created would find the folder and accept it.
    QVERIFY(QDir().mkpath(remembered));
    // Without a usable remembered folder the browser starts in the user's home folder.
    QCOMPARE(app.w().mainForm->LastLocalFolder, QDir::homePath());
}

void TestAppShell::addressLines_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty name") << "" << "10.9.9.9" << "0.0.0.0";
    QTest::newRow("numeric name") << "192.168.0.7" << "10.9.9.9" << "192.168.0.7";
    QTest::newRow("digit-led non-address") << "1stbox" << "10.9.9.9" << "";
    QTest::newRow("digit-led out of range") << "300.1.1.1" << "10.9.9.9" << "";
    QTest::newRow("resolvable name") << "xboxpc" << "10.9.9.9" << "10.9.9.9";
    QTest::newRow("unresolvable name") << "nowhere" << "" << "";
}

void TestAppShell::addressLines()
{
    QFETCH(QString, hostName);
    QFETCH(QString, resolved);
    QFETCH(QString, shown);
    TestApp app;
    // The fake lookup is filled before start(), because the address lines are put together during
    // start-up.
    app.hostLookup.hostName = hostName;
    app.hostLookup.address = resolved;
    app.writeSettings("[message]\r\nshowmessage=Yes\r\n[evo]\r\nxboxip=192.168.0.2\r\ncompsip=192.168.0.3\r\n"
                      "[nex]\r\nxboxip=10.0.0.1\r\ncompsip=10.0.0.2\r\n");
    app.start();
    QCOMPARE(app.w().form1->Label1->text(), QStringLiteral("Current XBOX IP Address is 192.168.0.2"));
    QCOMPARE(app.w().form1->Label2->text(), QStringLiteral("Your Computers IP Address is ") + shown);
    QCOMPARE(app.w().form1->Label3->text(), QStringLiteral("Computers Network IP Address is 192.168.0.3"));
}

void TestAppShell::addressLinesWithoutSettingsFile()
{
    TestApp app;
    // No settings file means the start-up message comes up. It is closed unanswered, since these
    // checks do not depend on the choice.
    const auto watch = whenMessageShown(app, [](TForm16* message) { message->close(); });
    app.start(false);
    QCOMPARE(app.w().form1->Label1->text(), QStringLiteral("Current XBOX IP Address is "));
    QCOMPARE(app.w().form1->Label3->text(), QStringLiteral("Computers Network IP Address is "));
    for (QLineEdit* edit : {app.w().form2->Edit1, app.w().form2->Edit3, app.w().form3->Edit4, app.w().form3->Edit5})
        QVERIFY(edit->text().isEmpty());
}

// Edit1 to Edit5 go to xboxip, xboxuser, xboxpass, xboxxml and compsip, in that order. The test
// checks the order of the keys as well as the values, then saves the second options window with
// all its fields empty.
void TestAppShell::optionsSaveWritesFiveKeysInOrder()
{
    TestApp app;
    app.start();
    // The file starts with the message section only.
    TForm2* nex = app.w().form2;
    nex->Edit1->setText(QStringLiteral("192.168.0.2"));
    nex->Edit2->setText(QStringLiteral("xbox"));
    nex->Edit3->setText(QStringLiteral("s3cret pass"));
    nex->Edit4->setText(QStringLiteral("/c/"));
    nex->Edit5->setText(QStringLiteral(" 10.0.0.9 "));
    // The two options windows number their buttons differently: suiButton1 saves in this one,
    // where suiButton2 closes it, while in the other one suiButton2 saves.
    QTest::mouseClick(nex->suiButton1, Qt::LeftButton);
    QCOMPARE(app.dialogs.informations(),
             QStringList{QStringLiteral("neXgen settings are saved to the \"settings.ini\" file in the \"nex\" section.")});

    // The raw lines are read here because reading single values through IniFile says nothing about
    // the order in which they were written.
    const QList<QByteArray> lines = readFile(app.context.paths.settingsFile).split('\n');
    QStringList keys;
    bool inNex = false;
    for (QByteArray line : lines) {
        line = line.trimmed();
        // Each section header sets the flag anew, so keys are collected from [nex] only and the
        // message section is left out.
        if (line.startsWith('['))
            inNex = line == "[nex]";
        else if (inNex && line.contains('='))
            keys << QString::fromLatin1(line.left(line.indexOf('=')));
    }
    QCOMPARE(keys, (QStringList{"xboxip", "xboxuser", "xboxpass", "xboxxml", "compsip"}));
    IniFile ini(app.context.paths.settingsFile);
    QCOMPARE(ini.readString("nex", "xboxip"), QStringLiteral("192.168.0.2"));
    QCOMPARE(ini.readString("nex", "xboxxml"), QStringLiteral("/c/"));

    TForm3* evo = app.w().form3;
    QTest::mouseClick(evo->suiButton2, Qt::LeftButton);
    // The second message in the list, the first being from the save above. value() gives an empty
    // string if it is missing, so the comparison fails instead of stopping the program.
    QCOMPARE(app.dialogs.informations().value(1),
             QStringLiteral("Evolution-X settings are saved to the \"settings.ini\" file in the \"evo\" section."));
    QCOMPARE(ini.readString("evo", "xboxuser", "<none>"), QString()); // empty fields are written as empty values
}

// Follows five values on a round trip: typed into one options window, sent to the other, saved
// there, sent back with the password cleared, and read again after a restart. Sending only changes
// fields, and only Save writes to the file, which the checks after the restart rely on.
void TestAppShell::optionsSendCopiesAndRestartReadsBack()
{
    QTemporaryDir keep;
    TestApp app;
    app.start();
    TForm2* nex = app.w().form2;
    TForm3* evo = app.w().form3;
    const QStringList values = {"192.168.0.2", "xbox", "pw", "/c/", "192.168.0.9"};
    QList<QLineEdit*> nexFields = {nex->Edit1, nex->Edit2, nex->Edit3, nex->Edit4, nex->Edit5};
    QList<QLineEdit*> evoFields = {evo->Edit1, evo->Edit2, evo->Edit3, evo->Edit4, evo->Edit5};
    for (int i = 0; i < 5; ++i)
        nexFields[i]->setText(values[i]);
    QTest::mouseClick(nex->suiButton3, Qt::LeftButton);
    // Sending fills the other window's fields without opening it.
    QVERIFY(!evo->isVisible());
    for (int i = 0; i < 5; ++i)
        QCOMPARE(evoFields[i]->text(), values[i]);
    QTest::mouseClick(evo->suiButton2, Qt::LeftButton);
    // Cleared after the save, so the file keeps "pw" while the field is empty. Sending back must
    // copy the empty field too and not skip it.
    evo->Edit3->clear();
    QTest::mouseClick(evo->suiButton3, Qt::LeftButton);
    QVERIFY(nex->Edit3->text().isEmpty());

    // The address line shows the console as saved, at once; a restart reads the saved values back.
    QCOMPARE(app.w().form1->Label1->text(), QStringLiteral("Current XBOX IP Address is 192.168.0.2"));
    // Plays a restart: the windows are destroyed first, then the context's set is emptied so that
    // nothing refers to them any more. start() then builds new ones from the same file.
    app.windows.reset();
    app.context.windows = {};
    app.start();
    for (int i = 0; i < 5; ++i)
        QCOMPARE(app.w().form3->findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(i + 1))->text(),
                 (QStringList{"192.168.0.2", "xbox", "pw", "/c/", "192.168.0.9"})[i]);
    // The first window was filled and sent from but never saved, so after the restart its fields
    // are empty again.
    QVERIFY(app.w().form2->Edit1->text().isEmpty());
    QCOMPARE(app.w().form1->Label1->text(), QStringLiteral("Current XBOX IP Address is 192.168.0.2"));
    QCOMPARE(app.w().form4->windowTitle(), QStringLiteral("Evolution-X INI Editor"));
}

void TestAppShell::optionsSaveRefusedStopsAtKey()
{
    TestApp app;
    app.start();
    // Turn the settings file into something nobody can write, not even root.
    QFile::remove(app.context.paths.settingsFile);
    QDir().mkpath(app.context.paths.settingsFile);
    // One filled field is enough. The save would write five keys, and the single error expected
    // below shows that it gives up at the first one that fails instead of telling the same thing
    // five times.
    app.w().form2->Edit1->setText(QStringLiteral("1.2.3.4"));
    QTest::mouseClick(app.w().form2->suiButton1, Qt::LeftButton);
    QCOMPARE(app.dialogs.errors(),
             QStringList{QStringLiteral("Unable to write to %1.").arg(app.context.paths.settingsFile)});
    // After a failed write the message that the settings are saved must not appear.
    QVERIFY(app.dialogs.informations().isEmpty());
}

// A password left in clear by an older file is still read, and the next save replaces it with a
// sealed one. The restart at the end shows that sealing loses nothing: the same text comes back
// into the field.
void TestAppShell::passwordNeverInClearAndPlainFallback()
{
    TestApp app;
    app.writeSettings("[message]\r\nshowmessage=Yes\r\n[evo]\r\nxboxpass=oldplain\r\n");
    app.start();
    QCOMPARE(app.w().form3->Edit3->text(), QStringLiteral("oldplain"));
    QCOMPARE(app.w().form3->Edit3->echoMode(), QLineEdit::Password);
    app.w().form3->Edit3->setText(QStringLiteral("Hunter2xyz"));
    QTest::mouseClick(app.w().form3->suiButton2, Qt::LeftButton);
    const QByteArray file = readFile(app.context.paths.settingsFile);
    QVERIFY(!file.contains("Hunter2xyz"));
    // The old clear text must be gone as well. A save that added the sealed value and left the old
    // line in place would fail here.
    QVERIFY(!file.contains("oldplain"));
    app.windows.reset();
    app.context.windows = {};
    app.start();
    QCOMPARE(app.w().form3->Edit3->text(), QStringLiteral("Hunter2xyz"));
}

// Goes through three saves of one password: sealed with a good key, left alone when the key is
// lost, and replaced by a new one. The saved value must survive the middle step byte for byte,
// because the key may come back.
void TestAppShell::sealedPasswordThatDoesNotOpenIsKept()
{
    TestApp app;
    app.start();
    app.w().form3->Edit3->setText(QStringLiteral("Hunter2xyz"));
    QTest::mouseClick(app.w().form3->suiButton2, Qt::LeftButton);
    const QString sealed = IniFile(app.context.paths.settingsFile).readString("evo", "xboxpass");
    // The prefix marks a value as sealed. A value without it is taken as plain text, as the test
    // above does with its old password.
    QVERIFY(sealed.startsWith(QStringLiteral("sodium:")));

    // The key is gone (another user, a lost home folder): the field stays empty, and a Save that
    // leaves it empty writes the sealed value back untouched instead of sealing it again.
    app.windows.reset();
    app.context.windows = {};
    // Removed between the two starts, while no window exists. The second start finds a sealed
    // value that it has no key for.
    QVERIFY(QDir(app.context.paths.secretKeyDir).removeRecursively());
    app.start();
    QVERIFY(app.w().form3->Edit3->text().isEmpty());
    app.w().form3->Edit1->setText(QStringLiteral("10.0.0.5"));
    // The address changes and the password field stays empty. An empty field here means "not
    // opened", not "no password", so the sealed text has to be written back as it was.
    QTest::mouseClick(app.w().form3->suiButton2, Qt::LeftButton);
    IniFile ini(app.context.paths.settingsFile);
    QCOMPARE(ini.readString("evo", "xboxpass"), sealed);
    QCOMPARE(ini.readString("evo", "xboxip"), QStringLiteral("10.0.0.5"));

    // A new password typed in replaces it.
    app.w().form3->Edit3->setText(QStringLiteral("newpass"));
    QTest::mouseClick(app.w().form3->suiButton2, Qt::LeftButton);
    // Uses the same IniFile as before the save. It has to see the new value, so a read goes to the
    // file as it stands now.
    const QString resealed = ini.readString("evo", "xboxpass");
    QVERIFY(resealed != sealed && resealed.startsWith(QStringLiteral("sodium:")));
    QVERIFY(!readFile(app.context.paths.settingsFile).contains("newpass"));
}

// `kind` tells spoilKey() what to do to the key: a mode in octal digits, or "fifo" to put a pipe
// in its place. `problem` is the reason the program is expected to give.
void TestAppShell::unsafeKeyAtStart_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    QTest::newRow("readable by everyone") << "0644" << "other users have access to it (chmod 600 makes it private)";
    QTest::newRow("FIFO") << "fifo" << "it is not a regular file";
}

// A key that is refused leaves the program as a missing key does: it starts, the sealed
// password is kept, and only sealing a new one tells what is wrong with the key.
void TestAppShell::unsafeKeyAtStart()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);

    TestApp app;
    const QString keyFile = app.context.paths.secretKeyDir + QStringLiteral("/secret.key");
    // Sealing comes first: it makes the key file that spoilKey() then changes, and the settings
    // need a value sealed while the key was still good.
    const QString sealed = SecretStore(app.context.paths.secretKeyDir).seal(QStringLiteral("Hunter2xyz"));
    app.writeSettings("[message]\r\nshowmessage=Yes\r\n[evo]\r\nxboxpass=" + sealed.toLatin1() + "\r\n");
    QVERIFY(spoilKey(app.context.paths.secretKeyDir, kind));
    app.start();
    QVERIFY(app.w().form1->isVisible());
    QVERIFY(app.w().form3->Edit3->text().isEmpty());
    // Start-up says nothing about the key. The user hears of it only when a new password has to be
    // sealed.
    QVERIFY(app.dialogs.errors().isEmpty());

    TForm3* evo = app.w().form3;
    // First save, with the password field empty: nothing needs sealing, so the key is not missed
    // and the old value is written back.
    QTest::mouseClick(evo->suiButton2, Qt::LeftButton);
    QCOMPARE(IniFile(app.context.paths.settingsFile).readString("evo", "xboxpass"), sealed);
    evo->Edit3->setText(QStringLiteral("newpass"));
    QTest::mouseClick(evo->suiButton2, Qt::LeftButton);
    const QString refusal = QStringLiteral("The password key %1 is not used: %2").arg(keyFile, problem);
    // The expected text goes through the same full-stop rule as the display: the first row's
    // reason ends in ")" and stays as it is, while "it is not a regular file" gets its full stop.
    QCOMPARE(app.dialogs.errors(), QStringList{errorDisplayText(refusal)});
    // The refused save leaves the old sealed password in place, so a repaired key can still open
    // it.
    QCOMPARE(IniFile(app.context.paths.settingsFile).readString("evo", "xboxpass"), sealed);
}

// Tab goes through the first four fields, then the three buttons, and reaches Edit5 last. Both
// options windows share this order.
void TestAppShell::optionsFocusOrder()
{
    TestApp app;
    app.start();
    for (ConnectionOptionsWindow* window : {static_cast<ConnectionOptionsWindow*>(app.w().form2),
                                            static_cast<ConnectionOptionsWindow*>(app.w().form3)}) {
        const QList<QWidget*> expected = {window->Edit1, window->Edit2, window->Edit3, window->Edit4,
                                          window->saveButton, window->sendButton, window->closeButton, window->Edit5};
        QWidget* w = window->Edit1;
        for (int i = 1; i < expected.size(); ++i) {
            w = w->nextInFocusChain();
            // The focus chain is a ring that also holds labels and inner widgets. Those that Tab
            // does not stop at, or that are not in the list, are passed over, so only the order
            // among the listed ones is compared. The walk ends because the listed widgets are on
            // the ring themselves.
            while (!(w->focusPolicy() & Qt::TabFocus) || !expected.contains(w))
                w = w->nextInFocusChain();
            QCOMPARE(w, expected[i]);
        }
        window->showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Opening the window must not put the cursor into the field that comes last in the order.
        QVERIFY(window->focusWidget() != window->Edit5);
        window->close();
    }
}

// Ctrl+X and Ctrl+A mean cut and select all in a text box, but here they belong to menu items, and
// those have to win even with the focus in the log.
void TestAppShell::menuShortcutsWinOverTheLogBox()
{
    TestApp app;
    app.start();
    TForm1* main = app.w().form1;
    main->suiMemo1->setPlainText(QStringLiteral("kept text"));
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    main->suiMemo1->setFocus();
    // The selection is needed for the test to mean anything: a cut with nothing selected would
    // leave the text unchanged as well.
    main->suiMemo1->selectAll();
    QTest::keyClick(main->suiMemo1, Qt::Key_X, Qt::ControlModifier);
    QVERIFY(app.w().form13->isVisible());
    QCOMPARE(main->suiMemo1->toPlainText(), QStringLiteral("kept text"));
    // The window opened by the first shortcut may have taken the activation, and a menu shortcut
    // works only while its own window is active. So the main window is made active again before
    // the second one.
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    main->suiMemo1->setFocus();
    QTest::keyClick(main->suiMemo1, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(app.w().form15->isVisible());
}

// An address comes from a file that can hold anything, so the line must show tags as typed. The
// text alone would not prove that, since a label returns the same string either way; the format is
// checked too.
void TestAppShell::addressLinesArePlainText()
{
    TestApp app;
    app.writeSettings("[message]\r\nshowmessage=Yes\r\n[evo]\r\nxboxip=<b>10.0.0.1</b>\r\n");
    app.start();
    QCOMPARE(app.w().form1->Label1->textFormat(), Qt::PlainText);
    QCOMPARE(app.w().form1->Label1->text(), QStringLiteral("Current XBOX IP Address is <b>10.0.0.1</b>"));
}

// `control` is the object name of a menu action or of a push button, `window` the object name of
// the window it opens. Several controls lead to one window: the menu bar, the popup menu and a
// button can each open it.
void TestAppShell::menuItemsAndButtonsShowTheirWindows_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("window");
    QTest::newRow("Options neXgen") << "NeXgen1" << "TForm2";
    QTest::newRow("Options Evolution-X") << "EvolutionX1" << "TForm3";
    QTest::newRow("Options Quorvane") << "Quorvane1" << "TForm14";
    QTest::newRow("About neXgen") << "NeXgen2" << "TForm13";
    QTest::newRow("About Evolution-X") << "EvolutionX2" << "TForm12";
    QTest::newRow("About Quorvane") << "Quorvane2" << "TForm10";
    QTest::newRow("File Print All Logs") << "PrintAllLogs2" << "TForm15";
    QTest::newRow("popup Print All Logs") << "PrintAllLogs1" << "TForm15";
    QTest::newRow("popup neXgen") << "NeXgen3" << "TForm2";
    QTest::newRow("popup Evolution-X") << "EvolutionX3" << "TForm3";
    QTest::newRow("popup Quorvane") << "Quorvane3" << "TForm14";
    QTest::newRow("Options Consoles") << "Consoles1" << "ConsolesWindow";
    QTest::newRow("popup Consoles") << "Consoles3" << "ConsolesWindow";
    QTest::newRow("INI Editor") << "suiButton13" << "TForm4";
    QTest::newRow("File Browser") << "browser" << "TMainForm";
    QTest::newRow("XML Editor") << "suiButton10" << "TForm5";
    QTest::newRow("Install neXgen") << "suiButton12" << "TForm6";
    QTest::newRow("About button") << "suiButton11" << "TForm10";
}

// Works for any control in the rows: finds it by name, sets it off, and expects exactly one
// visible, non-modal window of the given name.
void TestAppShell::menuItemsAndButtonsShowTheirWindows()
{
    QFETCH(QString, control);
    QFETCH(QString, window);
    TestApp app;
    app.start();
    TForm1* main = app.w().form1;
    // Searches anew at each call, because the window usually does not exist before the control has
    // been used. A list taken once would miss it.
    const auto windowsNamed = [&window] {
        QList<QWidget*> found;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == window)
                found.append(top);
        }
        return found;
    };
    // A window is made when it is first opened: until then there is none of the name, or a hidden one.
    for (const QWidget* before : windowsNamed())
        QVERIFY(!before->isVisible());
    // Looks for an action first; a name that is no action must be a push button and gets a real
    // mouse click.
    if (auto* action = main->findChild<QAction*>(control))
        action->trigger();
    else
        QTest::mouseClick(main->findChild<QPushButton*>(control), Qt::LeftButton);
    const QList<QWidget*> shown = windowsNamed();
    QCOMPARE(shown.size(), 1);
    QWidget* target = shown.first();
    QVERIFY(target->isVisible());
    QVERIFY(!target->isModal());
    // Showing again keeps the one window.
    const int before = QApplication::topLevelWidgets().size();
    // Second use of the same menu item. The number of top-level widgets must stay as it was, which
    // shows that the window was reused and not made again. Buttons are not pressed twice.
    if (auto* action = main->findChild<QAction*>(control))
        action->trigger();
    QCOMPARE(QApplication::topLevelWidgets().size(), before);
    QVERIFY(app.dialogs.errors().isEmpty());
}

// The popup's heading is an action that serves as a caption, so it must be disabled. The shortcuts
// are checked twice over: as properties of the actions, then by pressing two of them.
void TestAppShell::popupHeadingDisabledAndShortcuts()
{
    TestApp app;
    app.start();
    TForm1* main = app.w().form1;
    QVERIFY(!main->Options1->isEnabled());
    QCOMPARE(main->Options1->text(), QStringLiteral("----Options-----"));
    // Two active actions with one shortcut are ambiguous in Qt, and then neither is triggered.
    // Ctrl+E therefore may belong to one item only.
    QCOMPARE(main->SaveLog1->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
    QVERIFY(main->EvolutionX2->shortcut().isEmpty()); // Ctrl+E belongs to "S&ave Log"
    QCOMPARE(main->NeXgen2->shortcut(), QKeySequence(QStringLiteral("Ctrl+X")));
    QCOMPARE(main->Exit1->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QCOMPARE(main->menuBar()->actions().size(), 3);
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    QTest::keyClick(main, Qt::Key_X, Qt::ControlModifier);
    QVERIFY(app.w().form13->isVisible());
    QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
    // Quitting is counted by the test application instead of ending the process, so the test can
    // go on and compare.
    QCOMPARE(app.quitCount, 1);
}

void TestAppShell::menuItemsWearTheirIconsWhenShown()
{
    TestApp app;
    app.start();
    TForm1* main = app.w().form1;
    QStyle* s = main->style();
    // Taken from the window's own style, so the expected icons follow whatever style the test runs
    // under.
    const QIcon save = s->standardIcon(QStyle::SP_DialogSaveButton);
    // The print icon is looked up in the icon theme first. The fallback must be the one the
    // program uses, or the comparison fails on a system without a theme.
    const QIcon print = QIcon::fromTheme(QStringLiteral("document-print"), s->standardIcon(QStyle::SP_FileIcon));
    const QIcon exit = s->standardIcon(QStyle::SP_DialogCloseButton);
    const QIcon options = s->standardIcon(QStyle::SP_FileDialogDetailedView);
    const QIcon about = s->standardIcon(QStyle::SP_MessageBoxInformation);
    const QIcon clear = s->standardIcon(QStyle::SP_DialogResetButton);
    // QIcon cannot be compared directly, so both are drawn at 16 pixels and the images compared.
    // The null check comes first because two empty icons would also draw alike.
    const auto wears = [](const QAction* item, const QIcon& icon) {
        return !item->icon().isNull() && item->icon().pixmap(16).toImage() == icon.pixmap(16).toImage();
    };
    const QList<QMenu*> barMenus = {main->menuBar()->actions().at(0)->menu(), main->menuBar()->actions().at(1)->menu(),
                                    main->menuBar()->actions().at(2)->menu()};
    // One inner list for each menu, in the order of `menus` below: the three of the menu bar, then
    // the popup. The loop pairs them by index.
    const QList<QList<std::pair<QAction*, QIcon>>> items = {
        {{main->SaveLog1, save}, {main->PrintLog1, print}, {main->PrintAllLogs2, print}, {main->Exit1, exit}},
        {{main->NeXgen1, options}, {main->EvolutionX1, options}, {main->Quorvane1, options}, {main->Consoles1, options}},
        {{main->NeXgen2, about}, {main->EvolutionX2, about}, {main->Quorvane2, about}},
        {{main->SaveLog2, save}, {main->ClearLoh1, clear}, {main->PrintLog2, print}, {main->PrintAllLogs1, print},
         {main->Exit2, exit}, {main->NeXgen3, options}, {main->EvolutionX3, options}, {main->Quorvane3, options},
         {main->Consoles3, options}},
    };
    const QList<QMenu*> menus = barMenus + QList<QMenu*>{main->PopupMenu1};
    for (int i = 0; i < menus.size(); ++i) {
        QMenu* menu = menus[i];
        QVERIFY(menu);
        // The menus are really shown before the icons are looked at, so icons that are put on only
        // when a menu opens count too.
        menu->popup(main->mapToGlobal(QPoint(20, 60)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        for (const auto& [item, icon] : items[i])
            QVERIFY2(wears(item, icon), qPrintable(item->objectName()));
        menu->close();
    }
    // The popup's heading has none.
    QVERIFY(main->Options1->icon().isNull());
}

// guarded() runs the function and turns what it throws into an error dialog. Three kinds of
// exception are tried: one with a server's reply, one that brings its own text, and a plain
// std::runtime_error. Each text gets its full stop, as in the first test.
void TestAppShell::handlerErrorsEndInTheErrorDisplay()
{
    TestApp app;
    app.start();
    QWidget parent;
    guarded(app.dialogs, &parent, [] { throw FtpReplyError(550, QStringLiteral("550 No such file")); });
    guarded(app.dialogs, &parent, [] { throw ConnectionClosedError(); });
    guarded(app.dialogs, &parent, [] { throw std::runtime_error("plain failure"); });
    QCOMPARE(app.dialogs.errors(), (QStringList{"550 No such file.", "Connection Closed Gracefully.", "plain failure."}));
    QCOMPARE(app.dialogs.shown.first().title, QStringLiteral("Quorvane Remote 2"));
}

// The two ways out differ: closing by the title bar deletes the working copies in the program's
// private folder, while the Exit button leaves them. The loop starts a new program for each.
void TestAppShell::closeDeletesWorkingCopiesExitDoesNot()
{
    for (const bool viaTitleBar : {false, true}) {
        TestApp app;
        app.start();
        const QString ini = app.context.paths.privateFile(QStringLiteral("evox.ini"));
        const QString xml = app.context.paths.privateFile(QStringLiteral("nexgen.xml"));
        // Files of the same names in the current folder belong to the user.
        QTemporaryDir cwd;
        const QString before = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        // Four empty files: the private copies and two of the same names in the current folder. A
        // delete by bare file name would hit the latter, and the last two checks would show it.
        for (const QString& path : {ini, xml, cwd.filePath("evox.ini"), cwd.filePath("nexgen.xml")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (viaTitleBar)
            QTest::mouseClick(app.w().form1->titleBar()->findChild<QToolButton*>(QStringLiteral("skinCloseButton")),
                              Qt::LeftButton);
        else
            QTest::mouseClick(app.w().form1->suiButton15, Qt::LeftButton);
        // Put back before the checks, because a failed one leaves the function at once. The
        // process would then stay in a folder that is about to be deleted.
        QDir::setCurrent(before);
        QCOMPARE(app.quitCount, 1);
        // True for the Exit button's run, false for the title bar's.
        QCOMPARE(QFile::exists(ini), !viaTitleBar);
        QCOMPARE(QFile::exists(xml), !viaTitleBar);
        QVERIFY(QFile::exists(cwd.filePath("evox.ini")));
        QVERIFY(QFile::exists(cwd.filePath("nexgen.xml")));
    }
}

// The delete goes by the full path of the settings file in use, not by its name in the current
// folder. One console is set up here, so no question comes first.
void TestAppShell::resetDeletesTheFileTheProgramReads()
{
    TestApp app;
    app.writeSettings("[message]\r\nshowmessage=Yes\r\n[nex]\r\nxboxip=1.2.3.4\r\n");
    app.start();
    QTemporaryDir cwd;
    const QString before = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    {
        QFile other(cwd.filePath("settings.ini"));
        QVERIFY(other.open(QIODevice::WriteOnly));
    }
    // The click comes while the current folder holds a settings.ini of its own, made above. Its
    // file object is closed by then, as the block it lived in has ended.
    QTest::mouseClick(app.w().form1->suiButton16, Qt::LeftButton);
    QDir::setCurrent(before);
    QVERIFY(!QFile::exists(app.context.paths.settingsFile));
    QVERIFY(QFile::exists(cwd.filePath("settings.ini")));
    QCOMPARE(app.w().form2->Edit1->text(), QStringLiteral("1.2.3.4")); // fields keep their values
    QTest::mouseClick(app.w().form1->suiButton16, Qt::LeftButton);      // nothing left to delete: silent
    QVERIFY(app.dialogs.shown.isEmpty());
}

// An options window is only hidden when closed, not destroyed, so text typed but not saved is
// there when it is shown again. The title bar's button and the window's own button both do this,
// and neither ends the program.
void TestAppShell::closeOfOtherWindowsHides()
{
    TestApp app;
    app.start();
    TForm2* nex = app.w().form2;
    nex->showWindow();
    nex->Edit2->setText(QStringLiteral("kept"));
    QTest::mouseClick(nex->titleBar()->findChild<QToolButton*>(QStringLiteral("skinCloseButton")), Qt::LeftButton);
    QVERIFY(!nex->isVisible());
    QCOMPARE(app.quitCount, 0);
    nex->showWindow();
    QCOMPARE(nex->Edit2->text(), QStringLiteral("kept"));
    QTest::mouseClick(nex->suiButton2, Qt::LeftButton);
    QVERIFY(!nex->isVisible());
}

// The other windows are independent for the window manager, yet act as belonging to the main one:
// they have no task-bar entry of their own, and they are minimised and restored with it. The test
// checks the static properties first, then opens two of them and goes through minimise, restore,
// close and reopen.
void TestAppShell::otherWindowsBelongToTheMainWindow()
{
    TestApp app;
    app.start();
    const WindowSet& w = app.w();
    QVERIFY(w.form1->isVisible());
    const QList<QWidget*> tools { w.form2, w.form3,  w.form4,  w.form5,  w.form6,  w.form8,
                                  w.form9, w.form10, w.form12, w.form13, w.form14, w.form15,
                                  w.consolesWindow };
    // The mark is a child object found by name. Only direct children count, so one inside a nested
    // widget would not be taken for the window's own.
    const auto hinted = [](QWidget* window) {
        return window->findChild<QObject*>(QStringLiteral("taskBarHint"), Qt::FindDirectChildrenOnly) != nullptr;
    };

    // One task-bar entry: the main window's, and the start-up message's when it stands alone.
    for (QWidget* window : { static_cast<QWidget*>(w.form1), static_cast<QWidget*>(w.form16) }) {
        QCOMPARE(window->windowType(), Qt::Window);
        // A window that has not been shown may have no native handle yet; there is then no
        // transient parent to check.
        QVERIFY(!window->windowHandle() || !window->windowHandle()->transientParent());
        QVERIFY(!hinted(window));
    }
    QVERIFY(w.form1->windowHandle());
    for (QWidget* window : tools) {
        // Kept in a variable because the checks below use it as their message, to tell which
        // window of the list failed.
        const QByteArray name = window->objectName().toLatin1();
        // An ordinary window, kept above nothing: a click on the main window raises it.
        QVERIFY2(window->windowType() == Qt::Window, name);
        QVERIFY2(!window->windowHandle() || !window->windowHandle()->transientParent(), name);
        QVERIFY2(hinted(window), name);
        // Not a child widget: the main window's style sheet stays out of it.
        QVERIFY2(!window->parentWidget(), name);
        QVERIFY2(!window->isVisible(), name);
    }
    // So is the file browser.
    QCOMPARE(w.mainForm->windowType(), Qt::Window);
    QVERIFY(!w.mainForm->windowHandle() || !w.mainForm->windowHandle()->transientParent());
    QVERIFY(hinted(w.mainForm));

    // Shown and activated from the main window's menu and buttons.
    w.form1->findChild<QAction*>(QStringLiteral("Quorvane1"))->trigger(); // Options > Quorvane
    // Waits for activation and not just visibility: a window that opened behind the main one would
    // be visible all the same.
    QVERIFY(QTest::qWaitForWindowActive(w.form14));
    w.form1->findChild<QPushButton*>(QStringLiteral("browser"))->click();
    QVERIFY(QTest::qWaitForWindowActive(w.mainForm));

    // Minimised with the main window and back with it.
    QTest::mouseClick(w.form1->titleBar()->findChild<QToolButton*>(QStringLiteral("skinMinimizeButton")),
                      Qt::LeftButton);
    // The button belongs to the main window alone; the two opened windows have to follow without
    // being touched.
    QVERIFY(w.form1->isMinimized());
    QVERIFY(w.form14->isMinimized());
    QVERIFY(w.mainForm->isMinimized());
    w.form1->showWindow();
    QVERIFY(!w.form1->isMinimized());
    // Being restored is not enough. A window that came back hidden would not be minimised either,
    // so visibility is checked with it.
    QVERIFY(!w.form14->isMinimized() && w.form14->isVisible());
    QVERIFY(!w.mainForm->isMinimized() && w.mainForm->isVisible());

    // Closing one hides it, and it comes back as it was, still the main window's.
    QTest::mouseClick(w.form14->titleBar()->findChild<QToolButton*>(QStringLiteral("skinCloseButton")), Qt::LeftButton);
    QVERIFY(!w.form14->isVisible());
    w.mainForm->close();
    QVERIFY(!w.mainForm->isVisible());
    QCOMPARE(app.quitCount, 0);
    w.form1->findChild<QAction*>(QStringLiteral("Quorvane1"))->trigger();
    QVERIFY(QTest::qWaitForWindowActive(w.form14));
    // Checked again after the window was hidden and shown, since showing is the moment at which a
    // parent could be set or the mark lost.
    QVERIFY(!w.form14->windowHandle()->transientParent());
    QVERIFY(hinted(w.form14));
    QVERIFY(w.form1->isVisible());
}

// Each row pairs a connect button with the options window that holds its login: suiButton18 takes
// it from form3, suiButton17 from form2.
void TestAppShell::toggleNamesFollowCaptions_data()
{
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<bool>("evolutionX"); // whose options window holds the login
    QTest::newRow("Evolution-X Connect to FTP") << QStringLiteral("suiButton18") << true;
    QTest::newRow("neXgen Connect to FTP") << QStringLiteral("suiButton17") << false;
}

// The button's accessible name has to change with its caption, or a screen reader would go on
// offering "Connect to FTP" on a button that now disconnects. It is checked before connecting,
// while connected and after disconnecting.
void TestAppShell::toggleNamesFollowCaptions()
{
    QFETCH(QString, toggle);
    QFETCH(bool, evolutionX);
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    TestApp app;
    app.start();
    ConnectionOptionsWindow* options = evolutionX ? static_cast<ConnectionOptionsWindow*>(app.w().form3)
                                                  : static_cast<ConnectionOptionsWindow*>(app.w().form2);
    // The login is only typed into the fields, not saved. Connecting uses what the window holds at
    // that moment.
    options->Edit1->setText(console.address());
    options->Edit2->setText(QStringLiteral("xbox"));
    options->Edit3->setText(QStringLiteral("xbox"));
    auto* button = app.w().form1->findChild<QPushButton*>(toggle);
    QVERIFY(button);
    QCOMPARE(accessibleName(button), QStringLiteral("Connect to FTP"));

    button->click();
    // The caption is read only after things have settled, because the click starts work that
    // finishes later.
    QVERIFY(settle());
    // Any dialog here is an error, and its text goes into the failure message to tell why the
    // connection did not come about.
    QVERIFY2(app.dialogs.shown.isEmpty(), qPrintable(app.dialogs.errors().join(QLatin1Char('|'))));
    QCOMPARE(button->text(), QStringLiteral("Disconnect"));
    QCOMPARE(accessibleName(button), QStringLiteral("Disconnect"));

    button->click();
    QVERIFY(settle());
    QCOMPARE(button->text(), QStringLiteral("Connect to FTP"));
    QCOMPARE(accessibleName(button), QStringLiteral("Connect to FTP"));
}

// A field's accessible name comes from the label that has it as its buddy. The test first goes
// through all windows as they are, then changes a label and a title to see that names are not
// copied once and left behind.
void TestAppShell::namesOfEditsAndWindowsFollowTheirCaptions()
{
    TestApp app;
    app.start();
    // Every labelled edit reads as its label does.
    int edits = 0;
    for (QWidget* window : app.allWindows()) {
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (auto* edit = qobject_cast<QLineEdit*>(label->buddy())) {
                QCOMPARE(accessibleName(edit), label->text());
                ++edits;
            }
        }
    }
    // Guards the loop above: if the buddies were lost, it would compare nothing and pass.
    QVERIFY(edits >= 10);

    // A changed label renames its edit, a changed title its window.
    TForm3* evo = app.w().form3;
    evo->Label1->setText(QStringLiteral("Console address"));
    QCOMPARE(accessibleName(evo->Edit1), QStringLiteral("Console address"));
    QCOMPARE(accessibleName(evo), QStringLiteral("Evo-X Options"));
    evo->setWindowTitle(QStringLiteral("Evo-X Options (changed)"));
    QCOMPARE(accessibleName(evo), QStringLiteral("Evo-X Options (changed)"));
}

namespace {

// A settings file of three consoles, Den (current), Hall and Attic.
QByteArray threeConsoles(const QByteArray& sections = {})
{
    return "[message]\r\nshowmessage=Yes\r\n[consoles]\r\norder=1,2,3\r\ncurrent=1\r\nname.1=Den\r\nname.2=Hall\r\n"
           "name.3=Attic\r\n[evo]\r\nxboxip=10.0.0.1\r\ncompsip=10.0.0.100\r\n[evo.2]\r\nxboxip=10.0.0.2\r\n"
           "[evo.3]\r\nxboxip=10.0.0.3\r\n"
           + sections;
}

// Types with key events instead of setText(), so that code listening for a user's edits runs as
// well. The old text is deleted first; an empty `text` thus leaves the field empty.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Whether the end of the box's text is in its view, whole.
bool endIsShown(QPlainTextEdit* box)
{
    // textCursor() returns a copy, so moving it neither scrolls the box nor disturbs the user's
    // own cursor.
    QTextCursor end = box->textCursor();
    end.movePosition(QTextCursor::End);
    // The rectangle is in viewport coordinates and must fit entirely: a last line cut off at the
    // bottom edge counts as not shown.
    const QRect at = box->cursorRect(end);
    return box->viewport()->rect().contains(at);
}

} // namespace

void TestAppShell::addressLinesFollowEverySave_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("typed");
    QTest::newRow("one console") << QByteArray("[message]\r\nshowmessage=Yes\r\n") << "192.168.0.7";
    QTest::newRow("three consoles, the current one") << threeConsoles() << "10.0.0.9";
    QTest::newRow("an address with a port, whole") << threeConsoles() << "192.168.100.200:2121";
}

// Save in "Evo-X Options" shows the saved address at once, whole, and so does picking another
// console and coming back; what is typed and not saved is not shown.
void TestAppShell::addressLinesFollowEverySave()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, typed);
    TestApp app;
    app.writeSettings(settings);
    app.start();
    TForm1* main = app.w().form1;
    // The window has to be on screen before widths and positions are compared further down, since
    // its layout may not be final earlier.
    QVERIFY(QTest::qWaitForWindowExposed(main));
    main->EvolutionX1->trigger();
    TForm3* evo = app.w().form3;
    QVERIFY(QTest::qWaitForWindowExposed(evo));
    // Remembered before typing, so the next comparison can show that the line does not follow
    // unsaved text.
    const QString before = main->Label1->text();
    typeInto(evo->Edit1, typed);
    typeInto(evo->Edit5, QStringLiteral("10.0.0.200"));
    QCOMPARE(main->Label1->text(), before);
    QTest::mouseClick(evo->suiButton2, Qt::LeftButton);
    QCOMPARE(main->Label1->text(), QStringLiteral("Current XBOX IP Address is ") + typed);
    QCOMPARE(main->Label3->text(), QStringLiteral("Computers Network IP Address is 10.0.0.200"));
    // The text's drawn width against the label's own: text() gives the full string even when the
    // end is cut off on screen.
    QVERIFY(main->Label1->fontMetrics().horizontalAdvance(main->Label1->text()) <= main->Label1->width());
    // The picker sits apart from the line: nothing covers its end.
    QVERIFY(!main->Label1->geometry().intersects(main->ConsoleBox->geometry()));
    QVERIFY(!main->Label1->geometry().intersects(main->ConsolesButton->geometry()));
    if (app.context.consoles->count() > 1) {
        QComboBox* box = main->ConsoleBox;
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(main->Label1->text(), QStringLiteral("Current XBOX IP Address is 10.0.0.2"));
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(main->Label1->text(), QStringLiteral("Current XBOX IP Address is ") + typed);
    }
    QVERIFY(app.dialogs.errors().isEmpty());
}

void TestAppShell::pickerShowsWholeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("whole");
    QTest::newRow("two words") << "Living Room" << true;
    // Far too long for the picker, so this row needs the cut; the first one must fit without.
    QTest::newRow("a long name") << "Upstairs bedroom by the window, the one with the big telly" << false;
}

// The picker shows the current console's whole name, or cuts it with "…" where it shows; its
// tool tip has the whole name either way.
void TestAppShell::pickerShowsWholeNames()
{
    QFETCH(QString, name);
    QFETCH(bool, whole);
    TestApp app;
    // The name under test belongs to the second console and that one is current, so the picker
    // also has to start on an entry other than the first.
    app.writeSettings("[message]\r\nshowmessage=Yes\r\n[consoles]\r\norder=1,2\r\ncurrent=2\r\nname.1=Den\r\nname.2="
                      + name.toUtf8() + "\r\n");
    app.start();
    ConsolePicker* picker = app.w().form1->ConsoleBox;
    QVERIFY(QTest::qWaitForWindowExposed(app.w().form1));
    QCOMPARE(picker->currentText(), name);
    if (whole) {
        QCOMPARE(picker->shownText(), name);
    } else {
        // 0x2026 is the single character "…", not three full stops.
        QVERIFY2(picker->shownText().endsWith(QChar(0x2026)), qPrintable(picker->shownText()));
        // Without its last character, the ellipsis, the shown text must be a true beginning of the
        // name: the cut is at the end and not in the middle.
        QVERIFY(name.startsWith(picker->shownText().chopped(1)));
        // A lower bound, so that a picker squeezed down to a letter or two and an ellipsis does
        // not pass.
        QVERIFY(picker->shownText().size() > 10);
    }
    QCOMPARE(picker->toolTip(), QStringLiteral("The console the buttons act on: ") + name);
}

// The log box is about 100 pixels wide, so its lines wrap: each new one is in view whole,
// whether the lines come one by one (the neXgen buttons) or many at once.
void TestAppShell::activityLogShowsItsNewestLine()
{
    HttpRecorder web;
    QVERIFY2(web.start(), qPrintable(web.errorString()));
    TestApp app;
    // The current console's [nex] address points at the recorder, which answers the buttons' web
    // requests in the console's place.
    app.writeSettings(threeConsoles("[nex]\r\nxboxip=" + web.address().toUtf8() + "\r\n"));
    app.start();
    TForm1* main = app.w().form1;
    QVERIFY(QTest::qWaitForWindowExposed(main));
    QPlainTextEdit* log = main->suiMemo1;
    for (int i = 1; i <= 12; ++i) {
        // The two tray buttons take turns: odd rounds press suiButton2, even ones suiButton3.
        // Round 12 is even, which is why the last line checked below says that the tray is closed.
        QTest::mouseClick(i % 2 ? main->suiButton2 : main->suiButton3, Qt::LeftButton);
        // An empty document already counts one block, so the first line leaves the count at 1 and
        // from then on it equals the number of lines. The answer comes in later than the click,
        // hence the waiting comparison.
        QTRY_COMPARE(log->document()->blockCount(), i);
        // Leaves time for layout and scrolling that may follow the new text before the view is
        // looked at.
        QTest::qWait(20);
        QVERIFY2(endIsShown(log), qPrintable(QString::number(i)));
    }
    QCOMPARE(log->document()->lastBlock().text(), QStringLiteral("Den: The DVD Tray is now closed."));
    // Many more presses: the box scrolls with every line.
    for (int i = 13; i <= 52; ++i) {
        QTest::mouseClick(i % 2 ? main->suiButton2 : main->suiButton3, Qt::LeftButton);
        QTRY_COMPARE(log->document()->blockCount(), i);
    }
    QVERIFY(endIsShown(log));
    QTest::qWait(50);
    QVERIFY(endIsShown(log));
    // Shows that the text has outgrown the box. If it all fitted, its end would be in view without
    // any scrolling.
    QVERIFY(log->verticalScrollBar()->value() > 0);
    // Scrolled up to read older lines: the next line still comes into view.
    log->verticalScrollBar()->setValue(0);
    // Makes sure that scrolling up really took the end out of view, so the next line has something
    // to bring back.
    QVERIFY(!endIsShown(log));
    QTest::mouseClick(main->suiButton2, Qt::LeftButton);
    QTRY_COMPARE(log->document()->blockCount(), 53);
    QVERIFY(endIsShown(log));
}

// With several consoles, "Send to neXgen" copies into the current console's neXgen options,
// and they stay there until that window's Save or the program's end: opened from the menu,
// closed and opened again, with another console picked meanwhile, after a Save of Evo-X Options.
void TestAppShell::optionsKeepCopiedValues()
{
    TestApp app;
    // Hall has neXgen values of its own in the file. They differ from what is copied over them, so
    // a window refilled from the file would show at once.
    app.writeSettings(threeConsoles("[nex.2]\r\nxboxip=192.168.0.99\r\nxboxuser=old\r\nxboxxml=/old/\r\n"));
    app.start();
    TForm1* main = app.w().form1;
    QVERIFY(QTest::qWaitForWindowExposed(main));
    ConsoleList& list = *app.context.consoles;
    QComboBox* picker = main->ConsoleBox;
    picker->setFocus();
    // Goes from Den to Hall. The copying below is about a console other than the first, whose
    // sections carry a number.
    QTest::keyClick(picker, Qt::Key_Down);
    QCOMPARE(list.current()->name(), QStringLiteral("Hall"));
    main->EvolutionX1->trigger();
    TForm3* evo = app.w().form3;
    QVERIFY(QTest::qWaitForWindowExposed(evo));
    typeInto(evo->Edit1, QStringLiteral("10.0.0.22"));
    typeInto(evo->Edit2, QStringLiteral("xbox"));
    typeInto(evo->Edit3, QStringLiteral("secret"));
    typeInto(evo->Edit4, QStringLiteral("/E/"));
    QTest::mouseClick(evo->suiButton3, Qt::LeftButton);
    // What the neXgen window has to show from here on. The fifth field is not typed into and not
    // compared.
    const QStringList copied{"10.0.0.22", "xbox", "secret", "/E/"};
    const auto shows = [](ConnectionOptionsWindow* window) {
        return QStringList{window->Edit1->text(), window->Edit2->text(), window->Edit3->text(), window->Edit4->text()};
    };

    main->NeXgen1->trigger();
    TForm2* nex = app.w().form2;
    QVERIFY(QTest::qWaitForWindowExposed(nex));
    QCOMPARE(nex->windowTitle(), QStringLiteral("neXgen Options - Hall"));
    QCOMPARE(shows(nex), copied);
    // Closes the window without saving; the copied values have to outlast that.
    QTest::mouseClick(nex->suiButton2, Qt::LeftButton);
    QVERIFY(!nex->isVisible());
    main->NeXgen1->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(nex));
    QCOMPARE(shows(nex), copied);
    // Another console shows its own; Hall's copy is there again when Hall is picked again.
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down);
    QCOMPARE(nex->windowTitle(), QStringLiteral("neXgen Options - Attic"));
    // Attic has no neXgen section, so its field is empty. Hall's unsaved copy must not leak into
    // it.
    QVERIFY(nex->Edit1->text().isEmpty());
    QTest::keyClick(picker, Qt::Key_Up);
    QCOMPARE(shows(nex), copied);
    // Saving Evo-X Options is a likely moment for the other window to be read again from the file,
    // which would bring the old values back.
    QTest::mouseClick(evo->suiButton2, Qt::LeftButton);
    main->NeXgen1->trigger();
    QCOMPARE(shows(nex), copied);
    // Only its own Save writes them.
    const IniFile ini(app.context.paths.settingsFile);
    // Still the value from the file the test began with: sending, closing, switching and the other
    // window's save have not written the copy.
    QCOMPARE(ini.readString(QStringLiteral("nex.2"), QStringLiteral("xboxip")), QStringLiteral("192.168.0.99"));
    QTest::mouseClick(nex->suiButton1, Qt::LeftButton);
    // Read through the same object as before the save, so the new value shows that the save
    // reached the file.
    QCOMPARE(ini.readString(QStringLiteral("nex.2"), QStringLiteral("xboxip")), QStringLiteral("10.0.0.22"));
    QCOMPARE(ini.readString(QStringLiteral("nex.2"), QStringLiteral("xboxxml")), QStringLiteral("/E/"));
    QCOMPARE(shows(nex), copied);
    QVERIFY(app.dialogs.errors().isEmpty());
}

// The errors are written as they appear in the dialog. The first ends in ")" and gets no full
// stop; the other two have theirs. The third row puts a plain file where the key's folder should
// be, so the key cannot even be looked at.
void TestAppShell::optionsSaveWithAnUnusableKey_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error"); // %1: the key file
    QTest::newRow("key readable by everyone (0644)")
        << "0644" << "The password key %1 is not used: other users have access to it (chmod 600 makes it private)";
    QTest::newRow("a FIFO in the key's place") << "fifo" << "The password key %1 is not used: it is not a regular file.";
    QTest::newRow("a file where the key folder should be") << "file" << "The password key %1 cannot be read.";
}

// Save of either options window with a key that cannot be used: the error tells why, and
// settings.ini keeps every byte (no new address or user beside the old password). The same
// Save goes through once the key is right.
void TestAppShell::optionsSaveWithAnUnusableKey()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    TestApp app;
    const QString keyDir = app.context.paths.secretKeyDir;
    const QString keyFile = keyDir + QStringLiteral("/secret.key");
    const QByteArray keyName = QFile::encodeName(keyFile);
    // Sealing makes the key, so it has to come before the key's bytes are kept and before the key
    // is spoiled.
    const QString sealed = SecretStore(keyDir).seal(QStringLiteral("oldpass"));
    app.writeSettings("[message]\r\nshowmessage=Yes\r\n[evo]\r\nxboxip=10.0.0.1\r\nxboxuser=olduser\r\nxboxpass="
                      + sealed.toLatin1() + "\r\nxboxini=/c/\r\n[nex]\r\nxboxip=10.0.0.1\r\n");
    // Kept to put the key back later. A newly made key could not open what was sealed with this
    // one.
    const QByteArray key = readFile(keyFile);
    QVERIFY(spoilKey(keyDir, fault));
    app.start();
    // Read after start() and not before, so that anything start-up itself writes is not taken for
    // a change made by Save.
    const QByteArray before = readFile(app.context.paths.settingsFile);
    for (ConnectionOptionsWindow* window : {static_cast<ConnectionOptionsWindow*>(app.w().form3),
                                            static_cast<ConnectionOptionsWindow*>(app.w().form2)}) {
        // Emptied for each window, so the single error expected below is the one from this
        // window's save.
        app.dialogs.clear();
        window->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        typeInto(window->Edit1, QStringLiteral("10.0.0.9"));
        typeInto(window->Edit2, QStringLiteral("newuser"));
        typeInto(window->Edit3, QStringLiteral("newpass"));
        typeInto(window->Edit4, QStringLiteral("/e/"));
        QTest::mouseClick(window->saveButton, Qt::LeftButton);
        QCOMPARE(app.dialogs.errors(), QStringList{error.arg(keyFile)});
        QVERIFY(app.dialogs.informations().isEmpty());
        // The whole file is compared, not just the password. To pass, a save must find out that
        // the password cannot be sealed before it writes the address and user that come earlier.
        QCOMPARE(readFile(app.context.paths.settingsFile), before);
    }
    // The address line follows what is saved, so after two refused saves it still shows the old
    // address.
    QCOMPARE(app.w().form1->Label1->text(), QStringLiteral("Current XBOX IP Address is 10.0.0.1"));

    // The key put right, the same Save writes the window whole.
    if (fault == QLatin1String("file"))
        QVERIFY(QFile::remove(keyDir) && QDir().mkpath(keyDir));
    else
        QFile::remove(keyFile);
    // The same bytes go back, and the mode with them: a key that others can read would be refused
    // again, as in the first row.
    QVERIFY(writeFile(keyFile, key));
    QCOMPARE(::chmod(keyName.constData(), 0600), 0);
    app.dialogs.clear();
    // Nothing is typed again. The refused save has left the fields as they were, so this one
    // writes the values entered above.
    QTest::mouseClick(app.w().form3->saveButton, Qt::LeftButton);
    QVERIFY(app.dialogs.errors().isEmpty());
    const IniFile ini(app.context.paths.settingsFile);
    QCOMPARE(ini.readString(QStringLiteral("evo"), QStringLiteral("xboxuser")), QStringLiteral("newuser"));
    // Opened with the restored key: the new password was sealed with it and can be read back.
    QCOMPARE(SecretStore(keyDir).open(ini.readString(QStringLiteral("evo"), QStringLiteral("xboxpass"))),
             QStringLiteral("newpass"));
}

// `passwords` is how many are sealed into the file before the start, `answer` what the user says
// and "none" where no question may come. The question's wording follows the number: "4 saved
// passwords", "1 saved password", "no saved password".
void TestAppShell::resetAsksFirstWithSeveralConsoles_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("passwords"); // sealed into the file before the start
    QTest::addColumn<QString>("answer"); // "none": no question is asked
    QTest::addColumn<QString>("question"); // %1: the settings file
    QTest::newRow("one console: deleted at once") << QByteArray("[message]\r\nshowmessage=Yes\r\n[evo]\r\nxboxip=1.2.3.4\r\n")
                                                  << 1 << "none" << "";
    const QString three = QStringLiteral("Delete the settings of 3 consoles (Den, Hall and Attic) and %2?\n\n%1 is deleted "
                                         "and cannot be brought back. The windows keep what they show until the program "
                                         "ends.");
    // Both places are filled in one call, with "%1" put in for itself: that leaves the mark for
    // the file's path, which is known only when the test runs. Two calls in a row would put the
    // password text in its place.
    QTest::newRow("three consoles, Yes") << threeConsoles() << 4 << "yes" << three.arg("%1", "4 saved passwords");
    QTest::newRow("three consoles, No") << threeConsoles() << 1 << "no" << three.arg("%1", "1 saved password");
    QTest::newRow("three consoles, no password") << threeConsoles() << 0 << "yes" << three.arg("%1", "no saved password");
}

// "Delete Settings" (the Misc group's Reset, not the neXgen Reset beside it) says what it does;
// with several consoles in the file it names them and their saved passwords first, and No keeps
// every byte. With one console it deletes the file at once, as ever.
void TestAppShell::resetAsksFirstWithSeveralConsoles()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, passwords);
    QFETCH(QString, answer);
    QFETCH(QString, question);
    TestApp app;
    app.writeSettings(settings);
    {
        // Lives in a block of its own, so the object is gone before the program starts and reads
        // the file.
        SettingsFile file(app.context.paths.settingsFile, app.context.paths.secretKeyDir);
        // Passwords are put in from the left: one goes to [evo], four reach [nex], [evo.2] and
        // [nex.3] as well. With four, the count in the question has to cover both kinds of section
        // and the numbered ones.
        const QStringList sections{"evo", "nex", "evo.2", "nex.3"};
        for (int i = 0; i < passwords; ++i)
            file.writePassword(sections.at(i), QStringLiteral("xboxpass"), QStringLiteral("pw%1").arg(i));
    }
    app.start();
    TForm1* main = app.w().form1;
    QCOMPARE(main->suiButton16->text(), QStringLiteral("Delete Settings"));
    QVERIFY(main->suiButton16->toolTip().startsWith(QStringLiteral("This will delete your settings file")));
    // The neXgen Reset keeps its short caption, so the two buttons can be told apart.
    QCOMPARE(main->suiButton5->text(), QStringLiteral("Reset"));
    const QByteArray before = readFile(app.context.paths.settingsFile);
    // The answer is laid down before the click, since the question is asked and answered while the
    // click is being handled.
    if (answer != QLatin1String("none"))
        app.dialogs.answerQuestion(answer == QLatin1String("yes"));
    // The settings file was read into `before` just above, so the "no" rows can compare it byte
    // for byte.
    QTest::mouseClick(main->suiButton16, Qt::LeftButton);
    if (answer == QLatin1String("none")) {
        QVERIFY(app.dialogs.shown.isEmpty());
    } else {
        QCOMPARE(app.dialogs.shown.size(), 1);
        QCOMPARE(app.dialogs.shown.first().kind, RecordingDialogs::Kind::Question);
        QCOMPARE(app.dialogs.shown.first().text, question.arg(app.context.paths.settingsFile));
    }
    if (answer == QLatin1String("no"))
        QCOMPARE(readFile(app.context.paths.settingsFile), before);
    else
        QVERIFY(!QFile::exists(app.context.paths.settingsFile));
    // The windows keep what they show until the program ends.
    QCOMPARE(app.context.consoles->count(), answer == QLatin1String("none") ? 1 : 3);
}

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// generated code for the Q_OBJECT class, which is required here because the class is declared in a
// source file and not in a header.
QTEST_MAIN(TestAppShell)
#include "test_app.moc"
