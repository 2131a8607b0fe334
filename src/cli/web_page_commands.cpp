// The neXgen dashboard's web pages: tray, power-off, reboot and log.

#include "cli/commands.h"

#include "cli/command_run.h"
#include "cli/interrupts.h"
#include "services/console_list.h"
#include "services/web_commands.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Nothing to keep: on Ctrl-C a web request is simply left.
void leaveOnInterrupt(CommandRun* run)
{
    run->interrupts().setHandler(run, [] {
        std::fflush(stdout);
        _exit(exitcode::Interrupted);
    });
}

QCoro::Task<int> requestPage(CommandRun* run, WebCommands::Page page)
{
    WebCommands& web = run->console()->web();
    web.timeoutMs = run->timeoutMs();
    leaveOnInterrupt(run);
    const WebCommands::Outcome outcome = co_await web.send(page);
    if (outcome.succeeded())
        co_return exitcode::Done;
    const QString text = QStringLiteral("%1: %2").arg(web.address(page).toString(), outcome.failure);
    if (outcome.status == 0)
        fail(exitcode::NoConnection, text);
    run->itemFailed(web.address(page).toString(), outcome.failure);
    co_return run->endCode();
}

} // namespace

TrayCommand::TrayCommand()
    : Command({ QStringLiteral("tray"),
                QStringLiteral("open|close"),
                QStringLiteral("Opens or closes the DVD tray through the neXgen dashboard's web pages."),
                1,
                1,
                {} })
{
}

void TrayCommand::check(const Options& options) const
{
    const QString& action = options.arguments.first();
    if (action != QLatin1String("open") && action != QLatin1String("close"))
        usage(QStringLiteral("tray takes open or close."));
}

QCoro::Task<int> TrayCommand::run(CommandRun* run) const
{
    const WebCommands::Page page = run->options().arguments.first() == QLatin1String("open")
        ? WebCommands::Page::TrayOpen
        : WebCommands::Page::TrayClose;
    co_return co_await requestPage(run, page);
}

PowerOffCommand::PowerOffCommand()
    : Command({ QStringLiteral("power-off"),
                QString(),
                QStringLiteral("Switches the console off (neXgen web pages)."),
                0,
                0,
                {} })
{
}

QCoro::Task<int> PowerOffCommand::run(CommandRun* run) const
{
    co_return co_await requestPage(run, WebCommands::Page::PowerOff);
}

RebootCommand::RebootCommand()
    : Command(
        { QStringLiteral("reboot"), QString(), QStringLiteral("Reboots the console (neXgen web pages)."), 0, 0, {} })
{
}

QCoro::Task<int> RebootCommand::run(CommandRun* run) const
{
    co_return co_await requestPage(run, WebCommands::Page::Reboot);
}

LogCommand::LogCommand()
    : Command({ QStringLiteral("log"),
                QString(),
                QStringLiteral("Prints the text of the neXgen dashboard's log page."),
                0,
                0,
                {} })
{
}

QCoro::Task<int> LogCommand::run(CommandRun* run) const
{
    WebCommands& web = run->console()->web();
    web.timeoutMs = run->timeoutMs();
    leaveOnInterrupt(run);
    const WebCommands::PageText page = co_await web.logPage();
    if (!page.outcome.succeeded()) {
        if (page.outcome.status == 0)
            fail(exitcode::NoConnection,
                 QStringLiteral("%1: %2").arg(web.logAddress().toString(), page.outcome.failure));
        run->itemFailed(web.logAddress().toString(), page.outcome.failure);
        co_return run->endCode();
    }
    if (!page.text.isEmpty())
        run->result(page.text);
    co_return exitcode::Done;
}
