#pragma once

#include "platform/skin/skinned_window.h"
#include "services/settings_file.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

struct AppServices;
class Console;
class ConsoleProfile;

// What tells the two connection options windows apart.
struct ConnectionOptionsValues
{
    QString caption;
    QSize clientSize;
    QString section;      // "nex" or "evo"
    QString directoryKey; // "xboxxml" or "xboxini"
    QString directoryLabel;
    QString ipHint, userHint, passwordHint, directoryHint;
    int buttonLeft = 0;
    int buttonWidth = 0;
    QString saveName, sendName, closeName; // objectNames of the three buttons
    QString saveHint, closeHint;
    QString sendCaption;
    QString savedText;
};

// The window that holds one dashboard's connection details (five live fields).
class ConnectionOptionsWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    ConnectionOptionsWindow(AppServices& context, const ConnectionOptionsValues& values);

    QLineEdit* Edit1; // "XBOX IP"
    QLineEdit* Edit2; // "Username"
    QLineEdit* Edit3; // "Password"
    QLineEdit* Edit4; // directory
    QLineEdit* Edit5; // "Computers IP"
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5;
    QPushButton* saveButton;
    QPushButton* sendButton;
    QPushButton* closeButton;

    void save();
    // Copies the five fields to the other dashboard's profile of the same console (and so to its window).
    void sendTo(ConsoleProfile& other);
    ConsoleProfile& profile() const { return *m_profile; }
    // The current console's profile of the other dashboard.
    ConsoleProfile& otherProfile() const;

signals:
    // Save wrote the window's five keys.
    void saved();

protected:
    AppServices& m_context;

private:
    ConnectionOptionsValues m_values;
    void showProfile();
    // The fields show and edit the current console's profile from now on.
    void followConsole(Console* console);

    SettingsFile m_settings;
    ConsoleProfile* m_profile = nullptr;
    QList<QMetaObject::Connection> m_profileLinks;
    QString m_keptPassword; // the stored sealed value that could not be opened, if any
};

// "neXgen Options"
class TForm2 : public ConnectionOptionsWindow
{
    Q_OBJECT
public:
    explicit TForm2(AppServices& context);
    QPushButton* suiButton1; // "Save"
    QPushButton* suiButton2; // "Close"
    QPushButton* suiButton3; // "Send to EvoX"
    void suiButton1Click();
    void suiButton2Click();
    void suiButton3Click();
};

// "Evo-X Options"
class TForm3 : public ConnectionOptionsWindow
{
    Q_OBJECT
public:
    explicit TForm3(AppServices& context);
    QPushButton* suiButton1; // "Close"
    QPushButton* suiButton2; // "Save"
    QPushButton* suiButton3; // "Send to neXgen"
    void suiButton1Click();
    void suiButton2Click();
    void suiButton3Click();
};
