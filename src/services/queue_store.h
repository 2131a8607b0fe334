#pragma once

#include "transfer/transfer_engine.h"

#include <QHash>
#include <QList>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

class Console;
class ConsoleList;
class ConsoleTransfers;
class QueueDatabase;

// One queue item as the queue file keeps it: never a password, only what the item needs to go on.
struct StoredItem
{
    int console = 0;
    TransferItem item;
};

// Keeps every console's queue in queue.sqlite3 as it changes, so that a queue outlives the
// program: killed, crashed or ended with files still to move, the next start offers what was left.
//
// Changes are gathered from the engines' signals and written by a thread of its own, one
// transaction per batch, at most a tenth of a second after the change, so the workers never wait
// on the disk. One running copy of the program owns the file (a lock beside it); another copy
// shows what the file holds and keeps its own queue in memory only. A file that is not a queue
// file, or one of a newer program, is moved aside and the queue starts empty. When the folder
// cannot be written the queue runs as ever and the log says once that it is not kept.
class QueueStore : public QObject
{
    Q_OBJECT
public:
    enum class Access {
        Closed,    // not opened yet, or closed
        Kept,      // this copy owns the file and writes every change
        OtherCopy, // another running copy owns it: shown, not run, nothing written
        NotKept,   // the file cannot be used: the queue runs in memory only
    };

    QueueStore(ConsoleList& consoles, ConsoleTransfers& transfers, QString path, QObject* parent = nullptr);
    ~QueueStore() override;

    // Takes the lock, opens the file (moving a broken one aside) and reads what an earlier run
    // left unfinished; the items wait in their consoles' queues again. Emits opened() when done.
    void open();
    // Every change written, the file closed and the lock given back; nothing is watched any more.
    void close();
    Access access() const { return m_access; }
    const QString& path() const { return m_path; }
    // The running copy that owns the file ("process 1234"), when another does.
    const QString& owner() const { return m_owner; }

    // What the last open() found unfinished and put back in the queues, until it is started or
    // cleared: how many items, and the consoles they are for.
    int leftCount() const { return m_leftCount; }
    const QStringList& leftConsoles() const { return m_leftConsoles; }
    // The put-back items' consoles start their runs.
    void startLeft();
    // The put-back items that still wait are taken off the queues (and out of the file).
    void clearLeft();
    // Forgets what was left without touching the items (they were run or the user dealt with them).
    void dismissLeft();

    // Writes what changed now and waits for the disk (the command line before it exits).
    void flush();
    // Changes wait to be written, or are being written.
    bool isWriting() const;

    // The text of the one-line offer: "198 transfers were left unfinished (Den, Hall)."
    QString leftText() const;

signals:
    void opened();
    void leftChanged();
    void logLine(const QString& line);

private:
    void watch(Console& console, TransferEngine& engine);
    void markRow(TransferEngine* engine, int row, int count);
    void markGone(TransferEngine* engine, const QList<quint64>& ids);
    void scheduleWrite();
    void write();
    void loaded(std::vector<StoredItem> items, QHash<int, QHash<int, TransferAnswer>> answers);
    void failed(const QString& why);

    ConsoleList& m_consoles;
    ConsoleTransfers& m_transfers;
    QString m_path;
    Access m_access = Access::Closed;
    QString m_owner;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QueueDatabase> m_database;
    bool m_failureSaid = false;

    struct Watched
    {
        QPointer<TransferEngine> engine;
        int console = 0;
        std::vector<quint64> changed; // ids, a few twice at most
        std::vector<quint64> gone;
        bool answersChanged = false;
    };
    QHash<TransferEngine*, Watched> m_watched;
    QList<int> m_consolesGone; // consoles whose rows go at the next write
    QTimer m_writeTimer;

    // What open() put back: per engine, the ids of the items that were left.
    QHash<TransferEngine*, QList<quint64>> m_left;
    int m_leftCount = 0;
    QStringList m_leftConsoles;
};

// Where the queue file lives: beside the settings of a program run from its build folder, in
// <data home>/quorvane-remote/ once installed ($XDG_DATA_HOME, else ~/.local/share); empty when
// an installed program has no home folder.
QString queueFileLocation(const QString& executableDir, const QString& settingsFile);
