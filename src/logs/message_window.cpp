/*
 * Shows the start-up message, which decides when the main window appears, and fetches the latest
 * news over FTP. FormCreate() reads the stored choice and either goes straight to the main window
 * or puts this window up as application modal; OK, Cancel and the title-bar close then end that
 * state through endModal(). Get News runs as a coroutine: log in, download to a private file, show
 * the text, delete the file. The News events only change the text in the box.
 */
#include "logs/message_window.h"

#include "services/app_services.h"
#include "platform/dialogs/error_display.h"
#include "platform/ftp/ftp_client.h"
#include "platform/skin/controls.h"
#include "platform/text/ansi_text.h"

#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QScopeGuard>

namespace {

const QString kGettingMessage = QStringLiteral("Getting Latest Message!");
const QString kCheckConnection = QStringLiteral("Please Check Your Internet Connection.");
const QString kNewsFile = QStringLiteral("remote.news");
constexpr qint64 kMaxNewsSize = 16 * 1024 * 1024;

} // namespace

TForm16::TForm16(AppServices& context)
    : SkinnedWindow(QStringLiteral("Message..."), QSize(242, 224), CloseButton)
    , m_context(context)
    , m_settings(context.paths.settingsFile, context.paths.secretKeyDir)
{
    setObjectName(QStringLiteral("TForm16"));
    const int top = contentTop() + 4;
    suiMemo1 = new QPlainTextEdit(this);
    suiMemo1->setObjectName(QStringLiteral("suiMemo1"));
    suiMemo1->setGeometry(8, top, 225, 121);
    suiMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    suiMemo1->setPlainText(releaseNotes().join(QLatin1Char('\n')));
    suiMemo1->setAccessibleName(QStringLiteral("Message"));
    // Lets eventFilter() see the box's key presses before the box does.
    suiMemo1->installEventFilter(this);

    const int buttonTop = top + 121 + 8;
    suiButton1 = makeButton(this, "suiButton1", QStringLiteral("OK"), QRect(8, buttonTop, 72, 25));
    suiButton3 = makeButton(this, "suiButton3", QStringLiteral("Get News"), QRect(85, buttonTop, 72, 25));
    suiButton2 = makeButton(this, "suiButton2", QStringLiteral("Cancel"), QRect(162, buttonTop, 72, 25));
    suiCheckBox1 = new QCheckBox(QStringLiteral("Do not Show this again."), this);
    suiCheckBox1->setObjectName(QStringLiteral("suiCheckBox1"));
    suiCheckBox1->setGeometry(8, buttonTop + 31, 220, 17);
    suiEdit1 = new QLineEdit(this);
    suiEdit1->setObjectName(QStringLiteral("suiEdit1"));
    // Never shown; it carries the stored value as text between FormCreate() and the OK handler.
    suiEdit1->hide();
    News = new FtpClient(this);
    News->setObjectName(QStringLiteral("News"));
    connectNewsEvents();
    // Read once here, so a changed news account takes effect only after a restart, as the error
    // text in suiButton3Click() tells the user.
    m_newsHost = m_settings.read(Settings::news, Settings::newsHost);
    m_newsUser = m_settings.read(Settings::news, Settings::newsUser);
    m_newsPassword = m_settings.readPassword(Settings::news, Settings::newsPassword);

    connectGuarded(*m_context.dialogs, suiButton1, &QPushButton::clicked, this, &TForm16::suiButton1Click);
    connectGuarded(*m_context.dialogs, suiButton2, &QPushButton::clicked, this, &TForm16::suiButton2Click);
    connectGuarded(*m_context.dialogs, suiButton3, &QPushButton::clicked, this, &TForm16::suiButton3Click);
    centreOnScreen();
}

TForm16::~TForm16() = default;

QStringList TForm16::releaseNotes()
{
    return {
        QStringLiteral("--Fixes--"),
        QStringLiteral("No actual real fixes yet, just some code "),
        QStringLiteral("things."),
        QStringLiteral("--Added--"),
        QStringLiteral("Print Support"),
        QStringLiteral("A message retrieving service, just to get "),
        QStringLiteral("any new news."),
        QStringLiteral("Some misc. save things."),
        QStringLiteral("The theme support, very limited."),
        QStringLiteral("--Future--"),
        QStringLiteral("Install EvoX from PC"),
        QStringLiteral("Format HDD from FTP"),
        QStringLiteral("Better theme Support"),
        QStringLiteral("Support for the new dashboard Avalaunch"),
        QStringLiteral("And whatever else I think of."),
        QString(),
        QStringLiteral("Greets to everybody in the xbox scene."),
        QString(),
        QStringLiteral("Please report bugs etc.."),
    };
}

void TForm16::FormCreate()
{
    suiEdit1->setText(m_settings.read(Settings::message, Settings::showmessage));
    const QString value = suiEdit1->text();
    // The comparison is exact, case included: "yes" matches neither this test nor the next one and
    // falls through to the end.
    if (value == QLatin1String("Yes")) {
        showMainWindow();
        return;
    }
    if (value == QLatin1String("No") || value.isEmpty()) {
        // Modal until OK, Cancel or its close button ends it; the main window comes after.
        setWindowModality(Qt::ApplicationModal);
        showWindow();
        // From here on the first endModal() call returns true, which is how closeEvent() knows
        // that the main window is still to come.
        m_modalAtStart = true;
    }
    // Any other value: the main window is shown when the event loop starts.
}

// Ends the modal start-up state and tells whether there was one. The flag is cleared on the way,
// so only the first call after start-up returns true and a later close of the window does not
// bring up the main window.
bool TForm16::endModal()
{
    if (!m_modalAtStart)
        return false;
    m_modalAtStart = false;
    setWindowModality(Qt::NonModal);
    return true;
}

void TForm16::showMainWindow()
{
    if (mainWindowShower)
        mainWindowShower();
}

void TForm16::suiButton1Click()
{
    // An unticked box stores "No", which makes FormCreate() show the message again at the next
    // start.
    suiEdit1->setText(suiCheckBox1->isChecked() ? QStringLiteral("Yes") : QStringLiteral("No"));
    // A settings file that cannot be written must not keep the user here, where only Cancel,
    // which quits, would get out: the error is told, then start-up goes on as after any OK.
    try {
        m_settings.write(Settings::message, Settings::showmessage, suiEdit1->text());
    } catch (const QrError& error) {
        showDefaultError(*m_context.dialogs, this, error.text());
    }
    // Hidden before endModal(), because Qt does not apply a change of modality to a visible
    // window. hide() sends no close event, so closeEvent() does not ask for the main window a
    // second time.
    hide();
    endModal();
    showMainWindow();
}

// Stores nothing, so the choice from earlier runs stands. The result of endModal() is dropped on
// purpose of quitting: the main window is not requested here.
void TForm16::suiButton2Click()
{
    hide();
    m_context.quit();
    endModal();
}

void TForm16::connectNewsEvents()
{
    News->setPort(21);
    // Active mode: the server opens the data connection back to this machine.
    News->setPassive(false);
    // USER and PASS, then PORT and RETR: no transfer type and nothing else before the download.
    News->setBareLogin(true);
    connect(News, &FtpClient::hostResolved, this, &TForm16::NewsHostResolved);
    // The byte count is ignored, as the box shows no progress figures. Anything that is not a read
    // counts as sent.
    connect(News, &FtpClient::work, this, [this](FtpClient::WorkMode mode, qint64) {
        mode == FtpClient::WorkMode::Read ? NewsPacketRecvd() : NewsPacketSent();
    });
}

// Runs one fetch from login to displayed text. The flag covers the whole coroutine, including the
// time it is suspended, while isOpen() also turns a press away when a connection is still open
// after an earlier fetch.
QCoro::Task<> TForm16::suiButton3Click()
{
    // A press while a fetch is under way is ignored.
    if (m_newsFetching || News->isOpen())
        co_return;
    // Tested before any network work. The box gets the general connection text, and the exception
    // names the settings file and the keys to add.
    if (m_newsHost.isEmpty()) {
        NewsConnectionFailed();
        throw QrError(QStringLiteral("No news server is configured. Add a section [news] to %1 with the keys "
                                     "host (a name or address, \"host:port\" for another port than 21), user and "
                                     "password, then start the program again")
                          .arg(m_context.paths.settingsFile));
    }
    m_newsFetching = true;
    // The guard lives in the coroutine's frame, so the flag is cleared after success and after an
    // exception alike; left set, it would block every later press.
    auto done = qScopeGuard([this] { m_newsFetching = false; });

    News->setHost(m_newsHost);
    News->setUser(m_newsUser);
    News->setPassword(m_newsPassword);
    // Both handlers put their text in the box and rethrow, so the caller still receives the
    // original error. The host error is caught first because C++ takes the first handler that
    // matches.
    try {
        co_await News->connectAndLogin();
    } catch (const HostNotFoundError&) {
        NewsInvalidHost();
        throw;
    } catch (const QrError&) {
        NewsConnectionFailed();
        throw;
    }
    co_await NewsConnect();
}

void TForm16::NewsHostResolved()
{
    suiMemo1->setPlainText(kGettingMessage);
}

QCoro::Task<> TForm16::NewsConnect()
{
    suiMemo1->clear();
    suiMemo1->setPlainText(kGettingMessage);
    // The same name is used for the file on the server and for its copy in the private folder.
    const QString local = m_context.paths.privateFile(kNewsFile);
    // Closed after a failed download too, so that the next press starts afresh.
    auto failed = qScopeGuard([this, local] {
        News->closeConnection();
        QFile::remove(local);
        QFile::remove(local + QStringLiteral(".part"));
    });
    // A copy left from an earlier run is removed before the download. If that fails, the exception
    // leaves through the guard above, which closes the connection.
    if (QFile::exists(local) && !QFile::remove(local))
        throw FileError(QStringLiteral("Cannot replace file \"%1\".").arg(local));
    // The news is a few lines; a file past the limit is refused before it is read.
    co_await News->retrieveToFile(kNewsFile, local, kMaxNewsSize, FtpClient::AskSize::No);
    // The file is complete from here on. NewsSuccess() has its own guard, which deletes the file
    // and ends the session with quit() instead of closeConnection().
    failed.dismiss();
    NewsSuccess();
}

void TForm16::NewsPacketRecvd()
{
    suiMemo1->setPlainText(kGettingMessage);
}

void TForm16::NewsPacketSent()
{
    suiMemo1->setPlainText(kGettingMessage);
}

void TForm16::NewsSuccess()
{
    const QString local = m_context.paths.privateFile(kNewsFile);
    // Declared before the QFile, so it is destroyed after it: the file is already closed when it
    // is removed, even if an exception leaves early. Windows refuses to delete a file that is
    // still open this way.
    auto cleanUp = qScopeGuard([this, local] {
        QFile::remove(local);
        // Closing lets a later press fetch the news again.
        News->quit();
    });
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file \"%1\". %2").arg(local, file.errorString()));
    // One line of the box per line of the file, whichever line ends it uses.
    QString text = ansi::fromUtf8OrWindows1252(file.readAll());
    file.close();
    // The pairs must go first. "a\r\nb\rc" becomes "a\nb\nc"; replacing the single \r first would
    // turn the pair into two line breaks and add an empty line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Only the last line break is dropped, so a file ending in two keeps one empty line.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    suiMemo1->setPlainText(text);
}

void TForm16::NewsInvalidHost()
{
    suiMemo1->setPlainText(kCheckConnection);
}

void TForm16::NewsConnectionFailed()
{
    suiMemo1->setPlainText(kCheckConnection);
}

void TForm16::closeEvent(QCloseEvent* event)
{
    // The title-bar close stores nothing; start-up goes on to the main window.
    event->accept();
    // False once OK or Cancel has ended the start-up state, or when FormCreate() never entered it;
    // the window then simply closes.
    if (endModal())
        showMainWindow();
}

bool TForm16::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == suiMemo1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return and the keypad's Enter are swallowed, so neither key can break a line in the box.
        // Other keys go on to the base class filter.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return SkinnedWindow::eventFilter(watched, event);
}
