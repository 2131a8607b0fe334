#pragma once

#include "cli/command.h"
#include "services/app_services.h"
#include "transfer/transfer_question.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CommandOutput;
class Console;
class CoreServices;
class FtpClient;
class Interrupts;
class TransferEngine;

// The questions of a transfer, answered from the options.
class OptionPolicy : public TransferPolicy
{
public:
    // output: where the notes of what is sent despite a doubt go.
    explicit OptionPolicy(const Options& options, CommandOutput* output = nullptr)
        : m_options(options)
        , m_output(output)
    {
    }
    QCoro::Task<TransferAnswer> ask(TransferQuestion question) override;

private:
    // The question on stderr, its answer read from the input terminal: a choice's number, with
    // "a" after it for the rest of the queue; Enter takes the default.
    QCoro::Task<TransferAnswer> askOnTerminal(TransferQuestion question);

    const Options& m_options;
    CommandOutput* m_output;
};

// What every run of one command line shares: the settings read once, every console's engine
// and the question policy, however many consoles the command goes to.
class Core
{
public:
    Core(const Options& options, bool needSettings, CommandOutput& output);
    ~Core();

    // The console a target names (a name of the settings, in any case), or one made for this
    // command with the current console's options and the address given; empty: the current one.
    // The options' user and password go into its profile for this command alone (nothing here
    // is saved).
    Console* consoleFor(const QString& target, const Options& options, Console** profileFrom);

    AppServices services;
    OptionPolicy policy;
    std::unique_ptr<CoreServices> core;
    CommandOutput& output;
};

// One run of a command on one console: the command's own connection, what it printed and what
// failed. A command's run() works through it.
class CommandRun
{
public:
    // console: whose profiles the command uses. label: when not empty, the run is one of
    // several: its results are kept for one line of its own (results()) and its notes on stderr
    // start with the label.
    CommandRun(Options options, Interrupts& interrupts, Core& core, Console* console, Console* profileFrom,
               QString label = QString());
    ~CommandRun();

    // Logs in when the command needs it, then runs it.
    QCoro::Task<int> execute();
    // What the command printed, kept while it is one of several.
    const QString& results() const { return m_results; }
    // The last failed item and why, for the one line of a console.
    const QString& lastFailure() const { return m_lastFailure; }

    const Options& options() const { return m_options; }
    Interrupts& interrupts() const { return m_interrupts; }
    Core& core() const { return m_core; }
    CommandOutput& output() const { return m_core.output; }
    Console* console() const { return m_console; }
    // The command's own connection: listings, lookups and single commands (files move on the
    // engine's). There once login() has run.
    FtpClient& client() const { return *m_client; }
    // The console's engine: its files move on its own connections.
    TransferEngine& engine() const;

    // A result: on stdout, or kept for the console's line.
    void result(const QString& line);
    void resultText(const QString& text);
    // A message on stderr, after the console's label when there is one.
    void err(const QString& text) const;
    // A message --quiet leaves out.
    void note(const QString& text) const;
    // One item failed: named on stderr, and the exit code says so.
    void itemFailed(const QString& what, const QString& why);
    // Done, some failed, or interrupted.
    int endCode() const;
    int timeoutMs() const;

    QCoro::Task<> login();
    // A path of the console made absolute against its working folder.
    QCoro::Task<QString> absolute(QString path);
    // Runs what the engine holds to its end, with the progress line and the summary; the
    // command's own connection is closed first.
    QCoro::Task<int> runTransfers();

private:
    Options m_options;
    Interrupts& m_interrupts;
    Core& m_core;
    std::unique_ptr<FtpClient> m_client;
    QString m_workingDir;
    int m_failed = 0;
    QString m_label;
    Console* m_console = nullptr; // whose profiles the command uses
    Console* m_profileFrom = nullptr; // whose settings those profiles came from
    QString m_results;
    QString m_lastFailure;
};

// A reason on the one line of a console: its own line breaks become "; ".
QString oneLine(QString text);
// The local entries of a put, each checked as given; refuse(entry, why) hears of those left out.
QStringList localSources(const QStringList& sources, bool recursive,
                         const std::function<void(const QString&, const QString&)>& refuse);
// The console's limits refused some entries, and nothing was sent.
void refuseUnfit(CommandOutput& output, const QStringList& unfit, int maxNameBytes);
// --parallel and --timeout for the engine that moves the files (else the settings' own).
void useTransferOptions(TransferEngine& engine, const Options& options);
// Refuses a log-in that cannot work: no address for the console, or a sealed password that does
// not open here and none given.
void checkCanLogIn(const Console& console, const Console& profileFrom, const Options& options);
// The command on the consoles of --consoles or --all, side by side; one line per console.
int runOnSeveral(Options options, Interrupts& interrupts, CommandOutput& output);

// What a job of the core for several consoles at once made of one of them, for its line.
struct ConsoleResult
{
    int code = exitcode::Done;
    QString failure; // why not done; the caller shows it
    QString results; // its line's result when it is one of several; empty: "done"
};
// mirror on these consoles in one synchronize of the core, each compared on its own, side by side.
// labels: empty for one console (its dry run's lines on stdout), else each console's name, which
// starts its notes on stderr.
void mirrorOnConsoles(const Options& options, Interrupts& interrupts, Core& core, const QList<Console*>& consoles,
                      const QStringList& labels, QList<ConsoleResult>& results);
