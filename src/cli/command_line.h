#pragma once

#include <QStringList>

// The program's exit codes, as --help and the manual page list them.
namespace exitcode {
constexpr int Done = 0;
constexpr int Usage = 1;
constexpr int NoConnection = 2; // cannot connect or log in
constexpr int SomeFailed = 3;   // some items failed, each named on stderr
constexpr int Refused = 4;      // refused by the console's limits
constexpr int Interrupted = 130;
} // namespace exitcode

// Runs one command line (the arguments after the program's name) to its end; returns the exit
// code. Needs a QCoreApplication.
int runCommandLine(const QStringList& arguments);
