// The EvolutionX dashboard's own commands: raw, flash-bios, launch and evox-ini.

#include "cli/commands.h"

#include "cli/command_run.h"
#include "cli/interrupts.h"
#include "platform/ftp/ftp_client.h"
#include "platform/text/ansi_text.h"
#include "services/console_actions.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/evox_ini.h"
#include "transfer/remote_tree.h"

#include <QFileInfo>

namespace {

// Sends one line and prints the reply; refused(code) tells a reply that fails the command.
QCoro::Task<int> sendLine(CommandRun* run, QString line, QString folder, bool (*refused)(int))
{
    // A refused folder change throws out of this coroutine, so the line is not sent from the wrong
    // folder.
    if (!folder.isEmpty())
        co_await run->client().changeDir(folder);
    const FtpClient::RawReply reply = co_await run->client().sendRawWithReply(line);
    // The reply is printed before it is judged, so a refused command shows its reply as a result
    // too.
    run->result(ansi::readableServerText(reply.text));
    // A null refused means that the reply's code is not looked at and the command counts as done.
    if (refused && refused(reply.code)) {
        run->itemFailed(line, oneLine(reply.text));
        co_return exitcode::SomeFailed;
    }
    co_return exitcode::Done;
}

} // namespace

// The two numbers are the least and the most arguments; -1 sets no upper limit.
RawCommand::RawCommand()
    : Command({ QStringLiteral("raw"),
                QStringLiteral("LINE"),
                QStringLiteral("Sends one command line to the EvolutionX dashboard as it stands and prints the reply. "
                               "Any reply counts as done. Several words are joined by one blank."),
                1,
                -1,
                {} })
{
}

QCoro::Task<int> RawCommand::run(CommandRun* run) const
{
    // The arguments of a coroutine are named first (GCC 12, see platform/README.md).
    const QString line = run->options().arguments.join(QLatin1Char(' '));
    // The empty folder leaves the connection where the log-in put it, and nullptr accepts whatever
    // the console replies.
    co_return co_await sendLine(run, line, QString(), nullptr);
}

FlashBiosCommand::FlashBiosCommand()
    : Command({ QStringLiteral("flash-bios"),
                QStringLiteral("NAME"),
                QStringLiteral("Tells the EvolutionX dashboard to flash the BIOS image NAME (its name without folders "
                               "is sent: FLASHBIOS NAME) and prints the reply."),
                1,
                1,
                {} })
{
}

QCoro::Task<int> FlashBiosCommand::run(CommandRun* run) const
{
    // Folders are cut off: "images/bios.bin" is sent as "FLASHBIOS bios.bin".
    const QString line = QStringLiteral("FLASHBIOS ") + QFileInfo(run->options().arguments.first()).fileName();
    // Unlike raw and launch, this one judges the reply: a code that flashBiosRefused() reports
    // makes the run end with SomeFailed.
    co_return co_await sendLine(run, line, QString(), &flashBiosRefused);
}

LaunchCommand::LaunchCommand()
    : Command({ QStringLiteral("launch"),
                QStringLiteral("PATH"),
                QStringLiteral("Starts the XBE program PATH on the console (execute NAME in its folder) and prints the "
                               "reply."),
                1,
                1,
                {} })
{
}

// Splits PATH into a folder to enter and a name to execute there. "/E/Apps/Tool/default.xbe"
// becomes a change to "/E/Apps/Tool" and the line "execute default.xbe".
QCoro::Task<int> LaunchCommand::run(CommandRun* run) const
{
    const QString path = run->options().arguments.first();
    const QString line = QStringLiteral("execute ") + remote::baseName(path);
    // A bare name has no folder part, so the change of folder is left out and the name is looked
    // up in the current one.
    const QString folder = path.contains(QLatin1Char('/')) ? remote::parentOf(path) : QString();
    co_return co_await sendLine(run, line, folder, nullptr);
}

EvoxIniCommand::EvoxIniCommand()
    : Command({ QStringLiteral("evox-ini"),
                QStringLiteral("[--directory DIR] get SECTION KEY | set SECTION KEY VALUE"),
                QStringLiteral("Reads or changes one key of the console's evox.ini, in DIR (default: the INI "
                               "directory of the settings). A change touches the value's bytes alone; a missing key "
                               "is added to its section. Text is Windows-1252, as the INI editor keeps it."),
                3,
                4,
                { QStringLiteral("directory") } })
{
}

// The argument limits of the constructor let 3 or 4 through for both actions. This ties the count
// to the action: "get S K V" has four and is refused, as is "set S K" with three.
void EvoxIniCommand::check(const Options& options) const
{
    const QString action = options.arguments.first();
    const qsizetype count = options.arguments.size();
    if (!((action == QLatin1String("get") && count == 3) || (action == QLatin1String("set") && count == 4)))
        usage(QStringLiteral("get SECTION KEY, or set SECTION KEY VALUE."));
}

// Fetches the whole file, then either prints one value or changes the bytes in memory and sends
// the whole file back. Nothing is written to the console before the new content is complete.
QCoro::Task<int> EvoxIniCommand::run(CommandRun* run) const
{
    const QStringList& a = run->options().arguments;
    // --directory wins over the profile's directory. value_or() has its argument evaluated in both
    // cases, so the run needs a console even when the option is given.
    const QString directory = run->options().directory.value_or(run->console()->evoProfile().values().directory);
    // Joined as the INI editor joins them: the directory ends with its own "/".
    const QString path = directory + QStringLiteral("evox.ini");
    QByteArray bytes;
    try {
        bytes = co_await evoxini::fetch(run->client(), path);
    } catch (const FtpReplyError& e) {
        // A reply error, such as a refused file, counts as a failed item of this console; an abort
        // below ends with its own exit code instead.
        run->itemFailed(path, e.text());
        co_return run->endCode();
    } catch (const AbortedError&) {
        co_return exitcode::Interrupted;
    } catch (const FileError& e) {
        fail(exitcode::SomeFailed, e.text()); // larger than a dashboard's text file
    }
    // An interrupt that came during the fetch is honoured here, before a change could be sent.
    if (run->interrupts().interrupted())
        co_return exitcode::Interrupted;
    if (a.first() == QLatin1String("get")) {
        // A missing key is told by the empty optional, not by an empty text, so a key with an
        // empty value is still a result.
        const std::optional<QString> value = evoxini::readValue(bytes, a.at(1), a.at(2));
        if (!value) {
            run->itemFailed(path, QStringLiteral("no key %1 in section [%2].").arg(a.at(2), a.at(1)));
            co_return run->endCode();
        }
        run->result(*value);
        co_return exitcode::Done;
    }
    QByteArray changed;
    try {
        // An entry that withValue() refuses ends as a usage error, with the console's file
        // untouched.
        changed = evoxini::withValue(bytes, a.at(1), a.at(2), a.at(3));
    } catch (const QrError& e) {
        fail(exitcode::Usage, e.text());
    }
    // Setting the value a key already has leaves the bytes equal, so there is no upload and the
    // command is done.
    if (changed == bytes)
        co_return exitcode::Done;
    try {
        co_await evoxini::putBack(run->client(), path, changed);
    } catch (const FtpReplyError& e) {
        run->itemFailed(path, e.text());
    }
    // Gives Done after a good upload and the failure code when itemFailed() was called above.
    co_return run->endCode();
}
