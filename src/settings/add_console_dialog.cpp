#include "settings/add_console_dialog.h"

#include "platform/dialogs/error_display.h"
#include "platform/errors.h"
#include "platform/secret/secret_store.h"
#include "platform/skin/controls.h"
#include "platform/text/ansi_text.h"
#include "platform/text/list_text.h"
#include "services/app_services.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/settings_file.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QSize kClientSize(440, 410);
const int kFieldLeft = 172;
const int kFieldWidth = 260;
const int kRowHeight = 28;

const QString kUntested = QStringLiteral(
    "Test logs in with these details, looks for evox.ini and nexgen.xml in the folders above and in the "
    "console's drives, and asks the neXgen page. Nothing on the console is changed.");

// Server text as the dialog shows it: the console's own characters, one line, and no control
// character (a stranger's greeting may hold escape sequences).
QString shown(QString text)
{
    text = ansi::readableServerText(text).trimmed();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    return ansi::withoutControls(text);
}

// The host of an "XBOX IP" text without its port: the neXgen pages are on the web port.
QString hostOf(const QString& address)
{
    if (address.startsWith(QLatin1Char('['))) {
        const qsizetype end = address.indexOf(QLatin1Char(']'));
        return end > 0 ? address.left(end + 1) : address;
    }
    return address.count(QLatin1Char(':')) == 1 ? address.section(QLatin1Char(':'), 0, 0) : address;
}

QComboBox* makeFolderBox(QWidget* parent, const char* name, QLabel* label, const QRect& geometry, const QString& hint)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(true);
    // What is typed stays typed; the list holds only the folders a Test found.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setGeometry(geometry);
    box->setToolTip(hint);
    box->setAccessibleName(label->text());
    label->setBuddy(box);
    return box;
}

} // namespace

AddConsoleDialog::AddConsoleDialog(AppServices& context)
    : SkinnedWindow(QStringLiteral("Add Console"), kClientSize, SkinnedWindow::CloseButton)
    , m_context(context)
{
    setObjectName(QStringLiteral("AddConsoleDialog"));
    buildControls();
    centreOnScreen();
}

AddConsoleDialog::~AddConsoleDialog()
{
    stopTest();
}

void AddConsoleDialog::buildControls()
{
    const int top = contentTop() + 10;
    int row = 0;
    const auto field = [&](const char* labelName, const char* name, const QString& caption, const QString& hint) {
        const int y = top + kRowHeight * row++;
        QLabel* label = makeBoldLabel(this, labelName, caption, QPoint(8, y + 3));
        return makeLabelledEdit(this, name, label, QRect(kFieldLeft, y, kFieldWidth, 21), hint);
    };
    NameEdit = field("NameLabel", "NameEdit", QStringLiteral("Name"),
                     QStringLiteral("How the program names the console: in the picker, the lists and the log."));
    AddressEdit = field("AddressLabel", "AddressEdit", QStringLiteral("XBOX IP"),
                        QStringLiteral("The console's address, as 192.168.0.5; \":port\" after it for an FTP port "
                                       "other than 21."));
    UserEdit = field("UserLabel", "UserEdit", QStringLiteral("Username"),
                     QStringLiteral("The EvolutionX FTP user name (EvolutionX's own is xbox)."));
    PasswordEdit = field("PasswordLabel", "PasswordEdit", QStringLiteral("Password"),
                         QStringLiteral("The EvolutionX FTP password (EvolutionX's own is xbox); saved sealed."));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    NexAddressEdit = field("NexAddressLabel", "NexAddressEdit", QStringLiteral("neXgen address"),
                           QStringLiteral("Where the neXgen web pages are; it follows XBOX IP (without its port) "
                                          "until you type here."));

    const auto folderRow = [&](const char* labelName, const char* name, const QString& caption, const QString& hint) {
        const int y = top + kRowHeight * row++;
        QLabel* label = makeBoldLabel(this, labelName, caption, QPoint(8, y + 3));
        return makeFolderBox(this, name, label, QRect(kFieldLeft, y, kFieldWidth, 22), hint);
    };
    EvoxFolderBox = folderRow("EvoxFolderLabel", "EvoxFolderBox", QStringLiteral("EvolutionX folder (evox.ini)"),
                              QStringLiteral("The folder that holds evox.ini, ending with \"/\" (often /C/); Test "
                                             "finds it."));
    NexgenFolderBox = folderRow("NexgenFolderLabel", "NexgenFolderBox", QStringLiteral("neXgen folder (nexgen.xml)"),
                                QStringLiteral("The folder that holds nexgen.xml, ending with \"/\" (often /C/); "
                                               "Test finds it."));

    CurrentBox = makeCheckBox(this, "CurrentBox", QStringLiteral("Make it the current console"),
                              QRect(kFieldLeft, top + kRowHeight * row++, kFieldWidth, 20));
    CurrentBox->setToolTip(QStringLiteral("The main window's buttons act on the current console."));

    const int resultTop = top + kRowHeight * row + 2;
    TestResult = new QLabel(this);
    TestResult->setObjectName(QStringLiteral("TestResult"));
    TestResult->setAccessibleName(QStringLiteral("Test result"));
    // The console's text is shown as text, never read as markup.
    TestResult->setTextFormat(Qt::PlainText);
    TestResult->setWordWrap(true);
    TestResult->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TestResult->setFrameShape(QFrame::StyledPanel);
    TestResult->setMargin(4);
    TestResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TestResult->setGeometry(8, resultTop, kClientSize.width() - 16, 84);

    const int buttonTop = resultTop + 84 + 10;
    TestButton = makeButton(this, "TestButton", QStringLiteral("Test"), QRect(8, buttonTop, 96, 27),
                            QStringLiteral("Logs in, finds evox.ini and nexgen.xml and asks the neXgen page; "
                                           "nothing is saved."));
    OkButton = makeButton(this, "OkButton", QStringLiteral("OK"),
                          QRect(kClientSize.width() - 8 - 96 - 8 - 96, buttonTop, 96, 27),
                          QStringLiteral("Adds the console to the list and saves it."));
    CancelButton = makeButton(this, "CancelButton", QStringLiteral("Cancel"),
                              QRect(kClientSize.width() - 8 - 96, buttonTop, 96, 27));

    // The neXgen pages are on the same console: its address follows until it is typed itself.
    connect(AddressEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_nexAddressTyped)
            NexAddressEdit->setText(hostOf(text));
    });
    connect(NexAddressEdit, &QLineEdit::textEdited, this, [this] { m_nexAddressTyped = true; });

    Dialogs& dialogs = *m_context.dialogs;
    connectGuarded(dialogs, TestButton, &QPushButton::clicked, this, &AddConsoleDialog::testClick);
    connectGuarded(dialogs, OkButton, &QPushButton::clicked, this, &AddConsoleDialog::okClick);
    connectGuarded(dialogs, CancelButton, &QPushButton::clicked, this, &AddConsoleDialog::cancelClick);
}

void AddConsoleDialog::clearFields()
{
    stopTest();
    m_heard.reset();
    m_nexAddressTyped = false;
    for (QLineEdit* edit : { NameEdit, AddressEdit, UserEdit, PasswordEdit, NexAddressEdit })
        edit->clear();
    for (QComboBox* box : { EvoxFolderBox, NexgenFolderBox }) {
        box->clear();
        box->setEditText(QString());
    }
    // The log-in is the same on every console of a party, as a rule.
    const ConsoleProfile::Values& current = m_context.consoles->current()->evoProfile().values();
    const bool known = !current.user.isEmpty();
    UserEdit->setText(known ? current.user : QStringLiteral("xbox"));
    PasswordEdit->setText(known ? current.password : QStringLiteral("xbox"));
    // The first console set up is the one to work with; later ones join the list.
    CurrentBox->setChecked(current.address.trimmed().isEmpty());
    TestResult->setText(kUntested);
    NameEdit->setFocus();
}

void AddConsoleDialog::startNew()
{
    clearFields();
}

void AddConsoleDialog::startFound(const QString& ftpAddress, const QString& webAddress, const QString& greeting,
                                  int webStatus, bool webAnswered)
{
    clearFields();
    // What answered the scan is the new console's first news, as a Test's would be.
    ConsoleCheckResult heard;
    heard.ftpAnswered = !greeting.isEmpty();
    heard.greeting = greeting;
    heard.webAsked = webAnswered;
    heard.webAnswered = webAnswered;
    heard.webStatus = webStatus;
    m_heard = heard;
    m_heardAddress = ftpAddress;
    m_heardNexAddress = webAddress;
    NameEdit->setText(hostOf(ftpAddress));
    AddressEdit->setText(ftpAddress);
    NexAddressEdit->setText(webAddress);
    m_nexAddressTyped = webAddress != hostOf(ftpAddress);
    QStringList parts;
    parts << (greeting.isEmpty() ? QStringLiteral("FTP: no answer") : QStringLiteral("FTP: ") + shown(greeting));
    parts << (webAnswered ? QStringLiteral("neXgen page: answered") : QStringLiteral("neXgen page: no answer"));
    TestResult->setText(
        QStringLiteral("Find Consoles heard: %1. Test finds the folders.").arg(parts.join(QStringLiteral("; "))));
    NameEdit->selectAll();
}

void AddConsoleDialog::stopTest()
{
    // A result still on its way belongs to a run that is over.
    ++m_testRun;
    m_testStop.request_stop();
    m_testing = false;
    TestButton->setEnabled(true);
}

QCoro::Task<> AddConsoleDialog::testClick()
{
    if (AddressEdit->text().trimmed().isEmpty())
        throw QrError(QStringLiteral("Type the console's XBOX IP first"));
    stopTest();
    ConsoleCheckRequest request;
    request.address = AddressEdit->text();
    request.user = UserEdit->text();
    request.password = PasswordEdit->text();
    request.evoxFolder = EvoxFolderBox->currentText();
    request.nexgenFolder = NexgenFolderBox->currentText();
    request.nexgenAddress = NexAddressEdit->text();
    // Within the answer time limit of settings.ini [ftp] timeout, as every other connection.
    request.replyTimeoutMs = m_context.settingsAtStart.readNumber(Settings::ftp, Settings::timeout) * 1000;

    m_testStop = std::stop_source();
    const std::stop_token stop = m_testStop.get_token();
    const int run = m_testRun;
    const QPointer<AddConsoleDialog> self(this);
    m_testing = true;
    TestButton->setEnabled(false);
    TestResult->setText(QStringLiteral("Testing %1...").arg(request.address));
    const QString address = request.address;
    const QString nexAddress = request.nexgenAddress;

    const ConsoleCheckResult result = co_await checkConsole(request, stop);
    // Closed, cancelled or tried again meanwhile: this result is nobody's any more.
    if (!self || run != m_testRun)
        co_return;
    m_testing = false;
    TestButton->setEnabled(true);
    m_heard = result;
    m_heardAddress = address;
    m_heardNexAddress = nexAddress;
    showResult(result);
}

void AddConsoleDialog::offerFolders(QComboBox* box, const ConsoleCheckResult::Search& search, const QStringList& roots,
                                    QStringList& said)
{
    QString typed = search.typedFolder;
    QStringList offered;
    if (search.inTyped) {
        // Joined in front of the file's name, the folder needs its closing "/".
        if (!typed.endsWith(QLatin1Char('/')))
            typed += QLatin1Char('/');
        offered << typed;
    }
    offered << search.foundIn;

    const QString where = search.typedListed || search.typedFolder.isEmpty()
        ? search.typedFolder
        : QStringLiteral("%1 (no such folder)").arg(search.typedFolder);
    if (search.inTyped) {
        QString text = QStringLiteral("%1 found in %2").arg(search.file, search.typedFolder);
        if (typed != search.typedFolder)
            text += QStringLiteral(" (the field now reads %1)").arg(typed);
        if (!search.foundIn.isEmpty())
            text += QStringLiteral(", also in %1").arg(listText(search.foundIn));
        said << text;
    } else if (!search.foundIn.isEmpty()) {
        said << (search.typedFolder.isEmpty()
                     ? QStringLiteral("%1 found in %2").arg(search.file, listText(search.foundIn))
                     : QStringLiteral("%1 not in %2, found in %3 (the field now reads %4)")
                           .arg(search.file, where, listText(search.foundIn), search.foundIn.first()));
    } else {
        const QString drives
            = (roots.size() == 1 ? QStringLiteral("the drive ") : QStringLiteral("the drives ")) + listText(roots);
        if (roots.isEmpty())
            said << (search.typedFolder.isEmpty()
                         ? QStringLiteral("%1 not found (the server lists no drives)").arg(search.file)
                         : QStringLiteral("%1 not in %2 (the server lists no drives)").arg(search.file, where));
        else
            said << (search.typedFolder.isEmpty()
                         ? QStringLiteral("%1 not found in %2").arg(search.file, drives)
                         : QStringLiteral("%1 not in %2 nor in %3").arg(search.file, where, drives));
    }
    if (offered.isEmpty())
        return;
    box->clear();
    box->addItems(offered);
    // A field that named no folder holding the file gets the first one found.
    box->setEditText(offered.first());
}

void AddConsoleDialog::showResult(const ConsoleCheckResult& result)
{
    QStringList parts;
    if (!result.ftpAnswered) {
        parts << QStringLiteral("FTP: no answer: ") + shown(result.ftpFailure);
    } else if (!result.loggedIn) {
        parts << QStringLiteral("FTP: %1").arg(shown(result.greeting))
              << QStringLiteral("log-in refused: ") + shown(result.ftpFailure);
    } else {
        parts << QStringLiteral("FTP: %1").arg(shown(result.greeting));
        if (!result.ftpFailure.isEmpty())
            parts << QStringLiteral("the search stopped: ") + shown(result.ftpFailure);
        offerFolders(EvoxFolderBox, result.evox, result.roots, parts);
        offerFolders(NexgenFolderBox, result.nexgen, result.roots, parts);
    }
    if (!result.webAsked)
        parts << QStringLiteral("neXgen page: not asked (no neXgen address)");
    else if (result.webAnswered)
        parts << QStringLiteral("neXgen page: answered");
    else if (result.webStatus > 0)
        parts << QStringLiteral("neXgen page: ") + shown(result.webFailure);
    else
        parts << QStringLiteral("neXgen page: no answer: ") + shown(result.webFailure);
    TestResult->setText(parts.join(QStringLiteral("; ")));
}

void AddConsoleDialog::okClick()
{
    const QString name = NameEdit->text().trimmed();
    if (name.isEmpty())
        throw QrError(QStringLiteral("Type a name for the new console"));
    ConsoleList& list = *m_context.consoles;
    // The list would name it "Console <n>" without a word.
    if (list.byName(name))
        throw QrError(
            QStringLiteral("A console is already called \"%1\"; the new one needs a name of its own").arg(name));
    // Sealed before anything is written: a key that cannot be used stops the save here, and the
    // settings file stays as it was.
    if (!PasswordEdit->text().isEmpty())
        SecretStore(m_context.paths.secretKeyDir).seal(PasswordEdit->text());
    stopTest();

    Console* const before = list.current();
    Console* console = list.add(name);
    // The computer's own address is the same for every console.
    const ConsoleProfile::Values& currentEvo = before->evoProfile().values();
    const ConsoleProfile::Values& currentNex = before->nexProfile().values();
    console->evoProfile().setValues({ AddressEdit->text(), UserEdit->text(), PasswordEdit->text(),
                                      EvoxFolderBox->currentText(), currentEvo.computerIp });
    console->nexProfile().setValues({ NexAddressEdit->text(), UserEdit->text(), PasswordEdit->text(),
                                      NexgenFolderBox->currentText(), currentNex.computerIp });
    if (CurrentBox->isChecked())
        list.setCurrent(console);
    try {
        SettingsFile settings(m_context.paths.settingsFile, m_context.paths.secretKeyDir);
        list.saveList(settings);
    } catch (...) {
        // Not in the file, so not in the list: the next save takes out what part of it got written.
        list.remove(console);
        list.setCurrent(before);
        throw;
    }
    // What the Test heard of it is the first news of it.
    if (m_heard && m_heardAddress == AddressEdit->text()) {
        if (m_heard->ftpAnswered)
            console->noteFtp(m_heard->greeting);
        else if (!m_heard->ftpFailure.isEmpty())
            console->noteFtp(QString(), m_heard->ftpFailure);
    }
    if (m_heard && m_heard->webAsked && m_heardNexAddress == NexAddressEdit->text())
        console->noteWeb(m_heard->webStatus, m_heard->webFailure);
    hide();
    emit consoleAdded(console);
}

void AddConsoleDialog::cancelClick()
{
    close();
}

void AddConsoleDialog::closeEvent(QCloseEvent* event)
{
    stopTest();
    SkinnedWindow::closeEvent(event);
}

void AddConsoleDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    SkinnedWindow::keyPressEvent(event);
}
