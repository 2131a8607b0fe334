/*
 * Decides where settings.ini and the modules lie by testing the executable's folder against the
 * installed layout. settingsFileLocation() and moduleLocation() both ask isInstalledProgram(), so
 * they agree on the layout in use. For an installed program the settings path is built from a
 * ConfigHome, which fromEnvironment() fills from the environment and the account.
 */
#include "services/settings_location.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#ifndef QR_INSTALLED_MODULE_SUBDIR
#define QR_INSTALLED_MODULE_SUBDIR "../lib/quorvane-remote"
#endif

namespace {

const QString kSettingsName = QStringLiteral("settings.ini");
const QString kProgramFolder = QStringLiteral("quorvane-remote");

bool absolute(const QString& path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path);
}

} // namespace

ConfigHome ConfigHome::fromEnvironment()
{
    ConfigHome h;
    h.xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    h.home = qEnvironmentVariable("HOME");
    // getpwuid() gives null for an account without an entry, and its result lies in storage a
    // later call may overwrite, so the folder is copied at once.
    if (const passwd* account = ::getpwuid(::geteuid()); account && account->pw_dir)
        h.accountHome = QString::fromLocal8Bit(account->pw_dir);
    return h;
}

QString ConfigHome::configDir() const
{
    if (absolute(xdgConfigHome))
        return QDir::cleanPath(xdgConfigHome);
    const QString base = absolute(home) ? home : accountHome;
    if (!absolute(base))
        return QString();
    return QDir::cleanPath(base + QStringLiteral("/.config"));
}

QString installedModuleSubdir()
{
    return QStringLiteral(QR_INSTALLED_MODULE_SUBDIR);
}

bool isInstalledProgram(const QString& executableDir)
{
    // Cleaned first, since fileName() of "/usr/bin/" would be empty. With the default subfolder,
    // "/usr/bin" counts as installed when "/usr/lib/quorvane-remote" is a folder.
    const QString dir = QDir::cleanPath(executableDir);
    return QFileInfo(dir).fileName() == QStringLiteral("bin")
        && QFileInfo(QDir::cleanPath(dir + QLatin1Char('/') + installedModuleSubdir())).isDir();
}

QString moduleLocation(const QString& executableDir)
{
    if (isInstalledProgram(executableDir))
        return QDir::cleanPath(executableDir + QLatin1Char('/') + installedModuleSubdir());
    return QDir::cleanPath(executableDir);
}

QString settingsFileLocation(const QString& executableDir, const ConfigHome& configHome)
{
    if (!isInstalledProgram(executableDir))
        return QDir(QDir::cleanPath(executableDir)).filePath(kSettingsName);
    const QString config = configHome.configDir();
    // Passed on as empty: a QDir made from an empty path means the working folder, and the
    // settings would land there.
    if (config.isEmpty())
        return QString();
    return QDir(config).filePath(kProgramFolder + QLatin1Char('/') + kSettingsName);
}
