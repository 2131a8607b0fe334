#pragma once

#include "browser/log_list.h"
#include "transfer/listing_parser.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_meter.h"
#include "transfer/transfer_progress.h"
#include "platform/ftp/ftp_client.h"

#include <QCoroTask>
#include <QListWidget>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

struct AppServices;
class Console;
class SettingsAtStart;
class SettingsFile;
class QAction;
class SyncPreviewWindow;
class QueuePanel;
class QueueStore;
class TransferEngine;
class WindowPolicy;
class TForm8;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStatusBar;
class QStringListModel;
class QTextDocument;
class QTimer;

// The FTP file browser "Evolution-X FTP Client": an ordinary, unskinned window.
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    explicit TMainForm(AppServices& context);
    ~TMainForm() override;

    FtpClient* IdFTP1;
    LogListWidget* DebugListBox; // the browser log

    void showWindow(); // maximized, raised, activated
    // Shows the queues the queue file holds (what an earlier run left), and says what the file
    // reports in the log; once the file is open (services.queue).
    void showKeptQueue();

    // The browser log's popup entries (saving and printing live with the other log files).
    void SaveLog1Click();
    void ClearLog1Click();
    void PrintLog1Click();

    QLabel* Image1;
    QPushButton* ConnectButton;
    QCheckBox* UsePassive;
    QCheckBox* TraceCheckBox;
    QProgressBar* ProgressBar1;
    QLabel* Panel3;
    QLineEdit* CurrentDirEdit;
    QPushButton* ChDirButton;
    QPushButton* CreateDirButton;
    QPushButton* suiButton1; // "Hide/Show Log"
    QPushButton* DownloadButton;
    QPushButton* UploadButton;
    QPushButton* DeleteButton;
    QPushButton* BackButton;
    QPushButton* AbortButton;
    QPushButton* cmdButton;
    QPushButton* ExecuteButton;
    QPushButton* UploadFolderButton;
    QPushButton* SendToConsolesButton; // a local folder to the same folder on several consoles
    QPushButton* CompareButton;        // "Compare with PC Folder...": the listed folder against a local one
    QListView* DirectoryListBox;
    QStringListModel* DirectoryListModel; // the listing lines, exactly as the server sent them
    QSplitter* Splitter1;
    QStatusBar* StatusBar1;
    QLabel* StatusPanels[2];
    QTextDocument* RichEdit1; // print buffer of the browser log

    QMenu* suiPopupMenu1;
    QAction* ConnectDisconnect1;
    QAction* Download2;
    QAction* Upload2;
    QAction* UploadFolder1;
    QAction* DownloadToFolder1;
    QAction* SendToConsoles1;  // a local folder
    QAction* SendSelection1;   // the selected entries of this console, to other consoles
    QAction* CompareWithPCFolder1;
    QAction* CreateDirectory1;
    QAction* Delete2;
    QAction* Rename1; // also F2 in the listing
    QAction* Bck1;
    QAction* SendCMD1;
    QAction* ExecuteXBE1;
    QAction* Abort1;
    QAction* LogFiles1;
    QAction* SaveLog1;
    QAction* ClearLog1;
    QAction* PrintLog1;
    QAction* Close1;

    // Transfer state, one set for the window.
    bool AbortRequested = false;
    bool TransferActive = false;
    qint64 ExpectedSize = 0; // SIZE of the file being downloaded, -1 when the server gave none
    qint64 TransferStart = 0; // TransferClock() at the begin report
    double TransferSpeed = 0; // KB/s averaged since TransferStart
    // The local folder used last (download target, upload source); the dialogs start there. It is
    // kept in the settings file for the next session.
    QString LastLocalFolder;
    // Several files and whole folders move through the queue, on connections of its own: the
    // queue of the console the browser is on (connected to, or else the current one). Every
    // console has a queue of its own; the panel shows them all.
    TransferEngine* Queue;
    QueuePanel* QueuePanel1;
    // The browser log keeps the newest lines only; a run of 100,000 files would otherwise hold
    // hundreds of megabytes of trace.
    int MaxLogLines = 50000;
    // Milliseconds on a monotonic clock; replaceable so the speed can be checked with fixed times.
    std::function<qint64()> TransferClock;

    QCoro::Task<> ChangeDirAndList(QString Dir);

    // A transfer runs on the browser's connection or in the queue.
    bool transferRunning() const;
    // Closes the browser's and the queue's connections (the program ends).
    void closeConnections();
    // The folder the listing shows, as the server named it.
    QString listedDir() const { return m_listedDir; }

    // Queue the selected entries (files and folders) for download into a local folder the user
    // picks; local files and folders for upload into the listed folder.
    QCoro::Task<> DownloadToFolder1Click();
    QCoro::Task<> UploadFolderButtonClick();
    QCoro::Task<> CompareButtonClick();
    // The checklist of the last comparison (made on first use, kept).
    SyncPreviewWindow* SyncPreview = nullptr;
    QCoro::Task<bool> connectForQueue();
    QCoro::Task<> queueUploads(QStringList localPaths);
    // The same local files and folders into the listed folder of every console the user ticks,
    // each console's queue moving them side by side with the others'.
    QCoro::Task<> SendToConsoles1Click();
    QCoro::Task<> SendToConsolesButtonClick();
    QCoro::Task<> pushToConsoles(QStringList localPaths);
    // The selected entries of the listing to other consoles: copied to this PC by this console's
    // queue, then pushed from there.
    void SendSelection1Click();
    // The console the browser's connection is on; nullptr while it is not connected.
    Console* console() const;
    // The keys of the listing: Enter opens, Backspace goes up, Delete deletes after a question, F5 lists again.
    QCoro::Task<> deleteSelection(bool ask);
    QCoro::Task<> refreshListing();

    // "Send CMD" shows this window, which sends over this window's connection.
    void setSendCommandWindow(TForm8* window);

    void FormCreate();
    QCoro::Task<> ConnectButtonClick();
    QCoro::Task<> ConnectDisconnect1Click();
    QCoro::Task<> DirectoryListBoxDblClick();
    void DirectoryListBoxClick();
    QCoro::Task<> UploadButtonClick();
    QCoro::Task<> Upload2Click();
    QCoro::Task<> CreateDirButtonClick();
    QCoro::Task<> CreateDirectory1Click();
    QCoro::Task<> DeleteButtonClick();
    QCoro::Task<> Delete2Click();
    QCoro::Task<> Rename1Click(); // RNFR/RNTO of the selected entry, then the listing again
    QCoro::Task<> BackButtonClick();
    QCoro::Task<> Bck1Click();
    void cmdButtonClick();
    void SendCMD1Click();
    QCoro::Task<> ExecuteButtonClick();
    QCoro::Task<> ExecuteXBE1Click();
    void AbortButtonClick();
    void Abort1Click();
    QCoro::Task<> ChDirButtonClick();
    void suiButton1Click();
    void UsePassiveClick();
    void TraceCheckBoxClick();
    void Close1Click();

    void IdFTP1Status(const QString& text);
    void IdFTP1Disconnected();
    void IdLogDebug1LogItem(const QString& line);
    void IdFTP1WorkBegin(FtpClient::WorkMode mode, qint64 total);
    void IdFTP1Work(FtpClient::WorkMode mode, qint64 done);
    void IdFTP1WorkEnd(FtpClient::WorkMode mode);

    // What the progress bar stands for (its widget follows at the screen's pace during a transfer).
    qint64 progressMaximum() const { return m_progress.maximum(); }
    qint64 progressPosition() const { return m_progressPosition; }
    QString progressCaption() const; // "42%"
    // The text of a status panel as last written (the label may lag by one repaint interval).
    QString statusText(int panel) const { return m_statusText[panel]; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenu();
    void wireEvents();
    ListingEntry selectedEntry() const;
    QStringList selectedLines() const; // the selected listing lines, top to bottom
    void setLastLocalFolder(const QString& folder);
    // A local folder the user picks, starting in the one used last (which it becomes).
    std::optional<QStringList> chooseLocalFolder(const QString& title);
    void startQueue();
    void makePolicy();
    // The queue of a console, wired to this window's log, questions and progress (once).
    TransferEngine& queueOf(Console* console);
    void followBrowserMode();
    void queueRunningChanged();
    // The consoles to send to, ticked in a list (the browser's own among them when withOwn);
    // nullopt when the user cancels. what names what goes.
    std::optional<QList<int>> chooseConsoles(const QString& what, bool withOwn);
    QCoro::Task<> queueOnConsoles(QStringList localPaths, QString remoteFolder, QList<int> targets);
    // A copy waiting for its console's queue, to be pushed to other consoles once it is in.
    // The entries copied to staging from the browser's console go on to the consoles of targets.
    QCoro::Task<> sendOnArrival(int fromId, QString staging, QStringList localPaths, QString remoteFolder,
                                QList<int> targets);
    // The selected listing lines queued for download into folder (the queue of the browser's
    // console); the local paths they go to.
    QStringList queueDownloads(const QStringList& lines, const QString& folder);
    QCoro::Task<> listAfterRun();
    // Which console the window is on, in its title and for its queue.
    void followConsole();
    // Disconnect: the listing cleared, the browser's and its queue's connections closed; the
    // browser is on the current console again.
    void disconnectNow();
    void consoleRemoved(Console* console);
    void workBegin(qint64 total);
    // The queue's run holds the bar and the speed panel (no file of the browser's own moves).
    bool queueHoldsProgress() const;
    void showQueueProgress(const TransferEngine::Progress& progress);
    void reportSpeed(FtpClient::WorkMode mode, qint64 done); // the speed panel, for either connection
    // now: painted at once (the browser's own transfer), else with the rest of the window.
    void workEnd(bool aborted, bool now = true);
    QCoro::Task<> download(QString name);
    void appendLog(const QString& line);
    void setStatus(const QString& text, bool now);
    void setProgressMaximum(qint64 maximum);
    void setProgressPosition(qint64 position, bool now);
    void refreshSoon();
    void refreshNow();

    AppServices& m_context;
    ProgressScale m_progress;
    qint64 m_progressPosition = 0;
    QString m_statusText[2];
    QTimer* m_refresh;
    TForm8* m_sendCommandWindow = nullptr;
    QPointer<Console> m_console;      // the console connected to, until the browser disconnects
    QPointer<Console> m_listedConsole; // the console whose folder the listing shows
    int m_sendSerial = 0;
    bool m_queueRunning = false;      // some console's queue runs
    bool m_connecting = false;        // a connect and its first listing are under way
    bool m_disconnectPressed = false; // the user ended it
    QString m_listedDir = QStringLiteral("/");
    // The queues' questions as boxes. Its class lives with the queue wiring, which makes and deletes it.
    struct PolicyDelete
    {
        void operator()(WindowPolicy* policy) const;
    };
    std::unique_ptr<WindowPolicy, PolicyDelete> m_policy;
    bool m_singleTransfer = false; // the browser's own file transfer is under way
    bool m_queueRunFailed = false;  // this run of the queue failed an item or stopped
    QPointer<QueueStore> m_keptQueue; // the queue file shown (showKeptQueue())
    bool m_queueAborted = false;    // this run of the queue was aborted by the user
    bool m_queueUploaded = false;
    qint64 m_resumedAt = 0; // where the browser's own download started in its file
    TransferMeter m_speed; // the running transfer's average since its begin, on TransferClock
    // A synchronize under way: its queued items, the files already the same, when it began.
    struct SyncRun
    {
        QPointer<TransferEngine> queue;
        QList<quint64> ids;
        int same = 0;
        qint64 startedMs = 0;
    };
    std::optional<SyncRun> m_syncRun;
    QCoro::Task<> synchronize(QList<SyncAction> ticked);
    void syncRunEnded();

};
