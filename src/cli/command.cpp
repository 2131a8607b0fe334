/*
 * Writes the help texts and carries out a command on the console or consoles its options name. The
 * help of one command and that of the whole program end with the same two blocks, options and exit
 * codes, so a change to either block shows in both. Errors travel as exceptions: usage() adds the
 * command's name and a hint, then goes through fail(), whose code becomes the program's exit code.
 * execute() is the entry after parsing; it either hands over to the run on several consoles or
 * sets up one console and drives its coroutine to the end.
 */
#include "cli/command.h"

#include "cli/command_run.h"
#include "platform/tasks/run_to_end.h"

namespace {

// Must agree with the constants of namespace exitcode, which the code really returns.
const QString ExitCodesText = QStringLiteral("Exit codes:\n"
                                             "  0    done\n"
                                             "  1    usage\n"
                                             "  2    cannot connect or log in\n"
                                             "  3    some items failed (each named on stderr)\n"
                                             "  4    refused by the console's limits\n"
                                             "  130  interrupted\n");

// Written by hand and not taken from the parser, so a new common option or a changed range, such
// as 1-8 for --parallel, has to be altered here as well.
const QString OptionsText = QStringLiteral(
    "Options (before or after the command):\n"
    "  --console NAME|ADDRESS[:PORT]\n"
    "                            the console: one of the settings' consoles by name, or an address (default:\n"
    "                            the current console of the settings; its EvolutionX options for FTP\n"
    "                            commands, its neXgen options for the web commands)\n"
    "  --consoles A,B,...        run the command on these consoles at once (names or addresses), each on\n"
    "                            connections of its own; one line \"NAME: RESULT\" per console on stdout,\n"
    "                            the exit code the worst of them (130, 1, 4, 2, 3, 0 from worst)\n"
    "  --all                     the same on every console of the settings, in their order\n"
    "  --user USER               the FTP user (default: the settings')\n"
    "  --password-file FILE      read the FTP password from the first line of FILE; or set QR_PASSWORD.\n"
    "                            Without either, the settings' sealed password is used. A FIFO is\n"
    "                            waited for until its writer writes the line; Ctrl-C ends the wait\n"
    "  --settings FILE           the settings file (default: the window program's)\n"
    "  --passive, --active       how data connections are made (default: passive)\n"
    "  --parallel N              connections moving files at once, 1-8 (default: the settings', 2)\n"
    "  --timeout S               seconds the console may stay silent (default: the settings', 30)\n"
    "  --quiet                   no progress, no notes and no summary on stderr; errors still\n"
    "  --progress                show progress even when stderr is not a terminal\n"
    "  -h, --help                this text; COMMAND --help: the command's\n"
    "  --version                 the version\n");

} // namespace

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would stay private to this source file.
const QString ProgramName = QStringLiteral("quorvane-remote-cli");

void fail(int code, const QString& text)
{
    throw CommandFailure(code, text);
}

QString Command::help() const
{
    QString wrapped;
    int column = 0;
    for (const QString& word : m_info.description.split(QLatin1Char(' '))) {
        // The 1 is the space before the word: at column 70 a word of 7 letters still fits (78),
        // one of 8 starts a new line. A word longer than 78 stands whole on its own line.
        if (column > 0 && column + 1 + word.size() > 78) {
            wrapped += QLatin1Char('\n');
            column = 0;
        } else if (column > 0) {
            wrapped += QLatin1Char(' ');
            ++column;
        }
        wrapped += word;
        column += int(word.size());
    }
    const QString usage = QStringLiteral("Usage: %1 [OPTIONS] %2 %3").arg(ProgramName, m_info.name, m_info.synopsis);
    // Trimming removes the blank left behind when a command has no synopsis.
    return QStringLiteral("%1\n\n%2\n\n%3\n%4").arg(usage.trimmed(), wrapped, OptionsText, ExitCodesText);
}

void Command::usage(const QString& text) const
{
    fail(exitcode::Usage, QStringLiteral("%1: %2 Try '%3 %1 --help'.").arg(m_info.name, text, ProgramName));
}

int Command::execute(const Options& options, Interrupts& interrupts, CommandOutput& output) const
{
    // Several consoles are handled before any Core is made here.
    if (options.all || !options.consoles.isEmpty())
        return runOnSeveral(options, interrupts, output);
    Core core(options, options.console.isEmpty(), output);
    Console* profileFrom = nullptr;
    Console* console = core.consoleFor(options.console, options, &profileFrom);
    CommandRun run(options, interrupts, core, console, profileFrom);
    // The coroutine works on core and run, which live in this call's frame, so it has to be
    // finished before the return destroys them.
    return runToEnd(run.execute());
}

// For commands that override execute() and never come here. It has no co_await or co_return, so it
// is a plain function and throws at the call, not when a task is awaited.
QCoro::Task<int> Command::run(CommandRun* run) const
{
    Q_UNUSED(run);
    fail(exitcode::Usage, QStringLiteral("%1 does not run on a console.").arg(m_info.name));
}

QString mainHelp()
{
    QString text = QStringLiteral("Usage: %1 [OPTIONS] COMMAND [ARGUMENTS]\n\n"
                                  "Controls a modded Xbox through its EvolutionX (FTP) and neXgen (web) dashboards.\n\n"
                                  "Commands:\n")
                       .arg(ProgramName);
    for (const auto& command : commandTable()) {
        const Command::Info& c = command->info();
        // Names are padded to 11 characters so that the synopses line up. Trimming drops the
        // padding of a command without synopsis but also the indent, which is therefore put back.
        text += QStringLiteral("  %1 %2").arg(c.name, -11).arg(c.synopsis).trimmed().prepend(QLatin1String("  "))
            + QLatin1Char('\n');
    }
    return text + QLatin1Char('\n') + OptionsText + QLatin1Char('\n') + ExitCodesText;
}
