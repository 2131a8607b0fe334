/*
 * Keeps a list of downloads and uploads, shows it as a table model and works through it one item
 * at a time over its own FTP client. Local folders are walked when they are added; a remote folder
 * is read when its turn comes, and its entries go in right behind it. run() picks the next waiting
 * item and hands it to the matching step. m_current is the running row and m_cursor a row before
 * which nothing waits. Rows can move during a co_await, so the steps copy their item and look up
 * m_current again afterwards.
 */
#include "browser/transfer_queue.h"

#include "browser/listing_item.h"
#include "browser/local_name.h"
#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QTimer>

#include <coroutine>
#include <vector>

namespace {

using Item = TransferItem;
using State = TransferItem::State;

// The last part of a path, with trailing slashes removed first: /a/b/ gives b. Without that step
// the part after the last slash would be empty.
QString baseName(const QString& remotePath)
{
    QString path = remotePath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.section(QLatin1Char('/'), -1);
}

QString parentOf(const QString& remotePath)
{
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    // Both /a (slash at 0) and a name without a slash (-1) give the root; /a/b gives /a.
    return slash <= 0 ? QStringLiteral("/") : remotePath.left(slash);
}

QString stateText(const Item& item)
{
    switch (item.state) {
    case State::Waiting:
        return QStringLiteral("Waiting");
    case State::Running:
        return QStringLiteral("Running");
    case State::Done:
        return QStringLiteral("Done");
    case State::Failed:
        // The reason is part of the text, so the state column needs no second field for it.
        return QStringLiteral("Failed: ") + item.error;
    case State::Skipped:
        return item.error.isEmpty() ? QStringLiteral("Skipped") : QStringLiteral("Skipped: ") + item.error;
    }
    return {};
}

} // namespace

// The button labels for askExisting(), which builds its buttons from the same list of choices it
// uses to read the answer.
QString existingChoiceText(TransferQueue::ExistingChoice choice)
{
    switch (choice) {
    case TransferQueue::ExistingChoice::Overwrite:
        return QStringLiteral("Overwrite");
    case TransferQueue::ExistingChoice::Resume:
        return QStringLiteral("Resume");
    case TransferQueue::ExistingChoice::Skip:
        return QStringLiteral("Skip");
    }
    return {};
}

TransferQueue::TransferQueue(QObject* parent)
    : QAbstractTableModel(parent)
    , m_client(new FtpClient(this))
{
    m_client->setObjectName(QStringLiteral("QueueFTP"));
    // Every file goes in binary; the type is set once, at the log-in.
    m_client->setInitialTransferType(FtpClient::TransferType::Image);
    // The work mode is ignored here; onWork() tells listings from file transfers by the running
    // item.
    connect(m_client, &FtpClient::work, this, [this](FtpClient::WorkMode, qint64 done) { onWork(done); });
    // Started once and left running: progress() needs just the differences between its readings.
    m_clock.start();
}

TransferQueue::~TransferQueue() = default;

// Avoids a double slash below the root: / and a give /a, while /x and a give /x/a.
QString TransferQueue::joinRemote(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Changes into the folder and lists it there, so the client's current folder is a different one
// afterwards. An error from either command goes to the caller.
QCoro::Task<QList<ListingItem>> TransferQueue::listFolder(FtpClient& client, const QString& folder)
{
    co_await client.changeDir(folder);
    const QByteArray raw = co_await client.list();
    const QDateTime now = QDateTime::currentDateTime();
    QList<ListingItem> entries;
    for (const QString& line : ftp::splitListing(raw)) {
        ListingItem entry = parseListingItem(line, now);
        // The entries for the folder itself and its parent must go, or a download would walk in
        // circles. Lines that could not be parsed are dropped as well.
        if (entry.valid && entry.name != QLatin1String(".") && entry.name != QLatin1String(".."))
            entries << std::move(entry);
    }
    co_return entries;
}

// With no asker set, a question is answered as if it had been cancelled, or with the last button
// if it names no cancel button. The box then counts as unchecked, so such an answer is not kept
// for the rest of the queue.
ChoiceAnswer TransferQueue::ask(const ChoiceQuestion& question) const
{
    if (m_asker)
        return m_asker(question);
    return {question.cancelButton >= 0 ? question.cancelButton : int(question.buttons.size()) - 1, false};
}

// True only for the first button. A cancelled question means Skip, and the callers then throw the
// refusal on, which leaves the item failed.
bool TransferQueue::askToStartOver(const QString& remotePath, const QString& refusal, const QString& what) const
{
    ChoiceQuestion question;
    question.text = QStringLiteral("The server cannot resume %1 (%2). %3 the whole file again?").arg(remotePath, refusal, what);
    question.buttons = {QStringLiteral("Overwrite"), QStringLiteral("Skip")};
    question.cancelButton = 1;
    return ask(question).button == 0;
}

// ---- Adding ----

void TransferQueue::addDownload(const QString& remotePath, bool folder, qint64 size, const QString& localPath)
{
    Item item;
    item.direction = Item::Direction::Download;
    item.folder = folder;
    item.remotePath = remotePath;
    item.localPath = localPath;
    // -1 stands for no size: the size column stays empty and progress() counts it as 0 bytes.
    item.size = folder ? -1 : size;
    insertItems(count(), {item});
}

// What an upload names, read from the local disk a folder at a time: depth first, a folder
// before what it holds, files before subfolders, each by name.
struct TransferQueue::UploadWalk
{
    struct Entry
    {
        QFileInfo info;
        QString remoteParent;
        bool skipped = false; // below an entry that breaks the limits: it goes with it
        bool topLevel = false;
        QString given; // a top-level entry's path as the caller gave it
    };
    // Used as a stack. Entries are pushed in reverse, so that taking from the back gives them in
    // their proper order.
    std::vector<Entry> next; // the next entry to read last
    QList<Item> items;
    QStringList offenders;
    QList<int> offending; // indexes into items of what breaks the limits (with what lies below)
};

// Pushes the paths from last to first: for A and B the stack holds B, A, and A is read first. The
// entries hold copies, so the walk does not need the caller's list later.
void TransferQueue::startUploadWalk(UploadWalk& walk, const QStringList& localPaths, const QString& remoteFolder)
{
    for (auto path = localPaths.crbegin(); path != localPaths.crend(); ++path)
        walk.next.push_back({QFileInfo(*path), remoteFolder, false, true, *path});
}

// Carries on with the walk until the stack is empty or the deadline has passed, and returns true
// when nothing is left to read. All that has to outlast a call is in the walk, so it can go on
// later with the same object.
bool TransferQueue::walkUploads(UploadWalk& walk, const QDeadlineTimer& deadline)
{
    auto check = [&](const Item& item, const QString& name) {
        // The limit is on the encoded bytes, not the characters; a name with accents can be longer
        // encoded than it looks.
        const qsizetype nameBytes = ftp::encodeServerText(name).size();
        QStringList why;
        if (nameBytes > m_limits.maxNameBytes)
            why << QStringLiteral("name of %1 bytes, at most %2").arg(nameBytes).arg(m_limits.maxNameBytes);
        // A folder is judged by its name alone; its size is -1.
        if (!item.folder && item.size > m_limits.maxFileSize)
            why << QStringLiteral("%1 bytes, at most %2").arg(item.size).arg(m_limits.maxFileSize);
        return why.join(QStringLiteral("; "));
    };
    // Adds the entry's item; true when it breaks the limits.
    auto add = [&](const QFileInfo& info, const QString& remoteParent, bool skipped) {
        Item item;
        item.direction = Item::Direction::Upload;
        item.folder = info.isDir();
        item.localPath = info.absoluteFilePath();
        item.remotePath = joinRemote(remoteParent, info.fileName());
        item.size = item.folder ? -1 : info.size();
        const QString why = check(item, info.fileName());
        // What lies below an offending folder is not recorded as an offender of its own.
        // queueWalkedUploads() relies on this when it drops a folder with its contents in one go.
        const bool offends = !skipped && !why.isEmpty();
        if (offends) {
            walk.offenders << QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(item.localPath), why);
            // Taken before the item is appended, so it is the item's own index. The indexes
            // therefore rise through the list.
            walk.offending << int(walk.items.size());
        }
        walk.items << item;
        return offends;
    };

    while (!walk.next.empty()) {
        const UploadWalk::Entry entry = std::move(walk.next.back());
        walk.next.pop_back();
        // Only paths the caller named are checked; the others have just come from a folder
        // listing.
        if (entry.topLevel && !entry.info.exists()) {
            log(QStringLiteral("Not found: %1").arg(QDir::toNativeSeparators(entry.given)));
            continue;
        }
        // A linked folder below the top could lead back to one of its parents and keep the walk
        // going round. A link the caller named is followed.
        if (!entry.topLevel && entry.info.isSymLink()) {
            log(QStringLiteral("Skipped the linked folder %1.").arg(QDir::toNativeSeparators(entry.info.absoluteFilePath())));
            continue;
        }
        const bool offends = add(entry.info, entry.remoteParent, entry.skipped);
        // add() appends an item in either case, so the last item is this entry's. A file has
        // nothing below it.
        if (!walk.items.constLast().folder)
            continue;
        // Copies, because adding the folder's files below can move the items in memory.
        const QString local = walk.items.constLast().localPath;
        const QString remote = walk.items.constLast().remotePath;
        const bool skipped = entry.skipped || offends;
        // One listing of the folder, split as a listing of files and one of folders would give:
        // anything but a folder, then anything but a file (so an entry that is neither, such as
        // a pipe or a dangling link, is in both).
        const QFileInfoList entries = QDir(local).entryInfoList(
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        // The pointers refer to the listing above, which stays unchanged until the end of this
        // pass; the stack gets copies.
        QList<const QFileInfo*> folders;
        for (const QFileInfo& f : entries) {
            // Files are added on the spot and subfolders are put off, which gives files before
            // subfolders.
            if (!f.isDir())
                add(f, remote, skipped);
            if (!f.isFile())
                folders << &f;
        }
        // Reversed again, and on top of what already waited, so this folder's subfolders come
        // before its later siblings.
        for (auto f = folders.crbegin(); f != folders.crend(); ++f)
            walk.next.push_back({**f, remote, skipped, false, {}});
        if (deadline.hasExpired())
            break; // at least one folder per call
    }
    // False means the deadline came first and the walk has to be called again.
    return walk.next.empty();
}

// Asks once about everything that breaks the limits, then appends the rest to the queue. Returns
// the number of items queued, folders included; 0 if the user cancels, in which case nothing is
// added.
int TransferQueue::queueWalkedUploads(UploadWalk& walk)
{
    QList<Item>& items = walk.items;
    if (!walk.offending.isEmpty()) {
        const QStringList& offenders = walk.offenders;
        ChoiceQuestion question;
        question.text = QStringLiteral("%1 of the chosen entries do not fit on the console's drives (names of at "
                                       "most %2 bytes, files under 4 GiB):\n\n%3")
                            .arg(offenders.size())
                            .arg(m_limits.maxNameBytes)
                            .arg(offenders.mid(0, 10).join(QLatin1Char('\n'))
                                 + (offenders.size() > 10 ? QStringLiteral("\n...") : QString()));
        // The question names at most ten entries, the details the full list.
        question.details = offenders.join(QLatin1Char('\n'));
        question.buttons = {QStringLiteral("Skip these"), QStringLiteral("Cancel")};
        question.cancelButton = 1;
        const ChoiceAnswer answer = ask(question);
        if (answer.button != 0)
            return 0;
        // Drop the offenders and, for a folder, everything below it.
        QList<Item> kept;
        int next = 0;
        for (int i = 0; i < items.size(); ++i) {
            // Both lists are in ascending order, so one pass with one marker is enough.
            if (next < walk.offending.size() && walk.offending.at(next) == i) {
                ++next;
                const Item& bad = items.at(i);
                log(QStringLiteral("Skipped %1: it does not fit on the console's drives.")
                        .arg(QDir::toNativeSeparators(bad.localPath)));
                if (bad.folder) {
                    // The slash at the end matters: below /x/a comes /x/a/f, but not /x/ab.
                    const QString below = bad.remotePath + QLatin1Char('/');
                    // The walk puts a folder's contents right behind it, so they are one unbroken
                    // run. If item 1 is a bad folder holding items 2 and 3, i moves to 3 and the
                    // loop goes on with 4.
                    while (i + 1 < items.size() && items.at(i + 1).remotePath.startsWith(below))
                        ++i;
                }
                continue;
            }
            kept << items.at(i);
        }
        items = kept;
    }
    insertItems(count(), items);
    return int(items.size());
}

int TransferQueue::addUploads(const QStringList& localPaths, const QString& remoteFolder)
{
    UploadWalk walk;
    startUploadWalk(walk, localPaths, remoteFolder);
    // Without a deadline the walk finishes in this one call, however large the folders are.
    walkUploads(walk, QDeadlineTimer(QDeadlineTimer::Forever));
    return queueWalkedUploads(walk);
}

// Like addUploads(), but gives the event loop a turn whenever a step's time is used up. The
// parameters are references and are read before the first co_await only, so they need not outlive
// the call. A walk that fits into one step queues its items without waiting.
QCoro::Task<int> TransferQueue::addUploadsInSteps(const QStringList& localPaths, const QString& remoteFolder, int stepMs)
{
    // The event loop's turn: a timer, not a posted call, so the program's own timers (and
    // whatever waits behind them) run before the walk goes on. Gone with the queue, the walk is
    // never resumed.
    struct Turn
    {
        TransferQueue* queue;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const { QTimer::singleShot(1, queue, [h] { h.resume(); }); }
        void await_resume() const noexcept {}
    };
    UploadWalk walk;
    startUploadWalk(walk, localPaths, remoteFolder);
    bool stepped = false;
    while (!walkUploads(walk, QDeadlineTimer(stepMs))) {
        co_await Turn{this};
        stepped = true;
    }
    // A long walk queues its many rows in a turn of their own.
    if (stepped)
        co_await Turn{this};
    co_return queueWalkedUploads(walk);
}

// The one place where rows are added. It keeps m_cursor and m_current right for the new numbering.
void TransferQueue::insertItems(int before, const QList<Item>& items)
{
    // An empty range is not allowed in beginInsertRows(), whose last row would come before its
    // first.
    if (items.isEmpty())
        return;
    beginInsertRows({}, before, before + int(items.size()) - 1);
    for (int i = 0; i < items.size(); ++i)
        m_items.insert(before + i, items.at(i));
    endInsertRows();
    // The new rows may be waiting, and nextWaiting() does not look before the cursor.
    if (before < m_cursor)
        m_cursor = before;
    // An insertion at or before the running row pushes it down: running row 4 and three rows put
    // in at 2 make it 7. With nothing running it is -1 and stays so.
    if (m_current >= before)
        m_current += int(items.size());
    emit countChanged(count());
}

// ---- Running ----

int TransferQueue::nextWaiting()
{
    // The cursor moves forward only, so a long queue is not searched from the top for each item.
    // Whatever makes an earlier row wait again has to move the cursor back. It stays on the row
    // found, which is found again if it goes back to waiting.
    while (m_cursor < count() && m_items.at(m_cursor).state != State::Waiting)
        ++m_cursor;
    return m_cursor < count() ? m_cursor : -1;
}

int TransferQueue::waitingCount() const
{
    return countIn(State::Waiting);
}

int TransferQueue::countIn(State state) const
{
    int n = 0;
    for (const Item& item : m_items)
        n += item.state == state;
    return n;
}

// Sets state and reason together, so an old reason does not outlive its state, and reports the
// state cell alone as changed.
void TransferQueue::setState(int row, State state, const QString& error)
{
    Item& item = m_items[row];
    item.state = state;
    item.error = error;
    emit dataChanged(index(row, StateColumn), index(row, StateColumn));
}

QCoro::Task<> TransferQueue::ensureConnected()
{
    if (!m_client->isOpen())
        co_await m_client->connectAndLogin();
}

// Works until nothing waits, a stop is asked for or the connection fails. Items added meanwhile
// are found too, since each turn looks for the next waiting row afresh. Connection errors leave
// through the task to the caller; an item's own error ends just that item.
QCoro::Task<> TransferQueue::run()
{
    // A second call while a run is under way returns at once; there is one client and one running
    // row.
    if (m_running)
        co_return;
    m_running = true;
    m_stopRequested = false;
    m_forAll.reset();
    m_remoteFolders.clear();
    m_samples.clear();
    emit runningChanged(true);
    // Runs on every way out, the thrown connection error included, so the running flag cannot stay
    // set and block the next run.
    auto ended = qScopeGuard([this] {
        m_running = false;
        m_current = -1;
        m_forAll.reset();
        m_remoteFolders.clear();
        emit runningChanged(false);
    });

    for (;;) {
        if (m_stopRequested)
            co_return;
        const int row = nextWaiting();
        if (row < 0)
            co_return;
        m_current = row;
        // An abort concerns one item and is cleared here; a stop request holds for the whole run.
        m_abortRequested = false;
        m_resumeOffset = 0;
        m_items[m_current].done = 0;
        setState(row, State::Running);
        try {
            co_await ensureConnected();
        } catch (const QrError&) {
            // Nothing was moved: the item waits for the next run.
            setState(m_current, State::Waiting);
            // A stop closes the connection, so an error at this point is its expected result and
            // is not passed on.
            if (m_stopRequested)
                co_return;
            throw;
        }
        QString failure;
        try {
            co_await runItem();
        } catch (const QrError& e) {
            failure = e.text();
        }
        // Read again, because rows may have been cleared or inserted while the item ran.
        const int at = m_current;
        // Checked before the error text: an abort may end the step with an error or without one,
        // and both count as aborted.
        if (m_abortRequested || m_stopRequested) {
            setState(at, State::Failed, QStringLiteral("Transfer aborted."));
            log(QStringLiteral("Transfer aborted: %1").arg(m_items.at(at).remotePath));
            if (m_stopRequested)
                co_return;
            // Without a stop the run goes on, either with the rest or, if the user drops it, to
            // its end.
            offerToDropRest();
        } else if (!failure.isEmpty()) {
            setState(at, State::Failed, failure);
            log(QStringLiteral("Failed: %1: %2").arg(m_items.at(at).remotePath, failure));
            // Announced for real failures; aborted and skipped items do not get here.
            emit itemFailed(failure);
        } else if (m_items.at(at).state == State::Running) {
            // A step that skipped its item has already set that state, which must not be
            // overwritten.
            setState(at, State::Done);
        }
    }
}

QCoro::Task<> TransferQueue::runItem()
{
    // (One co_await per branch: GCC 12 mishandles a conditional operator over two tasks.)
    const Item& item = m_items.at(m_current);
    // Row and direction are read before the step starts; the reference is not used after its
    // co_await, when the list may have changed.
    const bool folder = item.folder;
    if (item.direction == Item::Direction::Download) {
        if (folder)
            co_await walkRemoteFolder();
        else
            co_await download();
    } else {
        if (folder)
            co_await makeRemoteFolder();
        else
            co_await upload();
    }
}

// Ends the running item only. The flag is set before the client is told, so run() finds it however
// the transfer ends.
void TransferQueue::abortCurrent()
{
    if (!m_running || m_current < 0)
        return;
    m_abortRequested = true;
    m_client->abort();
}

void TransferQueue::stop()
{
    if (!m_running)
        return;
    // Ends the whole run. Closing the connection as well makes a wait for the log-in or a reply
    // come to an end.
    m_stopRequested = true;
    m_client->abort();
    m_client->closeConnection();
}

void TransferQueue::offerToDropRest()
{
    const int waiting = waitingCount();
    if (waiting == 0)
        return;
    ChoiceQuestion question;
    question.text = QStringLiteral("The transfer was aborted. Drop the %1 waiting item(s) of the queue as well?").arg(waiting);
    question.buttons = {QStringLiteral("Drop them"), QStringLiteral("Go on with them")};
    // Going on is the cancel answer, so a closed question does not cost the user the queue.
    question.cancelButton = 1;
    const ChoiceAnswer answer = ask(question);
    if (answer.button != 0)
        return;
    for (int row = 0; row < count(); ++row) {
        // Dropped items stay in the list as skipped until clearFinished() takes them out.
        if (m_items.at(row).state == State::Waiting)
            setState(row, State::Skipped, QStringLiteral("dropped"));
    }
}

// Aborted items are failed ones too and are taken back as well; skipped items are not. This does
// not start a run by itself.
void TransferQueue::retryFailed()
{
    for (int row = 0; row < count(); ++row) {
        if (m_items.at(row).state == State::Failed) {
            m_items[row].done = 0;
            setState(row, State::Waiting);
            // Without this the run would pass over rows the cursor has already left behind.
            m_cursor = qMin(m_cursor, row);
        }
    }
}

void TransferQueue::clearFinished()
{
    // Rows after the running one keep their order; the running row moves up with the removals.
    for (int row = count() - 1; row >= 0; --row) {
        const State s = m_items.at(row).state;
        // Failed items stay so that they can be retried. The running row stays whatever its state,
        // because run() still uses its number. Going from the bottom up, a removal does not shift
        // the rows yet to be looked at.
        if (row == m_current || (s != State::Done && s != State::Skipped))
            continue;
        beginRemoveRows({}, row, row);
        m_items.removeAt(row);
        endRemoveRows();
        if (m_current > row)
            --m_current;
    }
    // Rows have moved up, so the old cursor could lie past a waiting one. The next search starts
    // from the top.
    m_cursor = 0;
    emit countChanged(count());
}

// Decides what happens to a target that exists, from the answer kept for the whole queue or by
// asking. Both ways return a value, so the callers use the result without a check.
std::optional<TransferQueue::ExistingChoice> TransferQueue::askExisting(const QString& what, qint64 existingSize,
                                                                        qint64 sourceSize, bool canResume)
{
    if (m_forAll) {
        // A "resume all" cannot resume a copy that is complete or longer: it is left alone.
        if (*m_forAll == ExistingChoice::Resume && !canResume)
            return ExistingChoice::Skip;
        return m_forAll;
    }
    ChoiceQuestion question;
    question.text = canResume ? QStringLiteral("%1 already exists with %2 of %3 bytes.").arg(what).arg(existingSize).arg(sourceSize)
                              : QStringLiteral("%1 already exists.").arg(what);
    QList<ExistingChoice> choices{ExistingChoice::Overwrite};
    if (canResume)
        choices << ExistingChoice::Resume;
    choices << ExistingChoice::Skip;
    for (ExistingChoice c : choices)
        question.buttons << existingChoiceText(c);
    question.cancelButton = int(choices.size()) - 1;
    question.checkBox = QStringLiteral("Do the same for the rest of the queue");
    const ChoiceAnswer answer = ask(question);
    // An answer outside the list counts as Skip, which leaves the existing file alone. Without
    // Resume the list is Overwrite, Skip, and button 1 then means Skip.
    const ExistingChoice choice = choices.value(answer.button, ExistingChoice::Skip);
    // Kept until the run ends; run() clears it at both ends.
    if (answer.checked)
        m_forAll = choice;
    return choice;
}

// ---- Downloads ----

QCoro::Task<> TransferQueue::walkRemoteFolder()
{
    const Item folder = m_items.at(m_current);
    // The local folder is made even if the remote one turns out to be empty.
    if (!QDir().mkpath(folder.localPath))
        throw FileError(QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(folder.localPath)));
    const QList<ListingItem> entries = co_await listFolder(*m_client, folder.remotePath);
    // A listing cut short by an abort must not add its entries; run() then marks the folder as
    // failed.
    if (m_abortRequested || m_stopRequested)
        co_return;
    QList<Item> files;
    QList<Item> folders;
    for (const ListingItem& entry : entries) {
        const QString remote = joinRemote(folder.remotePath, entry.name);
        if (entry.type == ListingItem::Type::Link || entry.type == ListingItem::Type::Other) {
            log(QStringLiteral("Skipped %1: not a file or folder.").arg(remote));
            continue;
        }
        // Set when the local name had to differ from the remote one, which is then logged so that
        // the user can find the file.
        bool changed = false;
        const std::optional<QString> local = safeLocalName(entry.name, &changed);
        if (!local) {
            log(QStringLiteral("Skipped %1: the name cannot be used for a local file.").arg(remote));
            continue;
        }
        Item child;
        child.direction = Item::Direction::Download;
        child.folder = entry.type == ListingItem::Type::Directory;
        child.remotePath = remote;
        child.localPath = QDir(folder.localPath).filePath(*local);
        child.size = child.folder ? -1 : entry.size;
        if (changed)
            log(QStringLiteral("%1 is saved as %2.").arg(remote, QDir::toNativeSeparators(child.localPath)));
        (child.folder ? folders : files) << child;
    }
    // What the folder holds comes right after it, so the tree is fetched depth first.
    insertItems(m_current + 1, files + folders);
}

// Data goes into a .part file beside the target, which gets its final name after a complete
// transfer. An existing target or partial file leads to a question first; skipping ends the item
// without touching either.
QCoro::Task<> TransferQueue::download()
{
    const Item item = m_items.at(m_current);
    const QString target = item.localPath;
    const QString partial = target + QStringLiteral(".part");
    const QFileInfo targetInfo(target);
    const QFileInfo partialInfo(partial);
    qint64 offset = 0;
    if (targetInfo.exists() || partialInfo.exists()) {
        if (targetInfo.isDir())
            throw FileError(QStringLiteral("%1 is a folder.").arg(QDir::toNativeSeparators(target)));
        // What an earlier attempt left is the partial file, else the target itself.
        const QFileInfo& existing = partialInfo.exists() ? partialInfo : targetInfo;
        // There must be something to add to and something left to fetch: 300 of 1000 bytes can be
        // resumed, 1000 of 1000 cannot, nor can a file of unknown size.
        const bool canResume = item.size > 0 && existing.size() > 0 && existing.size() < item.size;
        const std::optional<ExistingChoice> choice =
            askExisting(QDir::toNativeSeparators(partialInfo.exists() ? partial : target), existing.size(), item.size,
                        canResume);
        if (*choice == ExistingChoice::Skip) {
            setState(m_current, State::Skipped, QStringLiteral("exists"));
            co_return;
        }
        if (*choice == ExistingChoice::Resume) {
            // An unfinished file under the final name becomes the partial file. Its size was read
            // before the renaming and is still held by the file info.
            if (!partialInfo.exists() && !QFile::rename(target, partial))
                throw FileError(QStringLiteral("Cannot rename %1").arg(QDir::toNativeSeparators(target)));
            offset = existing.size();
        }
    }
    QFile file(partial);
    // A partial file this attempt made and left empty (the server refused the file) is no partial data.
    const bool madeHere = !QFileInfo::exists(partial);
    // Also runs when an error is thrown. The file is closed first so that its size on disk is
    // final. A partial file that was there before is left alone, even an empty one.
    auto dropEmpty = qScopeGuard([&] {
        file.close();
        if (madeHere && QFileInfo(partial).size() == 0 && !QFileInfo::exists(target))
            QFile::remove(partial);
    });
    // Resuming adds to the end of the partial file; a fresh start empties it.
    const QIODevice::OpenMode mode = offset > 0 ? QIODevice::WriteOnly | QIODevice::Append
                                                : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!file.open(mode))
        throw FileError(QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(partial)));
    // onWork() adds this to what the client reports, so a download resumed at 300 shows 350 after
    // 50 more bytes.
    m_resumeOffset = offset;
    m_items[m_current].done = offset;
    try {
        co_await m_client->retrieve(item.remotePath, &file, item.size, offset);
    } catch (const ResumeRefusedError& e) {
        // The closed file is the sign for the second attempt below. It has to be made there, since
        // co_await is not allowed inside a catch block.
        file.close();
        if (!askToStartOver(item.remotePath, e.text(), QStringLiteral("Download")))
            throw;
        offset = 0;
    }
    if (!file.isOpen()) {
        // Emptied this time, or the whole file would be written behind the old bytes.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileError(QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(partial)));
        m_resumeOffset = 0;
        m_items[m_current].done = 0;
        co_await m_client->retrieve(item.remotePath, &file, item.size);
    }
    file.close();
    if (m_client->lastTransferAborted())
        co_return; // the partial file stays for a resume
    commitPartialFile(partial, target);
}

// ---- Uploads ----

QCoro::Task<TransferQueue::RemoteListing> TransferQueue::remoteListing(const QString& folder)
{
    const auto known = m_remoteFolders.constFind(folder);
    if (known != m_remoteFolders.constEnd())
        co_return *known;
    const QList<ListingItem> entries = co_await listFolder(*m_client, folder);
    RemoteListing listing;
    for (const ListingItem& entry : entries)
        listing.insert(entry.name, {entry.size, entry.type == ListingItem::Type::Directory});
    m_remoteFolders.insert(folder, listing);
    co_return listing;
}

// Tries to create the folder first and asks questions later. If the server refuses but the folder
// can be listed, it exists and the item counts as done; otherwise the refusal is reported, not the
// error of the listing.
QCoro::Task<> TransferQueue::makeRemoteFolder()
{
    const Item item = m_items.at(m_current);
    std::optional<FtpReplyError> refused;
    try {
        co_await m_client->makeDir(item.remotePath);
        // Created now: nothing in it can exist.
        m_remoteFolders.insert(item.remotePath, {});
    } catch (const FtpReplyError& e) {
        // Kept for later because the listing needs a co_await, which a catch block does not allow.
        refused = e;
    }
    if (!refused)
        co_return;
    // An existing folder is fine; what it holds is read for the questions about its files.
    bool listed = false;
    try {
        co_await remoteListing(item.remotePath);
        listed = true;
    } catch (const FtpReplyError&) {
    }
    if (!listed)
        throw *refused;
}

QCoro::Task<> TransferQueue::upload()
{
    const Item item = m_items.at(m_current);
    QFile file(item.localPath);
    // Opened before anything is asked of the server, so a local file that cannot be read fails
    // without any traffic for it.
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file %1").arg(QDir::toNativeSeparators(item.localPath)));
    // The size now; the file may have changed since it was queued.
    const qint64 size = file.size();
    const RemoteListing listing = co_await remoteListing(parentOf(item.remotePath));
    // Points into the local copy of the listing and so stays valid across the waits below.
    const auto existing = listing.constFind(baseName(item.remotePath));
    bool resume = false;
    if (existing != listing.constEnd()) {
        if (existing->folder)
            throw QrError(QStringLiteral("%1 is a folder on the console.").arg(item.remotePath));
        const bool canResume = existing->size > 0 && existing->size < size;
        const std::optional<ExistingChoice> choice =
            askExisting(item.remotePath, existing->size, size, canResume);
        if (*choice == ExistingChoice::Skip) {
            setState(m_current, State::Skipped, QStringLiteral("exists"));
            co_return;
        }
        resume = *choice == ExistingChoice::Resume;
    }
    if (resume) {
        // The size right now, not as listed a while ago.
        qint64 offset = co_await m_client->size(item.remotePath);
        // A negative answer gives no size, so the listed one has to do.
        if (offset < 0)
            offset = existing->size;
        // The remote copy may have grown since the listing: listed with 400 of 1000 bytes and now
        // at 1000, there is nothing left to send.
        if (offset >= size) {
            setState(m_current, State::Skipped, QStringLiteral("complete"));
            co_return;
        }
        m_resumeOffset = offset;
        m_items[m_current].done = offset;
        try {
            // First of three ways to finish: resume at the offset, then append from the offset,
            // then, if the user agrees, send the whole file. Each starts only after the one before
            // was refused; another error ends the item.
            co_await m_client->storeResume(&file, item.remotePath, offset);
            co_return;
        } catch (const ResumeRefusedError&) {
            log(QStringLiteral("REST refused for %1; appending instead.").arg(item.remotePath));
        }
        try {
            // The first attempt may have moved the read position, and appending must send just
            // what the server lacks.
            file.seek(offset);
            co_await m_client->append(&file, item.remotePath);
            co_return;
        } catch (const ResumeRefusedError& e) {
            if (!askToStartOver(item.remotePath, e.text(), QStringLiteral("Upload")))
                throw;
        }
        // Position and both progress values go back to the start together, or the display would
        // count the old part twice.
        file.seek(0);
        m_resumeOffset = 0;
        m_items[m_current].done = 0;
    }
    co_await m_client->store(&file, item.remotePath);
}

// ---- Progress ----

void TransferQueue::onWork(qint64 done)
{
    // The client can also report work when no item is running.
    if (m_current < 0 || m_current >= count())
        return;
    Item& item = m_items[m_current];
    if (item.folder)
        return; // a listing
    item.done = m_resumeOffset + done;
}

// Adds up the queue and works out the speed from samples it takes itself. It changes m_samples and
// is therefore not const, and the speed depends on how regularly it is called.
TransferQueue::Progress TransferQueue::progress()
{
    Progress p;
    qint64 moved = 0; // what this run moved, for the speed
    for (int row = 0; row < count(); ++row) {
        const Item& item = m_items.at(row);
        // Folders and skipped items are left out of both counts. Failed files count in the totals
        // but not as done.
        if (item.folder || item.state == State::Skipped)
            continue;
        ++p.files;
        const qint64 size = qMax<qint64>(0, item.size);
        p.queueTotal += size;
        if (item.state == State::Done) {
            ++p.filesDone;
            p.queueDone += size;
            moved += size;
        } else if (item.state == State::Running) {
            p.queueDone += item.done;
            moved += item.done;
            p.itemName = item.remotePath;
            p.itemDone = item.done;
            p.itemTotal = item.size;
        }
    }
    const qint64 now = m_clock.elapsed();
    // At most one sample per 200 ms, however often the progress is asked for.
    if (m_samples.empty() || now - m_samples.back().first >= 200)
        m_samples.emplace_back(now, moved);
    // Keeps about five seconds of samples, and at least two, so that a pause between calls does
    // not leave the speed without a starting point.
    while (m_samples.size() > 2 && now - m_samples.front().first > 5000)
        m_samples.pop_front();
    const auto& [then, movedThen] = m_samples.front();
    // Measured from the oldest sample: 3,000,000 bytes in 2000 ms are 1,500,000 per second. The
    // sum can drop when a finished row is cleared or a running item fails; no speed is then given
    // until the samples allow it.
    if (now > then && moved >= movedThen)
        p.bytesPerSecond = double(moved - movedThen) * 1000.0 / double(now - then);
    if (p.bytesPerSecond > 0) {
        if (p.itemTotal >= 0)
            p.itemSecondsLeft = qint64(double(qMax<qint64>(0, p.itemTotal - p.itemDone)) / p.bytesPerSecond + 0.5);
        // Adding 0.5 rounds to the nearest second: 4,000,000 bytes left at 1,500,000 per second
        // are 2.67, shown as 3. Without a speed the times keep their initial values.
        p.queueSecondsLeft = qint64(double(qMax<qint64>(0, p.queueTotal - p.queueDone)) / p.bytesPerSecond + 0.5);
    }
    return p;
}

// ---- Model ----

int TransferQueue::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

int TransferQueue::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransferQueue::data(const QModelIndex& index, int role) const
{
    // The tool tip repeats the cell's text, which helps when a long path or reason is cut off.
    if (!index.isValid() || index.row() >= count() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const Item& item = m_items.at(index.row());
    switch (index.column()) {
    case DirectionColumn:
        return item.direction == Item::Direction::Download ? QStringLiteral("Download") : QStringLiteral("Upload");
    case RemoteColumn:
        return item.folder ? item.remotePath + QLatin1Char('/') : item.remotePath;
    case SizeColumn:
        return item.size < 0 ? QString() : QLocale().toString(item.size);
    case StateColumn:
        return stateText(item);
    }
    return {};
}

QVariant TransferQueue::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Has to follow the numbering of the columns, which is used as the index.
    static const char* const names[] = {"Direction", "Remote path", "Size", "State"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}
