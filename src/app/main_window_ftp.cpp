#include "app/app_context.h"
#include "app/main_window.h"
#include "platform/dialogs/error_display.h"
#include "services/console_list.h"
#include "services/dashboard_session.h"

#include <QFileInfo>

// The dashboard FTP connections of the main window and the EvolutionX actions.

namespace {

const QString kConnectCaption = QStringLiteral("Connect to FTP");
const QString kDisconnectCaption = QStringLiteral("Disconnect");

// The EvolutionX actions that have no implementation yet share one answer.
void stillUnderDevelopment(AppContext& context, QWidget* parent)
{
    context.dialogs->information(parent, QStringLiteral("Still Under Development!"));
}

} // namespace

void TForm1::connectFtpEvents()
{
    connect(m_context.consoles, &ConsoleList::currentChanged, this, &TForm1::followConsole);
    connect(m_context.consoles, &ConsoleList::listChanged, this, &TForm1::fillConsoleBox);
    followConsole(m_context.consoles->current());
}

DashboardSession& TForm1::currentSession() const
{
    return m_context.consoles->current()->session();
}

void TForm1::followConsole(Console* console)
{
    using Dashboard = DashboardSession::Dashboard;
    if (!console || console == m_followed)
        return;
    const bool first = !m_followed;
    m_followed = console;
    disconnect(m_sessionLink);
    // The captions tell the current console's connections; the others' stay as they are, open or not.
    DashboardSession& session = console->session();
    m_sessionLink = connect(&session, &DashboardSession::connectedChanged, this, [this](Dashboard dashboard, bool open) {
        guarded(*m_context.dialogs, this, [this, dashboard, open] {
            if (dashboard == Dashboard::EvolutionX)
                open ? evoftpConnected() : evoftpDisconnected();
            else
                open ? nexftpConnected() : nexftpDisconnected();
        });
    });
    session.isOpen(Dashboard::EvolutionX) ? evoftpConnected() : evoftpDisconnected();
    session.isOpen(Dashboard::NeXgen) ? nexftpConnected() : nexftpDisconnected();
    fillConsoleBox();
    // At start the lines are filled with the rest of the window.
    if (!first)
        fillConsoleAddressLines();
}

QCoro::Task<> TForm1::suiButton6Click()
{
    FileDialogOptions O;
    O.filter = QStringLiteral("XBOX BIOS Files (*.bin)");
    const std::optional<QString> chosen = m_context.dialogs->openFile(this, O);
    if (!chosen)
        co_return;
    // Only the name goes to the console; the chosen file itself is never read or sent.
    co_await currentSession().flashBios(QFileInfo(*chosen).fileName());
}

void TForm1::suiButton7Click()
{
    stillUnderDevelopment(m_context, this);
}

void TForm1::suiButton8Click()
{
    stillUnderDevelopment(m_context, this);
}

void TForm1::suiButton14Click()
{
    stillUnderDevelopment(m_context, this);
}

// One toggle for each connection: an open connection is closed (no QUIT), a closed one logs in
// with its dashboard's address and login as they read at this moment.
QCoro::Task<> TForm1::suiButton17Click()
{
    co_await currentSession().toggle(DashboardSession::Dashboard::NeXgen);
}

QCoro::Task<> TForm1::suiButton18Click()
{
    co_await currentSession().toggle(DashboardSession::Dashboard::EvolutionX);
}

void TForm1::suiButton19Click()
{
    currentSession().disconnectBoth();
}

void TForm1::evoftpConnected()
{
    suiButton18->setText(kDisconnectCaption);
}

void TForm1::evoftpDisconnected()
{
    suiButton18->setText(kConnectCaption);
}

void TForm1::nexftpConnected()
{
    suiButton17->setText(kDisconnectCaption);
}

void TForm1::nexftpDisconnected()
{
    suiButton17->setText(kConnectCaption);
}
