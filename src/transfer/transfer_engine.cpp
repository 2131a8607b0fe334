#include "transfer/transfer_engine.h"

#include "platform/errors.h"
#include "platform/files/local_files.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_protocol.h"
#include "platform/ftp/server_probe.h"
#include "platform/tasks/launcher.h"
#include "transfer/file_jobs.h"
#include "transfer/listing_item.h"
#include "transfer/local_name.h"
#include "transfer/remote_tree.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>
#include <sys/stat.h>

namespace {

using Item = TransferItem;
using State = TransferItem::State;

// Two items do the same to the same file: the same direction, remote path and kind (a move or a
// deletion), and for a download the same local file.
bool sameFile(const Item& a, const Item& b)
{
    return a.direction == b.direction && a.removal == b.removal && a.remotePath == b.remotePath
        && (a.direction == Item::Direction::Upload || a.localPath == b.localPath);
}

// What sameFile() compares, as a number: the unfinished items are found by it without a copy of
// their paths.
size_t keyOf(const Item& item)
{
    return qHashMulti(0, int(item.direction), item.removal, item.remotePath,
                      item.direction == Item::Direction::Download ? item.localPath : QString());
}

// Failed is left out, so clearFinished() keeps failed items in the queue, where they can be
// retried.
bool finished(State state)
{
    return state == State::Done || state == State::Skipped;
}

// A dropped, refused or silent connection: worth connecting again. A name that cannot be looked
// up, a refused log-in or a refused command are not.
bool connectionLost(const QrError& e)
{
    // Tested before the socket errors, so an unknown host counts as not lost whatever else its
    // class derives from.
    if (dynamic_cast<const HostNotFoundError*>(&e))
        return false;
    if (dynamic_cast<const SocketError*>(&e) || dynamic_cast<const ConnectionClosedError*>(&e))
        return true;
    if (const auto* reply = dynamic_cast<const FtpReplyError*>(&e)) {
        // 421 closes the session; so does vsftpd after "500 OOPS: ..." (it could not bind a
        // data port, say): both are worth a new connection, not a failed file.
        return reply->code() == 421 || (reply->code() == 500 && reply->text().contains(QLatin1String("OOPS:")));
    }
    return false;
}

// What the user reads about a failure: the system's words for a refused connection say less
// than what happened.
QString reasonText(const QrError& e)
{
    if (const auto* socket = dynamic_cast<const SocketError*>(&e)) {
        if (socket->errorNumber() == ECONNREFUSED)
            return QStringLiteral("The console refused the connection.");
        if (socket->errorNumber() == EHOSTUNREACH || socket->errorNumber() == ENETUNREACH)
            return QStringLiteral("The console cannot be reached.");
    }
    return e.text().section(QLatin1Char('\n'), 0, 0);
}

// What a folder's listing says, independent of order: a folder that lists exactly as one of
// its ancestors did is a link back to it.
QByteArray fingerprint(const QList<ListingItem>& entries)
{
    // Type, size, date and name all go into the text, so two folders that merely hold the same
    // names still differ. Sorting takes out the server's order, and the hash keeps what is stored
    // in each folder's ancestry small.
    QStringList lines;
    for (const ListingItem& e : entries)
        lines << QStringLiteral("%1|%2|%3|%4").arg(int(e.type)).arg(e.size).arg(e.modified.toString(Qt::ISODate), e.name);
    lines.sort();
    return QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1);
}

// The event loop's turn: a posted call, so whatever waits in the loop runs before a long job goes
// on, and the end of the program drains it like every other wait.
struct NextTurn
{
    QObject* engine;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const
    {
        QMetaObject::invokeMethod(engine, [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Why a local entry that is neither a regular file nor a folder cannot be sent.
QString notAFileReason(const QFileInfo& info)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    // stat() follows links, so it fails on a link whose target is missing; the link test then
    // tells that case from an unreadable entry.
    if (::stat(name.constData(), &st) != 0)
        return info.isSymLink() ? QStringLiteral("a link to nothing") : QStringLiteral("cannot be read");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a pipe, not a file");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket, not a file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("a device, not a file");
    return QStringLiteral("not a regular file");
}

} // namespace

QString existingChoiceText(TransferEngine::ExistingChoice choice)
{
    switch (choice) {
    case TransferEngine::ExistingChoice::Overwrite:
        return QStringLiteral("Overwrite");
    case TransferEngine::ExistingChoice::Resume:
        return QStringLiteral("Resume");
    case TransferEngine::ExistingChoice::Skip:
        return QStringLiteral("Skip");
    case TransferEngine::ExistingChoice::OverwriteIfDifferent:
        return QStringLiteral("Overwrite if different size or newer");
    }
    return {};
}

struct TransferEngine::Worker
{
    FtpClient* client = nullptr;
    quint64 itemId = 0;
    std::stop_source* stop = nullptr;
    qint64 resumeOffset = 0; // where the running transfer started in its file
    int listing = 0;         // a folder is being read: its data is not the file's
    bool silenceShown = false; // the row says how long the console has not answered
};

namespace {

// While it stands, what the worker's connection moves is a listing, not the running file.
class ListingOn
{
public:
    // Counting up here and down in the destructor also ends the listing when reading it throws;
    // otherwise the progress of later files would be taken for a listing and dropped.
    explicit ListingOn(int& count)
        : m_count(count)
    {
        ++m_count;
    }
    ~ListingOn() { --m_count; }
    // A copy would count down a second time for one count up.
    ListingOn(const ListingOn&) = delete;
    ListingOn& operator=(const ListingOn&) = delete;

private:
    int& m_count;
};

} // namespace

TransferEngine::TransferEngine(QObject* parent)
    : QObject(parent)
    , m_ownQuestions(std::make_unique<QuestionQueue>())
    , m_questions(m_ownQuestions.get())
    , m_ownScope(QuestionQueue::newScope())
    , m_answerScope(m_ownScope)
    , m_changeWaiters(this)
    , m_silenceTimer(new QTimer(this))
{
    m_silenceTimer->setInterval(500);
    connect(m_silenceTimer, &QTimer::timeout, this, &TransferEngine::showSilence);
}

// Defined here, below Worker, because destroying the unique_ptrs in m_workers needs the complete
// type.
TransferEngine::~TransferEngine() = default;

void TransferEngine::setEndpoint(const FtpEndpoint& endpoint)
{
    m_endpoint = endpoint;
    m_machineListing = -1;
    for (auto& w : m_workers)
        w->client->setTraceEnabled(endpoint.trace);
}

// Values are pulled into range: 0 workers become 1 and 20 become 8. run() reads the number of
// workers once at its start, so a change during a run counts from the next one, while the reply
// timeout reaches existing connections at once.
void TransferEngine::setSettings(const TransferSettings& settings)
{
    m_settings = settings;
    m_settings.maxWorkers = qBound(1, settings.maxWorkers, 8);
    m_settings.maxDepth = qMax(1, settings.maxDepth);
    for (auto& w : m_workers)
        w->client->setReplyTimeout(m_settings.timeoutMs);
}

void TransferEngine::setRateLimits(std::shared_ptr<RateBucket> download, std::shared_ptr<RateBucket> upload)
{
    m_downloadLimit = std::move(download);
    m_uploadLimit = std::move(upload);
    for (auto& w : m_workers)
        w->client->setRateLimits(m_downloadLimit, m_uploadLimit);
}

FtpClient* TransferEngine::workerClient(int index) const
{
    return index >= 0 && index < workerCount() ? m_workers[size_t(index)]->client : nullptr;
}

QString TransferEngine::stateText(const Item& item)
{
    switch (item.state) {
    case State::Waiting:
        return QStringLiteral("Waiting");
    case State::Running:
        if (!item.status.isEmpty())
            return item.status;
        // 150 of 600 bytes show as 25%. A size that is unknown (-1) or 0 gives no percentage,
        // which also keeps the division away from zero.
        if (!item.folder && item.size > 0)
            return QStringLiteral("Running, %1%").arg(qBound(qint64(0), item.done * 100 / item.size, qint64(100)));
        return QStringLiteral("Running");
    case State::Done:
        return QStringLiteral("Done");
    case State::Failed:
        return QStringLiteral("Failed: ") + item.error;
    case State::Skipped:
        return item.error.isEmpty() ? QStringLiteral("Skipped") : QStringLiteral("Skipped: ") + item.error;
    }
    return {};
}

// ---- Items ----

void TransferEngine::rebuildIndex() const
{
    // The id-to-row map is a cache. Inserting and removing shift rows and just mark it stale, so a
    // series of changes without a lookup in between costs a single rebuild.
    m_index.clear();
    m_index.reserve(qsizetype(m_items.size()));
    for (size_t row = 0; row < m_items.size(); ++row)
        m_index.insert(m_items[row].id, int(row));
    m_indexStale = false;
}

// Gives -1 for an id that is no longer queued. Rows are good until the next insertion or removal,
// ids for as long as the item exists.
int TransferEngine::rowOf(quint64 id) const
{
    if (m_indexStale)
        rebuildIndex();
    return m_index.value(id, -1);
}

const TransferItem* TransferEngine::find(quint64 id) const
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : &m_items[size_t(row)];
}

// The pointer goes bad when m_items grows or shrinks, so it must not be kept across a co_await or
// a call to insertItems().
TransferItem* TransferEngine::itemById(quint64 id)
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : &m_items[size_t(row)];
}

void TransferEngine::changed(quint64 id)
{
    const int row = rowOf(id);
    if (row >= 0)
        emit itemChanged(row);
}

void TransferEngine::setState(quint64 id, State state, const QString& error)
{
    Item* item = itemById(id);
    if (!item)
        return;
    item->state = state;
    item->error = error;
    item->status.clear();
    item->skippedWithFolder = false;
    item->decided = -1;
    if (state == State::Done || state == State::Failed || state == State::Skipped) {
        item->finishedInRun = m_runSerial;
        if (state != State::Failed)
            forgetUnfinished(*item);
        if (!item->folder) {
            if (state == State::Done) {
                ++m_stats.files;
                m_stats.bytes += qMax<qint64>(0, item->size);
            } else if (state == State::Skipped) {
                ++m_stats.skipped;
                if (m_stats.firstSkipReason.isEmpty())
                    m_stats.firstSkipReason = error;
            } else {
                ++m_stats.failed;
                // What it got before it failed is in place all the same (its partial file).
                m_stats.bytes += qMax<qint64>(0, item->done);
            }
        }
    }
    if (state == State::Waiting) {
        item->done = 0;
        noteUnfinished(*item);
        rewindCursors(rowOf(id));
    }
    changed(id);
}

void TransferEngine::setStatus(quint64 id, const QString& status)
{
    if (Item* item = itemById(id)) {
        item->status = status;
        changed(id);
    }
}

int TransferEngine::countIn(State state) const
{
    return int(std::count_if(m_items.begin(), m_items.end(), [state](const Item& i) { return i.state == state; }));
}

quint64 TransferEngine::unfinishedLike(const Item& item) const
{
    const size_t key = keyOf(item);
    const auto same = [&](quint64 id) {
        const Item* other = id == item.id ? nullptr : find(id);
        return other && sameFile(*other, item);
    };
    if (const auto first = m_unfinished.constFind(key); first != m_unfinished.cend() && same(first.value()))
        return first.value();
    for (auto it = m_unfinishedAlso.constFind(key); it != m_unfinishedAlso.cend() && it.key() == key; ++it) {
        if (same(it.value()))
            return it.value();
    }
    return 0;
}

void TransferEngine::noteUnfinished(const Item& item)
{
    const size_t key = keyOf(item);
    const auto first = m_unfinished.constFind(key);
    if (first == m_unfinished.cend())
        m_unfinished.insert(key, item.id);
    else if (first.value() != item.id && !m_unfinishedAlso.contains(key, item.id))
        m_unfinishedAlso.insert(key, item.id);
}

void TransferEngine::forgetUnfinished(const Item& item)
{
    const size_t key = keyOf(item);
    if (m_unfinished.value(key) != item.id) {
        m_unfinishedAlso.remove(key, item.id);
        return;
    }
    m_unfinished.remove(key);
    // Another item of the same number takes the first place.
    if (const auto next = m_unfinishedAlso.constFind(key); next != m_unfinishedAlso.cend()) {
        m_unfinished.insert(key, next.value());
        m_unfinishedAlso.remove(key, next.value());
    }
}

void TransferEngine::insertItems(int before, QList<Item> items, QHash<quint64, quint64>* sameAs)
{
    if (items.isEmpty())
        return;
    QHash<quint64, quint64> own;
    if (!sameAs)
        sameAs = &own;
    // What is queued already and not finished is not queued again; a failed copy waits again.
    // The items that stay move up in place: a large drop is not copied once more here.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        if (item.parentId) {
            if (const auto same = sameAs->constFind(item.parentId); same != sameAs->cend())
                item.parentId = same.value();
        }
        if (item.state == State::Waiting) {
            if (const quint64 existing = unfinishedLike(item)) {
                sameAs->insert(item.id, existing);
                if (const Item* old = find(existing); old && old->state == State::Failed)
                    setState(existing, State::Waiting);
                continue;
            }
            noteUnfinished(item);
        }
        if (kept != i)
            items[kept] = std::move(item);
        ++kept;
    }
    if (kept == 0)
        return;
    before = qBound(0, before, count());
    if (m_items.capacity() < m_items.size() + size_t(kept))
        m_items.reserve(std::max(m_items.size() + size_t(kept), m_items.size() + m_items.size() / 2));
    m_items.insert(m_items.begin() + before, std::make_move_iterator(items.begin()),
                   std::make_move_iterator(items.begin() + kept));
    m_indexStale = true;
    rewindCursors(before);
    emit itemsInserted(before, int(kept));
    emit countChanged(count());
    notifyChange();
}

quint64 TransferEngine::addDownload(const QString& remotePath, bool folder, qint64 size, const QString& localPath)
{
    Item item;
    item.id = m_nextId++;
    item.direction = Item::Direction::Download;
    item.folder = folder;
    item.remotePath = remotePath;
    item.localPath = localPath;
    item.size = folder ? -1 : size;
    // The item queued now, or the one already queued for the same file.
    QHash<quint64, quint64> sameAs;
    insertItems(count(), {item}, &sameAs);
    return sameAs.value(item.id, item.id);
}

void TransferEngine::retryFailed()
{
    // A folder comes before what it holds: what was skipped because it failed waits again with it.
    for (const Item& item : m_items) {
        if (item.state == State::Failed) {
            setState(item.id, State::Waiting);
        } else if (item.state == State::Skipped && item.skippedWithFolder) {
            const Item* parent = find(item.parentId);
            if (parent && parent->state == State::Waiting)
                setState(item.id, State::Waiting);
        }
    }
    start();
}

void TransferEngine::restoreItems(std::vector<Item> items, const QHash<int, TransferAnswer>& answers)
{
    QList<Item> list;
    list.reserve(qsizetype(items.size()));
    for (Item& item : items) {
        m_nextId = std::max(m_nextId, item.id + 1);
        item.restored = !item.folder && !item.removal;
        list << std::move(item);
    }
    insertItems(count(), std::move(list));
    if (!answers.isEmpty()) {
        m_questions->setAnswers(m_ownScope, answers);
        m_answersRestored = true;
    }
}

// Works for items that are done or skipped too, not just failed ones. During a run start() does
// nothing, as the worker loops are already there.
void TransferEngine::retry(quint64 id)
{
    const Item* item = find(id);
    if (!item || item->state == State::Running || item->state == State::Waiting)
        return;
    setState(id, State::Waiting);
    start();
}

void TransferEngine::remove(quint64 id)
{
    const int row = rowOf(id);
    if (row < 0 || m_items[size_t(row)].state == State::Running)
        return;
    // A folder takes along what waits below it (and was queued with it).
    QSet<quint64> gone{id};
    int end = row + 1;
    while (end < count() && gone.contains(m_items[size_t(end)].parentId) && m_items[size_t(end)].state != State::Running) {
        gone.insert(m_items[size_t(end)].id);
        ++end;
    }
    QList<quint64> ids;
    ids.reserve(end - row);
    for (int r = row; r < end; ++r) {
        forgetUnfinished(m_items[size_t(r)]);
        ids << m_items[size_t(r)].id;
    }
    m_items.erase(m_items.begin() + row, m_items.begin() + end);
    m_indexStale = true;
    rewindCursors(row);
    emit itemsRemoved(row, end - row);
    emit itemsDropped(ids);
    emit countChanged(count());
    notifyChange();
}

void TransferEngine::clearFinished()
{
    // Runs of finished rows go in one removal each.
    for (int row = count() - 1; row >= 0;) {
        if (!finished(m_items[size_t(row)].state)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && finished(m_items[size_t(first - 1)].state))
            --first;
        QList<quint64> ids;
        ids.reserve(row - first + 1);
        for (int r = first; r <= row; ++r)
            ids << m_items[size_t(r)].id;
        m_items.erase(m_items.begin() + first, m_items.begin() + row + 1);
        m_indexStale = true;
        emit itemsRemoved(first, row - first + 1);
        emit itemsDropped(ids);
        row = first - 1;
    }
    rewindCursors(0);
    emit countChanged(count());
}

// ---- Upload walk ----

// What an upload names, read from the local disk a folder at a time: depth first, a folder
// before what it holds, files before subfolders, each by name.
struct TransferEngine::UploadWalk
{
    struct Entry
    {
        QFileInfo info;
        QString remoteParent;
        quint64 parentId = 0;
        bool skipped = false; // below an entry that breaks the limits: it goes with it
        bool topLevel = false;
        QString given; // a top-level entry's path as the caller gave it
    };
    std::vector<Entry> next; // the next entry to read last
    // What an upload item is while the walk lasts: half an item's size, for a drop of 200,000
    // files is held here whole until the limits have been asked about.
    struct Walked
    {
        quint64 id = 0;
        quint64 parentId = 0;
        QString localPath;
        QString remotePath;
        QString error;
        qint64 size = -1;
        State state = State::Waiting;
        bool folder = false;
        bool replace = false;

        Walked() = default;
        explicit Walked(Item&& item)
            : id(item.id)
            , parentId(item.parentId)
            , localPath(std::move(item.localPath))
            , remotePath(std::move(item.remotePath))
            , error(std::move(item.error))
            , size(item.size)
            , state(item.state)
            , folder(item.folder)
            , replace(item.replace)
        {
            // Paths built by appending keep room to grow that a queued item never uses.
            localPath.squeeze();
            remotePath.squeeze();
        }
        Item take()
        {
            Item item;
            item.id = id;
            item.parentId = parentId;
            item.direction = Item::Direction::Upload;
            item.localPath = std::move(localPath);
            item.remotePath = std::move(remotePath);
            item.error = std::move(error);
            item.size = size;
            item.state = state;
            item.folder = folder;
            item.replace = replace;
            return item;
        }
    };
    // In pieces of a few thousand: each goes into the queue as a piece, and its memory is freed.
    struct Items
    {
        static constexpr qsizetype Piece = 4096;
        std::deque<QList<Walked>> pieces;
        size_t count = 0;
        void push_back(Item item) { push_back(Walked(std::move(item))); }
        void push_back(Walked walked)
        {
            if (pieces.empty() || pieces.back().size() == Piece) {
                pieces.emplace_back();
                pieces.back().reserve(Piece);
            }
            pieces.back() << std::move(walked);
            ++count;
        }
        Walked& back() { return pieces.back().last(); }
        size_t size() const { return count; }
        template <typename F>
        void each(F f)
        {
            for (QList<Walked>& piece : pieces)
                for (Walked& walked : piece)
                    f(walked);
        }
    } items;
    QStringList offenders;
    QList<int> offending; // indexes into items of what breaks the limits (with what lies below)
    // What may not arrive as it is: a name outside printable ASCII, an upload onto a game cache
    // drive. Asked about with the offenders; a synchronize's checklist has shown them already.
    bool flagDoubtful = true;
    QStringList doubtful;
    QList<int> doubting;
};

void TransferEngine::startUploadWalk(UploadWalk& walk, const QStringList& localPaths, const QString& remoteFolder,
                                     TargetFolder target)
{
    quint64 parentId = 0;
    if (target == TargetFolder::MakeMissing && !localPaths.isEmpty()) {
        // Each level waits for the one above it; one that is there already is fine.
        const QString localFolder = QFileInfo(localPaths.constFirst()).absolutePath();
        QString level;
        for (const QString& name : remoteFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            level = remote::join(level.isEmpty() ? QStringLiteral("/") : level, name);
            Item item;
            item.id = m_nextId++;
            item.parentId = parentId;
            item.direction = Item::Direction::Upload;
            item.folder = true;
            item.localPath = localFolder;
            item.remotePath = level;
            walk.items.push_back(item);
            parentId = item.id;
        }
    }
    for (auto path = localPaths.crbegin(); path != localPaths.crend(); ++path)
        walk.next.push_back({QFileInfo(*path), remoteFolder, parentId, false, true, *path});
}

bool TransferEngine::walkUploads(UploadWalk& walk, const QDeadlineTimer& deadline)
{
    auto check = [&](const Item& item, const QString& name) { return limitsBroken(m_limits, name, item.size, item.folder); };
    // Adds the entry's item; true when it breaks the limits.
    auto add = [&](const QFileInfo& info, const QString& remoteParent, quint64 parentId, bool skipped, bool topLevel) {
        Item item;
        item.id = m_nextId++;
        item.parentId = parentId;
        item.direction = Item::Direction::Upload;
        item.folder = info.isDir();
        item.localPath = info.absoluteFilePath();
        item.remotePath = remote::join(remoteParent, info.fileName());
        item.size = item.folder ? -1 : info.size();
        if (!item.folder && !info.isFile()) {
            // Pipes, sockets, devices and links to nothing: listed, never opened.
            item.state = State::Skipped;
            item.error = notAFileReason(info);
            item.size = -1;
            log(QStringLiteral("Skipped %1: %2.").arg(QDir::toNativeSeparators(item.localPath), item.error));
            walk.items.push_back(std::move(item));
            return false;
        }
        const QString why = check(item, info.fileName());
        const bool offends = !skipped && !why.isEmpty();
        if (offends) {
            walk.offenders << QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(item.localPath), why);
            walk.offending << int(walk.items.size());
        } else if (!skipped && walk.flagDoubtful) {
            QStringList doubts;
            if (!printableAsciiName(info.fileName()))
                doubts << QStringLiteral("characters outside printable ASCII");
            if (topLevel) {
                const QString drive = consoleDriveOf(remoteParent);
                if (isCacheDrive(drive))
                    doubts << QStringLiteral("onto %1:, a game cache the console may clear").arg(drive);
            }
            if (!doubts.isEmpty()) {
                walk.doubtful << QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(item.localPath),
                                                              doubts.join(QStringLiteral("; ")));
                walk.doubting << int(walk.items.size());
            }
        }
        walk.items.push_back(std::move(item));
        return offends;
    };

    while (!walk.next.empty()) {
        const UploadWalk::Entry entry = std::move(walk.next.back());
        walk.next.pop_back();
        if (entry.topLevel && !entry.info.exists() && !entry.info.isSymLink()) {
            log(QStringLiteral("Not found: %1").arg(QDir::toNativeSeparators(entry.given)));
            continue;
        }
        if (!entry.topLevel && entry.info.isSymLink() && entry.info.isDir()) {
            log(QStringLiteral("Skipped the linked folder %1.").arg(QDir::toNativeSeparators(entry.info.absoluteFilePath())));
            continue;
        }
        const bool offends = add(entry.info, entry.remoteParent, entry.parentId, entry.skipped, entry.topLevel);
        const UploadWalk::Walked& added = walk.items.back();
        if (!added.folder)
            continue;
        const QString local = added.localPath;
        const QString remoteFolder = added.remotePath;
        const quint64 folderId = added.id;
        const bool skipped = entry.skipped || offends;
        const QFileInfoList entries = QDir(local).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        QList<const QFileInfo*> folders;
        for (const QFileInfo& f : entries) {
            if (f.isDir())
                folders << &f;
            else
                add(f, remoteFolder, folderId, skipped, false);
        }
        for (auto f = folders.crbegin(); f != folders.crend(); ++f)
            walk.next.push_back({**f, remoteFolder, folderId, skipped, false, {}});
        if (deadline.hasExpired())
            break; // at least one folder per call
    }
    return walk.next.empty();
}

QCoro::Task<int> TransferEngine::queueWalkedUploads(UploadWalk& walk, int stepMs)
{
    auto& items = walk.items;
    if (!walk.offending.isEmpty() || !walk.doubting.isEmpty()) {
        TransferQuestion question;
        question.kind = TransferQuestion::Kind::UnfitNames;
        question.upload = true;
        question.unfit = walk.offenders;
        question.doubtful = walk.doubtful;
        question.maxNameBytes = m_limits.maxNameBytes;
        const TransferAnswer answer = co_await ask(question);
        const bool goOn = answer.choice == TransferAnswer::Choice::GoOn && !walk.doubting.isEmpty();
        if (answer.choice != TransferAnswer::Choice::Skip && !goOn) {
            m_lastUnfit = walk.offenders + walk.doubtful;
            co_return 0;
        }
        // Drop the offenders (and with Skip the doubtful) and, for a folder, everything below it.
        QList<int> dropped = walk.offending;
        if (!goOn)
            dropped += walk.doubting;
        std::sort(dropped.begin(), dropped.end());
        const QSet<int> unfit(walk.offending.cbegin(), walk.offending.cend());
        UploadWalk::Items kept;
        int next = 0;
        QString below; // the folder being dropped, with its slash
        int index = 0;
        items.each([&](UploadWalk::Walked& item) {
            const int i = index++;
            if (!below.isEmpty() && item.remotePath.startsWith(below))
                return;
            below.clear();
            while (next < dropped.size() && dropped.at(next) < i)
                ++next; // below a folder dropped already
            if (next < dropped.size() && dropped.at(next) == i) {
                ++next;
                log(unfit.contains(i) ? QStringLiteral("Skipped %1: it does not fit on the console's drives.")
                                            .arg(QDir::toNativeSeparators(item.localPath))
                                      : QStringLiteral("Skipped %1: it may not arrive as it is.")
                                            .arg(QDir::toNativeSeparators(item.localPath)));
                if (item.folder)
                    below = item.remotePath + QLatin1Char('/');
                return;
            }
            kept.push_back(std::move(item));
        });
        items = std::move(kept);
    }
    const int before = count();
    // For a window a large drop goes into the queue a piece at a time, so that no turn of the loop
    // is long.
    QHash<quint64, quint64> sameAs;
    m_items.reserve(m_items.size() + items.size());
    while (!items.pieces.empty()) {
        QList<Item> piece;
        piece.reserve(items.pieces.front().size());
        for (UploadWalk::Walked& walked : items.pieces.front())
            piece << walked.take();
        items.pieces.pop_front();
        insertItems(count(), std::move(piece), &sameAs);
        if (stepMs >= 0 && !items.pieces.empty())
            co_await NextTurn{this};
    }
    co_return count() - before;
}

QCoro::Task<int> TransferEngine::addUploads(QStringList localPaths, QString remoteFolder, TargetFolder target)
{
    co_return co_await addUploadsInSteps(std::move(localPaths), std::move(remoteFolder), -1, target);
}

QCoro::Task<int> TransferEngine::addUploadsInSteps(QStringList localPaths, QString remoteFolder, int stepMs,
                                                  TargetFolder target)
{
    // A walk under way keeps the engine busy: its console is not removed under it.
    ++m_walks;
    const auto walked = qScopeGuard([this] { --m_walks; });
    m_lastUnfit.clear();
    UploadWalk walk;
    startUploadWalk(walk, localPaths, remoteFolder, target);
    const QDeadlineTimer noLimit(QDeadlineTimer::Forever);
    while (!walkUploads(walk, stepMs >= 0 ? QDeadlineTimer(stepMs) : noLimit))
        co_await NextTurn{this};
    co_return co_await queueWalkedUploads(walk, stepMs);
}

// ---- Running ----

void TransferEngine::notifyChange()
{
    m_changeWaiters.wakeAll();
}

QCoro::Task<> TransferEngine::waitForChange()
{
    co_await m_changeWaiters.next();
}

QCoro::Task<> TransferEngine::sleepFor(int ms, std::stop_token token)
{
    if (token.stop_requested() || ms <= 0)
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    // A stop cuts the wait short: the timer fires on the loop's next turn.
    std::stop_callback cut(token, [&timer] { timer.start(0); });
    // `cut` is declared after the timer and so goes first, which means a late stop cannot reach a
    // timer that is gone.
    co_await timer;
}

// The row counts down the wait; meanwhile the console is looked at about once a second (for
// every worker of the engine together), and the wait ends as soon as it answers again. Again:
// once it was away, that is the connection to it failed (awayAlready) or a look since the wait
// began found no answer. A console that answered all along (a data connection refused, the
// session closed on a command) is given the whole wait, or its tries would be spent in a second.
QCoro::Task<> TransferEngine::waitToReconnect(Worker& w, quint64 id, int ms, int attempt, bool awayAlready,
                                              std::stop_token token)
{
    constexpr int LookEveryMs = 1000;
    const int tries = int(m_settings.retryWaitsMs.size());
    QElapsedTimer waited;
    waited.start();
    w.silenceShown = false;
    for (;;) {
        const qint64 left = ms - waited.elapsed();
        if (left <= 0 || token.stop_requested())
            co_return;
        setStatus(id, QStringLiteral("Reconnecting in %1 s (try %2 of %3)").arg((left + 999) / 1000).arg(attempt).arg(tries));
        QElapsedTimer turn;
        turn.start();
        auto wasAway = [&] {
            return awayAlready || (m_lastSeenAway.isValid() && m_lastSeenAway.elapsed() <= waited.elapsed());
        };
        // One look a second serves every worker: what another worker's look found a moment ago
        // stands for this one too.
        if (m_lastLook.isValid() && m_lastLook.elapsed() < LookEveryMs && m_lastLookAnswered && wasAway())
            co_return;
        if (!m_lastLook.isValid() || m_lastLook.elapsed() >= LookEveryMs) {
            m_lastLook.start();
            m_lastLookAnswered = co_await ftpServerAnswers(m_endpoint.host, LookEveryMs - 100);
            if (!m_lastLookAnswered)
                m_lastSeenAway.start();
            if (m_lastLookAnswered && wasAway()) {
                m_lastLook.start();
                log(QStringLiteral("The console answers again; connecting."));
                co_return;
            }
        }
        // On the next whole second of the countdown.
        const qint64 toNext = (left - 1) % 1000 + 1;
        co_await sleepFor(int(qMax<qint64>(1, qMin<qint64>(toNext, LookEveryMs) - turn.elapsed())), token);
    }
}

// The downloads of known size against the free space of the disks they go to, before the run
// starts (what a .part holds already counts as there). Disks short of room are named in one
// question: Skip keeps the files that fit, in queue order, and skips the rest; Cancel starts nothing.
QCoro::Task<bool> TransferEngine::haveRoom()
{
    struct Disk
    {
        QString folder; // the first target folder on it
        qint64 free = -1;
        qint64 needed = 0;
        std::vector<quint64> ids;
    };
    std::vector<Disk> disks;
    QHash<quint64, size_t> diskOf;     // file system -> disks index
    QHash<QString, FreeSpace> folders; // a few folders hold many files
    for (const Item& item : m_items) {
        if (item.state != State::Waiting || item.folder || item.direction != Item::Direction::Download || item.size <= 0)
            continue;
        const QString folder = QFileInfo(item.localPath).path();
        auto at = folders.find(folder);
        if (at == folders.end())
            at = folders.insert(folder, freeSpaceAt(folder));
        if (at->bytes < 0)
            continue;
        auto disk = diskOf.find(at->fileSystem);
        if (disk == diskOf.end()) {
            disk = diskOf.insert(at->fileSystem, disks.size());
            disks.push_back({QDir::toNativeSeparators(folder), at->bytes, 0, {}});
        }
        Disk& d = disks[*disk];
        d.needed += qMax<qint64>(0, item.size - partialBytesOf(item.localPath));
        d.ids.push_back(item.id);
    }
    std::vector<Disk*> tight;
    for (Disk& d : disks) {
        if (d.needed > d.free)
            tight.push_back(&d);
    }
    if (tight.empty())
        co_return true;
    TransferQuestion question;
    question.kind = TransferQuestion::Kind::NoRoom;
    question.path = tight.front()->folder;
    question.neededBytes = tight.front()->needed;
    question.freeBytes = tight.front()->free;
    for (size_t i = 1; i < tight.size(); ++i) {
        question.unfit << QStringLiteral("%1 (%2 needed, %3 free)")
                              .arg(tight[i]->folder, byteText(tight[i]->needed), byteText(tight[i]->free));
    }
    const TransferAnswer answer = co_await ask(question);
    if (answer.choice != TransferAnswer::Choice::Skip)
        co_return false;
    for (Disk* d : tight) {
        qint64 left = d->free;
        int skipped = 0;
        for (quint64 id : d->ids) {
            const Item* item = find(id);
            if (!item || item->state != State::Waiting)
                continue;
            const qint64 needs = qMax<qint64>(0, item->size - partialBytesOf(item->localPath));
            if (needs <= left) {
                left -= needs;
                continue;
            }
            setState(id, State::Skipped, QStringLiteral("no room on the PC's disk"));
            ++skipped;
        }
        log(QStringLiteral("%1 file(s) left out: no room for them in %2.").arg(skipped).arg(d->folder));
    }
    co_return true;
}

// A running row whose console has sent and taken nothing for a while says so, counting.
void TransferEngine::showSilence()
{
    for (auto& w : m_workers) {
        if (!w->itemId)
            continue;
        const qint64 silent = w->client->silentForMs();
        if (silent >= SilenceShownMs) {
            w->silenceShown = true;
            const QString text = QStringLiteral("No answer for %1 s").arg(silent / 1000);
            if (const Item* item = find(w->itemId); item && item->status != text)
                setStatus(w->itemId, text);
        } else if (w->silenceShown) {
            w->silenceShown = false;
            setStatus(w->itemId, {});
        }
    }
}

qint64 TransferEngine::silentForMs() const
{
    qint64 longest = -1;
    for (const auto& w : m_workers) {
        if (w->itemId)
            longest = qMax(longest, w->client->silentForMs());
    }
    return longest;
}

void TransferEngine::rewindCursors(int row)
{
    m_cursor = qMin(m_cursor, row);
    m_aheadCursor = qMin(m_aheadCursor, row);
}

namespace {

// A file that keeps the console's wire busy for many of its round trips.
bool streams(const TransferItem& item)
{
    return !item.folder && item.size >= (qint64(1) << 20);
}

} // namespace

int TransferEngine::takeNextRunnable()
{
    // Whether the item may start now; one whose folder could not be made is skipped here.
    auto ready = [this](int row) {
        Item& item = m_items[size_t(row)];
        if (item.state != State::Waiting)
            return false;
        if (!item.parentId)
            return true;
        const Item* parent = find(item.parentId);
        if (parent && (parent->state == State::Waiting || parent->state == State::Running))
            return false; // its folder is not there yet
        if (parent && parent->state != State::Done) {
            setState(item.id, State::Skipped, QStringLiteral("its folder was not made"));
            item.skippedWithFolder = true;
            return false;
        }
        return true;
    };
    while (m_cursor < count() && m_items[size_t(m_cursor)].state != State::Waiting)
        ++m_cursor;

    // Small files leave the wire idle while they wait on the console's replies, so unless another
    // worker streams a large file already, this one takes the first large file, or first the
    // folder it waits for (made, or for a download listed, ahead of its turn), or else a folder
    // still to be listed, where large files may be found. The rows stay where they are: the
    // panel still shows each folder's files together.
    const bool streaming = std::any_of(m_workers.begin(), m_workers.end(), [this](const auto& w) {
        const Item* running = w->itemId ? find(w->itemId) : nullptr;
        return running && streams(*running);
    });
    if (!streaming) {
        m_aheadCursor = qMax(m_aheadCursor, m_cursor);
        auto ahead = [](const Item& item) {
            return item.state == State::Waiting
                   && (streams(item) || (item.folder && item.direction == Item::Direction::Download));
        };
        while (m_aheadCursor < count() && !ahead(m_items[size_t(m_aheadCursor)]))
            ++m_aheadCursor;
        int folderRow = -1;
        for (int row = m_aheadCursor, looked = 0; row < count() && looked < 64; ++row) {
            const Item& item = m_items[size_t(row)];
            if (!ahead(item))
                continue;
            ++looked;
            if (item.folder) {
                if (folderRow < 0 && ready(row))
                    folderRow = row;
                continue;
            }
            if (ready(row))
                return row;
            // The highest of its folders that waits, when that one may start.
            const Item* folder = find(item.parentId);
            while (folder && folder->state == State::Waiting && folder->parentId) {
                const Item* above = find(folder->parentId);
                if (!above || above->state != State::Waiting)
                    break;
                folder = above;
            }
            if (folder && folder->state == State::Waiting && ready(rowOf(folder->id)))
                return rowOf(folder->id);
        }
        if (folderRow >= 0)
            return folderRow;
    }
    for (int row = m_cursor; row < count(); ++row) {
        if (ready(row))
            return row;
    }
    return -1;
}

bool TransferEngine::anyRunning() const
{
    return std::any_of(m_workers.begin(), m_workers.end(), [](const auto& w) { return w->itemId != 0; });
}

TransferEngine::Worker& TransferEngine::workerAt(int index)
{
    // The reference stays good when m_workers grows, because the vector holds pointers to the
    // workers.
    return *m_workers[size_t(index)];
}

void TransferEngine::start()
{
    if (m_running || waitingCount() == 0)
        return;
    launchTask(run(), [this](const QString& error) { log(error); });
}

void TransferEngine::ensureWorkers()
{
    while (int(m_workers.size()) < m_settings.maxWorkers) {
        auto worker = std::make_unique<Worker>();
        FtpClient* client = new FtpClient(this);
        client->setObjectName(QStringLiteral("QueueFTP%1").arg(m_workers.size() + 1));
        // Every file goes in binary; the type is set once, at the log-in.
        client->setInitialTransferType(FtpClient::TransferType::Image);
        client->setReplyTimeout(m_settings.timeoutMs);
        client->setTraceEnabled(m_endpoint.trace);
        client->setRateLimits(m_downloadLimit, m_uploadLimit);
        // One wait less per file downloaded: a queue's next transfer is all but certain.
        client->setPassiveAhead(true);
        Worker* w = worker.get();
        connect(client, &FtpClient::traceLine, this, &TransferEngine::traceLine);
        connect(client, &FtpClient::status, this, &TransferEngine::logLine);
        connect(client, &FtpClient::workBegin, this, [this, w](FtpClient::WorkMode, qint64 total) {
            if (w->itemId && !w->listing)
                emit transferBegun(w->itemId, total);
        });
        connect(client, &FtpClient::work, this, [this, w](FtpClient::WorkMode, qint64 done) {
            Item* item = w->itemId && !w->listing ? itemById(w->itemId) : nullptr;
            if (!item || item->folder)
                return; // a listing
            item->done = w->resumeOffset + done;
            emit fileProgress(item->id, item->done);
            if (w->silenceShown) {
                w->silenceShown = false;
                setStatus(w->itemId, {});
            }
        });
        connect(client, &FtpClient::workEnd, this, [this, w, client](FtpClient::WorkMode) {
            if (w->itemId && !w->listing)
                emit transferEnded(w->itemId, client->lastTransferAborted());
        });
        worker->client = client;
        m_workers.push_back(std::move(worker));
    }
}

QCoro::Task<> TransferEngine::run()
{
    if (m_running)
        co_return;
    m_running = true;
    // A comparison reading the console's tree has the connections until it is done.
    while (m_treeWalks > 0)
        co_await waitForChange();
    m_stopRequested = false;
    m_offerDrop = false;
    m_gaveUp.clear();
    if (m_endpointSource)
        m_endpoint = m_endpointSource();
    if (!std::exchange(m_answersRestored, false))
        m_questions->forget(m_ownScope);
    m_renameRefused = false;
    m_renameTogether = RenameTogether::Unknown;
    m_createdFolders.clear();
    m_listings.clear();
    m_stats = {};
    ++m_runSerial;
    m_meter.restart();
    m_silenceTimer->start();
    rewindCursors(0);
    emit runningChanged(true);
    if (!co_await haveRoom()) {
        m_gaveUp = QStringLiteral("The downloads do not fit on the PC's disk.");
        log(QStringLiteral("Stopped: %1").arg(m_gaveUp));
    }

    ensureWorkers();

    // Each worker takes the next item it may start; all of them end when nothing is left.
    const int workers = m_settings.maxWorkers;
    std::vector<QCoro::Task<>> loops;
    loops.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        loops.push_back(workerLoop(i));
    for (QCoro::Task<>& loop : loops)
        co_await std::move(loop);

    m_questions->forget(m_ownScope);
    m_createdFolders.clear();
    m_listings.clear();
    m_running = false;
    m_silenceTimer->stop();
    // What the user decided, once for the run: "Resume chosen for 3 files."
    for (ExistingChoice c : {ExistingChoice::Overwrite, ExistingChoice::OverwriteIfDifferent, ExistingChoice::Resume,
                             ExistingChoice::Skip}) {
        const int n = m_stats.chosen[size_t(c)];
        if (n > 0)
            log(QStringLiteral("%1 chosen for %2 %3.").arg(existingChoiceText(c)).arg(n).arg(n == 1 ? QStringLiteral("file") : QStringLiteral("files")));
    }
    if (m_stats.files + m_stats.skipped + m_stats.failed > 0)
        log(summaryLine());
    if (!m_gaveUp.isEmpty())
        emit runStopped(m_gaveUp);
    emit runningChanged(false);
}

QString TransferEngine::summaryLine() const
{
    QString line = QStringLiteral("Done: %1 file(s), %2 in %3 s")
                       .arg(m_stats.files)
                       .arg(byteText(m_stats.bytes))
                       .arg(QLocale().toString(double(m_meter.elapsedMs()) / 1000.0, 'f', 1));
    line += QStringLiteral("; skipped %1").arg(m_stats.skipped);
    // Just the first reason is named, so two skipped files can read "skipped 2 (exists)" although
    // the second had another one.
    if (m_stats.skipped > 0 && !m_stats.firstSkipReason.isEmpty())
        line += QStringLiteral(" (%1)").arg(m_stats.firstSkipReason);
    line += QStringLiteral("; failed %1.").arg(m_stats.failed);
    return line;
}

// One worker's life during a run: take an item, run it, look again. A stop or giving up is noticed
// between items; a job that is under way is ended through its own stop source.
QCoro::Task<> TransferEngine::workerLoop(int index)
{
    for (;;) {
        if (m_stopRequested || !m_gaveUp.isEmpty())
            co_return;
        const int row = takeNextRunnable();
        if (row < 0) {
            // Something may still come: the contents of a folder being listed, or a file whose
            // folder is being made.
            if (anyRunning()) {
                // This worker's itemId is 0 here, so anyRunning() speaks of the others. When their
                // jobs end they call notifyChange(), which resumes this loop.
                co_await waitForChange();
                continue;
            }
            notifyChange(); // the others see that nothing is left
            co_return;
        }
        // The id is kept, not the row, because rows can shift while the job runs. No co_await
        // comes between choosing the item and marking it, so two loops cannot pick the same one.
        const quint64 id = m_items[size_t(row)].id;
        workerAt(index).itemId = id;
        setState(id, State::Running);
        co_await runOne(index, id);
        // Cleared before the others are told; otherwise a woken loop would still see this job as
        // running and wait again.
        workerAt(index).itemId = 0;
        notifyChange();
    }
}

QCoro::Task<> TransferEngine::connectWorker(Worker& w)
{
    FtpClient* client = w.client;
    client->configure(m_endpoint);
    client->setReplyTimeout(m_settings.timeoutMs);
    co_await client->connectAndLogin();
}

QCoro::Task<> TransferEngine::runOne(int index, quint64 id)
{
    Worker& w = workerAt(index);
    std::stop_source stop;
    w.stop = &stop;
    FtpClient* client = w.client;
    // Aborting the job aborts whatever its connection is doing, a transfer or a command.
    std::stop_callback onStop(stop.get_token(), [client] { client->abort(); });
    const auto done = qScopeGuard([&w] { w.stop = nullptr; });
    const int tries = int(m_settings.retryWaitsMs.size());
    int waited = 0;
    bool reconnectedAtOnce = false;

    for (;;) {
        QString failure;
        bool lost = false;
        bool inLogin = false;
        try {
            if (!client->isOpen()) {
                inLogin = true;
                co_await connectWorker(w);
                inLogin = false;
            }
            co_await runJob(index, id);
        } catch (const QrError& e) {
            failure = reasonText(e);
            lost = connectionLost(e);
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        const Item* item = find(id);
        if (!item)
            co_return; // taken off the queue meanwhile
        const bool aborted = stop.stop_requested();
        if (aborted) {
            setState(id, State::Failed, QStringLiteral("Transfer aborted."));
            log(QStringLiteral("Transfer aborted: %1").arg(item->remotePath));
            // After an Abort, the last job to end asks once about the rest.
            const bool othersRunning = std::any_of(m_workers.begin(), m_workers.end(),
                                                   [&w](const auto& other) { return other.get() != &w && other->stop; });
            if (m_offerDrop && !m_stopRequested && !othersRunning) {
                m_offerDrop = false;
                co_await offerToDropRest();
            }
            co_return;
        }
        if (failure.isEmpty()) {
            if (item->state == State::Running)
                setState(id, State::Done);
            co_return;
        }
        if (!lost) {
            if (inLogin && m_gaveUp.isEmpty()) {
                // A refused log-in fails every file the same way: the run stops here.
                m_gaveUp = QStringLiteral("The console refused the log-in: %1").arg(failure);
                log(QStringLiteral("Stopped: %1").arg(m_gaveUp));
            }
            setState(id, State::Failed, failure);
            log(QStringLiteral("Failed: %1: %2").arg(item->remotePath, failure));
            emit itemFailed(failure);
            co_return;
        }
        // The connection dropped, was refused or went silent: connect again and go on from
        // what is in place, at once the first time, then after growing waits.
        client->closeConnection();
        m_listings.clear();
        if (!m_gaveUp.isEmpty() || waited >= tries) {
            if (m_gaveUp.isEmpty()) {
                m_gaveUp = failure;
                log(QStringLiteral("Stopped: %1").arg(failure));
            }
            setState(id, State::Failed, failure);
            log(QStringLiteral("Failed: %1: %2").arg(item->remotePath, failure));
            emit itemFailed(failure);
            co_return;
        }
        if (!inLogin && !reconnectedAtOnce) {
            reconnectedAtOnce = true;
            log(QStringLiteral("Connection lost (%1); connecting again.").arg(failure));
            continue;
        }
        ++waited;
        const int wait = m_settings.retryWaitsMs.value(waited - 1);
        log(QStringLiteral("%1: %2 Reconnecting in %3 s (try %4 of %5).")
                .arg(item->remotePath, failure)
                .arg((wait + 999) / 1000)
                .arg(waited)
                .arg(tries));
        co_await waitToReconnect(w, id, wait, waited, inLogin, stop.get_token());
        setStatus(id, {});
        if (stop.stop_requested())
            continue; // reported as aborted above
    }
}

QCoro::Task<> TransferEngine::runJob(int index, quint64 id)
{
    Worker& w = workerAt(index);
    const Item* item = find(id);
    if (!item)
        co_return;
    // (One co_await per branch: GCC 12 mishandles a conditional operator over two tasks.)
    const bool folder = item->folder;
    if (item->removal) {
        co_await removeEntry(w, id);
    } else if (item->direction == Item::Direction::Download) {
        if (folder)
            co_await walkRemoteFolder(w, id);
        else
            co_await download(w, id);
    } else {
        if (folder)
            co_await makeRemoteFolder(w, id);
        else
            co_await upload(w, id);
    }
}

// Ends the running jobs but not the run: the loops go on with what waits unless the user chooses
// to drop it. m_offerDrop makes the last aborted job ask, and stays false when nothing was
// running.
void TransferEngine::abortAll()
{
    bool any = false;
    for (auto& w : m_workers) {
        if (w->stop) {
            any = true;
            w->stop->request_stop();
        }
    }
    m_offerDrop = any;
}

// Ends the run without a question. Items that have not begun stay Waiting for the next start().
void TransferEngine::stop()
{
    if (!m_running)
        return;
    m_stopRequested = true;
    for (auto& w : m_workers) {
        if (w->stop)
            w->stop->request_stop();
    }
    // Idle loops wait for a change and would not see the flag by themselves, and run() would not
    // end without them.
    notifyChange();
}

void TransferEngine::disconnectAll()
{
    stop();
    for (auto& w : m_workers)
        w->client->quit();
}

// ---- Questions ----

QCoro::Task<TransferAnswer> TransferEngine::ask(TransferQuestion question)
{
    question.console = m_consoleName;
    question.consoleId = m_consoleId;
    if (m_silenced) {
        TransferAnswer answer;
        answer.choice = cancelChoiceOf(question);
        co_return answer;
    }
    // The clock stops while a question of this queue waits or is open.
    if (m_questionsOpen++ == 0)
        m_meter.pause();
    const auto resume = qScopeGuard([this] {
        if (--m_questionsOpen == 0)
            m_meter.resume();
    });
    QuestionQueue* queue = m_questions;
    co_return co_await queue->ask(std::move(question), m_answerScope, this);
}

QCoro::Task<TransferEngine::ExistingChoice> TransferEngine::decideExisting(quint64 id, bool replace,
                                                                          TransferQuestion question)
{
    // A synchronize's replacement goes without a question; a skipped file is marked so here.
    if (replace)
        co_return ExistingChoice::Overwrite;
    // Asked once while the item runs: after a reconnect the answer stands.
    ExistingChoice asked = ExistingChoice::Skip;
    if (const Item* item = find(id); item && item->decided >= 0) {
        asked = ExistingChoice(item->decided);
    } else {
        asked = co_await askExisting(question);
        if (Item* live = itemById(id))
            live->decided = qint8(asked);
    }
    QString skipped;
    const ExistingChoice choice = settleExisting(asked, question, &skipped);
    if (choice == ExistingChoice::Skip)
        setState(id, State::Skipped, skipped);
    co_return choice;
}

QCoro::Task<TransferEngine::ExistingChoice> TransferEngine::askExisting(TransferQuestion question)
{
    question.kind = TransferQuestion::Kind::AlreadyExists;
    const QString what = question.path;
    const TransferAnswer answer = co_await ask(question);
    ExistingChoice choice = ExistingChoice::Skip;
    if (answer.choice == TransferAnswer::Choice::Overwrite)
        choice = ExistingChoice::Overwrite;
    else if (answer.choice == TransferAnswer::Choice::OverwriteIfDifferent)
        choice = ExistingChoice::OverwriteIfDifferent;
    else if (answer.choice == TransferAnswer::Choice::Resume)
        choice = ExistingChoice::Resume;
    ++m_stats.chosen[size_t(choice)];
    if (!answer.remembered)
        log(QStringLiteral("%1 chosen for %2%3.")
                .arg(existingChoiceText(choice), what, answer.forRest ? QStringLiteral(" and the rest of the queue") : QString()));
    co_return choice;
}

QCoro::Task<bool> TransferEngine::askToStartOver(QString remotePath, QString refusal, bool upload)
{
    TransferQuestion question;
    question.kind = TransferQuestion::Kind::CannotResume;
    question.path = remotePath;
    question.refusal = refusal;
    question.upload = upload;
    const TransferAnswer answer = co_await ask(question);
    co_return answer.choice == TransferAnswer::Choice::Overwrite;
}

QCoro::Task<> TransferEngine::offerToDropRest()
{
    const int waiting = waitingCount();
    if (waiting == 0)
        co_return;
    TransferQuestion question;
    question.kind = TransferQuestion::Kind::DropRest;
    question.waiting = waiting;
    const TransferAnswer answer = co_await ask(question);
    if (answer.choice != TransferAnswer::Choice::Drop)
        co_return;
    log(QStringLiteral("Dropped the %1 waiting item(s) of the queue.").arg(waiting));
    for (const Item& item : std::vector<Item>(m_items)) {
        if (item.state == State::Waiting)
            setState(item.id, State::Skipped, QStringLiteral("dropped"));
    }
}

// ---- Downloads ----

QCoro::Task<> TransferEngine::walkRemoteFolder(Worker& w, quint64 id)
{
    // A copy, since the item may move in memory while the listing is awaited and when the children
    // are inserted.
    const Item folder = *find(id);
    // With a limit of 20, a folder at depth 19 is still read and its subfolders at depth 20 are
    // skipped.
    if (folder.depth >= m_settings.maxDepth) {
        const QString why = QStringLiteral("deeper than %1 folder levels").arg(m_settings.maxDepth);
        log(QStringLiteral("Skipped %1: %2.").arg(folder.remotePath, why));
        setState(id, State::Skipped, why);
        co_return;
    }
    QList<ListingItem> entries;
    {
        const ListingOn listing(w.listing);
        entries = co_await remote::listFolder(*w.client, folder.remotePath);
    }
    // A folder that lists exactly as one above it did is a link back to it: descending would
    // never end.
    const QByteArray print = fingerprint(entries);
    // ancestry holds the fingerprints of the folders above, not this one's own. If /a/b links to
    // /a, b lists just like /a and stops here, after one extra listing. A loop whose listings
    // differ is still ended by the depth limit.
    if (folder.ancestry.contains(print)) {
        const QString why = QStringLiteral("it contains itself");
        log(QStringLiteral("Skipped %1: %2.").arg(folder.remotePath, why));
        setState(id, State::Skipped, why);
        co_return;
    }
    // The local folder is made before its contents are queued, so no child can run without it. If
    // this throws, the folder fails and nothing below it is queued.
    if (!QDir().mkpath(folder.localPath) || !QFileInfo(folder.localPath).isDir())
        throw FileError(QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(folder.localPath)));
    // Kept apart so that files can be queued before subfolders.
    QList<Item> files;
    QList<Item> folders;
    for (const ListingItem& entry : entries) {
        const QString remotePath = remote::join(folder.remotePath, entry.name);
        if (entry.type == ListingItem::Type::Link || entry.type == ListingItem::Type::Other) {
            log(QStringLiteral("Skipped %1: not a file or folder.").arg(remotePath));
            continue;
        }
        bool changedName = false;
        // Just the local name is altered; the remote path keeps the server's spelling, or the file
        // would not be found there.
        const std::optional<QString> local = safeLocalName(entry.name, &changedName);
        if (!local) {
            log(QStringLiteral("Skipped %1: the name cannot be used for a local file.").arg(remotePath));
            continue;
        }
        Item child;
        child.id = m_nextId++;
        child.parentId = id;
        child.direction = Item::Direction::Download;
        child.folder = entry.type == ListingItem::Type::Directory;
        child.remotePath = remotePath;
        child.localPath = QDir(folder.localPath).filePath(*local);
        child.size = child.folder ? -1 : entry.size;
        child.depth = folder.depth + 1;
        // Files need no ancestry, as nothing is listed below them.
        if (child.folder)
            child.ancestry = folder.ancestry + QList<QByteArray>{print};
        if (changedName)
            log(QStringLiteral("%1 is saved as %2.").arg(remotePath, QDir::toNativeSeparators(child.localPath)));
        (child.folder ? folders : files) << child;
    }
    // What the folder holds comes right after it, so the tree is fetched depth first.
    insertItems(rowOf(id) + 1, files + folders);
}

QCoro::Task<> TransferEngine::download(Worker& w, quint64 id)
{
    const Item item = *find(id);
    const QString target = item.localPath;
    const QString partial = PartFile::partialPathOf(target);
    const QFileInfo targetInfo(target);
    const QFileInfo partialInfo(partial);
    if (targetInfo.isDir())
        throw FileError(QStringLiteral("%1 is a folder.").arg(QDir::toNativeSeparators(target)));
    QDir().mkpath(targetInfo.absolutePath());
    qint64 size = item.size;
    qint64 offset = 0;
    // A queue taken up again after the program ended may have got further than its file says:
    // its .part is its own, and a whole file in place is its own done.
    const bool own = item.ownPartial || item.restored;
    if (Item* live = itemById(id))
        live->restored = false;
    if (own && !partialInfo.exists() && targetInfo.exists() && size >= 0 && targetInfo.size() == size) {
        // Its partial copy was moved into place just before the queue last heard of it (the
        // program ended there): the file is complete, and is not fetched again.
        log(QStringLiteral("%1 is in place already.").arg(QDir::toNativeSeparators(target)));
        co_return;
    }
    if (own && partialInfo.exists()) {
        // This run's own partial data: it goes on without a question.
        offset = partialInfo.size();
    } else if (targetInfo.exists() || partialInfo.exists()) {
        // Decided now, from the size the server gives now.
        const qint64 fresh = co_await w.client->size(item.remotePath);
        if (fresh >= 0)
            size = fresh;
        // What an earlier attempt left is the partial file, else the target itself.
        const QFileInfo& existing = partialInfo.exists() ? partialInfo : targetInfo;
        const bool canResume = size > 0 && existing.size() > 0 && existing.size() < size;
        TransferQuestion question;
        question.path = QDir::toNativeSeparators(partialInfo.exists() ? partial : target);
        question.existingSize = existing.size();
        question.existingTime = existing.lastModified();
        question.sourceSize = size;
        question.sourceTime = co_await remoteTime(w, item.remotePath);
        question.canResume = canResume;
        question.partial = partialInfo.exists();
        const ExistingChoice choice = co_await decideExisting(id, item.replace, question);
        if (choice == ExistingChoice::Skip)
            co_return;
        if (choice == ExistingChoice::Resume) {
            offset = existing.size();
            // Our own .part goes on as it is; a file under the real name only when its bytes are the console's.
            QString mismatch;
            if (!partialInfo.exists())
                mismatch = co_await mismatchBefore(w, item.remotePath, target, offset);
            if (!mismatch.isEmpty()) {
                log(QStringLiteral("%1 is not resumed: %2; it is fetched whole.").arg(QDir::toNativeSeparators(target), mismatch));
                offset = 0;
            } else if (!partialInfo.exists() && !QFile::rename(target, partial)) {
                throw FileError(QStringLiteral("Cannot rename %1").arg(QDir::toNativeSeparators(target)));
            }
        }
    }
    if (Item* live = itemById(id)) {
        live->ownPartial = true;
        live->size = size;
        live->done = offset;
    }
    changed(id);
    if (offset > 0 && offset == size) {
        // Everything came before the connection dropped; only the move into place is left.
        PartFile(target).commit();
        co_return;
    }
    if (size >= 0 && offset > size)
        offset = 0; // longer than the file: it is fetched again
    w.resumeOffset = offset;
    bool whole = false;
    std::optional<QString> refusal;
    try {
        // (The job is a named value: GCC 12 destroys a braced temporary in a co_await twice.)
        const DownloadJob job{item.remotePath, target, size, offset};
        whole = co_await downloadToPart(*w.client, job);
    } catch (const ResumeRefusedError& e) {
        refusal = e.text();
    }
    if (refusal) {
        const bool again = co_await askToStartOver(item.remotePath, *refusal, false);
        if (!again)
            throw QrError(QStringLiteral("The server cannot resume the file: %1").arg(*refusal));
        w.resumeOffset = 0;
        if (Item* live = itemById(id))
            live->done = 0;
        const DownloadJob fromStart{item.remotePath, target, size, 0};
        whole = co_await downloadToPart(*w.client, fromStart);
    }
    if (!whole)
        throw AbortedError();
}

// ---- Uploads ----

QCoro::Task<> TransferEngine::makeRemoteFolder(Worker& w, quint64 id)
{
    const Item item = *find(id);
    std::optional<FtpReplyError> refused;
    try {
        co_await w.client->makeDir(item.remotePath);
        // Made now: nothing in it can exist.
        m_createdFolders.insert(item.remotePath);
    } catch (const FtpReplyError& e) {
        // 421 means the session is closing. It is passed on so that runOne() reconnects instead of
        // looking for the folder over a dying connection.
        if (e.code() == 421)
            throw;
        refused = e;
    }
    if (!refused)
        co_return;
    // A folder that is there already is fine.
    const RemoteEntry there = co_await listedEntry(w, item.remotePath);
    // If the folder is not there after all, the server's refusal to make it is the error the user
    // should read.
    if (!there.exists || !there.folder)
        throw *refused;
}

// Looks a path up in its parent folder's listing, which is read once and cached in m_listings.
// Whoever changes a folder on the server has to update or remove its cached listing. A name that
// is not listed gives a default entry.
QCoro::Task<TransferEngine::RemoteEntry> TransferEngine::listedEntry(Worker& w, QString remotePath)
{
    const QString folder = remote::parentOf(remotePath);
    auto listing = m_listings.constFind(folder);
    if (listing == m_listings.constEnd()) {
        QHash<QString, RemoteEntry> entries;
        QList<ListingItem> listed;
        {
            const ListingOn listing(w.listing);
            listed = co_await remote::listFolder(*w.client, folder);
        }
        for (const ListingItem& entry : listed)
            entries.insert(entry.name, {true, entry.type == ListingItem::Type::Directory, entry.size});
        // The iterator is taken anew, because m_listings may have changed during the co_await. If
        // another worker stored the same folder meanwhile, this newer listing replaces it.
        listing = m_listings.insert(folder, entries);
    }
    co_return listing->value(remote::baseName(remotePath));
}

// Returns the size to rely on for a resume, or -1 when the file is not listed. If SIZE says 1000
// and the listing 600, the result is 600: going on from 1000 would leave a hole.
QCoro::Task<qint64> TransferEngine::verifiedSize(Worker& w, QString remotePath)
{
    // SIZE alone has been seen to claim more than a file holds: the folder's listing, read now,
    // has the last word.
    const qint64 told = co_await w.client->size(remotePath);
    // Without this, listedEntry() could answer from a cached listing that is older than the file's
    // last change.
    m_listings.remove(remote::parentOf(remotePath));
    const RemoteEntry listed = co_await listedEntry(w, remotePath);
    if (!listed.exists)
        co_return -1;
    if (told >= 0 && listed.size >= 0 && told != listed.size)
        log(QStringLiteral("%1: the server's SIZE says %2 bytes, its listing %3; the listing counts.")
                .arg(remotePath)
                .arg(told)
                .arg(listed.size));
    co_return listed.size >= 0 ? listed.size : told;
}

// Finds out what stands under a remote name before an upload. The cheapest test comes first: a
// folder made in this run needs no question to the server, then comes SIZE, then the listing.
QCoro::Task<TransferEngine::RemoteEntry> TransferEngine::probeRemote(Worker& w, QString remotePath)
{
    const QString folder = remote::parentOf(remotePath);
    // In a folder this run made, only this run can have put anything.
    if (m_createdFolders.contains(folder))
        co_return RemoteEntry{};
    const qint64 told = co_await w.client->size(remotePath);
    if (told < 0) {
        // No size: missing, a folder, or a server without SIZE. The listing tells.
        co_return co_await listedEntry(w, remotePath);
    }
    RemoteEntry entry{true, false, told};
    entry.size = co_await verifiedSize(w, remotePath);
    // SIZE gave a number but the listing does not show the name, so it counts as missing.
    if (entry.size < 0)
        entry.exists = false;
    co_return entry;
}

QString TransferEngine::temporaryPathOf(const QString& remotePath) const
{
    return remote::join(remote::parentOf(remotePath), temporaryUploadName(remote::baseName(remotePath), m_limits.maxNameBytes));
}

QCoro::Task<> TransferEngine::upload(Worker& w, quint64 id)
{
    const Item item = *find(id);
    const std::unique_ptr<QFile> file = openLocalForReading(item.localPath);
    const qint64 size = file->size();
    if (Item* live = itemById(id))
        live->size = size;

    if (item.restored) {
        // A queue taken up again after the program ended may have got further than its file
        // says: a copy under the temporary name is its own, and a whole file in place its own done.
        const QString temporary = item.temporaryRemote.isEmpty() ? temporaryPathOf(item.remotePath) : item.temporaryRemote;
        const qint64 there = co_await verifiedSize(w, temporary);
        Item* live = itemById(id);
        if (!live)
            co_return;
        live->restored = false;
        if (there >= 0) {
            live->ownPartial = true;
            live->temporaryRemote = temporary;
            changed(id);
            const RemoteEntry unknown;
            co_await uploadUnderTemporaryName(w, id, *file, unknown);
            co_return;
        }
        const RemoteEntry target = co_await listedEntry(w, item.remotePath);
        if (target.exists && !target.folder && target.size == size) {
            log(QStringLiteral("%1 is in place already.").arg(item.remotePath));
            co_return;
        }
        // Nothing of its own there: as any upload, with the usual question about what is.
        if ((live = itemById(id))) {
            live->ownPartial = false;
            live->temporaryRemote.clear();
        }
    } else if (item.ownPartial && !item.temporaryRemote.isEmpty()) {
        // This run's own partial copy under the temporary name: go on from what it holds.
        const RemoteEntry unknown;
        co_await uploadUnderTemporaryName(w, id, *file, unknown);
        co_return;
    }
    const RemoteEntry existing = co_await probeRemote(w, item.remotePath);
    if (existing.exists && existing.folder)
        throw QrError(QStringLiteral("%1 is a folder on the console.").arg(item.remotePath));
    if (existing.exists) {
        TransferQuestion question;
        question.upload = true;
        question.path = item.remotePath;
        question.existingSize = existing.size;
        question.sourceSize = size;
        question.sourceTime = QFileInfo(item.localPath).lastModified();
        question.existingTime = co_await remoteTime(w, item.remotePath);
        question.canResume = existing.size > 0 && existing.size < size;
        const ExistingChoice choice = co_await decideExisting(id, item.replace, question);
        if (choice == ExistingChoice::Skip)
            co_return;
        // Bytes under the real name that are not the PC's: the file goes whole, under the temporary name.
        QString mismatch;
        if (choice == ExistingChoice::Resume)
            mismatch = co_await mismatchBefore(w, item.remotePath, item.localPath, existing.size);
        if (!mismatch.isEmpty())
            log(QStringLiteral("%1 is not resumed: %2; it is sent whole.").arg(item.remotePath, mismatch));
        {
            if (choice == ExistingChoice::Resume && mismatch.isEmpty()) {
                // The user's own partial copy under the real name: continued there.
                const qint64 offset = existing.size;
                w.resumeOffset = offset;
                if (Item* live = itemById(id))
                    live->done = offset;
                bool resumed = false;
                try {
                    co_await w.client->storeResume(file.get(), item.remotePath, offset);
                    resumed = true;
                } catch (const ResumeRefusedError&) {
                    log(QStringLiteral("REST refused for %1; appending instead.").arg(item.remotePath));
                }
                if (resumed)
                    co_return;
                bool appended = false;
                QString refusal;
                try {
                    file->seek(offset);
                    co_await w.client->append(file.get(), item.remotePath);
                    appended = true;
                } catch (const ResumeRefusedError& e) {
                    refusal = e.text();
                }
                if (appended)
                    co_return;
                const bool again = co_await askToStartOver(item.remotePath, refusal, true);
                if (!again)
                    throw QrError(QStringLiteral("The server cannot resume the file: %1").arg(refusal));
                file->seek(0);
                w.resumeOffset = 0;
                if (Item* live = itemById(id))
                    live->done = 0;
            }
        }
    }
    co_await uploadUnderTemporaryName(w, id, *file, existing);
}

QCoro::Task<> TransferEngine::uploadUnderTemporaryName(Worker& w, quint64 id, QFile& file, RemoteEntry target)
{
    const Item item = *find(id);
    const qint64 size = file.size();
    if (m_renameRefused) {
        w.resumeOffset = 0;
        file.seek(0);
        co_await w.client->store(&file, item.remotePath);
        co_return;
    }
    // A half-sent file never stands under the real name: it lands under a temporary one first.
    QString temporary = item.temporaryRemote;
    qint64 offset = 0;
    if (item.ownPartial && !temporary.isEmpty()) {
        const qint64 there = co_await verifiedSize(w, temporary);
        offset = qBound<qint64>(0, there, size);
        if (there > size)
            offset = 0;
        target = co_await listedEntry(w, item.remotePath);
        if (there < 0 && target.exists && !target.folder && target.size == size) {
            // The temporary copy was renamed into place just before the queue last heard of it
            // (the program ended, or the connection dropped with the rename's reply): the file
            // is complete, and is not sent again.
            log(QStringLiteral("%1 is in place already.").arg(item.remotePath));
            if (Item* live = itemById(id)) {
                live->temporaryRemote.clear();
                live->ownPartial = false;
            }
            co_return;
        }
    } else {
        temporary = temporaryPathOf(item.remotePath);
        // What a cut upload left under that name (an earlier run, or a program ended on the
        // way): gone on from when the answer says so, as a download's .part is.
        // (In a folder this run made there is none; elsewhere the folder's listing is read
        // once for the target already.)
        RemoteEntry left;
        if (!m_createdFolders.contains(remote::parentOf(temporary)))
            left = co_await listedEntry(w, temporary);
        if (left.exists && !left.folder && left.size > 0 && left.size < size) {
            TransferQuestion question;
            question.upload = true;
            question.path = temporary;
            question.existingSize = left.size;
            question.sourceSize = size;
            question.sourceTime = QFileInfo(item.localPath).lastModified();
            question.canResume = true;
            question.partial = true;
            // A synchronize's replacement is sent whole without a question.
            const ExistingChoice choice = co_await decideExisting(id, item.replace, question);
            if (choice == ExistingChoice::Skip)
                co_return;
            if (choice == ExistingChoice::Resume)
                offset = left.size;
        }
        if (Item* live = itemById(id)) {
            live->temporaryRemote = temporary;
            live->ownPartial = true;
        }
        changed(id);
    }
    w.resumeOffset = offset;
    if (Item* live = itemById(id))
        live->done = offset;
    bool sent = offset == size && offset > 0;
    if (!sent && offset > 0) {
        try {
            co_await w.client->storeResume(&file, temporary, offset);
            sent = true;
        } catch (const ResumeRefusedError&) {
            log(QStringLiteral("REST refused for %1; sending it whole.").arg(temporary));
        }
    }
    if (!sent) {
        w.resumeOffset = 0;
        file.seek(0);
        co_await w.client->store(&file, temporary);
    }
    if (!co_await putInPlace(w, temporary, item.remotePath, target.exists)) {
        w.resumeOffset = 0;
        file.seek(0);
        co_await w.client->store(&file, item.remotePath);
        try {
            co_await w.client->deleteFile(temporary);
        } catch (const FtpReplyError&) {
            log(QStringLiteral("Could not delete %1.").arg(temporary));
        }
    }
    if (Item* live = itemById(id)) {
        live->temporaryRemote.clear();
        live->ownPartial = false;
    }
    if (auto listing = m_listings.find(remote::parentOf(item.remotePath)); listing != m_listings.end()) {
        listing->remove(remote::baseName(temporary));
        listing->insert(remote::baseName(item.remotePath), {true, false, size});
    }
}

QCoro::Task<bool> TransferEngine::putInPlace(Worker& w, QString temporary, QString target, bool targetExists)
{
    const std::function<QCoro::Task<bool>()> removeOld = [this, &w, target, targetExists] {
        return removeListed(w, target, targetExists);
    };
    if (m_renameTogether == RenameTogether::Unknown) {
        // One wait for both replies instead of two saves a round trip per file; only a server
        // that has shown it answers a refused RNFR's RNTO with 503 gets them so. (Others rename
        // meanwhile one by one.)
        m_renameTogether = RenameTogether::Asking;
        bool together = false;
        try {
            together = co_await w.client->probeRenameTogether(
                remote::join(remote::parentOf(target), QStringLiteral(".rename-check.part")));
        } catch (const QrError&) {
            m_renameTogether = RenameTogether::No;
            throw;
        }
        m_renameTogether = together ? RenameTogether::Yes : RenameTogether::No;
        if (!together)
            log(QStringLiteral("The console does not take RNFR and RNTO together; each rename waits for the RNFR's "
                               "reply."));
    }
    const RenameSequence sequence =
        m_renameTogether == RenameTogether::Yes ? RenameSequence::Together : RenameSequence::OneByOne;
    const std::optional<FtpReplyError> noRename =
        co_await renameIntoPlace(*w.client, temporary, target, removeOld, sequence);
    if (!noRename)
        co_return true;
    // The server knows no rename: the rest of the run goes under the real names.
    m_renameRefused = true;
    log(QStringLiteral("The console cannot rename files (%1); uploads go under their real names for the rest "
                       "of this run.")
            .arg(noRename->text()));
    co_return false;
}

// Deletes the old file that stands in the way of a rename and tells whether there was one. A
// refusal to delete it is thrown and fails the upload.
QCoro::Task<bool> TransferEngine::removeListed(Worker& w, QString target, bool targetExists)
{
    // An earlier "not there" may be out of date, so it is checked against a fresh listing; an
    // earlier "there" is taken as it is.
    if (!targetExists) {
        // Maybe it appeared meanwhile; the listing tells.
        m_listings.remove(remote::parentOf(target));
        targetExists = (co_await listedEntry(w, target)).exists;
    }
    if (!targetExists)
        co_return false;
    co_await w.client->deleteFile(target);
    co_return true;
}

// ---- Progress ----

TransferEngine::Progress TransferEngine::progress()
{
    Progress p;
    for (size_t row = 0; row < m_items.size(); ++row) {
        const Item& item = m_items[row];
        p.failed += item.state == State::Failed;
        p.waiting += item.state == State::Waiting;
        if (item.folder || item.state == State::Skipped)
            continue;
        // This run's files: what waits and runs, and what finished in it.
        const bool current = item.state == State::Waiting || item.state == State::Running
                             || item.finishedInRun == m_runSerial;
        if (!current)
            continue;
        ++p.files;
        const qint64 size = qMax<qint64>(0, item.size);
        p.queueTotal += size;
        if (item.state == State::Done) {
            ++p.filesDone;
            p.queueDone += size;
        } else if (item.state == State::Running) {
            ++p.running;
            p.queueDone += item.done;
            if (p.itemName.isEmpty()) {
                p.runningRow = int(row);
                p.itemName = item.remotePath;
                p.itemDone = item.done;
                p.itemTotal = item.size;
            }
        } else {
            // Waiting, and perhaps begun: a stopped run leaves its bytes in place.
            p.queueDone += item.done;
        }
    }
    if (m_running)
        m_meter.sample(p.queueDone);
    p.bytesPerSecond = m_meter.bytesPerSecond();
    if (p.itemTotal >= 0)
        p.itemSecondsLeft = m_meter.secondsLeft(p.itemTotal - p.itemDone);
    p.queueSecondsLeft = m_meter.secondsLeft(p.queueTotal - p.queueDone);
    return p;
}

// ---- Files already in place ----

TransferEngine::ExistingChoice TransferEngine::settleExisting(ExistingChoice choice, const TransferQuestion& q,
                                                              QString* skipped) const
{
    const bool sameSize = q.existingSize >= 0 && q.existingSize == q.sourceSize;
    if (choice == ExistingChoice::OverwriteIfDifferent) {
        // A date that only one side gives, or dates a second apart, do not make a file newer.
        const bool newer = q.sourceTime.isValid() && q.existingTime.isValid()
                           && q.existingTime.secsTo(q.sourceTime) >= 1;
        if (!sameSize || newer)
            return ExistingChoice::Overwrite;
        *skipped = QStringLiteral("complete");
        return ExistingChoice::Skip;
    }
    if (choice == ExistingChoice::Resume && !q.canResume)
        choice = ExistingChoice::Skip;
    if (choice == ExistingChoice::Skip) {
        *skipped = sameSize ? QStringLiteral("complete")
                            : QStringLiteral("exists (%1 bytes there, %2 here)")
                                  .arg(q.existingSize < 0 ? QStringLiteral("?") : groupedNumber(q.existingSize),
                                       q.sourceSize < 0 ? QStringLiteral("?") : groupedNumber(q.sourceSize));
    }
    return choice;
}

QCoro::Task<QDateTime> TransferEngine::remoteTime(Worker& w, QString remotePath)
{
    // MDTM: "213 YYYYMMDDHHMMSS[.sss]" in UTC; a server without it gives no date.
    if (ftp::breaksCommandLine(remotePath))
        co_return QDateTime();
    const FtpClient::RawReply reply = co_await w.client->sendRawWithReply(QStringLiteral("MDTM ") + remotePath);
    if (reply.code != 213)
        co_return QDateTime();
    QDateTime at = QDateTime::fromString(reply.text.section(QLatin1Char(' '), 1).trimmed().left(14),
                                         QStringLiteral("yyyyMMddHHmmss"));
    at.setTimeSpec(Qt::UTC);
    co_return at;
}

namespace {

// Keeps the first `wanted` bytes a download brings, then has the transfer cut off.
class RangeBuffer : public QIODevice
{
public:
    RangeBuffer(qint64 wanted, std::function<void()> full)
        : m_wanted(wanted)
        , m_full(std::move(full))
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray data;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* bytes, qint64 length) override
    {
        const qint64 room = m_wanted - data.size();
        if (room > 0)
            data.append(bytes, qMin(room, length));
        if (data.size() >= m_wanted && m_full) {
            auto full = std::move(m_full);
            m_full = nullptr;
            full();
        }
        return length;
    }

private:
    qint64 m_wanted;
    std::function<void()> m_full;
};

// `length` bytes of a console file from `from` on (REST when not at the start).
QCoro::Task<QByteArray> fetchRange(FtpClient& client, QString remotePath, qint64 from, qint64 length)
{
    const auto running = std::make_shared<bool>(true);
    QPointer<FtpClient> target(&client);
    RangeBuffer buffer(length, [running, target] {
        // From the event loop, not from inside the data channel's read.
        QTimer::singleShot(0, target, [running, target] {
            if (*running && target)
                target->abort();
        });
    });
    const auto over = qScopeGuard([running] { *running = false; });
    co_await client.retrieve(remotePath, &buffer, -1, from);
    co_return buffer.data;
}

QByteArray readLocalRange(const QString& path, qint64 from, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        throw FileError(QStringLiteral("Cannot read %1").arg(QDir::toNativeSeparators(path)));
    return file.read(length);
}

} // namespace

QCoro::Task<QString> TransferEngine::mismatchBefore(Worker& w, QString remotePath, QString localPath, qint64 offset)
{
    constexpr qint64 span = 64 * 1024;
    const ListingOn listing(w.listing);
    // The start, and the stretch right before the resume point (one range when they meet).
    const qint64 headLength = qMin(span, offset);
    const qint64 tailFrom = qMax(headLength, offset - span);
    struct Range
    {
        qint64 from;
        qint64 length;
        QString what;
    };
    QList<Range> ranges{{0, headLength, QStringLiteral("its first %1 bytes differ").arg(groupedNumber(headLength))}};
    if (offset > tailFrom)
        ranges << Range{tailFrom, offset - tailFrom,
                        QStringLiteral("the %1 bytes before byte %2 differ").arg(groupedNumber(offset - tailFrom), groupedNumber(offset))};
    QString mismatch;
    for (qsizetype i = 0; i < ranges.size() && mismatch.isEmpty(); ++i) {
        const Range r = ranges.at(i);
        QByteArray there;
        try {
            there = co_await fetchRange(*w.client, remotePath, r.from, r.length);
        } catch (const ResumeRefusedError&) {
            mismatch = QStringLiteral("the console cannot read it from the middle (REST refused), so its bytes cannot be checked");
            break;
        }
        const QByteArray here = readLocalRange(localPath, r.from, r.length);
        if (there != here)
            mismatch = r.what;
    }
    co_return mismatch;
}

// ---- Synchronize ----

QCoro::Task<QList<ListingItem>> TransferEngine::listForTree(Worker& w, QString folder)
{
    if (!w.client->isOpen())
        co_await connectWorker(w);
    if (m_machineListing < 0) {
        // MLST in FEAT's answer stands for MLSD too (RFC 3659): one listing with exact sizes and UTC dates.
        const FtpClient::RawReply features = co_await w.client->sendRawWithReply(QStringLiteral("FEAT"));
        m_machineListing = features.code == 211
                           && features.text.contains(QRegularExpression(QStringLiteral("^\\s*MLST"),
                                                                        QRegularExpression::MultilineOption
                                                                            | QRegularExpression::CaseInsensitiveOption));
    }
    const ListingOn listing(w.listing);
    if (m_machineListing == 1) {
        const QByteArray raw = co_await w.client->machineList(folder);
        co_return parseMachineListing(ftp::splitListing(raw));
    }
    co_return co_await remote::listFolder(*w.client, folder);
}

QCoro::Task<TreeListing> TransferEngine::listRemoteTree(QString remoteRoot, TreeFilter filter)
{
    if (m_running)
        throw QrError(QStringLiteral("The queue is moving files; compare once it is done."));
    ++m_treeWalks;
    const auto walked = qScopeGuard([this] {
        if (--m_treeWalks == 0)
            notifyChange();
    });
    if (m_endpointSource)
        m_endpoint = m_endpointSource();
    ensureWorkers();

    struct Folder
    {
        QString remotePath;
        QString key; // below the root, local spelling; empty for the root
        int depth = 0;
        QList<QByteArray> ancestry;
    };
    TreeListing tree;
    std::deque<Folder> next{{remoteRoot, QString(), 0, {}}};
    int reading = 0;
    QString failure;
    PostedWaiters changes(this);

    auto readFolders = [&](Worker& w) -> QCoro::Task<> {
        bool retried = false;
        while (failure.isEmpty()) {
            if (next.empty()) {
                if (reading == 0)
                    break;
                co_await changes.next();
                continue;
            }
            const Folder folder = next.front();
            next.pop_front();
            ++reading;
            QList<ListingItem> entries;
            bool listed = false;
            try {
                entries = co_await listForTree(w, folder.remotePath);
                listed = true;
            } catch (const FtpReplyError& e) {
                if (folder.key.isEmpty() && e.code() >= 500 && e.code() != 530) {
                    // The folder is not there yet: everything is missing on the console.
                    log(QStringLiteral("%1 is not on the console; it is compared as empty.").arg(remoteRoot));
                } else if (connectionLost(e) && !retried) {
                    retried = true;
                    w.client->closeConnection();
                    next.push_front(folder);
                } else {
                    failure = QStringLiteral("%1: %2").arg(folder.remotePath, reasonText(e));
                }
            } catch (const QrError& e) {
                if (connectionLost(e) && !retried) {
                    retried = true;
                    w.client->closeConnection();
                    next.push_front(folder);
                } else {
                    failure = QStringLiteral("%1: %2").arg(folder.remotePath, reasonText(e));
                }
            }
            --reading;
            if (listed) {
                const QByteArray print = fingerprint(entries);
                if (folder.ancestry.contains(print)) {
                    tree[folder.key].notWalked = QStringLiteral("it contains itself");
                } else {
                    for (const auto& [key, name] : addListedFolder(tree, folder.key, entries, filter)) {
                        if (folder.depth + 1 >= m_settings.maxDepth)
                            tree[key].notWalked = QStringLiteral("deeper than %1 folder levels").arg(m_settings.maxDepth);
                        else
                            next.push_back({remote::join(folder.remotePath, name), key, folder.depth + 1,
                                            folder.ancestry + QList<QByteArray>{print}});
                    }
                }
            }
            changes.wakeAll();
        }
        changes.wakeAll();
    };
    std::vector<QCoro::Task<>> readers;
    for (size_t i = 0; i < m_workers.size(); ++i)
        readers.push_back(readFolders(*m_workers[i]));
    for (QCoro::Task<>& reader : readers)
        co_await std::move(reader);
    if (!failure.isEmpty())
        throw QrError(failure);
    co_return tree;
}

QCoro::Task<QList<quint64>> TransferEngine::addSyncPlan(QList<SyncAction> actions, QString localRoot, QString remoteRoot)
{
    using Kind = SyncAction::Kind;
    const int firstRow = count();
    // Uploads first: the console's limits may cancel the whole synchronize.
    QMap<QString, QStringList> uploads; // remote folder -> local entries
    for (const SyncAction& a : std::as_const(actions)) {
        if (a.ticked && a.kind == Kind::Upload) {
            const QString name = a.row.local.name;
            const QString parent = name.contains(QLatin1Char('/')) ? name.section(QLatin1Char('/'), 0, -2) : QString();
            uploads[parent.isEmpty() ? remoteRoot : remote::join(remoteRoot, parent)]
                << QDir(localRoot).filePath(name);
        }
    }
    if (!uploads.isEmpty()) {
        ++m_walks;
        const auto walked = qScopeGuard([this] { --m_walks; });
        m_lastUnfit.clear();
        UploadWalk walk;
        // The folders of the files the console lacks are there already (else their folder's row
        // would stand for them), save the compared folder itself.
        for (auto it = uploads.cbegin(); it != uploads.cend(); ++it)
            startUploadWalk(walk, it.value(), it.key(), it.key() == remoteRoot ? TargetFolder::MakeMissing : TargetFolder::Existing);
        walk.flagDoubtful = false;
        walkUploads(walk, QDeadlineTimer(QDeadlineTimer::Forever));
        walk.items.each([](UploadWalk::Walked& item) { item.replace = true; });
        const int queued = co_await queueWalkedUploads(walk);
        if (queued == 0 && !m_lastUnfit.isEmpty())
            co_return {};
    }
    QList<Item> removals;
    for (const SyncAction& a : std::as_const(actions)) {
        if (!a.ticked)
            continue;
        const bool folder = a.row.hasLocal ? a.row.local.folder : a.row.remote.folder;
        const QString remotePath = remote::join(remoteRoot, a.row.hasRemote ? a.row.remote.name : a.row.local.name);
        const QString localPath = QDir(localRoot).filePath(a.row.hasLocal ? a.row.local.name : a.row.path);
        if (a.kind == Kind::Download) {
            QDir().mkpath(localRoot);
            if (Item* item = itemById(addDownload(remotePath, folder, a.row.remote.size, localPath)))
                item->replace = true;
        } else if (a.kind == Kind::DeleteRemote || a.kind == Kind::DeleteLocal) {
            Item item;
            item.id = m_nextId++;
            item.removal = true;
            item.direction = a.kind == Kind::DeleteRemote ? Item::Direction::Upload : Item::Direction::Download;
            item.folder = folder;
            item.remotePath = remotePath;
            item.localPath = localPath;
            removals << item;
        }
    }
    // Deletions last, as lftp's mirror does them: what is sent is in place before anything goes.
    insertItems(count(), removals);
    QList<quint64> ids;
    for (int row = firstRow; row < count(); ++row)
        ids << m_items[size_t(row)].id;
    co_return ids;
}

QCoro::Task<> TransferEngine::removeEntry(Worker& w, quint64 id)
{
    const Item item = *find(id);
    if (item.direction == Item::Direction::Upload) {
        if (item.folder)
            co_await remote::deleteTree(*w.client, item.remotePath, [this](QString line) { log(line); });
        else
            co_await w.client->deleteFile(item.remotePath);
        log(QStringLiteral("Deleted %1 on the console.").arg(item.remotePath));
        co_return;
    }
    const QString path = item.localPath;
    const bool gone = item.folder ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!gone)
        throw FileError(QStringLiteral("Cannot delete %1").arg(QDir::toNativeSeparators(path)));
    log(QStringLiteral("Deleted %1 on the PC.").arg(QDir::toNativeSeparators(path)));
}
