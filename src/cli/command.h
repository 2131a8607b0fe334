#pragma once

#include "platform/errors.h"
#include "services/console_scanner.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class CommandOutput;
class CommandRun;
class Interrupts;

// The program's exit codes, as --help and the manual page list them.
namespace exitcode {
constexpr int Done = 0;
constexpr int Usage = 1;
constexpr int NoConnection = 2; // cannot connect or log in
constexpr int SomeFailed = 3; // some items failed, each named on stderr
constexpr int Refused = 4; // refused by the console's limits
constexpr int Interrupted = 130;
} // namespace exitcode

class Command;

// What the options of one command line say.
struct Options
{
    const Command* command = nullptr;
    QStringList arguments;
    QString console;
    QStringList consoles; // --consoles; empty: the one console
    bool all = false; // every console of the settings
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
    QString existing; // --existing: overwrite, newer, skip or resume; empty: -c decides
    std::optional<std::pair<int, int>> limitRate; // --limit-rate: KiB/s down and up for each console
    bool notify = false; // --notify: a desktop notification when a long run ends
    std::optional<QString> directory;
    // mirror
    bool reverse = false; // -R: PC -> console
    bool dryRun = false;
    bool onlyMissing = false;
    bool onlyNewer = false;
    bool sizeOnly = false;
    bool deletions = false;
    int maxDeletions = -1;
    QStringList include;
    QStringList exclude;
    bool yes = false;
    QStringList networks;
    quint16 ftpPort = ConsoleScanner::FtpPort;
    quint16 webPort = ConsoleScanner::WebPort;
    // Whether --console, --consoles or --all was given.
    bool consoleGiven() const { return !console.isEmpty() || !consoles.isEmpty() || all; }
};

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

[[noreturn]] void fail(int code, const QString& text);

// One command of the command line: its name, the options it takes besides the common ones, its
// help text and its run. The classes are in the *_commands.cpp files, the table of them in
// command_table.cpp.
class Command
{
public:
    struct Info
    {
        QString name;
        QString synopsis; // the arguments after the name
        QString description; // one paragraph
        int minArguments = 0;
        int maxArguments = -1; // -1: any number
        // The command's own options by their long names ("recursive", "json"); the common
        // ones (--console, --timeout, ...) every command takes.
        QStringList options;
    };

    explicit Command(Info info)
        : m_info(std::move(info))
    {
    }
    virtual ~Command() = default;

    const QString& name() const { return m_info.name; }
    const Info& info() const { return m_info; }
    bool takes(const QString& option) const { return m_info.options.contains(option); }
    QString help() const;

    // What the arguments must be beyond their number; throws a usage error (usage()) when they
    // are not. Runs before anything is read, written or sent.
    virtual void check(const Options& options) const { Q_UNUSED(options); }
    // Whether run() needs the command's own FTP connection, logged in, first.
    virtual bool logsIn() const { return true; }
    // Whether it moves files on the console's engine (--parallel and --timeout apply there).
    virtual bool movesFiles() const { return false; }
    // Whether --consoles/--all make one push (one job to several consoles) rather than one run
    // per console.
    virtual bool pushes() const { return false; }
    // Whether --consoles/--all make one synchronize of the core (mirror) rather than one run per
    // console.
    virtual bool synchronizes() const { return false; }
    // The whole command line: by default run() on the console the options name, or on each of
    // several side by side.
    virtual int execute(const Options& options, Interrupts& interrupts, CommandOutput& output) const;
    // The command on one console.
    virtual QCoro::Task<int> run(CommandRun* run) const;

    // A mistake in the command line, as the command's help names it.
    [[noreturn]] void usage(const QString& text) const;

private:
    Info m_info;
};

// Every command, in the order the help lists them.
const QList<std::shared_ptr<const Command>>& commandTable();
const Command* commandNamed(const QString& name);

// The help of the whole program, and the parts of it that every command's help repeats.
QString mainHelp();
extern const QString ProgramName;
