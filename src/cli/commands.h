/*
 * Declares the command classes, which tell the command line what a command needs and carry it out.
 * The flag methods describe a command before it starts: whether it moves files, pushes them to the
 * console, synchronizes or logs in. Commands with run() work through a CommandRun, which holds the
 * connection, the results and the failure count of one console. Mirror, queue and scan override
 * execute() instead and get the options, interrupts and output directly. The methods are const, so
 * what belongs to one run has to live outside the command object.
 */
#pragma once

// The commands of the command line, one class each; command_table.cpp lists them.

#include "cli/command.h"

// ---- Files on the console (file_commands.cpp) ----

class ListCommand : public Command
{
public:
    ListCommand();
    QCoro::Task<int> run(CommandRun* run) const override;
};

// Its check() looks at the local side, so a LOCAL that cannot work is refused before anything is
// written.
class GetCommand : public Command
{
public:
    GetCommand();
    void check(const Options& options) const override;
    bool movesFiles() const override { return true; }
    QCoro::Task<int> run(CommandRun* run) const override;
};

// Has no check() of its own: the local entries are tested in run(), where one bad entry counts as
// failed and the others still go.
class PutCommand : public Command
{
public:
    PutCommand();
    bool movesFiles() const override { return true; }
    bool pushes() const override { return true; }
    QCoro::Task<int> run(CommandRun* run) const override;
};

// mirror (mirror_command.cpp)
class MirrorCommand : public Command
{
public:
    MirrorCommand();
    void check(const Options& options) const override;
    bool movesFiles() const override { return true; }
    bool synchronizes() const override { return true; }
    // Takes the place of the run per console, since mirrorOnConsoles() handles several consoles in
    // one synchronize.
    int execute(const Options& options, Interrupts& interrupts, CommandOutput& output) const override;
};

class RemoveCommand : public Command
{
public:
    RemoveCommand();
    QCoro::Task<int> run(CommandRun* run) const override;
};

class MakeFolderCommand : public Command
{
public:
    MakeFolderCommand();
    QCoro::Task<int> run(CommandRun* run) const override;
};

class MoveCommand : public Command
{
public:
    MoveCommand();
    QCoro::Task<int> run(CommandRun* run) const override;
};

// ---- The EvolutionX dashboard's own commands (dashboard_commands.cpp) ----

class RawCommand : public Command
{
public:
    RawCommand();
    QCoro::Task<int> run(CommandRun* run) const override;
};

class FlashBiosCommand : public Command
{
public:
    FlashBiosCommand();
    QCoro::Task<int> run(CommandRun* run) const override;
};

class LaunchCommand : public Command
{
public:
    LaunchCommand();
    QCoro::Task<int> run(CommandRun* run) const override;
};

// run() indexes its arguments by position and relies on check() having matched their count to the
// action.
class EvoxIniCommand : public Command
{
public:
    EvoxIniCommand();
    void check(const Options& options) const override;
    QCoro::Task<int> run(CommandRun* run) const override;
};

// ---- The neXgen dashboard's web pages (web_page_commands.cpp) ----

class TrayCommand : public Command
{
public:
    TrayCommand();
    void check(const Options& options) const override;
    // Without a log-in, run() must not use CommandRun::client(), which is there once login() has
    // run.
    bool logsIn() const override { return false; }
    QCoro::Task<int> run(CommandRun* run) const override;
};

class PowerOffCommand : public Command
{
public:
    PowerOffCommand();
    bool logsIn() const override { return false; }
    QCoro::Task<int> run(CommandRun* run) const override;
};

class RebootCommand : public Command
{
public:
    RebootCommand();
    bool logsIn() const override { return false; }
    QCoro::Task<int> run(CommandRun* run) const override;
};

class LogCommand : public Command
{
public:
    LogCommand();
    bool logsIn() const override { return false; }
    QCoro::Task<int> run(CommandRun* run) const override;
};

// ---- The kept queue (queue_command.cpp) ----

class QueueCommand : public Command
{
public:
    QueueCommand();
    void check(const Options& options) const override;
    int execute(const Options& options, Interrupts& interrupts, CommandOutput& output) const override;
};

// ---- Finding consoles (scan_command.cpp) ----

class ScanCommand : public Command
{
public:
    ScanCommand();
    void check(const Options& options) const override;
    int execute(const Options& options, Interrupts& interrupts, CommandOutput& output) const override;
};
