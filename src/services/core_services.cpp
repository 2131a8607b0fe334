#include "services/core_services.h"

#include "services/app_services.h"
#include "services/console_profile.h"
#include "services/dashboard_session.h"
#include "services/settings_file.h"
#include "services/transfer_settings.h"
#include "services/web_commands.h"
#include "transfer/transfer_engine.h"

CoreServices::CoreServices(AppServices& services)
    : m_services(services)
    , m_nexProfile(std::make_unique<ConsoleProfile>(Settings::nex, Settings::xboxxml))
    , m_evoProfile(std::make_unique<ConsoleProfile>(Settings::evo, Settings::xboxini))
{
    {
        const SettingsFile settings(services.paths.settingsFile, services.paths.secretKeyDir);
        m_nexProfile->load(settings);
        m_evoProfile->load(settings);
        // What the windows read once when they are made: the editors' directories, the marked
        // theme and the message choice of "Remote Options...", the browser's local folder; and
        // how long the console may take to answer.
        services.settingsAtStart.take(settings, {{Settings::evo, Settings::xboxini},
                                                 {Settings::nex, Settings::xboxxml},
                                                 {Settings::theme, Settings::currtheme},
                                                 {Settings::message, Settings::showmessage}});
        DashboardSession::takeSettingsAtStart(services.settingsAtStart, settings);
        transfersettings::takeAtStart(services.settingsAtStart, settings);
    }
    m_session = std::make_unique<DashboardSession>(*m_evoProfile, *m_nexProfile);
    m_session->setTimeoutSeconds(services.settingsAtStart.readNumber(Settings::ftp, Settings::timeout));
    m_web = std::make_unique<WebCommands>(*m_nexProfile);
    m_transfers = std::make_unique<TransferEngine>();
    m_transfers->setObjectName(QStringLiteral("Queue"));
    m_transfers->setSettings(transfersettings::fromStart(services.settingsAtStart));

    services.nexProfile = m_nexProfile.get();
    services.evoProfile = m_evoProfile.get();
    services.session = m_session.get();
    services.web = m_web.get();
    services.transfers = m_transfers.get();
}

void CoreServices::endConnections()
{
    m_session->disconnectBoth();
    m_transfers->setPolicy(nullptr);
    m_transfers->disconnectAll();
}

CoreServices::~CoreServices()
{
    m_services.transfers = nullptr;
    m_services.web = nullptr;
    m_services.session = nullptr;
    m_services.evoProfile = nullptr;
    m_services.nexProfile = nullptr;
    m_transfers.reset();
    m_web.reset();
    m_session.reset();
}
