#include "cli/command_line.h"

#include "cli/interrupts.h"
#include "cli/settings_location.h"
#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_protocol.h"
#include "platform/secret/secret_store.h"
#include "platform/tasks/run_to_end.h"
#include "platform/text/ansi_text.h"
#include "services/app_services.h"
#include "services/console_list.h"
#include "services/console_actions.h"
#include "services/console_push.h"
#include "services/console_scanner.h"
#include "services/console_transfers.h"
#include "services/console_profile.h"
#include "services/settings_file.h"
#include "services/core_services.h"
#include "services/dashboard_session.h"
#include "services/evox_ini.h"
#include "services/web_commands.h"
#include "transfer/listing_item.h"
#include "transfer/remote_tree.h"
#include "transfer/transfer_engine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {

const char* const ProgramName = "quorvane-remote-cli";

// ---- Output: stdout carries results only; everything else goes to stderr ----

// Text from the console as a terminal shows it: control characters (a server's escape
// sequences among them) as "?", as ls does; a pipe or file gets the text as it came.
QString safeFor(FILE* stream, QString text)
{
    static const bool outTerminal = ::isatty(STDOUT_FILENO) == 1;
    static const bool errTerminal = ::isatty(STDERR_FILENO) == 1;
    if (!(stream == stdout ? outTerminal : errTerminal))
        return text;
    return ansi::withoutControls(text, ansi::Layout::Keep);
}

// A line of the console's text on stdout.
void consoleLine(const QString& text)
{
    const QByteArray bytes = (safeFor(stdout, text) + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void out(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void outLine(const QString& text)
{
    out(text + QLatin1Char('\n'));
}

void errLine(const QString& text)
{
    // One line each, so that a script's grep sees the whole message ("Socket Error # 111" and its text).
    const QString oneLine = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = QStringLiteral("%1: %2\n").arg(QLatin1String(ProgramName), safeFor(stderr, oneLine)).toUtf8();
    std::fflush(stdout);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// A failure that ends the command with its own exit code.
class CommandFailure : public QrError
{
public:
    CommandFailure(int code, QString text)
        : QrError(std::move(text))
        , code(code)
    {
    }
    int code;
};

[[noreturn]] void fail(int code, const QString& text)
{
    throw CommandFailure(code, text);
}

// A reason on the one line of a console: its own line breaks become "; ".
QString oneLine(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList parts = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& part : parts)
        part = part.trimmed();
    parts.removeAll(QString());
    return parts.join(QStringLiteral("; "));
}

// ---- The commands and their options ----

struct CommandInfo
{
    QString name;
    QString synopsis;    // the arguments after the name
    QString description; // one paragraph
    int minArguments = 0;
    int maxArguments = -1; // -1: any number
};

const QList<CommandInfo>& commands()
{
    static const QList<CommandInfo> list{
        {QStringLiteral("ls"), QStringLiteral("[--json] [PATH]"),
         QStringLiteral("Lists a folder of the console (the login folder without PATH): the server's listing lines, "
                        "or with --json one object per entry with name, size, folder and date."),
         0, 1},
        {QStringLiteral("get"), QStringLiteral("[-r] [-c] REMOTE... LOCAL"),
         QStringLiteral("Downloads files (folders with -r). Each file arrives as <name>.part and takes its name when "
                        "whole; -c goes on from a .part file an earlier run left. LOCAL is the target's name, or the "
                        "folder the entries go into when it is one, ends with /, or several REMOTE are given."),
         2, -1},
        {QStringLiteral("put"), QStringLiteral("[-r] [-c] [--skip-unfit] LOCAL... REMOTE"),
         QStringLiteral("Uploads files (folders with -r) into the console's folder REMOTE, made when missing. Names "
                        "over 42 bytes and files of 4 GiB or more do not fit on the console's drives: they are "
                        "listed and nothing is sent (exit 4), or with --skip-unfit they are left out. -c goes on "
                        "from what an earlier upload left on the console."),
         2, -1},
        {QStringLiteral("rm"), QStringLiteral("[-r] REMOTE..."),
         QStringLiteral("Deletes files; with -r folders too, with everything in them, without a question."), 1, -1},
        {QStringLiteral("mkdir"), QStringLiteral("REMOTE"), QStringLiteral("Creates a folder."), 1, 1},
        {QStringLiteral("mv"), QStringLiteral("FROM TO"), QStringLiteral("Renames or moves a file or folder."), 2, 2},
        {QStringLiteral("raw"), QStringLiteral("LINE"),
         QStringLiteral("Sends one command line to the EvolutionX dashboard as it stands and prints the reply. Any "
                        "reply counts as done. Several words are joined by one blank."),
         1, -1},
        {QStringLiteral("flash-bios"), QStringLiteral("NAME"),
         QStringLiteral("Tells the EvolutionX dashboard to flash the BIOS image NAME (its name without folders is "
                        "sent: FLASHBIOS NAME) and prints the reply."),
         1, 1},
        {QStringLiteral("launch"), QStringLiteral("PATH"),
         QStringLiteral("Starts the XBE program PATH on the console (execute NAME in its folder) and prints the reply."),
         1, 1},
        {QStringLiteral("tray"), QStringLiteral("open|close"),
         QStringLiteral("Opens or closes the DVD tray through the neXgen dashboard's web pages."), 1, 1},
        {QStringLiteral("power-off"), QString(), QStringLiteral("Switches the console off (neXgen web pages)."), 0, 0},
        {QStringLiteral("reboot"), QString(), QStringLiteral("Reboots the console (neXgen web pages)."), 0, 0},
        {QStringLiteral("log"), QString(), QStringLiteral("Prints the text of the neXgen dashboard's log page."), 0, 0},
        {QStringLiteral("evox-ini"), QStringLiteral("[--directory DIR] get SECTION KEY | set SECTION KEY VALUE"),
         QStringLiteral("Reads or changes one key of the console's evox.ini, in DIR (default: the INI directory of "
                        "the settings). A change touches the value's bytes alone; a missing key is added to its "
                        "section. Text is Windows-1252, as the INI editor keeps it."),
         3, 4},
        {QStringLiteral("scan"), QStringLiteral("[--yes] [--network CIDR]... [--ftp-port N] [--web-port N]"),
         QStringLiteral("Looks for consoles on this PC's own networks: on every address it tries the FTP port (21) and "
                        "the web port (80), 64 attempts at once, 300 ms each, and prints one line per answer: the "
                        "address, the FTP greeting and whether the neXgen pages answered. Only private IPv4 networks "
                        "(10/8, 172.16/12, 192.168/16; 127/8 when named with --network) of at most /22 are tried; a "
                        "larger network of an interface is cut to the /22 around the PC's own address. It names the "
                        "networks and asks first; --yes does not ask, and without a terminal it does not scan "
                        "without --yes. --network names the networks in place of the interfaces'."),
         0, 0},
    };
    return list;
}

const CommandInfo* commandNamed(const QString& name)
{
    for (const CommandInfo& c : commands()) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

const QString ExitCodesText = QStringLiteral("Exit codes:\n"
                                             "  0    done\n"
                                             "  1    usage\n"
                                             "  2    cannot connect or log in\n"
                                             "  3    some items failed (each named on stderr)\n"
                                             "  4    refused by the console's limits\n"
                                             "  130  interrupted\n");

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
    "  --quiet                   no progress and no notes on stderr; errors still\n"
    "  --progress                show progress even when stderr is not a terminal\n"
    "  -h, --help                this text; COMMAND --help: the command's\n"
    "  --version                 the version\n");

QString mainHelp()
{
    QString text = QStringLiteral("Usage: %1 [OPTIONS] COMMAND [ARGUMENTS]\n\n"
                                  "Controls a modded Xbox through its EvolutionX (FTP) and neXgen (web) dashboards.\n\n"
                                  "Commands:\n")
                       .arg(QLatin1String(ProgramName));
    for (const CommandInfo& c : commands())
        text += QStringLiteral("  %1 %2").arg(c.name, -11).arg(c.synopsis).trimmed().prepend(QLatin1String("  ")) + QLatin1Char('\n');
    return text + QLatin1Char('\n') + OptionsText + QLatin1Char('\n') + ExitCodesText;
}

QString commandHelp(const CommandInfo& c)
{
    QString wrapped;
    int column = 0;
    for (const QString& word : c.description.split(QLatin1Char(' '))) {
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
    const QString usage = QStringLiteral("Usage: %1 [OPTIONS] %2 %3").arg(QLatin1String(ProgramName), c.name, c.synopsis);
    return QStringLiteral("%1\n\n%2\n\n%3\n%4").arg(usage.trimmed(), wrapped, OptionsText, ExitCodesText);
}

// ---- What the options say ----

struct Options
{
    QString command;
    QStringList arguments;
    QString console;
    QStringList consoles; // --consoles; empty: the one console
    bool all = false;     // every console of the settings
    std::optional<QString> user;
    std::optional<QString> password;
    QString settingsFile;
    bool passive = true;
    std::optional<int> parallel;
    std::optional<int> timeoutSeconds;
    bool quiet = false;
    bool progress = false;
    bool recursive = false;
    bool resume = false;
    bool json = false;
    bool skipUnfit = false;
    std::optional<QString> directory;
    bool yes = false;
    QStringList networks;
    quint16 ftpPort = ConsoleScanner::FtpPort;
    quint16 webPort = ConsoleScanner::WebPort;
};

// The options of every command; the ones a command does not take are refused after parsing.
struct OptionSet
{
    QCommandLineOption console{QStringLiteral("console"), QString(), QStringLiteral("address")};
    QCommandLineOption consoles{QStringLiteral("consoles"), QString(), QStringLiteral("names")};
    QCommandLineOption all{QStringLiteral("all")};
    QCommandLineOption user{QStringLiteral("user"), QString(), QStringLiteral("user")};
    QCommandLineOption passwordFile{QStringLiteral("password-file"), QString(), QStringLiteral("file")};
    QCommandLineOption password{QStringLiteral("password"), QString(), QStringLiteral("password")};
    QCommandLineOption settings{QStringLiteral("settings"), QString(), QStringLiteral("file")};
    QCommandLineOption passive{QStringLiteral("passive")};
    QCommandLineOption active{QStringLiteral("active")};
    QCommandLineOption parallel{QStringLiteral("parallel"), QString(), QStringLiteral("n")};
    QCommandLineOption timeout{QStringLiteral("timeout"), QString(), QStringLiteral("seconds")};
    QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")}};
    QCommandLineOption progress{QStringLiteral("progress")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
    QCommandLineOption version{QStringLiteral("version")};
    QCommandLineOption recursive{{QStringLiteral("r"), QStringLiteral("recursive")}};
    QCommandLineOption resume{{QStringLiteral("c"), QStringLiteral("continue")}};
    QCommandLineOption json{QStringLiteral("json")};
    QCommandLineOption skipUnfit{QStringLiteral("skip-unfit")};
    QCommandLineOption directory{QStringLiteral("directory"), QString(), QStringLiteral("dir")};
    QCommandLineOption yes{{QStringLiteral("y"), QStringLiteral("yes")}};
    QCommandLineOption network{QStringLiteral("network"), QString(), QStringLiteral("cidr")};
    QCommandLineOption ftpPort{QStringLiteral("ftp-port"), QString(), QStringLiteral("port")};
    QCommandLineOption webPort{QStringLiteral("web-port"), QString(), QStringLiteral("port")};
};

int numberOption(const QCommandLineParser& parser, const QCommandLineOption& option, int min, int max)
{
    bool ok = false;
    const int n = parser.value(option).toInt(&ok);
    if (!ok || n < min || n > max)
        fail(exitcode::Usage, QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\".")
                                  .arg(option.names().constLast())
                                  .arg(min)
                                  .arg(max)
                                  .arg(parser.value(option)));
    return n;
}

// The first line of the file. A FIFO (or a terminal) may keep it waiting for its writer: it is
// opened without waiting, since a blocking open would not end on Ctrl-C, and read as its
// writer writes, with Ctrl-C ending the wait at once.
QString readPasswordFile(const QString& path, Interrupts& interrupts, bool quiet)
{
    const auto cannot = [&path](int error) {
        fail(exitcode::Usage, QStringLiteral("Cannot read the password file %1: %2.").arg(path, qt_error_string(error)));
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        cannot(errno);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    constexpr qsizetype maxLength = 64 * 1024;
    QByteArray line;
    pollfd now{fd, POLLIN, 0};
    if (!quiet && ::poll(&now, 1, 0) == 0)
        errLine(QStringLiteral("Waiting for the password from %1 (Ctrl-C ends the wait).").arg(path));
    // Read only once it is readable: a FIFO that no writer has opened yet reads as its end.
    while (line.size() < maxLength && !line.contains('\n')) {
        if (!interrupts.waitReadable(fd))
            fail(exitcode::Interrupted, QString());
        char piece[4096];
        const ssize_t got = ::read(fd, piece, sizeof piece);
        if (got == 0)
            break; // its end, or its writer closed it
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got < 0)
            cannot(errno);
        line.append(piece, got);
    }
    line.truncate(std::min(line.indexOf('\n') < 0 ? line.size() : line.indexOf('\n'), maxLength));
    while (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Parses the arguments. Returns nullopt when help or the version was printed.
std::optional<Options> parse(const QStringList& arguments, Interrupts& interrupts)
{
    OptionSet o;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions({o.console, o.consoles, o.all, o.user, o.passwordFile, o.password, o.settings, o.passive, o.active, o.parallel,
                       o.timeout, o.quiet, o.progress, o.help, o.version, o.recursive, o.resume, o.json, o.skipUnfit,
                       o.directory, o.yes, o.network, o.ftpPort, o.webPort});
    if (!parser.parse(QStringList{QLatin1String(ProgramName)} + arguments))
        fail(exitcode::Usage, parser.errorText());
    const QStringList positional = parser.positionalArguments();
    const CommandInfo* command = positional.isEmpty() ? nullptr : commandNamed(positional.first());
    if (parser.isSet(o.version)) {
        outLine(QStringLiteral("%1 %2").arg(QLatin1String(ProgramName), QCoreApplication::applicationVersion()));
        return std::nullopt;
    }
    if (parser.isSet(o.help)) {
        out(command ? commandHelp(*command) : mainHelp());
        return std::nullopt;
    }
    if (positional.isEmpty())
        fail(exitcode::Usage, QStringLiteral("No command given. Try '%1 --help'.").arg(QLatin1String(ProgramName)));
    if (!command)
        fail(exitcode::Usage, QStringLiteral("'%1' is not a command. Try '%2 --help'.")
                                  .arg(positional.first(), QLatin1String(ProgramName)));
    if (parser.isSet(o.password))
        fail(exitcode::Usage, QStringLiteral("A password on the command line is seen by every user of the machine: "
                                             "use --password-file FILE or QR_PASSWORD."));

    Options options;
    options.command = command->name;
    options.arguments = positional.mid(1);
    const auto usage = [&](const QString& text) {
        fail(exitcode::Usage, QStringLiteral("%1: %2 Try '%3 %1 --help'.").arg(command->name, text, QLatin1String(ProgramName)));
    };
    const int count = int(options.arguments.size());
    if (count < command->minArguments || (command->maxArguments >= 0 && count > command->maxArguments))
        usage(QStringLiteral("wrong number of arguments."));
    const auto only = [&](const QCommandLineOption& option, QStringList commandsTaking) {
        if (parser.isSet(option) && !commandsTaking.contains(command->name))
            usage(QStringLiteral("--%1 is not an option of this command.").arg(option.names().constLast()));
    };
    only(o.recursive, {QStringLiteral("get"), QStringLiteral("put"), QStringLiteral("rm")});
    only(o.resume, {QStringLiteral("get"), QStringLiteral("put")});
    only(o.json, {QStringLiteral("ls")});
    only(o.skipUnfit, {QStringLiteral("put")});
    only(o.directory, {QStringLiteral("evox-ini")});
    for (const QCommandLineOption* option : {&o.yes, &o.network, &o.ftpPort, &o.webPort})
        only(*option, {QStringLiteral("scan")});
    if (command->name == QLatin1String("scan") && (parser.isSet(o.console) || parser.isSet(o.consoles) || parser.isSet(o.all)))
        usage(QStringLiteral("scan looks for consoles; it takes no console."));
    if (command->name == QLatin1String("tray") && options.arguments.first() != QLatin1String("open")
        && options.arguments.first() != QLatin1String("close"))
        usage(QStringLiteral("tray takes open or close."));
    if (command->name == QLatin1String("evox-ini")) {
        const QString action = options.arguments.first();
        if (!((action == QLatin1String("get") && count == 3) || (action == QLatin1String("set") && count == 4)))
            usage(QStringLiteral("get SECTION KEY, or set SECTION KEY VALUE."));
    }
    if (parser.isSet(o.passive) && parser.isSet(o.active))
        fail(exitcode::Usage, QStringLiteral("--passive and --active exclude each other."));

    options.console = parser.value(o.console);
    if ((parser.isSet(o.console) ? 1 : 0) + (parser.isSet(o.consoles) ? 1 : 0) + (parser.isSet(o.all) ? 1 : 0) > 1)
        fail(exitcode::Usage, QStringLiteral("--console, --consoles and --all exclude each other."));
    if (parser.isSet(o.consoles)) {
        for (const QString& part : parser.value(o.consoles).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString name = part.trimmed();
            if (!name.isEmpty() && !options.consoles.contains(name, Qt::CaseInsensitive))
                options.consoles << name;
        }
        if (options.consoles.isEmpty())
            fail(exitcode::Usage, QStringLiteral("--consoles takes names or addresses separated by commas."));
    }
    options.all = parser.isSet(o.all);
    // Several consoles' files would meet in one local folder.
    if ((options.all || !options.consoles.isEmpty()) && command->name == QLatin1String("get"))
        usage(QStringLiteral("get takes one console; give --console NAME."));
    if (parser.isSet(o.user))
        options.user = parser.value(o.user);
    if (parser.isSet(o.passwordFile))
        options.password = readPasswordFile(parser.value(o.passwordFile), interrupts, parser.isSet(o.quiet));
    else if (qEnvironmentVariableIsSet("QR_PASSWORD"))
        options.password = qEnvironmentVariable("QR_PASSWORD");
    options.settingsFile = parser.isSet(o.settings) ? parser.value(o.settings) : defaultSettingsPath();
    options.passive = !parser.isSet(o.active);
    if (parser.isSet(o.parallel))
        options.parallel = numberOption(parser, o.parallel, 1, 8);
    if (parser.isSet(o.timeout))
        options.timeoutSeconds = numberOption(parser, o.timeout, DashboardSession::MinTimeoutSeconds,
                                              DashboardSession::MaxTimeoutSeconds);
    options.quiet = parser.isSet(o.quiet);
    options.progress = !options.quiet && (parser.isSet(o.progress) || ::isatty(STDERR_FILENO) == 1);
    options.recursive = parser.isSet(o.recursive);
    options.resume = parser.isSet(o.resume);
    options.json = parser.isSet(o.json);
    options.skipUnfit = parser.isSet(o.skipUnfit);
    if (parser.isSet(o.directory))
        options.directory = parser.value(o.directory);
    options.yes = parser.isSet(o.yes);
    options.networks = parser.values(o.network);
    if (parser.isSet(o.ftpPort))
        options.ftpPort = quint16(numberOption(parser, o.ftpPort, 1, 65535));
    if (parser.isSet(o.webPort))
        options.webPort = quint16(numberOption(parser, o.webPort, 1, 65535));
    return options;
}

// ---- Progress on stderr: one line, rewritten ----

QString sizeText(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 B").arg(qint64(bytes))
                     : QStringLiteral("%1 %2").arg(bytes, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString timeText(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("--:--");
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

class ProgressLine
{
public:
    explicit ProgressLine(TransferEngine& engine)
        : m_engine(engine)
    {
        m_timer.setInterval(250);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { show(); });
    }
    void start() { m_timer.start(); }
    void finish()
    {
        if (!m_timer.isActive())
            return;
        m_timer.stop();
        show();
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    void show()
    {
        const TransferEngine::Progress p = m_engine.progress();
        const int percent = p.queueTotal > 0 ? int(100 * p.queueDone / p.queueTotal) : 0;
        const QString line = QStringLiteral("%1/%2 files  %3 of %4 (%5%)  %6/s  %7 left")
                                 .arg(p.filesDone)
                                 .arg(p.files)
                                 .arg(sizeText(double(p.queueDone)), sizeText(double(p.queueTotal)))
                                 .arg(percent)
                                 .arg(sizeText(p.bytesPerSecond), timeText(p.queueSecondsLeft));
        const QByteArray bytes = ("\r" + line.leftJustified(m_width)).toUtf8();
        m_width = int(line.size());
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }

    TransferEngine& m_engine;
    QTimer m_timer;
    int m_width = 0;
};

// ---- The questions of a transfer, answered from the options ----

class OptionPolicy : public TransferPolicy
{
public:
    explicit OptionPolicy(const Options& options)
        : m_options(options)
    {
    }

    QCoro::Task<TransferAnswer> ask(TransferQuestion question) override
    {
        using Choice = TransferAnswer::Choice;
        TransferAnswer answer;
        switch (question.kind) {
        case TransferQuestion::Kind::UnfitNames:
            // The console's limits: leave the unfit out only when told to.
            answer.choice = m_options.skipUnfit ? Choice::Skip : Choice::Cancel;
            break;
        case TransferQuestion::Kind::CannotResume:
            // A server that cannot go on from the middle: the whole file again, as asked.
            answer.choice = Choice::Overwrite;
            break;
        case TransferQuestion::Kind::AlreadyExists:
            // A file in the way: -c goes on from what is there (and leaves a whole one alone),
            // else it is replaced, as curl -C - and curl do.
            if (!m_options.resume) {
                answer.choice = Choice::Overwrite;
                answer.forRest = true;
            } else {
                answer.choice = question.canResume ? Choice::Resume : Choice::Skip;
            }
            break;
        case TransferQuestion::Kind::DropRest:
            answer.choice = Choice::Drop;
            break;
        }
        co_return answer;
    }

private:
    const Options& m_options;
};

// ---- What put and get share, on one console or several ----

// The local entries of a put, each checked as given; refuse(entry, why) hears of those left out.
QStringList localSources(const QStringList& sources, bool recursive,
                         const std::function<void(const QString&, const QString&)>& refuse)
{
    QStringList paths;
    for (const QString& source : sources) {
        const QFileInfo info(source);
        if (!info.exists() && !info.isSymLink())
            refuse(source, QStringLiteral("No such file or folder."));
        else if (info.isDir() && !recursive)
            refuse(source, QStringLiteral("is a folder; -r uploads folders."));
        else
            paths << info.absoluteFilePath();
    }
    return paths;
}

// The console's limits refused some entries, and nothing was sent.
void refuseUnfit(const QStringList& unfit, int maxNameBytes)
{
    errLine(QStringLiteral("Refused: %1 of the entries do not fit on the console's drives (names of at most %2 "
                           "bytes, files under 4 GiB); nothing was sent. --skip-unfit leaves them out:")
                .arg(unfit.size())
                .arg(maxNameBytes));
    for (const QString& name : unfit)
        std::fprintf(stderr, "  %s\n", safeFor(stderr, name).toUtf8().constData());
}

// --parallel and --timeout for the engine that moves the files (else the settings' own).
void useTransferOptions(TransferEngine& engine, const Options& options)
{
    TransferSettings settings = engine.settings();
    if (options.parallel)
        settings.maxWorkers = *options.parallel;
    if (options.timeoutSeconds)
        settings.timeoutMs = *options.timeoutSeconds * 1000;
    engine.setSettings(settings);
}

// ---- One run of a command ----

// What every run of one command line shares: the settings read once, every console's engine
// and the question policy, however many consoles the command goes to.
struct Core
{
    Core(const Options& options, bool needSettings)
        : policy(options)
    {
        services.paths.settingsFile = options.settingsFile;
        services.paths.secretKeyDir = SecretStore::defaultKeyDir();
        if (!QFileInfo::exists(options.settingsFile) && needSettings)
            fail(exitcode::Usage, QStringLiteral("No console: give --console ADDRESS, or a settings file (%1 is not there).")
                                      .arg(options.settingsFile));
        core = std::make_unique<CoreServices>(services);
        core->transfers().setPolicy(&policy);
        core->transfers().setPassive(options.passive);
    }
    ~Core()
    {
        core->endConnections();
        QCoreApplication::sendPostedEvents();
    }

    // The console a target names (a name of the settings, in any case), or one made for this
    // command with the current console's options and the address given; empty: the current one.
    // The options' user and password go into its profile for this command alone (nothing here
    // is saved).
    Console* consoleFor(const QString& target, const Options& options, Console** profileFrom)
    {
        ConsoleList& list = core->consoles();
        Console* console = target.isEmpty() ? list.current() : list.byName(target);
        *profileFrom = console ? console : list.current();
        if (!console) {
            console = list.add(target);
            ConsoleProfile::Values evo = list.current()->evoProfile().values();
            evo.address = target;
            console->evoProfile().setValues(evo);
            ConsoleProfile::Values nex = list.current()->nexProfile().values();
            nex.address = target;
            console->nexProfile().setValues(nex);
        }
        if (options.user)
            console->evoProfile().setUser(*options.user);
        if (options.password)
            console->evoProfile().setPassword(*options.password);
        return console;
    }

    AppServices services;
    OptionPolicy policy;
    std::unique_ptr<CoreServices> core;
};

class Run
{
public:
    // console: whose profiles the command uses. label: when not empty, the run is one of
    // several: its results are kept for one line of its own (results()) and its notes on stderr
    // start with the label.
    Run(Options options, Interrupts& interrupts, Core& core, Console* console, Console* profileFrom,
        QString label = QString())
        : m_options(std::move(options))
        , m_interrupts(interrupts)
        , m_core(core)
        , m_label(std::move(label))
        , m_console(console)
        , m_profileFrom(profileFrom)
    {
        // What the engine leaves out is said (an upload's unfit names are left out while queued).
        QObject::connect(&engine(), &TransferEngine::logLine, &engine(), [this](const QString& line) {
            if (line.startsWith(QLatin1String("Skipped")))
                note(line);
        });
    }

    ~Run()
    {
        // The handlers name what goes now.
        m_interrupts.setHandler(this, {});
        if (m_console)
            QObject::disconnect(&engine(), &TransferEngine::logLine, &engine(), nullptr);
        if (m_client)
            m_client->quit();
    }

    QCoro::Task<int> execute();
    // What the command printed, kept while it is one of several.
    const QString& results() const { return m_results; }
    // The last failed item and why, for the one line of a console.
    const QString& lastFailure() const { return m_lastFailure; }

private:
    // A result: on stdout, or kept for the console's line.
    void result(const QString& line)
    {
        if (m_label.isEmpty())
            consoleLine(line);
        else
            m_results += line + QLatin1Char('\n');
    }
    void resultText(const QString& text)
    {
        if (m_label.isEmpty())
            out(text);
        else
            m_results += text;
    }
    void err(const QString& text) const { errLine(m_label.isEmpty() ? text : m_label + QStringLiteral(": ") + text); }

    bool isWebCommand() const
    {
        static const QStringList web{QStringLiteral("tray"), QStringLiteral("power-off"), QStringLiteral("reboot"),
                                     QStringLiteral("log")};
        return web.contains(m_options.command);
    }

    int timeoutMs() const
    {
        const int seconds = m_options.timeoutSeconds.value_or(m_console->session().timeoutSeconds());
        return seconds * 1000;
    }

    void note(const QString& text) const
    {
        if (!m_options.quiet)
            err(text);
    }

    void itemFailed(const QString& what, const QString& why)
    {
        ++m_failed;
        m_lastFailure = QStringLiteral("%1: %2").arg(what, why);
        err(m_lastFailure);
    }

    int endCode() const
    {
        if (m_interrupts.interrupted())
            return exitcode::Interrupted;
        return m_failed > 0 ? exitcode::SomeFailed : exitcode::Done;
    }

    QCoro::Task<> login();
    QCoro::Task<QString> absolute(QString path);
    QCoro::Task<int> list();
    QCoro::Task<int> get();
    QCoro::Task<int> put();
    QCoro::Task<int> runTransfers();
    QCoro::Task<int> remove();
    QCoro::Task<int> makeFolder();
    QCoro::Task<int> move();
    QCoro::Task<int> raw(QString line, QString folder);
    QCoro::Task<int> webCommand();
    QCoro::Task<int> log();
    QCoro::Task<int> evoxIni();

    // The console's engine: its files move on its own connections.
    TransferEngine& engine() const { return m_console->transfers(); }

    Options m_options;
    Interrupts& m_interrupts;
    Core& m_core;
    // The command's own connection: listings, lookups and single commands (files move on the
    // engine's).
    std::unique_ptr<FtpClient> m_client;
    QString m_workingDir;
    int m_failed = 0;
    QString m_label;
    Console* m_console = nullptr;     // whose profiles the command uses
    Console* m_profileFrom = nullptr; // whose settings those profiles came from
    QString m_results;
    QString m_lastFailure;
};

QCoro::Task<> Run::login()
{
    FtpEndpoint e = m_console->evoProfile().endpoint();
    e.passive = m_options.passive;
    if (e.host.isEmpty())
        fail(exitcode::Usage, QStringLiteral("No console: give --console ADDRESS or set \"XBOX IP\" in the Evolution-X options."));
    if (!m_options.password && !m_profileFrom->evoProfile().unopenedPassword().isEmpty())
        fail(exitcode::NoConnection, QStringLiteral("The password in %1 was sealed with another key and cannot be opened "
                                                    "here; give --password-file FILE or QR_PASSWORD.")
                                         .arg(m_options.settingsFile));
    if (m_options.command == QLatin1String("get") || m_options.command == QLatin1String("put"))
        useTransferOptions(engine(), m_options);
    m_client = std::make_unique<FtpClient>();
    m_client->configure(e);
    m_client->setReplyTimeout(timeoutMs());
    m_client->setInitialTransferType(FtpClient::TransferType::Image);
    FtpClient* client = m_client.get();
    m_interrupts.setHandler(this, [client] {
        client->abort();
        client->closeConnection();
    });
    try {
        co_await m_client->connectAndLogin();
    } catch (const QrError& error) {
        if (m_interrupts.interrupted())
            throw;
        fail(exitcode::NoConnection, QStringLiteral("Cannot log in to %1: %2").arg(e.host, error.text()));
    }
}

QCoro::Task<QString> Run::absolute(QString path)
{
    if (path.startsWith(QLatin1Char('/')))
        co_return QDir::cleanPath(path);
    if (m_workingDir.isEmpty())
        m_workingDir = co_await m_client->printWorkingDir();
    co_return QDir::cleanPath(remote::join(m_workingDir.isEmpty() ? QStringLiteral("/") : m_workingDir, path));
}

QCoro::Task<int> Run::execute()
{
    const QString& c = m_options.command;
    const QStringList& a = m_options.arguments;
    // One co_await per statement: GCC 12 runs both arms of a conditional holding two.
    if (c == QLatin1String("log"))
        co_return co_await log();
    if (isWebCommand())
        co_return co_await webCommand();
    co_await login();
    if (c == QLatin1String("ls"))
        co_return co_await list();
    if (c == QLatin1String("get"))
        co_return co_await get();
    if (c == QLatin1String("put"))
        co_return co_await put();
    if (c == QLatin1String("rm"))
        co_return co_await remove();
    if (c == QLatin1String("mkdir"))
        co_return co_await makeFolder();
    if (c == QLatin1String("mv"))
        co_return co_await move();
    // The arguments of a coroutine are named first (GCC 12, see platform/README.md).
    if (c == QLatin1String("raw")) {
        const QString line = a.join(QLatin1Char(' '));
        co_return co_await raw(line, QString());
    }
    if (c == QLatin1String("flash-bios")) {
        const QString line = QStringLiteral("FLASHBIOS ") + QFileInfo(a.first()).fileName();
        co_return co_await raw(line, QString());
    }
    if (c == QLatin1String("launch")) {
        const QString path = a.first();
        const QString line = QStringLiteral("execute ") + remote::baseName(path);
        const QString folder = path.contains(QLatin1Char('/')) ? remote::parentOf(path) : QString();
        co_return co_await raw(line, folder);
    }
    if (c == QLatin1String("evox-ini"))
        co_return co_await evoxIni();
    fail(exitcode::Usage, QStringLiteral("'%1' is not a command.").arg(c));
}

QCoro::Task<int> Run::list()
{
    if (!m_options.arguments.isEmpty())
        co_await m_client->changeDir(m_options.arguments.first());
    const QByteArray listing = co_await m_client->list();
    QJsonArray entries;
    for (QByteArrayView line : QByteArray(listing).split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QString text = ftp::decodeServerText(line);
        if (!m_options.json) {
            result(ansi::readableServerText(text));
            continue;
        }
        const ListingItem item = parseListingItem(text);
        if (!item.valid || item.name == QLatin1String(".") || item.name == QLatin1String(".."))
            continue;
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), ansi::readableServerText(item.name));
        entry.insert(QStringLiteral("size"), item.size >= 0 ? QJsonValue(double(item.size)) : QJsonValue());
        entry.insert(QStringLiteral("folder"), item.type == ListingItem::Type::Directory);
        entry.insert(QStringLiteral("date"), item.modified.isValid()
                                                 ? QJsonValue(item.modified.toString(Qt::ISODate))
                                                 : QJsonValue());
        entries.append(entry);
    }
    if (m_options.json)
        resultText(QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Indented)));
    co_return exitcode::Done;
}

QCoro::Task<int> Run::get()
{
    QStringList sources = m_options.arguments;
    const QString local = sources.takeLast();
    // Into the folder LOCAL, or as LOCAL itself: as cp decides.
    const bool intoFolder = sources.size() > 1 || local.endsWith(QLatin1Char('/')) || QFileInfo(local).isDir();
    if (sources.size() > 1 && QFileInfo::exists(local) && !QFileInfo(local).isDir())
        fail(exitcode::Usage, QStringLiteral("get: %1 is not a folder, and several entries go into it.").arg(local));
    TransferEngine& queue = engine();
    QHash<QString, QList<ListingItem>> listings;
    for (const QString& source : sources) {
        const QString path = co_await absolute(source);
        bool folder = path == QLatin1String("/");
        qint64 size = -1;
        if (!folder) {
            const QString parent = remote::parentOf(path);
            if (!listings.contains(parent)) {
                try {
                    listings.insert(parent, co_await remote::listFolder(*m_client, parent));
                } catch (const QrError& e) {
                    if (m_interrupts.interrupted())
                        throw;
                    itemFailed(source, e.text());
                    continue;
                }
            }
            const QString name = remote::baseName(path);
            const QList<ListingItem>& items = listings.value(parent);
            const auto found = std::find_if(items.begin(), items.end(), [&name](const ListingItem& i) { return i.name == name; });
            if (found == items.end()) {
                itemFailed(source, QStringLiteral("No such file or folder."));
                continue;
            }
            folder = found->type == ListingItem::Type::Directory;
            size = found->size;
        }
        if (folder && !m_options.recursive) {
            itemFailed(source, QStringLiteral("is a folder; -r downloads folders."));
            continue;
        }
        const QString name = path == QLatin1String("/") ? QStringLiteral("root") : remote::baseName(path);
        const QString target = intoFolder ? QDir(local).filePath(name) : local;
        if (intoFolder && !QDir().mkpath(local)) {
            itemFailed(local, QStringLiteral("Cannot create the folder."));
            break;
        }
        queue.addDownload(path, folder, size, target);
    }
    co_return co_await runTransfers();
}

QCoro::Task<int> Run::put()
{
    QStringList sources = m_options.arguments;
    const QString last = sources.takeLast();
    const QString target = co_await absolute(last);
    const QStringList paths =
        localSources(sources, m_options.recursive, [this](const QString& what, const QString& why) { itemFailed(what, why); });
    TransferEngine& queue = engine();
    if (!paths.isEmpty()) {
        const int added = co_await queue.addUploads(paths, target);
        if (added == 0 && !queue.lastUnfit().isEmpty()) {
            refuseUnfit(queue.lastUnfit(), queue.limits().maxNameBytes);
            co_return exitcode::Refused;
        }
    }
    // The folder the entries go into is made when missing, with the folders above it.
    QString folder;
    for (const QString& name : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        folder += QLatin1Char('/') + name;
        bool exists = true;
        try {
            co_await m_client->changeDir(folder);
        } catch (const FtpReplyError&) {
            exists = false;
        }
        if (exists)
            continue;
        try {
            co_await m_client->makeDir(folder);
        } catch (const FtpReplyError& e) {
            itemFailed(folder, e.text());
            co_return endCode();
        }
    }
    co_return co_await runTransfers();
}

QCoro::Task<int> Run::runTransfers()
{
    TransferEngine& engine = this->engine();
    // The command's own connection has done its part: the console keeps its connections for
    // the engine's workers.
    m_interrupts.setHandler(this, {});
    if (m_client)
        m_client->closeConnection();
    if (engine.waitingCount() == 0)
        co_return endCode();
    QString stopped;
    const QMetaObject::Connection hearStop =
        QObject::connect(&engine, &TransferEngine::runStopped, [&stopped](const QString& reason) { stopped = reason; });
    m_interrupts.setHandler(this, [&engine] { engine.stop(); });
    ProgressLine progress(engine);
    if (m_options.progress)
        progress.start();
    co_await engine.run();
    QObject::disconnect(hearStop);
    progress.finish();
    if (m_interrupts.interrupted())
        co_return exitcode::Interrupted;
    bool anyDone = false;
    for (int row = 0; row < engine.count(); ++row) {
        const TransferItem& item = engine.item(row);
        anyDone = anyDone || item.state == TransferItem::State::Done;
        if (item.state == TransferItem::State::Failed)
            itemFailed(item.direction == TransferItem::Direction::Download ? item.remotePath : item.localPath, item.error);
        else if (item.state == TransferItem::State::Waiting)
            itemFailed(item.direction == TransferItem::Direction::Download ? item.remotePath : item.localPath,
                       QStringLiteral("not moved: %1").arg(stopped));
    }
    if (!stopped.isEmpty() && !anyDone)
        fail(exitcode::NoConnection, stopped);
    co_return endCode();
}

QCoro::Task<int> Run::remove()
{
    for (const QString& source : m_options.arguments) {
        try {
            if (m_options.recursive) {
                const QString path = co_await absolute(source);
                bool folder = true;
                try {
                    co_await m_client->changeDir(path);
                } catch (const FtpReplyError&) {
                    folder = false;
                }
                if (folder) {
                    const QString parent = remote::parentOf(path);
                    co_await m_client->changeDir(parent);
                    const std::function<void(QString)> quietly;
                    co_await remote::deleteTree(*m_client, path, quietly);
                } else {
                    co_await m_client->deleteFile(path);
                }
            } else {
                co_await m_client->deleteFile(source);
            }
        } catch (const QrError& e) {
            if (m_interrupts.interrupted())
                throw;
            itemFailed(source, e.text());
        }
    }
    co_return endCode();
}

QCoro::Task<int> Run::makeFolder()
{
    try {
        co_await m_client->makeDir(m_options.arguments.first());
    } catch (const FtpReplyError& e) {
        itemFailed(m_options.arguments.first(), e.text());
    }
    co_return endCode();
}

QCoro::Task<int> Run::move()
{
    try {
        co_await m_client->rename(m_options.arguments.at(0), m_options.arguments.at(1));
    } catch (const FtpReplyError& e) {
        itemFailed(m_options.arguments.at(0), e.text());
    }
    co_return endCode();
}

QCoro::Task<int> Run::raw(QString line, QString folder)
{
    if (!folder.isEmpty())
        co_await m_client->changeDir(folder);
    const FtpClient::RawReply reply = co_await m_client->sendRawWithReply(line);
    result(ansi::readableServerText(reply.text));
    if (m_options.command == QLatin1String("flash-bios") && flashBiosRefused(reply.code)) {
        itemFailed(line, oneLine(reply.text));
        co_return exitcode::SomeFailed;
    }
    co_return exitcode::Done;
}

QCoro::Task<int> Run::webCommand()
{
    WebCommands& web = m_console->web();
    web.timeoutMs = timeoutMs();
    WebCommands::Page page = WebCommands::Page::Reboot;
    if (m_options.command == QLatin1String("tray"))
        page = m_options.arguments.first() == QLatin1String("open") ? WebCommands::Page::TrayOpen
                                                                     : WebCommands::Page::TrayClose;
    else if (m_options.command == QLatin1String("power-off"))
        page = WebCommands::Page::PowerOff;
    // Nothing to keep: a web request is simply left.
    m_interrupts.setHandler(this, [] {
        std::fflush(stdout);
        _exit(exitcode::Interrupted);
    });
    const WebCommands::Outcome outcome = co_await web.send(page);
    if (outcome.succeeded())
        co_return exitcode::Done;
    const QString text = QStringLiteral("%1: %2").arg(web.address(page).toString(), outcome.failure);
    if (outcome.status == 0)
        fail(exitcode::NoConnection, text);
    itemFailed(web.address(page).toString(), outcome.failure);
    co_return endCode();
}

QCoro::Task<int> Run::log()
{
    WebCommands& web = m_console->web();
    web.timeoutMs = timeoutMs();
    m_interrupts.setHandler(this, [] {
        std::fflush(stdout);
        _exit(exitcode::Interrupted);
    });
    const WebCommands::PageText page = co_await web.logPage();
    if (!page.outcome.succeeded()) {
        if (page.outcome.status == 0)
            fail(exitcode::NoConnection, QStringLiteral("%1: %2").arg(web.logAddress().toString(), page.outcome.failure));
        itemFailed(web.logAddress().toString(), page.outcome.failure);
        co_return endCode();
    }
    if (!page.text.isEmpty())
        result(page.text);
    co_return exitcode::Done;
}

QCoro::Task<int> Run::evoxIni()
{
    const QStringList& a = m_options.arguments;
    const QString directory = m_options.directory.value_or(m_console->evoProfile().values().directory);
    // Joined as the INI editor joins them: the directory ends with its own "/".
    const QString path = directory + QStringLiteral("evox.ini");
    QByteArray bytes;
    try {
        bytes = co_await evoxini::fetch(*m_client, path);
    } catch (const FtpReplyError& e) {
        itemFailed(path, e.text());
        co_return endCode();
    } catch (const AbortedError&) {
        co_return exitcode::Interrupted;
    } catch (const FileError& e) {
        fail(exitcode::SomeFailed, e.text()); // larger than a dashboard's text file
    }
    if (m_interrupts.interrupted())
        co_return exitcode::Interrupted;
    if (a.first() == QLatin1String("get")) {
        const std::optional<QString> value = evoxini::readValue(bytes, a.at(1), a.at(2));
        if (!value) {
            itemFailed(path, QStringLiteral("no key %1 in section [%2].").arg(a.at(2), a.at(1)));
            co_return endCode();
        }
        result(*value);
        co_return exitcode::Done;
    }
    QByteArray changed;
    try {
        changed = evoxini::withValue(bytes, a.at(1), a.at(2), a.at(3));
    } catch (const QrError& e) {
        fail(exitcode::Usage, e.text());
    }
    if (changed == bytes)
        co_return exitcode::Done;
    try {
        co_await evoxini::putBack(*m_client, path, changed);
    } catch (const FtpReplyError& e) {
        itemFailed(path, e.text());
    }
    co_return endCode();
}

// ---- One command on several consoles at once ----

// How bad an exit code is, for the worst of several: an interruption, a usage error, a refusal
// by the console's limits, a console not reached, some items failed, done.
int severity(int code)
{
    switch (code) {
    case exitcode::Done: return 0;
    case exitcode::SomeFailed: return 1;
    case exitcode::NoConnection: return 2;
    case exitcode::Refused: return 3;
    case exitcode::Usage: return 4;
    default: return 5;
    }
}

// One console's run: its exit code and what it said, for its line.
struct ConsoleRun
{
    QString label;
    std::unique_ptr<Run> run;
    int code = exitcode::Done;
    QString failure;
};

QCoro::Task<> runOn(ConsoleRun* one, Interrupts* interrupts)
{
    try {
        one->code = co_await one->run->execute();
    } catch (const CommandFailure& failure) {
        one->code = failure.code;
        one->failure = failure.text();
    } catch (const QrError& e) {
        one->code = exitcode::SomeFailed;
        one->failure = e.text();
    } catch (const std::exception& e) {
        // Not one of ours: the console failed, and says how.
        one->code = exitcode::SomeFailed;
        one->failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        one->code = exitcode::SomeFailed;
        one->failure = QStringLiteral("an unexpected error ended its run");
    }
    if (!one->failure.isEmpty() && !interrupts->interrupted())
        errLine(QStringLiteral("%1: %2").arg(one->label, one->failure));
    if (interrupts->interrupted())
        one->code = exitcode::Interrupted;
}

// Starts every console's run, then waits for each; a run's own failures stay in its ConsoleRun
// (runOn catches everything).
QCoro::Task<> runAll(std::vector<ConsoleRun>* runs, Interrupts* interrupts)
{
    std::vector<QCoro::Task<>> started;
    started.reserve(runs->size());
    for (ConsoleRun& one : *runs) {
        if (one.run)
            started.push_back(runOn(&one, interrupts));
    }
    for (QCoro::Task<>& run : started)
        co_await std::move(run);
}

// The line of one console: what the command printed (its lines joined by " | "), "done", or why
// not; never more than one line.
QString resultLine(const ConsoleRun& one)
{
    QString text = one.run ? one.run->results().trimmed() : QString();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (one.code == exitcode::Done)
        return text.isEmpty() ? QStringLiteral("done") : text;
    if (one.code == exitcode::Interrupted)
        return QStringLiteral("interrupted");
    QString why = one.failure;
    if (why.isEmpty() && one.run)
        why = one.run->lastFailure();
    why = oneLine(why);
    if (one.code == exitcode::SomeFailed)
        why = QStringLiteral("some items failed (%1)").arg(why);
    return QStringLiteral("failed (exit %1): %2").arg(one.code).arg(why);
}

// put to several consoles: one push, each console compared and moved by its own engine.
int pushToSeveral(const Options& options, Interrupts& interrupts, Core& core, const QList<Console*>& consoles,
                  std::vector<ConsoleRun>& runs)
{
    QStringList sources = options.arguments;
    QString target = sources.takeLast();
    // Each console starts in its root: a relative folder is taken from there.
    if (!target.startsWith(QLatin1Char('/')))
        target = QLatin1Char('/') + target;
    target = QDir::cleanPath(target);
    // The same entries for every console: one that is missing or a folder without -r is the
    // whole command's mistake.
    const QStringList paths = localSources(sources, options.recursive, [](const QString& what, const QString& why) {
        fail(exitcode::Usage, QStringLiteral("%1: %2").arg(what, why));
    });
    QList<int> ids;
    for (qsizetype i = 0; i < consoles.size(); ++i) {
        Console* console = consoles.at(i);
        if (console->evoProfile().values().address.isEmpty()) {
            runs[size_t(i)].code = exitcode::Usage;
            runs[size_t(i)].failure = QStringLiteral("no \"XBOX IP\" in its Evo-X options.");
            continue;
        }
        useTransferOptions(console->transfers(), options);
        ids << console->id();
    }
    ConsolePush& push = core.core->push();
    interrupts.setHandler(&push, [&core] { core.core->transfers().stopAll(); });
    const ConsolePush::Result result = runToEnd(push.send(paths, target, ids));
    interrupts.setHandler(&push, {});
    if (result.cancelled) {
        refuseUnfit(result.unfit, consoles.constFirst()->transfers().limits().maxNameBytes);
        for (ConsoleRun& one : runs) {
            if (one.failure.isEmpty()) {
                one.code = exitcode::Refused;
                one.failure = QStringLiteral("refused by the console's limits");
            }
        }
        return exitcode::Refused;
    }
    for (const ConsolePush::Outcome& outcome : result.consoles) {
        const auto at = std::find_if(consoles.begin(), consoles.end(), [&outcome](const Console* c) { return c->id() == outcome.consoleId; });
        if (at == consoles.end())
            continue;
        ConsoleRun& one = runs[size_t(at - consoles.begin())];
        if (interrupts.interrupted()) {
            one.code = exitcode::Interrupted;
            continue;
        }
        if (outcome.ok())
            continue;
        // What failed: the reason the run stopped, else the first failed item's.
        QString why = outcome.refusal;
        TransferEngine& engine = (*at)->transfers();
        for (int row = 0; row < engine.count() && why.isEmpty(); ++row) {
            const TransferItem& item = engine.item(row);
            if (item.state == TransferItem::State::Failed)
                why = QStringLiteral("%1: %2").arg(item.localPath, item.error);
        }
        const bool anyDone = engine.countIn(TransferItem::State::Done) > 0;
        if (!outcome.refusal.isEmpty() && !anyDone) {
            // Nothing moved: the console was not reached, or refused the log-in.
            one.code = exitcode::NoConnection;
            why = QStringLiteral("Cannot log in to %1: %2").arg((*at)->evoProfile().values().address, outcome.refusal);
        } else {
            one.code = exitcode::SomeFailed;
        }
        one.failure = why;
        if (!options.quiet)
            errLine(QStringLiteral("%1: %2").arg(one.label, why));
    }
    return exitcode::Done;
}

int runOnSeveral(Options options, Interrupts& interrupts)
{
    if (options.all && !QFileInfo::exists(options.settingsFile))
        fail(exitcode::Usage, QStringLiteral("--all: %1 is not there.").arg(options.settingsFile));
    // Several progress lines would write over each other.
    options.progress = false;
    // The settings are read once, whatever the number of consoles.
    Core core(options, false);
    ConsoleList& list = core.core->consoles();
    QStringList targets = options.consoles;
    if (options.all) {
        for (int i = 0; i < list.count(); ++i)
            targets << list.at(i)->name();
    }
    // A word that names no console is taken for an address only when it looks like one: a
    // mistyped name is not looked up on the network.
    for (const QString& target : std::as_const(targets)) {
        if (!list.byName(target) && !target.contains(QLatin1Char('.')) && !target.contains(QLatin1Char(':'))) {
            QStringList names;
            for (int i = 0; i < list.count(); ++i)
                names << list.at(i)->name();
            fail(exitcode::Usage, QStringLiteral("No console is called \"%1\"; the settings name %2.")
                                      .arg(target, names.join(QStringLiteral(", "))));
        }
    }
    std::vector<ConsoleRun> runs(size_t(targets.size()));
    QList<Console*> consoles;
    const bool push = options.command == QLatin1String("put");
    for (qsizetype i = 0; i < targets.size(); ++i) {
        ConsoleRun& one = runs[size_t(i)];
        one.label = targets.at(i);
        Console* profileFrom = nullptr;
        Console* console = core.consoleFor(targets.at(i), options, &profileFrom);
        consoles << console;
        if (!push)
            one.run = std::make_unique<Run>(options, interrupts, core, console, profileFrom, targets.at(i));
    }
    if (push)
        pushToSeveral(options, interrupts, core, consoles, runs);
    else
        // All at once, each on connections of its own, until the last one has ended.
        runToEnd(runAll(&runs, &interrupts));
    int worst = exitcode::Done;
    for (ConsoleRun& one : runs) {
        consoleLine(QStringLiteral("%1: %2").arg(one.label, resultLine(one)));
        if (severity(one.code) > severity(worst))
            worst = one.code;
    }
    runs.clear();
    return worst;
}

// ---- Finding consoles ----

QCoro::Task<> scanEnd(ConsoleScanner* scanner)
{
    co_await qCoro(scanner, &ConsoleScanner::finished);
}

int runScan(const Options& options, Interrupts& interrupts)
{
    QList<ConsoleScanner::Network> networks;
    for (const QString& text : options.networks) {
        QString why;
        const ConsoleScanner::Network n = ConsoleScanner::parseNetwork(text, &why);
        if (n.prefixLength < 0)
            fail(exitcode::Usage, QStringLiteral("scan: %1").arg(why));
        networks << n;
    }
    if (networks.isEmpty())
        networks = ConsoleScanner::localNetworks();
    if (networks.isEmpty())
        fail(exitcode::NoConnection, QStringLiteral("This PC has no private IPv4 network to look in."));
    QStringList names;
    for (const ConsoleScanner::Network& n : std::as_const(networks))
        names << (n.interfaceName.isEmpty() ? n.text() : QStringLiteral("%1 (%2)").arg(n.text(), n.interfaceName));
    const qsizetype count = ConsoleScanner::addressesOf(networks).size();
    errLine(QStringLiteral("Looking for consoles in %1: %2 addresses, FTP port %3 and web port %4.")
                .arg(names.join(QStringLiteral(", ")))
                .arg(count)
                .arg(options.ftpPort)
                .arg(options.webPort));
    if (!options.yes) {
        if (::isatty(STDIN_FILENO) != 1)
            fail(exitcode::Usage, QStringLiteral("scan asks before it looks, and there is no terminal to ask on: "
                                                 "give --yes to scan these networks."));
        std::fputs("Scan these networks? [y/N] ", stderr);
        std::fflush(stderr);
        char answer[16] = {};
        if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y')) {
            errLine(QStringLiteral("Nothing was scanned."));
            return exitcode::Done;
        }
    }
    ConsoleScanner scanner;
    scanner.setPorts(options.ftpPort, options.webPort);
    interrupts.setHandler(&scanner, [&scanner] { scanner.abort(); });
    scanner.start(networks);
    if (scanner.isRunning())
        runToEnd(scanEnd(&scanner));
    interrupts.setHandler(&scanner, {});
    if (interrupts.interrupted())
        return exitcode::Interrupted;
    const QList<ConsoleScanner::Found> found = scanner.results();
    for (const ConsoleScanner::Found& f : found) {
        outLine(QStringLiteral("%1\tFTP: %2\tneXgen pages: %3")
                    .arg(f.address.toString(), f.ftpAnswered ? f.greeting : QStringLiteral("-"),
                         f.webAnswered ? QStringLiteral("yes") : QStringLiteral("no")));
    }
    if (found.isEmpty() && !options.quiet)
        errLine(QStringLiteral("Nothing answered."));
    return exitcode::Done;
}

} // namespace

int runCommandLine(const QStringList& arguments)
{
    Interrupts interrupts;
    int code = exitcode::Done;
    try {
        const std::optional<Options> options = parse(arguments, interrupts);
        if (!options)
            return exitcode::Done;
        if (options->command == QLatin1String("scan")) {
            code = runScan(*options, interrupts);
        } else if (options->all || !options->consoles.isEmpty()) {
            code = runOnSeveral(*options, interrupts);
        } else {
            Core core(*options, options->console.isEmpty());
            Console* profileFrom = nullptr;
            Console* console = core.consoleFor(options->console, *options, &profileFrom);
            Run run(*options, interrupts, core, console, profileFrom);
            code = runToEnd(run.execute());
        }
    } catch (const CommandFailure& failure) {
        code = interrupts.interrupted() ? exitcode::Interrupted : failure.code;
        if (!failure.text().isEmpty() && code != exitcode::Interrupted)
            errLine(failure.text());
    } catch (const QrError& e) {
        code = interrupts.interrupted() ? exitcode::Interrupted : exitcode::SomeFailed;
        if (code != exitcode::Interrupted)
            errLine(e.text());
    }
    if (code == exitcode::Interrupted)
        errLine(QStringLiteral("Interrupted."));
    std::fflush(stdout);
    return code;
}
