#include "settings/consoles_window.h"

#include "platform/dialogs/error_display.h"
#include "platform/errors.h"
#include "platform/skin/controls.h"
#include "platform/skin/task_bar_hint.h"
#include "platform/text/ansi_text.h"
#include "platform/text/list_text.h"
#include "services/app_services.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/evox_ini.h"
#include "services/settings_file.h"
#include "settings/add_console_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QSize kClientSize(720, 566);

QString whenText(const QDateTime& at)
{
    return at.date() == QDate::currentDate() ? at.toString(QStringLiteral("HH:mm:ss"))
                                             : at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// What was last heard of a console, in one line.
QString seenText(const ConsoleSeen& seen)
{
    QStringList parts;
    if (seen.ftpAt.isValid()) {
        const QString heard = seen.ftpFailure.isEmpty() ? ansi::readableServerText(seen.ftpGreeting)
                                                        : QStringLiteral("no answer: ") + seen.ftpFailure;
        parts << QStringLiteral("FTP: %1 (%2)").arg(heard, whenText(seen.ftpAt));
    }
    if (seen.webAt.isValid()) {
        QString heard = QStringLiteral("answered");
        if (!seen.webFailure.isEmpty())
            heard = seen.webStatus > 0 ? seen.webFailure : QStringLiteral("no answer: ") + seen.webFailure;
        parts << QStringLiteral("web: %1 (%2)").arg(heard, whenText(seen.webAt));
    }
    return parts.isEmpty() ? QStringLiteral("not tried yet") : parts.join(QStringLiteral("; "));
}

// The address as "XBOX IP" is typed: the port only when it is not the dashboard's own.
QString addressWithPort(const QHostAddress& address, quint16 port, quint16 standardPort)
{
    return port == standardPort ? address.toString() : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

QString consolesText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 console") : QStringLiteral("%1 consoles").arg(count);
}

// "Den", "Den and Hall", "Den, Hall and Attic"; a long list names its first ones and counts the rest.
QString namesText(const QList<QPointer<Console>>& consoles)
{
    constexpr qsizetype named = 20;
    QStringList names;
    for (const QPointer<Console>& console : consoles) {
        if (console)
            names << console->name();
    }
    if (names.size() > named)
        return listText(names, named) + QStringLiteral(" (%1 consoles)").arg(consoles.size());
    return listText(names);
}

QString networkName(const ConsoleScanner::Network& network)
{
    return network.interfaceName.isEmpty() ? network.text()
                                           : QStringLiteral("%1 (%2)").arg(network.text(), network.interfaceName);
}

QTableWidgetItem* cell(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(row, column, item);
    }
    return item;
}

void setCell(QTableWidget* table, int row, int column, const QString& text, bool bold = false)
{
    QTableWidgetItem* item = cell(table, row, column);
    item->setText(text);
    // A tool tip reads markup when the text looks like some; a greeting is the server's text.
    item->setToolTip(QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped()));
    QFont font = table->font();
    font.setBold(bold);
    item->setFont(font);
}

QTableWidget* makeTable(QWidget* parent, const char* name, const QString& accessibleName, const QStringList& headers,
                        const QRect& geometry)
{
    auto* table = new QTableWidget(0, int(headers.size()), parent);
    table->setObjectName(QLatin1String(name));
    table->setAccessibleName(accessibleName);
    table->setGeometry(geometry);
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->setDefaultSectionSize(22);
    table->horizontalHeader()->setHighlightSections(false);
    return table;
}

// A cell widget no longer shown is deleted only when the event loop comes round: until then it
// must not answer to its name.
void forgetName(QWidget* widget)
{
    if (widget)
        widget->setObjectName(QString());
}

} // namespace

ConsolesWindow::ConsolesWindow(AppServices& context)
    : SkinnedWindow(QStringLiteral("Consoles"), kClientSize, SkinnedWindow::CloseButton)
    , m_context(context)
{
    setObjectName(QStringLiteral("ConsolesWindow"));
    buildControls();
    networksToScan = [] { return ConsoleScanner::localNetworks(); };

    ConsoleList* list = m_context.consoles;
    connect(list, &ConsoleList::listChanged, this, &ConsolesWindow::showConsoles);
    connect(list, &ConsoleList::currentChanged, this, &ConsolesWindow::showConsoles);
    connect(list, &ConsoleList::consoleRemoved, this, [this](Console* console) { m_ticked.remove(console->id()); });

    connect(&m_scanner, &ConsoleScanner::found, this, &ConsolesWindow::showFound);
    connect(&m_scanner, &ConsoleScanner::progressed, this, [this](int done, int total) {
        ScanProgress->setRange(0, std::max(total, 1));
        ScanProgress->setValue(done);
    });
    connect(&m_scanner, &ConsoleScanner::finished, this, &ConsolesWindow::scanEnded);

    showConsoles();
    centreOnScreen();
}

ConsolesWindow::~ConsolesWindow()
{
    closeConnections();
    // Its answers would reach a window that is going.
    m_scanner.disconnect(this);
    m_scanner.abort();
}

void ConsolesWindow::buildControls()
{
    const int top = contentTop() + 8;
    const int width = kClientSize.width();
    const int tableWidth = width - 16 - 104;
    const int buttonLeft = 8 + tableWidth + 8;

    QLabel* listLabel = makeBoldLabel(this, "ConsolesLabel", QStringLiteral("Consoles"), QPoint(8, top));
    ConsoleTable = makeTable(this, "ConsoleTable", QStringLiteral("Consoles"),
                             {QStringLiteral("Send"), QStringLiteral("Name"), QStringLiteral("Address"),
                              QStringLiteral("Last seen")},
                             QRect(8, top + 18, tableWidth, 158));
    listLabel->setBuddy(ConsoleTable);
    QHeaderView* header = ConsoleTable->horizontalHeader();
    header->resizeSection(SendColumn, 40);
    header->resizeSection(NameColumn, 130);
    header->resizeSection(AddressColumn, 140);
    header->setStretchLastSection(true);

    AddButton = makeButton(this, "AddButton", QStringLiteral("Add..."), QRect(buttonLeft, top + 18, 96, 27),
                           QStringLiteral("A new console: its name, addresses, log-in and folders, tried with Test "
                                          "before OK saves it."));
    DuplicateButton = makeButton(this, "DuplicateButton", QStringLiteral("Duplicate"),
                                 QRect(buttonLeft, top + 50, 96, 27),
                                 QStringLiteral("A copy of the chosen console's options under a new name."));
    RenameButton = makeButton(this, "RenameButton", QStringLiteral("Rename..."), QRect(buttonLeft, top + 82, 96, 27));
    RemoveButton = makeButton(this, "RemoveButton", QStringLiteral("Remove"), QRect(buttonLeft, top + 114, 96, 27));
    MakeCurrentButton = makeButton(this, "MakeCurrentButton", QStringLiteral("Make Current"),
                                   QRect(buttonLeft, top + 146, 96, 27),
                                   QStringLiteral("The windows act on the current console (also a double click "
                                                  "on its row)."));

    const int findTop = top + 184;
    FindGroup = makeGroupBox(this, "FindGroup", QStringLiteral("Find Consoles"), QRect(8, findTop, width - 16, 178));
    FindButton = makeButton(FindGroup, "FindButton", QStringLiteral("Find Consoles..."), QRect(8, 20, 112, 27),
                            QStringLiteral("Looks for consoles on this PC's own networks."));
    StopButton = makeButton(FindGroup, "StopButton", QStringLiteral("Stop"), QRect(126, 20, 64, 27));
    StopButton->setEnabled(false);
    ScanProgress = new QProgressBar(FindGroup);
    ScanProgress->setObjectName(QStringLiteral("ScanProgress"));
    ScanProgress->setAccessibleName(QStringLiteral("Addresses tried"));
    ScanProgress->setGeometry(198, 24, 150, 19);
    ScanProgress->setValue(0);
    // "0%" before any scan would read as a scan that found nothing.
    ScanProgress->setTextVisible(false);
    ScanStatus = new QLabel(FindGroup);
    ScanStatus->setObjectName(QStringLiteral("ScanStatus"));
    ScanStatus->setTextFormat(Qt::PlainText);
    ScanStatus->setGeometry(356, 24, width - 16 - 356 - 8, 19);
    FoundList = makeTable(FindGroup, "FoundList", QStringLiteral("Found"),
                          {QStringLiteral("Address"), QStringLiteral("FTP greeting"), QStringLiteral("neXgen pages"),
                           QStringLiteral("In the list as"), QString()},
                          QRect(8, 52, width - 32, 118));
    QHeaderView* foundHeader = FoundList->horizontalHeader();
    foundHeader->resizeSection(FoundAddressColumn, 110);
    foundHeader->resizeSection(FoundWebColumn, 90);
    foundHeader->resizeSection(FoundKnownColumn, 110);
    foundHeader->resizeSection(FoundAddColumn, 56);
    foundHeader->setSectionResizeMode(FoundFtpColumn, QHeaderView::Stretch);

    const int actionsTop = findTop + 186;
    ActionsGroup = makeGroupBox(this, "ActionsGroup", QStringLiteral("For the ticked consoles"),
                                QRect(8, actionsTop, width - 16, 112));
    const int right = width - 16 - 8 - 120;
    FlashBiosButton = makeButton(ActionsGroup, "FlashBiosButton", QStringLiteral("Flash BIOS..."), QRect(8, 34, 112, 27),
                                 QStringLiteral("Tells each ticked console to flash a BIOS image it holds; only the "
                                                "file's name is sent."));
    CommandLabel = makeBoldLabel(ActionsGroup, "CommandLabel", QStringLiteral("Command"), QPoint(128, 18));
    CommandEdit = makeLabelledEdit(ActionsGroup, "CommandEdit", CommandLabel, QRect(128, 37, right - 8 - 128, 21),
                                   QStringLiteral("One line for the EvolutionX dashboard, sent as typed."));
    SendCommandButton = makeButton(ActionsGroup, "SendCommandButton", QStringLiteral("Send Command"),
                                   QRect(right, 34, 120, 27));
    SectionLabel = makeBoldLabel(ActionsGroup, "SectionLabel", QStringLiteral("Section"), QPoint(8, 64));
    SectionEdit = makeLabelledEdit(ActionsGroup, "SectionEdit", SectionLabel, QRect(8, 82, 140, 21));
    KeyLabel = makeBoldLabel(ActionsGroup, "KeyLabel", QStringLiteral("Key"), QPoint(156, 64));
    KeyEdit = makeLabelledEdit(ActionsGroup, "KeyEdit", KeyLabel, QRect(156, 82, 140, 21));
    ValueLabel = makeBoldLabel(ActionsGroup, "ValueLabel", QStringLiteral("Value"), QPoint(304, 64));
    ValueEdit = makeLabelledEdit(ActionsGroup, "ValueEdit", ValueLabel, QRect(304, 82, right - 8 - 304, 21));
    SetKeyButton = makeButton(ActionsGroup, "SetKeyButton", QStringLiteral("Set evox.ini Key"), QRect(right, 79, 120, 27),
                              QStringLiteral("Changes one key of each ticked console's evox.ini; the rest of the "
                                             "file stays as it is."));

    const int bottom = actionsTop + 120;
    ActionStatus = new QLabel(this);
    ActionStatus->setObjectName(QStringLiteral("ActionStatus"));
    ActionStatus->setTextFormat(Qt::PlainText);
    ActionStatus->setGeometry(8, bottom + 5, width - 16 - 88, 17);
    CloseButton = makeButton(this, "CloseButton", QStringLiteral("Close"), QRect(width - 8 - 80, bottom, 80, 27));

    Dialogs& dialogs = *m_context.dialogs;
    connectGuarded(dialogs, AddButton, &QPushButton::clicked, this, &ConsolesWindow::addClick);
    connectGuarded(dialogs, DuplicateButton, &QPushButton::clicked, this, &ConsolesWindow::duplicateClick);
    connectGuarded(dialogs, RenameButton, &QPushButton::clicked, this, &ConsolesWindow::renameClick);
    connectGuarded(dialogs, RemoveButton, &QPushButton::clicked, this, &ConsolesWindow::removeClick);
    connectGuarded(dialogs, MakeCurrentButton, &QPushButton::clicked, this, &ConsolesWindow::makeCurrentClick);
    connectGuarded(dialogs, FindButton, &QPushButton::clicked, this, &ConsolesWindow::findClick);
    connectGuarded(dialogs, StopButton, &QPushButton::clicked, this, &ConsolesWindow::stopClick);
    connectGuarded(dialogs, FlashBiosButton, &QPushButton::clicked, this, &ConsolesWindow::flashBiosClick);
    connectGuarded(dialogs, SendCommandButton, &QPushButton::clicked, this, &ConsolesWindow::sendCommandClick);
    connectGuarded(dialogs, SetKeyButton, &QPushButton::clicked, this, &ConsolesWindow::setKeyClick);
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ConsoleTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        guarded(*m_context.dialogs, this, [this, row] {
            ConsoleTable->selectRow(row);
            makeCurrentClick();
        });
    });
}

void ConsolesWindow::setScanPorts(quint16 ftpPort, quint16 webPort)
{
    m_ftpPort = ftpPort;
    m_webPort = webPort;
}

QCheckBox* ConsolesWindow::sendBox(const Console* console) const
{
    return console ? ConsoleTable->findChild<QCheckBox*>(QStringLiteral("Send.%1").arg(console->id())) : nullptr;
}

QPushButton* ConsolesWindow::addFoundButton(const QHostAddress& address) const
{
    return FoundList->findChild<QPushButton*>(QStringLiteral("AddFound.") + address.toString());
}

AddConsoleDialog* ConsolesWindow::addConsoleDialog()
{
    if (!m_addDialog) {
        m_addDialog = std::make_unique<AddConsoleDialog>(m_context);
        keepOffTaskBar(m_addDialog.get());
        connect(m_addDialog.get(), &AddConsoleDialog::consoleAdded, this, [this](Console* console) {
            selectConsole(console);
            emit saved();
        });
    }
    return m_addDialog.get();
}

void ConsolesWindow::showAddDialog()
{
    AddConsoleDialog* dialog = addConsoleDialog();
    // Dressed like the window it belongs to.
    dialog->applyLook(look());
    dialog->showWindow();
}

void ConsolesWindow::closeConnections()
{
    if (m_addDialog)
        m_addDialog->stopTest();
}

// ---- The list ----

void ConsolesWindow::showConsoles()
{
    const ConsoleList& list = *m_context.consoles;
    const QTableWidgetItem* selected = ConsoleTable->item(ConsoleTable->currentRow(), NameColumn);
    const int selectedId = selected ? selected->data(Qt::UserRole).toInt() : 0;
    m_showing = true;
    for (int row = list.count(); row < ConsoleTable->rowCount(); ++row) {
        if (QWidget* holder = ConsoleTable->cellWidget(row, SendColumn))
            forgetName(holder->findChild<QCheckBox*>());
    }
    ConsoleTable->setRowCount(list.count());
    int selectRow = -1;
    for (int row = 0; row < list.count(); ++row) {
        Console* console = list.at(row);
        const bool current = console == list.current();
        connect(console, &Console::seenChanged, this, &ConsolesWindow::showConsoles, Qt::UniqueConnection);

        // One check box per row, kept while the rows change; it ticks the console it names now.
        auto* holder = ConsoleTable->cellWidget(row, SendColumn);
        if (!holder) {
            holder = new QWidget;
            auto* layout = new QHBoxLayout(holder);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setAlignment(Qt::AlignCenter);
            QCheckBox* box = makeCheckBox(holder, "", QString(), QRect());
            layout->addWidget(box);
            connect(box, &QCheckBox::toggled, this, [this, box](bool on) {
                if (m_showing)
                    return;
                const int id = box->property("consoleId").toInt();
                on ? void(m_ticked.insert(id)) : void(m_ticked.remove(id));
            });
            ConsoleTable->setCellWidget(row, SendColumn, holder);
        }
        QCheckBox* box = holder->findChild<QCheckBox*>();
        box->setObjectName(QStringLiteral("Send.%1").arg(console->id()));
        box->setProperty("consoleId", console->id());
        box->setAccessibleName(QStringLiteral("Send to %1").arg(console->name()));
        box->setChecked(m_ticked.contains(console->id()));

        setCell(ConsoleTable, row, NameColumn,
                current ? console->name() + QStringLiteral(" (current)") : console->name(), current);
        cell(ConsoleTable, row, NameColumn)->setData(Qt::UserRole, console->id());
        setCell(ConsoleTable, row, AddressColumn, console->evoProfile().values().address, current);
        setCell(ConsoleTable, row, SeenColumn, seenText(console->seen()), current);
        if (console->id() == selectedId)
            selectRow = row;
    }
    m_showing = false;
    if (selectRow >= 0)
        ConsoleTable->selectRow(selectRow);
    for (int row = 0; row < FoundList->rowCount(); ++row)
        markKnown(row);
}

Console* ConsolesWindow::selectedConsole() const
{
    const QTableWidgetItem* item = ConsoleTable->item(ConsoleTable->currentRow(), NameColumn);
    Console* console = item ? m_context.consoles->byId(item->data(Qt::UserRole).toInt()) : nullptr;
    if (!console || ConsoleTable->selectedItems().isEmpty())
        throw QrError(QStringLiteral("Choose a console in the list first"));
    return console;
}

void ConsolesWindow::selectConsole(const Console* console)
{
    const int row = m_context.consoles->indexOf(console);
    if (row >= 0)
        ConsoleTable->selectRow(row);
}

// Every change made here is saved at once: the list is what the user sees in this window, and a
// list that came back otherwise after a restart would be a surprise. The connection options
// windows keep their own Save for what is typed in them.
void ConsolesWindow::saveList()
{
    SettingsFile settings(m_context.paths.settingsFile, m_context.paths.secretKeyDir);
    m_context.consoles->saveList(settings);
    emit saved();
}

// Everything a console needs is asked in one window, which adds it and saves it on OK.
void ConsolesWindow::addClick()
{
    addConsoleDialog()->startNew();
    showAddDialog();
}

void ConsolesWindow::duplicateClick()
{
    Console* copy = m_context.consoles->duplicate(selectedConsole());
    saveList();
    selectConsole(copy);
}

void ConsolesWindow::renameClick()
{
    Console* console = selectedConsole();
    const QPointer<Console> kept(console);
    const std::optional<QString> name = m_context.dialogs->inputText(this, QStringLiteral("Rename Console"),
                                                                     QStringLiteral("New name of \"%1\":").arg(console->name()),
                                                                     console->name());
    if (!name || !kept)
        return;
    if (!m_context.consoles->rename(console, *name)) {
        if (name->trimmed().isEmpty())
            throw QrError(QStringLiteral("\"%1\" was not renamed: a console needs a name").arg(console->name()));
        throw QrError(QStringLiteral("\"%1\" was not renamed: another console is already called \"%2\"")
                          .arg(console->name(), name->trimmed()));
    }
    saveList();
}

void ConsolesWindow::removeClick()
{
    Console* console = selectedConsole();
    const QString name = console->name();
    // Refused before the question: a Yes that changes nothing would mislead.
    if (const QString refusal = m_context.consoles->refusalOf(console); !refusal.isEmpty())
        throw QrError(refusal);
    const QPointer<Console> kept(console);
    if (!m_context.dialogs->question(this, QStringLiteral("Remove the console \"%1\" from the list? Its options go "
                                                          "from the settings file.")
                                               .arg(name)))
        return;
    if (!kept)
        return;
    if (!m_context.consoles->remove(console))
        throw QrError(m_context.consoles->refusalOf(console));
    saveList();
}

void ConsolesWindow::makeCurrentClick()
{
    m_context.consoles->setCurrent(selectedConsole());
    saveList();
}

// ---- Finding consoles ----

void ConsolesWindow::findClick()
{
    if (m_scanner.isRunning())
        return;
    const QList<ConsoleScanner::Network> networks = networksToScan();
    if (networks.isEmpty()) {
        ScanStatus->setText(QStringLiteral("Nothing was scanned."));
        m_context.dialogs->information(this, QStringLiteral("This PC has no private IPv4 network to look in, so "
                                                            "nothing was scanned."));
        return;
    }
    QStringList names;
    for (const ConsoleScanner::Network& network : networks)
        names << networkName(network);
    const qsizetype count = ConsoleScanner::addressesOf(networks).size();
    const int seconds = int(std::ceil(std::ceil(2.0 * double(count) / ConsoleScanner::MaxAttempts)
                                      * ConsoleScanner::AttemptMs / 1000.0));
    const QString question
        = QStringLiteral("Look for consoles on %1?\n\nEach of its %2 addresses is tried on the FTP port (%3) and the "
                         "web port (%4), %5 tries at once; it takes about %6 seconds.")
              .arg(names.join(QStringLiteral(", ")))
              .arg(count)
              .arg(m_ftpPort)
              .arg(m_webPort)
              .arg(ConsoleScanner::MaxAttempts)
              .arg(std::max(seconds, 1));
    if (!m_context.dialogs->question(this, question)) {
        ScanStatus->setText(QStringLiteral("Nothing was scanned."));
        return;
    }
    for (int row = 0; row < FoundList->rowCount(); ++row)
        forgetName(FoundList->cellWidget(row, FoundAddColumn));
    FoundList->setRowCount(0);
    m_found.clear();
    ScanProgress->setRange(0, std::max(int(2 * count), 1));
    ScanProgress->setValue(0);
    ScanProgress->setTextVisible(true);
    ScanStatus->setText(QStringLiteral("Looking on %1...").arg(names.join(QStringLiteral(", "))));
    FindButton->setEnabled(false);
    StopButton->setEnabled(true);
    m_scanner.setPorts(m_ftpPort, m_webPort);
    m_scanner.start(networks);
}

void ConsolesWindow::stopClick()
{
    m_scanner.abort();
}

void ConsolesWindow::showFound(const ConsoleScanner::Found& found)
{
    // In address order, wherever it comes in.
    int row = 0;
    while (row < m_found.size() && m_found.at(row).address.toIPv4Address() < found.address.toIPv4Address())
        ++row;
    m_found.insert(row, found);
    FoundList->insertRow(row);
    setCell(FoundList, row, FoundAddressColumn, found.address.toString());
    setCell(FoundList, row, FoundFtpColumn,
            found.ftpAnswered ? ansi::readableServerText(found.greeting) : QStringLiteral("no answer"));
    setCell(FoundList, row, FoundWebColumn,
            found.webAnswered ? QStringLiteral("answered")
                              : (found.webStatus > 0 ? QStringLiteral("HTTP %1").arg(found.webStatus)
                                                     : QStringLiteral("no answer")));
    const QHostAddress address = found.address;
    QPushButton* add = makeButton(FoundList, QStringLiteral("AddFound.") + address.toString(), QStringLiteral("Add"),
                                  QRect(), QStringLiteral("Adds %1 to the list of consoles.").arg(address.toString()));
    connect(add, &QPushButton::clicked, this, [this, address] {
        guarded(*m_context.dialogs, this, [this, address] { addFound(address); });
    });
    FoundList->setCellWidget(row, FoundAddColumn, add);

    // A console already in the list: what the scan heard of it is the latest news.
    const ConsoleList& list = *m_context.consoles;
    for (int i = 0; i < list.count(); ++i) {
        Console* console = list.at(i);
        if (!console->isAt(address))
            continue;
        console->noteFtp(found.greeting,
                         found.ftpAnswered ? QString() : QStringLiteral("port %1 did not answer the scan").arg(m_ftpPort));
        if (found.webAnswered)
            console->noteWeb(found.webStatus);
        else if (found.webStatus > 0)
            console->noteWeb(found.webStatus, QStringLiteral("HTTP %1").arg(found.webStatus));
        else
            console->noteWeb(0, QStringLiteral("port %1 did not answer the scan").arg(m_webPort));
    }
    markKnown(row);
}

void ConsolesWindow::markKnown(int foundRow)
{
    const QHostAddress& address = m_found.at(foundRow).address;
    QStringList known;
    const ConsoleList& list = *m_context.consoles;
    for (int i = 0; i < list.count(); ++i) {
        if (list.at(i)->isAt(address))
            known << list.at(i)->name();
    }
    setCell(FoundList, foundRow, FoundKnownColumn, known.join(QStringLiteral(", ")));
    if (auto* add = qobject_cast<QPushButton*>(FoundList->cellWidget(foundRow, FoundAddColumn)))
        add->setEnabled(known.isEmpty());
}

void ConsolesWindow::scanEnded()
{
    FindButton->setEnabled(true);
    StopButton->setEnabled(false);
    const int tried = m_scanner.attemptsDone() / 2;
    const QString what = m_found.isEmpty()       ? QStringLiteral("Nothing answered")
                         : m_found.size() == 1 ? QStringLiteral("Found 1 address")
                                               : QStringLiteral("Found %1 addresses").arg(m_found.size());
    if (m_scanner.attemptsDone() < m_scanner.attemptsTotal())
        ScanStatus->setText(QStringLiteral("Stopped after %1 of %2 addresses. %3.")
                                .arg(tried)
                                .arg(m_scanner.attemptsTotal() / 2)
                                .arg(what));
    else
        ScanStatus->setText(QStringLiteral("%1 of %2 addresses tried.").arg(what).arg(tried));
}

// The Add Console dialog, filled in with what the scan found; its OK adds the console.
void ConsolesWindow::addFound(QHostAddress address)
{
    const auto found = std::find_if(m_found.cbegin(), m_found.cend(),
                                    [&address](const ConsoleScanner::Found& f) { return f.address == address; });
    const ConsoleList& list = *m_context.consoles;
    for (int i = 0; i < list.count(); ++i) {
        if (list.at(i)->isAt(address))
            return;
    }
    const bool ftpAnswered = found != m_found.cend() && found->ftpAnswered;
    const bool webAnswered = found != m_found.cend() && found->webAnswered;
    addConsoleDialog()->startFound(addressWithPort(address, m_ftpPort, ConsoleScanner::FtpPort),
                                   addressWithPort(address, m_webPort, ConsoleScanner::WebPort),
                                   ftpAnswered ? found->greeting : QString(),
                                   found != m_found.cend() ? found->webStatus : 0, webAnswered);
    showAddDialog();
}

// ---- Actions on the ticked consoles ----

QList<QPointer<Console>> ConsolesWindow::tickedConsoles() const
{
    QList<QPointer<Console>> ticked;
    const ConsoleList& list = *m_context.consoles;
    for (int i = 0; i < list.count(); ++i) {
        if (m_ticked.contains(list.at(i)->id()))
            ticked << QPointer<Console>(list.at(i));
    }
    if (ticked.isEmpty())
        throw QrError(QStringLiteral("No console is ticked: tick \"Send\" in the rows of the consoles to act on"));
    return ticked;
}

QCoro::Task<> ConsolesWindow::flashBiosClick()
{
    const QList<QPointer<Console>> targets = tickedConsoles();
    FileDialogOptions options;
    options.filter = QStringLiteral("XBOX BIOS Files (*.bin)");
    const std::optional<QString> chosen = m_context.dialogs->openFile(this, options);
    if (!chosen)
        co_return;
    const ConsoleAction action = ConsoleAction::flashBios(*chosen);
    if (!confirmOnTicked(QStringLiteral("%1 to %2?").arg(action.description(), namesText(targets)),
                         QStringLiteral("Each console is sent the line \"%1\" and flashes its BIOS from the file of "
                                        "that name it holds; the file on this PC is not sent.")
                             .arg(action.description())))
        co_return;
    co_await runOnTicked(targets, action);
}

QCoro::Task<> ConsolesWindow::sendCommandClick()
{
    const QList<QPointer<Console>> targets = tickedConsoles();
    if (CommandEdit->text().isEmpty())
        throw QrError(QStringLiteral("Type the command line to send first"));
    const ConsoleAction action = ConsoleAction::rawLine(CommandEdit->text());
    if (!confirmOnTicked(QStringLiteral("Send \"%1\" to %2?").arg(action.text, namesText(targets)),
                         QStringLiteral("The line goes to each console's EvolutionX FTP server exactly as typed.")))
        co_return;
    co_await runOnTicked(targets, action);
}

QCoro::Task<> ConsolesWindow::setKeyClick()
{
    const QList<QPointer<Console>> targets = tickedConsoles();
    const QString section = SectionEdit->text().trimmed();
    const QString key = KeyEdit->text().trimmed();
    if (section.isEmpty() || key.isEmpty())
        throw QrError(QStringLiteral("Type the section and the key to set first"));
    // What no evox.ini could hold is refused once here, before any console is asked.
    evoxini::withValue(QByteArray(), section, key, ValueEdit->text());
    const ConsoleAction action = ConsoleAction::evoxIniKey(section, key, ValueEdit->text());
    // Where each console's file is, as the action will fetch and put it back.
    QStringList paths;
    constexpr qsizetype named = 20;
    for (const QPointer<Console>& console : targets) {
        if (!console)
            continue;
        if (paths.size() == named) {
            paths << QStringLiteral("...");
            break;
        }
        const QString folder = console->evoProfile().values().directory;
        paths << QStringLiteral("%1: %2evox.ini%3")
                     .arg(console->name(), folder,
                          folder.isEmpty() ? QStringLiteral(" (no EvolutionX folder in its options)") : QString());
    }
    if (!confirmOnTicked(QStringLiteral("%1 on %2?").arg(action.description(), namesText(targets)),
                         paths.join(QLatin1Char('\n'))
                             + QStringLiteral("\nOnly that key's value changes; every other byte of each file stays "
                                              "as it is.")))
        co_return;
    co_await runOnTicked(targets, action);
}

bool ConsolesWindow::confirmOnTicked(const QString& question, const QString& details)
{
    return m_context.dialogs->question(this, question + QStringLiteral("\n\n") + details);
}

// One line per console in the activity log, in list order, once all have ended; a console that
// fails has its line like the others and no box of its own.
QCoro::Task<> ConsolesWindow::runOnTicked(QList<QPointer<Console>> targets, ConsoleAction action)
{
    const QList<QPushButton*> buttons{FlashBiosButton, SendCommandButton, SetKeyButton};
    for (QPushButton* button : buttons)
        button->setEnabled(false);
    ActionStatus->setText(QStringLiteral("%1: on %2...").arg(action.description(), consolesText(targets.size())));
    ++m_acting;
    const QList<ConsoleOutcome> outcomes = co_await runOnConsoles(targets, action);
    --m_acting;
    int failed = 0;
    for (const ConsoleOutcome& outcome : outcomes) {
        if (!outcome.succeeded)
            ++failed;
        if (activityLog)
            activityLog(outcome.logLine());
    }
    ActionStatus->setText(QStringLiteral("%1: done on %2 of %3, failed on %4; each has its line in the activity log.")
                              .arg(action.description())
                              .arg(outcomes.size() - failed)
                              .arg(consolesText(outcomes.size()))
                              .arg(failed));
    for (QPushButton* button : buttons)
        button->setEnabled(true);
}
