#include "cli/settings_location.h"

#include <QCoreApplication>
#include <QDir>

QString defaultSettingsPath()
{
    // Beside the executable, where the window program beside it keeps its own.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("settings.ini"));
}
