// scan: looks for consoles on this PC's networks.

#include "cli/commands.h"

#include "cli/command_output.h"
#include "cli/interrupts.h"
#include "platform/tasks/run_to_end.h"
#include "services/console_scanner.h"

#include <QCoroSignal>

#include <cstdio>
#include <unistd.h>

ScanCommand::ScanCommand()
    : Command({ QStringLiteral("scan"),
                QStringLiteral("[--yes] [--network CIDR]... [--ftp-port N] [--web-port N]"),
                QStringLiteral("Looks for consoles on this PC's own networks: on every address it tries the FTP port "
                               "(21) and the web port (80), 64 attempts at once, 300 ms each, and prints one line per "
                               "answer: the address, the FTP greeting and whether the neXgen pages answered. Only "
                               "private IPv4 networks (10/8, 172.16/12, 192.168/16; 127/8 when named with --network) "
                               "of at most /22 are tried; a larger network of an interface is cut to the /22 around "
                               "the PC's own address. It names the networks and asks first; --yes does not ask, and "
                               "without a terminal it does not scan without --yes. --network names the networks in "
                               "place of the interfaces'."),
                0,
                0,
                { QStringLiteral("yes"), QStringLiteral("network"), QStringLiteral("ftp-port"),
                  QStringLiteral("web-port") } })
{
}

void ScanCommand::check(const Options& options) const
{
    if (options.consoleGiven())
        usage(QStringLiteral("scan looks for consoles; it takes no console."));
}

namespace {

// As in the queue command, this waits for a signal still to come, so it must be started while the
// scan is running.
QCoro::Task<> scanEnd(ConsoleScanner* scanner)
{
    co_await qCoro(scanner, &ConsoleScanner::finished);
}

} // namespace

int ScanCommand::execute(const Options& options, Interrupts& interrupts, CommandOutput& output) const
{
    QList<ConsoleScanner::Network> networks;
    for (const QString& text : options.networks) {
        QString why;
        const ConsoleScanner::Network n = ConsoleScanner::parseNetwork(text, &why);
        // A negative prefix length is how parseNetwork reports text it cannot take, with the
        // reason in why. One bad --network ends the command before any address is tried.
        if (n.prefixLength < 0)
            fail(exitcode::Usage, QStringLiteral("scan: %1").arg(why));
        networks << n;
    }
    // The PC's own networks are used only when --network named none; the two are not mixed.
    if (networks.isEmpty())
        networks = ConsoleScanner::localNetworks();
    if (networks.isEmpty())
        fail(exitcode::NoConnection, QStringLiteral("This PC has no private IPv4 network to look in."));
    QStringList names;
    for (const ConsoleScanner::Network& n : std::as_const(networks))
        names << (n.interfaceName.isEmpty() ? n.text() : QStringLiteral("%1 (%2)").arg(n.text(), n.interfaceName));
    // Counted over all the networks together and printed before the question, so the user knows
    // how much is about to be tried. The line appears with --yes as well.
    const qsizetype count = ConsoleScanner::addressesOf(networks).size();
    output.errLine(QStringLiteral("Looking for consoles in %1: %2 addresses, FTP port %3 and web port %4.")
                       .arg(names.join(QStringLiteral(", ")))
                       .arg(count)
                       .arg(options.ftpPort)
                       .arg(options.webPort));
    if (!options.yes) {
        // Without this test the first line of a pipe or file on standard input would be read as
        // the answer.
        if (::isatty(STDIN_FILENO) != 1)
            fail(exitcode::Usage,
                 QStringLiteral("scan asks before it looks, and there is no terminal to ask on: "
                                "give --yes to scan these networks."));
        output.errBytes("Scan these networks? [y/N] ");
        char answer[16] = {};
        // Anything but a leading y or Y means no, the end of the input included. "yes" starts the
        // scan; an empty line or " y" with a space in front does not. Declining is no error and
        // returns Done.
        if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y')) {
            output.errLine(QStringLiteral("Nothing was scanned."));
            return exitcode::Done;
        }
    }
    ConsoleScanner scanner;
    scanner.setPorts(options.ftpPort, options.webPort);
    // Set before start(), so Ctrl-C can abort the scan from its first attempt. The handler refers
    // to the local scanner and has to be taken out before that goes out of scope.
    interrupts.setHandler(&scanner, [&scanner] { scanner.abort(); });
    scanner.start(networks);
    // A scan that is over by the time start() returns has no finished signal left to wait for.
    if (scanner.isRunning())
        runToEnd(scanEnd(&scanner));
    interrupts.setHandler(&scanner, {});
    // After Ctrl-C what was found up to then is not printed; the exit code alone tells of it.
    if (interrupts.interrupted())
        return exitcode::Interrupted;
    const QList<ConsoleScanner::Found> found = scanner.results();
    for (const ConsoleScanner::Found& f : found) {
        // One line per answer, with tabs between the columns. A console whose web port alone
        // answered shows "-" for FTP and "yes" for the pages.
        output.outLine(QStringLiteral("%1\tFTP: %2\tneXgen pages: %3")
                           .arg(f.address.toString(), f.ftpAnswered ? f.greeting : QStringLiteral("-"),
                                f.webAnswered ? QStringLiteral("yes") : QStringLiteral("no")));
    }
    // Finding nothing is a result, not a failure: the code stays Done, and a script tells it by
    // the empty standard output.
    if (found.isEmpty() && !options.quiet)
        output.errLine(QStringLiteral("Nothing answered."));
    return exitcode::Done;
}
