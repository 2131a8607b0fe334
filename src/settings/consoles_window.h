#pragma once

#include "platform/skin/skinned_window.h"
#include "services/console_actions.h"
#include "services/console_scanner.h"

#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <functional>
#include <memory>

struct AppServices;
class AddConsoleDialog;
class Console;
class QCheckBox;
class QGroupBox;

// "Consoles": the list of consoles (add, duplicate, rename, remove, make current), finding
// consoles on the PC's networks, and dashboard actions on every ticked console at once.
class ConsolesWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit ConsolesWindow(AppServices& context);
    ~ConsolesWindow() override;

    // Columns of ConsoleTable and of FoundList.
    enum ConsoleColumn { SendColumn, NameColumn, AddressColumn, SeenColumn };
    enum FoundColumn { FoundAddressColumn, FoundFtpColumn, FoundWebColumn, FoundKnownColumn, FoundAddColumn };

    QTableWidget* ConsoleTable; // one row per console, in list order; Send.<id> check boxes in the first column
    QPushButton* AddButton;     // "Add..."
    QPushButton* DuplicateButton;
    QPushButton* RenameButton;  // "Rename..."
    QPushButton* RemoveButton;
    QPushButton* MakeCurrentButton;
    QGroupBox* FindGroup;
    QPushButton* FindButton;    // "Find Consoles..."
    QPushButton* StopButton;
    QProgressBar* ScanProgress;
    QLabel* ScanStatus;
    QTableWidget* FoundList;    // one row per address that answered; AddFound.<address> buttons in the last column
    QGroupBox* ActionsGroup;    // "For the ticked consoles"
    QPushButton* FlashBiosButton;
    QLabel* CommandLabel;
    QLineEdit* CommandEdit;
    QPushButton* SendCommandButton;
    QLabel *SectionLabel, *KeyLabel, *ValueLabel;
    QLineEdit *SectionEdit, *KeyEdit, *ValueEdit;
    QPushButton* SetKeyButton;  // "Set evox.ini Key"
    QLabel* ActionStatus;
    QPushButton* CloseButton;

    // Where each action's lines go: the main window's activity log.
    std::function<void(const QString&)> activityLog;
    // The networks "Find Consoles..." offers to look in (the PC's own by default); tests give 127.0.0.0/24.
    std::function<QList<ConsoleScanner::Network>()> networksToScan;
    // The ports tried on each address (21 and 80 by default); tests give their fake consoles'.
    void setScanPorts(quint16 ftpPort, quint16 webPort);

    // The check box that ticks a console, nullptr when it is not listed.
    QCheckBox* sendBox(const Console* console) const;
    // The Add button of a found address, nullptr when it was not found.
    QPushButton* addFoundButton(const QHostAddress& address) const;
    // "Add Console", which "Add..." and a found address's Add open; made on first use.
    AddConsoleDialog* addConsoleDialog();
    // A Test of the Add Console dialog ends at once (the program is ending).
    void closeConnections();

    void addClick();
    void duplicateClick();
    void renameClick();
    void removeClick();
    void makeCurrentClick();
    void findClick();
    void stopClick();
    QCoro::Task<> flashBiosClick();
    QCoro::Task<> sendCommandClick();
    QCoro::Task<> setKeyClick();

    // An action for the ticked consoles is under way (a BIOS flash, an evox.ini being put back).
    bool actionsRunning() const { return m_acting > 0; }

signals:
    // The window wrote settings.ini (the list, or a console added).
    void saved();

private:
    void buildControls();
    void showConsoles();
    void showFound(const ConsoleScanner::Found& found);
    void scanEnded();
    void addFound(QHostAddress address);
    void markKnown(int foundRow);
    // The console of the selected row; throws when none is selected.
    Console* selectedConsole() const;
    void selectConsole(const Console* console);
    // The list as it stands now goes into settings.ini.
    void saveList();
    // The ticked consoles in list order; throws when none is ticked.
    QList<QPointer<Console>> tickedConsoles() const;
    // One question naming the consoles and what goes to them; false when the user says No.
    bool confirmOnTicked(const QString& question, const QString& details);
    void showAddDialog();
    QCoro::Task<> runOnTicked(QList<QPointer<Console>> targets, ConsoleAction action);

    AppServices& m_context;
    std::unique_ptr<AddConsoleDialog> m_addDialog;
    ConsoleScanner m_scanner;
    quint16 m_ftpPort = ConsoleScanner::FtpPort;
    quint16 m_webPort = ConsoleScanner::WebPort;
    QList<ConsoleScanner::Found> m_found; // as FoundList shows them, row by row
    QSet<int> m_ticked;                   // ids of the ticked consoles
    bool m_showing = false;               // the table is being filled: its changes are not the user's
    int m_acting = 0;                     // actions for the ticked consoles under way
};
