#include "cli/settings_location.h"

#include "services/settings_location.h"

#include <QCoreApplication>

QString defaultSettingsPath()
{
    // The file the window program beside it uses: beside both in a build or unpacked folder, in
    // the user's configuration folder once installed.
    return settingsFileLocation(QCoreApplication::applicationDirPath(), ConfigHome::fromEnvironment());
}
