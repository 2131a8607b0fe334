#include "browser/browser_window.h"

#include "services/app_services.h"
#include "transfer/listing_item.h"
#include "transfer/local_name.h"
#include "browser/log_list.h"
#include "browser/queue_panel.h"
#include "browser/send_command_window.h"
#include "browser/transfer_list_model.h"
#include "transfer/file_jobs.h"
#include "transfer/remote_tree.h"
#include "transfer/transfer_engine.h"
#include "services/transfer_settings.h"
#include "platform/files/local_files.h"
#include "services/settings_file.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "platform/dialogs/error_display.h"
#include "platform/errors.h"
#include "platform/ftp/ftp_protocol.h"
#include "platform/ftp/ftp_client.h"
#include "platform/skin/controls.h"
#include "platform/text/ansi_text.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QStatusBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kAllFiles = QStringLiteral("All files(*.*) (*)");
const QString kDownloadCaption = QStringLiteral("Download");

// The local files and folders a drag carries; empty when it carries anything else.
QStringList localPathsOf(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
}

// Listing rows 16 pixels apart whatever the font's own line height. A line keeps the server's
// bytes (names go back byte for byte); bytes outside UTF-8 show as the console's ANSI text.
class FixedRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override
    {
        return ansi::readableServerText(QStyledItemDelegate::displayText(value, locale));
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 16};
    }
};

} // namespace

// The queue's questions, shown as boxes over the browser. Every console's queue asks through it.
// While one push goes to several consoles, what the user answered while the files were queued
// for the first console is the answer for the others (names that do not fit), and an answer for
// the rest of the queue goes for every console of the push.
class WindowPolicy : public TransferPolicy
{
public:
    WindowPolicy(Dialogs& dialogs, QWidget* window)
        : m_dialogs(dialogs)
        , m_window(window)
    {
    }
    ChoiceAnswer ask(const ChoiceQuestion& question) override
    {
        const QString same = question.text + QLatin1Char('\n') + question.buttons.join(QLatin1Char('\n'));
        if (m_queuing && m_given.contains(same))
            return m_given.value(same);
        const QString kind = question.buttons.join(QLatin1Char('\n')) + QLatin1Char('\n') + question.checkBox;
        if (m_pushing && m_forAll.contains(kind))
            return m_forAll.value(kind);
        const ChoiceAnswer answer = m_dialogs.choose(m_window, question);
        if (m_queuing)
            m_given.insert(same, answer);
        if (m_pushing && answer.checked)
            m_forAll.insert(kind, answer);
        return answer;
    }
    // A push begins, or every queue has stopped: the next question is asked anew.
    void setPushing(bool on)
    {
        m_pushing = on;
        m_given.clear();
        m_forAll.clear();
    }
    // The push's files are being queued for its consoles, one console after the other.
    void setQueuing(bool on) { m_queuing = on; }

private:
    Dialogs& m_dialogs;
    QWidget* m_window;
    bool m_pushing = false;
    bool m_queuing = false;
    QHash<QString, ChoiceAnswer> m_given;
    QHash<QString, ChoiceAnswer> m_forAll;
};

namespace {

QAction* makeItem(QMenu* menu, const char* name, const QString& caption)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}


} // namespace

TMainForm::TMainForm(AppServices& context)
    : QWidget(nullptr, Qt::Window)
    , m_context(context)
{
    setObjectName(QStringLiteral("TMainForm"));
    setWindowTitle(QStringLiteral("Evolution-X FTP Client"));
    setMinimumSize(130, 50);
    setMaximumSize(1152, 834);
    resize(1152, 834);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor(239, 235, 222));
    setPalette(look);
    setAutoFillBackground(true);

    TransferClock = TransferMeter::monotonicMs;
    m_speed.setClock([this] { return TransferClock(); });
    // The folder remembered from an earlier session when it was one at start, however late the
    // browser is first opened.
    const QString saved = transfersettings::lastLocalFolder(m_context.settingsAtStart);
    LastLocalFolder = saved.isEmpty() ? QDir::homePath() : saved;
    m_refresh = new QTimer(this);
    m_refresh->setSingleShot(true);
    m_refresh->setInterval(16); // the screen's pace; per-block reports only store their values
    connect(m_refresh, &QTimer::timeout, this, &TMainForm::refreshNow);

    IdFTP1 = new FtpClient(this);
    IdFTP1->setObjectName(QStringLiteral("IdFTP1"));
    IdFTP1->setPassive(false);
    IdFTP1->setInitialTransferType(FtpClient::TransferType::Image);

    // The same time limit as the queue's connections.
    IdFTP1->setReplyTimeout(transfersettings::fromStart(m_context.settingsAtStart).timeoutMs);

    m_policy = std::make_unique<WindowPolicy>(*m_context.dialogs, this);
    Queue = &m_context.consoles->current()->transfers();

    buildControls();
    buildMenu();
    wireEvents();
    queueOf(m_context.consoles->current());
    followConsole();
    FormCreate();
}

TMainForm::~TMainForm()
{
    for (TransferEngine* queue : QueuePanel1->model()->engines())
        queue->setPolicy(nullptr);
}

void TMainForm::buildControls()
{
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("Panel1"));
    top->setFixedHeight(96);

    Image1 = new QLabel(top);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(4, 4, 473, 57);
    Image1->setPixmap(QPixmap(QStringLiteral(":/images/browser_title.jpg")));
    Image1->setScaledContents(true);

    ConnectButton = makeButton(top, "ConnectButton", QStringLiteral("Connect"), QRect(488, 6, 97, 25),
                               QStringLiteral("This will connect and disconnect from your Xbox. You HAVE to have yuor "
                                              "EvoX settings filled out for this too work."));
    UsePassive = makeCheckBox(top, "UsePassive", QStringLiteral("Use Passive Transfer"), QRect(596, 4, 160, 17));
    TraceCheckBox = makeCheckBox(top, "TraceCheckBox", QStringLiteral("Connection Trace"), QRect(596, 22, 160, 17));
    ProgressBar1 = new QProgressBar(top);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(488, 40, 268, 18);
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setFormat(QStringLiteral("0%"));

    Panel3 = new QLabel(QStringLiteral("Current directory is: "), top);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setGeometry(4, 66, 124, 25);
    Panel3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel3->setAccessibleName(Panel3->text());
    CurrentDirEdit = new QLineEdit(QStringLiteral("/"), top);
    CurrentDirEdit->setObjectName(QStringLiteral("CurrentDirEdit"));
    CurrentDirEdit->setGeometry(130, 68, 250, 21);
    CurrentDirEdit->setAccessibleName(Panel3->text());
    ChDirButton = makeButton(top, "ChDirButton", QStringLiteral("Change Directory"), QRect(384, 66, 105, 25),
                             QStringLiteral("This button will change the directory to the one you have typed into "
                                            "the box to the left."));
    CreateDirButton = makeButton(top, "CreateDirButton", QStringLiteral("Make Directory"), QRect(493, 66, 97, 25),
                                 QStringLiteral("This buttons makes a directory."));
    suiButton1 = makeButton(top, "suiButton1", QStringLiteral("Hide/Show Log"), QRect(594, 66, 97, 25));

    // The seven actions in one row; positions are fixed so hiding Abort leaves its place empty.
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("Panel2"));
    row->setFixedHeight(31);
    int left = 4;
    auto rowButton = [&](const char* name, const QString& caption, const QString& hint) {
        QPushButton* b = makeButton(row, name, caption, QRect(left, 2, 80, 27), hint);
        left += 80;
        return b;
    };
    DownloadButton = rowButton("DownloadButton", kDownloadCaption,
                               QStringLiteral("Select a file in the box below and click this button to download it."));
    UploadButton = rowButton("UploadButton", QStringLiteral("Upload"),
                             QStringLiteral("Go to the directory you want to upload to below and click this button."));
    DeleteButton = rowButton("DeleteButton", QStringLiteral("Delete"),
                             QStringLiteral("Select whatever you want to delete and click this button."));
    BackButton = rowButton("BackButton", QStringLiteral("Back"), QStringLiteral("This button goes back a directory."));
    AbortButton = rowButton("AbortButton", QStringLiteral("Abort"), QStringLiteral("This button aborts transfers."));
    cmdButton = rowButton("cmdButton", QStringLiteral("Send CMD"),
                          QStringLiteral("This will open the send command dialog where you can manually type one in."));
    ExecuteButton = rowButton("ExecuteButton", QStringLiteral("Execute XBE"),
                              QStringLiteral("Select the xbe file you want to execute and click this button."));
    left += 8;
    UploadFolderButton = makeButton(row, "UploadFolderButton", QStringLiteral("Upload Folder"), QRect(left, 2, 96, 27),
                                    QStringLiteral("Uploads a whole folder into the directory shown below."));
    left += 96;
    SendToConsolesButton = makeButton(row, "SendToConsolesButton", QStringLiteral("Send to Consoles..."),
                                      QRect(left, 2, 120, 27),
                                      QStringLiteral("Uploads a whole folder into the directory shown below on every "
                                                     "console you tick, all at once. A drop with Ctrl held does the same."));

    DirectoryListModel = new QStringListModel(this);
    DirectoryListBox = new QListView(this);
    DirectoryListBox->setObjectName(QStringLiteral("DirectoryListBox"));
    DirectoryListBox->setModel(DirectoryListModel);
    DirectoryListBox->setItemDelegate(new FixedRowDelegate(DirectoryListBox));
    DirectoryListBox->setUniformItemSizes(true);
    DirectoryListBox->setLayoutMode(QListView::Batched); // a long listing lays out while it shows
    DirectoryListBox->setBatchSize(2000);
    DirectoryListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DirectoryListBox->setAcceptDrops(true);
    DirectoryListBox->viewport()->setAcceptDrops(true);
    DirectoryListBox->setDropIndicatorShown(false);
    DirectoryListBox->installEventFilter(this);
    DirectoryListBox->viewport()->installEventFilter(this);
    DirectoryListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DirectoryListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont courier(QStringLiteral("Courier"));
    courier.setPixelSize(13);
    courier.setStyleHint(QFont::TypeWriter);
    courier.setFixedPitch(true);
    DirectoryListBox->setFont(courier);

    DebugListBox = new LogListWidget(this);
    DebugListBox->setObjectName(QStringLiteral("DebugListBox"));
    DebugListBox->setUniformItemSizes(true);
    DebugListBox->setSelectionMode(QAbstractItemView::SingleSelection);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    QueuePanel1 = new QueuePanel(this);
    Splitter1->addWidget(DirectoryListBox);
    Splitter1->addWidget(QueuePanel1);
    Splitter1->addWidget(DebugListBox);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setStretchFactor(2, 0);
    Splitter1->setSizes({450, 150, 176});

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    for (int i = 0; i < 2; ++i) {
        StatusPanels[i] = new QLabel(StatusBar1);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusPanels[i]->setTextFormat(Qt::PlainText); // status texts carry server names
    }
    StatusPanels[0]->setFixedWidth(200);
    StatusPanels[1]->setMinimumWidth(50);
    StatusBar1->addWidget(StatusPanels[0]);
    StatusBar1->addWidget(StatusPanels[1], 1);

    RichEdit1 = new QTextDocument(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(row);
    layout->addWidget(Splitter1, 1);
    layout->addWidget(StatusBar1);
}

void TMainForm::buildMenu()
{
    suiPopupMenu1 = new QMenu(this);
    suiPopupMenu1->setObjectName(QStringLiteral("suiPopupMenu1"));
    ConnectDisconnect1 = makeItem(suiPopupMenu1, "ConnectDisconnect1", QStringLiteral("Connect/Disconnect"));
    Download2 = makeItem(suiPopupMenu1, "Download2", QStringLiteral("Download"));
    Upload2 = makeItem(suiPopupMenu1, "Upload2", QStringLiteral("Upload"));
    UploadFolder1 = makeItem(suiPopupMenu1, "UploadFolder1", QStringLiteral("Upload Folder"));
    DownloadToFolder1 = makeItem(suiPopupMenu1, "DownloadToFolder1", QStringLiteral("Download to Folder"));
    SendToConsoles1 = makeItem(suiPopupMenu1, "SendToConsoles1", QStringLiteral("Send Folder to Consoles..."));
    SendSelection1 = makeItem(suiPopupMenu1, "SendSelection1", QStringLiteral("Send Selection to Consoles..."));
    CreateDirectory1 = makeItem(suiPopupMenu1, "CreateDirectory1", QStringLiteral("Create Directory"));
    Delete2 = makeItem(suiPopupMenu1, "Delete2", QStringLiteral("Delete"));
    Rename1 = makeItem(suiPopupMenu1, "Rename1", QStringLiteral("Rename"));
    Rename1->setShortcut(QKeySequence(Qt::Key_F2)); // shown in the menu; the listing's key filter serves it
    Rename1->setShortcutContext(Qt::WidgetShortcut);
    Bck1 = makeItem(suiPopupMenu1, "Bck1", QStringLiteral("Back"));
    SendCMD1 = makeItem(suiPopupMenu1, "SendCMD1", QStringLiteral("Send CMD"));
    ExecuteXBE1 = makeItem(suiPopupMenu1, "ExecuteXBE1", QStringLiteral("Execute XBE"));
    Abort1 = makeItem(suiPopupMenu1, "Abort1", QStringLiteral("Abort"));
    LogFiles1 = makeItem(suiPopupMenu1, "LogFiles1", QStringLiteral("----Log Files----"));
    LogFiles1->setEnabled(false);
    SaveLog1 = makeItem(suiPopupMenu1, "SaveLog1", QStringLiteral("Save Log"));
    ClearLog1 = makeItem(suiPopupMenu1, "ClearLog1", QStringLiteral("Clear Log"));
    PrintLog1 = makeItem(suiPopupMenu1, "PrintLog1", QStringLiteral("Print Log"));
    Close1 = makeItem(suiPopupMenu1, "Close1", QStringLiteral("Close"));
}

void TMainForm::wireEvents()
{
    // Every handler runs through the guard: its error ends the action and is shown.
    Dialogs& dialogs = *m_context.dialogs;
    auto onClick = [&](QPushButton* button, auto handler) {
        connectGuarded(dialogs, button, &QPushButton::clicked, this, handler);
    };
    auto onItem = [&](QAction* item, auto handler) {
        connectGuarded(dialogs, item, &QAction::triggered, this, handler);
    };

    onClick(ConnectButton, &TMainForm::ConnectButtonClick);
    onClick(DownloadButton, &TMainForm::DirectoryListBoxDblClick);
    onClick(UploadButton, &TMainForm::UploadButtonClick);
    onClick(CreateDirButton, &TMainForm::CreateDirButtonClick);
    onClick(DeleteButton, &TMainForm::DeleteButtonClick);
    onClick(BackButton, &TMainForm::BackButtonClick);
    onClick(AbortButton, &TMainForm::AbortButtonClick);
    onClick(cmdButton, &TMainForm::cmdButtonClick);
    onClick(ExecuteButton, &TMainForm::ExecuteButtonClick);
    onClick(UploadFolderButton, &TMainForm::UploadFolderButtonClick);
    onClick(SendToConsolesButton, &TMainForm::SendToConsolesButtonClick);
    onClick(ChDirButton, &TMainForm::ChDirButtonClick);
    onClick(suiButton1, &TMainForm::suiButton1Click);
    connectGuarded(dialogs, UsePassive, &QCheckBox::toggled, this, &TMainForm::UsePassiveClick);
    connectGuarded(dialogs, TraceCheckBox, &QCheckBox::toggled, this, &TMainForm::TraceCheckBoxClick);
    connectGuarded(dialogs, DirectoryListBox, &QListView::doubleClicked, this, &TMainForm::DirectoryListBoxDblClick);
    // A click or a move with the keys. The current row changes on the mouse press before the row is
    // selected, and focus alone makes a row current, so only a selection counts.
    connect(DirectoryListBox->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (DirectoryListBox->selectionModel()->hasSelection())
            guarded(*m_context.dialogs, this, [this] { DirectoryListBoxClick(); });
    });

    onItem(ConnectDisconnect1, &TMainForm::ConnectDisconnect1Click);
    onItem(Download2, &TMainForm::DirectoryListBoxDblClick);
    onItem(Upload2, &TMainForm::Upload2Click);
    onItem(UploadFolder1, &TMainForm::UploadFolderButtonClick);
    onItem(DownloadToFolder1, &TMainForm::DownloadToFolder1Click);
    onItem(SendToConsoles1, &TMainForm::SendToConsoles1Click);
    onItem(SendSelection1, &TMainForm::SendSelection1Click);
    onItem(CreateDirectory1, &TMainForm::CreateDirectory1Click);
    onItem(Delete2, &TMainForm::Delete2Click);
    onItem(Rename1, &TMainForm::Rename1Click);
    // Enter in the folder box goes there, as the Change Directory button does.
    connectGuarded(dialogs, CurrentDirEdit, &QLineEdit::returnPressed, this, &TMainForm::ChDirButtonClick);
    onItem(Bck1, &TMainForm::Bck1Click);
    onItem(SendCMD1, &TMainForm::SendCMD1Click);
    onItem(ExecuteXBE1, &TMainForm::ExecuteXBE1Click);
    onItem(Abort1, &TMainForm::Abort1Click);
    onItem(SaveLog1, &TMainForm::SaveLog1Click);
    onItem(ClearLog1, &TMainForm::ClearLog1Click);
    onItem(PrintLog1, &TMainForm::PrintLog1Click);
    onItem(Close1, &TMainForm::Close1Click);

    connect(IdFTP1, &FtpClient::status, this, &TMainForm::IdFTP1Status);
    connect(IdFTP1, &FtpClient::disconnected, this, &TMainForm::IdFTP1Disconnected);
    connect(IdFTP1, &FtpClient::traceLine, this, &TMainForm::IdLogDebug1LogItem);
    connect(IdFTP1, &FtpClient::workBegin, this, &TMainForm::IdFTP1WorkBegin);
    connect(IdFTP1, &FtpClient::work, this, &TMainForm::IdFTP1Work);
    connect(IdFTP1, &FtpClient::workEnd, this, &TMainForm::IdFTP1WorkEnd);

    // While the queue runs, the bar, the speed panel and Abort stand for the whole run (the
    // browser's own file transfer takes them while it moves); a listing meanwhile leaves them.
    connect(QueuePanel1, &QueuePanel::progressChanged, this, &TMainForm::showQueueProgress);
    QueuePanel1->beforeStart = [this](TransferEngine* queue) {
        if (Console* console = QueuePanel1->model()->consoleOf(queue))
            setEndpoint(console);
    };
    const ConsoleList* consoles = m_context.consoles;
    connect(consoles, &ConsoleList::currentChanged, this, &TMainForm::followConsole);
    connect(consoles, &ConsoleList::listChanged, this, &TMainForm::followConsole);
    connect(consoles, &ConsoleList::consoleRemoved, this, &TMainForm::consoleRemoved);
    connect(QueuePanel1, &QueuePanel::openLocalFolder, this,
            [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}

TransferEngine& TMainForm::queueOf(Console* console)
{
    TransferEngine& queue = console->transfers();
    // A queue the panel shows reports here already.
    if (QueuePanel1->model()->shows(&queue))
        return queue;
    queue.setPolicy(m_policy.get());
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
    // A copy to send on to other consoles goes on once its console's queue has brought it.
    if (!m_pendingSends.isEmpty())
        sendWhatArrived();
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
    m_policy->setPushing(false);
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

void TMainForm::followConsole()
{
    Console* on = m_console ? m_console.data() : m_context.consoles->current();
    Queue = &queueOf(on);
    const QString title = QStringLiteral("Evolution-X FTP Client");
    setWindowTitle(m_context.consoles->count() > 1 ? QStringLiteral("%1 - %2").arg(title, on->name()) : title);
}

void TMainForm::disconnectNow()
{
    m_disconnectPressed = true;
    CurrentDirEdit->setText(QStringLiteral("/"));
    DirectoryListModel->setStringList({});
    ConnectButton->setText(QStringLiteral("Connect"));
    if (IdFTP1->isBusy())
        IdFTP1->abort();
    // The queue's connections go too; what still waits stays in the queue. Other consoles'
    // queues go on.
    Queue->disconnectAll();
    IdFTP1->quit();
    m_console = nullptr;
    followConsole();
}

void TMainForm::consoleRemoved(Console* console)
{
    // The browser on it goes back to the current console.
    if (console == m_console)
        disconnectNow();
}

Console* TMainForm::console() const
{
    return m_console.data();
}

void TMainForm::setEndpoint(Console* console)
{
    // The queue's connections log in as the browser's did, in the same mode.
    const ConsoleProfile::Values& evo = console->evoProfile().values();
    FtpEndpoint endpoint;
    endpoint.host = evo.address;
    endpoint.user = evo.user;
    endpoint.password = evo.password;
    endpoint.passive = IdFTP1->passive();
    endpoint.trace = IdFTP1->traceEnabled();
    console->transfers().setEndpoint(endpoint);
}

void TMainForm::FormCreate()
{
    IdFTP1->setTraceEnabled(true);
}

void TMainForm::showWindow()
{
    showMaximized();
    raise();
    activateWindow();
}

void TMainForm::contextMenuEvent(QContextMenuEvent* event)
{
    suiPopupMenu1->popup(event->globalPos());
}

// ---- Connection, listing and navigation ----

QCoro::Task<> TMainForm::ConnectButtonClick()
{
    // Disconnect works at every moment: while connected, and while a connect or its first
    // listing still waits on the console.
    if (m_connecting || IdFTP1->isOpen()) {
        disconnectNow();
        co_return;
    }
    m_connecting = true;
    m_disconnectPressed = false;
    ConnectButton->setText(QStringLiteral("Disconnect"));
    // The browser stays on this console until it disconnects, whichever is current meanwhile.
    m_console = m_context.consoles->current();
    followConsole();
    const QPointer<Console> console = m_console;
    const auto cleanUp = qScopeGuard([this] {
        m_connecting = false;
        ConnectButton->setText(IdFTP1->isOpen() ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
        if (!IdFTP1->isOpen() && m_console) {
            m_console = nullptr;
            followConsole();
        }
    });
    const ConsoleProfile::Values& evo = console->evoProfile().values();
    IdFTP1->setUser(evo.user);
    IdFTP1->setPassword(evo.password);
    IdFTP1->setHost(evo.address);
    try {
        try {
            co_await IdFTP1->connectAndLogin();
        } catch (const QrError& e) {
            // A refused log-in still saw the console's greeting.
            if (console && !m_disconnectPressed)
                IdFTP1->greeting().isEmpty() ? console->noteFtp(QString(), e.text()) : console->noteFtp(IdFTP1->greeting());
            throw;
        }
        if (console)
            console->noteFtp(IdFTP1->greeting());
        co_await ChangeDirAndList(CurrentDirEdit->text());
    } catch (const QrError&) {
        // Ended by the user's own Disconnect: nothing to report.
        if (m_disconnectPressed)
            co_return;
        throw;
    }
}

QCoro::Task<> TMainForm::ConnectDisconnect1Click()
{
    co_await ConnectButtonClick();
}

QCoro::Task<> TMainForm::ChangeDirAndList(QString Dir)
{
    co_await IdFTP1->changeDir(Dir);
    co_await IdFTP1->setTransferType(FtpClient::TransferType::Ascii);
    m_listedDir = co_await IdFTP1->printWorkingDir();
    CurrentDirEdit->setText(m_listedDir);
    DirectoryListModel->setStringList({});
    QByteArray lines;
    try {
        lines = co_await IdFTP1->list();
    } catch (const AbortedError&) {
        // The user's Abort or Disconnect: the status says so, and an unfinished listing is not
        // shown as the folder.
        co_return;
    }
    // A disconnect during the listing has already cleared the window.
    if (IdFTP1->isOpen())
        DirectoryListModel->setStringList(ftp::splitListing(lines));
}

ListingEntry TMainForm::selectedEntry() const
{
    const QModelIndexList rows = DirectoryListBox->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    if (row < 0 || row >= DirectoryListModel->rowCount())
        throw QrError(QStringLiteral("List index out of bounds (%1)").arg(row));
    return ParseListingLine(DirectoryListModel->index(row).data().toString());
}

QStringList TMainForm::selectedLines() const
{
    QModelIndexList rows = DirectoryListBox->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& row : rows)
        lines << row.data().toString();
    return lines;
}

void TMainForm::DirectoryListBoxClick()
{
    if (!IdFTP1->isOpen())
        return;
    // Several entries go to a folder through the queue: the button downloads them.
    const bool several = DirectoryListBox->selectionModel()->selectedRows().size() > 1;
    DownloadButton->setText(!several && selectedEntry().IsDirectory ? QStringLiteral("Change dir") : kDownloadCaption);
}

QCoro::Task<> TMainForm::DirectoryListBoxDblClick()
{
    if (!IdFTP1->isOpen())
        co_return;
    if (DirectoryListBox->selectionModel()->selectedRows().size() > 1) {
        co_await DownloadToFolder1Click();
        co_return;
    }
    const ListingEntry entry = selectedEntry();
    if (entry.IsDirectory)
        co_await ChangeDirAndList(entry.Name);
    else
        co_await download(entry.Name);
}

QCoro::Task<> TMainForm::BackButtonClick()
{
    if (IdFTP1->isOpen())
        co_await ChangeDirAndList(QStringLiteral(".."));
}

QCoro::Task<> TMainForm::Bck1Click()
{
    co_await BackButtonClick();
}

QCoro::Task<> TMainForm::ChDirButtonClick()
{
    co_await ChangeDirAndList(CurrentDirEdit->text());
}

QCoro::Task<> TMainForm::CreateDirButtonClick()
{
    const std::optional<QString> name =
        m_context.dialogs->inputText(this, QStringLiteral("Make new directory"), QStringLiteral("Name"), QString());
    if (!name || name->isEmpty())
        co_return;
    co_await IdFTP1->makeDir(*name);
    co_await ChangeDirAndList(CurrentDirEdit->text());
}

QCoro::Task<> TMainForm::CreateDirectory1Click()
{
    co_await CreateDirButtonClick();
}

QCoro::Task<> TMainForm::DeleteButtonClick()
{
    if (!IdFTP1->isOpen())
        co_return;
    // Several entries go after one question, folders with all they hold (as with the Delete key).
    if (DirectoryListBox->selectionModel()->selectedRows().size() > 1) {
        co_await deleteSelection(true);
        co_return;
    }
    const ListingEntry entry = selectedEntry();
    if (entry.IsDirectory)
        co_await IdFTP1->removeDir(entry.Name);
    else
        co_await IdFTP1->deleteFile(entry.Name);
    co_await ChangeDirAndList(co_await IdFTP1->printWorkingDir());
}

QCoro::Task<> TMainForm::deleteSelection(bool ask)
{
    if (!IdFTP1->isOpen())
        co_return;
    const QStringList lines = selectedLines();
    if (lines.isEmpty())
        selectedEntry(); // tells that nothing is selected
    QList<ListingEntry> entries;
    QStringList names;
    for (const QString& line : lines) {
        const ListingEntry entry = ParseListingLine(line);
        if (entry.Name.isEmpty() || entry.Name == QLatin1String(".") || entry.Name == QLatin1String(".."))
            continue;
        entries << entry;
        names << ansi::readableServerText(entry.Name) + (entry.IsDirectory ? QStringLiteral("/") : QString());
    }
    if (entries.isEmpty())
        co_return;
    QString text;
    if (entries.size() == 1) {
        text = entries.constFirst().IsDirectory
                   ? QStringLiteral("Delete the folder \"%1\" and everything in it?").arg(names.constFirst().chopped(1))
                   : QStringLiteral("Delete \"%1\"?").arg(names.constFirst());
    } else {
        text = QStringLiteral("Delete these %1 entries (folders with everything in them)?\n\n%2")
                   .arg(entries.size())
                   .arg(names.mid(0, 20).join(QLatin1Char('\n')) + (names.size() > 20 ? QStringLiteral("\n...") : QString()));
    }
    if (ask && !m_context.dialogs->question(this, text))
        co_return;
    const QString here = m_listedDir;
    for (const ListingEntry& entry : entries) {
        if (entry.IsDirectory)
            co_await remote::deleteTree(*IdFTP1, remote::join(here, entry.Name), [this](const QString& line) { appendLog(line); });
        else
            co_await IdFTP1->deleteFile(remote::join(here, entry.Name));
    }
    co_await ChangeDirAndList(here);
}

QCoro::Task<> TMainForm::refreshListing()
{
    if (IdFTP1->isOpen())
        co_await ChangeDirAndList(m_listedDir);
}

QCoro::Task<> TMainForm::Delete2Click()
{
    co_await DeleteButtonClick();
}

QCoro::Task<> TMainForm::Rename1Click()
{
    if (!IdFTP1->isOpen())
        co_return;
    const ListingEntry entry = selectedEntry();
    if (entry.Name.isEmpty() || entry.Name == QLatin1String(".") || entry.Name == QLatin1String(".."))
        co_return;
    const std::optional<QString> typed =
        m_context.dialogs->inputText(this, QStringLiteral("Rename"), QStringLiteral("New name"), entry.Name);
    if (!typed || typed->isEmpty() || *typed == entry.Name)
        co_return;
    const QString name = *typed;
    // The console's drives take names of at most 42 bytes: checked before anything is sent.
    const QString why = limitsBroken(Queue->limits(), remote::baseName(name), 0, true);
    if (!why.isEmpty())
        throw QrError(QStringLiteral("\"%1\" cannot be a name on the console's drives (%2).").arg(name, why));
    co_await IdFTP1->rename(entry.Name, name);
    co_await ChangeDirAndList(m_listedDir);
}

QCoro::Task<> TMainForm::ExecuteButtonClick()
{
    co_await IdFTP1->sendRaw(QStringLiteral("execute ") + selectedEntry().Name);
}

QCoro::Task<> TMainForm::ExecuteXBE1Click()
{
    co_await ExecuteButtonClick();
}

void TMainForm::setSendCommandWindow(TForm8* window)
{
    m_sendCommandWindow = window;
    window->setConnection(IdFTP1);
}

void TMainForm::cmdButtonClick()
{
    if (m_sendCommandWindow)
        m_sendCommandWindow->showWindow();
}

void TMainForm::SendCMD1Click()
{
    cmdButtonClick();
}

void TMainForm::suiButton1Click()
{
    DebugListBox->setVisible(!DebugListBox->isVisibleTo(this));
}

void TMainForm::UsePassiveClick()
{
    IdFTP1->setPassive(UsePassive->isChecked());
}

void TMainForm::TraceCheckBoxClick()
{
    const bool on = TraceCheckBox->isChecked();
    IdFTP1->setTraceEnabled(on);
    // The splitter hides and shows its handle with the log, so it is back above it.
    DebugListBox->setVisible(on);
}

void TMainForm::Close1Click()
{
    hide();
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
        const int answer = m_context.dialogs->choose(this, question).button;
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
    const ConsoleList& consoles = *m_context.consoles;
    for (int i = 0; i < consoles.count(); ++i) {
        Console* console = consoles.at(i);
        if (console->hasTransfers() && console->transfers().isRunning()) {
            m_queueAborted = true;
            console->transfers().abortAll();
        }
    }
}

// ---- The queue ----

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
    const ConsoleList& consoles = *m_context.consoles;
    for (int i = 0; i < consoles.count(); ++i) {
        if (consoles.at(i)->hasTransfers())
            consoles.at(i)->transfers().disconnectAll();
    }
    IdFTP1->closeConnection();
}

QCoro::Task<> TMainForm::DownloadToFolder1Click()
{
    if (!IdFTP1->isOpen())
        co_return;
    const QStringList lines = selectedLines();
    if (lines.isEmpty())
        selectedEntry(); // tells that nothing is selected
    const std::optional<QString> folder =
        m_context.dialogs->chooseFolder(this, QStringLiteral("Download to folder"), LastLocalFolder);
    if (!folder)
        co_return;
    setLastLocalFolder(*folder);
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
    if (!IdFTP1->isOpen())
        co_return;
    if (const std::optional<QStringList> chosen = chooseLocalFolder(QStringLiteral("Upload folder")))
        co_await queueUploads(*chosen);
}

QCoro::Task<> TMainForm::queueUploads(QStringList localPaths)
{
    if (!IdFTP1->isOpen() || localPaths.isEmpty())
        co_return;
    // A large tree is read in steps, so the window goes on while its files are listed; the queue
    // starts unless the browser was disconnected meanwhile.
    const int added = co_await Queue->addUploadsInSteps(localPaths, m_listedDir);
    if (added > 0 && IdFTP1->isOpen())
        startQueue();
}

QCoro::Task<> TMainForm::SendToConsolesButtonClick()
{
    if (!IdFTP1->isOpen())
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
    if (!IdFTP1->isOpen() || localPaths.isEmpty())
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
    m_policy->setPushing(true);
    m_policy->setQueuing(true);
    const auto done = qScopeGuard([this] {
        m_policy->setQueuing(false);
        if (!QueuePanel1->isRunning())
            m_policy->setPushing(false);
    });
    // The first console's files are read and checked against the console's limits, with the
    // questions that brings; the others take the same answers.
    bool first = true;
    for (const int id : std::as_const(targets)) {
        Console* console = m_context.consoles->byId(id);
        if (!console)
            continue;
        TransferEngine& queue = queueOf(console);
        queue.setLimits(Queue->limits());
        // The folder the listing shows is there on the browser's console; another may not have it yet.
        const auto target = console == m_console.data() ? TransferEngine::TargetFolder::Existing
                                                        : TransferEngine::TargetFolder::MakeMissing;
        const int added = co_await queue.addUploadsInSteps(localPaths, remoteFolder, 20, target);
        // Cancelled, or nothing that fits: the others get nothing either.
        if (first && added == 0)
            co_return;
        first = false;
        console = m_context.consoles->byId(id);
        if (!console || added == 0)
            continue;
        setEndpoint(console);
        if (console == m_console.data())
            m_queueUploaded = true;
        appendLog(QStringLiteral("Sending %1 item(s) to %2 (%3).")
                      .arg(added)
                      .arg(console->name(), console->evoProfile().values().address));
        queue.start();
    }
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
    PendingSend send;
    send.from = Queue;
    send.remoteFolder = m_listedDir;
    send.targets = *targets;
    send.fromName = m_console->name();
    send.staging = m_context.paths.privateFile(QStringLiteral("send-%1").arg(++m_sendSerial));
    if (!QDir().mkpath(send.staging))
        throw QrError(QStringLiteral("Cannot make the folder %1 to copy into.").arg(QDir::toNativeSeparators(send.staging)));
    send.localPaths = queueDownloads(lines, send.staging);
    if (send.localPaths.isEmpty())
        return;
    appendLog(QStringLiteral("Copying %1 from %2 to send to %3 console(s).")
                  .arg(names.join(QStringLiteral(", ")), send.fromName)
                  .arg(send.targets.size()));
    m_pendingSends.append(send);
    startQueue();
}

void TMainForm::sendWhatArrived()
{
    for (qsizetype i = 0; i < m_pendingSends.size();) {
        const PendingSend send = m_pendingSends.at(i);
        if (!send.from) {
            appendLog(QStringLiteral("Nothing was sent from %1: its queue is gone.").arg(send.fromName));
            m_pendingSends.removeAt(i);
            continue;
        }
        // Its items are the ones that land in its folder.
        const QString below = send.staging + QLatin1Char('/');
        int unfinished = 0;
        int failed = 0;
        for (int row = 0; row < send.from->count(); ++row) {
            const TransferItem& item = send.from->item(row);
            if (item.direction != TransferItem::Direction::Download || !item.localPath.startsWith(below))
                continue;
            if (item.state == TransferItem::State::Waiting || item.state == TransferItem::State::Running)
                ++unfinished;
            else if (item.state == TransferItem::State::Failed)
                ++failed;
        }
        if (unfinished > 0 || send.from->isRunning()) {
            ++i;
            continue;
        }
        m_pendingSends.removeAt(i);
        if (failed > 0) {
            appendLog(QStringLiteral("Nothing was sent to the other consoles: %1 item(s) did not come from %2.")
                          .arg(failed)
                          .arg(send.fromName));
            continue;
        }
        launchGuarded(*m_context.dialogs, this, queueOnConsoles(send.localPaths, send.remoteFolder, send.targets));
    }
}

void TMainForm::startQueue()
{
    setEndpoint(m_console ? m_console.data() : m_context.consoles->current());
    for (int i = 0; i < Queue->count() && !m_queueUploaded; ++i)
        m_queueUploaded = Queue->item(i).direction == TransferItem::Direction::Upload
                          && Queue->item(i).state == TransferItem::State::Waiting;
    // A running queue takes what was added on its own.
    Queue->start();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == DirectoryListBox && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        Dialogs& dialogs = *m_context.dialogs;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (DirectoryListBox->selectionModel()->hasSelection())
                launchGuarded(dialogs, this, DirectoryListBoxDblClick());
            return true;
        case Qt::Key_Backspace:
            launchGuarded(dialogs, this, BackButtonClick());
            return true;
        case Qt::Key_Delete:
            launchGuarded(dialogs, this, deleteSelection(true));
            return true;
        case Qt::Key_F5:
            launchGuarded(dialogs, this, refreshListing());
            return true;
        case Qt::Key_F2:
            launchGuarded(dialogs, this, Rename1Click());
            return true;
        default:
            break;
        }
    }
    if (watched == DirectoryListBox->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (IdFTP1->isOpen() && !localPathsOf(drag->mimeData()).isEmpty()) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = localPathsOf(drop->mimeData());
            if (paths.isEmpty() || !IdFTP1->isOpen()) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // With Ctrl held the files go to several consoles at once.
            if (drop->modifiers() & Qt::ControlModifier)
                launchGuarded(*m_context.dialogs, this, pushToConsoles(paths));
            else
                launchGuarded(*m_context.dialogs, this, queueUploads(paths));
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::Abort1Click()
{
    AbortButtonClick();
}

bool TMainForm::queueHoldsProgress() const
{
    return QueuePanel1->isRunning() && !m_singleTransfer;
}

void TMainForm::showQueueProgress(const TransferEngine::Progress& p)
{
    if (!queueHoldsProgress())
        return;
    setProgressMaximum(p.queueTotal);
    setProgressPosition(p.queueDone, false);
    TransferSpeed = p.bytesPerSecond / 1024.0;
    const TransferItem* running = QueuePanel1->itemAt(p.runningRow);
    if (!running)
        return;
    const bool upload = running->direction == TransferItem::Direction::Upload;
    setStatus((upload ? QStringLiteral("Uploade speed ") : QStringLiteral("Download speed ")) + SpeedText(TransferSpeed), false);
}

void TMainForm::IdFTP1WorkBegin(FtpClient::WorkMode, qint64 total)
{
    if (queueHoldsProgress()) {
        TransferActive = true; // a listing while the queue runs: the bar stays the queue's
        return;
    }
    workBegin(total);
}

void TMainForm::workBegin(qint64 total)
{
    TransferActive = true;
    AbortButton->show();
    AbortRequested = false;
    TransferStart = TransferClock();
    m_speed.restart();
    setProgressMaximum(total > 0 ? total : ExpectedSize);
    TransferSpeed = 0;
}

void TMainForm::reportSpeed(FtpClient::WorkMode mode, qint64 done)
{
    const qint64 elapsed = m_speed.elapsedMs();
    if (elapsed > 0)
        TransferSpeed = AverageSpeed(done, elapsed);
    setStatus((mode == FtpClient::WorkMode::Read ? QStringLiteral("Download speed ") : QStringLiteral("Uploade speed "))
                  + SpeedText(TransferSpeed),
              false);
}

void TMainForm::IdFTP1Work(FtpClient::WorkMode mode, qint64 done)
{
    if (AbortRequested)
        IdFTP1->abort();
    AbortRequested = false;
    if (queueHoldsProgress())
        return;
    reportSpeed(mode, done);
    setProgressPosition(m_resumedAt + done, false);
}

void TMainForm::IdFTP1WorkEnd(FtpClient::WorkMode)
{
    if (queueHoldsProgress()) {
        TransferActive = false;
        return;
    }
    workEnd(IdFTP1->lastTransferAborted());
}

void TMainForm::workEnd(bool aborted, bool now)
{
    AbortButton->setVisible(QueuePanel1->isRunning());
    setStatus(aborted ? QStringLiteral("Transfer aborted.") : QStringLiteral("Transfer complete."), now);
    ExpectedSize = 0;
    m_resumedAt = 0;
    TransferActive = false;
    // The queue's run takes the bar back where it stands.
    setProgressPosition(0, now);
    TransferSpeed = 0;
    if (QueuePanel1->isRunning())
        QueuePanel1->refresh();
}

// ---- Status, log and progress ----

void TMainForm::IdFTP1Status(const QString& text)
{
    appendLog(text);
    setStatus(text, true);
}

void TMainForm::IdFTP1Disconnected()
{
    setStatus(QStringLiteral("Disconnected."), true);
    // Dropped by the console: the next press connects, to the console current then. (A connect
    // under way sets its own caption.)
    if (!m_connecting) {
        ConnectButton->setText(QStringLiteral("Connect"));
        m_console = nullptr;
        followConsole();
    }
}

void TMainForm::IdLogDebug1LogItem(const QString& line)
{
    appendLog(line); // the client copies it to the debug output itself
}

void TMainForm::appendLog(const QString& line)
{
    DebugListBox->addItem(line);
    if (DebugListBox->count() > MaxLogLines)
        trimLog();
    DebugListBox->setCurrentRow(DebugListBox->count() - 1);
}

void TMainForm::trimLog()
{
    // A tenth goes at a time, so a long run does not pay for the removal on every line; the
    // first line says how many went.
    const bool noticeThere = m_droppedLogLines > 0;
    const int keep = qMax(1, MaxLogLines - qMax(1, MaxLogLines / 10));
    const int drop = DebugListBox->count() - keep;
    if (drop <= 0)
        return;
    DebugListBox->model()->removeRows(0, drop);
    m_droppedLogLines += drop - (noticeThere ? 1 : 0);
    DebugListBox->insertItem(0, QStringLiteral("... %1 older lines were dropped from this log.").arg(m_droppedLogLines));
}

QString TMainForm::progressCaption() const
{
    return QString::number(ProgressPercent(m_progressPosition, m_progress.maximum())) + QLatin1Char('%');
}

void TMainForm::setStatus(const QString& text, bool now)
{
    m_statusText[1] = text;
    now ? refreshNow() : refreshSoon();
}

void TMainForm::setProgressMaximum(qint64 maximum)
{
    m_progress.setMaximum(maximum);
    refreshSoon();
}

void TMainForm::setProgressPosition(qint64 position, bool now)
{
    m_progressPosition = position;
    now ? refreshNow() : refreshSoon();
}

void TMainForm::refreshSoon()
{
    if (!m_refresh->isActive())
        m_refresh->start();
}

void TMainForm::refreshNow()
{
    m_refresh->stop();
    if (StatusPanels[1]->text() != m_statusText[1])
        StatusPanels[1]->setText(m_statusText[1]);
    // A progress bar paints itself at once when its value moves; painted with the rest of the
    // window instead, the queue's files (each starts and ends the bar) do not pay for it twice.
    const int value = m_progress.barValue(m_progressPosition);
    const QString caption = progressCaption();
    if (ProgressBar1->maximum() == m_progress.barMaximum() && ProgressBar1->value() == value
        && ProgressBar1->format() == caption)
        return;
    ProgressBar1->setUpdatesEnabled(false);
    if (ProgressBar1->maximum() != m_progress.barMaximum())
        ProgressBar1->setRange(0, m_progress.barMaximum());
    ProgressBar1->setValue(value);
    ProgressBar1->setFormat(caption);
    ProgressBar1->setUpdatesEnabled(true);
    ProgressBar1->update();
}
