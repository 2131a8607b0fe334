#pragma once

#include <QString>
#include <functional>

class Dialogs;
class HostLookup;
class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TForm8;
class TMainForm;
class TForm9;
class TForm10;
class TForm12;
class TForm13;
class TForm14;
class TForm15;
class TForm16;

// The single instance of every window, in the order they are created. Windows reach each
// other through this set only.
struct WindowSet
{
    TForm1* form1 = nullptr;
    TForm2* form2 = nullptr;
    TForm3* form3 = nullptr;
    TForm4* form4 = nullptr;
    TForm5* form5 = nullptr;
    TForm6* form6 = nullptr;
    TForm8* form8 = nullptr;
    TMainForm* mainForm = nullptr;
    TForm9* form9 = nullptr;
    TForm10* form10 = nullptr;
    TForm12* form12 = nullptr;
    TForm13* form13 = nullptr;
    TForm14* form14 = nullptr;
    TForm15* form15 = nullptr;
    TForm16* form16 = nullptr;
};

// Where the program keeps its files.
struct AppPaths
{
    QString settingsFile; // settings.ini beside the executable
    QString privateDir;   // the running program's own working folder (0700), gone at exit
    QString secretKeyDir; // the per-user key that seals the passwords
    QString moduleDir;    // the modules loaded at first use (the web engine's), beside the executable
    QString workingDir() const; // the process's current directory, where log files go
    QString privateFile(const QString& name) const;
};

// Everything the windows share: the window set and the seams that tests replace.
struct AppContext
{
    Dialogs* dialogs = nullptr;
    HostLookup* hostLookup = nullptr;
    AppPaths paths;
    WindowSet windows;
    // Ends the program at once: the event loop stops after the event being handled.
    std::function<void()> quit;
    bool quitRequested = false;
};
