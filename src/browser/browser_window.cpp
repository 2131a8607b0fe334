/*
 * Builds and runs a window that browses one console's folders over its own FTP session and leaves
 * bulk work to that console's transfer queue. Buttons, menu entries, keys and drops reach a shared
 * set of handlers, coroutines wherever they talk to the server, whose errors are caught and shown
 * by a guard. Navigation and changes to remote entries end in ChangeDirAndList, which takes the
 * path from the server and refills the rows. m_console, m_connecting and m_disconnectPressed are
 * shared by the connect, disconnect and lost-connection paths to tell a user's own disconnect from
 * a dropped one, and followConsole must run after m_console changes.
 */
#include "browser/browser_window.h"

#include "services/app_services.h"
#include "browser/log_list.h"
#include "browser/queue_panel.h"
#include "browser/send_command_window.h"
#include "browser/transfer_list_model.h"
#include "transfer/remote_tree.h"
#include "transfer/transfer_engine.h"
#include "services/transfer_settings.h"
#include "services/settings_file.h"
#include "services/console_list.h"
#include "services/console_push.h"
#include "services/console_transfers.h"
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

// Shared by the button's construction and DirectoryListBoxClick, which swaps the caption to
// "Change dir" for a folder and back to this one.
const QString kDownloadCaption = QStringLiteral("Download");

// The local files and folders a drag carries; empty when it carries anything else.
QStringList localPathsOf(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        // All or nothing: two local files dragged along with one web link give an empty list, so
        // the whole drag is turned down rather than taken in part.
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
        // Only the painted text is converted. The model keeps the original line, which is what
        // selectedEntry and selectedLines read, so the names sent to the server are unaffected.
        return ansi::readableServerText(QStyledItemDelegate::displayText(value, locale));
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The width still comes from the base class, so a long line keeps its full width and can
        // be scrolled to; only the height is fixed.
        return {QStyledItemDelegate::sizeHint(option, index).width(), 16};
    }
};

// Adds one entry owned by the menu. It is inert until wireEvents connects it, and the name has to
// be plain Latin-1.
QAction* makeItem(QMenu* menu, const char* name, const QString& caption)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}


} // namespace

// The order of the steps counts: the FTP client and the controls must exist before wireEvents
// connects them, and followConsole and FormCreate come last because they act on the finished
// window.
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
    // The meter asks TransferClock anew at each reading instead of holding a copy of the function,
    // so assigning another clock to TransferClock later takes effect here too.
    m_speed.setClock([this] { return TransferClock(); });
    // The folder remembered from an earlier session when it was one at start, however late the
    // browser is first opened.
    const QString saved = transfersettings::lastLocalFolder(m_context.settingsAtStart);
    // With nothing remembered the user's home folder stands in, so LastLocalFolder has a usable
    // starting value from the first file dialog on.
    LastLocalFolder = saved.isEmpty() ? QDir::homePath() : saved;
    m_refresh = new QTimer(this);
    // Fires once per start and then rests, so an idle window does no repeated drawing; new values
    // need a new start.
    m_refresh->setSingleShot(true);
    m_refresh->setInterval(16); // the screen's pace; per-block reports only store their values
    connect(m_refresh, &QTimer::timeout, this, &TMainForm::refreshNow);

    IdFTP1 = new FtpClient(this);
    IdFTP1->setObjectName(QStringLiteral("IdFTP1"));
    // Active mode is the starting point; UsePassiveClick switches it from the check box.
    IdFTP1->setPassive(false);
    // Image is FTP's binary type. ChangeDirAndList switches the session to Ascii and leaves it
    // there, so a transfer that needs bytes unchanged has to choose Image itself.
    IdFTP1->setInitialTransferType(FtpClient::TransferType::Image);

    // The same time limit as the queue's connections.
    IdFTP1->setReplyTimeout(transfersettings::fromStart(m_context.settingsAtStart).timeoutMs);

    makePolicy();
    Queue = &m_context.consoles->current()->transfers();

    buildControls();
    buildMenu();
    wireEvents();
    queueOf(m_context.consoles->current());
    followConsole();
    FormCreate();
}

// Takes the window's policy away from the shared transfers object, if that still exists, so that
// it keeps no link to a window that is gone.
TMainForm::~TMainForm()
{
    if (m_context.transfers)
        m_context.transfers->setPolicy(nullptr);
}

// Creates the widgets from top to bottom and stacks them in one layout at the end. Nothing is
// connected here; wireEvents relies on all of these pointers being set.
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
    // A range of 0 to 1 at value 0 draws an empty bar. A range of 0 to 0 would make Qt show its
    // busy animation instead.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    // The text is a literal with no placeholder, so it does not follow the value: code that moves
    // the bar has to set the format as well.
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
    // Places 80-pixel buttons side by side and moves the captured left edge on after each.
    // Starting at 4, the seven land at 4, 84, 164 and so on up to 484, leaving left at 564.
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
    // A small gap sets the folder actions apart: 564 + 8 = 572 for Upload Folder, then 572 + 96 =
    // 668 and 668 + 120 = 788 for the next two. A change to one width shifts those after it.
    left += 8;
    UploadFolderButton = makeButton(row, "UploadFolderButton", QStringLiteral("Upload Folder"), QRect(left, 2, 96, 27),
                                    QStringLiteral("Uploads a whole folder into the directory shown below."));
    left += 96;
    SendToConsolesButton = makeButton(row, "SendToConsolesButton", QStringLiteral("Send to Consoles..."),
                                      QRect(left, 2, 120, 27),
                                      QStringLiteral("Uploads a whole folder into the directory shown below on every "
                                                     "console you tick, all at once. A drop with Ctrl held does the same."));
    left += 120;
    CompareButton = makeButton(row, "CompareButton", QStringLiteral("Compare with PC Folder..."), QRect(left, 2, 150, 27),
                               QStringLiteral("Compares the directory shown below with a folder on this PC, lists what "
                                              "differs and sends only that."));

    DirectoryListModel = new QStringListModel(this);
    DirectoryListBox = new QListView(this);
    DirectoryListBox->setObjectName(QStringLiteral("DirectoryListBox"));
    // setModel creates the selection model that wireEvents connects to. Later listings therefore
    // replace the strings inside this one model; setting another model would lose that connection.
    DirectoryListBox->setModel(DirectoryListModel);
    DirectoryListBox->setItemDelegate(new FixedRowDelegate(DirectoryListBox));
    // Lets the view measure one row and reuse the result, which holds because the delegate gives
    // each row the same height. It matters for folders with thousands of entries.
    DirectoryListBox->setUniformItemSizes(true);
    DirectoryListBox->setLayoutMode(QListView::Batched); // a long listing lays out while it shows
    DirectoryListBox->setBatchSize(2000);
    DirectoryListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DirectoryListBox->setAcceptDrops(true);
    DirectoryListBox->viewport()->setAcceptDrops(true);
    DirectoryListBox->setDropIndicatorShown(false);
    // Both objects need the filter: key presses arrive at the list itself, while drag and drop
    // events arrive at its viewport. eventFilter tells them apart by the watched object.
    DirectoryListBox->installEventFilter(this);
    DirectoryListBox->viewport()->installEventFilter(this);
    DirectoryListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DirectoryListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont courier(QStringLiteral("Courier"));
    courier.setPixelSize(13);
    // If Courier is missing, the hint and the fixed pitch steer Qt to another typewriter font, so
    // the columns of a server listing still line up.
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
    // No pane can be dragged down to nothing; the log disappears only by being hidden, as
    // suiButton1Click and TraceCheckBoxClick do.
    Splitter1->setChildrenCollapsible(false);
    QueuePanel1 = new QueuePanel(this);
    Splitter1->addWidget(DirectoryListBox);
    Splitter1->addWidget(QueuePanel1);
    Splitter1->addWidget(DebugListBox);
    // Extra height goes to the listing, index 0. The queue and the log, 1 and 2, keep their height
    // when the window grows.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setStretchFactor(2, 0);
    // The heights work as proportions, since QSplitter fits them to the room it has: of 776 in
    // total the listing gets about 58 percent, the queue 19 and the log 23.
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
    // The stretch of 1 gives this panel the width that remains after the first one's fixed 200
    // pixels.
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

// Only builds the entries, in the order shown. wireEvents ties most of them to the same code as
// the buttons, so a new entry needs a line in both places.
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
    CompareWithPCFolder1 = makeItem(suiPopupMenu1, "CompareWithPCFolder1", QStringLiteral("Compare with PC Folder..."));
    CreateDirectory1 = makeItem(suiPopupMenu1, "CreateDirectory1", QStringLiteral("Create Directory"));
    Delete2 = makeItem(suiPopupMenu1, "Delete2", QStringLiteral("Delete"));
    Rename1 = makeItem(suiPopupMenu1, "Rename1", QStringLiteral("Rename"));
    Rename1->setShortcut(QKeySequence(Qt::Key_F2)); // shown in the menu; the listing's key filter serves it
    // Keeps the action from claiming F2 for the whole window, so that the key reaches eventFilter,
    // which handles it only while the listing has the focus.
    Rename1->setShortcutContext(Qt::WidgetShortcut);
    Bck1 = makeItem(suiPopupMenu1, "Bck1", QStringLiteral("Back"));
    SendCMD1 = makeItem(suiPopupMenu1, "SendCMD1", QStringLiteral("Send CMD"));
    ExecuteXBE1 = makeItem(suiPopupMenu1, "ExecuteXBE1", QStringLiteral("Execute XBE"));
    Abort1 = makeItem(suiPopupMenu1, "Abort1", QStringLiteral("Abort"));
    LogFiles1 = makeItem(suiPopupMenu1, "LogFiles1", QStringLiteral("----Log Files----"));
    // Serves as a heading for the log entries below it, so it cannot be chosen.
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
    // Both helpers capture local variables by reference, which is fine because they are called
    // only inside this method; what they connect does not hold on to them.
    auto onClick = [&](QPushButton* button, auto handler) {
        connectGuarded(dialogs, button, &QPushButton::clicked, this, handler);
    };
    auto onItem = [&](QAction* item, auto handler) {
        connectGuarded(dialogs, item, &QAction::triggered, this, handler);
    };

    onClick(ConnectButton, &TMainForm::ConnectButtonClick);
    // The button, the menu entry, a double click and Enter share one handler that looks at the
    // selection, so the button does what its caption says, whether that is Download or Change dir.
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
    onClick(CompareButton, &TMainForm::CompareButtonClick);
    onClick(ChDirButton, &TMainForm::ChDirButtonClick);
    onClick(suiButton1, &TMainForm::suiButton1Click);
    connectGuarded(dialogs, UsePassive, &QCheckBox::toggled, this, &TMainForm::UsePassiveClick);
    connectGuarded(dialogs, TraceCheckBox, &QCheckBox::toggled, this, &TMainForm::TraceCheckBoxClick);
    connectGuarded(dialogs, DirectoryListBox, &QListView::doubleClicked, this, &TMainForm::DirectoryListBoxDblClick);
    // A click or a move with the keys. The current row changes on the mouse press before the row is
    // selected, and focus alone makes a row current, so only a selection counts.
    connect(DirectoryListBox->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // A cleared selection also raises this signal. Without the check DirectoryListBoxClick
        // would ask for an entry that is not there, and selectedEntry would throw an error for the
        // user to see.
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
    onItem(CompareWithPCFolder1, &TMainForm::CompareButtonClick);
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
    // The stored widths are applied before the change signal is connected, so restoring them does
    // not write them straight back to the settings.
    QueuePanel1->setColumnWidths(transfersettings::queueColumns(m_context.settingsAtStart));
    connect(QueuePanel1, &QueuePanel::columnWidthsChanged, this,
            [this](const QList<int>& widths) { transfersettings::rememberQueueColumns(m_context.paths, widths); });
    QueuePanel1->setTransfers(m_context.transfers);
    showKeptQueue();
    connect(QueuePanel1, &QueuePanel::speedLimitsEdited, this,
            [this](const SpeedLimits& limits) { transfersettings::rememberSpeedLimits(m_context.paths, limits); });
    connect(m_context.push, &ConsolePush::logLine, this, &TMainForm::appendLog);
    const ConsoleList* consoles = m_context.consoles;
    // Both signals lead to followConsole, because the title depends on the number of consoles and
    // on a name as well as on which console is current.
    connect(consoles, &ConsoleList::currentChanged, this, &TMainForm::followConsole);
    connect(consoles, &ConsoleList::listChanged, this, &TMainForm::followConsole);
    connect(consoles, &ConsoleList::consoleRemoved, this, &TMainForm::consoleRemoved);
    connect(QueuePanel1, &QueuePanel::openLocalFolder, this,
            [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}

// Points Queue and the title at the right console. Call it after each change to m_console; until
// then Queue still belongs to the previous one.
void TMainForm::followConsole()
{
    // The console the browser is connected to wins over the current one. Connected to A while the
    // user picks B, Queue stays with A; once m_console is cleared it moves to B.
    Console* on = m_console ? m_console.data() : m_context.consoles->current();
    Queue = &queueOf(on);
    // The title names the console whose folder the listing shows: after a drop the listing stays,
    // whichever console is current meanwhile.
    Console* shown = m_console ? m_console.data() : m_listedConsole ? m_listedConsole.data() : on;
    const QString title = QStringLiteral("Evolution-X FTP Client");
    // With a single console the plain title is enough; from two on the name is added, as in
    // "Evolution-X FTP Client - Name".
    setWindowTitle(m_context.consoles->count() > 1 ? QStringLiteral("%1 - %2").arg(title, shown->name()) : title);
}

// Ends the session at the user's wish, or because its console was removed, from any state
// including a connect still under way. The steps are ordered so that whatever the abort and the
// quit set off finds the flag set and the window already cleared.
void TMainForm::disconnectNow()
{
    // Set before anything is aborted: ConnectButtonClick uses it to swallow the error its wait
    // ends with, and IdFTP1Disconnected to leave out the lost-connection message. It stays set
    // until the next connect.
    m_disconnectPressed = true;
    // The next connect lists whatever this box holds, so it starts at the root again rather than
    // in a folder of the previous console.
    CurrentDirEdit->setText(QStringLiteral("/"));
    DirectoryListModel->setStringList({});
    m_listedConsole = nullptr;
    ConnectButton->setText(QStringLiteral("Connect"));
    if (IdFTP1->isBusy())
        IdFTP1->abort();
    // The queue's connections go too; what still waits stays in the queue. Other consoles'
    // queues go on.
    Queue->disconnectAll();
    // Comes after disconnectAll because the disconnected signal may run followConsole, which can
    // point Queue at another console. The old console's queue would then be missed.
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

// Null while the browser is disconnected. It is already set while a connect is under way, so a
// non-null result does not mean that the log-in succeeded.
Console* TMainForm::console() const
{
    return m_console.data();
}

void TMainForm::FormCreate()
{
    IdFTP1->setTraceEnabled(true);
    followBrowserMode();
}

// raise and activateWindow matter when the window is already open behind others; showing it again
// would not by itself bring it to the front.
void TMainForm::showWindow()
{
    showMaximized();
    raise();
    activateWindow();
}

void TMainForm::contextMenuEvent(QContextMenuEvent* event)
{
    // popup returns at once, unlike exec, so transfers and their signals go on while the menu is
    // open. The menu is a member and lives on after this call.
    suiPopupMenu1->popup(event->globalPos());
}

// ---- Connection, listing and navigation ----

QCoro::Task<> TMainForm::ConnectButtonClick()
{
    // Disconnect works at every moment: while connected, and while a connect or its first
    // listing still waits on the console.
    if (m_connecting || IdFTP1->isOpen()) {
        // No new connect follows; this press only disconnects. A coroutine still waiting from the
        // earlier press ends through its own error path and clean-up.
        disconnectNow();
        co_return;
    }
    // Set before the first co_await. While this coroutine is suspended the window stays live, and
    // a second press has to find the flag and take the disconnect branch above.
    m_connecting = true;
    m_disconnectPressed = false;
    ConnectButton->setText(QStringLiteral("Disconnect"));
    // The browser stays on this console until it disconnects, whichever is current meanwhile.
    m_console = m_context.consoles->current();
    followConsole();
    // A copy of its own, because disconnectNow clears m_console during the waits below. As a
    // QPointer it also turns null if the console is deleted, hence the tests before it is used
    // after a wait.
    const QPointer<Console> console = m_console;
    // Runs however the coroutine ends: success, an early return or an error. It is the one place
    // where m_connecting goes back to false.
    const auto cleanUp = qScopeGuard([this] {
        m_connecting = false;
        ConnectButton->setText(IdFTP1->isOpen() ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
        // After a failed connect the window lets go of the console and follows the current one
        // again. After disconnectNow m_console is already null and nothing is left to do.
        if (!IdFTP1->isOpen() && m_console) {
            m_console = nullptr;
            followConsole();
        }
    });
    FtpEndpoint endpoint = console->evoProfile().endpoint();
    // Passive mode and tracing come from the browser's own client, which the check boxes set, and
    // override whatever the console's profile brought along.
    endpoint.passive = IdFTP1->passive();
    endpoint.trace = IdFTP1->traceEnabled();
    IdFTP1->configure(endpoint);
    try {
        // Two layers with separate jobs: the inner one records the outcome with the console and
        // passes the error on, the outer one decides whether the user gets to see it.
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
        // Part of the guarded connect on purpose: m_connecting remains set until this first
        // listing is done, so an error here is handled like a failed log-in.
        co_await ChangeDirAndList(CurrentDirEdit->text());
    } catch (const QrError&) {
        // Ended by the user's own Disconnect: nothing to report.
        if (m_disconnectPressed)
            co_return;
        // Goes on to the guard that started the handler, which shows it. The scope guard has put
        // the caption right by then.
        throw;
    }
}

QCoro::Task<> TMainForm::ConnectDisconnect1Click()
{
    co_await ConnectButtonClick();
}

// Enters a folder and shows it. Dir may be relative, such as ".." or a bare name, and is taken by
// value because callers pass m_listedDir, which changes while this runs. If the server refuses the
// change of folder, the error leaves the path and the rows as they were.
QCoro::Task<> TMainForm::ChangeDirAndList(QString Dir)
{
    co_await IdFTP1->changeDir(Dir);
    co_await IdFTP1->setTransferType(FtpClient::TransferType::Ascii);
    // The server's answer turns a relative move into a full path: ".." from /E/Games gives /E.
    // deleteSelection, refreshListing and Rename1Click build on this value, not on the text in the
    // box.
    m_listedDir = co_await IdFTP1->printWorkingDir();
    CurrentDirEdit->setText(m_listedDir);
    // Emptied before the listing is fetched, so the old folder's rows never stand under the new
    // path. If the fetch fails, the view stays empty.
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
    if (IdFTP1->isOpen()) {
        DirectoryListModel->setStringList(ftp::splitListing(lines));
        // Remembered apart from m_console, so that after a lost connection the title can still
        // name the console these rows came from.
        m_listedConsole = m_console;
    }
}

// Gives the parsed entry behind the selection, or throws when there is none, which ends the
// calling action and shows the error. Callers that may meet an empty selection must test for it
// first.
ListingEntry TMainForm::selectedEntry() const
{
    const QModelIndexList rows = DirectoryListBox->selectionModel()->selectedRows();
    // An empty selection becomes row -1, which fails the range check below and gives the text
    // "List index out of bounds (-1)".
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    if (row < 0 || row >= DirectoryListModel->rowCount())
        throw QrError(QStringLiteral("List index out of bounds (%1)").arg(row));
    return ParseListingLine(DirectoryListModel->index(row).data().toString());
}

// Returns the raw lines in the order shown. They are copies, so they stay valid when a dialog or a
// server reply lets the listing change.
QStringList TMainForm::selectedLines() const
{
    QModelIndexList rows = DirectoryListBox->selectionModel()->selectedRows();
    // Qt returns the rows in the order they were selected. After clicks on rows 7, 2 and 5 this
    // puts them back to 2, 5, 7.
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
    // With several rows selected the test stops at the first part and no line is parsed, so the
    // caption is Download even if all of them are folders.
    DownloadButton->setText(!several && selectedEntry().IsDirectory ? QStringLiteral("Change dir") : kDownloadCaption);
}

QCoro::Task<> TMainForm::DirectoryListBoxDblClick()
{
    if (!IdFTP1->isOpen())
        co_return;
    // Several entries take the queue's path. Only a single selection goes on to be opened or
    // fetched through the browser's own session.
    if (DirectoryListBox->selectionModel()->selectedRows().size() > 1) {
        co_await DownloadToFolder1Click();
        co_return;
    }
    // Read before any wait, since ChangeDirAndList empties the rows it came from.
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
    // The typed text goes to the server unchanged. On success the box is rewritten with the path
    // the server reports, so a relative entry comes back as a full one.
    co_await ChangeDirAndList(CurrentDirEdit->text());
}

QCoro::Task<> TMainForm::CreateDirButtonClick()
{
    const std::optional<QString> name =
        m_context.dialogs->inputText(this, QStringLiteral("Make new directory"), QStringLiteral("Name"), QString());
    // No value and an empty name both end here, before anything is sent.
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
    // The entry was named relative to the session's folder, so the server is asked which folder
    // that is and that one is listed again.
    co_await ChangeDirAndList(co_await IdFTP1->printWorkingDir());
}

// Collects the entries, asks one question for them all if told to, deletes them one after another
// and lists the folder again. The lines are copied at the start, so the question and the deletion
// concern the same entries.
QCoro::Task<> TMainForm::deleteSelection(bool ask)
{
    if (!IdFTP1->isOpen())
        co_return;
    const QStringList lines = selectedLines();
    // selectedEntry is called here only for the error it throws; its result is not needed, and the
    // code below never sees an empty list of lines.
    if (lines.isEmpty())
        selectedEntry(); // tells that nothing is selected
    QList<ListingEntry> entries;
    QStringList names;
    for (const QString& line : lines) {
        const ListingEntry entry = ParseListingLine(line);
        // Some servers list the folder itself and its parent. Deleting those recursively would
        // reach beyond the selection: with /E/Games shown, ".." stands for all of /E.
        if (entry.Name.isEmpty() || entry.Name == QLatin1String(".") || entry.Name == QLatin1String(".."))
            continue;
        entries << entry;
        // The readable form is for the question only; the entry keeps the server's own name for
        // the delete command. Folders get a slash so that they stand out in the list.
        names << ansi::readableServerText(entry.Name) + (entry.IsDirectory ? QStringLiteral("/") : QString());
    }
    if (entries.isEmpty())
        co_return;
    QString text;
    if (entries.size() == 1) {
        // chopped(1) takes off the slash added above, because this text already says that it is a
        // folder.
        text = entries.constFirst().IsDirectory
                   ? QStringLiteral("Delete the folder \"%1\" and everything in it?").arg(names.constFirst().chopped(1))
                   : QStringLiteral("Delete \"%1\"?").arg(names.constFirst());
    } else {
        // At most 20 names are shown so the box fits on the screen; with 25 entries there are 20
        // names and a line of dots. The names go in last, so a percent sign in one of them is not
        // taken for a placeholder.
        text = QStringLiteral("Delete these %1 entries (folders with everything in them)?\n\n%2")
                   .arg(entries.size())
                   .arg(names.mid(0, 20).join(QLatin1Char('\n')) + (names.size() > 20 ? QStringLiteral("\n...") : QString()));
    }
    if (ask && !m_context.dialogs->question(this, text))
        co_return;
    // Copied because m_listedDir can change during the waits below. Joined with each name it gives
    // full paths, so the deletions do not depend on which folder the session is in.
    const QString here = m_listedDir;
    // One at a time over the single session. An error leaves the loop and the method: entries
    // already deleted stay deleted, later ones are untouched, and the listing is not fetched
    // again.
    for (const ListingEntry& entry : entries) {
        if (entry.IsDirectory)
            co_await remote::deleteTree(*IdFTP1, remote::join(here, entry.Name), [this](const QString& line) { appendLog(line); });
        else
            co_await IdFTP1->deleteFile(remote::join(here, entry.Name));
    }
    co_await ChangeDirAndList(here);
}

// Uses the folder last listed, not the box, which may hold text the user has typed but not yet
// gone to.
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
    // An unchanged name ends here as well, which spares the server a rename that would do nothing.
    if (!typed || typed->isEmpty() || *typed == entry.Name)
        co_return;
    const QString name = *typed;
    // The console's drives take names of at most 42 bytes: checked before anything is sent.
    const QString why = limitsBroken(Queue->limits(), remote::baseName(name), 0, true);
    // An empty text means that no limit is broken. Otherwise the error ends the action with the
    // reason in it, and the entry keeps its old name.
    if (!why.isEmpty())
        throw QrError(QStringLiteral("\"%1\" cannot be a name on the console's drives (%2).").arg(name, why));
    co_await IdFTP1->rename(entry.Name, name);
    co_await ChangeDirAndList(m_listedDir);
}

QCoro::Task<> TMainForm::ExecuteButtonClick()
{
    // Sent as a raw command with the name as listed: with default.xbe selected the line is
    // "execute default.xbe". With nothing selected, selectedEntry throws and nothing is sent.
    co_await IdFTP1->sendRaw(QStringLiteral("execute ") + selectedEntry().Name);
}

QCoro::Task<> TMainForm::ExecuteXBE1Click()
{
    co_await ExecuteButtonClick();
}

// Needed once before cmdButtonClick can do anything. The window must not be null, and it shares
// the browser's own session, so a typed command that changes the folder moves the browser's
// session too.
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
    // isVisibleTo tells whether the log would show along with this window. isVisible would also be
    // false while the window itself is hidden, and the toggle would then go wrong.
    DebugListBox->setVisible(!DebugListBox->isVisibleTo(this));
}

void TMainForm::UsePassiveClick()
{
    // The setting goes to the client at once. ConnectButtonClick reads it back from there for the
    // endpoint, so it carries over to later connects.
    IdFTP1->setPassive(UsePassive->isChecked());
    followBrowserMode();
}

void TMainForm::TraceCheckBoxClick()
{
    const bool on = TraceCheckBox->isChecked();
    IdFTP1->setTraceEnabled(on);
    followBrowserMode();
    // The splitter hides and shows its handle with the log, so it is back above it.
    DebugListBox->setVisible(on);
}

void TMainForm::Close1Click()
{
    // Hides the window without destroying it, so showWindow brings the same one back with its
    // state.
    hide();
}

// Gives the listing its keys and its drops. Returning true ends an event here, so the view's own
// handling does not run as well; whatever is not dealt with goes to the base class. Handlers are
// launched without waiting, so the event returns before their work is done.
bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == DirectoryListBox && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        Dialogs& dialogs = *m_context.dialogs;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter on an empty selection is consumed quietly; launching the handler would only
            // bring up the error from selectedEntry.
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
            // Qt derives its drag enter and drag move events from QDropEvent, so one cast serves
            // both cases and gives access to the mime data.
            auto* drag = static_cast<QDropEvent*>(event);
            // Files dropped while disconnected connect the browser first.
            if (!localPathsOf(drag->mimeData()).isEmpty()) {
                // Whatever the source proposes, the action is a copy. If a move were accepted, the
                // source program might remove the user's files after the drop.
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
            // Checked again on the drop, with the same rule as while dragging, so a mixed or
            // foreign drag starts no upload.
            if (paths.isEmpty()) {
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

// Runs for each end of the session and sorts them by the shared flags: a loss the user did not ask
// for is explained in the log and the status, the others get only the short status.
void TMainForm::IdFTP1Disconnected()
{
    if (!m_disconnectPressed && !m_connecting && m_console) {
        // Not the user's doing: the console went (off, restarted) or ended an idle session.
        appendLog(QStringLiteral("The connection to %1 was lost: the console went away or ended an idle session. "
                                 "Connect connects again.")
                      .arg(m_console->name()));
        setStatus(QStringLiteral("Disconnected. %1 went away or ended an idle session.").arg(m_console->name()), true);
        ConnectButton->setText(QStringLiteral("Connect"));
        // Cleared only after both messages have used the name. m_listedConsole is left alone, so
        // the title still names the console whose rows are on show, while Queue goes to the
        // current one.
        m_console = nullptr;
        followConsole();
        return;
    }
    setStatus(QStringLiteral("Disconnected."), true);
    // Dropped by the console: the next press connects, to the console current then. (A connect
    // under way sets its own caption.)
    if (!m_connecting) {
        // During a connect this is skipped: the scope guard in ConnectButtonClick lets go of the
        // console and resets the caption once its wait has ended.
        ConnectButton->setText(QStringLiteral("Connect"));
        m_console = nullptr;
        followConsole();
    }
}
