#pragma once

#include <memory>

struct AppServices;
class ConsoleProfile;
class DashboardSession;
class TransferEngine;
class WebCommands;

// The services both programs start with, the windows and the command line alike: reads the
// settings file named in services.paths once, makes the two console profiles, the dashboard
// session, the web commands and the transfer engine, and hands them to services. The values the
// windows read once at start are taken into services.settingsAtStart on the way.
//
// At the end, endConnections() closes every connection first, so that whatever waits on one ends
// while everything it touches still stands; the destructor then ends the services and clears
// their pointers in services.
class CoreServices
{
public:
    explicit CoreServices(AppServices& services);
    ~CoreServices();
    CoreServices(const CoreServices&) = delete;
    CoreServices& operator=(const CoreServices&) = delete;

    ConsoleProfile& nexProfile() { return *m_nexProfile; }
    ConsoleProfile& evoProfile() { return *m_evoProfile; }
    DashboardSession& session() { return *m_session; }
    WebCommands& web() { return *m_web; }
    TransferEngine& transfers() { return *m_transfers; }

    // Both dashboard connections and every transfer worker's, closed; the engine asks nobody any more.
    void endConnections();

private:
    AppServices& m_services;
    std::unique_ptr<ConsoleProfile> m_nexProfile;
    std::unique_ptr<ConsoleProfile> m_evoProfile;
    std::unique_ptr<DashboardSession> m_session;
    std::unique_ptr<WebCommands> m_web;
    std::unique_ptr<TransferEngine> m_transfers;
};
