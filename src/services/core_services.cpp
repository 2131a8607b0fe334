#include "services/core_services.h"

#include "services/app_services.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_push.h"
#include "services/console_transfers.h"
#include "services/dashboard_session.h"
#include "services/queue_store.h"
#include "services/desktop_reports.h"
#include "services/settings_file.h"
#include "services/transfer_settings.h"
#include "services/web_commands.h"
#include "transfer/transfer_engine.h"

CoreServices::CoreServices(AppServices& services)
    : m_services(services)
    , m_consoles(std::make_unique<ConsoleList>())
{
    {
        const SettingsFile settings(services.paths.settingsFile, services.paths.secretKeyDir);
        m_consoles->load(settings);
        // What the windows read once when they are made: the editors' directories, the marked
        // theme and the message choice of "Remote Options...", the browser's local folder; and
        // how long the console may take to answer.
        QList<std::pair<QString, QString>> keys{{Settings::theme, Settings::currtheme},
                                                {Settings::message, Settings::showmessage}};
        for (int i = 0; i < m_consoles->count(); ++i) {
            const Console* console = m_consoles->at(i);
            keys.append({console->evoProfile().section(), Settings::xboxini});
            keys.append({console->nexProfile().section(), Settings::xboxxml});
        }
        services.settingsAtStart.take(settings, keys);
        DashboardSession::takeSettingsAtStart(services.settingsAtStart, settings);
        transfersettings::takeAtStart(services.settingsAtStart, settings);
    }
    m_consoles->setTimeoutSeconds(services.settingsAtStart.readNumber(Settings::ftp, Settings::timeout));
    m_consoles->setTransferSettings(transfersettings::fromStart(services.settingsAtStart));
    m_transfers = std::make_unique<ConsoleTransfers>(*m_consoles);
    m_transfers->setSpeedLimits(transfersettings::speedLimitsFromStart(services.settingsAtStart));
    m_push = std::make_unique<ConsolePush>(*m_consoles, *m_transfers);
    m_desktop = std::make_unique<DesktopReports>(*m_consoles, *m_transfers);
    m_desktop->setOptions(transfersettings::desktopOptionsFromStart(services.settingsAtStart));

    services.consoles = m_consoles.get();
    services.transfers = m_transfers.get();
    services.push = m_push.get();
    services.desktop = m_desktop.get();
}

void CoreServices::endConnections()
{
    m_consoles->disconnectAll();
}

QueueStore& CoreServices::keepQueue(const QString& path)
{
    if (!m_queue) {
        m_queue = std::make_unique<QueueStore>(*m_consoles, *m_transfers, path);
        m_services.queue = m_queue.get();
    }
    return *m_queue;
}

CoreServices::~CoreServices()
{
    // What the last moments changed reaches the file while the queues still stand.
    if (m_queue)
        m_queue->close();
    m_services.queue = nullptr;
    m_queue.reset();
    m_services.consoles = nullptr;
    m_services.transfers = nullptr;
    m_services.push = nullptr;
    m_services.desktop = nullptr;
    m_desktop.reset();
    m_push.reset();
    m_transfers.reset();
    m_consoles.reset();
}
