#pragma once

#include <QString>
#include <memory>

struct AppServices;
class Console;
class ConsoleList;
class ConsoleProfile;
class ConsolePush;
class ConsoleTransfers;
class QueueStore;
class DashboardSession;
class DesktopReports;
class TransferEngine;
class WebCommands;

// The services both programs start with, the windows and the command line alike: reads the
// settings file named in services.paths once, makes the list of consoles (each with its two
// profiles, sessions, web commands and transfer engines, made on first use) and hands it to
// services. The values the windows read once at start are taken into services.settingsAtStart on
// the way.
//
// At the end, endConnections() closes every connection first, so that whatever waits on one ends
// while everything it touches still stands; the destructor then ends the services and clears
// the list's pointer in services.
class CoreServices
{
public:
    explicit CoreServices(AppServices& services);
    ~CoreServices();
    CoreServices(const CoreServices&) = delete;
    CoreServices& operator=(const CoreServices&) = delete;

    ConsoleList& consoles() { return *m_consoles; }
    // Every console's transfer engine, and jobs that span consoles.
    ConsoleTransfers& transfers() { return *m_transfers; }
    ConsolePush& push() { return *m_push; }
    // The store that keeps every console's queue in the file at path (services.queue), to be
    // opened by the caller (QueueStore::open()); it is closed, every change written, before the
    // consoles go.
    QueueStore& keepQueue(const QString& path);
    QueueStore* queueStore() const { return m_queue.get(); }
    DesktopReports& desktop() { return *m_desktop; }

    // Every console's dashboard connections and every transfer worker's, closed; the engine asks
    // nobody any more.
    void endConnections();

private:
    AppServices& m_services;
    std::unique_ptr<ConsoleList> m_consoles;
    std::unique_ptr<ConsoleTransfers> m_transfers;
    std::unique_ptr<ConsolePush> m_push;
    std::unique_ptr<QueueStore> m_queue;
    std::unique_ptr<DesktopReports> m_desktop;
};
