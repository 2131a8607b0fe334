#include "browser/browser_window.h"

#include "browser/queue_panel.h"
#include "browser/transfer_list_model.h"
#include "platform/dialogs/error_display.h"
#include "platform/errors.h"
#include "platform/files/local_files.h"
#include "platform/ftp/ftp_client.h"
#include "platform/text/ansi_text.h"
#include "services/app_services.h"
#include "services/console_list.h"
#include "services/console_push.h"
#include "services/console_transfers.h"
#include "services/queue_store.h"
#include "services/console_profile.h"
#include "services/transfer_settings.h"
#include "transfer/file_jobs.h"
#include "transfer/listing_item.h"
#include "transfer/local_name.h"
#include "transfer/remote_tree.h"
#include "transfer/transfer_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScopeGuard>

// The browser's own single transfers and Abort, and the consoles' queues: the window's wiring to
// them, the folder transfers and the pushes to several consoles.

// The questions of every console's queue, each shown as a box over the browser. The question
// queue opens one at a time and keeps what was answered for the rest.
class WindowPolicy : public TransferPolicy
{
public:
    WindowPolicy(Dialogs& dialogs, QWidget* window)
        : m_dialogs(dialogs)
        , m_window(window)
    {
    }
    QCoro::Task<TransferAnswer> ask(TransferQuestion question) override
    {
        const ChoiceQuestion shown = questionText(question);
        const ChoiceAnswer pressed = co_await m_dialogs.choose(m_window, shown);
        co_return answerOf(question, pressed);
    }

private:
    Dialogs& m_dialogs;
    QPointer<QWidget> m_window;
};

namespace {

const QString kAllFiles = QStringLiteral("All files(*.*) (*)");

} // namespace

// Made and deleted here, where the policy's class is known.
void TMainForm::makePolicy()
{
    m_policy.reset(new WindowPolicy(*m_context.dialogs, this));
    m_context.transfers->setPolicy(m_policy.get());
}

void TMainForm::PolicyDelete::operator()(WindowPolicy* policy) const
{
    delete policy;
}

// ---- Transfers ----

QCoro::Task<> TMainForm::download(QString name)
{
    // One rule for local names, the queue's: "." and ".." or a name ending in "/" would name a
    // folder, not a file, and are refused before anything is asked or sent.
    bool renamed = false;
    const std::optional<QString> local = name.endsWith(QLatin1Char('/')) ? std::nullopt : safeLocalName(name, &renamed);
    if (!local)
        throw QrError(QStringLiteral("\"%1\" names a folder, not a file; it cannot be saved as one.")
                          .arg(ansi::readableServerText(name)));
    FileDialogOptions options;
    options.filter = kAllFiles;
    // The name is offered as a full path in the folder used last: a listed name such as "~user"
    // can never pick the folder itself.
    options.initialName = QDir(LastLocalFolder).filePath(*local);
    options.confirmOverwrite = true;
    const std::optional<QString> path = m_context.dialogs->saveFile(this, options);
    if (!path)
        co_return;
    const QString target = *path;
    if (renamed)
        appendLog(QStringLiteral("%1 is saved as %2.").arg(ansi::readableServerText(name), QDir::toNativeSeparators(target)));
    setLastLocalFolder(QFileInfo(target).absolutePath());
    co_await IdFTP1->setTransferType(FtpClient::TransferType::Image);
    ExpectedSize = co_await IdFTP1->size(name);
    const qint64 announced = ExpectedSize;
    // What an earlier attempt received is offered first: starting over would throw it away.
    qint64 resumeFrom = 0;
    const qint64 partial = partialBytesOf(target);
    if (partial > 0 && (announced < 0 || partial < announced)) {
        const QString where = QDir::toNativeSeparators(partialPathOf(target));
        ChoiceQuestion question;
        question.text = announced >= 0
                            ? QStringLiteral("%1 holds %2 of %3 bytes from an earlier download.").arg(where).arg(partial).arg(announced)
                            : QStringLiteral("%1 holds %2 bytes from an earlier download.").arg(where).arg(partial);
        question.buttons = {QStringLiteral("Resume"), QStringLiteral("Overwrite"), QStringLiteral("Cancel")};
        question.defaultButton = 0;
        question.cancelButton = 2;
        const ChoiceAnswer pressed = co_await m_context.dialogs->choose(this, question);
        const int answer = pressed.button;
        if (answer == 2)
            co_return;
        if (answer == 0)
            resumeFrom = partial;
    }
    m_resumedAt = resumeFrom;
    m_singleTransfer = true;
    const auto ended = qScopeGuard([this] { m_singleTransfer = false; });
    try {
        // Received beside the target; what was there stays until the whole file is in.
        const DownloadJob job{name, target, announced, resumeFrom};
        co_await downloadToPart(*IdFTP1, job);
    } catch (const QrError& e) {
        // The status panel tells the failure, never the completion the end of the data reported.
        setStatus(e.text(), true);
        throw;
    }
}

QCoro::Task<> TMainForm::UploadButtonClick()
{
    if (!IdFTP1->isOpen())
        co_return;
    FileDialogOptions options;
    options.title = QStringLiteral("Upload file....");
    options.filter = kAllFiles;
    options.initialName = LastLocalFolder;
    const QStringList chosen = m_context.dialogs->openFiles(this, options);
    if (chosen.isEmpty())
        co_return;
    setLastLocalFolder(QFileInfo(chosen.constFirst()).absolutePath());
    if (chosen.size() > 1) {
        co_await queueUploads(chosen);
        co_return;
    }
    const QString path = chosen.constFirst();
    // Folders are separated by "/" here; a backslash is part of a file's name.
    const QString remote = QFileInfo(path).fileName();
    const std::unique_ptr<QFile> file = openLocalForReading(path);
    // The queue's check: what the console's drives cannot hold is not sent at all.
    const QString why = limitsBroken(Queue->limits(), remote, file->size(), false);
    if (!why.isEmpty())
        throw QrError(QStringLiteral("%1 does not fit on the console's drives (%2); nothing was sent.")
                          .arg(QDir::toNativeSeparators(path), why));
    co_await IdFTP1->setTransferType(FtpClient::TransferType::Image);
    m_singleTransfer = true;
    const auto ended = qScopeGuard([this] { m_singleTransfer = false; });
    QString leftOver;
    try {
        // The file lands under a temporary name and is renamed into place when whole.
        co_await storeUnderTemporaryName(*IdFTP1, file.get(), remote, Queue->limits().maxNameBytes, &leftOver);
    } catch (const QrError& e) {
        if (!leftOver.isEmpty())
            appendLog(QStringLiteral("The unfinished upload of %1 is left on the console as %2.").arg(remote, leftOver));
        if (IdFTP1->lastTransferAborted()) {
            // The user's Abort: told as such, not as a fault.
            setStatus(QStringLiteral("Transfer aborted."), true);
            co_return;
        }
        setStatus(e.text(), true);
        throw;
    }
    file->close();
    co_await ChangeDirAndList(co_await IdFTP1->printWorkingDir());
}

QCoro::Task<> TMainForm::Upload2Click()
{
    co_await UploadButtonClick();
}

void TMainForm::AbortButtonClick()
{
    // Served at once, whether data flows or not; the progress report clears the request.
    AbortRequested = true;
    if (IdFTP1->isBusy())
        IdFTP1->abort();
    // Every console's run: a push to several consoles stops as a whole.
    if (m_context.transfers->isRunning()) {
        m_queueAborted = true;
        m_context.transfers->abortAll();
    }
}

void TMainForm::Abort1Click()
{
    AbortButtonClick();
}

// ---- The queue ----

void TMainForm::showKeptQueue()
{
    QueueStore* store = m_context.queue;
    if (!store || m_keptQueue == store)
        return;
    m_keptQueue = store;
    QueuePanel1->setStore(store);
    connect(store, &QueueStore::logLine, this, &TMainForm::appendLog);
    // Every console whose queue came back shows it (and reports its runs here).
    const auto showQueues = [this] {
        for (int i = 0; i < m_context.consoles->count(); ++i) {
            Console* console = m_context.consoles->at(i);
            if (console->hasTransfers() && console->transfers().count() > 0)
                queueOf(console);
        }
    };
    connect(store, &QueueStore::opened, this, showQueues);
    showQueues();
}

TransferEngine& TMainForm::queueOf(Console* console)
{
    TransferEngine& queue = console->transfers();
    // A queue the panel shows reports here already.
    if (QueuePanel1->model()->shows(&queue))
        return queue;
    QueuePanel1->watch(console);
    const QPointer<Console> from(console);
    // With several consoles, a queue's lines in the log say whose they are.
    const auto toLog = [this, from](const QString& line) {
        appendLog(from && m_context.consoles->count() > 1 ? QStringLiteral("[%1] %2").arg(from->name(), line) : line);
    };
    connect(&queue, &TransferEngine::traceLine, this, toLog);
    connect(&queue, &TransferEngine::logLine, this, toLog);
    connect(&queue, &TransferEngine::itemFailed, this, [this](const QString& error) {
        m_queueRunFailed = true;
        if (!m_singleTransfer)
            setStatus(error, true);
    });
    connect(&queue, &TransferEngine::runStopped, this, [this, from](const QString& reason) {
        m_queueRunFailed = true;
        setStatus(from && m_context.consoles->count() > 1 ? QStringLiteral("%1: %2").arg(from->name(), reason) : reason, true);
    });
    connect(&queue, &TransferEngine::runningChanged, this, &TMainForm::queueRunningChanged);
    return queue;
}

void TMainForm::queueRunningChanged()
{
    // The consoles' queues run side by side; for the window the run begins with the first and
    // ends with the last.
    const bool running = QueuePanel1->isRunning();
    AbortButton->setVisible(running || TransferActive);
    if (running == m_queueRunning)
        return;
    m_queueRunning = running;
    if (running) {
        m_queueRunFailed = false;
        m_queueAborted = false;
        return;
    }
    if (!m_singleTransfer) {
        if (m_queueAborted)
            setStatus(QStringLiteral("Transfer aborted."), true);
        else if (!m_queueRunFailed)
            setStatus(QStringLiteral("Transfer complete."), true);
        setProgressPosition(0, true);
        TransferSpeed = 0;
    }
    // Uploads change the folder shown; it is listed again when the browser's connection is free.
    if (m_queueUploaded && IdFTP1->isOpen() && !IdFTP1->isBusy())
        launchGuarded(*m_context.dialogs, this, listAfterRun());
    m_queueUploaded = false;
}

QCoro::Task<> TMainForm::listAfterRun()
{
    // The listing's own replies would take the place of why the run failed.
    const QString reason = m_queueRunFailed ? m_statusText[1] : QString();
    co_await ChangeDirAndList(m_listedDir);
    if (!reason.isEmpty() && !QueuePanel1->isRunning())
        setStatus(reason, true);
}

void TMainForm::followBrowserMode()
{
    // The queues' connections log in as the browser's does, in the same mode.
    m_context.transfers->setPassive(IdFTP1->passive());
    m_context.transfers->setTrace(IdFTP1->traceEnabled());
}

void TMainForm::setLastLocalFolder(const QString& folder)
{
    if (folder.isEmpty() || folder == LastLocalFolder)
        return;
    LastLocalFolder = folder;
    transfersettings::rememberLastLocalFolder(m_context.paths, folder);
}

bool TMainForm::transferRunning() const
{
    return IdFTP1->isTransferring() || QueuePanel1->isRunning();
}

void TMainForm::closeConnections()
{
    m_context.transfers->disconnectAll();
    IdFTP1->closeConnection();
}

// The queue's own actions work on the browser's console: a closed connection is opened first
// (a failing connect ends the action with its error) instead of the action doing nothing.
QCoro::Task<bool> TMainForm::connectForQueue()
{
    if (IdFTP1->isOpen())
        co_return true;
    if (m_connecting)
        co_return false;
    appendLog(QStringLiteral("Not connected: connecting first."));
    co_await ConnectButtonClick();
    co_return IdFTP1->isOpen();
}

QCoro::Task<> TMainForm::DownloadToFolder1Click()
{
    const QStringList lines = selectedLines();
    if (lines.isEmpty())
        selectedEntry(); // tells that nothing is selected
    const std::optional<QString> folder =
        m_context.dialogs->chooseFolder(this, QStringLiteral("Download to folder"), LastLocalFolder);
    if (!folder)
        co_return;
    setLastLocalFolder(*folder);
    // The listing still shows the folder it showed before the connection went.
    if (!co_await connectForQueue())
        co_return;
    queueDownloads(lines, *folder);
    startQueue();
}

QStringList TMainForm::queueDownloads(const QStringList& lines, const QString& folder)
{
    const QDir target(folder);
    QStringList queued;
    for (const QString& line : lines) {
        const ListingEntry entry = ParseListingLine(line);
        if (entry.Name.isEmpty() || entry.Name == QLatin1String(".") || entry.Name == QLatin1String(".."))
            continue;
        const QString remote = remote::join(m_listedDir, entry.Name);
        const std::optional<QString> local = safeLocalName(entry.Name);
        if (!local) {
            appendLog(QStringLiteral("Skipped %1: the name cannot be used for a local file.").arg(remote));
            continue;
        }
        Queue->addDownload(remote, entry.IsDirectory, parseListingItem(line).size, target.filePath(*local));
        queued << target.filePath(*local);
    }
    return queued;
}

std::optional<QStringList> TMainForm::chooseLocalFolder(const QString& title)
{
    const std::optional<QString> folder = m_context.dialogs->chooseFolder(this, title, LastLocalFolder);
    if (!folder)
        return std::nullopt;
    setLastLocalFolder(QFileInfo(*folder).absolutePath());
    return QStringList{*folder};
}

QCoro::Task<> TMainForm::UploadFolderButtonClick()
{
    if (!co_await connectForQueue())
        co_return;
    if (const std::optional<QStringList> chosen = chooseLocalFolder(QStringLiteral("Upload folder")))
        co_await queueUploads(*chosen);
}

QCoro::Task<> TMainForm::queueUploads(QStringList localPaths)
{
    if (localPaths.isEmpty() || !co_await connectForQueue())
        co_return;
    // A large tree is read in steps, so the window goes on while its files are listed; the queue
    // starts unless the browser was disconnected meanwhile.
    const int added = co_await Queue->addUploadsInSteps(localPaths, m_listedDir);
    if (added > 0 && IdFTP1->isOpen())
        startQueue();
}

QCoro::Task<> TMainForm::SendToConsolesButtonClick()
{
    if (!co_await connectForQueue())
        co_return;
    if (const std::optional<QStringList> chosen = chooseLocalFolder(QStringLiteral("Send folder to consoles")))
        co_await pushToConsoles(*chosen);
}

QCoro::Task<> TMainForm::SendToConsoles1Click()
{
    co_await SendToConsolesButtonClick();
}

std::optional<QList<int>> TMainForm::chooseConsoles(const QString& what, bool withOwn)
{
    const ConsoleList& list = *m_context.consoles;
    QStringList names;
    QList<bool> ticked;
    QList<int> ids;
    for (int i = 0; i < list.count(); ++i) {
        const Console* console = list.at(i);
        if (!withOwn && console == m_console.data())
            continue;
        const QString address = console->evoProfile().values().address;
        names << (address.isEmpty() ? console->name() : QStringLiteral("%1 (%2)").arg(console->name(), address));
        ticked << true;
        ids << console->id();
    }
    if (ids.isEmpty())
        throw QrError(QStringLiteral("There is no other console to send to: add the others in the Consoles window "
                                     "(Options, Consoles...)"));
    const std::optional<QList<int>> chosen = m_context.dialogs->chooseItems(
        this, QStringLiteral("Send %1 to %2 on these consoles:").arg(what, m_listedDir), names, ticked);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    // The consoles chosen, by id: one may be taken out of the list while the files are read.
    QList<int> targets;
    for (const int index : *chosen) {
        if (index >= 0 && index < ids.size())
            targets << ids.at(index);
    }
    return targets;
}

QCoro::Task<> TMainForm::pushToConsoles(QStringList localPaths)
{
    if (localPaths.isEmpty() || !co_await connectForQueue())
        co_return;
    QStringList what;
    for (const QString& path : std::as_const(localPaths))
        what << QFileInfo(path).fileName();
    const std::optional<QList<int>> targets = chooseConsoles(what.join(QStringLiteral(", ")), true);
    if (targets)
        co_await queueOnConsoles(localPaths, m_listedDir, *targets);
}

QCoro::Task<> TMainForm::queueOnConsoles(QStringList localPaths, QString remoteFolder, QList<int> targets)
{
    for (const int id : std::as_const(targets)) {
        Console* console = m_context.consoles->byId(id);
        if (!console)
            continue;
        queueOf(console).setLimits(Queue->limits());
        if (console == m_console.data())
            m_queueUploaded = true;
    }
    // The folder the listing shows is there on the browser's console; another may not have it yet.
    ConsolePush* push = m_context.push;
    co_await push->send(localPaths, remoteFolder, targets, m_console ? m_console->id() : 0);
}

void TMainForm::SendSelection1Click()
{
    if (!IdFTP1->isOpen() || !m_console)
        return;
    const QStringList lines = selectedLines();
    if (lines.isEmpty())
        selectedEntry(); // tells that nothing is selected
    QStringList names;
    for (const QString& line : lines) {
        const ListingEntry entry = ParseListingLine(line);
        if (!entry.Name.isEmpty() && entry.Name != QLatin1String(".") && entry.Name != QLatin1String(".."))
            names << ansi::readableServerText(entry.Name) + (entry.IsDirectory ? QStringLiteral("/") : QString());
    }
    if (names.isEmpty())
        return;
    const std::optional<QList<int>> targets = chooseConsoles(names.join(QStringLiteral(", ")), false);
    if (!targets)
        return;
    // The entries come to this PC first, into a folder of the program's own that goes at exit
    // (a retry of a console that failed sends from it again), then go to the consoles.
    const QString staging = m_context.paths.privateFile(QStringLiteral("send-%1").arg(++m_sendSerial));
    if (!QDir().mkpath(staging))
        throw QrError(QStringLiteral("Cannot make the folder %1 to copy into.").arg(QDir::toNativeSeparators(staging)));
    const QStringList localPaths = queueDownloads(lines, staging);
    if (localPaths.isEmpty())
        return;
    appendLog(QStringLiteral("Copying %1 from %2 to send to %3 console(s).")
                  .arg(names.join(QStringLiteral(", ")), m_console->name())
                  .arg(targets->size()));
    startQueue();
    launchGuarded(*m_context.dialogs, this, sendOnArrival(m_console->id(), staging, localPaths, m_listedDir, *targets));
}

QCoro::Task<> TMainForm::sendOnArrival(int fromId, QString staging, QStringList localPaths, QString remoteFolder,
                                       QList<int> targets)
{
    for (const int id : std::as_const(targets)) {
        if (Console* console = m_context.consoles->byId(id))
            queueOf(console).setLimits(Queue->limits());
    }
    ConsolePush* push = m_context.push;
    co_await push->relay(fromId, staging, localPaths, remoteFolder, targets);
}

void TMainForm::startQueue()
{
    for (int i = 0; i < Queue->count() && !m_queueUploaded; ++i)
        m_queueUploaded = Queue->item(i).direction == TransferItem::Direction::Upload
                          && Queue->item(i).state == TransferItem::State::Waiting;
    // A running queue takes what was added on its own.
    Queue->start();
}
