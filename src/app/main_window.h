#pragma once

#include "app/console_picker.h"
#include "platform/skin/skinned_window.h"
#include "services/web_commands.h"

#include <QAction>
#include <QComboBox>
#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <utility>

struct AppContext;
class Console;
class DashboardSession;
class QTextDocument;

// The main control window: the hub of the program; closing it ends the program.
class TForm1 : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit TForm1(AppContext& context);
    ~TForm1() override;

    AppContext& context() const { return m_context; }

    QLabel* Image1;
    QGroupBox* suiGroupBox1; // "neXgen Controls"
    QPushButton* suiButton1; // "Show Log"
    QPushButton* suiButton2; // "Open DVD"
    QPushButton* suiButton3; // "Close DVD"
    QPushButton* suiButton4; // "Power Off"
    QPushButton* suiButton5; // "Reset" (reboots the console)
    QGroupBox* suiGroupBox2; // "Log File"
    QPlainTextEdit* suiMemo1; // the activity log
    QPushButton* suiButton9; // "Load Theme"
    QGroupBox* suiGroupBox3; // "Evolution-X Utilities"
    QPushButton* suiButton6; // "Flash BIOS"
    QPushButton* suiButton7; // "Format"
    QPushButton* suiButton8; // "Format HDD"
    QPushButton* suiButton13; // "INI Editor"
    QPushButton* browser;     // "File Browser"
    QPushButton* suiButton14; // "Install EvoX"
    QPushButton* suiButton18; // "Connect to FTP" (EvolutionX connection)
    QGroupBox* suiGroupBox4;  // "neXgen Utilities"
    QPushButton* suiButton10; // "XML Editor"
    QPushButton* suiButton12; // "Install neXgen"
    QPushButton* suiButton17; // "Connect to FTP" (neXgen connection)
    QGroupBox* suiGroupBox5;  // "Misc"
    QPushButton* suiButton15; // "Exit"
    QPushButton* suiButton11; // "About"
    QPushButton* suiButton16; // "Delete Settings" (once "Reset" of "Misc": deletes the settings file)
    QPushButton* suiButton19; // "Disconnect From Both FTP"
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* ConsoleLabel;      // "Console"
    ConsolePicker* ConsoleBox; // the console the buttons act on, above the groups
    QPushButton* ConsolesButton; // "..." beside it: the Consoles window

    QTextDocument* RichEdit1;    // print buffer of the activity log

    QMenu* PopupMenu1;
    QAction* SaveLog1;      // File "S&ave Log"
    QAction* PrintLog1;     // File "&Print Log"
    QAction* PrintAllLogs2; // File "Print All Logs"
    QAction* Exit1;         // File "&Exit"
    QAction* NeXgen1;       // Options "&neXgen"
    QAction* EvolutionX1;   // Options "&Evolution-X"
    QAction* Quorvane1;     // Options "Quorvane"
    QAction* Consoles1;     // Options "&Consoles..."
    QAction* NeXgen2;       // About "&neXgen"
    QAction* EvolutionX2;   // About "&Evolution-X"
    QAction* Quorvane2;     // About "&Quorvane"
    QAction* SaveLog2;      // popup "Save Log"
    QAction* ClearLoh1;     // popup "Clear Log"
    QAction* PrintLog2;     // popup "Print Log"
    QAction* PrintAllLogs1; // popup "Print All Logs"
    QAction* Exit2;         // popup "Exit"
    QAction* Options1;      // popup "----Options-----", always disabled
    QAction* NeXgen3;       // popup "neXgen"
    QAction* EvolutionX3;   // popup "Evolution-X"
    QAction* Quorvane3;     // popup "Quorvane"
    QAction* Consoles3;     // popup "Consoles"

    // Appends one line to the activity log; the log shows it.
    void appendLog(const QString& line);

    // The console address lines as the settings file has them for the current console: after a
    // change of the current console and after every save of its settings.
    void fillConsoleAddressLines();

    // The console picked in ConsoleBox becomes the current one.
    void ConsoleBoxChange(int index);

    // neXgen web commands
    void webCommandAnswered(const Console& console, WebCommands::Page page, const QString& failure);
    void suiButton1Click();
    void suiButton2Click();
    void suiButton3Click();
    void suiButton4Click();
    void suiButton5Click();
    // theme
    void suiButton9Click();
    // EvolutionX / neXgen FTP side
    QCoro::Task<> suiButton6Click();
    void suiButton7Click();
    void suiButton8Click();
    void suiButton14Click();
    QCoro::Task<> suiButton17Click();
    QCoro::Task<> suiButton18Click();
    void suiButton19Click();
    void evoftpConnected();
    void evoftpDisconnected();
    void nexftpConnected();
    void nexftpDisconnected();
    // windows
    void suiButton10Click();
    void suiButton11Click();
    void suiButton12Click();
    void suiButton13Click();
    void browserClick();
    // misc
    void suiButton15Click();
    void suiButton16Click();
    // logs
    void SaveLog2Click();
    void ClearLoh1Click();
    void PrintLog2Click();
    void PrintLog1Click();
    void PrintAllLogs1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The icons of the menu items, by kind.
    enum class MenuIcon { NoIcon, Save, Print, Exit, Options, About, Clear };

    // False when a transfer is running and the user does not want to quit after all.
    bool quitAllowed();
    void buildControls();
    void buildMenus();
    // Puts the icons on the menu items that have none yet.
    void dressMenuItems();
    void fillAddressLines();
    // An address line's text, cut in the middle only when it cannot be shown whole.
    void setAddressLine(QLabel* label, const QString& text);
    void connectFtpEvents();
    // The connect captions and the address lines follow the current console.
    void followConsole(Console* console);
    void fillConsoleBox();
    // Prefix of a line the console's answers put in the activity log: its name once there are several.
    QString logPrefix(const Console& console) const;
    DashboardSession& currentSession() const;
    WebCommands& currentWeb();
    // Wires a control to a handler that runs through the default error display.
    template <typename Handler>
    void onClick(QPushButton* button, Handler handler);
    template <typename Handler>
    void onTrigger(QAction* action, Handler handler);

    AppContext& m_context;
    QPointer<Console> m_followed;
    QMetaObject::Connection m_sessionLink;
    QSet<int> m_heardWebs; // consoles whose web answers reach the log
    QList<QWidget*> m_minimizedWithMe; // other windows put away when the program was minimised
    QList<std::pair<QAction*, MenuIcon>> m_undressedItems; // menu items still waiting for their icon
};
