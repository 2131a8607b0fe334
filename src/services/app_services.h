#pragma once

#include "services/settings_at_start.h"

#include <QString>
#include <functional>

class ConsoleList;
class ConsolePush;
class ConsoleTransfers;
class DesktopReports;
class Dialogs;
class HostLookup;
class QueueStore;

// Where the program keeps its files.
struct AppPaths
{
    QString settingsFile; // settings.ini in use (services/settings_location.h)
    QString privateDir;   // the running program's own working folder (0700), gone at exit
    QString secretKeyDir; // the per-user key that seals the passwords
    QString moduleDir;    // the modules loaded at first use (the web engine's): beside the executable, or installed
    QString queueFile;    // queue.sqlite3, where the queue is kept (services/queue_store.h); empty: not kept
    QString workingDir() const; // the process's current directory, where log files go
    QString privateFile(const QString& name) const;
};

// What every window is handed: the seams that tests replace and the services that do the work.
struct AppServices
{
    Dialogs* dialogs = nullptr;
    HostLookup* hostLookup = nullptr;
    AppPaths paths;
    // What the windows read of the settings file once, as the file was at start.
    SettingsAtStart settingsAtStart;
    // The consoles and the current one, which windows act on at the moment of use; each console has
    // its own profiles, dashboard session, web commands and transfer engine.
    ConsoleList* consoles = nullptr;
    // Every console's transfer engine (their runs, questions and progress), and pushes to several.
    ConsoleTransfers* transfers = nullptr;
    ConsolePush* push = nullptr;
    // The queue file, once CoreServices::keepQueue() opened it; nullptr while the queue is not kept.
    QueueStore* queue = nullptr;
    // What long runs tell the desktop (sleep, task bar, the notification at their end).
    DesktopReports* desktop = nullptr;
    // Ends the program at once: the event loop stops after the event being handled.
    std::function<void()> quit;
    bool quitRequested = false;
};
