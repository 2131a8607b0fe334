#pragma once

#include "cli/command.h"
#include "cli/command_output.h"

#include <QStringList>

// Runs one command line (the arguments after the program's name) to its end, writing to output;
// returns the exit code. Needs a QCoreApplication.
int runCommandLine(const QStringList& arguments, CommandOutput& output = CommandOutput::standard());
