/*
 * Builds the program's main window and links its buttons and menus to the other windows and the
 * services, all reached through the AppContext it is given. A click runs a handler here, and many
 * handlers just show another window, which its slot makes on first use. The console picker sets
 * the current console in the shared list, and the saved addresses of that console fill two of the
 * lines at the bottom. The window also holds the log box, takes the other windows along when it is
 * minimised, and asks before quitting during a transfer.
 */
#include "app/main_window.h"

#include "app/app_context.h"
#include "app/console_picker.h"
#include "browser/browser_window.h"
#include "evox/ini_editor_window.h"
#include "logs/about_windows.h"
#include "logs/all_logs_window.h"
#include "nexgen/installer_window.h"
#include "nexgen/xml_editor_window.h"
#include "platform/dialogs/error_display.h"
#include "platform/net/host_lookup.h"
#include "platform/skin/controls.h"
#include "platform/text/list_text.h"
#include "transfer/transfer_engine.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_transfers.h"
#include "services/dashboard_session.h"
#include "settings/connection_options_window.h"
#include "settings/consoles_window.h"
#include "settings/remote_options_window.h"
#include "services/settings_file.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMenuBar>
#include <QStyle>
#include <QTextDocument>

namespace {

// Kept apart from the addresses because a line's text is always set whole: Label2 is written again
// when a lookup answers and needs its prefix a second time.
const QString kLabel1Prefix = QStringLiteral("Current XBOX IP Address is ");
const QString kLabel2Prefix = QStringLiteral("Your Computers IP Address is ");
const QString kLabel3Prefix = QStringLiteral("Computers Network IP Address is ");

QLabel* makeAddressLine(QWidget* parent, const char* name, int top)
{
    auto* label = new QLabel(parent);
    // The style sheet set in the constructor finds these labels by object name (QLabel#Label1 and
    // so on), so a renamed label loses its bold black text.
    label->setObjectName(QLatin1String(name));
    label->setGeometry(8, top, 340, 16);
    // The text holds values read from the settings file. As plain text, a value that looks like
    // markup shows as it was typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TForm1::TForm1(AppContext& context)
    : SkinnedWindow(QStringLiteral("Quorvane Remote 2"), QSize(355, 584), MinimizeButton | CloseButton)
    , m_context(context)
{
    setObjectName(QStringLiteral("TForm1"));
    // The controls come first: fillAddressLines() further down writes into the labels made here,
    // and the menus' actions are matched later against keys pressed in the log box made here.
    buildControls();
    buildMenus();
    // Buttons and group captions keep the program's blue whatever look the frame wears; the
    // "Disconnect From Both FTP" face is the look's accent, its text bold white in every look.
    setOwnStyleSheet(QStringLiteral(
        "QGroupBox { font-family: 'MS Sans Serif'; font-size: 8pt; font-weight: bold; color: rgb(2,70,207); }"
        "QGroupBox::title { color: rgb(2,70,207); }"
        "QPushButton { font-family: 'MS Sans Serif'; font-size: 8pt; color: rgb(2,70,207); }"
        "QPushButton#suiButton19 { font-family: 'Tahoma'; font-weight: bold; color: white; }"
        "QLabel#Label1, QLabel#Label2, QLabel#Label3, QLabel#ConsoleLabel { font-family: 'MS Sans Serif'; font-size: 8pt;"
        " font-weight: bold; color: black; }"));

    RichEdit1 = new QTextDocument(this);
    connectFtpEvents();

    fillAddressLines();
    centreOnScreen();
}

TForm1::~TForm1() = default;

template <typename Handler>
void TForm1::onClick(QPushButton* button, Handler handler)
{
    connectGuarded(*m_context.dialogs, button, &QPushButton::clicked, this, handler);
}

template <typename Handler>
void TForm1::onTrigger(QAction* action, Handler handler)
{
    connectGuarded(*m_context.dialogs, action, &QAction::triggered, this, handler);
}

void TForm1::buildControls()
{
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(256, 72, 89, 449);
    Image1->setPixmap(QPixmap(QStringLiteral(":/images/banner.png")));
    // Stretches the picture to the label's 89 by 449 pixels whatever its own proportions;
    // otherwise a picture of another size would be cut off or leave a gap.
    Image1->setScaledContents(true);

    suiGroupBox1 = makeGroupBox(this, "suiGroupBox1", QStringLiteral("neXgen Controls"), QRect(8, 64, 113, 177));
    suiButton1 = makeButton(suiGroupBox1, "suiButton1", QStringLiteral("Show Log"), QRect(8, 16, 97, 27),
                            QStringLiteral("This will show the log file for neXgen."));
    suiButton2 = makeButton(suiGroupBox1, "suiButton2", QStringLiteral("Open DVD"), QRect(8, 48, 97, 27),
                            QStringLiteral("This will open the Xbox DVD Tray"));
    suiButton3 = makeButton(suiGroupBox1, "suiButton3", QStringLiteral("Close DVD"), QRect(8, 80, 97, 27),
                            QStringLiteral("This will close the Xbox DVD Tray"));
    suiButton4 = makeButton(suiGroupBox1, "suiButton4", QStringLiteral("Power Off"), QRect(8, 112, 97, 27),
                            QStringLiteral("This will turn the Xbox Off."));
    suiButton5 = makeButton(suiGroupBox1, "suiButton5", QStringLiteral("Reset"), QRect(8, 144, 97, 27),
                            QStringLiteral("This will reset the Xbox."));

    suiGroupBox2 = makeGroupBox(this, "suiGroupBox2", QStringLiteral("Log File"), QRect(128, 64, 121, 177));
    // A child of the window, not of the group box it appears in, so its place is in window
    // coordinates: (136, 80) is (8, 16) inside suiGroupBox2, which starts at (128, 64). It is made
    // after the group and so lies on top of it. suiButton9 is a child of the group: its top of 144
    // is 208 in the window, just below the box's end at 201.
    suiMemo1 = new QPlainTextEdit(this);
    suiMemo1->setObjectName(QStringLiteral("suiMemo1"));
    suiMemo1->setGeometry(136, 80, 105, 121);
    suiMemo1->setAccessibleName(QStringLiteral("Log File"));
    // Always there, as a memo's vertical bar is. A bar that comes with the first line below the
    // view narrows the width the lines wrap in: the box, only about 100 pixels wide, lays the
    // log out anew, counts each line not yet laid out as one, and stops its view above the end
    // of the newest line.
    suiMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The menus' shortcuts come before the log box's own keys (Ctrl+X, Ctrl+A...).
    suiMemo1->installEventFilter(this);
    suiButton9 = makeButton(suiGroupBox2, "suiButton9", QStringLiteral("Load Theme"), QRect(8, 144, 105, 27));

    suiGroupBox3 = makeGroupBox(this, "suiGroupBox3", QStringLiteral("Evolution-X Utilities"), QRect(8, 248, 121, 241));
    suiButton6 = makeButton(suiGroupBox3, "suiButton6", QStringLiteral("Flash BIOS"), QRect(8, 16, 105, 27),
                            QStringLiteral("Use this to flash the bios via the network."));
    suiButton7 = makeButton(suiGroupBox3, "suiButton7", QStringLiteral("Format"), QRect(8, 48, 105, 27),
                            QStringLiteral("Use this to format individual drives."));
    suiButton8 = makeButton(suiGroupBox3, "suiButton8", QStringLiteral("Format HDD"), QRect(8, 80, 105, 27),
                            QStringLiteral("Use this to format the whole Xbox."));
    suiButton13 = makeButton(suiGroupBox3, "suiButton13", QStringLiteral("INI Editor"), QRect(8, 112, 105, 27),
                             QStringLiteral("Use this to edit the EvoX INI file in one go."));
    browser = makeButton(suiGroupBox3, "browser", QStringLiteral("File Browser"), QRect(8, 144, 105, 27),
                         QStringLiteral("Transfer and execute xbe files."));
    suiButton14 = makeButton(suiGroupBox3, "suiButton14", QStringLiteral("Install EvoX"), QRect(8, 176, 105, 27),
                             QStringLiteral("Install the Evolution-X dashboard."));
    suiButton18
        = makeButton(suiGroupBox3, "suiButton18", QStringLiteral("Connect to FTP"), QRect(8, 208, 105, 27),
                     QStringLiteral("You must press this button if you want any of these features above to work. "));

    suiGroupBox4 = makeGroupBox(this, "suiGroupBox4", QStringLiteral("neXgen Utilities"), QRect(136, 248, 113, 113));
    suiButton10 = makeButton(suiGroupBox4, "suiButton10", QStringLiteral("XML Editor"), QRect(8, 16, 97, 27),
                             QStringLiteral("Use this to edit neXgen's XML file."));
    suiButton12 = makeButton(suiGroupBox4, "suiButton12", QStringLiteral("Install neXgen"), QRect(8, 48, 97, 27),
                             QStringLiteral("Install the neXgen dasboard."));
    suiButton17 = makeButton(suiGroupBox4, "suiButton17", QStringLiteral("Connect to FTP"), QRect(8, 80, 97, 27),
                             QStringLiteral("You must press this button if you want the 2 features above to work."));

    suiGroupBox5 = makeGroupBox(this, "suiGroupBox5", QStringLiteral("Misc"), QRect(136, 360, 113, 113));
    suiButton15 = makeButton(suiGroupBox5, "suiButton15", QStringLiteral("Exit"), QRect(8, 16, 97, 27),
                             QStringLiteral("This will exit quorvane remote 2"));
    suiButton11 = makeButton(suiGroupBox5, "suiButton11", QStringLiteral("About"), QRect(8, 48, 97, 27),
                             QStringLiteral("Get the info about this program."));
    // Not the neXgen "Reset" (a reboot) of the group beside it: the caption says what it does.
    suiButton16 = makeButton(suiGroupBox5, "suiButton16", QStringLiteral("Delete Settings"), QRect(8, 80, 97, 27),
                             QStringLiteral("This will delete your settings file (every console's settings and saved "
                                            "passwords). You must restart the program for the changes to take "
                                            "effect."));

    // Spans the columns above it: from 8, a width of 241 ends at 249, the right edge of
    // suiGroupBox2 (128 + 121) and suiGroupBox4 (136 + 113). Its bottom at 523 leaves 5 pixels
    // before Label1.
    suiButton19 = makeButton(this, "suiButton19", QStringLiteral("Disconnect From Both FTP"), QRect(8, 496, 241, 27));
    suiButton19->setProperty("accent", true);

    Label1 = makeAddressLine(this, "Label1", 528);
    Label2 = makeAddressLine(this, "Label2", 544);
    Label3 = makeAddressLine(this, "Label3", 560);
    // The console picker has the row between the menu bar and the groups to itself, so that the
    // address line below shows an address with its port whole and the picker a whole name.
    ConsoleLabel = new QLabel(QStringLiteral("Console"), this);
    ConsoleLabel->setObjectName(QStringLiteral("ConsoleLabel"));
    // Below the menu bar of every look (each keeps its title and menu within 46 pixels).
    const int pickerTop = 46;
    // The row is tight: the picker takes 46 to 63 and the groups start at 64. The label is one
    // pixel shorter and starts one lower, so both end at 63. A taller picker would run into the
    // groups.
    ConsoleLabel->setGeometry(8, pickerTop + 1, 48, 16);
    ConsoleBox = new ConsolePicker(this);
    ConsoleBox->setObjectName(QStringLiteral("ConsoleBox"));
    ConsoleBox->setGeometry(56, pickerTop, 266, 17);
    ConsoleBox->setAccessibleName(QStringLiteral("Console"));
    ConsoleBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ConsoleLabel->setBuddy(ConsoleBox);
    // The activated signal comes from the user's choice only. fillConsoleBox() moves the index
    // from code, and with currentIndexChanged that would come back here as if the user had picked
    // a console.
    connect(ConsoleBox, &QComboBox::activated, this,
            [this](int index) { guarded(*m_context.dialogs, this, [this, index] { ConsoleBoxChange(index); }); });
    ConsolesButton = makeButton(this, "ConsolesButton", QStringLiteral("..."), QRect(326, pickerTop, 21, 17),
                                QStringLiteral("Add, rename and find consoles."));
    ConsolesButton->setAccessibleName(QStringLiteral("Consoles"));
    // The slot is reached inside the lambda, at the click. Reaching it while connecting would make
    // the consoles window during start-up.
    connect(ConsolesButton, &QPushButton::clicked, this, [this] { m_context.windows.consolesWindow->showWindow(); });

    onClick(suiButton1, &TForm1::suiButton1Click);
    onClick(suiButton2, &TForm1::suiButton2Click);
    onClick(suiButton3, &TForm1::suiButton3Click);
    onClick(suiButton4, &TForm1::suiButton4Click);
    onClick(suiButton5, &TForm1::suiButton5Click);
    onClick(suiButton9, &TForm1::suiButton9Click);
    onClick(suiButton6, &TForm1::suiButton6Click);
    onClick(suiButton7, &TForm1::suiButton7Click);
    onClick(suiButton8, &TForm1::suiButton8Click);
    onClick(suiButton13, &TForm1::suiButton13Click);
    onClick(browser, &TForm1::browserClick);
    onClick(suiButton14, &TForm1::suiButton14Click);
    onClick(suiButton18, &TForm1::suiButton18Click);
    onClick(suiButton10, &TForm1::suiButton10Click);
    onClick(suiButton12, &TForm1::suiButton12Click);
    onClick(suiButton17, &TForm1::suiButton17Click);
    onClick(suiButton15, &TForm1::suiButton15Click);
    onClick(suiButton11, &TForm1::suiButton11Click);
    onClick(suiButton16, &TForm1::suiButton16Click);
    onClick(suiButton19, &TForm1::suiButton19Click);
}

// Each item made with an icon is also noted in m_undressedItems, without the icon itself;
// dressMenuItems() puts the icons on later. An item added outside the helper gets neither an icon
// nor its shortcut context.
void TForm1::buildMenus()
{
    using enum MenuIcon;
    auto item = [this](QMenu* menu, const char* name, const QString& caption, MenuIcon icon,
                       const QKeySequence& shortcut = {}) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(shortcut);
        // Shortcuts act while this window is active; two items share Ctrl+E and the first wins.
        action->setShortcutContext(Qt::WindowShortcut);
        if (icon != NoIcon)
            m_undressedItems.append({action, icon});
        return action;
    };

    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    SaveLog1 = item(file, "SaveLog1", QStringLiteral("S&ave Log"), Save, QKeySequence(QStringLiteral("Ctrl+E")));
    PrintLog1 = item(file, "PrintLog1", QStringLiteral("&Print Log"), Print, QKeySequence(QStringLiteral("Ctrl+P")));
    PrintAllLogs2 = item(file, "PrintAllLogs2", QStringLiteral("Print All Logs"), Print,
                         QKeySequence(QStringLiteral("Ctrl+A")));
    Exit1 = item(file, "Exit1", QStringLiteral("&Exit"), Exit, QKeySequence(QStringLiteral("Ctrl+Q")));
    QMenu* optionsMenu = bar->addMenu(QStringLiteral("&Options"));
    NeXgen1 = item(optionsMenu, "NeXgen1", QStringLiteral("&neXgen"), Options, QKeySequence(QStringLiteral("Ctrl+Alt+X")));
    EvolutionX1 = item(optionsMenu, "EvolutionX1", QStringLiteral("&Evolution-X"), Options,
                       QKeySequence(QStringLiteral("Ctrl+Alt+E")));
    Quorvane1 = item(optionsMenu, "Quorvane1", QStringLiteral("Quorvane"), Options,
                     QKeySequence(QStringLiteral("Ctrl+Alt+H")));
    Consoles1 = item(optionsMenu, "Consoles1", QStringLiteral("&Consoles..."), Options);
    QMenu* aboutMenu = bar->addMenu(QStringLiteral("&About"));
    NeXgen2 = item(aboutMenu, "NeXgen2", QStringLiteral("&neXgen"), About, QKeySequence(QStringLiteral("Ctrl+X")));
    EvolutionX2 = item(aboutMenu, "EvolutionX2", QStringLiteral("&Evolution-X"), About);
    // Ctrl+E belongs to "S&ave Log", which comes first; it is only shown here, as the menu shows it.
    EvolutionX2->setText(QStringLiteral("&Evolution-X\tCtrl+E"));
    Quorvane2 = item(aboutMenu, "Quorvane2", QStringLiteral("&Quorvane"), About, QKeySequence(QStringLiteral("Ctrl+N")));
    // The window's own action list is what eventFilter() searches. A new item whose shortcut must
    // work while the log box has the focus belongs in it too. Consoles1 has no shortcut and is
    // left out.
    addActions({SaveLog1, PrintLog1, PrintAllLogs2, Exit1, NeXgen1, EvolutionX1, Quorvane1, NeXgen2, EvolutionX2, Quorvane2});

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    SaveLog2 = item(PopupMenu1, "SaveLog2", QStringLiteral("Save Log"), Save);
    ClearLoh1 = item(PopupMenu1, "ClearLoh1", QStringLiteral("Clear Log"), Clear);
    PrintLog2 = item(PopupMenu1, "PrintLog2", QStringLiteral("Print Log"), Print);
    PrintAllLogs1 = item(PopupMenu1, "PrintAllLogs1", QStringLiteral("Print All Logs"), Print);
    Exit2 = item(PopupMenu1, "Exit2", QStringLiteral("Exit"), Exit);
    Options1 = item(PopupMenu1, "Options1", QStringLiteral("----Options-----"), NoIcon);
    // A heading for the entries below it: disabled, without an icon, and with no handler
    // connected.
    Options1->setEnabled(false);
    NeXgen3 = item(PopupMenu1, "NeXgen3", QStringLiteral("neXgen"), Options);
    EvolutionX3 = item(PopupMenu1, "EvolutionX3", QStringLiteral("Evolution-X"), Options);
    Quorvane3 = item(PopupMenu1, "Quorvane3", QStringLiteral("Quorvane"), Options);
    Consoles3 = item(PopupMenu1, "Consoles3", QStringLiteral("Consoles"), Options);

    // The File menu's "S&ave Log" saves like the popup's "Save Log".
    onTrigger(SaveLog1, &TForm1::SaveLog2Click);
    onTrigger(PrintLog1, &TForm1::PrintLog1Click);
    onTrigger(PrintAllLogs2, &TForm1::PrintAllLogs1Click);
    onTrigger(Exit1, &TForm1::suiButton15Click);
    // Takes a pointer to a WindowSet member, such as &WindowSet::form2, and looks the window up
    // only when the item is chosen. Wiring the menus therefore makes none of the windows.
    auto showOn = [this](QAction* action, auto window) {
        connect(action, &QAction::triggered, this, [this, window] { (m_context.windows.*window)->showWindow(); });
    };
    showOn(NeXgen1, &WindowSet::form2);
    showOn(EvolutionX1, &WindowSet::form3);
    showOn(Quorvane1, &WindowSet::form14);
    showOn(Consoles1, &WindowSet::consolesWindow);
    showOn(NeXgen2, &WindowSet::form13);
    showOn(EvolutionX2, &WindowSet::form12);
    showOn(Quorvane2, &WindowSet::form10);
    onTrigger(SaveLog2, &TForm1::SaveLog2Click);
    onTrigger(ClearLoh1, &TForm1::ClearLoh1Click);
    onTrigger(PrintLog2, &TForm1::PrintLog2Click);
    onTrigger(PrintAllLogs1, &TForm1::PrintAllLogs1Click);
    onTrigger(Exit2, &TForm1::suiButton15Click);
    showOn(NeXgen3, &WindowSet::form2);
    showOn(EvolutionX3, &WindowSet::form3);
    showOn(Quorvane3, &WindowSet::form14);
    showOn(Consoles3, &WindowSet::consolesWindow);

    // The icons are looked up in the icon theme, a slow search that would hold up the window's
    // first showing: they are put on the items when a menu is first about to show.
    for (QMenu* menu : {file, optionsMenu, aboutMenu, PopupMenu1})
        connect(menu, &QMenu::aboutToShow, this, &TForm1::dressMenuItems);
}

// Connected to each of the four menus, but the first one to open dresses the items of them all.
// The list is empty from then on, and later calls return at once.
void TForm1::dressMenuItems()
{
    if (m_undressedItems.isEmpty())
        return;
    QStyle* s = style();
    const auto icon = [s](MenuIcon kind) {
        switch (kind) {
        case MenuIcon::Save:
            return s->standardIcon(QStyle::SP_DialogSaveButton);
        case MenuIcon::Print:
            // The second argument is the fallback, used when the icon theme has no printer icon.
            return QIcon::fromTheme(QStringLiteral("document-print"), s->standardIcon(QStyle::SP_FileIcon));
        case MenuIcon::Exit:
            return s->standardIcon(QStyle::SP_DialogCloseButton);
        case MenuIcon::Options:
            return s->standardIcon(QStyle::SP_FileDialogDetailedView);
        case MenuIcon::About:
            return s->standardIcon(QStyle::SP_MessageBoxInformation);
        case MenuIcon::Clear:
            return s->standardIcon(QStyle::SP_DialogResetButton);
        case MenuIcon::NoIcon:
            break;
        }
        return QIcon();
    };
    QHash<MenuIcon, QIcon> icons;
    // The exchange empties the member and the loop runs over the old list. Icons are looked up
    // once per kind and shared: the eight items marked Options cost one lookup. The test is on the
    // key, so a kind whose icon turns out empty is not searched for again either.
    for (const auto& [action, kind] : std::exchange(m_undressedItems, {})) {
        auto found = icons.find(kind);
        if (found == icons.end())
            found = icons.insert(kind, icon(kind));
        action->setIcon(*found);
    }
}

// The tool tip gets the full text before the label's copy is cut. The cut is in the middle, so a
// long line keeps the start of its prefix and the end of its address. It is measured against the
// label's present width, which must be set by then.
void TForm1::setAddressLine(QLabel* label, const QString& text)
{
    label->setToolTip(text);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width()));
}

void TForm1::fillConsoleAddressLines()
{
    // The values as saved for the current console: what is typed shows once it is saved.
    SettingsFile settings(m_context.paths.settingsFile, m_context.paths.secretKeyDir);
    // The section belongs to one console, by its id, so two consoles keep separate addresses. The
    // list must have a current console at this point, since current() is used without a test.
    const QString section = Console::sectionOf(Settings::evo, m_context.consoles->current()->id());
    const QString compsip = settings.read(section, Settings::compsip);
    const QString xboxip = settings.read(section, Settings::xboxip);
    setAddressLine(Label1, kLabel1Prefix + xboxip);
    setAddressLine(Label3, kLabel3Prefix + compsip);
}

// Brings the box in line with the console list, in the same order, because ConsoleBoxChange()
// takes the box's index as a position in the list. The items are rebuilt only when the count or a
// name differs: with "A", "B" in the box and "A", "C" in the list, the second comparison fails and
// the box is refilled.
void TForm1::fillConsoleBox()
{
    const ConsoleList& list = *m_context.consoles;
    QStringList names;
    for (int i = 0; i < list.count(); ++i)
        names << list.at(i)->name();
    bool same = ConsoleBox->count() == names.size();
    // Testing the flag first keeps names.at(i) in range: when the counts differ, the loop does not
    // run at all.
    for (int i = 0; same && i < ConsoleBox->count(); ++i)
        same = ConsoleBox->itemText(i) == names.at(i);
    if (!same) {
        // While the box is emptied and refilled its current text passes through values nobody
        // chose; blocking the signals keeps those from its listeners.
        const QSignalBlocker quiet(ConsoleBox);
        ConsoleBox->clear();
        ConsoleBox->addItems(names);
    }
    ConsoleBox->setCurrentIndex(list.indexOf(list.current()));
}

// With a single console the log lines need no name. With two or more, a console called "Den" gives
// "Den: ".
QString TForm1::logPrefix(const Console& console) const
{
    return m_context.consoles->count() > 1 ? console.name() + QStringLiteral(": ") : QString();
}

// Turns a choice in the box into the new current console. An index outside the list (with three
// consoles, anything but 0 to 2) is ignored, and so is picking the current console again, which
// would only rewrite the settings file.
void TForm1::ConsoleBoxChange(int index)
{
    ConsoleList& list = *m_context.consoles;
    if (index < 0 || index >= list.count() || list.at(index) == list.current())
        return;
    list.setCurrent(list.at(index));
    // The program starts on it next time; nothing typed in the options windows is saved with it.
    SettingsFile settings(m_context.paths.settingsFile, m_context.paths.secretKeyDir);
    list.saveList(settings);
}

void TForm1::fillAddressLines()
{
    fillConsoleAddressLines();

    // The own address is looked up in the background so that start-up never waits on a
    // name server; the line shows its prefix until the answer is in.
    const OwnAddress own = ownAddressForHostName(m_context.hostLookup->localHostName());
    // Whatever is known at once is shown at once; when a lookup is needed, its answer replaces the
    // whole text later.
    Label2->setText(kLabel2Prefix + own.text);
    if (own.needsLookup) {
        m_context.hostLookup->lookupIPv4(m_context.hostLookup->localHostName(), this,
                                         [this](const QString& address) { Label2->setText(kLabel2Prefix + address); });
    }
}

void TForm1::appendLog(const QString& line)
{
    suiMemo1->appendPlainText(line);
    // Whatever the view showed before (the user may have scrolled up to read), the newest line
    // comes into view.
    QTextCursor end = suiMemo1->textCursor();
    // The cursor is a copy, so moving it changes nothing until setTextCursor() hands it back; only
    // then does ensureCursorVisible() scroll to the end. Text selected in the log is deselected by
    // this.
    end.movePosition(QTextCursor::End);
    suiMemo1->setTextCursor(end);
    suiMemo1->ensureCursorVisible();
}

// Qt sends ShortcutOverride to the widget with the focus before it tries the shortcuts, and a text
// box accepts it for its own keys, which turns the shortcut off. For a key that matches an enabled
// action, the event is ignored and kept from the box, so the shortcut goes ahead: Ctrl+A opens the
// print window instead of selecting the log. Other keys take the usual way.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == suiMemo1 && event->type() == QEvent::ShortcutOverride) {
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (const QAction* action : actions()) {
            if (action->isEnabled() && action->shortcut() == pressed) {
                event->ignore();
                return true;
            }
        }
    }
    return SkinnedWindow::eventFilter(watched, event);
}

void TForm1::changeEvent(QEvent* event)
{
    SkinnedWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Minimising the main window minimises the program: its other windows go and come back with it
    // (minimised, not hidden: a hide has consequences of its own, such as the editors' clean-up).
    if (isMinimized()) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Only windows that are showing and not yet minimised are taken along and remembered.
            // One the user had minimised before is not in the list, so it stays minimised when the
            // program comes back.
            if (window != this && window->isVisible() && window->isWindow() && !window->isMinimized()) {
                m_minimizedWithMe.append(window);
                // Adds the minimised flag to the others instead of replacing them, so a maximised
                // window is still maximised once the flag is taken off again.
                window->setWindowState(window->windowState() | Qt::WindowMinimized);
            }
        }
    } else {
        // Runs on any state change that leaves this window not minimised, maximising included. The
        // exchange empties the list, so each window is brought back once and a later change finds
        // nothing to do.
        for (QWidget* window : std::exchange(m_minimizedWithMe, {}))
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
}

void TForm1::contextMenuEvent(QContextMenuEvent* event)
{
    PopupMenu1->popup(event->globalPos());
}

// Answers whether the program may end now. It returns true without a question when nothing is
// transferring; otherwise the user's answer decides. The browser and consoles windows are reached
// with ifMade(), because a plain reach would make them just to ask whether they are busy.
bool TForm1::quitAllowed()
{
    // A browser never opened has no transfer.
    const TMainForm* browser = m_context.windows.mainForm.ifMade();
    const ConsolesWindow* consolesWindow = m_context.windows.consolesWindow.ifMade();
    bool transferring = (browser && browser->transferRunning()) || (consolesWindow && consolesWindow->actionsRunning())
                        || (m_context.transfers && m_context.transfers->isRunning());
    const ConsoleList& consoles = *m_context.consoles;
    for (int i = 0; i < consoles.count() && !transferring; ++i) {
        Console* console = consoles.at(i);
        // The session is touched only on consoles that have one, and the loop stops at the first
        // transfer found.
        transferring = console->hasSession() && console->session().isTransferring();
    }
    return !transferring || m_context.dialogs->question(this, QStringLiteral("A transfer is running. Quit anyway?"));
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Asked before anything is deleted: a refused close must leave the window open and the
    // editors' working copies in place.
    if (!quitAllowed()) {
        event->ignore();
        return;
    }
    // The title-bar close: the editors' working copies go, then the program ends.
    QFile::remove(m_context.paths.privateFile(QStringLiteral("nexgen.xml")));
    QFile::remove(m_context.paths.privateFile(QStringLiteral("evox.ini")));
    event->accept();
    m_context.quit();
}

// Like the similar handlers below, this reaches the window through its slot, so the first click
// makes it and later clicks show the same one again.
void TForm1::suiButton10Click()
{
    m_context.windows.form5->showWindow();
}

void TForm1::suiButton11Click()
{
    m_context.windows.form10->showWindow();
}

void TForm1::suiButton12Click()
{
    m_context.windows.form6->showWindow();
}

void TForm1::suiButton13Click()
{
    m_context.windows.form4->showWindow();
}

void TForm1::browserClick()
{
    m_context.windows.mainForm->showWindow();
}

void TForm1::PrintAllLogs1Click()
{
    m_context.windows.form15->showWindow();
}

// The Exit button and both Exit menu items end here, so all three ask the same question as the
// title-bar close.
void TForm1::suiButton15Click()
{
    if (quitAllowed())
        m_context.quit();
}

void TForm1::suiButton16Click()
{
    // Deletes the settings file the program reads, wherever the program was started from.
    const QString path = m_context.paths.settingsFile;
    // With several consoles in it, the file is a LAN party's set-up: what goes is said first.
    // With one it goes at once, as ever.
    if (QFile::exists(path)) {
        // Reads the file itself into a list of its own, so the question describes what is about to
        // be deleted and the list the program works with stays as it is.
        const SettingsFile settings(path, m_context.paths.secretKeyDir);
        ConsoleList inFile;
        inFile.load(settings);
        if (inFile.count() > 1) {
            QStringList names;
            int passwords = 0;
            for (int i = 0; i < inFile.count(); ++i) {
                const Console* console = inFile.at(i);
                names << console->name();
                // Passwords are counted per profile, two to a console: two consoles with both
                // saved count as 4. Only whether one is there matters; the text itself goes no
                // further.
                for (const ConsoleProfile* profile : {&console->nexProfile(), &console->evoProfile()}) {
                    if (!settings.read(profile->section(), Settings::xboxpass).isEmpty())
                        ++passwords;
                }
            }
            const QString namesText = listText(names, 20);
            const QString passwordsText = passwords == 0   ? QStringLiteral("no saved password")
                                          : passwords == 1 ? QStringLiteral("1 saved password")
                                                           : QStringLiteral("%1 saved passwords").arg(passwords);
            // The count fills %1, then one call fills %2 to %4 together. Chained calls would
            // search the text already filled in, so a console named "%4" would have its name
            // replaced by the path.
            const QString question
                = QStringLiteral("Delete the settings of %1 consoles (%2) and %3?\n\n%4 is deleted and cannot be "
                                 "brought back. The windows keep what they show until the program ends.")
                      .arg(inFile.count())
                      .arg(namesText, passwordsText, QDir::toNativeSeparators(path));
            if (!m_context.dialogs->question(this, question))
                return;
        }
    }
    // Also reached when there is no file; remove() then just returns false and nothing changes.
    QFile::remove(path);
}
