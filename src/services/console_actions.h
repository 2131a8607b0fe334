#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

class Console;

// One EvolutionX dashboard action that can go to any console: FLASHBIOS, a raw command line, or a
// change of one key of evox.ini.
struct ConsoleAction
{
    enum class Kind { FlashBios, RawLine, EvoxIniKey };
    Kind kind = Kind::RawLine;
    QString text;    // FlashBios: the BIOS file's bare name; RawLine: the line as typed
    QString section; // EvoxIniKey: where, and the new value
    QString key;
    QString value;

    // Only the path's file name reaches the console, as the main window's Flash BIOS sends it.
    static ConsoleAction flashBios(const QString& path);
    static ConsoleAction rawLine(const QString& line);
    static ConsoleAction evoxIniKey(const QString& section, const QString& key, const QString& value);

    // How a log line names it: "FLASHBIOS bios.bin", the line itself, "Set evox.ini [Menu] Theme=Blue".
    QString description() const;
};

// Whether the console refused a FLASHBIOS line: the one rule for it, a 4xx or 5xx reply (the
// line is always answered, and anything else means the console took it).
bool flashBiosRefused(int replyCode);

// How an action ended on one console.
struct ConsoleOutcome
{
    QString console; // its name when the action started
    QString action;  // ConsoleAction::description()
    bool succeeded = false;
    // The server's reply (its lines joined by " | ") or what was done; on failure, why.
    QString text;

    // "Bedroom: FLASHBIOS bios.bin: 200 OK" / "Hall: Set evox.ini [Menu] Theme=Blue: failed: 530 Login incorrect."
    QString logLine() const;
};

// Runs the action over a connection of its own, logged in with the console's EvolutionX profile
// as it reads now and within its session's answer time limit, then QUIT. The console's dashboard
// session stays as it is. What the server said on connecting goes into Console::seen(). Never
// throws: every failure is the outcome's. A console removed meanwhile (its connections closed)
// ends the action at the step it is in.
//
// The evox.ini change fetches "<INI directory>evox.ini", changes the key's bytes alone and puts
// the file back whole, as the command line's "evox-ini set" does; nothing is sent when the key
// already holds the value.
QCoro::Task<ConsoleOutcome> runConsoleAction(QPointer<Console> console, ConsoleAction action);

// The action on every console side by side: all started at once, then each awaited. One outcome
// per console, in the order given; a console that is gone before its start gets a failed one.
QCoro::Task<QList<ConsoleOutcome>> runOnConsoles(QList<QPointer<Console>> consoles, ConsoleAction action);
