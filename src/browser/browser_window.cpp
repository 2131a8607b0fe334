#include "browser/browser_window.h"

#include "services/app_services.h"
#include "browser/send_command_window.h"
#include "services/console_profile.h"
#include "platform/dialogs/error_display.h"
#include "platform/ftp/ftp_protocol.h"
#include "platform/ftp/ftp_client.h"
#include "platform/skin/controls.h"
#include "platform/text/ansi_text.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

QAction* makeItem(QMenu* menu, const char* name, const QString& caption)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}

qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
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

    TransferClock = monotonicMs;
    LastLocalFolder = QDir::homePath();
    m_refresh = new QTimer(this);
    m_refresh->setSingleShot(true);
    m_refresh->setInterval(16); // the screen's pace; per-block reports only store their values
    connect(m_refresh, &QTimer::timeout, this, &TMainForm::refreshNow);

    IdFTP1 = new FtpClient(this);
    IdFTP1->setObjectName(QStringLiteral("IdFTP1"));
    IdFTP1->setPassive(false);
    IdFTP1->setInitialTransferType(FtpClient::TransferType::Image);

    buildControls();
    buildMenu();
    wireEvents();
    FormCreate();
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

    DirectoryListModel = new QStringListModel(this);
    DirectoryListBox = new QListView(this);
    DirectoryListBox->setObjectName(QStringLiteral("DirectoryListBox"));
    DirectoryListBox->setModel(DirectoryListModel);
    DirectoryListBox->setItemDelegate(new FixedRowDelegate(DirectoryListBox));
    DirectoryListBox->setUniformItemSizes(true);
    DirectoryListBox->setLayoutMode(QListView::Batched); // a long listing lays out while it shows
    DirectoryListBox->setBatchSize(2000);
    DirectoryListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    DirectoryListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DirectoryListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont courier(QStringLiteral("Courier"));
    courier.setPixelSize(13);
    courier.setStyleHint(QFont::TypeWriter);
    courier.setFixedPitch(true);
    DirectoryListBox->setFont(courier);

    DebugListBox = new QListWidget(this);
    DebugListBox->setObjectName(QStringLiteral("DebugListBox"));
    DebugListBox->setUniformItemSizes(true);
    DebugListBox->setSelectionMode(QAbstractItemView::SingleSelection);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(DirectoryListBox);
    Splitter1->addWidget(DebugListBox);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({600, 176});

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
    CreateDirectory1 = makeItem(suiPopupMenu1, "CreateDirectory1", QStringLiteral("Create Directory"));
    Delete2 = makeItem(suiPopupMenu1, "Delete2", QStringLiteral("Delete"));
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
    onItem(CreateDirectory1, &TMainForm::CreateDirectory1Click);
    onItem(Delete2, &TMainForm::Delete2Click);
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
        m_disconnectPressed = true;
        CurrentDirEdit->setText(QStringLiteral("/"));
        DirectoryListModel->setStringList({});
        ConnectButton->setText(QStringLiteral("Connect"));
        if (TransferActive)
            IdFTP1->abort();
        co_await IdFTP1->quit();
        co_return;
    }
    m_connecting = true;
    m_disconnectPressed = false;
    ConnectButton->setText(QStringLiteral("Disconnect"));
    const auto cleanUp = qScopeGuard([this] {
        m_connecting = false;
        ConnectButton->setText(IdFTP1->isOpen() ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    });
    const ConsoleProfile::Values& evo = m_context.evoProfile->values();
    IdFTP1->setUser(evo.user);
    IdFTP1->setPassword(evo.password);
    IdFTP1->setHost(evo.address);
    try {
        co_await IdFTP1->connectAndLogin();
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

QCoro::Task<> TMainForm::ChangeDirAndList(const QString& Dir)
{
    co_await IdFTP1->changeDir(Dir);
    co_await IdFTP1->setTransferType(FtpClient::TransferType::Ascii);
    CurrentDirEdit->setText(co_await IdFTP1->printWorkingDir());
    DirectoryListModel->setStringList({});
    const QByteArray lines = co_await IdFTP1->list();
    // A disconnect during the listing has already cleared the window; an Abort keeps what came.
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

void TMainForm::DirectoryListBoxClick()
{
    if (!IdFTP1->isOpen())
        return;
    DownloadButton->setText(selectedEntry().IsDirectory ? QStringLiteral("Change dir") : kDownloadCaption);
}

QCoro::Task<> TMainForm::DirectoryListBoxDblClick()
{
    if (!IdFTP1->isOpen())
        co_return;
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
    const ListingEntry entry = selectedEntry();
    if (entry.IsDirectory)
        co_await IdFTP1->removeDir(entry.Name);
    else
        co_await IdFTP1->deleteFile(entry.Name);
    co_await ChangeDirAndList(co_await IdFTP1->printWorkingDir());
}

QCoro::Task<> TMainForm::Delete2Click()
{
    co_await DeleteButtonClick();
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

QString TMainForm::localNameFor(const QString& listedName)
{
    // Bytes of the name that are not UTF-8 are offered as the ANSI characters the console meant;
    // control characters (escape sequences among them) have no place in a local name.
    QString local = ansi::readableServerText(listedName.section(QLatin1Char('/'), -1));
    for (QChar& c : local) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            c = QLatin1Char('_');
    }
    return local;
}

QCoro::Task<> TMainForm::download(const QString& name)
{
    FileDialogOptions options;
    options.filter = kAllFiles;
    // The name is offered as a full path in the folder used last: a listed name such as "~user"
    // can never pick the folder itself.
    options.initialName = QDir(LastLocalFolder).filePath(localNameFor(name));
    options.confirmOverwrite = true;
    const std::optional<QString> path = m_context.dialogs->saveFile(this, options);
    if (!path)
        co_return;
    const QString target = *path;
    LastLocalFolder = QFileInfo(target).absolutePath();
    co_await IdFTP1->setTransferType(FtpClient::TransferType::Image);
    ExpectedSize = co_await IdFTP1->size(name);
    const qint64 announced = ExpectedSize;
    // Received beside the target; what was there stays until the whole file is in.
    const QString partial = target + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(QStringLiteral("Cannot create file %1").arg(partial));
    try {
        co_await IdFTP1->retrieve(name, &file, announced);
        file.close();
        // Aborted: the partial file stays for a later resume.
        if (!IdFTP1->lastTransferAborted())
            commitPartialFile(partial, target);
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
    const std::optional<QString> path = m_context.dialogs->openFile(this, options);
    if (!path)
        co_return;
    co_await IdFTP1->setTransferType(FtpClient::TransferType::Image);
    // Folders are separated by "/" here; a backslash is part of a file's name.
    const QString remote = QFileInfo(*path).fileName();
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file %1").arg(*path));
    co_await IdFTP1->store(&file, remote);
    file.close();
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
    if (TransferActive)
        IdFTP1->abort();
}

void TMainForm::Abort1Click()
{
    AbortButtonClick();
}

void TMainForm::IdFTP1WorkBegin(FtpClient::WorkMode, qint64 total)
{
    TransferActive = true;
    AbortButton->show();
    AbortRequested = false;
    TransferStart = TransferClock();
    setProgressMaximum(total > 0 ? total : ExpectedSize);
    TransferSpeed = 0;
}

void TMainForm::IdFTP1Work(FtpClient::WorkMode mode, qint64 done)
{
    const qint64 elapsed = TransferClock() - TransferStart;
    if (elapsed > 0)
        TransferSpeed = AverageSpeed(done, elapsed);
    setStatus((mode == FtpClient::WorkMode::Read ? QStringLiteral("Download speed ") : QStringLiteral("Uploade speed "))
                  + SpeedText(TransferSpeed),
              false);
    if (AbortRequested)
        IdFTP1->abort();
    setProgressPosition(done, false);
    AbortRequested = false;
}

void TMainForm::IdFTP1WorkEnd(FtpClient::WorkMode)
{
    AbortButton->hide();
    setStatus(IdFTP1->lastTransferAborted() ? QStringLiteral("Transfer aborted.") : QStringLiteral("Transfer complete."),
              true);
    ExpectedSize = 0;
    TransferActive = false;
    setProgressPosition(0, true);
    TransferSpeed = 0;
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
    // Dropped by the console: the next press connects. (A connect under way sets its own caption.)
    if (!m_connecting)
        ConnectButton->setText(QStringLiteral("Connect"));
}

void TMainForm::IdLogDebug1LogItem(const QString& line)
{
    appendLog(line); // the client copies it to the debug output itself
}

void TMainForm::appendLog(const QString& line)
{
    DebugListBox->addItem(line);
    DebugListBox->setCurrentRow(DebugListBox->count() - 1);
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
    if (ProgressBar1->maximum() != m_progress.barMaximum())
        ProgressBar1->setRange(0, m_progress.barMaximum());
    ProgressBar1->setValue(m_progress.barValue(m_progressPosition));
    ProgressBar1->setFormat(progressCaption());
}
