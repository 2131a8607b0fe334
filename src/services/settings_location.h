#pragma once

#include <QString>

// Where the program keeps settings.ini and finds its modules, from where its executable lies.
//
// An installed program (its executable in <prefix>/bin, its modules in <prefix>/lib/quorvane-remote)
// never writes into its installation folders, not even as root: its settings go to
// <config home>/quorvane-remote/settings.ini. A program run from its build folder or from a folder
// it was unpacked into, with its modules beside it, keeps settings.ini beside the executable.

// What decides the settings folder of an installed program: the user's environment and account.
struct ConfigHome
{
    QString xdgConfigHome; // $XDG_CONFIG_HOME; used only when absolute
    QString home;          // $HOME; used only when absolute
    QString accountHome;   // the account's home folder (passwd), when $HOME is unset or relative

    static ConfigHome fromEnvironment();
    // $XDG_CONFIG_HOME, else <home>/.config; empty when neither home is absolute.
    QString configDir() const;
};

// The modules' folder of an installed program, relative to its executable's folder.
QString installedModuleSubdir();
// True when the executable lies in the installed layout: the program's library folder beside its
// bin folder.
bool isInstalledProgram(const QString& executableDir);
// The folder the program loads its modules from.
QString moduleLocation(const QString& executableDir);
// The settings file in use; for an installed program without any usable home folder, empty.
QString settingsFileLocation(const QString& executableDir, const ConfigHome& configHome);
