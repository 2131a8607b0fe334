#pragma once

#include "browser/console_limits.h"
#include "browser/listing_item.h"
#include "platform/dialogs/dialogs.h"

#include <QAbstractTableModel>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <deque>
#include <functional>
#include <optional>

class FtpClient;

// One entry of the queue: a file to move, or a folder to create (upload) or to walk (download).
struct TransferItem
{
    enum class Direction { Download, Upload };
    enum class State { Waiting, Running, Done, Failed, Skipped };

    Direction direction = Direction::Download;
    bool folder = false;
    QString remotePath; // absolute, as the server spells it
    QString localPath;  // the local file or folder
    qint64 size = -1;   // bytes of a file; -1 unknown or a folder
    State state = State::Waiting;
    QString error;      // why it failed or was skipped
    qint64 done = 0;    // bytes moved of the file, counting a resumed start
};

// The file browser's transfer queue: files and whole folders in both directions, moved one at a
// time over a connection of its own, so the browser can go on listing while it runs. A failing
// item does not stop the rest; Abort stops the running one and offers to drop the others. The
// queue is also the model of its panel: direction, remote path, size and state per row.
class TransferQueue : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { DirectionColumn, RemoteColumn, SizeColumn, StateColumn, ColumnCount };
    enum class ExistingChoice { Overwrite, Resume, Skip };

    struct Progress
    {
        QString itemName;      // remote path of the running file; empty when none runs
        qint64 itemDone = 0;
        qint64 itemTotal = -1; // -1 unknown
        qint64 queueDone = 0;  // bytes of the files done, skipped ones left out, plus the running one's
        qint64 queueTotal = 0;
        int filesDone = 0;
        int files = 0;
        double bytesPerSecond = 0; // over the last few seconds
        qint64 itemSecondsLeft = -1; // -1: not known yet
        qint64 queueSecondsLeft = -1;
    };

    explicit TransferQueue(QObject* parent = nullptr);
    ~TransferQueue() override;

    // The queue's own connection. Its owner sets host, user, password, passive mode and trace
    // before run(); it logs in on the first item and again after a drop.
    FtpClient* client() const { return m_client; }

    void setLimits(const FileSystemLimits& limits) { m_limits = limits; }
    const FileSystemLimits& limits() const { return m_limits; }

    // Asks the user; without one, every question gets its cancel answer.
    using Asker = std::function<ChoiceAnswer(const ChoiceQuestion&)>;
    void setAsker(Asker asker) { m_asker = std::move(asker); }

    // A remote file (with its listed size, -1 unknown) or folder into a local path. A folder is
    // listed when its turn comes, and what it holds follows it in the queue.
    void addDownload(const QString& remotePath, bool folder, qint64 size, const QString& localPath);
    // Local files and folders into remoteFolder. Folders are walked now, and every name and size
    // is checked against the limits: what breaks them is listed in one question, Skip these or
    // Cancel. Returns how many items were added (0 also when cancelled).
    int addUploads(const QStringList& localPaths, const QString& remoteFolder);
    // The same for a window: the walk reads the disk for about stepMs at a time (a folder at
    // least) and lets the event loop run in between, so a tree of many thousand files does not
    // freeze it. A small tree is read in one go, before the first suspension.
    QCoro::Task<int> addUploadsInSteps(const QStringList& localPaths, const QString& remoteFolder, int stepMs = 20);

    // Moves every waiting item, in order, then ends. While it runs, a second call returns at
    // once (the running one takes what is added). A failed log-in stops the run with the item
    // waiting again, and throws.
    QCoro::Task<> run();
    bool isRunning() const { return m_running; }
    // Stops the running item; it fails with "Transfer aborted." (a download keeps its partial
    // file) and the user is asked whether the waiting items are dropped.
    void abortCurrent();
    // Stops the run: the running item is aborted, the connection closed; waiting items stay.
    void stop();
    void retryFailed();
    void clearFinished(); // drops the done and skipped items

    int count() const { return int(m_items.size()); }
    const TransferItem& item(int row) const { return m_items.at(row); }
    int waitingCount() const;
    int countIn(TransferItem::State state) const;
    Progress progress();

    static QString joinRemote(const QString& folder, const QString& name);
    // What a remote folder holds, read fully: CWD into it, then LIST; "." and ".." left out.
    static QCoro::Task<QList<ListingItem>> listFolder(FtpClient& client, const QString& folder);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void logLine(const QString& line);
    void runningChanged(bool running);
    void itemFailed(const QString& error);
    void countChanged(int count);

private:
    struct RemoteEntry
    {
        qint64 size = -1;
        bool folder = false;
    };
    using RemoteListing = QHash<QString, RemoteEntry>;

    struct UploadWalk;
    void startUploadWalk(UploadWalk& walk, const QStringList& localPaths, const QString& remoteFolder);
    // Reads folders until all are read (true) or the deadline has passed (false).
    bool walkUploads(UploadWalk& walk, const QDeadlineTimer& deadline);
    // Asks about what breaks the limits, then queues the rest; returns how many items.
    int queueWalkedUploads(UploadWalk& walk);

    QCoro::Task<> ensureConnected();
    // The running item (m_current; rows before it may be cleared while it runs).
    QCoro::Task<> runItem();
    QCoro::Task<> walkRemoteFolder();
    QCoro::Task<> download();
    QCoro::Task<> makeRemoteFolder();
    QCoro::Task<> upload();
    QCoro::Task<RemoteListing> remoteListing(const QString& folder);
    std::optional<ExistingChoice> askExisting(const QString& what, qint64 existingSize, qint64 sourceSize,
                                              bool canResume);
    void setState(int row, TransferItem::State state, const QString& error = QString());
    void insertItems(int before, const QList<TransferItem>& items);
    int nextWaiting();
    void offerToDropRest();
    // The user's answer, or the cancel button's when nobody is asked.
    ChoiceAnswer ask(const ChoiceQuestion& question) const;
    // A server that refused a resume: true when the user has the whole file sent again.
    bool askToStartOver(const QString& remotePath, const QString& refusal, const QString& what) const;
    void onWork(qint64 done);
    void log(const QString& line) { emit logLine(line); }

    FtpClient* m_client;
    QList<TransferItem> m_items;
    FileSystemLimits m_limits;
    Asker m_asker;
    bool m_running = false;
    bool m_abortRequested = false;
    bool m_stopRequested = false;
    int m_current = -1;  // row of the running item
    int m_cursor = 0;    // rows before it hold no waiting item
    qint64 m_resumeOffset = 0; // where the running transfer started in its file
    std::optional<ExistingChoice> m_forAll;
    // The remote folders this run knows the contents of: created empty by it, or listed once.
    QHash<QString, RemoteListing> m_remoteFolders;

    QElapsedTimer m_clock;
    std::deque<std::pair<qint64, qint64>> m_samples; // (ms, queue bytes done)
};

QString existingChoiceText(TransferQueue::ExistingChoice choice);
