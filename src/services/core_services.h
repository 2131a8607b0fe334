#pragma once

#include <memory>

struct AppServices;
class Console;
class ConsoleList;
class ConsoleProfile;
class DashboardSession;
class TransferEngine;
class WebCommands;

// The services both programs start with, the windows and the command line alike: reads the
// settings file named in services.paths once, makes the list of consoles (each with its two
// profiles, sessions, web commands and transfer engines, made on first use), and hands them to
// services: the profiles, the dashboard session, the web commands and the transfer engine in
// services are the console current at start's. The values the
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

    ConsoleList& consoles() { return *m_consoles; }
    // The console current at start, and its profiles, session and web commands.
    Console& startConsole() { return *m_startConsole; }
    ConsoleProfile& nexProfile();
    ConsoleProfile& evoProfile();
    DashboardSession& session();
    WebCommands& web();
    TransferEngine& transfers();

    // Every console's dashboard connections and every transfer worker's, closed; the engine asks
    // nobody any more.
    void endConnections();

private:
    AppServices& m_services;
    std::unique_ptr<ConsoleList> m_consoles;
    Console* m_startConsole = nullptr;
};
