/*
 * Keeps unfinished transfers in an SQLite file, so that the next start can offer them again.
 * QueueStore lives with the engines: it notes the ids their signals report, and a timer turns them
 * into batches. QueueDatabase owns the connection and runs posted jobs in order on its own thread;
 * results return to the store as queued calls. open takes a lock file, reads the rows and passes
 * them to loaded, which refills the engines and only then watches them. close goes the other way:
 * flush, stop the thread, give up the lock.
 */
#include "services/queue_store.h"

#include "platform/text/list_text.h"
#include "services/console_list.h"
#include "services/console_transfers.h"
#include "services/settings_location.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using Item = TransferItem;
using State = TransferItem::State;

// openAndRead moves a file with a higher number aside and readOnly refuses it. Lower numbers are
// accepted, and createTables then stamps the file with this one.
constexpr int kSchemaVersion = 1;
constexpr int kWriteDelayMs = 100;     // a change reaches the file this long after it, at most
constexpr int kItemsPerWrite = 5000;  // a batch this large at most: a huge drop goes in steps

// Written in QDataStream's default format and read back by ancestryOf, so the two must change
// together. An empty list becomes empty bytes, which ancestryOf turns into an empty list again.
QByteArray ancestryBytes(const QList<QByteArray>& ancestry)
{
    if (ancestry.isEmpty())
        return {};
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << ancestry;
    return bytes;
}

QList<QByteArray> ancestryOf(const QByteArray& bytes)
{
    QList<QByteArray> ancestry;
    if (!bytes.isEmpty()) {
        QDataStream in(bytes);
        in >> ancestry;
    }
    return ancestry;
}

// What else an item is, as one number of bits.
enum Flag { SkippedWithFolder = 1, Removal = 2, Replace = 4 };

// These bits are stored in the file, so their values must keep their meaning. A removal that was
// skipped with its folder gives 1 | 2 = 3.
int flagsOf(const Item& item)
{
    return (item.skippedWithFolder ? SkippedWithFolder : 0) | (item.removal ? Removal : 0) | (item.replace ? Replace : 0);
}

// Still to do: waiting, cut off while running, failed, or skipped only because its folder failed.
bool unfinished(State state, int flags)
{
    // The DELETE at the end of read is this test turned round, in SQL. A change here must be made
    // there too, or rows still to do would be deleted.
    return state == State::Waiting || state == State::Running || state == State::Failed
        || (state == State::Skipped && (flags & SkippedWithFolder));
}

} // namespace

// ---- The file, on a thread of its own ----

// The queue file's one connection, used only on its own thread: every job runs there in order.
class QueueDatabase
{
public:
    struct Batch
    {
        std::vector<StoredItem> items;               // written as they are now
        std::vector<std::pair<int, quint64>> gone;   // (console, id) taken off the queue
        QHash<int, QHash<int, TransferAnswer>> answers; // per console: what stands for the rest now
        QList<int> consolesGone;                     // every row of these consoles goes
    };
    struct Loaded
    {
        std::vector<StoredItem> items;
        QHash<int, QHash<int, TransferAnswer>> answers;
        QStringList notes; // what the log says about the file (moved aside, ...)
        QString failure;   // the file cannot be used
    };

    explicit QueueDatabase(QString path)
        : m_path(std::move(path))
        , m_connection(QStringLiteral("queue-%1").arg(quintptr(this)))
    {
        // Started in the body and not in the initializer list: m_thread is declared before the
        // mutex and the conditions that loop uses, and those must exist before the thread runs.
        m_thread = std::thread([this] { loop(); });
    }

    ~QueueDatabase()
    {
        {
            // Set under the mutex, so that the thread cannot miss it between testing its condition
            // and going to sleep. Jobs already posted still run before join returns.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void post(std::function<void(QueueDatabase&)> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_all();
    }

    bool busy()
    {
        std::lock_guard lock(m_mutex);
        // A job being run is no longer in m_jobs; m_busy stands for it, so both must be asked.
        return m_busy || !m_jobs.empty();
    }

    // Until every job posted so far has run.
    void wait()
    {
        // Blocks the calling thread. A job must not call this: m_busy stays true while the job
        // runs, so it would wait for itself.
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
    }

    Loaded openAndRead();
    // Empty on success, else why it failed (the file is not written any more).
    QString write(const Batch& batch);
    // Only reads: another copy owns the file.
    Loaded readOnly();

private:
    void loop()
    {
        for (;;) {
            std::function<void(QueueDatabase&)> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                // The wait ends for a job or for stopping. An empty queue therefore means
                // stopping, while jobs still queued at that time are run first.
                if (m_jobs.empty()) {
                    break; // stopping, and nothing is left to write
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                // Set under the same lock that takes the job off the queue, so busy and wait never
                // see an empty queue while a job has yet to run.
                m_busy = true;
            }
            // Run without the lock, so that other threads can post or ask busy during a slow
            // write.
            job(*this);
            {
                std::lock_guard lock(m_mutex);
                m_busy = false;
            }
            m_idle.notify_all();
        }
        // Qt lets a connection be used only by the thread that made it, so it is closed and
        // removed here and not in the destructor. The handle is a temporary that has gone before
        // removeDatabase, which wants no copy left in use.
        if (QSqlDatabase::contains(m_connection)) {
            QSqlDatabase::database(m_connection, false).close();
            QSqlDatabase::removeDatabase(m_connection);
        }
    }

    QSqlDatabase db() const { return QSqlDatabase::database(m_connection, false); }
    bool exec(const QString& sql, QString* error = nullptr);
    QString tryOpen(bool readOnly, int* version);
    QString createTables();
    void moveAside(QStringList& notes, const QString& why);
    Loaded read(bool deleteFinished);

    const QString m_path;
    // Connection names are shared by the whole process; the object's address in the name keeps two
    // databases apart.
    const QString m_connection;
    // Used by jobs alone, so it needs no lock. Once true it stays true, and write then does
    // nothing.
    bool m_broken = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void(QueueDatabase&)>> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
};

bool QueueDatabase::exec(const QString& sql, QString* error)
{
    QSqlQuery q(db());
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

// Opens the file and reads its schema version; the error text when it is not a database.
QString QueueDatabase::tryOpen(bool readOnly, int* version)
{
    // openAndRead comes here a second time after moving a bad file aside; the connection that is
    // registered already is used again.
    QSqlDatabase d = QSqlDatabase::contains(m_connection) ? db() : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    d.setDatabaseName(m_path);
    d.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000")
                                 : QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!d.open())
        return d.lastError().text();
    // SQLite opens a file without reading it, so open succeeds even for a file that is no
    // database. The first statements are what find that out. A new, empty file answers with
    // version 0.
    QSqlQuery q(d);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        const QString why = q.lastError().text();
        d.close();
        return why.isEmpty() ? QStringLiteral("not a queue file") : why;
    }
    *version = q.value(0).toInt();
    // A file of ours has our table, or nothing at all yet.
    QSqlQuery tables(d);
    if (!tables.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !tables.next()) {
        const QString why = tables.lastError().text();
        d.close();
        return why;
    }
    return {};
}

QString QueueDatabase::createTables()
{
    QString error;
    // Run at each opening for writing, so each statement must be harmless on a file that has its
    // tables. In WAL mode, synchronous=NORMAL may lose the last commits in a power cut but does
    // not damage the file. The negative cache size counts KiB, here 512. The version comes last,
    // after the tables it vouches for.
    const QStringList statements{
        QStringLiteral("PRAGMA journal_mode=WAL"),
        QStringLiteral("PRAGMA synchronous=NORMAL"),
        // Written in batches and read once: a small page cache does.
        QStringLiteral("PRAGMA cache_size=-512"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS items ("
                       " console INTEGER NOT NULL, id INTEGER NOT NULL, parent INTEGER NOT NULL,"
                       " direction INTEGER NOT NULL, folder INTEGER NOT NULL,"
                       " remote TEXT NOT NULL, local TEXT NOT NULL, size INTEGER NOT NULL,"
                       " state INTEGER NOT NULL, reason TEXT, depth INTEGER NOT NULL,"
                       " partial INTEGER NOT NULL, temporary TEXT, ancestry BLOB, flags INTEGER NOT NULL,"
                       " PRIMARY KEY (console, id)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS answers ("
                       " console INTEGER NOT NULL, kind INTEGER NOT NULL, choice INTEGER NOT NULL,"
                       " PRIMARY KEY (console, kind)) WITHOUT ROWID"),
        QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion),
    };
    for (const QString& sql : statements) {
        if (!exec(sql, &error))
            return error;
    }
    return {};
}

void QueueDatabase::moveAside(QStringList& notes, const QString& why)
{
    // The file is closed before it is renamed, because some systems refuse to rename a file that
    // is open.
    if (QSqlDatabase::contains(m_connection))
        db().close();
    const QString aside = m_path + QStringLiteral(".broken-")
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    // rename does not overwrite, so a file moved aside earlier is kept. The -wal and -shm files
    // belong to the old database; left in place, SQLite would find them beside the new file of the
    // same name.
    if (QFile::rename(m_path, aside)) {
        QFile::remove(m_path + QStringLiteral("-wal"));
        QFile::remove(m_path + QStringLiteral("-shm"));
        notes << QStringLiteral("The queue file %1 could not be read (%2); it was moved aside as %3, and the queue starts empty.")
                     .arg(QDir::toNativeSeparators(m_path), why, QFileInfo(aside).fileName());
    } else {
        QFile::remove(m_path);
        notes << QStringLiteral("The queue file %1 could not be read (%2) and was removed; the queue starts empty.")
                     .arg(QDir::toNativeSeparators(m_path), why);
    }
}

QueueDatabase::Loaded QueueDatabase::openAndRead()
{
    Loaded loaded;
    int version = 0;
    QString why = tryOpen(false, &version);
    if (why.isEmpty() && version > kSchemaVersion)
        why = QStringLiteral("it was written by a newer version of the program");
    // When nothing exists at the path, the trouble lies elsewhere, such as a folder that cannot be
    // written, and there is nothing to move. The failure then goes to the caller as it is.
    if (!why.isEmpty() && QFileInfo::exists(m_path)) {
        // Not a queue file, or one this program cannot read: set aside, never overwritten.
        moveAside(loaded.notes, why);
        why = tryOpen(false, &version);
    }
    if (why.isEmpty())
        why = createTables();
    if (!why.isEmpty()) {
        m_broken = true;
        loaded.failure = why;
        return loaded;
    }
    Loaded rows = read(true);
    // read returns a Loaded of its own, so the note about a file moved aside is carried over;
    // otherwise the user would not learn of it.
    rows.notes = loaded.notes;
    if (!rows.failure.isEmpty())
        m_broken = true;
    return rows;
}

// Unlike openAndRead, this makes no tables, moves nothing aside and deletes no rows, since the
// owner may be writing at the same time.
QueueDatabase::Loaded QueueDatabase::readOnly()
{
    Loaded loaded;
    int version = 0;
    QString why = tryOpen(true, &version);
    if (why.isEmpty() && version > kSchemaVersion)
        why = QStringLiteral("it was written by a newer version of the program");
    if (!why.isEmpty()) {
        loaded.failure = why;
        return loaded;
    }
    Loaded rows = read(false);
    db().close();
    m_broken = true; // nothing is written by this copy
    return rows;
}

QueueDatabase::Loaded QueueDatabase::read(bool deleteFinished)
{
    Loaded loaded;
    QSqlDatabase d = db();
    QSqlQuery q(d);
    // The rows are walked once from first to last; forward-only keeps Qt from caching them all in
    // memory.
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT console, id, parent, direction, folder, remote, local, size, state, reason,"
                               " depth, partial, temporary, ancestry, flags FROM items ORDER BY console, id"))) {
        loaded.failure = q.lastError().text();
        return loaded;
    }
    while (q.next()) {
        // A number outside the enum is forced into its range before the cast: 99 becomes Skipped,
        // and is then kept only if its flags say that it was skipped with its folder.
        const auto state = State(qBound(0, q.value(8).toInt(), int(State::Skipped)));
        const int flags = q.value(14).toInt();
        if (!unfinished(state, flags))
            continue;
        StoredItem s;
        s.console = q.value(0).toInt();
        Item& item = s.item;
        item.id = q.value(1).toULongLong();
        item.parentId = q.value(2).toULongLong();
        item.direction = q.value(3).toInt() == int(Item::Direction::Upload) ? Item::Direction::Upload : Item::Direction::Download;
        item.folder = q.value(4).toBool();
        item.remotePath = q.value(5).toString();
        item.localPath = q.value(6).toString();
        item.size = q.value(7).toLongLong();
        item.state = state;
        item.error = q.value(9).toString();
        item.depth = q.value(10).toInt();
        item.ownPartial = q.value(11).toBool();
        item.temporaryRemote = q.value(12).toString();
        item.ancestry = ancestryOf(q.value(13).toByteArray());
        item.removal = flags & Removal;
        item.replace = flags & Replace;
        // A row without an id or a path cannot be run. Id 0 is also what a parent id uses for "no
        // folder", so no item may have it.
        if (item.id == 0 || item.remotePath.isEmpty() || item.localPath.isEmpty())
            continue;
        loaded.items.push_back(std::move(s));
    }
    QSqlQuery a(d);
    // If this query fails, the items are returned all the same, without answers.
    if (a.exec(QStringLiteral("SELECT console, kind, choice FROM answers"))) {
        while (a.next()) {
            TransferAnswer answer;
            answer.choice = TransferAnswer::Choice(a.value(2).toInt());
            // The table has no column for this: a stored answer is by definition one that stands
            // for the rest.
            answer.forRest = true;
            loaded.answers[a.value(0).toInt()].insert(a.value(1).toInt(), answer);
        }
    }
    if (deleteFinished) {
        // What an earlier run finished is history: the file keeps what is still to do.
        exec(QStringLiteral("DELETE FROM items WHERE state NOT IN (%1, %2, %3) AND (state <> %4 OR flags & %5 = 0)")
                 .arg(int(State::Waiting))
                 .arg(int(State::Running))
                 .arg(int(State::Failed))
                 .arg(int(State::Skipped))
                 .arg(int(SkippedWithFolder)));
    }
    return loaded;
}

// Puts the whole batch into one transaction, so the file holds all of it or none. After a failure
// further batches return an empty text, as for success, because the first failure has been
// reported.
QString QueueDatabase::write(const Batch& batch)
{
    if (m_broken)
        return {};
    QSqlDatabase d = db();
    if (!d.transaction())
        return d.lastError().text();
    QString error;
    // The error text is taken before the rollback, while the query still holds it. Setting
    // m_broken stops later batches from building on one that was lost.
    auto fail = [&](const QSqlQuery& q) {
        error = q.lastError().text();
        d.rollback();
        m_broken = true;
        return error;
    };
    QSqlQuery put(d);
    // New and changed items take the same path: the primary key (console, id) makes a second write
    // of an item replace its row.
    put.prepare(QStringLiteral("INSERT OR REPLACE INTO items (console, id, parent, direction, folder, remote, local,"
                               " size, state, reason, depth, partial, temporary, ancestry, flags)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const StoredItem& s : batch.items) {
        const Item& i = s.item;
        put.bindValue(0, s.console);
        put.bindValue(1, i.id);
        put.bindValue(2, i.parentId);
        put.bindValue(3, int(i.direction));
        put.bindValue(4, i.folder ? 1 : 0);
        put.bindValue(5, i.remotePath);
        put.bindValue(6, i.localPath);
        put.bindValue(7, i.size);
        put.bindValue(8, int(i.state));
        put.bindValue(9, i.error);
        put.bindValue(10, i.depth);
        put.bindValue(11, i.ownPartial ? 1 : 0);
        put.bindValue(12, i.temporaryRemote);
        put.bindValue(13, ancestryBytes(i.ancestry));
        put.bindValue(14, flagsOf(i));
        if (!put.exec())
            return fail(put);
    }
    // Deletions follow the insertions, so an item that is in both lists ends up gone. The same
    // holds for the consoles below, whose rows written a moment ago go as well.
    QSqlQuery drop(d);
    drop.prepare(QStringLiteral("DELETE FROM items WHERE console = ? AND id = ?"));
    for (const auto& [console, id] : batch.gone) {
        drop.bindValue(0, console);
        drop.bindValue(1, id);
        if (!drop.exec())
            return fail(drop);
    }
    for (int console : batch.consolesGone) {
        // SQL cannot bind a table name as a value, so it is put into the text; it comes from this
        // fixed list.
        for (const char* table : {"items", "answers"}) {
            QSqlQuery q(d);
            q.prepare(QStringLiteral("DELETE FROM %1 WHERE console = ?").arg(QLatin1String(table)));
            q.bindValue(0, console);
            if (!q.exec())
                return fail(q);
        }
    }
    // A console's answers are replaced as a set: the old rows go first, and an empty set just
    // clears them. Consoles without an entry in the batch keep theirs.
    for (auto it = batch.answers.cbegin(); it != batch.answers.cend(); ++it) {
        QSqlQuery clear(d);
        clear.prepare(QStringLiteral("DELETE FROM answers WHERE console = ?"));
        clear.bindValue(0, it.key());
        if (!clear.exec())
            return fail(clear);
        for (auto a = it->cbegin(); a != it->cend(); ++a) {
            QSqlQuery q(d);
            q.prepare(QStringLiteral("INSERT INTO answers (console, kind, choice) VALUES (?, ?, ?)"));
            q.bindValue(0, it.key());
            q.bindValue(1, a.key());
            q.bindValue(2, int(a->choice));
            if (!q.exec())
                return fail(q);
        }
    }
    if (!d.commit()) {
        error = d.lastError().text();
        d.rollback();
        m_broken = true;
        return error;
    }
    return {};
}

// ---- The store ----

QueueStore::QueueStore(ConsoleList& consoles, ConsoleTransfers& transfers, QString path, QObject* parent)
    : QObject(parent)
    , m_consoles(consoles)
    , m_transfers(transfers)
    , m_path(std::move(path))
{
    m_writeTimer.setSingleShot(true);
    connect(&m_writeTimer, &QTimer::timeout, this, &QueueStore::write);
    // Once a run starts, what was left is being dealt with: the offer goes.
    connect(&m_transfers, &ConsoleTransfers::runStarted, this, &QueueStore::dismissLeft);
}

QueueStore::~QueueStore()
{
    // Done while the members still exist; a close that was called earlier makes this one return at
    // once.
    close();
}

void QueueStore::failed(const QString& why)
{
    // A store that reads another copy's file stays OtherCopy. NotKept makes scheduleWrite and
    // write do nothing from then on.
    if (m_access == Access::Kept || m_access == Access::Closed)
        m_access = Access::NotKept;
    // Said once per store, however many batches or openings fail.
    if (m_failureSaid)
        return;
    m_failureSaid = true;
    emit logLine(QStringLiteral("The queue cannot be kept in %1 (%2): transfers run as ever, but a queue left "
                                "unfinished is not offered again at the next start.")
                     .arg(QDir::toNativeSeparators(m_path), why));
}

void QueueStore::open()
{
    // A second call changes nothing until close has run.
    if (m_access != Access::Closed)
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    // queueFileLocation returns an empty path when it finds no folder. The failing ways out also
    // emit opened, so whoever waits for it is not left waiting.
    if (m_path.isEmpty() || !QDir().mkpath(folder)) {
        failed(m_path.isEmpty() ? QStringLiteral("no folder for it") : QStringLiteral("the folder cannot be made"));
        emit opened();
        return;
    }
    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    // Held for the program's whole life: only a dead owner makes it stale, never its age.
    m_lock->setStaleLockTime(0);
    const bool owned = m_lock->tryLock(0);
    // tryLock(0) does not wait. LockFailedError means that another process holds the lock, and its
    // queue can still be shown; other errors mean that no lock file could be made, and the store
    // goes on without a file.
    if (!owned && m_lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host, app;
        m_lock->getLockInfo(&pid, &host, &app);
        m_owner = QStringLiteral("process %1").arg(pid);
        m_access = Access::OtherCopy;
    } else if (!owned) {
        m_lock.reset();
        failed(QStringLiteral("its lock cannot be made"));
        emit opened();
        return;
    } else {
        m_access = Access::Kept;
    }
    m_database = std::make_unique<QueueDatabase>(m_path);
    const bool readOnly = m_access == Access::OtherCopy;
    QPointer<QueueStore> self(this);
    m_database->post([self, readOnly](QueueDatabase& db) {
        // Runs on the database's thread. The rows travel in a shared pointer, so the queued call
        // can be copied without copying them, and the store's own thread does everything that
        // touches engines and signals.
        auto loaded = std::make_shared<QueueDatabase::Loaded>(readOnly ? db.readOnly() : db.openAndRead());
        QMetaObject::invokeMethod(
            self.data(),
            [self, loaded] {
                if (!self)
                    return;
                for (const QString& note : loaded->notes)
                    emit self->logLine(note);
                // A copy that only reads has nothing to keep, so its failure is not reported as a
                // queue that cannot be kept.
                if (!loaded->failure.isEmpty() && self->m_access != Access::OtherCopy)
                    self->failed(loaded->failure);
                self->loaded(std::move(loaded->items), loaded->answers);
            },
            Qt::QueuedConnection);
    });
}

void QueueStore::loaded(std::vector<StoredItem> items, QHash<int, QHash<int, TransferAnswer>> answers)
{
    // Each console's items in their queue's order: a folder before what it holds.
    QHash<int, std::vector<Item>> byConsole;
    for (StoredItem& s : items)
        byConsole[s.console].push_back(std::move(s.item));
    QSet<QString> names;
    QList<int> unlisted;
    int count = 0;
    for (auto it = byConsole.begin(); it != byConsole.end(); ++it) {
        Console* console = m_consoles.byId(it.key());
        std::vector<Item>& list = it.value();
        // The other copy runs these transfers, so here they are only counted and named; no engine
        // receives them.
        if (m_access == Access::OtherCopy) {
            count += int(list.size());
            if (console)
                names.insert(console->name());
            continue;
        }
        if (!console) {
            emit logLine(QStringLiteral("%1 transfers of a console that is no longer listed were dropped.").arg(list.size()));
            unlisted << it.key();
            continue;
        }
        // Maps an item's id to its place in list, to tell whether its folder was loaded too.
        QHash<quint64, int> at;
        for (size_t i = 0; i < list.size(); ++i)
            at.insert(list[i].id, int(i));
        QHash<quint64, QList<int>> children;
        QList<int> roots;
        for (size_t i = 0; i < list.size(); ++i) {
            Item& item = list[i];
            // Failed, cut off and skipped items all start over as waiting, with their progress
            // back at zero.
            item.state = State::Waiting;
            item.status.clear();
            item.done = 0;
            if (item.parentId && !at.contains(item.parentId))
                item.parentId = 0; // its folder is there already
            if (item.parentId)
                children[item.parentId] << int(i);
            else
                roots << int(i);
        }
        std::vector<Item> ordered;
        ordered.reserve(list.size());
        // Walks the tree depth first with a stack of its own, so deep folders cost no recursion.
        // Roots and children are pushed in reverse, so the first one is popped first: folder 1,
        // file 2 and file 3 inside folder 1 come out as 1, 3, 2.
        std::vector<int> stack(roots.rbegin(), roots.rend());
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            ordered.push_back(std::move(list[size_t(i)]));
            // The id is read from ordered, because the entry in list has just been moved from.
            const QList<int> below = children.value(ordered.back().id);
            for (auto c = below.rbegin(); c != below.rend(); ++c)
                stack.push_back(*c);
        }
        TransferEngine& engine = console->transfers();
        QList<quint64>& left = m_left[&engine];
        for (const Item& item : ordered)
            left << item.id;
        // The engines are filled before they are watched. watch then marks all they hold as
        // changed, so the rows are written again in their new state.
        engine.restoreItems(std::move(ordered), answers.value(it.key()));
        count += int(left.size());
        names.insert(console->name());
    }
    // Every console's engine, the ones made now too, is watched from here on.
    if (m_access == Access::Kept) {
        for (int i = 0; i < m_consoles.count(); ++i) {
            Console* console = m_consoles.at(i);
            if (console->hasTransfers())
                watch(*console, console->transfers());
        }
        connect(&m_transfers, &ConsoleTransfers::engineMade, this, &QueueStore::watch, Qt::UniqueConnection);
        // A console taken off the list takes its queue along.
        connect(&m_consoles, &ConsoleList::consoleRemoved, this, [this](Console* console) {
            // The ids still noted for this engine are dropped along with it: the console's rows
            // all go, so there is nothing left to write for it.
            if (console->hasTransfers())
                m_watched.remove(&console->transfers());
            m_consolesGone << console->id();
            scheduleWrite();
        });
        // The signal names only a scope, so the engines are searched for the one it belongs to.
        // The answers themselves are fetched in write, in their latest state.
        connect(&m_transfers.questions(), &QuestionQueue::answersChanged, this, [this](quint64 scope) {
            for (Watched& w : m_watched) {
                if (w.engine && w.engine->ownScope() == scope) {
                    w.answersChanged = true;
                    scheduleWrite();
                }
            }
        });
        // Their rows are deleted by the next write; otherwise the same transfers would be reported
        // as dropped at each start.
        m_consolesGone << unlisted;
        if (!unlisted.isEmpty())
            scheduleWrite();
    }
    m_leftCount = count;
    QStringList ordered;
    // names is a set without an order, so the consoles are listed again in the order of the list.
    for (int i = 0; i < m_consoles.count(); ++i) {
        if (names.contains(m_consoles.at(i)->name()))
            ordered << m_consoles.at(i)->name();
    }
    m_leftConsoles = ordered;
    if (m_leftCount > 0)
        emit logLine(leftText());
    // Comes after the count and the names are set, so a listener can ask for leftText right away.
    emit opened();
    emit leftChanged();
}

QString QueueStore::leftText() const
{
    if (m_leftCount == 0)
        return {};
    // With 3 items on two consoles the result reads "3 transfers were left unfinished (Attic,
    // Cellar)."
    const QString what = m_leftCount == 1 ? QStringLiteral("1 transfer was") : QStringLiteral("%1 transfers were").arg(m_leftCount);
    const QString consoles = m_leftConsoles.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_leftConsoles.join(QStringLiteral(", ")));
    if (m_access == Access::OtherCopy) {
        return QStringLiteral("%1 left unfinished%2; another running copy of the program (%3) keeps them, so they are "
                              "not run here.")
            .arg(what, consoles, m_owner);
    }
    return QStringLiteral("%1 left unfinished%2.").arg(what, consoles);
}

void QueueStore::watch(Console& console, TransferEngine& engine)
{
    // An engine can be reported by the loop in loaded and again by engineMade; a second set of
    // connections would note each change twice.
    if (m_watched.contains(&engine))
        return;
    Watched& w = m_watched[&engine];
    w.engine = &engine;
    w.console = console.id();
    TransferEngine* e = &engine;
    connect(e, &TransferEngine::itemChanged, this, [this, e](int row) { markRow(e, row, 1); });
    connect(e, &TransferEngine::itemsInserted, this, [this, e](int row, int count) { markRow(e, row, count); });
    connect(e, &TransferEngine::itemsDropped, this, [this, e](const QList<quint64>& ids) { markGone(e, ids); });
    // By the time destroyed is emitted the engine's own part is gone, so the pointer serves only
    // as a key here.
    connect(e, &QObject::destroyed, this, [this, e] { m_watched.remove(e); m_left.remove(e); });
    // What it holds already is written now.
    markRow(e, 0, engine.count());
}

void QueueStore::markRow(TransferEngine* engine, int row, int count)
{
    auto it = m_watched.find(engine);
    if (it == m_watched.end() || !it->engine)
        return;
    // The range is cut to the rows that exist: row 3 with count 5 in a queue of 6 marks rows 3 to
    // 5. Only ids are noted, since write fetches the items later; an id noted many times costs one
    // row.
    const int end = qMin(row + count, engine->count());
    for (int r = qMax(0, row); r < end; ++r)
        it->changed.push_back(engine->item(r).id);
    scheduleWrite();
}

void QueueStore::markGone(TransferEngine* engine, const QList<quint64>& ids)
{
    auto it = m_watched.find(engine);
    if (it == m_watched.end())
        return;
    for (quint64 id : ids) {
        it->gone.push_back(id); // (its changes are passed over: it is not found any more)
    }
    scheduleWrite();
}

void QueueStore::scheduleWrite()
{
    // A running timer is not started again, or a steady stream of changes would put the write off
    // for ever.
    if (m_access == Access::Kept && !m_writeTimer.isActive())
        m_writeTimer.start(kWriteDelayMs);
}

void QueueStore::write()
{
    if (m_access != Access::Kept || !m_database)
        return;
    // While the last batch is still being written, changes gather: the next batch takes their
    // latest state, and no backlog of copies piles up in memory.
    if (m_database->busy()) {
        m_writeTimer.start(kWriteDelayMs);
        return;
    }
    QueueDatabase::Batch batch;
    batch.consolesGone = std::exchange(m_consolesGone, {});
    bool more = false;
    for (auto it = m_watched.begin(); it != m_watched.end(); ++it) {
        Watched& w = it.value();
        TransferEngine* engine = w.engine;
        for (quint64 id : std::as_const(w.gone))
            batch.gone.emplace_back(w.console, id);
        w.gone.clear();
        // The whole set is taken, not the difference, because the database replaces a console's
        // answers as a set.
        if (w.answersChanged && engine) {
            batch.answers.insert(w.console, engine->questions().answersIn(engine->ownScope()));
            w.answersChanged = false;
        }
        // A huge drop goes to the file in steps, so that no step holds the loop up for long, and
        // no copy of all of it is made at once.
        const size_t room = size_t(kItemsPerWrite) - std::min(batch.items.size(), size_t(kItemsPerWrite));
        // The limit holds for all engines together. If the first gave 3,000 items and the second
        // has 4,000 changes, 2,000 are taken and 2,000 stay for the next step.
        const size_t take = std::min(room, w.changed.size());
        // Taken from the end, so the rest need not be moved up. The order does not matter, as each
        // item is written in its present state.
        std::vector<quint64> ids(w.changed.end() - qsizetype(take), w.changed.end());
        w.changed.resize(w.changed.size() - take);
        // Gives back the memory of a huge drop. With nothing left in the list, a capacity above 4
        // * 1024 = 4,096 ids is let go.
        if (w.changed.capacity() > 4 * (w.changed.size() + 1024))
            w.changed.shrink_to_fit();
        more = more || !w.changed.empty();
        std::sort(ids.begin(), ids.end());
        // unique drops only neighbours that are equal, hence the sort before it. Without this, an
        // item that changed fifty times would be copied fifty times.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (quint64 id : ids) {
            // An item dropped since it was noted is not found and passed over; its row goes by way
            // of gone.
            if (const Item* item = engine ? engine->find(id) : nullptr) {
                StoredItem s;
                s.console = w.console;
                s.item = *item;
                // The table has no column for the status, so the copy need not carry it to the
                // other thread.
                s.item.status.clear();
                batch.items.push_back(std::move(s));
            }
        }
    }
    if (batch.items.empty() && batch.gone.empty() && batch.answers.isEmpty() && batch.consolesGone.isEmpty())
        return;
    QPointer<QueueStore> self(this);
    m_database->post([batch = std::move(batch), self](QueueDatabase& db) {
        const QString why = db.write(batch);
        // The job runs on the database's thread, so the failure is queued to the store's thread,
        // where m_access and the log signal belong.
        if (!why.isEmpty())
            QMetaObject::invokeMethod(self.data(), [self, why] { if (self) self->failed(why); }, Qt::QueuedConnection);
    });
    // A delay of zero lets the event loop handle what is waiting before the next step. If the
    // database is still busy by then, write puts itself off by the usual delay.
    if (more)
        m_writeTimer.start(0);
}

void QueueStore::flush()
{
    while (m_access == Access::Kept && m_database) {
        // Without this wait, write could find the database busy and merely start its timer again.
        m_database->wait();
        write();
        // An active timer means that more is to be written. A queue of 12,000 changed items goes
        // in batches of 5,000, 5,000 and 2,000. The timer is stopped because this loop does its
        // work.
        if (!m_writeTimer.isActive())
            break;
        m_writeTimer.stop();
    }
    // Waits for the last batch, and for a read still going on when the store does not write.
    if (m_database)
        m_database->wait();
}

bool QueueStore::isWriting() const
{
    // A change passes through three places: the timer and the noted ids, then the batch on the
    // other thread. All are asked, so no change on its way is overlooked.
    if (m_writeTimer.isActive())
        return true;
    for (const Watched& w : m_watched) {
        if (!w.changed.empty() || !w.gone.empty())
            return true;
    }
    return m_database && m_database->busy();
}

void QueueStore::close()
{
    if (m_access == Access::Closed && !m_database)
        return;
    // Must come first, while the engines are still watched and can be asked for their items.
    flush();
    for (auto it = m_watched.begin(); it != m_watched.end(); ++it) {
        if (it->engine)
            disconnect(it->engine, nullptr, this, nullptr);
    }
    disconnect(&m_transfers, nullptr, this, nullptr);
    disconnect(&m_consoles, nullptr, this, nullptr);
    m_watched.clear();
    m_left.clear();
    // Runs what is left and ends the thread, closing the file. The lock is given up only after
    // that, so another copy cannot open the file while this one still writes.
    m_database.reset();
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
    m_access = Access::Closed;
}

void QueueStore::startLeft()
{
    // Takes the offer down before the run begins; when runStarted calls dismissLeft again the
    // count is 0, and leftChanged is not emitted twice.
    dismissLeft();
    m_transfers.startAll();
}

void QueueStore::clearLeft()
{
    // Works on a copy, because removing items sends signals, and a handler could change m_left
    // during the loop.
    const auto left = m_left;
    m_left.clear();
    for (auto it = left.cbegin(); it != left.cend(); ++it) {
        TransferEngine* engine = it.key();
        // While the queue is kept, m_watched holds the engines that still exist; a pointer missing
        // there is passed over without being used.
        if (!m_watched.contains(engine) && m_access == Access::Kept)
            continue;
        // Last first: a folder takes what waits below it along, and those ids are gone then.
        for (auto id = it->crbegin(); id != it->crend(); ++id) {
            const Item* item = engine->find(*id);
            // Items that have started or ended since stay in the queue. Those removed reach
            // markGone through the engine's signal, which also deletes their rows.
            if (item && item->state == State::Waiting)
                engine->remove(*id);
        }
    }
    dismissLeft();
}

void QueueStore::dismissLeft()
{
    // Forgets only which items were left; they stay in their queues and in the file. Without an
    // offer standing, no signal goes out.
    m_left.clear();
    if (m_leftCount == 0)
        return;
    m_leftCount = 0;
    m_leftConsoles.clear();
    emit leftChanged();
}

QString queueFileLocation(const QString& executableDir, const QString& settingsFile)
{
    const QString name = QStringLiteral("queue.sqlite3");
    // A program that is not installed keeps its queue beside its settings file. An empty result
    // tells open that there is no place for one.
    if (!isInstalledProgram(executableDir))
        return settingsFile.isEmpty() ? QString() : QFileInfo(settingsFile).absoluteDir().filePath(name);
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rules say that a relative path counts as unset, so the folder under the home
    // directory is used then.
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) {
        const ConfigHome home = ConfigHome::fromEnvironment();
        // The home directory from the environment goes first, the account's own stands in when
        // that is not absolute. A base of /home/user gives
        // /home/user/.local/share/quorvane-remote/queue.sqlite3.
        const QString base = QDir::isAbsolutePath(home.home) ? home.home : home.accountHome;
        if (!QDir::isAbsolutePath(base))
            return {};
        data = base + QStringLiteral("/.local/share");
    }
    return QDir(QDir::cleanPath(data)).filePath(QStringLiteral("quorvane-remote/") + name);
}
