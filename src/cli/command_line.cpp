// The command line's start: the options parsed, then the command run with them.

#include "cli/command_line.h"

#include "cli/command_output.h"
#include "cli/interrupts.h"
#include "cli/settings_location.h"
#include "services/dashboard_session.h"
#include "services/speed_limits.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {

// The options of every command; the ones a command does not take are refused after parsing.
struct OptionSet
{
    // An option with a third argument, the value's name, takes a value; the others are plain
    // switches. Descriptions stay empty because the help text is written by hand. Where an option
    // has several names the long one comes last: the checks and error messages use
    // names().constLast().
    QCommandLineOption console { QStringLiteral("console"), QString(), QStringLiteral("address") };
    QCommandLineOption consoles { QStringLiteral("consoles"), QString(), QStringLiteral("names") };
    QCommandLineOption all { QStringLiteral("all") };
    QCommandLineOption user { QStringLiteral("user"), QString(), QStringLiteral("user") };
    QCommandLineOption passwordFile { QStringLiteral("password-file"), QString(), QStringLiteral("file") };
    // Known to the parser just so that parse() can refuse it with an explanation. As it takes a
    // value, the word after it is not mistaken for the command.
    QCommandLineOption password { QStringLiteral("password"), QString(), QStringLiteral("password") };
    QCommandLineOption settings { QStringLiteral("settings"), QString(), QStringLiteral("file") };
    QCommandLineOption passive { QStringLiteral("passive") };
    QCommandLineOption active { QStringLiteral("active") };
    QCommandLineOption parallel { QStringLiteral("parallel"), QString(), QStringLiteral("n") };
    QCommandLineOption timeout { QStringLiteral("timeout"), QString(), QStringLiteral("seconds") };
    QCommandLineOption quiet { { QStringLiteral("q"), QStringLiteral("quiet") } };
    QCommandLineOption progress { QStringLiteral("progress") };
    // Declared as an ordinary switch, so parse() decides when help is printed and whether it is
    // the command's or the program's.
    QCommandLineOption help { { QStringLiteral("h"), QStringLiteral("help") } };
    QCommandLineOption version { QStringLiteral("version") };
    QCommandLineOption recursive { { QStringLiteral("r"), QStringLiteral("recursive") } };
    QCommandLineOption resume { { QStringLiteral("c"), QStringLiteral("continue") } };
    QCommandLineOption json { QStringLiteral("json") };
    QCommandLineOption skipUnfit { QStringLiteral("skip-unfit") };
    QCommandLineOption existing { QStringLiteral("existing"), QString(), QStringLiteral("choice") };
    QCommandLineOption limitRate { QStringLiteral("limit-rate"), QString(), QStringLiteral("down:up") };
    QCommandLineOption notify { QStringLiteral("notify") };
    QCommandLineOption directory { QStringLiteral("directory"), QString(), QStringLiteral("dir") };
    QCommandLineOption yes { { QStringLiteral("y"), QStringLiteral("yes") } };
    QCommandLineOption network { QStringLiteral("network"), QString(), QStringLiteral("cidr") };
    QCommandLineOption ftpPort { QStringLiteral("ftp-port"), QString(), QStringLiteral("port") };
    QCommandLineOption webPort { QStringLiteral("web-port"), QString(), QStringLiteral("port") };
    QCommandLineOption reverse { { QStringLiteral("R"), QStringLiteral("reverse") } };
    QCommandLineOption dryRun { QStringLiteral("dry-run") };
    QCommandLineOption onlyMissing { QStringLiteral("only-missing") };
    QCommandLineOption onlyNewer { QStringLiteral("only-newer") };
    // The last name, size-only, is the one a command must list to take this option, also when the
    // user types --ignore-time.
    QCommandLineOption sizeOnly { { QStringLiteral("ignore-time"), QStringLiteral("size-only") } };
    QCommandLineOption deletions { QStringLiteral("delete") };
    QCommandLineOption maxDelete { QStringLiteral("max-delete"), QString(), QStringLiteral("n") };
    // lftp's --include-glob and --exclude-glob are ours (its --include and --exclude take
    // regular expressions).
    QCommandLineOption include { { QStringLiteral("include-glob"), QStringLiteral("include") }, QString(), QStringLiteral("glob") };
    // Commands list it as "exclude", the last name, whichever of the two is typed.
    QCommandLineOption exclude { { QStringLiteral("exclude-glob"), QStringLiteral("exclude") }, QString(), QStringLiteral("glob") };

    // The options that only some commands take (Command::Info::options names them).
    QList<const QCommandLineOption*> commandOwn() const
    {
        // An option left out of this list is accepted by every command without a word. The
        // pointers lead into this OptionSet and are valid only as long as it lives.
        return { &recursive, &resume,    &json,      &skipUnfit,   &existing,  &limitRate, &notify,
                 &directory, &yes,       &network,   &ftpPort,     &webPort,   &reverse,   &dryRun,
                 &onlyMissing, &onlyNewer, &sizeOnly, &deletions,  &maxDelete, &include,   &exclude };
    }
};

// The value of a numeric option, with min and max both allowed. Call it only for an option that is
// set: the value of one not given is empty, which is no number and ends in the usage error.
int numberOption(const QCommandLineParser& parser, const QCommandLineOption& option, int min, int max)
{
    bool ok = false;
    const int n = parser.value(option).toInt(&ok);
    // ok is false for empty text, for "2.5" and for figures too large for an int, so those are
    // refused like a number out of range.
    if (!ok || n < min || n > max)
        fail(exitcode::Usage,
             QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\".")
                 .arg(option.names().constLast())
                 .arg(min)
                 .arg(max)
                 .arg(parser.value(option)));
    return n;
}

// --limit-rate as lftp's net:limit-rate reads it: DOWN:UP, or one figure for both; here in
// KiB/s, with K or M after a figure for KiB or MiB.
std::pair<int, int> limitRateOption(const QString& text)
{
    // Ends in fail(), which throws, so nothing after a call of bad() runs.
    const auto bad = [&text] {
        fail(exitcode::Usage,
             QStringLiteral("--limit-rate takes DOWN:UP in KiB/s (K or M after a figure; 0: none), not \"%1\".").arg(text));
    };
    // One side of the limit in KiB/s. Empty text is no number and is refused, so "300:" and ":300"
    // are errors, not half a limit.
    const auto figure = [&bad](QString part) -> int {
        part = part.trimmed();
        qint64 unit = 1;
        // K is merely cut off, since a bare figure already means KiB: "512K" and "512" are the
        // same.
        if (part.endsWith(QLatin1Char('K'), Qt::CaseInsensitive)) {
            part.chop(1);
        } else if (part.endsWith(QLatin1Char('M'), Qt::CaseInsensitive)) {
            part.chop(1);
            // "2M" becomes 2 * 1024 = 2048 KiB/s.
            unit = 1024;
        }
        bool ok = false;
        const qint64 n = part.toLongLong(&ok);
        if (!ok || n < 0 || n * unit > SpeedLimits::MaxKiB)
            bad();
        return int(n * unit);
    };
    // Splitting gives at least one part even for empty text, so first() below has something to
    // return.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 2)
        bad();
    const int down = figure(parts.first());
    // "1M:256" gives 1024 down and 256 up; "300" gives 300 for both.
    return { down, parts.size() == 2 ? figure(parts.last()) : down };
}

// The first line of the file. A FIFO (or a terminal) may keep it waiting for its writer: it is
// opened without waiting, since a blocking open would not end on Ctrl-C, and read as its
// writer writes, with Ctrl-C ending the wait at once.
QString readPasswordFile(const QString& path, Interrupts& interrupts, bool quiet, CommandOutput& output)
{
    const auto cannot = [&path](int error) {
        fail(exitcode::Usage,
             QStringLiteral("Cannot read the password file %1: %2.").arg(path, qt_error_string(error)));
    };
    // O_CLOEXEC keeps the descriptor from being inherited by a program started later.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // errno is handed over at once, before another call can change it. The guard that closes the
    // file is set up after this test, so it never gets a negative descriptor.
    if (fd < 0)
        cannot(errno);
    // Closes the file on every way out, the exceptions thrown by fail() included.
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    // Bounds what is read from a source that never sends a line end. The loop can overshoot by
    // less than one piece of 4096 bytes; the truncation after it cuts that off.
    constexpr qsizetype maxLength = 64 * 1024;
    QByteArray line;
    // A look without waiting: poll() with a timeout of 0 returns 0 when nothing can be read yet. A
    // regular file is always ready, so the notice below appears for a FIFO or terminal still
    // waiting for its writer.
    pollfd now { fd, POLLIN, 0 };
    if (!quiet && ::poll(&now, 1, 0) == 0)
        output.errLine(QStringLiteral("Waiting for the password from %1 (Ctrl-C ends the wait).").arg(path));
    // Read only once it is readable: a FIFO that no writer has opened yet reads as its end.
    while (line.size() < maxLength && !line.contains('\n')) {
        // False means the wait was interrupted. The failure carries no text because
        // runCommandLine() prints the one line for an interruption.
        if (!interrupts.waitReadable(fd))
            fail(exitcode::Interrupted, QString());
        char piece[4096];
        const ssize_t got = ::read(fd, piece, sizeof piece);
        // A last line without a line end counts too: what has arrived so far is the password.
        if (got == 0)
            break; // its end, or its writer closed it
        // Nothing to read after all, or a signal came in between: go back to waiting.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got < 0)
            cannot(errno);
        line.append(piece, got);
    }
    // Drops the line end and whatever came after it in the same piece. Without a line end the
    // whole text stays, up to maxLength.
    line.truncate(std::min(line.indexOf('\n') < 0 ? line.size() : line.indexOf('\n'), maxLength));
    // For files with Windows line ends: "abc\r\n" gives "abc". Blanks are kept, as they may belong
    // to the password.
    while (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Parses the arguments. Returns nullopt when help or the version was printed.
std::optional<Options> parse(const QStringList& arguments, Interrupts& interrupts, CommandOutput& output)
{
    // The order of the steps below matters: version and help come before the checks that would
    // refuse an incomplete command line, and the command's own check comes before the password
    // file, which may have to be waited for.
    OptionSet o;
    QCommandLineParser parser;
    // Makes "-rc" mean -r and -c; long names need two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Each member of OptionSet has to be in this list, or the parser refuses it as unknown.
    parser.addOptions({ o.console,   o.consoles,  o.all,     o.user,      o.passwordFile, o.password,
                        o.settings,  o.passive,   o.active,  o.parallel,  o.timeout,      o.quiet,
                        o.progress,  o.help,      o.version, o.recursive, o.resume,       o.json,
                        o.skipUnfit, o.existing,  o.limitRate, o.notify, o.directory, o.yes,     o.network,   o.ftpPort,      o.webPort,
                        o.reverse,   o.dryRun,    o.onlyMissing, o.onlyNewer, o.sizeOnly, o.deletions, o.maxDelete,
                        o.include,   o.exclude });
    // The parser skips the first entry as the program's name, so one is put in front; arguments
    // must therefore come without it. parse(), unlike process(), reports errors to the caller and
    // does not end the program.
    if (!parser.parse(QStringList { ProgramName } + arguments))
        fail(exitcode::Usage, parser.errorText());
    const QStringList positional = parser.positionalArguments();
    // Null both when no word was given and when the word names no command; the two cases are told
    // apart below.
    const Command* command = positional.isEmpty() ? nullptr : commandNamed(positional.first());
    // Comes first, so --version works with any command, or with none.
    if (parser.isSet(o.version)) {
        output.outLine(QStringLiteral("%1 %2").arg(ProgramName, QCoreApplication::applicationVersion()));
        return std::nullopt;
    }
    // A word that names no command is refused with --help too: a script asking whether a
    // command exists must not get the general help and 0.
    if (!positional.isEmpty() && !command)
        fail(exitcode::Usage, QStringLiteral("unknown command: %1").arg(positional.first()));
    // Before the number of arguments is checked, so that COMMAND --help works without the
    // arguments the command needs.
    if (parser.isSet(o.help)) {
        output.out(command ? command->help() : mainHelp());
        return std::nullopt;
    }
    // From here on command is not null: an unknown word was refused above, a missing one is
    // refused here.
    if (positional.isEmpty())
        fail(exitcode::Usage, QStringLiteral("No command given. Try '%1 --help'.").arg(ProgramName));
    if (parser.isSet(o.password))
        fail(exitcode::Usage,
             QStringLiteral("A password on the command line is seen by every user of the machine: "
                            "use --password-file FILE or QR_PASSWORD."));

    Options options;
    options.command = command;
    options.arguments = positional.mid(1);
    const Command::Info& info = command->info();
    const int count = int(options.arguments.size());
    // With a minimum of 1 and a maximum of -1, no argument is refused and five are accepted.
    if (count < info.minArguments || (info.maxArguments >= 0 && count > info.maxArguments))
        command->usage(QStringLiteral("wrong number of arguments."));
    // A command's own options, refused on the others.
    for (const QCommandLineOption* option : o.commandOwn()) {
        // Asks by the long name whichever way the option was typed: -r is looked up as
        // "recursive".
        if (parser.isSet(*option) && !command->takes(option->names().constLast()))
            command->usage(QStringLiteral("--%1 is not an option of this command.").arg(option->names().constLast()));
    }
    if (parser.isSet(o.passive) && parser.isSet(o.active))
        fail(exitcode::Usage, QStringLiteral("--passive and --active exclude each other."));

    options.console = parser.value(o.console);
    // Counts how many of the three were given; more than one would leave open which consoles are
    // meant.
    if ((parser.isSet(o.console) ? 1 : 0) + (parser.isSet(o.consoles) ? 1 : 0) + (parser.isSet(o.all) ? 1 : 0) > 1)
        fail(exitcode::Usage, QStringLiteral("--console, --consoles and --all exclude each other."));
    if (parser.isSet(o.consoles)) {
        // Names keep their order, and repeats are dropped whatever their case, so that a console
        // named twice does not get the command twice: "A, b,,a" gives A and b.
        for (const QString& part : parser.value(o.consoles).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString name = part.trimmed();
            if (!name.isEmpty() && !options.consoles.contains(name, Qt::CaseInsensitive))
                options.consoles << name;
        }
        // Reached for a value such as ",". An empty list must not pass, because execute() would
        // take it for a run on one console.
        if (options.consoles.isEmpty())
            fail(exitcode::Usage, QStringLiteral("--consoles takes names or addresses separated by commas."));
    }
    options.all = parser.isSet(o.all);
    options.reverse = parser.isSet(o.reverse);
    options.dryRun = parser.isSet(o.dryRun);
    options.onlyMissing = parser.isSet(o.onlyMissing);
    options.onlyNewer = parser.isSet(o.onlyNewer);
    options.sizeOnly = parser.isSet(o.sizeOnly);
    options.deletions = parser.isSet(o.deletions);
    // 0 is a limit of its own; not given, the field keeps -1.
    if (parser.isSet(o.maxDelete))
        options.maxDeletions = numberOption(parser, o.maxDelete, 0, std::numeric_limits<int>::max());
    // values() returns every occurrence, so the option may be repeated.
    options.include = parser.values(o.include);
    options.exclude = parser.values(o.exclude);
    // A check can rely on the fields filled above; those assigned below still hold their defaults
    // at this point.
    command->check(options);
    if (parser.isSet(o.user))
        options.user = parser.value(o.user);
    // The file wins over the environment. A QR_PASSWORD that is set but empty counts as an empty
    // password; with neither, the field stays without a value, which is not the same.
    if (parser.isSet(o.passwordFile))
        options.password = readPasswordFile(parser.value(o.passwordFile), interrupts, parser.isSet(o.quiet), output);
    else if (qEnvironmentVariableIsSet("QR_PASSWORD"))
        options.password = qEnvironmentVariable("QR_PASSWORD");
    options.settingsFile = parser.isSet(o.settings) ? parser.value(o.settings) : defaultSettingsPath();
    // --passive changes nothing by itself, as passive is the default; it serves to be explicit and
    // to clash with --active.
    options.passive = !parser.isSet(o.active);
    // Left without a value when not given, so that "not given" can be told from a number.
    if (parser.isSet(o.parallel))
        options.parallel = numberOption(parser, o.parallel, 1, 8);
    if (parser.isSet(o.timeout))
        options.timeoutSeconds
            = numberOption(parser, o.timeout, DashboardSession::MinTimeoutSeconds, DashboardSession::MaxTimeoutSeconds);
    options.quiet = parser.isSet(o.quiet);
    // --quiet wins over --progress. Without either, a terminal on stderr decides.
    options.progress = !options.quiet && (parser.isSet(o.progress) || output.errIsTerminal());
    options.recursive = parser.isSet(o.recursive);
    options.resume = parser.isSet(o.resume);
    options.json = parser.isSet(o.json);
    options.skipUnfit = parser.isSet(o.skipUnfit);
    // Tested by isSet() and not by the value: an empty --existing is then refused here, where it
    // would otherwise look like the option not being given. The comparison is case-sensitive.
    if (parser.isSet(o.existing)) {
        options.existing = parser.value(o.existing);
        if (!QStringList{ QStringLiteral("overwrite"), QStringLiteral("newer"), QStringLiteral("skip"), QStringLiteral("resume") }
                 .contains(options.existing))
            fail(exitcode::Usage, QStringLiteral("--existing takes overwrite, newer, skip or resume."));
    }
    // Without the option there is no value at all, which differs from a given "0", stored as 0 for
    // both directions.
    if (parser.isSet(o.limitRate))
        options.limitRate = limitRateOption(parser.value(o.limitRate));
    options.notify = parser.isSet(o.notify);
    if (parser.isSet(o.directory))
        options.directory = parser.value(o.directory);
    options.yes = parser.isSet(o.yes);
    options.networks = parser.values(o.network);
    // The range check comes before the cast, so the number always fits the 16 bits of a port.
    if (parser.isSet(o.ftpPort))
        options.ftpPort = quint16(numberOption(parser, o.ftpPort, 1, 65535));
    if (parser.isSet(o.webPort))
        options.webPort = quint16(numberOption(parser, o.webPort, 1, 65535));
    return options;
}

} // namespace

// Runs one command line and returns the program's exit code. Failures derived from QrError are
// turned into a code and a line on stderr here; other exceptions pass through to the caller.
int runCommandLine(const QStringList& arguments, CommandOutput& output)
{
    // Declared outside the try block because the handlers ask it too whether the user interrupted.
    Interrupts interrupts;
    int code = exitcode::Done;
    try {
        const std::optional<Options> options = parse(arguments, interrupts, output);
        // Help or the version was printed, which counts as success.
        if (!options)
            return exitcode::Done;
        code = options->command->execute(*options, interrupts, output);
    } catch (const CommandFailure& failure) {
        // This handler must stay before the one for QrError, the base class, which would otherwise
        // catch these failures and lose their code. An interruption outranks the code: a
        // connection failure (2) after Ctrl-C is reported as 130, and its text is left out.
        code = interrupts.interrupted() ? exitcode::Interrupted : failure.code;
        if (!failure.text().isEmpty() && code != exitcode::Interrupted)
            output.errLine(failure.text());
    } catch (const QrError& e) {
        // A plain QrError carries no exit code of its own, so it counts as 3.
        code = interrupts.interrupted() ? exitcode::Interrupted : exitcode::SomeFailed;
        if (code != exitcode::Interrupted)
            output.errLine(e.text());
    }
    // Serves both ways of getting here, a thrown failure and a command that returned 130 itself,
    // so the line is printed once.
    if (code == exitcode::Interrupted)
        output.errLine(QStringLiteral("Interrupted."));
    return code;
}
