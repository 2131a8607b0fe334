#pragma once

#include "platform/tasks/posted_waiters.h"
#include "transfer/console_limits.h"
#include "transfer/question_queue.h"
#include "transfer/transfer_meter.h"
#include "transfer/sync_plan.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/ftp/ftp_client.h"

#include <functional>

struct ListingItem;
class QFile;
class QTimer;
class RateBucket;

// What settings.ini says about transfers.
struct TransferSettings
{
    int maxWorkers = 2;                        // connections moving files at once, 1-8
    QList<int> retryWaitsMs{5000, 10000, 20000}; // waits before each reconnect after a drop
    int maxDepth = 32;                         // folder levels a download walks below the chosen one
    int timeoutMs = 30000;                     // no reply and no data byte for this long fails a step
};

// One entry of the queue: a file to move, or a folder to create (upload) or to walk (download).
struct TransferItem
{
    // (One byte each, and the fields in an order without gaps: a queue may hold 200,000 items.)
    enum class Direction : quint8 { Download, Upload };
    enum class State : quint8 { Waiting, Running, Done, Failed, Skipped };

    quint64 id = 0;       // stable for the item's life; rows move, ids do not
    quint64 parentId = 0; // the folder item this one waits for; 0: none
    QString remotePath; // absolute, as the server spells it
    QString localPath;  // the local file or folder
    qint64 size = -1;   // bytes of a file; -1 unknown or a folder
    qint64 done = 0;    // bytes of the file in place, counting a resumed start
    QString error;      // why it failed or was skipped
    QString status;     // what a running item waits for ("Reconnecting in 4 s (try 2 of 3)", "No answer for 12 s")
    QList<QByteArray> ancestry; // a download folder's listing fingerprints, its own last
    QString temporaryRemote;    // the temporary name an upload lands under
    int depth = 0;      // folder levels below the one the user chose
    int finishedInRun = 0;      // the run in which it finished
    Direction direction = Direction::Download;
    State state = State::Waiting;
    bool folder = false;
    bool ownPartial = false;    // a partial copy this engine wrote (local .part or remote temporary name)
    bool skippedWithFolder = false; // skipped because its folder was not made: a retry of the folder brings it back
    bool removal = false;       // a synchronize's deletion: on the console (Upload) or on the PC (Download)
    bool replace = false;       // a synchronize chose it: a file in the way is replaced without a question
    bool restored = false;      // put back from the queue file: what its partial names hold is its own
    qint8 decided = -1;         // what was answered about a file in its way (ExistingChoice), while it runs
};

// The file browser's transfer engine: files and whole folders in both directions, moved by a few
// workers at once, each with a connection of its own to the console, so the browser goes on
// listing meanwhile. A file waits for its folder; questions go to the policy one at a time. A
// dropped or silent connection is reconnected on its own and each file goes on from what it
// already has; a failing item does not stop the others.
class TransferEngine : public QObject
{
    Q_OBJECT
public:
    using Item = TransferItem;
    using State = TransferItem::State;
    enum class ExistingChoice { Overwrite, Resume, Skip, OverwriteIfDifferent };

    struct Progress
    {
        QString itemName;      // remote path of a running file; empty when none runs
        qint64 itemDone = 0;
        qint64 itemTotal = -1; // -1 unknown
        int running = 0;       // files moving now
        int runningRow = -1;   // the first of them
        int failed = 0;        // items, of every run
        int waiting = 0;
        qint64 queueDone = 0;  // of this run's files: bytes in place
        qint64 queueTotal = 0;
        int filesDone = 0;
        int files = 0;
        double bytesPerSecond = 0; // over the last few seconds
        qint64 itemSecondsLeft = -1; // -1: not known yet
        qint64 queueSecondsLeft = -1;
    };

    explicit TransferEngine(QObject* parent = nullptr);
    ~TransferEngine() override;

    void setEndpoint(const FtpEndpoint& endpoint);
    const FtpEndpoint& endpoint() const { return m_endpoint; }
    // Where the endpoint comes from when a run starts (a console's profile as it reads then);
    // without one, setEndpoint()'s stands.
    void setEndpointSource(std::function<FtpEndpoint()> source) { m_endpointSource = std::move(source); }
    void setSettings(const TransferSettings& settings);
    const TransferSettings& settings() const { return m_settings; }
    void setLimits(const FileSystemLimits& limits) { m_limits = limits; }
    const FileSystemLimits& limits() const { return m_limits; }
    // The queue its questions go through: the engine's own until another is given (every
    // console's engine shares one, so that questions never stack). Not owned.
    void setQuestions(QuestionQueue* queue) { m_questions = queue ? queue : m_ownQuestions.get(); }
    QuestionQueue& questions() { return *m_questions; }
    // The scope of the engine's own runs' answers.
    quint64 ownScope() const { return m_ownScope; }
    // Whose answers "for the rest" apply: the engine's own run's, or a push's across consoles.
    void setAnswerScope(quint64 scope) { m_answerScope = scope ? scope : m_ownScope; }
    quint64 answerScope() const { return m_answerScope; }
    // Who the engine moves files for, as its questions name it (empty: nobody named).
    void setConsole(const QString& name, int id)
    {
        m_consoleName = name;
        m_consoleId = id;
    }
    // Every question from now on gets its cancel answer (the console is going).
    void stopAsking() { m_silenced = true; }
    TransferMeter& meter() { return m_meter; }
    // The speed limits every connection of this engine draws from, downloads and uploads
    // (nullptr: none).
    void setRateLimits(std::shared_ptr<RateBucket> download, std::shared_ptr<RateBucket> upload);

    // A remote file (with its listed size, -1 unknown) or folder into a local path. A folder is
    // listed when its turn comes, and what it holds follows it. Returns the item's id; an item
    // already queued and not finished is not queued twice (its id is returned), a failed one waits again.
    quint64 addDownload(const QString& remotePath, bool folder, qint64 size, const QString& localPath);
    // Local files and folders into remoteFolder. Folders are walked now, and every name and size
    // is checked against the limits: what breaks them is listed in one question, Skip these or
    // Cancel. Only regular files and folders are queued; the rest is listed as skipped. Returns
    // how many items were added (0 also when cancelled: lastUnfit() then lists the entries).
    // TargetFolder::MakeMissing queues remoteFolder and each folder above it first, made when
    // missing (an upload to a console that may not have the folder yet).
    enum class TargetFolder { Existing, MakeMissing };
    QCoro::Task<int> addUploads(QStringList localPaths, QString remoteFolder, TargetFolder target = TargetFolder::Existing);
    // The same for a window: the walk reads the disk for about stepMs at a time and lets the event
    // loop run in between, so a tree of many thousand files does not freeze it. (A timer or a key
    // press can wait for two steps back to back: the event loop finds it due only after the
    // first.) stepMs < 0: in one go.
    QCoro::Task<int> addUploadsInSteps(QStringList localPaths, QString remoteFolder, int stepMs = 10,
                                       TargetFolder target = TargetFolder::Existing);

    // The console's tree below remoteRoot, one listing per folder (MLSD where the server offers it,
    // else LIST), read by the workers' connections side by side, with the download's depth and
    // loop guards. Not while a run moves files: it throws then.
    QCoro::Task<TreeListing> listRemoteTree(QString remoteRoot, TreeFilter filter = {});
    // A synchronize's ticked actions, queued as any other items: uploads (their folders made where
    // missing, the limits question as for any upload), downloads and deletions. Returns the ids of
    // the files and folders queued; empty also when the limits question was cancelled.
    QCoro::Task<QList<quint64>> addSyncPlan(QList<SyncAction> actions, QString localRoot, QString remoteRoot);

    // Moves every waiting item, then ends; items added meanwhile are taken along. A second call
    // while it runs returns at once. Never throws: what fails is told in the items and the log.
    QCoro::Task<> run();
    // run() in the background, when something waits and nothing runs.
    void start();
    bool isRunning() const { return m_running; }
    // Local folders are being walked for an upload: their items are not queued yet.
    bool isWalking() const { return m_walks > 0; }
    // Running, waiting or walking: work for the console that is not done.
    bool isBusy() const { return m_running || m_walks > 0 || waitingCount() > 0; }
    // Why the last run ended early (runStopped's reason); empty when it did not.
    const QString& stopReason() const { return m_gaveUp; }
    // The entries the last refused limits question listed.
    const QStringList& lastUnfit() const { return m_lastUnfit; }
    // Aborts every running item ("Transfer aborted."; a download keeps its partial file), then
    // asks whether the waiting items are dropped.
    void abortAll();
    // Stops the run: running items are aborted, waiting ones stay; the connections stay open.
    void stop();
    // stop(), and every worker's connection closed.
    void disconnectAll();
    // Failed items wait again, and the run starts.
    void retryFailed();
    void retry(quint64 id);
    // Takes an item that is not running off the queue (a folder with what waits below it).
    void remove(quint64 id);
    void clearFinished(); // drops the done and skipped items
    // Items an earlier program left unfinished, back in the queue as Waiting with the ids they
    // had (a folder before what it holds), and the answers that stood for the rest of their
    // queue, which the next run starts with.
    void restoreItems(std::vector<Item> items, const QHash<int, TransferAnswer>& answers);

    int count() const { return int(m_items.size()); }
    const Item& item(int row) const { return m_items.at(row); }
    int rowOf(quint64 id) const; // -1 when gone
    const Item* find(quint64 id) const;
    int waitingCount() const { return countIn(State::Waiting); }
    int countIn(State state) const;
    Progress progress();
    // The workers' connections, while they exist (the browser shows their traces).
    int workerCount() const { return int(m_workers.size()); }
    FtpClient* workerClient(int index) const;

    static QString stateText(const Item& item);
    // How long the console has not answered a running file (the longest, when several run); -1
    // when every one hears from it. A row says so from SilenceShownMs on.
    static constexpr qint64 SilenceShownMs = 5000;
    qint64 silentForMs() const;
    const QString& consoleName() const { return m_consoleName; }

signals:
    void logLine(const QString& line);
    void traceLine(const QString& line);
    void runningChanged(bool running);
    // One item failed (also shown in its row and the log).
    void itemFailed(const QString& error);
    // The run ended early: the console could not be reached, refused the log-in, or Stop.
    void runStopped(const QString& reason);
    void countChanged(int count);
    void itemsInserted(int row, int count);
    void itemsRemoved(int row, int count);
    // The ids of items taken off the queue (after itemsRemoved).
    void itemsDropped(const QList<quint64>& ids);
    void itemChanged(int row);
    // Bytes of a file in place so far, counting a resumed start.
    void fileProgress(quint64 id, qint64 done);
    // A data transfer begins or ends on a worker's connection.
    void transferBegun(quint64 id, qint64 total);
    void transferEnded(quint64 id, bool aborted);

private:
    struct Worker;
    struct UploadWalk;
    struct RemoteEntry
    {
        bool exists = false;
        bool folder = false;
        qint64 size = -1;
    };
    struct RunStats
    {
        int files = 0;
        qint64 bytes = 0;
        int skipped = 0;
        QString firstSkipReason;
        int failed = 0;
        std::array<int, 4> chosen{}; // files each answer to "already exists" was applied to, by ExistingChoice
    };

    Item* itemById(quint64 id);
    void changed(quint64 id);
    void setState(quint64 id, State state, const QString& error = QString());
    void setStatus(quint64 id, const QString& status);
    // sameAs: ids of items that were not queued -> the ids of the same files queued already, for
    // what follows them (several calls of one drop share it).
    void insertItems(int before, QList<Item> items, QHash<quint64, quint64>* sameAs = nullptr);
    // The id of an unfinished item that moves the same file as item (not item itself); 0 when none.
    quint64 unfinishedLike(const Item& item) const;
    void noteUnfinished(const Item& item);
    void forgetUnfinished(const Item& item);
    int takeNextRunnable();
    void rewindCursors(int row); // rows from `row` on may have changed
    bool anyRunning() const;
    void rebuildIndex() const;

    void startUploadWalk(UploadWalk& walk, const QStringList& localPaths, const QString& remoteFolder,
                         TargetFolder target);
    bool walkUploads(UploadWalk& walk, const QDeadlineTimer& deadline);
    QCoro::Task<int> queueWalkedUploads(UploadWalk& walk, int stepMs = -1);

    Worker& workerAt(int index);
    QCoro::Task<> workerLoop(int index);
    QCoro::Task<> runOne(int index, quint64 id);
    QCoro::Task<> runJob(int index, quint64 id);
    QCoro::Task<> connectWorker(Worker& worker);
    QCoro::Task<> walkRemoteFolder(Worker& worker, quint64 id);
    QCoro::Task<> download(Worker& worker, quint64 id);
    QCoro::Task<> makeRemoteFolder(Worker& worker, quint64 id);
    QCoro::Task<> upload(Worker& worker, quint64 id);
    // Where an upload to remotePath lands before it is renamed into place.
    QString temporaryPathOf(const QString& remotePath) const;
    QCoro::Task<> removeEntry(Worker& worker, quint64 id);
    void ensureWorkers();
    QCoro::Task<QList<ListingItem>> listForTree(Worker& worker, QString folder);
    // The bytes in place before `offset` (on the console for an upload, on the PC for a download)
    // against the source: the first and the last 64 KiB before it. Empty when they match, else why not.
    QCoro::Task<QString> mismatchBefore(Worker& worker, QString remotePath, QString localPath, qint64 offset);
    // What an answer to "already exists" comes to: Overwrite, Resume or Skip (with its reason).
    ExistingChoice settleExisting(ExistingChoice choice, const TransferQuestion& question, QString* skipped) const;
    QCoro::Task<QDateTime> remoteTime(Worker& worker, QString remotePath);
    QCoro::Task<> uploadUnderTemporaryName(Worker& worker, quint64 id, QFile& file, RemoteEntry target);
    QCoro::Task<bool> putInPlace(Worker& worker, QString temporary, QString target, bool targetExists);
    // The old file under an upload's real name, removed so the rename can go over it; false when
    // the listing shows none.
    QCoro::Task<bool> removeListed(Worker& worker, QString target, bool targetExists);
    QCoro::Task<RemoteEntry> probeRemote(Worker& worker, QString remotePath);
    QCoro::Task<RemoteEntry> listedEntry(Worker& worker, QString remotePath);
    QCoro::Task<qint64> verifiedSize(Worker& worker, QString remotePath);

    QCoro::Task<TransferAnswer> ask(TransferQuestion question);
    QCoro::Task<ExistingChoice> askExisting(TransferQuestion question);
    // The question about a file in the way, asked unless a synchronize chose to replace it, and
    // settled against what is there; Skip has marked the item skipped already.
    QCoro::Task<ExistingChoice> decideExisting(quint64 id, bool replace, TransferQuestion question);
    QCoro::Task<bool> askToStartOver(QString remotePath, QString refusal, bool upload);
    QCoro::Task<> offerToDropRest();
    QCoro::Task<> waitForChange();
    void notifyChange();
    QCoro::Task<> sleepFor(int ms, std::stop_token token);
    QCoro::Task<> waitToReconnect(Worker& w, quint64 id, int ms, int attempt, bool awayAlready, std::stop_token token);
    void showSilence();
    QCoro::Task<bool> haveRoom();
    void log(const QString& line) { emit logLine(line); }
    QString summaryLine() const;

    FtpEndpoint m_endpoint;
    std::function<FtpEndpoint()> m_endpointSource;
    TransferSettings m_settings;
    FileSystemLimits m_limits;
    std::unique_ptr<QuestionQueue> m_ownQuestions;
    QuestionQueue* m_questions;
    quint64 m_ownScope;
    quint64 m_answerScope;
    QString m_consoleName;
    int m_consoleId = 0;
    bool m_silenced = false;
    bool m_answersRestored = false; // the next run keeps the answers put back
    int m_questionsOpen = 0;
    int m_walks = 0;
    int m_treeWalks = 0;
    int m_machineListing = -1; // MLSD offered: -1 not asked yet this run
    QStringList m_lastUnfit;

    std::vector<Item> m_items;
    mutable QHash<quint64, int> m_index; // id -> row
    mutable bool m_indexStale = false;
    // A queued file's number (keyOf) -> its id, until it is done; the rare second item of the same
    // number in m_unfinishedAlso.
    QHash<size_t, quint64> m_unfinished;
    QMultiHash<size_t, quint64> m_unfinishedAlso;
    quint64 m_nextId = 1;
    int m_cursor = 0;      // rows before it hold no waiting item
    int m_aheadCursor = 0; // nor a waiting large file or folder to be listed

    std::vector<std::unique_ptr<Worker>> m_workers;
    std::shared_ptr<RateBucket> m_downloadLimit;
    std::shared_ptr<RateBucket> m_uploadLimit;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_offerDrop = false;
    QString m_gaveUp; // why the run stops taking items
    int m_runSerial = 0;
    RunStats m_stats;
    bool m_renameRefused = false;
    // Whether this run's server takes RNFR and RNTO together (asked once, by the first rename).
    enum class RenameTogether { Unknown, Asking, Yes, No };
    RenameTogether m_renameTogether = RenameTogether::Unknown;
    // Remote folders this run created empty, and listings it read (dropped after a reconnect).
    QSet<QString> m_createdFolders;
    QHash<QString, QHash<QString, RemoteEntry>> m_listings;

    PostedWaiters m_changeWaiters;
    QTimer* m_silenceTimer;
    QElapsedTimer m_lastLook; // the console was last looked at, during a reconnect wait
    bool m_lastLookAnswered = false; // and it answered
    QElapsedTimer m_lastSeenAway; // a look last found the console not answering
    TransferMeter m_meter;
};

QString existingChoiceText(TransferEngine::ExistingChoice choice);
